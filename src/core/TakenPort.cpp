#include "core/TakenPort.h"

#include "core/Config.h"
#include "platform/Terminal.h"
#include "quillet/quillet.h"

namespace {

// Another user's program chooses its own name: on the terminal it must not become control
// sequences, so anything but printable ASCII shows as '?'.
std::string Printable(const std::string& name) {
  std::string out(name);
  for (char& c : out)
    if (c < 0x20 || c > 0x7e) c = '?';
  return out;
}

// Who holds the port, as far as the system tells.
std::string Holder(const platform::PortHolder& holder) {
  if (holder.self) return "this Quintar itself (another of its servers)";
  std::string who = "another program";
  if (holder.pid != 0)
    who = (holder.program.empty() ? std::string("a program") : Printable(holder.program)) + " (process " +
          std::to_string(holder.pid) + ")";
  if (holder.otherUser)
    who += " of another user of this machine, " + (holder.user.empty() ? std::string("unknown") : Printable(holder.user));
  return who;
}

// What to do about it: a port of this user's own when another user's program holds it (the
// port is the machine's, and that user's service would answer this user's pages).
std::string Remedy(const platform::PortHolder& holder, const std::string& configPath) {
  if (holder.otherUser)
    return "Each user of this machine needs a port of their own: give this one another [Quintar] PORT, pinned in "
           "security.ini beside " + configPath + " (the installers' --port / /PORT=), and point its pages there.";
  return "Stop the other one, or give this one another [Quintar] PORT in " + configPath + ".";
}

}  // namespace

std::string TakenPortText(int port, const platform::PortHolder& holder, const std::string& configPath) {
  return "quintar: port " + std::to_string(port) + " is taken by " + Holder(holder) +
         ", so this Quintar serves no pages; it keeps running until it is stopped. " + Remedy(holder, configPath) +
         "\n";
}

std::string TakenPortLogText(int port, const platform::PortHolder& holder, const std::string& configPath) {
  return "CLive::WSServerThread, port " + std::to_string(port) + " is taken by " + Holder(holder) + ". " +
         Remedy(holder, configPath) + "\n";
}

void TellPortTaken(int port) {
  if (port <= 0 || port > 65535) return;
  const platform::PortHolder holder = platform::FindPortHolder(static_cast<uint16_t>(port));
  if (!holder.found) return;
  log_write(kLogError, "%s", TakenPortLogText(port, holder, ConfigPath()).c_str());
  if (platform::StderrIsTerminal()) platform::WriteStderr(TakenPortText(port, holder, ConfigPath()));
}
