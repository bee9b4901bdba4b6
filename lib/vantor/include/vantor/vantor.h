// libvantor: the WebSocket server library of Quintar.
//
// The service calls these functions only; connections, handshake, framing, the secure
// port and buffering live inside the library. Settings of the [WebSocket] section of
// VANTOR_SETTINGS_FILE beside the executable are read by ws_run (see README.md).
#pragma once

#include <cstdint>

// The settings that guard the service (where it listens, who may connect, its certificate
// and key, its limits). Pages can neither read nor replace this file nor address its keys;
// config.ini, which they may change, holds none of them.
#define VANTOR_SETTINGS_FILE "security.ini"
// The service's configuration beside the executable, the file pages may read and change: the
// library takes none of its settings from it, and says so of any left there.
#define VANTOR_CONFIG_FILE "config.ini"

// Windows: exported by vantor.dll (VANTOR_EXPORTS, set by its build), imported by its
// users. Code that is linked either against the DLL or against a test double of it defines
// VANTOR_NO_IMPORT: a plain call reaches both, the DLL through its import library.
#if defined(_WIN32)
#if defined(VANTOR_EXPORTS)
#define VANTOR_API __declspec(dllexport)
#elif defined(VANTOR_NO_IMPORT)
#define VANTOR_API
#else
#define VANTOR_API __declspec(dllimport)
#endif
#else
#define VANTOR_API __attribute__((visibility("default")))
#endif

extern "C" {

// Called for every binary message, one at a time, on the library's delivery thread.
// `message` holds the whole message (8-byte header + payload), is writable, and is valid
// only during the call. Messages shorter than 8 bytes or whose length field claims more
// bytes than arrived are dropped by the library before they get here.
typedef void (*ws_callback)(uint8_t* message, uint32_t conn);

// Called instead, on the same thread and in the same order, for a dropped binary message
// that still has its byte-order flag: at least 3 bytes, but shorter than the 8-byte header
// or than its length field claims. `message` holds the `size` bytes that arrived and is
// valid only during the call; it is no command and must not be handled as one.
typedef void (*ws_incomplete_callback)(const uint8_t* message, uint32_t size, uint32_t conn);

// Registers the callback above (null: such messages are only dropped). Takes effect at the
// next ws_run; call it before.
VANTOR_API void ws_set_incomplete_callback(ws_incomplete_callback callback);

// The user's answer about the pages of one origin (ws_answer_origin).
#define WS_ORIGIN_ALLOW 1        // allowed: stored in [Origins] ALLOWED, its pages connect from now on
#define WS_ORIGIN_BLOCK 2        // blocked: stored in [Origins] BLOCKED, refused from now on
#define WS_ORIGIN_UNANSWERED 0   // the question closed without an answer (its time ran out)
#define WS_ORIGIN_NO_DESKTOP (-1)  // there is no desktop to ask on (no display, a locked session)

// Asks the user whether pages of `origin` (one spelling: "https://app.example:8443") may use
// the service, and answers with ws_answer_origin(question, ...) once, from any thread, within
// about `seconds` (the question closes itself then: WS_ORIGIN_UNANSWERED). Called on a thread
// of the library that only asks (never a network thread), so it may wait a little, never for
// the answer; the library asks one question per origin at a time, and a handshake of that
// origin waits for its answer meanwhile while other pages go on.
typedef void (*ws_origin_question)(const char* origin, uint32_t question, int32_t seconds);

// Registers the question above (null: an origin that is neither listed nor answered is
// refused, as without a desktop). Takes effect at the next ws_run; call it before.
VANTOR_API void ws_set_origin_question(ws_origin_question ask);

// The answer to `question` (one of WS_ORIGIN_...). 0 when it was awaited; non-zero for a
// question that is not open (answered already, or of a run that has ended).
VANTOR_API int ws_answer_origin(uint32_t question, int32_t answer);

// Serves `port` (plain ws) and `securePort` (wss, when a certificate is configured) until
// ws_stop is called. Returns 0 after a normal stop, non-zero when `port` cannot be served.
VANTOR_API int ws_run(int32_t port, int32_t securePort, ws_callback callback);

// Closes every connection with a close frame and makes ws_run return. 0 when stopped.
// Each page first gets what was queued for it before the call; from the call on, ws_send
// and ws_send2 refuse (non-zero) until the next ws_run.
VANTOR_API int ws_stop(void);

// Queues one binary message for every connected page. Safe from any thread; copies the
// buffer once and returns at once. The result is informational only: non-zero for an empty
// message or once a stop has begun.
VANTOR_API int ws_send(const uint8_t* buffer, uint32_t size);

// The same for the single connection `conn`; non-zero also for a connection that is gone.
VANTOR_API int ws_send2(const uint8_t* buffer, uint32_t size, uint32_t conn);

// For a thread that sends several messages in a row (a batch of pen points): from
// ws_gather(1) on, what this thread sends with ws_send and ws_send2 waits in each page's
// queue, and at ws_gather(0) every page it went to gets it all in one write. A message that
// another thread sends to such a page meanwhile takes the waiting ones along, in order.
VANTOR_API void ws_gather(int on);

// A readable name for a command code; always a valid static string ("unknown" otherwise).
VANTOR_API const char* get_ws_cmd_name(uint16_t code);
}
