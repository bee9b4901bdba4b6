// The listen ports from config.ini and the pins of security.ini, in a temporary folder.
#include "core/ListenPorts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/Fakes.h"

namespace {

// Each test gets an empty folder of its own, so a missing config.ini or security.ini really is
// missing, and the fake log starts empty before the test body runs.
class ListenPorts : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folder, which
    // TearDown deletes with all it holds.
    folder = std::filesystem::temp_directory_path() / ("quintar-ports-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The slash at the end is needed: Write and the removals below append bare file names to this
    // string.
    dir = folder.string() + "/";
    fakes::Reset();
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next call reads it. Opening truncates: a second Write of the same name replaces the whole
  // file.
  void Write(const char* name, const std::string& text) { std::ofstream(dir + name) << text; }

  std::filesystem::path folder;
  std::string dir;
};

// The last three fields are the expected result. configValue is what config.ini says even where a
// pin overrides it (7000 beside a value of 7100), and nullopt where the key is missing or empty.
struct PortCase {
  const char* name;
  const char* config;    // config.ini, or nullptr for none
  const char* security;  // security.ini, or nullptr for none
  int value;
  bool pinned;
  std::optional<int> configValue;
};

// Section and key match in any letter case, and blanks around the value are dropped. Hexadecimal
// is accepted: 0x1F40 is 8000. A pin that is present but no number still counts as a pin, so
// PORT=none gives 0 and not config.ini's 7000, whereas an empty pin counts as absent.
TEST_F(ListenPorts, APinWinsAndWithoutOneConfigIniIsReadAsEveryInteger) {
  const PortCase cases[] = {
      {"no files: the default", nullptr, nullptr, 6080, false, std::nullopt},
      {"config.ini only", "[Quintar]\nPORT=7000\n", nullptr, 7000, false, 7000},
      {"config.ini's integer read", "[quintar]\n port = 0x1F40 \n", "[WebSocket]\nADDRESS=\n", 8000, false, 8000},
      {"an empty value is missing", "[Quintar]\nPORT=\n", "[Quintar]\nPORT=\n", 6080, false, std::nullopt},
      {"the pin wins", "[Quintar]\nPORT=7000\n", "[Quintar]\nPORT=7100\n", 7100, true, 7000},
      {"a pin without config.ini", nullptr, "[QUINTAR]\nport=7100\n", 7100, true, std::nullopt},
      {"a pin the same as config.ini", "[Quintar]\nPORT=7100\n", "[Quintar]\nPORT = 7100\n", 7100, true, 7100},
      {"a pin that is no number reads as 0", "[Quintar]\nPORT=7000\n", "[Quintar]\nPORT=none\n", 0, true, 7000},
      {"a commented pin is none", "[Quintar]\nPORT=7000\n", "[Quintar]\n; PORT=7100\n", 7000, false, 7000},
  };
  for (const PortCase& c : cases) {
    // A nullptr row relies on the file being absent, so the previous row's files go first.
    // Removing a file that does not exist is no error, which covers the first row.
    std::filesystem::remove(dir + "config.ini");
    std::filesystem::remove(dir + "security.ini");
    if (c.config) Write("config.ini", c.config);
    if (c.security) Write("security.ini", c.security);
    const ListenPort port = ReadListenPort(dir, kWsPortKey);
    EXPECT_EQ(port.value, c.value) << c.name;
    EXPECT_EQ(port.pinned, c.pinned) << c.name;
    EXPECT_EQ(port.configValue, c.configValue) << c.name;
  }
}

// The WSS_PORT pin must leave the other two keys at their defaults, 6080 and 843.
TEST_F(ListenPorts, EachKeyHasItsOwnPinAndDefault) {
  Write("security.ini", "[Quintar]\nWSS_PORT=7101\n");
  EXPECT_EQ(ReadListenPort(dir, kWsPortKey).value, 6080);
  EXPECT_EQ(ReadListenPort(dir, kWssPortKey).value, 7101);
  EXPECT_EQ(ReadListenPort(dir, kPolicyPortKey).value, 843);
  // This replaces the earlier security.ini, so the WSS_PORT pin is gone. The policy key is also
  // called PORT and differs from the WebSocket one only by its section. Its pin of 0 must be kept,
  // without falling back to 843 or to config.ini's 6080.
  Write("security.ini", "[Security]\nPORT=0\n");
  Write("config.ini", "[Security]\nPORT=6080\n");
  const ListenPort policy = ReadListenPort(dir, kPolicyPortKey);
  EXPECT_EQ(policy.value, 0);
  EXPECT_TRUE(policy.pinned);
}

// WSS_PORT is 7101 in both files and so stays silent. The pin 843 equals the policy port's default
// and still counts as a pin that overrides 6080.
TEST_F(ListenPorts, OnlyAConfigValueThatDiffersFromItsPinIsLogged) {
  Write("config.ini", "[Quintar]\nPORT=6080\nWSS_PORT=7101\n[Security]\nPORT=6080\n");
  Write("security.ini", "[Quintar]\nPORT=7100\nWSS_PORT=7101\n[Security]\nPORT=843\n");
  LogOverriddenListenPorts(dir);
  std::vector<std::string> lines;
  // With the level put before the text, one comparison checks levels, texts, order and number of
  // lines.
  for (const fakes::LogLine& line : fakes::Logs()) lines.push_back(std::to_string(line.level) + " " + line.text);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "1 quintar, [Quintar] PORT=6080 of config.ini is not used: security.ini pins 7100\n",
                       "1 quintar, [Security] PORT=6080 of config.ini is not used: security.ini pins 843\n"}));
}

