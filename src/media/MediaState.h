// State of the media commands, held by CLive as m_Media. Every value here is used only on
// the thread that delivers commands; the recording worker touches none of them.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

// A kind of media source, as the stream parameter texts name it.
enum MediaSourceType : int32_t {
  MST_SCR = 0,  // "scr", screen
  MST_DOC = 1,  // "doc", document window
  MST_CAM = 2,  // "cam", camera
  MST_MIC = 3,  // "mic", microphone
  MST_MOV = 4,  // "mov", movie
  MST_NON = 5,  // "non", none
  MST_ANY = 6,  // any source: the default
};

// The movie status machine.
enum MovieStatus : int32_t {
  MS_STOPPED = 0,
  MS_PLAY = 1,
  MS_PAUSE = 2,
};

// Movie properties. Only nPos ever changes here; the others would come from the
// live-streaming manager.
struct MovProperty {
  int32_t nValue1 = 0;
  int32_t nValue2 = 0;
  int32_t nValue3 = 0;
  int32_t nValue4 = 0;
  int32_t nPos = 0;
  int32_t nValue6 = 0;
  int32_t nValue7 = 0;  // never sent: its place in message 10 carries the name's length
  int32_t nValue8 = 0;
  char szName[256] = {};
};

// The media engine. Nothing in this system creates one; the handlers only test whether
// the reference is set.
class CLiveMgr;

struct CMediaState {
  CMediaState() = default;
  CMediaState(const CMediaState&) = delete;
  CMediaState& operator=(const CMediaState&) = delete;
  // The worker ends at once, so waiting for it here cannot hold up the process exit.
  ~CMediaState() {
    if (m_hRecThread.joinable()) m_hRecThread.join();
  }

  CLiveMgr* m_pLiveMgr = nullptr;  // non-owning, always empty
  MovieStatus m_nMovStatus = MS_STOPPED;
  MovProperty m_stMovProperty;
  std::thread m_hRecThread;  // the last recording worker not yet waited for
  std::string m_sFile;       // file chosen at the last record start that got one
  std::string m_sMic;        // microphone name given with that record start
};
