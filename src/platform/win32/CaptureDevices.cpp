// Capture device names from DirectShow's system device enumerator: the audio and video input
// categories, each device's "FriendlyName", converted from UTF-16 to UTF-8. COM is
// initialised on the calling thread for the one request.
#include "platform/CaptureDevices.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <dshow.h>

#include <cwchar>

#include "platform/win32/ComApartment.h"

namespace platform {
namespace {

using win32::CComScope;
using win32::CRef;

std::string Utf8(const wchar_t* text, size_t units) {
  if (units == 0) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), nullptr, 0,
                                   nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), out.data(), size, nullptr,
                        nullptr);
  return out;
}

// The device's display name; false when it has no readable property bag or name (the device
// is then left out).
bool FriendlyName(IMoniker* moniker, std::string& name) {
  CRef<IPropertyBag> bag;
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                    reinterpret_cast<void**>(bag.Out()))) ||
      !bag)
    return false;
  VARIANT value;
  ::VariantInit(&value);
  bool ok = SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR &&
            value.bstrVal != nullptr;
  if (ok) {
    // Up to the first zero unit, as a C string of it would be copied.
    const wchar_t* text = value.bstrVal;
    name = Utf8(text, ::wcsnlen(text, ::SysStringLen(value.bstrVal)));
  }
  ::VariantClear(&value);
  return ok;
}

}  // namespace

CaptureListResult ListCaptureDevices(CaptureKind kind, std::vector<std::string>& names,
                                     int32_t& error) {
  names.clear();
  error = 0;
  CComScope com;
  CRef<ICreateDevEnum> devices;
  HRESULT hr = ::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICreateDevEnum, reinterpret_cast<void**>(devices.Out()));
  if (FAILED(hr) || !devices) {
    error = static_cast<int32_t>(FAILED(hr) ? hr : E_NOINTERFACE);
    return CaptureListResult::NoEnumerator;
  }
  const CLSID& category =
      kind == CaptureKind::Audio ? CLSID_AudioInputDeviceCategory : CLSID_VideoInputDeviceCategory;
  CRef<IEnumMoniker> list;
  hr = devices->CreateClassEnumerator(category, list.Out(), 0);
  if (hr != S_OK || !list) {
    // S_FALSE is the empty category; anything else is passed on as it came.
    if (hr != S_FALSE && hr != S_OK) error = static_cast<int32_t>(hr);
    return CaptureListResult::NoDevices;
  }
  list->Reset();
  for (;;) {
    CRef<IMoniker> moniker;
    ULONG fetched = 0;
    if (list->Next(1, moniker.Out(), &fetched) != S_OK || fetched != 1 || !moniker) break;
    std::string name;
    if (FriendlyName(moniker.Get(), name)) names.push_back(std::move(name));
  }
  return CaptureListResult::Ok;
}

std::string CaptureFailureText(CaptureKind, CaptureListResult, int32_t) { return {}; }

}  // namespace platform
