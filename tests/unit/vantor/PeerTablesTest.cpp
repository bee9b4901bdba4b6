// The portable half of the peer's owner lookup: the rows of the kernel's TCP tables, the keys
// a peer's socket is looked for under, and the verdict from the tables. The rows are written
// as a little-endian machine's kernel prints them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "PeerTables.h"

namespace vantor {
namespace {

namespace ip = boost::asio::ip;
using tcp = ip::tcp;

// Looks at the first byte in memory of the 16-bit number 1: it is 1 when the low byte comes first,
// 0 otherwise.
bool LittleEndian() {
  const uint16_t one = 1;
  return *reinterpret_cast<const uint8_t*>(&one) == 1;
}

// `make_address` throws on text that is no address, so a mistyped one fails the test instead of
// being compared.
tcp::endpoint At(const char* address, unsigned short port) { return {ip::make_address(address), port}; }

const char* const kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// Our end 127.0.0.1:6080, a page at 127.0.0.1:40000 (0x9C40) of uid 65534, a closed one at
// :40001 (time-wait, owner 0), the listener, and a line that is no row.
const std::string kTcp = std::string(kHeader) +
    "   0: 0100007F:17C0 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1 0\n"
    "   1: 0100007F:9C40 0100007F:17C0 01 00000000:00000000 00:00000000 00000000 65534        0 12 1 0\n"
    "   2: 0100007F:17C0 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 13 1 0\n"
    "   3: 0100007f:9c41 0100007f:17c0 06 00000000:00000000 03:00000000 00000000     0        0 0 3 0\n"
    "   4: garbage\n";

// ::1 and a v4-mapped page (an IPv6 socket connected to 127.0.0.1).
const std::string kTcp6 = std::string(kHeader) +
    "   0: 00000000000000000000000001000000:9C42 00000000000000000000000001000000:17C0 01 00000000:00000000 "
    "00:00000000 00000000  1000        0 21 1 0\n"
    "   1: 0000000000000000FFFF00000100007F:9C43 0000000000000000FFFF00000100007F:17C0 01 00000000:00000000 "
    "00:00000000 00000000  1001        0 22 1 0\n";

// The tables that `Tables` serves, under true for tcp6 and false for tcp. A missing key stands for
// a table that cannot be read, which differs from an empty one.
std::map<bool, std::string> g_tables;

// Stands in for reading the kernel's tables. `why` is written only when the table is missing and
// otherwise keeps what the caller had in it.
std::string Tables(bool v6, std::string& why) {
  const auto found = g_tables.find(v6);
  if (found == g_tables.end()) {
    why = v6 ? "no tcp6" : "no tcp";
    return {};
  }
  return found->second;
}

class PeerTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LittleEndian()) GTEST_SKIP() << "the rows are written as a little-endian kernel prints them";
    // Filled again before each test, since one of them empties the map.
    g_tables = {{false, kTcp}, {true, kTcp6}};
  }
};

// Both ends must match: 40000 is found with 6080 but not with 6081, and 40002 only in the tcp6
// table. The row of 40001 is the one in lower-case hex.
TEST_F(PeerTablesTest, FindsTheRowOfBothEndsIgnoringLetterCase) {
  // The uid and state are compared only where a row is expected; in the other cases their zeros
  // mean nothing.
  struct CCase {
    tcp::endpoint m_local, m_remote;
    const std::string* m_table;
    bool m_bFound;
    uint32_t m_nUid;
    uint8_t m_nState;
  };
  const CCase cases[] = {
      {At("127.0.0.1", 40000), At("127.0.0.1", 6080), &kTcp, true, 65534, 1},
      {At("127.0.0.1", 6080), At("127.0.0.1", 40000), &kTcp, true, 1000, 1},
      {At("127.0.0.1", 40001), At("127.0.0.1", 6080), &kTcp, true, 0, 6},
      {At("127.0.0.1", 40002), At("127.0.0.1", 6080), &kTcp, false, 0, 0},
      {At("127.0.0.1", 40000), At("127.0.0.1", 6081), &kTcp, false, 0, 0},
      {At("::1", 40002), At("::1", 6080), &kTcp6, true, 1000, 1},
      {At("::ffff:127.0.0.1", 40003), At("::ffff:127.0.0.1", 6080), &kTcp6, true, 1001, 1},
  };
  for (const CCase& c : cases) {
    const auto row = FindTcpTableRow(*c.m_table, c.m_local, c.m_remote);
    ASSERT_EQ(row.has_value(), c.m_bFound) << c.m_local << " " << c.m_remote;
    if (!row) continue;
    EXPECT_EQ(row->uid, c.m_nUid) << c.m_local;
    EXPECT_EQ(row->state, c.m_nState) << c.m_local;
  }
  EXPECT_FALSE(FindTcpTableRow("", At("127.0.0.1", 40000), At("127.0.0.1", 6080)));
  EXPECT_FALSE(FindTcpTableRow(kHeader, At("127.0.0.1", 40000), At("127.0.0.1", 6080)));
}

