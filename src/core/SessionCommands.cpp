// The page's session: logout (17) and connection closed (31). Nothing in this system keeps a
// session, so 31 is only logged and the logout's three steps reach the main thread, which
// has no handler for them.
#include "core/Live.h"
#include "core/MessageCodes.h"
#include "quillet/quillet.h"

// Three copies differing only in their code: close player, leave room, logout.
// Kept: the lines of 17 and 31 name the dispatcher, CLive::process_message, as log readers know them.
void CLive::LogoutTransaction(const Call& c) {
  // Kept: the misspelt "tranaction" is the text log readers search for.
  log_write(kLogWarning, "CLive::process_message, WS_CMD_QAV_LOGOUT tranaction start\n");
  uint8_t* copy = CopyForMainThread(c, WS_CMD_QAV_CLOSE_PLAYER);
  if (copy == nullptr) {
    log_write(kLogError, "CLive::process_message, new buf failed, cmd=%d\n", WS_CMD_QAV_LOGOUT);
    return;
  }
  log_write(kLogWarning, "CLive::process_message WS_CMD_QAV_CLOSE_PLAYER\n");
  PostToMainThread(copy, c.conn);

  copy = CopyForMainThread(c, WS_CMD_QAV_LEAVE_ROOM);
  if (copy == nullptr) {
    // Kept: a failed second copy is logged as 23, not as the 19 it carries; log readers rely on it.
    log_write(kLogError, "CLive::process_message, new buf failed, cmd=%d\n", WS_CMD_QAV_CLOSE_PLAYER);
    return;
  }
  PostToMainThread(copy, c.conn);
  log_write(kLogWarning, "CLive::process_message WS_CMD_QAV_LEAVE_ROOM\n");

  copy = CopyForMainThread(c, WS_CMD_QAV_LOGOUT);
  if (copy == nullptr) {
    log_write(kLogError, "CLive::process_message, new buf failed, cmd=%d\n", WS_CMD_QAV_LOGOUT);
    return;
  }
  log_write(kLogWarning, "CLive::process_message logout\n");
  PostToMainThread(copy, c.conn);
  log_write(kLogWarning, "CLive::process_message WS_CMD_QAV_LOGOUT transaction finish\n");
}

void CLive::ConnClose(const Call&) { log_write(kLogWarning, "CLive::process_message, WS_CMD_CONN_CLOSE\n"); }
