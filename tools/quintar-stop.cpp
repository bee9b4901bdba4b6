// quintar-stop: asks every running Quintar instance of this user to stop, by signalling
// the service's named stop event.
//
//   quintar-stop [/VERBOSE | --verbose]
//
// Exit status: 0 asked them to stop; 1 none is running, or the event cannot be reached;
// 2 a command line it does not know. On Windows it is a windowless program (started from
// Explorer or the Start menu it opens no console): what it says goes to its standard output
// and error when it has them, and with /VERBOSE also into a message box.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/NamedEvent.h"
#include "platform/Notice.h"

namespace {

constexpr const char* kTitle = "Stop Quintar";

// One line to stdout or stderr, and to the desktop when asked.
int Report(int status, const std::string& text, bool verbose) {
  std::fprintf(status == 0 ? stdout : stderr, "quintar-stop: %s\n", text.c_str());
  std::fflush(status == 0 ? stdout : stderr);
  if (verbose) platform::ShowNotice(kTitle, text, status != 0);
  return status;
}

bool IsVerbose(const char* arg) { return std::strcmp(arg, "/VERBOSE") == 0 || std::strcmp(arg, "--verbose") == 0; }

}  // namespace

int main(int argc, char** argv) {
  const bool verbose = argc == 2 && IsVerbose(argv[1]);
  if (argc > 2 || (argc == 2 && !verbose))
    return Report(2, std::string("unknown option ") + (argc > 2 && IsVerbose(argv[1]) ? argv[2] : argv[1]) +
                         " (usage: quintar-stop [/VERBOSE])",
                  false);
  const platform::INamedEvent::Opened event = platform::INamedEvent::OpenExisting("###$$$stopquintar$$$###");
  if (!event) {
    if (event.Why().kind == platform::Error::Kind::NotFound) return Report(1, "no Quintar instance is running", verbose);
    return Report(1, "cannot reach the stop event: " + event.Why().text, verbose);
  }
  (*event)->Set();
  return Report(0, "asked running Quintar instances to stop", verbose);
}
