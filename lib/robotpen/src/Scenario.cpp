#include "Scenario.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace robotpen {

namespace {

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

double Number(const std::string& word) {
  char* end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  if (word.empty() || *end != '\0') throw CParseError("not a number: " + word);
  return v;
}

long Integer(const std::string& word, long lo, long hi) {
  char* end = nullptr;
  const long v = std::strtol(word.c_str(), &end, 0);  // 0x.. allowed
  if (word.empty() || *end != '\0') throw CParseError("not an integer: " + word);
  if (v < lo || v > hi) throw CParseError("out of range: " + word);
  return v;
}

void Arity(const std::vector<std::string>& w, size_t lo, size_t hi) {
  if (w.size() - 1 < lo || w.size() - 1 > hi) throw CParseError("wrong number of values for " + w[0]);
}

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

CStep ParseStep(const std::vector<std::string>& w) {
  const std::string& k = w[0];
  CStep s;
  auto numbers = [&](size_t n) {
    Arity(w, n, n);
    for (size_t i = 1; i <= n; ++i) s.m_Args.push_back(Number(w[i]));
  };
  if (k == "delay") {
    s.m_nKind = CStep::kDelay;
    numbers(1);
  } else if (k == "link") {
    Arity(w, 1, 2);
    auto named = kLinkStates.find(w[1]);
    const long state = named != kLinkStates.end() ? named->second : Integer(w[1], 0, 255);
    const long valid = w.size() > 2 ? Integer(w[2], 0, 255) : 1;
    s.m_nKind = CStep::kEvent;
    s.m_stEvent = Event(36, {state, valid});
  } else if (k == "found") {
    Arity(w, 2, 2);
    s.m_nKind = CStep::kEvent;
    s.m_stEvent = Event(38, {Integer(w[1], 0, 255)});
    const std::string& name = w[2];
    for (size_t i = 0; i < name.size() && i < 19; ++i) s.m_stEvent.payload[9 + i] = static_cast<uint8_t>(name[i]);
  } else if (k == "slave") {
    Arity(w, 1, 1);
    s.m_nKind = CStep::kEvent;
    s.m_stEvent = Event(41, {Integer(w[1], 0, 255)});
  } else if (k == "change" || k == "changed" || k == "request") {
    Arity(w, 0, 0);
    s.m_nKind = CStep::kEvent;
    s.m_stEvent = Event(k == "change" ? 20 : k == "changed" ? 21 : 50, {});
  } else if (k == "event") {
    if (w.size() < 2 || w.size() > 62) throw CParseError("event takes a code and up to 60 bytes");
    s.m_nKind = CStep::kEvent;
    s.m_stEvent.code = static_cast<uint8_t>(Integer(w[1], 0, 255));
    for (size_t i = 2; i < w.size(); ++i) s.m_stEvent.payload[i - 2] = static_cast<uint8_t>(Integer(w[i], 0, 255));
  } else if (k == "point") {
    Arity(w, 3, 4);
    const long x = Integer(w[1], 0, 65535), y = Integer(w[2], 0, 65535), p = Integer(w[3], 0, 65535);
    const long status = w.size() > 4 ? Integer(w[4], 0, 255) : (p == 0 ? 0x10 : 0x11);
    s.m_nKind = CStep::kPoint;
    s.m_stEvent = Event(24, {status, 0, x & 0xFF, x >> 8, y & 0xFF, y >> 8, p & 0xFF, p >> 8});
  } else if (k == "dpoint") {
    Arity(w, 2, 3);
    const long x = Integer(w[1], 0, 65535), y = Integer(w[2], 0, 65535);
    const long status = w.size() > 3 ? Integer(w[3], 0, 255) : 0x11;
    s.m_nKind = CStep::kPoint;
    s.m_stEvent = Event(35, {status, 0, x & 0xFF, x >> 8, y & 0xFF, y >> 8});
  } else if (k == "count") {
    s.m_nKind = CStep::kCount;
    Arity(w, 1, 1);
    s.m_Args.push_back(static_cast<double>(Integer(w[1], 0, 1000)));
  } else if (k == "rate") {
    s.m_nKind = CStep::kRate;
    numbers(1);
    if (s.m_Args[0] <= 0 || s.m_Args[0] > 1e6) throw CParseError("rate must lie in (0, 1000000]");
  } else if (k == "form") {
    s.m_nKind = CStep::kForm;
    Arity(w, 1, 1);
    const long form = Integer(w[1], 0, 255);
    if (form != 24 && form != 35) throw CParseError("form is 24 or 35");
    s.m_Args.push_back(static_cast<double>(form));
  } else if (k == "pressure") {
    s.m_nKind = CStep::kPressure;
    Arity(w, 1, 1);
    s.m_Args.push_back(static_cast<double>(Integer(w[1], 0, 65535)));
  } else if (k == "line") {
    s.m_nKind = CStep::kLine;
    numbers(5);
  } else if (k == "arc") {
    s.m_nKind = CStep::kArc;
    numbers(6);
  } else if (k == "spiral") {
    s.m_nKind = CStep::kSpiral;
    numbers(6);
  } else if (k == "up") {
    Arity(w, 0, 0);
    s.m_nKind = CStep::kUp;
  } else {
    throw CParseError("unknown step: " + k);
  }
  if ((s.m_nKind == CStep::kLine || s.m_nKind == CStep::kArc || s.m_nKind == CStep::kSpiral) &&
      (s.m_Args.back() < 1 || s.m_Args.back() > 10'000'000))
    throw CParseError("a stroke needs 1 to 10000000 points");
  return s;
}

}  // namespace

