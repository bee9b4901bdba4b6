// setup-helper: the steps of the Windows installer and uninstaller (quintar.nsi) that NSIS
// cannot take by itself. It is packed into the installer and the uninstaller, runs from
// their temporary folder and is never part of the service folder.
//
//   setup-helper [--said FILE] stop FOLDER STOP_TOOL SECONDS
//       When quintar.exe of FOLDER runs: asks each such process to stop by WM_QUIT to its
//       main thread (found by the process's image path, so that another Quintar of the
//       session, a portable copy, runs on), and only when that cannot be posted with
//       STOP_TOOL (quintar-stop.exe, which sets the stop event every instance of the session
//       shares); then waits up to SECONDS for every such process to end, saying so every
//       few seconds. 0: none runs any more; 1: one still runs.
//   setup-helper [--said FILE] start FOLDER SECONDS
//       Starts quintar.exe of FOLDER unless a Quintar already answers GET /health on the
//       port and addresses of FOLDER's config.ini and security.ini, then waits up to SECONDS
//       for it to answer. A port another program holds ends it at once: the service would
//       serve nothing there. 0: one answers; 1: it ended, did not answer, or the port is taken
//       (by another user's Quintar or another program; nothing is started then).
//   setup-helper ours FILE
//       0 when FILE is our stand-in robot pen SDK (it plays robotpen.scenario), 1 when it
//       is another (a vendor's build), 2 when it cannot be read.
//   setup-helper origins --check ORIGINS | origins FOLDER ORIGINS
//       The MSI package's ORIGINS: checked (0 fit for one line of an INI file, 2 not), or
//       written to [WebSocket] ALLOWED_ORIGINS of FOLDER's security.ini (0 written, 1 not).
//
// What it says goes to stdout, one line each, as it happens (the installer's details show
// it while it waits), and with --said also into FILE (the installer's own output and
// messages, read when it has ended).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "Handle.h"
#include "platform/PortHolder.h"

namespace {

constexpr int kDefaultPort = 6080;
constexpr DWORD kPollMs = 200;
constexpr int kHealthTimeoutMs = 5000;
constexpr ULONGLONG kPostQuitMs = 10000;  // how long a starting service may take to have a queue
constexpr ULONGLONG kProgressMs = 5000;   // a word this often while it waits

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

FILE* g_pSaid = nullptr;  // --said FILE

void Write(FILE* out, const char* mark, const std::string& line) {
  if (!out) return;
  std::fputs(mark, out);
  std::fputs(line.c_str(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

// A result: what a message box of the installer shows.
void Say(const std::string& line) {
  Write(stdout, "", line);
  Write(g_pSaid, "", line);
}

// A word on the way (what it waits for), marked in the --said file by a leading tab.
void Progress(const std::string& line) {
  Write(stdout, "", line);
  Write(g_pSaid, "\t", line);
}

std::wstring Join(const std::wstring& folder, const wchar_t* name) {
  std::wstring path = folder;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  return path + name;
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD written = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  full.resize(written);
  return full;
}

// The file's identity (volume and file index), which two spellings of one path share.
std::optional<BY_HANDLE_FILE_INFORMATION> FileIdentity(const std::wstring& path) {
  Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file || !::GetFileInformationByHandle(file.h, &info)) return std::nullopt;
  return info;
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
  if (::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL) return true;
  const auto x = FileIdentity(a);
  const auto y = FileIdentity(b);
  return x && y && x->dwVolumeSerialNumber == y->dwVolumeSerialNumber && x->nFileIndexHigh == y->nFileIndexHigh &&
         x->nFileIndexLow == y->nFileIndexLow;
}

// The processes of this user running `exe` (others' processes cannot be opened, so they are
// not counted).
std::vector<DWORD> Instances(const std::wstring& exe) {
  std::vector<DWORD> found;
  Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.h, &entry); more; more = ::Process32NextW(snapshot.h, &entry)) {
    if (entry.th32ProcessID == ::GetCurrentProcessId() || _wcsicmp(entry.szExeFile, L"quintar.exe") != 0) continue;
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process) continue;
    wchar_t image[MAX_PATH * 4];
    DWORD size = static_cast<DWORD>(std::size(image));
    if (::QueryFullProcessImageNameW(process.h, 0, image, &size) && SameFile(image, exe))
      found.push_back(entry.th32ProcessID);
  }
  return found;
}

