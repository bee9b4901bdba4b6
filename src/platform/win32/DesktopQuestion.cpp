// The question as a task dialog on the desktop thread (common controls 6, which the program's
// manifest loads), with the two answers as its buttons and a timer that closes it; a message
// box (Yes / No, no time limit) where the task dialog is missing. Each answer is given as its
// button is pressed, so that a question shown while another one or the save dialog is open
// (their modal loops run on the same thread, one inside the other) answers at once.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>

#include "platform/DesktopQuestion.h"
#include "platform/DesktopThread.h"
#include "platform/common/AnswerOnce.h"

namespace platform {
namespace {

constexpr int kYes = 100;
constexpr int kNo = 101;
constexpr UINT kTimerMs = 200;

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring ObjectName(HANDLE object) {
  wchar_t name[256] = L"";
  DWORD size = 0;
  if (!::GetUserObjectInformationW(object, UOI_NAME, name, sizeof name - sizeof(wchar_t), &size)) return {};
  return name;
}

// Whether the user could see and answer a window of ours now.
bool DesktopReachable() {
  USEROBJECTFLAGS flags{};
  if (::GetUserObjectInformationW(::GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, nullptr) &&
      (flags.dwFlags & WSF_VISIBLE) == 0)
    return false;  // a service's window station: no user sees it
  HDESK input = ::OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
  if (input == nullptr) return false;  // the secure desktop of a locked session
  const bool ours = ObjectName(input) == ObjectName(::GetThreadDesktop(::GetCurrentThreadId()));
  ::CloseDesktop(input);
  if (!ours) return false;
  // Wine without an X display draws into its null driver: windows nobody sees.
  if (UnderWine()) {
    char display[8];
    return ::GetEnvironmentVariableA("DISPLAY", display, sizeof display) > 0 ||
           ::GetEnvironmentVariableA("WAYLAND_DISPLAY", display, sizeof display) > 0;
  }
  return true;
}

struct Shown {
  AnswerOnce report;
  ULONGLONG deadline;
};

HRESULT CALLBACK OnEvent(HWND window, UINT notification, WPARAM wParam, LPARAM, LONG_PTR data) {
  Shown* shown = reinterpret_cast<Shown*>(data);
  switch (notification) {
    case TDN_CREATED:
      ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      ::SetForegroundWindow(window);
      break;
    case TDN_BUTTON_CLICKED:
      shown->report->Give(wParam == kYes ? QuestionAnswer::Yes
                          : wParam == kNo ? QuestionAnswer::No
                                          : QuestionAnswer::Unanswered);
      return S_OK;  // closes the dialog
    case TDN_TIMER:
      if (::GetTickCount64() >= shown->deadline) ::SendMessageW(window, TDM_CLICK_BUTTON, IDCANCEL, 0);
      break;
    default:
      break;
  }
  return S_OK;
}

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

TaskDialogIndirectFn TaskDialogFunction() {
  HMODULE controls = ::GetModuleHandleA("comctl32.dll");
  if (controls == nullptr) controls = ::LoadLibraryA("comctl32.dll");
  return controls == nullptr ? nullptr
                             : reinterpret_cast<TaskDialogIndirectFn>(
                                   reinterpret_cast<void*>(::GetProcAddress(controls, "TaskDialogIndirect")));
}

// On the desktop thread.
void Show(const DesktopQuestion& question, int seconds, const AnswerOnce& report) {
  const std::wstring title = Wide(question.title), heading = Wide(question.heading), details = Wide(question.details);
  if (TaskDialogIndirectFn taskDialog = TaskDialogFunction()) {
    const std::wstring yes = L"&" + Wide(question.yes), no = L"&" + Wide(question.no);
    const TASKDIALOG_BUTTON buttons[] = {{kYes, yes.c_str()}, {kNo, no.c_str()}};
    Shown shown{report, ::GetTickCount64() + static_cast<ULONGLONG>(seconds > 0 ? seconds : 1) * 1000};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.dwFlags = TDF_CALLBACK_TIMER | TDF_ALLOW_DIALOG_CANCELLATION;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_WARNING_ICON;
    config.pszMainInstruction = heading.c_str();
    config.pszContent = details.c_str();
    config.cButtons = 2;
    config.pButtons = buttons;
    config.nDefaultButton = kNo;
    config.pfCallback = OnEvent;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&shown);
    if (SUCCEEDED(taskDialog(&config, nullptr, nullptr, nullptr))) return;
  }
  // The last resort: the answer is known when the box returns.
  const std::wstring text = heading + L"\n\n" + details + L"\n\nYes: " + Wide(question.yes) + L". No: " +
                            Wide(question.no) + L".";
  const int pressed = ::MessageBoxW(nullptr, text.c_str(), title.c_str(),
                                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND | MB_TOPMOST);
  report->Give(pressed == IDYES ? QuestionAnswer::Yes : pressed == IDNO ? QuestionAnswer::No : QuestionAnswer::Unanswered);
}

}  // namespace

void AskOnDesktop(const DesktopQuestion& question, int seconds, std::function<void(QuestionAnswer)> done) {
  auto report = std::make_shared<CAnswerOnce>(std::move(done));
  if (!DesktopReachable() ||
      !RunOnDesktopThread([question, seconds, report] {
        try {
          Show(question, seconds, report);
        } catch (const std::bad_alloc&) {
          report->Give(QuestionAnswer::Unanswered);
        }
      }))
    report->Give(QuestionAnswer::NoDesktop);
}

}  // namespace platform