// The policy port is compared by its low 16 bits: 65536 + 7000 = 72536 clashes with 7000. The
// WebSocket ports are not reduced that way. PORT=0 does not clash with 65536, whose low bits are
// 0, and WSS_PORT=71000 does not clash even with 71000.
TEST_F(ListenPorts, ThePolicyServerNeverTakesAWebSocketPort) {
  struct Case {
    const char* config;
    const char* security;
    int policyPort;
    const char* logged;  // nullptr: no clash
  } const cases[] = {
      {"[Quintar]\nPORT=7000\nWSS_PORT=7001\n", nullptr, 7000, "[Quintar] PORT"},
      {"[Quintar]\nPORT=7000\nWSS_PORT=7001\n", nullptr, 7001, "[Quintar] WSS_PORT"},
      {"[Quintar]\nPORT=7000\nWSS_PORT=7001\n", nullptr, 65536 + 7000, "[Quintar] PORT"},  // its low 16 bits
      {"[Quintar]\nPORT=7000\nWSS_PORT=7001\n", nullptr, 843, nullptr},
      {nullptr, nullptr, 6080, "[Quintar] PORT"},  // the defaults
      {nullptr, nullptr, 6081, "[Quintar] WSS_PORT"},
      // The pins are the ports the WebSocket server uses; config.ini's are not.
      {"[Quintar]\nPORT=7000\n", "[Quintar]\nPORT=7100\n", 7000, nullptr},
      {"[Quintar]\nPORT=7000\n", "[Quintar]\nPORT=7100\n", 7100, "[Quintar] PORT"},
      // A WebSocket port that is no port number is not served: nothing to take.
      {"[Quintar]\nPORT=0\nWSS_PORT=71000\n", nullptr, 65536, nullptr},
      {"[Quintar]\nPORT=0\nWSS_PORT=71000\n", nullptr, 71000, nullptr},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir + "config.ini");
    std::filesystem::remove(dir + "security.ini");
    if (c.config) Write("config.ini", c.config);
    if (c.security) Write("security.ini", c.security);
    // Without this, a line logged for an earlier row would break the empty-log check of a later
    // one.
    fakes::Reset();
    const std::string what = std::string(c.config ? c.config : "") + "/" + std::to_string(c.policyPort);
    EXPECT_EQ(PolicyPortIsWebSocketPort(dir, c.policyPort), c.logged != nullptr) << what;
    if (c.logged) {
      // The message names the port after the cut to 16 bits, so 72536 is reported as 7000.
      const int listened = static_cast<uint16_t>(c.policyPort);
      EXPECT_TRUE(fakes::Logged("quintar, the policy server is not started: its port " + std::to_string(listened) +
                                    " is the WebSocket server's " + c.logged + "\n",
                                0))
          << what;
    } else {
      EXPECT_TRUE(fakes::Logs().empty()) << what;
    }
  }
}

}  // namespace