std::string PidList(const std::vector<DWORD>& pids) {
  std::string text;
  for (DWORD pid : pids) text += (text.empty() ? "" : " ") + std::to_string(pid);
  return text;
}

// Runs `program` (in `folder`, no window, no handles inherited) and returns its exit status,
// or nothing when it cannot be started or does not end within `timeoutMs`.
std::optional<DWORD> RunAndWait(const std::wstring& program, const std::wstring& folder, DWORD timeoutMs) {
  std::wstring command = L"\"" + program + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        folder.c_str(), &si, &pi))
    return std::nullopt;
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  if (::WaitForSingleObject(pi.hProcess, timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
  DWORD status = 0;
  ::GetExitCodeProcess(pi.hProcess, &status);
  return status;
}

// The thread a process started with: the oldest of its threads (the first one listed when
// their times cannot be read).
std::optional<DWORD> MainThread(DWORD pid) {
  Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return std::nullopt;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  std::optional<DWORD> oldest;
  ULONGLONG oldestTime = 0;
  for (BOOL more = ::Thread32First(snapshot.h, &entry); more; more = ::Thread32Next(snapshot.h, &entry)) {
    if (entry.th32OwnerProcessID != pid) continue;
    Handle thread(::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID));
    FILETIME created, exited, kernel, user;
    ULONGLONG when = ~0ULL;
    if (thread && ::GetThreadTimes(thread.h, &created, &exited, &kernel, &user))
      when = (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    if (!oldest || when < oldestTime) {
      oldest = entry.th32ThreadID;
      oldestTime = when;
    }
  }
  return oldest;
}

// The service's main loop ends on WM_QUIT; its thread takes messages once it has a queue, a
// moment after the process starts.
bool PostQuit(DWORD pid) {
  const auto thread = MainThread(pid);
  return thread && ::PostThreadMessageW(*thread, WM_QUIT, 0, 0);
}

// Posts WM_QUIT to each of `pids` once, trying again until `until` for those whose thread
// has no queue yet; the processes still running that it could not reach.
std::vector<DWORD> PostQuitToEach(const std::wstring& exe, std::vector<DWORD> pids, ULONGLONG until) {
  std::vector<DWORD> posted;
  for (;;) {
    std::vector<DWORD> left;
    for (DWORD pid : pids)
      if (std::find(posted.begin(), posted.end(), pid) == posted.end()) (PostQuit(pid) ? posted : left).push_back(pid);
    if (left.empty() || ::GetTickCount64() >= until) return left;
    ::Sleep(kPollMs);
    pids.clear();
    for (DWORD pid : Instances(exe))
      if (std::find(left.begin(), left.end(), pid) != left.end()) pids.push_back(pid);
    if (pids.empty()) return {};
  }
}

int Stop(const std::wstring& folder, const std::wstring& tool, int seconds) {
  const std::wstring exe = Join(folder, L"quintar.exe");
  std::vector<DWORD> pids = Instances(exe);
  if (pids.empty()) return 0;
  Progress("stopping the running Quintar (pid " + PidList(pids) + ")");
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  const std::vector<DWORD> unreached =
      PostQuitToEach(exe, pids, std::min(deadline, ::GetTickCount64() + kPostQuitMs));
  if (!unreached.empty()) {
    // Kept: the stop event reaches every Quintar of the session, a portable copy too; only
    // for a process whose main thread takes no message.
    Progress("its main thread takes no message (pid " + PidList(unreached) + "); asking every Quintar of this session to stop");
    const auto status = RunAndWait(tool, folder, 30000);
    if (!status)
      Progress("cannot run " + Narrow(tool) + "; waiting for Quintar to end by itself");
    else if (*status != 0)
      Progress(Narrow(tool) + " could not reach it (exit status " + std::to_string(*status) + ")");
  }
  Progress("waiting for Quintar to stop (at most " + std::to_string(seconds) + " s)");
  ULONGLONG nextWord = ::GetTickCount64() + kProgressMs;
  while (!(pids = Instances(exe)).empty()) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) {
      Say("the running Quintar (pid " + PidList(pids) + ") did not stop within " + std::to_string(seconds) +
          " s; nothing was changed. Stop it (quintar.exe in the Task Manager) and try again.");
      return 1;
    }
    if (now >= nextWord) {
      Progress("still waiting for Quintar (pid " + PidList(pids) + ") to stop, " + std::to_string((deadline - now) / 1000) +
          " s left");
      nextWord = now + kProgressMs;
    }
    ::Sleep(kPollMs);
  }
  return 0;
}

