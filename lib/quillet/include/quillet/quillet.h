// libquillet: the logging library of Quintar.
#pragma once

// Windows: exported by quillet.dll (QUILLET_EXPORTS, set by its build), imported by its
// users. Code that is linked either against the DLL or against a test double of it defines
// QUILLET_NO_IMPORT: a plain call reaches both, the DLL through its import library.
#if defined(_WIN32)
#if defined(QUILLET_EXPORTS)
#define QUILLET_API __declspec(dllexport)
#elif defined(QUILLET_NO_IMPORT)
#define QUILLET_API
#else
#define QUILLET_API __declspec(dllimport)
#endif
#else
#define QUILLET_API __attribute__((visibility("default")))
#endif

// The levels of log_write, each with the word the log line shows:
inline constexpr int kLogError = 0;    // [error]: an operation failed or a request was refused
inline constexpr int kLogWarning = 1;  // [warning]: unexpected but tolerated input or state
inline constexpr int kLogInfo = 2;     // [info]: entry and exit traces and values

extern "C" {

// `level`: one of the three above (a level below 0 is written as an error, one above 2 as
// [debug]). printf-style; safe from every thread; each call writes exactly one line: the
// text as formatted, without its one trailing line feed (the line's own end), and with any
// other control character written as an escape ("\n", "\r", "\t", else "\xHH"), so that no
// text, whatever it carries, forges a line. A text of more than 64 KiB keeps its first
// 64 KiB and "...(N more bytes)". A null %s argument prints "(null)".
QUILLET_API void log_write(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// For a thread that logs several lines in a row that need not reach the file one by one
// (the lines of one command): with log_gather(1) the calling thread's lines wait and reach
// the file together, in one write, at its log_flush, at log_gather(0), with the next line of
// a thread that does not gather, or once 32 KiB wait; if the process crashes meanwhile (a
// fault, an abort), its crash handler writes them. The file keeps the order of the calls
// across all threads. log_flush costs nothing in a thread that does not gather.
QUILLET_API void log_gather(int on);
QUILLET_API void log_flush(void);
}
