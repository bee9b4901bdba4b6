// Socket.h on Windows.
#include "Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <sddl.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace vantor {
namespace {

namespace ip = boost::asio::ip;
using tcp = ip::tcp;

// ---- Windows: the owning process of the peer's row, and its token's user ----

std::vector<unsigned char> ConnectionTable(ULONG family) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {  // the table may grow between the calls
    const DWORD rc = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                           TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (rc == NO_ERROR) return table;
    if (rc != ERROR_INSUFFICIENT_BUFFER) break;
    table.resize(size);
  }
  return {};
}

bool SamePort(DWORD tablePort, unsigned short port) { return ::ntohs(static_cast<u_short>(tablePort)) == port; }

struct RowOwner {
  bool found = false;
  bool open = false;
  DWORD pid = 0;
};

// The addresses of a row as bytes in network order, for either table.
const void* LocalAddress(const MIB_TCPROW_OWNER_PID& row) { return &row.dwLocalAddr; }
const void* RemoteAddress(const MIB_TCPROW_OWNER_PID& row) { return &row.dwRemoteAddr; }
const void* LocalAddress(const MIB_TCP6ROW_OWNER_PID& row) { return row.ucLocalAddr; }
const void* RemoteAddress(const MIB_TCP6ROW_OWNER_PID& row) { return row.ucRemoteAddr; }

template <class Table, size_t N>
RowOwner FindIn(ULONG family, const std::array<unsigned char, N>& peer, const std::array<unsigned char, N>& local,
                const PeerSocketKey& key, bool& tableRead) {
  std::vector<unsigned char> bytes = ConnectionTable(family);
  tableRead = !bytes.empty();
  if (!tableRead) return {};
  const auto* table = reinterpret_cast<const Table*>(bytes.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const auto& row = table->table[i];
    if (std::memcmp(LocalAddress(row), peer.data(), N) != 0 || std::memcmp(RemoteAddress(row), local.data(), N) != 0 ||
        !SamePort(row.dwLocalPort, key.peer.port()) || !SamePort(row.dwRemotePort, key.local.port()))
      continue;
    return {true, row.dwState != MIB_TCP_STATE_TIME_WAIT && row.dwState != MIB_TCP_STATE_CLOSED, row.dwOwningPid};
  }
  return {};
}

RowOwner FindRow(const PeerSocketKey& key, bool& tableRead) {
  if (key.peer.address().is_v4())
    return FindIn<MIB_TCPTABLE_OWNER_PID>(AF_INET, key.peer.address().to_v4().to_bytes(),
                                          key.local.address().to_v4().to_bytes(), key, tableRead);
  return FindIn<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, key.peer.address().to_v6().to_bytes(),
                                         key.local.address().to_v6().to_bytes(), key, tableRead);
}

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The TOKEN_USER of a process, or empty.
std::vector<unsigned char> UserOfToken(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  const Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), ::TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !::GetTokenInformation(token.get(), ::TokenUser, user.data(), size, &size)) return {};
  return user;
}

PSID SidOf(const std::vector<unsigned char>& user) { return reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid; }

const std::vector<unsigned char>& OurUser() {
  static const std::vector<unsigned char> user = UserOfToken(::GetCurrentProcess());
  return user;
}

std::string SidText(PSID sid) {
  char* text = nullptr;
  if (!::ConvertSidToStringSidA(sid, &text)) return "a user whose SID cannot be written";
  std::string out = text;
  ::LocalFree(text);
  return out;
}

