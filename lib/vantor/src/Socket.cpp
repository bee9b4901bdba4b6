/*
 * Finds which user holds the other end of an accepted TCP connection, and wraps the Linux calls
 * for sends that never wait, core counting and buffer memory. FindPeerOwner tries the keys of
 * PeerSocketKeys in order: MakeRequest builds a netlink query, AskSocketDiagnostics sends it and
 * ReadAnswer sorts the reply into found, not found or failed. One failure abandons netlink and
 * leaves the whole question to PeerOwnerFromTables, with ReadTable as its source. The netlink
 * descriptor and sequence counter are per thread, so threads asking at once cannot take each
 * other's replies.
 */
#include "Socket.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <malloc.h>
#include <sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "PeerTables.h"

namespace vantor {
namespace {

namespace ip = boost::asio::ip;
using tcp = ip::tcp;

enum class Lookup { Found, NotFound, Failed };

// The socket-diagnostics answer about one socket: found (with its owner and state), none
// with that address (ENOENT), or the interface could not be used (`why`).
struct DiagAnswer {
  // Starts as Failed, so a path that fills in only `why` already counts as a failed lookup.
  Lookup result = Lookup::Failed;
  TcpTableRow row;
  std::string why;
};

// An IPv4 address fills only out[0]; the other three words keep the zeros the caller put there.
// The bytes are already in network order, so nothing is swapped.
void CopyAddress(const ip::address& address, __be32 (&out)[4]) {
  if (address.is_v6()) {
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(out, bytes.data(), bytes.size());
  } else {
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(out, bytes.data(), bytes.size());
  }
}

// Reads errno, so it has to be called directly after the call that failed.
DiagAnswer Failed(const char* step) {
  return {Lookup::Failed, {}, std::string("socket diagnostics: ") + step + ": " + std::strerror(errno)};
}

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

// The exact lookup by the 4-tuple: the socket whose own end is `key.peer` and whose other end
// is `key.local`.
DiagRequest MakeRequest(const PeerSocketKey& key, uint32_t sequence) {
  DiagRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = sequence;
  inet_diag_req_v2& request = message.request;
  request.sdiag_family = key.peer.address().is_v6() ? AF_INET6 : AF_INET;
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0u;
  // Seen from the peer's socket, the peer is the source: for a page on port 50000 connected to our
  // 8080, sport is 50000 and dport 8080.
  request.id.idiag_sport = htons(key.peer.port());
  request.id.idiag_dport = htons(key.local.port());
  CopyAddress(key.peer.address(), request.id.idiag_src);
  CopyAddress(key.local.address(), request.id.idiag_dst);
  // No cookie is known for a socket seen only by its addresses, so the kernel is told not to
  // compare one.
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return message;
}

DiagAnswer ReadAnswer(const nlmsghdr* header) {
  DiagAnswer answer;
  if (header->nlmsg_type == NLMSG_ERROR) {
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    // The length is checked before `error` is read. The kernel sends errno values negated, hence
    // the minus signs below.
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof *error))
      answer.why = "socket diagnostics: an error reply too short";
    else if (error->error == -ENOENT)
      answer.result = Lookup::NotFound;
    else
      answer.why = std::string("socket diagnostics: ") + std::strerror(-error->error);
  } else if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    answer = {Lookup::Found, {found->idiag_uid, found->idiag_state}, {}};
  } else {
    answer.why = "socket diagnostics: an unexpected reply";
  }
  return answer;
}

// Asks the kernel about one socket (ss -e shows the same uid). The kernel answers within the
// send, so the read never waits; an answer to an earlier request (of a read that failed) is
// passed over by its sequence number.
DiagAnswer AskSocketDiagnostics(const PeerSocketKey& key) {
  // One netlink socket per thread that asks (the listeners' one I/O thread), kept: opening
  // one for every connection would double the lookup's cost.
  thread_local const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  thread_local uint32_t sequence = 0;
  if (fd < 0) return Failed("socket");
  const DiagRequest message = MakeRequest(key, ++sequence);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return Failed("send");
  alignas(nlmsghdr) char reply[8192];
  for (;;) {
    // When only outdated answers were queued, the next receive fails with EAGAIN and ends the loop
    // instead of hanging the thread.
    const ssize_t got = ::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
    if (got < 0) return Failed("receive");
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    // Ensures that the length the header claims lies within the bytes received, which ReadAnswer's
    // own length checks build on.
    if (!NLMSG_OK(header, static_cast<size_t>(got))) return {Lookup::Failed, {}, "socket diagnostics: a reply too short"};
    if (header->nlmsg_seq == sequence) return ReadAnswer(header);
  }
}

std::string ReadTable(bool v6, std::string& why) {
  const char* path = v6 ? "/proc/net/tcp6" : "/proc/net/tcp";
  std::ifstream in(path);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // Even with no sockets the table has its heading line, so an empty text means the read failed.
  if (!in || text.str().empty()) why = std::string("cannot read ") + path;
  return text.str();
}

}  // namespace

// Buffers past the limit are left out without an error: of 200, the first 128 are offered. The
// caller has to go on from the byte count returned, which may also end inside a buffer.
ptrdiff_t SendNow(RawSocket socket, const boost::asio::const_buffer* buffers, size_t count) {
  iovec parts[kMaxSendParts];
  count = std::min(count, kMaxSendParts);
  for (size_t i = 0; i < count; ++i) parts[i] = {const_cast<void*>(buffers[i].data()), buffers[i].size()};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  for (;;) {
    const ssize_t sent = ::sendmsg(static_cast<int>(socket), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    // A full buffer or a passing shortage of kernel memory is reported as 0 bytes, to be tried
    // again later; other errors mean the connection is broken.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? 0 : -1;
  }
}

unsigned UsableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return std::max(1, CPU_COUNT(&cores));
}

void* TakeBufferMemory(size_t bytes) {
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers that
  // test for null.
  return memory == MAP_FAILED ? nullptr : memory;
}

// `bytes` must be the size that was taken: a smaller one would leave the tail mapped.
void GiveBackBufferMemory(void* memory, size_t bytes) { ::munmap(memory, bytes); }

void ReturnFreedMemory() { ::malloc_trim(0); }

PeerOwner FindPeerOwner(const tcp::endpoint& local, const tcp::endpoint& peer) {
  const uint32_t ours = static_cast<uint32_t>(::geteuid());
  for (const PeerSocketKey& key : PeerSocketKeys(local, peer)) {
    const DiagAnswer answer = AskSocketDiagnostics(key);
    if (answer.result == Lookup::Failed) return PeerOwnerFromTables(local, peer, ours, ReadTable);
    if (answer.result == Lookup::NotFound) continue;
    // The state is judged before the uid, since the kernel reports a socket in TIME_WAIT with uid
    // 0, which would read as root's.
    if (!IsOpenTcpState(answer.row.state)) return {PeerOwner::Kind::Unknown, "its socket has closed"};
    if (answer.row.uid == ours) return {PeerOwner::Kind::SameUser, {}};
    return {PeerOwner::Kind::OtherUser, "uid " + std::to_string(answer.row.uid)};
  }
  // Reached only when the kernel answered "not found" for every key, never after a failed lookup.
  if (MayBeElsewhere(local, peer)) return {PeerOwner::Kind::Elsewhere, {}};
  return {PeerOwner::Kind::Unknown, "no socket of this machine has its address"};
}

}  // namespace vantor
