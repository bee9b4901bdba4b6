// A Windows handle closed when it goes out of scope, for the installer's own programs
// (setup-helper.cpp, uninstall.cpp); INVALID_HANDLE_VALUE counts as none.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

struct Handle {
  HANDLE h = nullptr;
  explicit Handle(HANDLE value) : h(value == INVALID_HANDLE_VALUE ? nullptr : value) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) ::CloseHandle(h);
  }
  explicit operator bool() const { return h != nullptr; }
};