PeerOwner OwnerOfProcess(DWORD pid) {
  if (pid == 0) return {PeerOwner::Kind::Unknown, "the system's table names no owning process"};
  const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  // Another user's process is not ours to open: that is refused as unknown, as it should be.
  if (!process) return {PeerOwner::Kind::Unknown, "process " + std::to_string(pid) + " cannot be opened"};
  const std::vector<unsigned char> user = UserOfToken(process.get());
  if (user.empty()) return {PeerOwner::Kind::Unknown, "the token of process " + std::to_string(pid) + " cannot be read"};
  if (OurUser().empty()) return {PeerOwner::Kind::Unknown, "our own token cannot be read"};
  if (::EqualSid(SidOf(user), SidOf(OurUser()))) return {PeerOwner::Kind::SameUser, {}};
  return {PeerOwner::Kind::OtherUser, SidText(SidOf(user))};
}

PeerOwner FromWindowsTables(const tcp::endpoint& local, const tcp::endpoint& peer) {
  bool anyRead = false;
  for (const PeerSocketKey& key : PeerSocketKeys(local, peer)) {
    bool read = false;
    const RowOwner row = FindRow(key, read);
    anyRead = anyRead || read;
    if (!row.found) continue;
    if (!row.open) return {PeerOwner::Kind::Unknown, "its socket has closed"};
    return OwnerOfProcess(row.pid);
  }
  if (!anyRead) return {PeerOwner::Kind::Unknown, "the system's TCP tables cannot be read"};
  if (MayBeElsewhere(local, peer)) return {PeerOwner::Kind::Elsewhere, {}};
  return {PeerOwner::Kind::Unknown, "no socket of this machine has its address"};
}

// ---- Wine: the Unix tables ----

bool UnderWine() {
  static const bool wine = [] {
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

// /proc/net/tcp or tcp6 of the Unix system Wine runs on, through Wine's \\?\unix\ names.
std::string ReadUnixTable(bool v6, std::string& why) {
  const wchar_t* path = v6 ? L"\\\\?\\unix\\proc\\net\\tcp6" : L"\\\\?\\unix\\proc\\net\\tcp";
  HANDLE raw = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string text;
  if (raw == INVALID_HANDLE_VALUE) {
    why = std::string("cannot read the Unix table ") + (v6 ? "tcp6" : "tcp");
    return text;
  }
  const Handle file(raw);
  char chunk[16384];
  DWORD got = 0;
  while (::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
  if (text.empty()) why = std::string("the Unix table ") + (v6 ? "tcp6" : "tcp") + " is empty";
  return text;
}

}  // namespace

// The socket is in non-blocking mode (the session sets it before the first SendNow), so a
// send that is not overlapped never waits; Asio's own overlapped writes are not affected.
ptrdiff_t SendNow(RawSocket socket, const boost::asio::const_buffer* buffers, size_t count) {
  WSABUF parts[kMaxSendParts];
  count = count < kMaxSendParts ? count : kMaxSendParts;
  for (size_t i = 0; i < count; ++i) {
    parts[i].buf = static_cast<CHAR*>(const_cast<void*>(buffers[i].data()));
    parts[i].len = static_cast<ULONG>(buffers[i].size());
  }
  DWORD sent = 0;
  if (::WSASend(static_cast<SOCKET>(socket), parts, static_cast<DWORD>(count), &sent, 0, nullptr, nullptr) == 0)
    return static_cast<ptrdiff_t>(sent);
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

unsigned UsableCores() {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
  unsigned count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count > 0 ? count : 1;
}

// The heap releases freed blocks of this size to the system by itself (the largest are
// mappings of their own, the others decommitted once free).
void* TakeBufferMemory(size_t bytes) { return std::malloc(bytes); }

void GiveBackBufferMemory(void* memory, size_t) { std::free(memory); }

void ReturnFreedMemory() {}

PeerOwner FindPeerOwner(const tcp::endpoint& local, const tcp::endpoint& peer) {
  // Wine runs every program of a prefix as one Windows user; the user boundary there is the
  // Unix one: the peer's socket against our own end's, both created for their Unix users.
  if (UnderWine()) return PeerOwnerFromTables(local, peer, std::nullopt, ReadUnixTable);
  return FromWindowsTables(local, peer);
}

}  // namespace vantor
