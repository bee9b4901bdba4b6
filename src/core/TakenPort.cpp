#include "core/TakenPort.h"

#include "core/Config.h"
#include "platform/Terminal.h"

namespace {

// Another user's program chooses its own name: on the terminal it must not become control
// sequences, so anything but printable ASCII shows as '?'.
std::string Printable(const std::string& name) {
  std::string out(name);
  for (char& c : out)
    if (c < 0x20 || c > 0x7e) c = '?';
  return out;
}

}  // namespace

std::string TakenPortText(int port, const platform::PortHolder& holder, const std::string& configPath) {
  std::string who = "another program";
  if (holder.self)
    who = "this Quintar itself (another of its servers)";
  else if (holder.pid != 0)
    who = (holder.program.empty() ? std::string("a program") : Printable(holder.program)) + " (process " +
          std::to_string(holder.pid) + ")";
  return "quintar: port " + std::to_string(port) + " is taken by " + who +
         ", so this Quintar serves no pages; it keeps running until it is stopped. Stop the other one, or give "
         "this one another [Quintar] PORT in " + configPath + ".\n";
}

void TellTerminalPortTaken(int port) {
  if (port <= 0 || port > 65535 || !platform::StderrIsTerminal()) return;
  const platform::PortHolder holder = platform::FindPortHolder(static_cast<uint16_t>(port));
  if (!holder.found) return;
  platform::WriteStderr(TakenPortText(port, holder, ConfigPath()));
}
