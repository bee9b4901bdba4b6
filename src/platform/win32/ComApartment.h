// COM for one request on the calling thread, and an owning reference to a COM interface;
// shared by the Windows files that use COM (capture devices, microphone volume, save dialog).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>

namespace platform::win32 {

// COM on this thread in a single-threaded apartment for the life of one request; a thread
// already in the multithreaded apartment keeps it (RPC_E_CHANGED_MODE) and may use COM as
// it is. Only a successful initialisation is undone.
class CComScope {
 public:
  CComScope() : m_nResult(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~CComScope() {
    if (SUCCEEDED(m_nResult)) ::CoUninitialize();
  }
  CComScope(const CComScope&) = delete;
  CComScope& operator=(const CComScope&) = delete;

 private:
  HRESULT m_nResult;
};

// Releases the interface it holds; Out() hands its slot to a COM call that fills it.
template <class T>
class CRef {
 public:
  CRef() = default;
  ~CRef() { Reset(); }
  CRef(const CRef&) = delete;
  CRef& operator=(const CRef&) = delete;
  T** Out() {
    Reset();
    return &m_pObject;
  }
  T* Get() const { return m_pObject; }
  T* operator->() const { return m_pObject; }
  explicit operator bool() const { return m_pObject != nullptr; }
  void Reset() {
    if (m_pObject) m_pObject->Release();
    m_pObject = nullptr;
  }

 private:
  T* m_pObject = nullptr;
};

}  // namespace platform::win32
