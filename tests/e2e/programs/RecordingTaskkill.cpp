// taskkill.exe for the e2e suite on Windows, put in the service folder: a command line the
// service runs with WinExec finds a program in the application's folder before the system's,
// so this one receives the sibling restart's command lines. It appends each, exactly as
// received, to taskkill.txt beside itself, then hands the request to the system's own
// taskkill without /T (Wine's refuses /T and ends nothing), so that real processes of the
// image name end, and exits with that taskkill's status.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cctype>
#include <string>

namespace {

std::string ModuleFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, n < MAX_PATH ? n : 0);
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

void Record(const std::string& line) {
  HANDLE f = CreateFileA((ModuleFolder() + "taskkill.txt").c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
}

bool IsTreeSwitch(const std::string& word) {
  return word.size() == 2 && (word[0] == '/' || word[0] == '-') && std::toupper(static_cast<unsigned char>(word[1])) == 'T';
}

}  // namespace

int main() {
  const std::string line = GetCommandLineA();
  Record(line);
  // The words after the program's name; the service's command lines hold no quotes.
  char system[MAX_PATH];
  UINT n = GetSystemDirectoryA(system, MAX_PATH);
  std::string command = "\"" + std::string(system, n < MAX_PATH ? n : 0) + "\\taskkill.exe\"";
  size_t pos = line.find(' ');
  while (pos != std::string::npos) {
    size_t start = line.find_first_not_of(' ', pos);
    if (start == std::string::npos) break;
    pos = line.find(' ', start);
    std::string word = line.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    if (!IsTreeSwitch(word)) command += " " + word;
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 2;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(status);
}