TEST_F(PeerTablesTest, AnIpv4PeerIsLookedForInBothFamilies) {
  const auto keys = PeerSocketKeys(At("::ffff:127.0.0.1", 6080), At("::ffff:127.0.0.1", 40000));
  // Stops the test here on a wrong count, as both keys are indexed below.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].peer, At("127.0.0.1", 40000));
  EXPECT_EQ(keys[0].local, At("127.0.0.1", 6080));
  EXPECT_EQ(keys[1].peer, At("::ffff:127.0.0.1", 40000));
  EXPECT_EQ(PeerSocketKeys(At("::1", 6080), At("::1", 40000)).size(), 1u);
}

TEST_F(PeerTablesTest, OnlyAPeerFromAnotherAddressMayBeAnotherMachine) {
  EXPECT_FALSE(MayBeElsewhere(At("127.0.0.1", 6080), At("127.0.0.1", 1)));
  EXPECT_FALSE(MayBeElsewhere(At("127.0.0.1", 6080), At("127.5.6.7", 1)));
  EXPECT_FALSE(MayBeElsewhere(At("::1", 6080), At("::1", 1)));
  EXPECT_FALSE(MayBeElsewhere(At("192.168.1.5", 6080), At("192.168.1.5", 1)));
  EXPECT_FALSE(MayBeElsewhere(At("::ffff:192.168.1.5", 6080), At("192.168.1.5", 1)));
  EXPECT_TRUE(MayBeElsewhere(At("192.168.1.5", 6080), At("192.168.1.9", 1)));
}

TEST_F(PeerTablesTest, TheVerdictComparesThePeersOwnerWithOurs) {
  struct CCase {
    const char* m_szName;
    tcp::endpoint m_local, m_peer;
    // Our uid; when empty it is taken from our own end's row, here 6080 to 40000 with uid 1000,
    // which differs from the page's 65534.
    std::optional<uint32_t> m_ours;
    PeerOwner::Kind m_nKind;
    std::string m_sWho;
  };
  using Kind = PeerOwner::Kind;
  // In "closed" our uid 0 equals the owner 0 of the time-wait row, yet the verdict is Unknown: a
  // closed socket's owner proves nothing. Port 40003 is missing from tcp and found in tcp6 by its
  // mapped key. With no row at all, the addresses decide between Unknown on loopback and
  // Elsewhere.
  const CCase cases[] = {
      {"another user", At("127.0.0.1", 6080), At("127.0.0.1", 40000), 1000u, Kind::OtherUser, "uid 65534"},
      {"the same user", At("127.0.0.1", 6080), At("127.0.0.1", 40000), 65534u, Kind::SameUser, ""},
      {"ours from our own row", At("127.0.0.1", 6080), At("127.0.0.1", 40000), std::nullopt, Kind::OtherUser,
       "uid 65534"},
      {"closed", At("127.0.0.1", 6080), At("127.0.0.1", 40001), 0u, Kind::Unknown, "its socket has closed"},
      {"no such socket on loopback", At("127.0.0.1", 6080), At("127.0.0.1", 40009), 1000u, Kind::Unknown,
       "no socket of this machine has its address"},
      {"another machine", At("192.168.1.5", 6080), At("192.168.1.9", 40000), 1000u, Kind::Elsewhere, ""},
      {"a v6 socket to a v4 address", At("127.0.0.1", 6080), At("127.0.0.1", 40003), 1000u, Kind::OtherUser,
       "uid 1001"},
      {"::1", At("::1", 6080), At("::1", 40002), 1000u, Kind::SameUser, ""},
  };
  for (const CCase& c : cases) {
    const PeerOwner owner = PeerOwnerFromTables(c.m_local, c.m_peer, c.m_ours, Tables);
    EXPECT_EQ(owner.kind, c.m_nKind) << c.m_szName;
    EXPECT_EQ(owner.who, c.m_sWho) << c.m_szName;
  }
  // With both tables unreadable, the peer that was another user above becomes Unknown, and of the
  // two reasons the one for tcp6 is reported.
  g_tables.clear();
  const PeerOwner unreadable = PeerOwnerFromTables(At("127.0.0.1", 6080), At("127.0.0.1", 40000), 1000u, Tables);
  EXPECT_EQ(unreadable.kind, Kind::Unknown);
  EXPECT_EQ(unreadable.who, "no tcp6");
}

}  // namespace
}  // namespace vantor
