// Recording to a local file: the user picks the file in the save dialog; the recording
// worker itself has nothing to record without the live-streaming manager and ends at once.
#include <string>
#include <system_error>
#include <thread>

#include "core/Live.h"
#include "core/MessageCodes.h"
#include "platform/SaveDialog.h"
#include "quillet/quillet.h"

namespace {

// The dialog hands back at most 259 characters and the terminating zero; a longer path
// does not fit and counts as no choice.
constexpr size_t kFileNameBuffer = 260;

// The recording worker. It touches no state of the service object.
int RecThreadProc(CLive*) { return 0; }

}  // namespace

int CLive::ChooseRecordFile(std::string& path) {
  platform::Result<std::string> chosen = platform::ChooseSaveFile();
  if (!chosen || chosen->empty() || chosen->size() >= kFileNameBuffer) return -1;
  path = std::move(*chosen);
  return 0;
}

void CLive::RecStopProc() {
  std::thread& worker = m_Media.m_hRecThread;
  if (!worker.joinable()) return;
  int waitResult = 0;
  try {
    worker.join();
  } catch (const std::system_error&) {
    waitResult = -1;  // the wait failed: the thread stays held
  }
  log_write(kLogInfo, "CLive::RecStopProc, WaitForSingleObject return %d.\n", waitResult);
  if (waitResult == 0) log_write(kLogInfo, "CLive::RecStopProc, WaitForSingleObject OK., CloseHandle.");
}

void CLive::RecStart(const Call& c) {
  std::string file;
  if (ChooseRecordFile(file) != 0) {
    SendStatusToAll(WS_CMD_REC_FILE_CANCEL, true);
    return;
  }
  RecStopProc();
  m_Media.m_sFile = std::move(file);
  m_Media.m_sMic = std::string(wire::RequestText(c.payload));
  log_write(kLogInfo, "CLive::RecStart, m_sFile=%s, m_sMic=%s\n", wire::LogText(m_Media.m_sFile).c_str(),
            wire::LogText(m_Media.m_sMic).c_str());
  std::thread& worker = m_Media.m_hRecThread;
  // Only when waiting for the earlier worker failed is it still held; it is let go
  // rather than overwritten while running.
  if (worker.joinable()) worker.detach();
  try {
    worker = std::thread(RecThreadProc, this);
  } catch (const std::system_error&) {
    log_write(kLogError, "CLive::RecStart, _beginthreadex failed\n");
    SendStatusToAll(WS_CMD_REC_START_FAIL, false);
  }
}

void CLive::RecStop(const Call&) {
  log_write(kLogInfo, "CLive::RecStop, enter.");
  RecStopProc();
  SendStatusToAll(WS_CMD_REC_STOP_OK, true);
}