std::wstring Trim(std::wstring s) {
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  size_t start = 0;
  while (start < s.size() && blank(s[start])) ++start;
  return s.substr(start);
}

// The service's WebSocket (and HTTP) port, read as the service reads it: pinned in
// security.ini, else from config.ini.
int ConfiguredPort(const std::wstring& folder) {
  const std::wstring security = Join(folder, L"security.ini");
  wchar_t pin[64] = L"";
  ::GetPrivateProfileStringW(L"Quintar", L"PORT", L"", pin, static_cast<DWORD>(std::size(pin)), security.c_str());
  const std::wstring file = Trim(pin).empty() ? Join(folder, L"config.ini") : security;
  return static_cast<int>(::GetPrivateProfileIntW(L"Quintar", L"PORT", kDefaultPort, file.c_str()));
}

// Where the service answers: [WebSocket] ADDRESS of security.ini, loopback when empty.
std::vector<std::string> HealthHosts(const std::wstring& folder) {
  const std::wstring security = Join(folder, L"security.ini");
  wchar_t value[256] = L"";
  ::GetPrivateProfileStringW(L"WebSocket", L"ADDRESS", L"", value, static_cast<DWORD>(std::size(value)),
                             security.c_str());
  std::string address = Narrow(Trim(value));
  std::string lower = address;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.empty() || lower == "localhost" || lower == "::" || lower == "0.0.0.0" || lower == "[::]")
    return {"127.0.0.1", "::1"};
  address.erase(std::remove_if(address.begin(), address.end(), [](char c) { return c == '[' || c == ']'; }),
                address.end());
  return {address};
}

// Waits until `s` is ready to read (or to write, when `write`), at most until `deadline`.
bool WaitSocket(SOCKET s, bool write, ULONGLONG deadline) {
  const ULONGLONG now = ::GetTickCount64();
  if (now >= deadline) return false;
  const ULONGLONG left = deadline - now;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(s, &failed);
  timeval tv{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
  const int ready = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &failed, &tv);
  return ready > 0 && FD_ISSET(s, &set);
}

// The reply to GET /health from host:port, or nothing when none comes.
std::optional<std::string> HttpGetHealth(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return std::nullopt;
  std::optional<std::string> reply;
  const ULONGLONG deadline = ::GetTickCount64() + kHealthTimeoutMs;
  SOCKET s = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (s != INVALID_SOCKET) {
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    const bool connected = ::connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0 ||
                           (::WSAGetLastError() == WSAEWOULDBLOCK && WaitSocket(s, true, deadline));
    if (connected) {
      const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
      const std::string request = "GET /health HTTP/1.0\r\nHost: " + shown + ":" + service + "\r\n\r\n";
      size_t sent = 0;
      while (sent < request.size() && WaitSocket(s, true, deadline)) {
        const int n = ::send(s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      std::string data;
      char buffer[4096];
      while (sent == request.size() && data.size() < 65536 && WaitSocket(s, false, deadline)) {
        const int n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) {
          if (n == 0) reply = data;
          break;
        }
        data.append(buffer, static_cast<size_t>(n));
      }
      if (!reply && !data.empty()) reply = data;
    }
    ::closesocket(s);
  }
  ::freeaddrinfo(found);
  return reply;
}

// The version of the Quintar answering on FOLDER's port, or nothing when none answers.
// `otherUser` is set when the one that answers is another user's (it refuses this user with
// "error":"other-user").
std::optional<std::string> HealthVersion(const std::wstring& folder, int port, bool* otherUser = nullptr) {
  if (port <= 0 || port > 65535) return std::nullopt;
  for (const std::string& host : HealthHosts(folder)) {
    const auto reply = HttpGetHealth(host, port);
    if (reply && otherUser && reply->find("\"error\":\"other-user\"") != std::string::npos) {
      *otherUser = true;
      return std::nullopt;
    }
    if (!reply || reply->find("\"service\":\"quintar\"") == std::string::npos) continue;
    const std::string key = "\"version\":\"";
    const size_t at = reply->find(key);
    if (at == std::string::npos) return std::string("(unknown version)");
    const size_t end = reply->find('"', at + key.size());
    return reply->substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
  }
  return std::nullopt;
}

// The last lines of the service's log, for a start that failed.
void SayLogTail(const std::wstring& folder) {
  FILE* log = _wfopen(Join(folder, L"quintar.log").c_str(), L"rb");
  if (!log) return;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, log)) > 0;) {
    text.append(buffer, n);
    if (text.size() > 65536) text.erase(0, text.size() - 8192);
  }
  std::fclose(log);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  for (size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i) Say("  " + lines[i]);
}

