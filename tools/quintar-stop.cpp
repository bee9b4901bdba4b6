// quintar-stop: asks every running Quintar instance of this user to stop, by signalling
// the service's named stop event.
#include <cstdio>

#include "platform/NamedEvent.h"

int main() {
  const auto event = platform::NamedEvent::OpenExisting("###$$$stopquintar$$$###");
  if (!event) {
    std::fprintf(stderr, "quintar-stop: no Quintar instance is running\n");
    return 1;
  }
  event->Set();
  std::printf("quintar-stop: asked running Quintar instances to stop\n");
  return 0;
}
