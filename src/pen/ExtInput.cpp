// WS_CMD_EXT_INPUT (57): one command drives both pen kinds. Runs on the main thread.
#include "core/Live.h"
#include "quillet/quillet.h"

namespace {
enum : uint8_t {
  kSubInit = 0,
  kSubUninit = 1,
  kSubRotate = 2,
  // The range shares the first payload byte with the codes above; HandleCommand gets it rebased to
  // zero, so 10 becomes 0 and 29 becomes 19.
  kSubPendoFirst = 10,
  kSubPendoLast = 29,
};
}  // namespace

void CLive::ProcessExtInputCmd(const Call& c) {
  if (!c.payload.present()) {
    log_write(kLogInfo, "CLive::ProcessExtInputCmd,param is null");
    return;
  }
  const uint8_t sub = c.payload.data[0];
  log_write(kLogInfo, "CLive::ProcessExtInputCmd,%d", sub);
  // Values 3 to 9 and above 29 match no branch and end with the log line.
  if (sub == kSubInit)
    m_VexaPen.Init();
  else if (sub == kSubUninit)
    m_VexaPen.Uninit();
  else if (sub == kSubRotate)
    m_VexaPen.Rotate();
  else if (sub >= kSubPendoFirst && sub <= kSubPendoLast)
    m_PendoPen.HandleCommand(sub - kSubPendoFirst);
}
