// libquillet: the logging library of Quintar.
#pragma once

#if defined(_WIN32)
#define QUILLET_API __declspec(dllexport)
#else
#define QUILLET_API __attribute__((visibility("default")))
#endif

extern "C" {

// Levels: 0 error, 1 warning, 2 information.
// printf-style; safe from every thread; the text is written exactly as formatted (one
// trailing line feed is not doubled). A null %s argument prints "(null)".
QUILLET_API void log_write(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
}