// Who holds a port, as a user can tell it: "notepad.exe (process 1234)", or "another program"
// when the system does not say (another user's, or Wine's tables). Its name is the other
// program's own choice: printable ASCII only.
std::string HolderName(const platform::PortHolder& holder) {
  if (holder.pid == 0) return "another program";
  std::string name = holder.program.empty() ? std::string("a program") : holder.program;
  for (char& c : name)
    if (c < 0x20 || c > 0x7e) c = '?';
  return name + " (process " + std::to_string(holder.pid) + ")";
}

int Start(const std::wstring& folder, int seconds) {
  const int port = ConfiguredPort(folder);
  const std::string portText = std::to_string(port);
  bool otherUser = false;
  if (const auto version = HealthVersion(folder, port, &otherUser)) {
    Say("Quintar " + *version + " already answers on port " + portText + "; not starting another");
    return 0;
  }
  // The port is the machine's: another user's Quintar there would answer this user's pages.
  if (otherUser) {
    Say("port " + portText + " is taken by the Quintar of another user of this machine: this user's Quintar "
        "cannot serve there, and this user's pages would reach the other user's service. Give this user a port of "
        "their own: run the installer again with /PORT=N (README: A port for each user)");
    return 1;
  }
  // The service would run there serving nothing (it does not take the port later).
  if (port > 0 && port <= 65535) {
    const platform::PortHolder holder = platform::FindPortHolder(static_cast<uint16_t>(port));
    if (holder.found) {
      Say("port " + portText + " is used by " + HolderName(holder) + ", so Quintar cannot serve there; not starting "
          "it. Stop that program and start Quintar (it starts with your next session), or install again with "
          "/PORT=N");
      return 1;
    }
  }
  const std::wstring exe = Join(folder, L"quintar.exe");
  std::wstring command = L"\"" + exe + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Out of the installer's job where it allows that, so that a deployment tool ending the
  // installer's processes leaves the service running; no handle of the installer goes along.
  BOOL started = ::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE,
                                  CREATE_NO_WINDOW | CREATE_BREAKAWAY_FROM_JOB, nullptr, folder.c_str(), &si, &pi);
  if (!started)
    started = ::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               folder.c_str(), &si, &pi);
  if (!started) {
    Say("cannot start " + Narrow(exe) + " (error " + std::to_string(::GetLastError()) + ")");
    return 1;
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  Progress("waiting for Quintar to answer on port " + portText + " (at most " + std::to_string(seconds) + " s)");
  ULONGLONG nextWord = ::GetTickCount64() + kProgressMs;
  for (;;) {
    if (::GetTickCount64() >= nextWord) {
      Progress("still waiting for Quintar to answer on port " + portText + ", " +
          std::to_string((deadline - std::min(deadline, ::GetTickCount64())) / 1000) + " s left");
      nextWord = ::GetTickCount64() + kProgressMs;
    }
    if (const auto version = HealthVersion(folder, port)) {
      Say("Quintar " + *version + " is running: ws://127.0.0.1:" + portText + "/ (console http://127.0.0.1:" +
          portText + "/)");
      return 0;
    }
    if (::WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0 && Instances(exe).empty()) {
      DWORD status = 0;
      ::GetExitCodeProcess(pi.hProcess, &status);
      Say("Quintar ended at once (exit status " + std::to_string(status) + "); see " +
          Narrow(Join(folder, L"quintar.log")));
      SayLogTail(folder);
      return 1;
    }
    if (::GetTickCount64() >= deadline) {
      Say("Quintar started but does not answer on port " + portText + " within " + std::to_string(seconds) +
          " s (does another program hold the port?); see " + Narrow(Join(folder, L"quintar.log")));
      return 1;
    }
    ::Sleep(kPollMs);
  }
}

