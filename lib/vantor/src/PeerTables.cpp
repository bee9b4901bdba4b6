/*
 * Decides which user owns the other end of a TCP connection by searching the text of the kernel's
 * socket tables. The two endpoints are turned into one or two keys seen from the peer's side, each
 * key is printed the way the tables print addresses, and the rows are compared as text. The uid of
 * the row found is then weighed against ours. A failed read, a closed socket or a missing row of
 * our own ends as Unknown with a reason, so that doubt is never reported as SameUser.
 */
#include "PeerTables.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace vantor {
namespace {

namespace ip = boost::asio::ip;
using tcp = ip::tcp;

constexpr uint8_t kTimeWait = 6;
constexpr uint8_t kClose = 7;

// ::ffff:a.b.c.d as a.b.c.d; anything else as it stands.
ip::address Unmapped(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

tcp::endpoint Unmapped(const tcp::endpoint& endpoint) { return {Unmapped(endpoint.address()), endpoint.port()}; }

// Takes IPv4 endpoints only: to_v4 throws on an IPv6 address.
tcp::endpoint Mapped(const tcp::endpoint& endpoint) {
  return {ip::make_address_v6(ip::v4_mapped, endpoint.address().to_v4()), endpoint.port()};
}

// An address and port as the tables print them: each 32-bit word of the address as the
// machine holds it in memory, in hexadecimal, then ':' and the port.
std::string TableName(const tcp::endpoint& endpoint) {
  std::string name;
  char word[9];
  auto append = [&](const unsigned char* bytes, size_t count) {
    for (size_t i = 0; i < count; i += 4) {
      uint32_t value;
      std::memcpy(&value, bytes + i, 4);
      std::snprintf(word, sizeof word, "%08X", static_cast<unsigned>(value));
      name += word;
    }
  };
  if (endpoint.address().is_v6()) {
    const auto bytes = endpoint.address().to_v6().to_bytes();
    append(bytes.data(), bytes.size());
  } else {
    const auto bytes = endpoint.address().to_v4().to_bytes();
    append(bytes.data(), bytes.size());
  }
  std::snprintf(word, sizeof word, "%04X", static_cast<unsigned>(endpoint.port()));
  return name + ":" + word;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The next blank-separated field of `line` from `at`; empty at the end.
std::string_view NextField(std::string_view line, size_t& at) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  const size_t start = at;
  while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
  return line.substr(start, at - start);
}

std::optional<uint32_t> Number(std::string_view text, int base) {
  // Ten characters hold the largest 32-bit value in decimal (4294967295), and ten hex digits still
  // fit in the 64-bit sum, so the loop cannot overflow.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
      digit = std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
    else
      return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  if (value > 0xffffffffull) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
std::optional<TcpTableRow> ParseRow(std::string_view line, std::string_view local, std::string_view remote) {
  size_t at = 0;
  NextField(line, at);  // sl
  // Each NextField call moves `at`, so the fields must be read in column order; the remote address
  // is read only once the local one has matched.
  if (!EqualsIgnoreCase(NextField(line, at), local) || !EqualsIgnoreCase(NextField(line, at), remote))
    return std::nullopt;
  const std::optional<uint32_t> state = Number(NextField(line, at), 16);
  NextField(line, at);  // tx_queue:rx_queue
  NextField(line, at);  // tr:tm->when
  NextField(line, at);  // retrnsmt
  const std::optional<uint32_t> uid = Number(NextField(line, at), 10);
  // The state is checked against one byte before the cast, which would otherwise cut 0x106 down to
  // 6.
  if (!state || *state > 0xff || !uid) return std::nullopt;
  return TcpTableRow{*uid, static_cast<uint8_t>(*state)};
}

}  // namespace

std::vector<PeerSocketKey> PeerSocketKeys(const tcp::endpoint& local, const tcp::endpoint& peer) {
  const tcp::endpoint plainLocal = Unmapped(local), plainPeer = Unmapped(peer);
  // A true IPv6 peer has no IPv4 form, hence a single key.
  if (plainPeer.address().is_v6()) return {{plainPeer, plainLocal}};
  return {{plainPeer, plainLocal}, {Mapped(plainPeer), Mapped(plainLocal)}};
}

bool MayBeElsewhere(const tcp::endpoint& local, const tcp::endpoint& peer) {
  const ip::address address = Unmapped(peer.address());
  return !address.is_loopback() && address != Unmapped(local.address());
}

std::optional<TcpTableRow> FindTcpTableRow(std::string_view table, const tcp::endpoint& local,
                                           const tcp::endpoint& remote) {
  const std::string localName = TableName(local), remoteName = TableName(remote);
  size_t start = table.find('\n');  // the first line names the columns
  while (start != std::string_view::npos && start < table.size()) {
    ++start;
    size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    if (std::optional<TcpTableRow> row = ParseRow(table.substr(start, end - start), localName, remoteName))
      return row;
    start = end;
  }
  return std::nullopt;
}

bool IsOpenTcpState(uint8_t state) { return state != kTimeWait && state != kClose; }

PeerOwner PeerOwnerFromTables(const tcp::endpoint& local, const tcp::endpoint& peer, std::optional<uint32_t> ours,
                              std::string (*tables)(bool v6, std::string& why)) {
  // A table that cannot be read does not end the search, since the other key may still find the
  // row.
  std::string unreadable;
  for (const PeerSocketKey& key : PeerSocketKeys(local, peer)) {
    std::string why;
    const std::string table = tables(key.peer.address().is_v6(), why);
    if (table.empty()) {
      unreadable = why;
      continue;
    }
    // Peer first: the row wanted is the one in which the peer's address is the local end.
    const std::optional<TcpTableRow> row = FindTcpTableRow(table, key.peer, key.local);
    if (!row) continue;
    // Must come before the uids are compared: a time-wait row shows owner 0, whoever held the
    // socket.
    if (!IsOpenTcpState(row->state)) return {PeerOwner::Kind::Unknown, "its socket has closed"};
    if (!ours) {
      // Our own end, in the table of our socket's family (a listener on "::" holds IPv6
      // sockets for IPv4 peers too).
      const std::string own = local.address().is_v6() == key.peer.address().is_v6() ? table : tables(local.address().is_v6(), why);
      // Our endpoints are used as given, not unmapped, to match how our socket's own family prints
      // them.
      const std::optional<TcpTableRow> ourRow = FindTcpTableRow(own, local, peer);
      if (!ourRow) return {PeerOwner::Kind::Unknown, "our own end of the connection is not in the system's table"};
      ours = ourRow->uid;
    }
    if (row->uid == *ours) return {PeerOwner::Kind::SameUser, {}};
    return {PeerOwner::Kind::OtherUser, "uid " + std::to_string(row->uid)};
  }
  // Comes before the Elsewhere answer, because the unread table might have held the peer's row.
  if (!unreadable.empty()) return {PeerOwner::Kind::Unknown, unreadable};
  if (MayBeElsewhere(local, peer)) return {PeerOwner::Kind::Elsewhere, {}};
  return {PeerOwner::Kind::Unknown, "no socket of this machine has its address"};
}

}  // namespace vantor
