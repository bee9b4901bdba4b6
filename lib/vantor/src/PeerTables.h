// Who holds the other end of a connection accepted on this machine: what the OS files
// (Socket.cpp, SocketWin32.cpp) ask the system, and the portable parts they share: the
// addresses to look for and the kernel's TCP tables as /proc/net/tcp and tcp6 print them
// (Linux when its socket-diagnostics interface cannot be used, and Wine, whose Windows
// tables name no owner).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace vantor {

struct PeerOwner {
  enum class Kind : uint8_t {
    SameUser,   // a socket of the user this process runs as
    OtherUser,  // a socket of another user; `who` names that user ("uid 65534", a SID)
    Elsewhere,  // no socket of this machine has the peer's address: another machine's
    Unknown,    // the lookup failed or found the peer's socket closed; `who` says why
  };
  Kind kind = Kind::Unknown;
  std::string who;
};

// One way the peer's own socket may appear in the system's tables: its address and port as
// its local end, ours as its remote end, in one address family.
struct PeerSocketKey {
  boost::asio::ip::tcp::endpoint peer;
  boost::asio::ip::tcp::endpoint local;
};

// The keys to try, in order. A listener on "::" sees IPv4 peers as ::ffff:a.b.c.d; their
// sockets are IPv4 sockets, or IPv6 sockets connected to a mapped address, so both are tried.
std::vector<PeerSocketKey> PeerSocketKeys(const boost::asio::ip::tcp::endpoint& local,
                                          const boost::asio::ip::tcp::endpoint& peer);

// When no socket of this machine has the peer's address, whether the peer may be another
// machine: not when it speaks from loopback or from our own address (the system's tables
// must then know it, and a lookup that finds nothing has failed).
bool MayBeElsewhere(const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& peer);

// A row of /proc/net/tcp or tcp6: the socket's owner and its TCP state (1 established,
// 6 time-wait, 7 close, ...).
struct TcpTableRow {
  uint32_t uid = 0;
  uint8_t state = 0;
};

// The row of `table` (the text of /proc/net/tcp for IPv4 keys, tcp6 for IPv6 keys) whose
// local end is `local` and remote end `remote`; nothing when none is.
std::optional<TcpTableRow> FindTcpTableRow(std::string_view table, const boost::asio::ip::tcp::endpoint& local,
                                           const boost::asio::ip::tcp::endpoint& remote);

// TCP states in which a row still stands for an open socket of its owner. A closed socket
// lingers in the tables as time-wait (owner 0, root) or close: it owns nothing any more.
bool IsOpenTcpState(uint8_t state);

// The owner of the peer's socket by the kernel's tables: `tables(v6)` gives the text of
// tcp or tcp6 (empty when it cannot be read, and then `why` is set); `ours` is the uid to
// compare with, or, when not given, the owner of our own end's row.
PeerOwner PeerOwnerFromTables(const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& peer,
                              std::optional<uint32_t> ours, std::string (*tables)(bool v6, std::string& why));

}  // namespace vantor
