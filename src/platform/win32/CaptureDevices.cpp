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

// The device's display name, or the step that could not read it and that step's result.
CaptureDevice ReadDevice(IMoniker* moniker) {
  CaptureDevice device;
  CRef<IPropertyBag> bag;
  HRESULT hr = moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(bag.Out()));
  if (FAILED(hr) || !bag) {
    device.fault = CaptureDevice::Fault::NoPropertyBag;
    device.error = static_cast<int32_t>(FAILED(hr) ? hr : E_NOINTERFACE);
    return device;
  }
  VARIANT value;
  ::VariantInit(&value);
  hr = bag->Read(L"FriendlyName", &value, nullptr);
  if (SUCCEEDED(hr) && (value.vt != VT_BSTR || value.bstrVal == nullptr)) hr = DISP_E_TYPEMISMATCH;
  if (FAILED(hr)) {
    device.fault = CaptureDevice::Fault::NoName;
    device.error = static_cast<int32_t>(hr);
  } else {
    // Up to the first zero unit, as a C string of it would be copied.
    const wchar_t* text = value.bstrVal;
    device.name = Utf8(text, ::wcsnlen(text, ::SysStringLen(value.bstrVal)));
  }
  ::VariantClear(&value);
  return device;
}

}  // namespace

// The enumerator's result codes are the system's words here: the errors carry no text.
Result<CaptureDeviceList> ListCaptureDevices(CaptureKind kind) {
  CComScope com;
  CRef<ICreateDevEnum> devices;
  HRESULT hr = ::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICreateDevEnum, reinterpret_cast<void**>(devices.Out()));
  if (FAILED(hr) || !devices) return Error{Error::Kind::Failed, static_cast<int32_t>(FAILED(hr) ? hr : E_NOINTERFACE), {}};
  const CLSID& category =
      kind == CaptureKind::Audio ? CLSID_AudioInputDeviceCategory : CLSID_VideoInputDeviceCategory;
  CRef<IEnumMoniker> monikers;
  hr = devices->CreateClassEnumerator(category, monikers.Out(), 0);
  if (hr != S_OK || !monikers) {
    // S_FALSE is the empty category; anything else is passed on as it came.
    return Error{Error::Kind::NotFound, hr != S_FALSE && hr != S_OK ? static_cast<int32_t>(hr) : 0, {}};
  }
  CaptureDeviceList list;
  monikers->Reset();
  for (;;) {
    CRef<IMoniker> moniker;
    ULONG fetched = 0;
    hr = monikers->Next(1, moniker.Out(), &fetched);
    if (hr != S_OK || fetched != 1 || !moniker) {
      list.end = static_cast<int32_t>(hr);
      break;
    }
    list.devices.push_back(ReadDevice(moniker.Get()));
  }
  return list;
}

}  // namespace platform
