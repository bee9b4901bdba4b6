// ps_init / ps_stop: the policy server's thread around the listener.
#include "policy/PolicyServer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <string>
#include <thread>

#include "platform/DescriptorLimit.h"
#include "platform/Ini.h"
#include "policy/AsioTcp.h"
#include "policy/PolicyText.h"
#include "policy/SocketHandler.h"
#include "quillet/quillet.h"

namespace {

constexpr auto kStopWait = std::chrono::milliseconds(5000);

// The policy server's limits live in the settings file pages cannot reach.
constexpr const char* kSettingsFile = "security.ini";
constexpr const char* kSettingsSection = "Policy";
constexpr int kDefaultMaxConnections = 256;
constexpr int kDefaultIdleSeconds = 60;
// Descriptors the policy server leaves to the rest of the process (the WebSocket server
// above all): this many, or an eighth of the limit when that is more.
constexpr uint64_t kMinReservedDescriptors = 64;

uint16_t g_nPolicyPort = 843;
CAsioTcp g_AsioTcp;
SocketHandler g_SocketHandler;
std::thread g_hServerThread;
std::future<void> g_ServerThreadDone;  // ready when the server thread has ended

// A positive setting, or the default (with a warning) for anything below 1.
int ReadPositiveSetting(const std::string& path, const char* key, int defaultValue) {
  const int value = platform::IniReadInt(path, kSettingsSection, key, defaultValue);
  if (value >= 1) return value;
  log_write(kLogWarning, "ps_init, [%s] %s=%d is below 1, %d used\n", kSettingsSection, key, value, defaultValue);
  return defaultValue;
}

// The configured bound, lowered so that the reserve stays free when the process's
// descriptor limit is small. Read once: the limit is raised before the server starts.
size_t ConnectionBound(int maxConnections) {
  const uint64_t limit = platform::DescriptorLimit();
  const uint64_t wanted = static_cast<uint64_t>(maxConnections);
  if (limit == 0) return static_cast<size_t>(wanted);  // unknown: the setting alone
  const uint64_t reserve = std::max(kMinReservedDescriptors, limit / 8);
  const uint64_t room = limit > reserve ? limit - reserve : 0;
  return static_cast<size_t>(std::min(wanted, room));
}

void ServeUntilStopped() {
  boost::system::error_code error;
  // Port 0 would make the system pick a port nobody knows of.
  if (g_nPolicyPort == 0) {
    log_write(kLogError, "ps_thread, cannot listen on port 0: no port given\n");
    return;
  }
  if (!g_AsioTcp.Listen(g_nPolicyPort, error)) {
    // Port 843 needs privileges; another process may hold the port. The service runs on
    // without a policy server.
    log_write(kLogError, "ps_thread, cannot listen on port %u: %s\n", static_cast<unsigned>(g_nPolicyPort),
              error.message().c_str());
    return;
  }
  g_AsioTcp.StartAccept();
  g_AsioTcp.IoService().run();
}

void ps_thread(std::promise<void> done) {
  try {
    ServeUntilStopped();
  } catch (const std::exception& e) {
    // Nothing of the policy server may take the service down.
    log_write(kLogError, "ps_thread, stopped: %s\n", e.what());
  }
  done.set_value_at_thread_exit();
}

}  // namespace

void ps_init(int port, const char* directory) {
  g_nPolicyPort = static_cast<uint16_t>(port);
  const int32_t read = ReadTextModeFile(std::string(directory) + "crossdomain.xml", g_PolicyText, kPolicyTextCapacity);
  g_nPolicyTextLength = read > 0 ? read : 0;
  g_AsioTcp.SetCallback(&g_SocketHandler);
  const std::string settings = std::string(directory) + kSettingsFile;
  const int maxConnections = ReadPositiveSetting(settings, "MAX_CONNECTIONS", kDefaultMaxConnections);
  const int idleSeconds = ReadPositiveSetting(settings, "IDLE_SECONDS", kDefaultIdleSeconds);
  g_AsioTcp.SetLimits(ConnectionBound(maxConnections), std::chrono::seconds(idleSeconds));
  // A server stopped before may be started again; restarting here, before the thread
  // exists, lets a ps_stop that comes at once still end the run.
  g_AsioTcp.IoService().restart();
  try {
    std::promise<void> done;
    g_ServerThreadDone = done.get_future();
    g_hServerThread = std::thread(ps_thread, std::move(done));
  } catch (const std::exception&) {
    log_write(kLogError, "ps_init, _beginthreadex failed\n");
  }
}

void ps_stop() {
  if (!g_hServerThread.joinable()) return;
  g_AsioTcp.IoService().stop();
  if (g_ServerThreadDone.wait_for(kStopWait) == std::future_status::ready)
    g_hServerThread.join();
  else
    g_hServerThread.detach();  // abandoned: shutdown goes on
}
