// libquillet: the logging library of Quintar.
#pragma once

#if defined(_WIN32)
#define QUILLET_API __declspec(dllexport)
#else
#define QUILLET_API __attribute__((visibility("default")))
#endif

extern "C" {

// Levels: 0 error, 1 warning, 2 information.
// printf-style; safe from every thread; each call writes exactly one line: the text as
// formatted, without its one trailing line feed (the line's own end), and with any other
// control character written as an escape ("\n", "\r", "\t", else "\xHH"), so that no
// text, whatever it carries, forges a line. A null %s argument prints "(null)".
QUILLET_API void log_write(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
}
