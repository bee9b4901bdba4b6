// CRobotInputSink: the code-119 messages kinds 1, 2 and 3, byte for byte.
#include <gtest/gtest.h>

#include "Fakes.h"
#include "core/Live.h"
#include "pen/RobotInputSink.h"

namespace {

// Turns pairs of hex digits into bytes and skips blanks between them. Each byte needs both digits,
// since two characters are taken at a time.
std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; *p;) {
    if (*p == ' ') { ++p; continue; }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

struct SinkCase {
  const char* name;
  int flag;
  // The lambdas in the table capture nothing, so they convert to this plain function pointer.
  void (*call)(CRobotInputSink&);
  const char* bytes;
};

TEST(RobotInputSink, MessagesByteForByte) {
  // The flag is repeated in the third byte and decides the byte order of the values only: the
  // length keeps its low byte first. 14335 is 0x37FF, sent as FF 37 or 37 FF. 70000 is 0x11170, of
  // which 0x1170 remains, sent as 70 11. Points send the pressure 0x0102 before x and y and end
  // with two zero bytes.
  const SinkCase cases[] = {
      {"resolution flag 1", 1, [](CRobotInputSink& s) { s.OnResolution(14335, 8191); },
       "77 00 01 00 0D 00 00 00 01 37 FF 1F FF"},
      {"resolution flag 0", 0, [](CRobotInputSink& s) { s.OnResolution(14335, 8191); },
       "77 00 00 00 0D 00 00 00 01 FF 37 FF 1F"},
      {"width 70000 keeps its low 16 bits", 0, [](CRobotInputSink& s) { s.OnResolution(70000, 1); },
       "77 00 00 00 0D 00 00 00 01 70 11 01 00"},
      {"status 8 flag 0", 0, [](CRobotInputSink& s) { s.OnStatus(8); }, "77 00 00 00 0A 00 00 00 03 08"},
      {"status 0 flag 1", 1, [](CRobotInputSink& s) { s.OnStatus(0); }, "77 00 01 00 0A 00 00 00 03 00"},
      {"point flag 0", 0,
       [](CRobotInputSink& s) { s.OnPoint(RobotPoint{0x11, 0, 0x1234, 0x5678, 0x0102}); },
       "77 00 00 00 11 00 00 00 02 02 01 34 12 78 56 00 00"},
      {"point flag 1", 1,
       [](CRobotInputSink& s) { s.OnPoint(RobotPoint{0x11, 0, 0x1234, 0x5678, 0x0102}); },
       "77 00 01 00 11 00 00 00 02 01 02 12 34 56 78 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::Reset();
    g_Live.m_nByteOrder = c.flag;
    CRobotInputSink sink(&g_Live);
    c.call(sink);
    auto sent = fakes::Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].toAll);
    EXPECT_EQ(sent[0].bytes, Hex(c.bytes));
  }
  // The flag belongs to the global object, so it is put back for tests that run later.
  g_Live.m_nByteOrder = 0;
}

}  // namespace
