// quintar-stop: asks every running Quintar instance of this user to stop, by signalling
// the service's named stop event.
#include <cstdio>
#include <string>

#include "platform/NamedEvent.h"

int main() {
  std::string why;
  const auto event = platform::INamedEvent::OpenExisting("###$$$stopquintar$$$###", &why);
  if (!event) {
    if (why.empty())
      std::fprintf(stderr, "quintar-stop: no Quintar instance is running\n");
    else
      std::fprintf(stderr, "quintar-stop: cannot reach the stop event: %s\n", why.c_str());
    return 1;
  }
  event->Set();
  std::printf("quintar-stop: asked running Quintar instances to stop\n");
  return 0;
}
