// Capture device names: audio from the sound server (PulseAudio client API, also served by
// PipeWire), video from the V4L2 device nodes.
#include "platform/CaptureDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <pulse/pulseaudio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform {
namespace {

// ---- audio ----

// Long enough for a server starved by a fully loaded machine (there 2 s can run out), short
// enough for a page waiting on a server that hangs; one that has gone away refuses the
// connection at once.
constexpr auto kSoundServerTimeout = std::chrono::milliseconds(5000);

struct SourceQuery {
  std::vector<std::string>* names = nullptr;
  bool done = false;
  bool failed = false;
};

void OnSource(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* query = static_cast<SourceQuery*>(data);
  if (eol < 0) {
    query->failed = true;
    query->done = true;
    return;
  }
  if (eol > 0 || info == nullptr) {
    query->done = true;
    return;
  }
  if (info->monitor_of_sink != PA_INVALID_INDEX) return;  // an output's monitor, not an input
  const char* name = info->description && *info->description ? info->description : info->name;
  query->names->emplace_back(name ? name : "");
}

class CSoundServer {
 public:
  CSoundServer() : m_pLoop(pa_mainloop_new()) {
    if (m_pLoop) m_pContext = pa_context_new(pa_mainloop_get_api(m_pLoop), "quintar");
  }
  ~CSoundServer() {
    if (m_pContext) {
      pa_context_disconnect(m_pContext);
      pa_context_unref(m_pContext);
    }
    if (m_pLoop) pa_mainloop_free(m_pLoop);
  }
  CSoundServer(const CSoundServer&) = delete;
  CSoundServer& operator=(const CSoundServer&) = delete;

  // 0, or a negative PulseAudio error number.
  int Connect() {
    if (!m_pContext) return -PA_ERR_INTERNAL;
    // The default server (PULSE_SERVER, client.conf, the user's runtime folder); a missing
    // server is an answer, not a reason to start one.
    if (pa_context_connect(m_pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return -pa_context_errno(m_pContext);
    bool ok = RunUntil([this] {
      pa_context_state_t s = pa_context_get_state(m_pContext);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (pa_context_get_state(m_pContext) == PA_CONTEXT_READY) return 0;
    int error = pa_context_errno(m_pContext);
    return -(ok && error ? error : PA_ERR_TIMEOUT);
  }

  int ListSources(std::vector<std::string>& names) {
    SourceQuery query;
    query.names = &names;
    pa_operation* op = pa_context_get_source_info_list(m_pContext, OnSource, &query);
    if (!op) return -pa_context_errno(m_pContext);
    bool ok = RunUntil([&] { return query.done; });
    if (!ok) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!ok) return -PA_ERR_TIMEOUT;
    if (query.failed) return -pa_context_errno(m_pContext);
    return 0;
  }

 private:
  // Runs the loop until `done` holds or the time is up. True when `done` held.
  template <class Done>
  bool RunUntil(Done done) {
    auto deadline = std::chrono::steady_clock::now() + kSoundServerTimeout;
    while (!done()) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (pa_mainloop_prepare(m_pLoop, static_cast<int>(left.count())) < 0 ||
          pa_mainloop_poll(m_pLoop) < 0 || pa_mainloop_dispatch(m_pLoop) < 0)
        return false;
    }
    return true;
  }

  pa_mainloop* m_pLoop = nullptr;
  pa_context* m_pContext = nullptr;
};

// `error`, a negative PulseAudio error number, in the system's words.
Error NoSoundServer(int error) {
  const char* why = error < 0 ? pa_strerror(-error) : nullptr;
  return {Error::Kind::Failed, error,
          std::string("no sound server answered (PulseAudio: ") + (why ? why : "unknown error") + ")"};
}

Result<std::vector<std::string>> ListAudio() {
  CSoundServer server;
  if (int rc = server.Connect(); rc != 0) return NoSoundServer(rc);
  std::vector<std::string> names;
  if (int rc = server.ListSources(names); rc != 0) return NoSoundServer(rc);
  if (names.empty())
    return Error{Error::Kind::NotFound, 0, "the sound server has no capture source (the monitors of its outputs do not count)"};
  return names;
}

// ---- video ----

std::string DeviceRoot() {
  const char* root = std::getenv("QUINTAR_V4L2_ROOT");
  return root && *root ? root : "/dev";
}

// The numbers N of the entries "videoN" in `root`, ascending.
std::vector<unsigned> VideoNodeNumbers(const std::string& root) {
  std::vector<unsigned> numbers;
  DIR* dir = opendir(root.c_str());
  if (!dir) return numbers;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0') continue;
    char* end = nullptr;
    unsigned long n = std::strtoul(name + 5, &end, 10);
    if (*end == '\0' && name[5] >= '0' && name[5] <= '9' && n <= 0xFFFFu)
      numbers.push_back(static_cast<unsigned>(n));
  }
  closedir(dir);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// The card name of a node that can capture video; false for any other node (metadata
// nodes, outputs, files that are not devices).
bool CaptureCardName(const std::string& path, std::string& name) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  v4l2_capability cap{};
  bool ok = ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
  close(fd);
  if (!ok) return false;
  uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))) return false;
  const char* card = reinterpret_cast<const char*>(cap.card);
  name.assign(card, strnlen(card, sizeof cap.card));
  return true;
}

Result<std::vector<std::string>> ListVideo() {
  const std::string root = DeviceRoot();
  std::vector<std::string> names;
  for (unsigned n : VideoNodeNumbers(root)) {
    std::string name;
    if (CaptureCardName(root + "/video" + std::to_string(n), name)) names.push_back(name);
  }
  if (names.empty()) return Error{Error::Kind::NotFound, 0, "no video device: no " + root + "/video* node can capture video"};
  return names;
}

}  // namespace

Result<CaptureDeviceList> ListCaptureDevices(CaptureKind kind) {
  Result<std::vector<std::string>> names = kind == CaptureKind::Audio ? ListAudio() : ListVideo();
  if (!names) return names.Why();
  CaptureDeviceList list;
  for (std::string& name : *names) list.devices.push_back({std::move(name)});
  return list;
}

}  // namespace platform
