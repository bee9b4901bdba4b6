// CLive: the one service object. It owns the members of every subsystem; each handler is
// defined in its subsystem's folder (pen/, desktop/, media/ and core/). The command table
// (core/CommandTable.h) says which handler answers which code.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/Call.h"
#include "core/Send.h"
#include "core/Wire.h"
#include "desktop/StoredFiles.h"
#include "media/MediaState.h"
#include "pen/PendoPenUSB.h"
#include "pen/RobotInputSink.h"
#include "pen/VexaPen.h"
#include "platform/CaptureDevices.h"

// Kept: the interface a media engine would report its events through, as the service object's
// base; no engine exists in this system, so nothing calls OnEvent.
class IEventCallback {
 public:
  virtual ~IEventCallback() = default;
  virtual void OnEvent(int event, void* data) = 0;
};

// Every command handler is `void Name(const commands::Call&)`, named in core/CommandList.h.
class CLive : public IEventCallback, public IByteOrderSource {
 public:
  using Call = commands::Call;

  CLive();
  ~CLive() override;
  CLive(const CLive&) = delete;
  CLive& operator=(const CLive&) = delete;

  void OnEvent(int, void*) override {}

  // ---- lifecycle (core/Live.cpp) ----
  int initialize();
  int shutdown(int timeoutMs);
  int WSServerThread();

  // ---- dispatcher (core/Dispatcher.cpp) ----
  void process_message(uint8_t* message, uint32_t conn);
  // A message the library dropped as cut short: only its byte-order flag counts.
  void process_incomplete_message(const uint8_t* message, uint32_t size);
  void on_msg_process(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  void on_ws_msg(uint8_t* copy, uint32_t conn);
  // A copy of the received message for the main thread, with `code` in its header (and the
  // zero byte after it of the rows routed ToMainEnded). Null when no memory can be had or
  // the copies waiting for the main thread would pass their bound.
  uint8_t* CopyForMainThread(const Call& c, uint16_t code);
  // Hands a copy to the main thread, which releases it; released here when posting fails.
  void PostToMainThread(uint8_t* copy, uint32_t conn);
  // Releases the copies still waiting in the calling (main) thread's queue, at shutdown.
  void DropPostedCopies();

  // ---- sending (core/Send.cpp): every sender reads the byte order once per message ----
  int ByteOrder() const override { return m_nByteOrder.load(std::memory_order_relaxed); }
  void SendTextReply(uint32_t conn, uint16_t code, std::string_view text) const;
  // Header-only message; byte 2 carries the stored flag when `flagByte`, else 0.
  void SendStatusToAll(uint16_t code, bool flagByte) const;
  void SendStatusTo(uint32_t conn, uint16_t code, bool flagByte) const;

  // ---- the page's session (core/SessionCommands.cpp) ----
  void LogoutTransaction(const Call& c);
  void ConnClose(const Call& c);

  // ---- configuration (core/ConfigCommands.cpp) ----
  void GetConfigVersion(const Call& c);
  void GetVideoParam(const Call& c);
  void GetRtmpPort(const Call& c);
  void SetConfigValue(const Call& c);
  void GetConfigValue(const Call& c);

  // ---- sibling restart (core/SiblingRestart.cpp) ----
  void RestartProc(const Call& c);

  // ---- pens (pen/ExtInput.cpp) ----
  void ProcessExtInputCmd(const Call& c);

  // ---- desktop services (desktop/) ----
  void CBDQueryProc(const Call& c);
  void CBDGetProc(const Call& c);
  void FileGetProc(const Call& c);
  void FileSetProc(const Call& c);
  void RecGetInputDeviceName(const Call& c);
  // Fills `names` (10 slots of 256 UTF-16 units) with the capture devices of `kind`.
  int GetMicName(char16_t (*names)[256], int32_t& count, platform::CaptureKind kind);
  void SetMicVol(const Call& c);
  void GetMicVol(const Call& c);

  // ---- media commands (media/MediaCommands.cpp, media/ParamCommands.cpp, media/Recording.cpp) ----
  // The current movie position (m_stMovProperty.nPos), where a pause without position stays.
  int32_t CurrentMoviePos() const;
  void MovStop(const Call& c);
  void MovPause(const Call& c);
  void MovResume(const Call& c);
  void MovSeek(const Call& c);
  void SSStart(const Call& c);
  void SSStop(const Call& c);
  void RecStart(const Call& c);
  void RecStop(const Call& c);
  void DSStart(const Call& c);
  void DSStop(const Call& c);
  void AUDStart(const Call& c);
  void AUDStop(const Call& c);
  void SSSCamStart(const Call& c);
  void CamStop(const Call& c);
  void SetVideoParam(const Call& c);
  void StartRecord(const Call& c);
  void StopRecord(const Call& c);
  void StartPush(const Call& c);
  void StopPush(const Call& c);

  // Stream parameter parsers (media/StreamParams.cpp). They keep no state; a null text is
  // "no parameter". Results: see each definition.
  static int parseToken(const char* token, int32_t& index, MediaSourceType& videoType,
                        MediaSourceType& audioType);
  static int parsePushParam(const char* param, int32_t& index, MediaSourceType& videoType,
                            MediaSourceType& audioType, std::string& url);
  static int parseRecordParam(const char* param, int32_t& index, MediaSourceType& videoType,
                              MediaSourceType& audioType);
  static bool isRtmpUrl(const char* text);

  // Stop steps run before each media command (media/MediaCommands.cpp, media/Recording.cpp).
  void MovStopProc();
  void SSStopProc();
  void CamStopProc();
  void DSStopProc();
  void AUDStopProc();
  void RecStopProc();
  // Message 10 from m_stMovProperty, to every page.
  void SendMovProperty();
  // A status reply followed by a 32-bit reason; its length field stays 0.
  void SendReasonToAll(uint16_t code, uint32_t reason) const;
  // The save dialog: 0 with `path` set when the user chose a file, else -1.
  int ChooseRecordFile(std::string& path);

  // ---- members, in construction order ----
  // Pen members come first: constructed before anything else.
  CVexaPen m_VexaPen;
  CRobotInputSink m_RobotSink;
  CPendoPenUSB m_PendoPen;

  std::thread m_hWSThread;
  std::future<int> m_WSThreadDone;  // ready when the WebSocket thread has ended
  // Lets a stop during the WebSocket thread's start-up delay skip the server.
  std::mutex m_StopMutex;
  std::condition_variable m_StopCv;
  bool m_bStopping = false;
  std::atomic<int> m_nByteOrder{0};
  std::atomic<size_t> m_nPostedBytes{0};  // bytes of copies handed to the main thread, not yet released
  int32_t m_nRtmpPort = 0;
  // Kept: the fixed name, with its `sz`, for a std::string: a char array would cut a long path.
  std::string m_szConfigPath;

  // Media command state, owned by media/.
  CMediaState m_Media;
  // What pages keep in the service folder (command 39), owned by desktop/.
  CStoredFiles m_StoredFiles;
};

extern CLive g_Live;

namespace platform { class INamedEvent; }
// Written once by the main thread before the loop, read afterwards.
extern std::string g_szModuleDir;                         // executable's folder, ending in '/'
extern std::unique_ptr<platform::INamedEvent> g_hStopEvent;  // "###$$$stopquintar$$$###"
extern uint32_t g_dwMainThreadId;                          // target of every thread message

// The dispatcher entry handed to ws_run, and the one for messages cut short.
void LiveWsCallback(uint8_t* message, uint32_t conn);
void LiveWsIncompleteCallback(const uint8_t* message, uint32_t size, uint32_t conn);