std::unique_ptr<CScenario> ParseScenario(const std::string& text, std::string& error) {
  auto scenario = std::make_unique<CScenario>();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  Script* script = nullptr;              // the script being filled, null at top level
  std::vector<std::vector<CStep>*> open;  // innermost last: the script or a loop body
  try {
    while (std::getline(in, line)) {
      ++number;
      const auto w = Words(line);
      if (w.empty()) continue;
      const std::string& k = w[0];
      if (k == "on") {
        if (open.size() > 1) throw CParseError("loop without end before 'on'");
        Arity(w, 1, 2);
        std::string trigger = w[1];
        if (trigger == "scan") {
          Arity(w, 1, 1);
          trigger = "command 10";
        } else if (trigger == "command") {
          Arity(w, 2, 2);
          trigger += " " + std::to_string(Integer(w[2], -2147483647L - 1, 2147483647L));
        } else if (trigger == "connect") {
          if (w.size() > 2) trigger += " " + std::to_string(Integer(w[2], 0, 255));
        } else if (trigger == "open") {
          Arity(w, 1, 1);
        } else {
          throw CParseError("unknown trigger: " + trigger);
        }
        if (scenario->m_Scripts.count(trigger)) throw CParseError("a second script for 'on " + trigger + "'");
        script = &scenario->m_Scripts[trigger];
        open = {script};
      } else if (k == "loop") {
        if (!script) throw CParseError("loop outside a script");
        Arity(w, 0, 1);
        CStep loop;
        loop.m_nKind = CStep::kLoop;
        loop.m_nRepeat = w.size() > 1 ? Integer(w[1], 0, 1'000'000'000) : -1;
        open.back()->push_back(std::move(loop));
        open.push_back(&open.back()->back().m_Body);
      } else if (k == "end") {
        if (open.size() < 2) throw CParseError("end without loop");
        Arity(w, 0, 0);
        open.pop_back();
      } else if (!script) {
        // Top level: the device and its answers, and the generator's defaults.
        if (k == "device") {
          if (w.size() < 3) throw CParseError("device takes a type and a name");
          CDevice d;
          d.m_nType = static_cast<int32_t>(Integer(w[1], -2147483647L - 1, 2147483647L));
          d.m_sName = w[2];
          for (const auto& [key, value] : Options(w, 3)) {
            if (key == "first") {
              d.m_sFirstText = value;
            } else if (key == "numbers") {
              const size_t comma = value.find(',');
              if (comma == std::string::npos) throw CParseError("numbers=A,B");
              d.m_nFirstNumber = static_cast<uint16_t>(Integer(value.substr(0, comma), 0, 65535));
              d.m_nSecondNumber = static_cast<uint16_t>(Integer(value.substr(comma + 1), 0, 65535));
            } else if (key == "refused") {
              d.m_bRefused = true;
            } else {
              throw CParseError("unknown device option: " + key);
            }
          }
          if (d.m_sName.size() > 259 || d.m_sFirstText.size() > 259) throw CParseError("text longer than 259 bytes");
          scenario->m_Devices.push_back(d);
        } else if (k == "count") {
          Arity(w, 1, 1);
          scenario->m_nDeviceCount = static_cast<int32_t>(Integer(w[1], 0, 1000));
        } else if (k == "resolution") {
          Arity(w, 2, 2);
          scenario->m_nWidth = static_cast<int32_t>(Integer(w[1], -2147483647L - 1, 2147483647L));
          scenario->m_nHeight = static_cast<int32_t>(Integer(w[2], -2147483647L - 1, 2147483647L));
        } else if (k == "open") {
          Arity(w, 1, 1);
          scenario->m_nOpenResult = static_cast<int32_t>(Integer(w[1], -2147483647L - 1, 2147483647L));
        } else if (k == "trace") {
          Arity(w, 1, 2);
          if (w[1].empty() || w[1].find('/') != std::string::npos || w[1].find('\\') != std::string::npos ||
              w[1] == "." || w[1] == "..")
            throw CParseError("trace takes a plain file name");
          scenario->m_sTraceFile = w[1];
          if (w.size() > 2) {
            if (w[2] != "points") throw CParseError("trace FILE [points]");
            scenario->m_bTracePoints = true;
          }
        } else if (k == "rate" || k == "form" || k == "pressure") {
          const CStep s = ParseStep(w);
          if (s.m_nKind == CStep::kRate) scenario->m_stStyle.m_dRate = s.m_Args[0];
          if (s.m_nKind == CStep::kForm) scenario->m_stStyle.m_nForm = static_cast<int>(s.m_Args[0]);
          if (s.m_nKind == CStep::kPressure) scenario->m_stStyle.m_nPressure = static_cast<uint16_t>(s.m_Args[0]);
        } else {
          throw CParseError("unknown setting: " + k);
        }
      } else {
        open.back()->push_back(ParseStep(w));
      }
    }
    if (open.size() > 1) throw CParseError("loop without end");
  } catch (const CParseError& e) {
    error = std::to_string(number) + ": " + e.what();
    return nullptr;
  }
  if (scenario->m_nDeviceCount < 0) scenario->m_nDeviceCount = static_cast<int32_t>(scenario->m_Devices.size());
  return scenario;
}

}  // namespace robotpen