// Our stand-in SDK names the scenario file it plays; a vendor's build does not.
int Ours(const std::wstring& file) {
  FILE* f = _wfopen(file.c_str(), L"rb");
  if (!f) return 2;
  static constexpr char kMark[] = "robotpen.scenario";
  constexpr size_t kMarkSize = sizeof kMark - 1;
  std::vector<char> buffer(1 << 16);
  size_t kept = 0;  // the tail of the previous read, which a mark may start in
  bool found = false;
  for (size_t n; !found && (n = std::fread(buffer.data() + kept, 1, buffer.size() - kept, f)) > 0;) {
    const size_t size = kept + n;
    found = std::search(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size), kMark,
                        kMark + kMarkSize) != buffer.begin() + static_cast<std::ptrdiff_t>(size);
    kept = std::min(size, kMarkSize - 1);
    std::memmove(buffer.data(), buffer.data() + size - kept, kept);
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return 2;
  return found ? 0 : 1;
}

// The origins an administrator gave (the MSI's ORIGINS), as one line of security.ini: blanks
// and line breaks around them trimmed; none at all, or a control character inside (which
// would start keys of its own), refused.
std::optional<std::wstring> CheckedOrigins(const std::wstring& given) {
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
  size_t start = 0;
  size_t end = given.size();
  while (start < end && blank(given[start])) ++start;
  while (end > start && blank(given[end - 1])) --end;
  const std::wstring origins = given.substr(start, end - start);
  if (origins.empty()) {
    Say("ORIGINS needs at least one origin; nothing was installed");
    return std::nullopt;
  }
  if (std::any_of(origins.begin(), origins.end(), [](wchar_t c) { return c < 0x20 || c == 0x7f; })) {
    Say("ORIGINS must not hold control characters; nothing was installed");
    return std::nullopt;
  }
  return origins;
}

// Writes [WebSocket] ALLOWED_ORIGINS of FOLDER's security.ini, as the service reads it.
int WriteOrigins(const std::wstring& folder, const std::wstring& given) {
  const auto origins = CheckedOrigins(given);
  if (!origins) return 2;
  if (!::WritePrivateProfileStringW(L"WebSocket", L"ALLOWED_ORIGINS", origins->c_str(),
                                    Join(folder, L"security.ini").c_str())) {
    Say("cannot write " + Narrow(Join(folder, L"security.ini")) + " (error " + std::to_string(::GetLastError()) + ")");
    return 1;
  }
  Say("pages of these origins may connect: " + Narrow(*origins));
  return 0;
}

std::optional<int> Seconds(const std::wstring& text) {
  if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) return std::nullopt;
  return std::stoi(text);
}

int Usage() {
  Say("usage: setup-helper [--said FILE] stop FOLDER STOP_TOOL SECONDS | start FOLDER SECONDS | ours FILE | "
      "origins --check ORIGINS | origins FOLDER ORIGINS");
  return 2;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv || argc < 3) return Usage();
  std::vector<std::wstring> args(argv + 1, argv + argc);
  ::LocalFree(argv);
  if (args.size() >= 2 && args[0] == L"--said") {
    g_pSaid = _wfopen(args[1].c_str(), L"ab");
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Usage();
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    Say("cannot use the network (WSAStartup failed)");
    return 2;
  }
  const std::wstring& command = args[0];
  if (command == L"stop" && args.size() == 4 && Seconds(args[3]))
    return Stop(FullPath(args[1]), FullPath(args[2]), *Seconds(args[3]));
  if (command == L"start" && args.size() == 3 && Seconds(args[2])) return Start(FullPath(args[1]), *Seconds(args[2]));
  if (command == L"ours" && args.size() == 2) return Ours(FullPath(args[1]));
  if (command == L"origins" && args.size() == 3 && args[1] == L"--check") return CheckedOrigins(args[2]) ? 0 : 2;
  if (command == L"origins" && args.size() == 3) return WriteOrigins(FullPath(args[1]), args[2]);
  return Usage();
}
