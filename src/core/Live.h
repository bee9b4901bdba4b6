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

#include "core/Send.h"
#include "core/Wire.h"
#include "desktop/StoredFiles.h"
#include "media/MediaState.h"
#include "pen/PendoPenUSB.h"
#include "pen/RobotInputSink.h"
#include "pen/VexaPen.h"
#include "platform/CaptureDevices.h"

// The interface through which a media engine would report its events; no engine exists
// in this system, so nothing calls OnEvent.
class IEventCallback {
 public:
  virtual ~IEventCallback() = default;
  virtual void OnEvent(int event, void* data) = 0;
};

class CLive : public IEventCallback, public IByteOrderSource {
 public:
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
  // Releases the copies still waiting in the calling (main) thread's queue, at shutdown.
  void DropPostedCopies();

  // ---- sending (core/Send.cpp): every sender reads the byte order once per message ----
  int ByteOrder() const override { return m_nByteOrder.load(std::memory_order_relaxed); }
  void SendTextReply(uint32_t conn, uint16_t code, std::string_view text) const;
  // Header-only message; byte 2 carries the stored flag when `flagByte`, else 0.
  void SendStatusToAll(uint16_t code, bool flagByte) const;
  void SendStatusTo(uint32_t conn, uint16_t code, bool flagByte) const;

  // ---- configuration (core/ConfigCommands.cpp) ----
  void GetConfigVersion(uint16_t code, uint32_t conn);
  void GetVideoParam(uint32_t conn, Payload payload);
  void GetRtmpPort(uint32_t conn);
  void SetConfigValue(uint32_t conn, Payload payload);
  void GetConfigValue(uint32_t conn, Payload payload);

  // ---- sibling restart (core/SiblingRestart.cpp) ----
  void RestartProc(uint32_t conn, Payload payload);

  // ---- pens (pen/ExtInput.cpp) ----
  void ProcessExtInputCmd(uint32_t conn, const uint8_t* payload, uint32_t size);

  // ---- desktop services (desktop/) ----
  int CBDQueryProc(int byteOrder, Payload payload);
  int CBDGetProc(int byteOrder, Payload payload);
  int FileGetProc(int byteOrder, Payload payload);
  int FileSetProc(int byteOrder, const uint8_t* nameField, const uint8_t* contents,
                  uint32_t contentsLength);
  int RecGetInputDeviceName(uint32_t conn, platform::CaptureKind kind);
  // Fills `names` (10 slots of 256 UTF-16 units) with the capture devices of `kind`.
  int GetMicName(char16_t (*names)[256], int32_t& count, platform::CaptureKind kind);
  int SetMicVol(uint32_t conn, Payload payload);
  int GetMicVol(uint32_t conn);

  // ---- media commands (media/MediaCommands.cpp) ----
  // The current movie position (m_stMovProperty.nPos), used by a pause without position.
  int32_t CurrentMoviePos() const;
  int MovStop();
  int MovPause(int32_t pos);
  int MovResume();
  int MovSeek(int32_t pos);
  int SSStart(Payload payload);
  int SSStop();
  int RecStart(Payload payload);
  int RecStop();
  int DSStart(Payload payload);
  int DSStop();
  int AUDStart(Payload payload);
  int AUDStop();
  int SSSCamStart(Payload payload);
  int CamStop();
  int SetVideoParam(uint32_t conn, Payload payload);
  int StartRecord(uint32_t conn, Payload payload);
  int StopRecord(uint32_t conn, Payload payload);
  int StartPush(uint32_t conn, Payload payload);
  int StopPush(uint32_t conn, Payload payload);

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
  int MovStopProc();
  int SSStopProc();
  int CamStopProc();
  int DSStopProc();
  int AUDStopProc();
  int RecStopProc();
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
