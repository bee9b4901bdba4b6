#include "Scenario.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace robotpen {

namespace {

// A private type, so that the catch in ParseScenario takes only errors in the scenario text; other
// exceptions, such as a failed allocation, pass through to the caller.
struct CParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Words of one line: blanks separate them, "..." keeps blanks, '#' outside quotes ends
// the line.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else {
      // Quotes may open in the middle of a word and are dropped: first="a b" gives the single word
      // first=a b. A bare "" gives an empty word, which still counts as a value.
      std::string word;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
        if (line[i] == '"') {
          const size_t close = line.find('"', i + 1);
          if (close == std::string::npos) throw CParseError("unterminated text");
          word += line.substr(i + 1, close - i - 1);
          i = close + 1;
        } else {
          word += line[i++];
        }
      }
      words.push_back(word);
    }
  }
  return words;
}

// The whole word must be consumed, so "12x" is refused. The test for an empty word is needed
// because strtod then stops at the terminator at once, which would otherwise look like success.
double Number(const std::string& word) {
  char* end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  if (word.empty() || *end != '\0') throw CParseError("not a number: " + word);
  return v;
}

// Both bounds are inclusive. Base 0 also makes a leading zero octal: "010" is 8, "0x10" is 16.
long Integer(const std::string& word, long lo, long hi) {
  char* end = nullptr;
  const long v = std::strtol(word.c_str(), &end, 0);  // 0x.. allowed
  if (word.empty() || *end != '\0') throw CParseError("not an integer: " + word);
  if (v < lo || v > hi) throw CParseError("out of range: " + word);
  return v;
}

// The bounds count the values after the keyword. The list must hold at least the keyword, or
// size() - 1 wraps around; ParseScenario skips lines without words before it gets here.
void Arity(const std::vector<std::string>& w, size_t lo, size_t hi) {
  if (w.size() - 1 < lo || w.size() - 1 > hi) throw CParseError("wrong number of values for " + w[0]);
}

// The values start at byte 2 of the record, which is payload[0]; bytes not given stay zero. The
// length is not checked against the 60 payload bytes, and the longest list passed here has 8.
RobotEvent Event(uint8_t code, std::initializer_list<long> bytesFrom2) {
  RobotEvent e{};
  e.code = code;
  size_t i = 0;
  for (long b : bytesFrom2) e.payload[i++] = static_cast<uint8_t>(b);
  return e;
}

const std::map<std::string, long> kLinkStates = {
    {"standby", 0}, {"scanning", 1}, {"connecting", 2}, {"connected", 3}, {"disconnecting", 4},
    {"reconnecting", 5}};

// Key=value options after the positional words.
std::map<std::string, std::string> Options(const std::vector<std::string>& w, size_t from) {
  // Only the first '=' splits, so first=a=b has the value a=b. A word without '=' becomes a key
  // with an empty value, and of two equal keys the last one wins.
  std::map<std::string, std::string> options;
  for (size_t i = from; i < w.size(); ++i) {
    const size_t eq = w[i].find('=');
    if (eq == std::string::npos)
      options[w[i]] = "";
    else
      options[w[i].substr(0, eq)] = w[i].substr(eq + 1);
  }
  return options;
}

