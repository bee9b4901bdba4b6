// The desktop thread on Windows: a thread with a message loop and a message-only window that
// runs the queued jobs. Jobs are posted to the window rather than to the thread, so that a
// modal loop running on the thread (the save dialog's) still dispatches them: a thread
// message would be lost there.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/DesktopThread.h"

namespace platform {
namespace {

constexpr UINT kRunJob = WM_APP + 1;
constexpr const char* kWindowClass = "QuintarDesktopJobs";

enum class State { NotStarted, Running, Unavailable };

struct Desktop {
  std::mutex mutex;
  State state = State::NotStarted;
  HWND window = nullptr;
};

// Never destroyed: the thread runs until the process ends.
Desktop& TheDesktop() {
  static Desktop* desktop = new Desktop;
  return *desktop;
}

LRESULT CALLBACK JobWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunJob) {
    std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lParam));
    (*job)();
    return 0;
  }
  return ::DefWindowProcA(window, message, wParam, lParam);
}

void DesktopMain(std::shared_ptr<std::promise<HWND>> started) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = JobWindowProc;
  wc.hInstance = ::GetModuleHandleA(nullptr);
  wc.lpszClassName = kWindowClass;
  ::RegisterClassA(&wc);
  HWND window = ::CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  started->set_value(window);
  if (!window) return;
  MSG msg;
  while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
}

HWND EnsureStarted() {
  Desktop& d = TheDesktop();
  std::lock_guard lock(d.mutex);
  if (d.state == State::NotStarted) {
    auto started = std::make_shared<std::promise<HWND>>();
    auto result = started->get_future();
    try {
      std::thread(DesktopMain, started).detach();
      d.window = result.get();
    } catch (const std::exception&) {
      d.window = nullptr;
    }
    d.state = d.window ? State::Running : State::Unavailable;
  }
  return d.state == State::Running ? d.window : nullptr;
}

}  // namespace

Result<> RunOnDesktopThread(std::function<void()> job) {
  HWND window = EnsureStarted();
  if (!window) return Error{Error::Kind::NotFound, 0, "no desktop"};
  auto* queued = new std::function<void()>(std::move(job));
  if (!::PostMessageA(window, kRunJob, 0, reinterpret_cast<LPARAM>(queued))) {
    const DWORD err = ::GetLastError();
    delete queued;
    return Error{Error::Kind::Failed, static_cast<int32_t>(err), "the desktop thread takes no more jobs"};
  }
  return {};
}

}  // namespace platform
