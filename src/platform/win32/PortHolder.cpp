#include "platform/PortHolder.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <wtsapi32.h>

#include <vector>

namespace platform {
namespace {

// The whole table of one family's listening sockets with their owners, or empty.
std::vector<unsigned char> ListenerTable(ULONG family) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {  // the table may grow between the calls
    const DWORD rc = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                           TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == NO_ERROR) return table;
    if (rc != ERROR_INSUFFICIENT_BUFFER) break;
    table.resize(size);
  }
  return {};
}

// The owning process of a listener on `port` in one family's table; false when none listens.
template <class Table>
bool FindIn(ULONG family, uint16_t port, DWORD& pid) {
  std::vector<unsigned char> bytes = ListenerTable(family);
  if (bytes.empty()) return false;
  const auto* table = reinterpret_cast<const Table*>(bytes.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (::ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) != port) continue;
    pid = table->table[i].dwOwningPid;
    return true;
  }
  return false;
}

std::string ProgramName(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return {};
  char path[MAX_PATH];
  DWORD size = MAX_PATH;
  std::string name;
  if (::QueryFullProcessImageNameA(process, 0, path, &size)) {
    name.assign(path, size);
    const size_t separator = name.find_last_of("\\/");
    if (separator != std::string::npos) name.erase(0, separator + 1);
  }
  ::CloseHandle(process);
  return name;
}

// The user SID of this process's token, or empty.
std::vector<unsigned char> OwnSid() {
  std::vector<unsigned char> sid;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size != 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
    const PSID own = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    sid.assign(static_cast<const unsigned char*>(own), static_cast<const unsigned char*>(own) + ::GetLengthSid(own));
  }
  ::CloseHandle(token);
  return sid;
}

std::string AccountName(PSID sid) {
  char name[256], domain[256];
  DWORD nameSize = sizeof name, domainSize = sizeof domain;
  SID_NAME_USE use;
  if (!::LookupAccountSidA(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) return "a user without a name";
  return domainSize > 0 ? std::string(domain) + "\\" + name : std::string(name);
}

// The user of process `pid` from the system's process list, which names the users of other
// users' processes too (their processes cannot be opened).
void FindUser(DWORD pid, PortHolder& holder) {
  WTS_PROCESS_INFOA* processes = nullptr;
  DWORD count = 0;
  if (!::WTSEnumerateProcessesA(WTS_CURRENT_SERVER_HANDLE, 0, 1, &processes, &count)) return;
  for (DWORD i = 0; i < count; ++i) {
    if (processes[i].ProcessId != pid || processes[i].pUserSid == nullptr) continue;
    const std::vector<unsigned char> own = OwnSid();
    holder.otherUser = own.empty() || !::EqualSid(processes[i].pUserSid, const_cast<unsigned char*>(own.data()));
    holder.user = AccountName(processes[i].pUserSid);
    break;
  }
  ::WTSFreeMemory(processes);
}

}  // namespace

PortHolder FindPortHolder(uint16_t port) {
  PortHolder holder;
  DWORD pid = 0;
  holder.found = FindIn<MIB_TCPTABLE_OWNER_PID>(AF_INET, port, pid) ||
                 FindIn<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, port, pid);
  if (!holder.found || pid == 0) return holder;
  holder.pid = pid;
  holder.self = pid == ::GetCurrentProcessId();
  holder.program = ProgramName(pid);
  FindUser(pid, holder);
  return holder;
}

}  // namespace platform
