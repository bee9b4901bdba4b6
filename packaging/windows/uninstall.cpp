// uninstall.exe: what Apps & features and deployment tools run to remove Quintar
// (UninstallString, QuietUninstallString). The work is done by the NSIS uninstaller beside it,
// uninstall-steps.exe; run by itself that one copies itself to %TEMP%, starts the copy and
// returns at once with exit code 0, long before anything is removed. This program runs the
// copy itself and waits for it, so that it returns when the work is done, with its exit code
// (0 removed, 1 cancelled by the user, 2 nothing was removed).
//
// The copy goes into a folder of its own in %TEMP%, and this program moves itself there too
// (a running program cannot be deleted, but it can be renamed), so that the folder can go. The
// copy runs with this program's arguments and NSIS's own _?=FOLDER, which makes it work on
// FOLDER without copying itself again. When the copy leaves the program files in place
// (nothing was removed) this program moves itself back.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cwchar>
#include <string>

#include "Handle.h"

namespace {

constexpr DWORD kCannotRun = 2;  // as NSIS's "nothing was removed"

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The command line after the program's name, as Windows' own parsing skips it (the name is
// quoted or ends at the first blank; it has no escapes).
std::wstring Arguments() {
  const wchar_t* p = ::GetCommandLineW();
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

bool Silent(const std::wstring& arguments) {
  return arguments == L"/S" || arguments.rfind(L"/S ", 0) == 0 || arguments.find(L" /S ") != std::wstring::npos ||
         (arguments.size() >= 3 && arguments.compare(arguments.size() - 3, 3, L" /S") == 0);
}

// A new folder of this run's own in the user's temporary folder.
std::wstring NewTempFolder() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return {};
  for (unsigned i = 0; i < 100; ++i) {
    const std::wstring folder = std::wstring(temp) + L"quintar-uninstall-" + std::to_wstring(::GetCurrentProcessId()) +
                                L"-" + std::to_wstring(i);
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

void MarkInheritable(DWORD which, STARTUPINFOW& si, HANDLE STARTUPINFOW::*slot) {
  const HANDLE h = ::GetStdHandle(which);
  if (h && h != INVALID_HANDLE_VALUE) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  si.*slot = h;
}

// Runs `program` with `arguments` and this program's standard handles (a deployment script's
// log reads what the uninstaller says); its exit code, or nothing when it cannot start.
bool RunAndWait(const std::wstring& program, const std::wstring& arguments, DWORD& status) {
  std::wstring command = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  MarkInheritable(STD_INPUT_HANDLE, si, &STARTUPINFOW::hStdInput);
  MarkInheritable(STD_OUTPUT_HANDLE, si, &STARTUPINFOW::hStdOutput);
  MarkInheritable(STD_ERROR_HANDLE, si, &STARTUPINFOW::hStdError);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return false;
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  return ::GetExitCodeProcess(pi.hProcess, &status) != FALSE;
}

DWORD Fail(const std::wstring& arguments, const std::wstring& why) {
  if (!Silent(arguments)) ::MessageBoxW(nullptr, why.c_str(), L"Quintar uninstall", MB_ICONSTOP | MB_OK);
  return kCannotRun;
}

DWORD Uninstall() {
  const std::wstring self = ModulePath();
  const std::wstring folder = FolderOf(self);
  const std::wstring steps = folder + L"\\uninstall-steps.exe";
  const std::wstring arguments = Arguments();
  if (folder.empty() || !Exists(steps))
    return Fail(arguments, L"Quintar cannot be removed: " + steps + L" is missing.");
  const std::wstring temp = NewTempFolder();
  const std::wstring stepsCopy = temp + L"\\uninstall-steps.exe";
  if (temp.empty() || !::CopyFileW(steps.c_str(), stepsCopy.c_str(), FALSE))
    return Fail(arguments, L"Quintar cannot be removed: no copy of " + steps + L" can be made in the temporary folder.");
  // Out of the folder while the steps run; when this fails (another volume) the program
  // stays behind, and with it the folder.
  const std::wstring selfMoved = temp + L"\\uninstall.exe";
  const bool moved = ::MoveFileExW(self.c_str(), selfMoved.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE;

  DWORD status = kCannotRun;
  const bool ran = RunAndWait(stepsCopy, arguments + (arguments.empty() ? L"" : L" ") + L"_?=" + folder, status);
  if (moved && Exists(steps)) ::MoveFileExW(selfMoved.c_str(), self.c_str(), MOVEFILE_WRITE_THROUGH);
  ::DeleteFileW(stepsCopy.c_str());
  if (!ran) return Fail(arguments, L"Quintar cannot be removed: " + stepsCopy + L" does not start.");
  return status;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return static_cast<int>(Uninstall()); }
