// CLive: the one service object. It owns the members of every subsystem; each handler is
// defined in its subsystem's folder (pen/, desktop/, media/, policy/ and core/).
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "core/Wire.h"
#include "media/MediaState.h"
#include "pen/PendoPenUSB.h"
#include "pen/RobotInputSink.h"
#include "pen/VexaPen.h"

// The interface through which a media engine would report its events; no engine exists
// in this system, so nothing calls OnEvent.
class IEventCallback {
 public:
  virtual ~IEventCallback() = default;
  virtual void OnEvent(int event, void* data) = 0;
};

class CLive : public IEventCallback {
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
  void on_msg_process(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  void on_ws_msg(uint8_t* copy, uint32_t conn);

  // ---- sending (core/Send.cpp): every sender reads the byte order once per message ----
  int ByteOrder() const { return m_nByteOrder.load(std::memory_order_relaxed); }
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
  int CBDQueryProc(int flag, Payload payload);
  int CBDGetProc(int flag, Payload payload);
  int FileGetProc(int flag, Payload payload);
  int FileSetProc(int flag, const uint8_t* nameField, const uint8_t* contents,
                  uint32_t contentsLength);
  int RecGetInputDeviceName(uint32_t conn, int type);
  int SetMicVol(uint32_t conn, Payload payload);
  int GetMicVol(uint32_t conn);

  // ---- media commands (media/MediaCommands.cpp) ----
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

  // ---- members, in construction order ----
  // Pen members come first: constructed before anything else.
  CVexaPen m_VexaPen;
  CRobotInputSink m_RobotSink;
  CPendoPenUSB m_PendoPen;

  std::thread m_hWSThread;
  std::future<int> m_WSThreadDone;  // ready when the WebSocket thread has ended
  std::atomic<int> m_nByteOrder{0};
  int32_t m_nRtmpPort = 0;
  std::string m_szConfigPath;

  // Media command state, owned by media/.
  CMediaState m_Media;
};

extern CLive g_Live;

// The dispatcher entry handed to ws_run.
void LiveWsCallback(uint8_t* message, uint32_t conn);