// Converts one line into a step and checks its values here, so that the player can use args by
// index without looking at their number. Fixed events are built completely at this point; strokes
// keep their numbers and are computed while playing.
Step ParseStep(const std::vector<std::string>& w) {
  const std::string& k = w[0];
  Step s;
  auto numbers = [&](size_t n) {
    Arity(w, n, n);
    for (size_t i = 1; i <= n; ++i) s.args.push_back(Number(w[i]));
  };
  if (k == "delay") {
    s.kind = Step::kDelay;
    numbers(1);
  } else if (k == "link") {
    // The state may be one of the names above or a raw number, and the second byte defaults to 1:
    // "link connected" gives payload 3, 1.
    Arity(w, 1, 2);
    auto named = kLinkStates.find(w[1]);
    const long state = named != kLinkStates.end() ? named->second : Integer(w[1], 0, 255);
    const long valid = w.size() > 2 ? Integer(w[2], 0, 255) : 1;
    s.kind = Step::kEvent;
    s.event = Event(36, {state, valid});
  } else if (k == "found") {
    Arity(w, 2, 2);
    s.kind = Step::kEvent;
    s.event = Event(38, {Integer(w[1], 0, 255)});
    const std::string& name = w[2];
    // The payload follows RobotSlaveInfo: the id at 0, the name at 9. Names are cut to the field's
    // 19 bytes, so the last one written is payload[27].
    for (size_t i = 0; i < name.size() && i < 19; ++i) s.event.payload[9 + i] = static_cast<uint8_t>(name[i]);
  } else if (k == "slave") {
    Arity(w, 1, 1);
    s.kind = Step::kEvent;
    s.event = Event(41, {Integer(w[1], 0, 255)});
  } else if (k == "change" || k == "changed" || k == "request") {
    Arity(w, 0, 0);
    s.kind = Step::kEvent;
    s.event = Event(k == "change" ? 20 : k == "changed" ? 21 : 50, {});
  } else if (k == "event") {
    // 62 words are the keyword, the code and 60 bytes; the last index written is then 61 - 2 = 59,
    // the end of the payload.
    if (w.size() < 2 || w.size() > 62) throw CParseError("event takes a code and up to 60 bytes");
    s.kind = Step::kEvent;
    s.event.code = static_cast<uint8_t>(Integer(w[1], 0, 255));
    for (size_t i = 2; i < w.size(); ++i) s.event.payload[i - 2] = static_cast<uint8_t>(Integer(w[i], 0, 255));
  } else if (k == "point") {
    Arity(w, 3, 4);
    const long x = Integer(w[1], 0, 65535), y = Integer(w[2], 0, 65535), p = Integer(w[3], 0, 65535);
    // Without an explicit status, the pressure decides: zero means pen up (0x10), anything else
    // pen down (0x11).
    const long status = w.size() > 4 ? Integer(w[4], 0, 255) : (p == 0 ? 0x10 : 0x11);
    s.kind = Step::kPoint;
    // Laid out as RobotPoint, low byte first: x = 1000 is 0x03E8, stored as 0xE8 in payload[2] and
    // 0x03 in payload[3].
    s.event = Event(24, {status, 0, x & 0xFF, x >> 8, y & 0xFF, y >> 8, p & 0xFF, p >> 8});
  } else if (k == "dpoint") {
    Arity(w, 2, 3);
    const long x = Integer(w[1], 0, 65535), y = Integer(w[2], 0, 65535);
    const long status = w.size() > 3 ? Integer(w[3], 0, 255) : 0x11;
    s.kind = Step::kPoint;
    s.event = Event(35, {status, 0, x & 0xFF, x >> 8, y & 0xFF, y >> 8});
  } else if (k == "count") {
    s.kind = Step::kCount;
    Arity(w, 1, 1);
    s.args.push_back(static_cast<double>(Integer(w[1], 0, 1000)));
  } else if (k == "rate") {
    s.kind = Step::kRate;
    numbers(1);
    // Written as a negated range so that a NaN, which strtod accepts, is refused too. Zero must be
    // excluded because the player divides by the rate.
    if (!(s.args[0] > 0 && s.args[0] <= kMaxRate))
      throw CParseError("rate must lie in (0, " + std::to_string(static_cast<long>(kMaxRate)) + "]");
  } else if (k == "form") {
    s.kind = Step::kForm;
    Arity(w, 1, 1);
    const long form = Integer(w[1], 0, 255);
    if (form != 24 && form != 35) throw CParseError("form is 24 or 35");
    s.args.push_back(static_cast<double>(form));
  } else if (k == "pressure") {
    s.kind = Step::kPressure;
    Arity(w, 1, 1);
    s.args.push_back(static_cast<double>(Integer(w[1], 0, 65535)));
  } else if (k == "line") {
    s.kind = Step::kLine;
    numbers(5);
  } else if (k == "arc") {
    s.kind = Step::kArc;
    numbers(6);
  } else if (k == "spiral") {
    s.kind = Step::kSpiral;
    numbers(6);
  } else if (k == "up") {
    Arity(w, 0, 0);
    s.kind = Step::kUp;
  } else {
    throw CParseError("unknown step: " + k);
  }
  // In all three strokes the last number is the count of points, whatever comes before it.
  if ((s.kind == Step::kLine || s.kind == Step::kArc || s.kind == Step::kSpiral) &&
      (s.args.back() < 1 || s.args.back() > 10'000'000))
    throw CParseError("a stroke needs 1 to 10000000 points");
  return s;
}

}  // namespace

