// The name table of commands 26 and 41 from the platform's device list, and the log lines
// of the device enumerator's loop: devices whose property bag or name cannot be read, the
// eleventh device, and the result that ended the list.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Fakes.h"
#include "desktop/InputDevices.h"
#include "desktop/TextConversion.h"

namespace {

using platform::CaptureDevice;
using Fault = CaptureDevice::Fault;

// These values do not fit a positive int32_t, hence the casts. The log lines print them as signed
// decimals: 0x80004005 appears as -2147467259.
constexpr int32_t kNoClass = static_cast<int32_t>(0x80040154u);       // REGDB_E_CLASSNOTREG
constexpr int32_t kTypeMismatch = static_cast<int32_t>(0x80020005u);  // DISP_E_TYPEMISMATCH
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);          // E_FAIL

// kBag and kName are only the beginnings of their lines, to which a case adds the result and a
// newline; kTooMany is a whole line.
const std::string kBag = "CLive::GetMicName, BindToStorage failed, hr=";
const std::string kName = "CLive::GetMicName, Read FriendlyName failed, hr=";
const std::string kTooMany = "CLive::GetMicName, too much mic, nSize=10\n";

std::string End(int32_t hr) {
  return "CLive::GetMicName, pEnumMoniker->Next failed, hr=" + std::to_string(hr) + ", maybe no more device\n";
}

CaptureDevice Named(const std::string& name) { return {name}; }

// FirstNames must build the same "Mic 0", "Mic 1" and so on, since the cases compare the two.
std::vector<CaptureDevice> NamedDevices(int n) {
  std::vector<CaptureDevice> devices;
  for (int i = 0; i < n; ++i) devices.push_back(Named("Mic " + std::to_string(i)));
  return devices;
}

std::vector<std::string> FirstNames(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("Mic " + std::to_string(i));
  return names;
}

// The logs are compared in order. Level 0 marks a device that could not be read, 1 the device too
// many, and 2 the end of the list.
struct Case {
  const char* what;
  std::vector<CaptureDevice> devices;
  int32_t end;
  std::vector<std::string> names;
  std::vector<fakes::LogLine> logs;
};

// When an eleventh named device stops the walk, the warning is the last line and no end line
// follows. The name with the umlaut is split into two literals because a hex escape takes all hex
// digits after it and would swallow the "c" of "che".
std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"unreadable devices are left out, each logged with its step's result",
       {Named("Mikrofon K\xC3\xBC" "che"), {"", Fault::NoPropertyBag, kNoClass}, {"", Fault::NoName, kTypeMismatch},
        Named("Line In")},
       1,
       {"Mikrofon K\xC3\xBC" "che", "Line In"},
       {{0, kBag + std::to_string(kNoClass) + "\n"}, {0, kName + std::to_string(kTypeMismatch) + "\n"}, {2, End(1)}}},
      {"every device left out gives an empty table",
       {{"", Fault::NoName, kFail}, {"", Fault::NoName, kFail}},
       1,
       {},
       {{0, kName + std::to_string(kFail) + "\n"}, {0, kName + std::to_string(kFail) + "\n"}, {2, End(1)}}},
      {"the end line carries the result that ended the list", NamedDevices(1), kFail, FirstNames(1), {{2, End(kFail)}}},
      {"a list ended without a device and without S_FALSE", {}, 0, {}, {{2, End(0)}}},
      {"the eleventh named device ends the list with one warning", NamedDevices(12), 1, FirstNames(10),
       {{1, kTooMany}}},
  };
  // Devices that cannot be read count against no limit; only a named eleventh ends the list.
  Case limit{"unreadable devices after the tenth are still logged", NamedDevices(10), 1, FirstNames(10), {}};
  // The first unreadable device comes after ten named ones and is still logged. The eleventh named
  // device then ends the walk, so the unreadable one behind it leaves no line.
  limit.devices.push_back({"", Fault::NoPropertyBag, kFail});
  limit.devices.push_back(Named("Eleventh"));
  limit.devices.push_back({"", Fault::NoPropertyBag, kNoClass});
  limit.logs = {{0, kBag + std::to_string(kFail) + "\n"}, {1, kTooMany}};
  cases.push_back(limit);
  return cases;
}

TEST(InputDevices, TheNameTableAndItsLogLinesFollowTheList) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    fakes::Reset();
    auto names = std::make_unique<char16_t[][kCaptureNameUnits]>(kMaxCaptureDevices);
    // Starting at -1 shows that the count is written even when no device is found, where it must
    // become 0.
    int32_t count = -1;
    platform::CaptureDeviceList list;
    list.devices = c.devices;
    list.end = c.end;
    FillNameTable(list, names.get(), count);
    // This has to stop the test on a mismatch, because the loop below indexes c.names by count;
    // the check on the log sizes does the same for its loop.
    ASSERT_EQ(count, static_cast<int32_t>(c.names.size()));
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(Utf16ToUtf8(names[i]), c.names[i]) << i;
    const std::vector<fakes::LogLine> logs = fakes::Logs();
    ASSERT_EQ(logs.size(), c.logs.size());
    for (size_t i = 0; i < logs.size(); ++i) {
      EXPECT_EQ(logs[i].level, c.logs[i].level) << i;
      EXPECT_EQ(logs[i].text, c.logs[i].text) << i;
    }
  }
}

TEST(InputDevices, ALongNameIsCutTo255UnitsAndEnded) {
  fakes::Reset();
  auto names = std::make_unique<char16_t[][kCaptureNameUnits]>(kMaxCaptureDevices);
  // The row is filled with nonzero units first, so a missing terminator could not be hidden by the
  // zeros make_unique leaves.
  for (auto& unit : names[0]) unit = u'x';
  int32_t count = 0;
  platform::CaptureDeviceList list;
  list.devices = {Named(std::string(300, 'a'))};
  FillNameTable(list, names.get(), count);
  ASSERT_EQ(count, 1);
  // The conversion reads up to the first zero, so equality needs both the cut of the 300 letters
  // to 255 and a zero in the unit after them.
  EXPECT_EQ(std::u16string(names[0]), std::u16string(255, u'a'));
}

}  // namespace