// Works as a small state machine: script tells whether a script has begun, and open is the stack
// of step lists being filled. A partly filled scenario is never handed out, since an error drops
// it.
std::unique_ptr<Scenario> ParseScenario(const std::string& text, std::string& error) {
  auto scenario = std::make_unique<Scenario>();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  Script* script = nullptr;              // the script being filled, null at top level
  std::vector<std::vector<Step>*> open;  // innermost last: the script or a loop body
  try {
    while (std::getline(in, line)) {
      ++number;
      const auto w = Words(line);
      if (w.empty()) continue;
      const std::string& k = w[0];
      if (k == "on") {
        // The bottom entry of the stack is the script itself, so more than one entry means an
        // unfinished loop.
        if (open.size() > 1) throw CParseError("loop without end before 'on'");
        Arity(w, 1, 2);
        std::string trigger = w[1];
        if (trigger == "scan") {
          Arity(w, 1, 1);
          trigger = "command 10";
        } else if (trigger == "command") {
          Arity(w, 2, 2);
          // The number is written back in decimal, so "command 0xA", "command 10" and "scan" share
          // one key and count as duplicates. The lower bound is spelled as a subtraction because
          // 2147483648 does not fit a 32-bit long.
          trigger += " " + std::to_string(Integer(w[2], -2147483647L - 1, 2147483647L));
        } else if (trigger == "connect") {
          if (w.size() > 2) trigger += " " + std::to_string(Integer(w[2], 0, 255));
        } else if (trigger == "open") {
          Arity(w, 1, 1);
        } else {
          throw CParseError("unknown trigger: " + trigger);
        }
        if (scenario->scripts.count(trigger)) throw CParseError("a second script for 'on " + trigger + "'");
        // Creates the entry even if no step follows. A map does not move its entries, so the
        // pointer stays valid while further scripts are added.
        script = &scenario->scripts[trigger];
        open = {script};
      } else if (k == "loop") {
        if (!script) throw CParseError("loop outside a script");
        Arity(w, 0, 1);
        Step loop;
        loop.kind = Step::kLoop;
        // A count of 0 is allowed and skips the body when played.
        loop.repeat = w.size() > 1 ? Integer(w[1], 0, 1'000'000'000) : -1;
        open.back()->push_back(std::move(loop));
        // This points into the step just added. It stays valid because the outer list does not
        // grow again until "end" has popped this body.
        open.push_back(&open.back()->back().body);
      } else if (k == "end") {
        if (open.size() < 2) throw CParseError("end without loop");
        Arity(w, 0, 0);
        open.pop_back();
      } else if (!script) {
        // Top level: the device and its answers, and the generator's defaults.
        if (k == "device") {
          if (w.size() < 3) throw CParseError("device takes a type and a name");
          Device d;
          d.type = static_cast<int32_t>(Integer(w[1], -2147483647L - 1, 2147483647L));
          d.name = w[2];
          for (const auto& [key, value] : Options(w, 3)) {
            if (key == "first") {
              d.firstText = value;
            } else if (key == "numbers") {
              const size_t comma = value.find(',');
              if (comma == std::string::npos) throw CParseError("numbers=A,B");
              d.firstNumber = static_cast<uint16_t>(Integer(value.substr(0, comma), 0, 65535));
              d.secondNumber = static_cast<uint16_t>(Integer(value.substr(comma + 1), 0, 65535));
            } else if (key == "refused") {
              d.refused = true;
            } else {
              throw CParseError("unknown device option: " + key);
            }
          }
          // The record's text fields have 260 bytes, and one is kept for the terminating NUL.
          if (d.name.size() > 259 || d.firstText.size() > 259) throw CParseError("text longer than 259 bytes");
          scenario->devices.push_back(d);
        } else if (k == "count") {
          Arity(w, 1, 1);
          scenario->deviceCount = static_cast<int32_t>(Integer(w[1], 0, 1000));
        } else if (k == "resolution") {
          Arity(w, 2, 2);
          scenario->width = static_cast<int32_t>(Integer(w[1], -2147483647L - 1, 2147483647L));
          scenario->height = static_cast<int32_t>(Integer(w[2], -2147483647L - 1, 2147483647L));
        } else if (k == "open") {
          Arity(w, 1, 1);
          scenario->openResult = static_cast<int32_t>(Integer(w[1], -2147483647L - 1, 2147483647L));
        } else if (k == "trace") {
          Arity(w, 1, 3);
          // The name is later appended to the library's folder, hence no separators and no "." or
          // "..".
          if (w[1].empty() || w[1].find('/') != std::string::npos || w[1].find('\\') != std::string::npos ||
              w[1] == "." || w[1] == "..")
            throw CParseError("trace takes a plain file name");
          scenario->traceFile = w[1];
          for (const auto& [key, value] : Options(w, 2)) {
            if (key == "points" && value.empty()) {
              scenario->tracePoints = true;
            } else if (key == "max") {
              scenario->traceLimit = Integer(value, 1, kMaxTraceBytes);
            } else {
              throw CParseError("trace FILE [points] [max=BYTES]");
            }
          }
        } else if (k == "rate" || k == "form" || k == "pressure") {
          // Goes through ParseStep so that a default obeys the same limits as the step of the same
          // name.
          const Step s = ParseStep(w);
          if (s.kind == Step::kRate) scenario->style.rate = s.args[0];
          if (s.kind == Step::kForm) scenario->style.form = static_cast<int>(s.args[0]);
          if (s.kind == Step::kPressure) scenario->style.pressure = static_cast<uint16_t>(s.args[0]);
        } else {
          throw CParseError("unknown setting: " + k);
        }
      } else {
        // Words such as "count" and "rate" change meaning here: before the first "on" they set
        // defaults, inside a script they are steps that act when played.
        open.back()->push_back(ParseStep(w));
      }
    }
    // A loop still open at the end is reported with the number of the last line read.
    if (open.size() > 1) throw CParseError("loop without end");
  } catch (const CParseError& e) {
    error = std::to_string(number) + ": " + e.what();
    return nullptr;
  }
  // Done after the last line because devices may follow a "count" line. An explicit count is kept
  // even when it differs from the number of devices described.
  if (scenario->deviceCount < 0) scenario->deviceCount = static_cast<int32_t>(scenario->devices.size());
  return scenario;
}

}  // namespace robotpen
