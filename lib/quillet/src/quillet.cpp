// libquillet: the service's log, on spdlog.
//
// Lines go to "quintar.log" beside the executable (rotated at 10 MiB, three files kept) and,
// when stderr is a terminal, to stderr as well. The logger is synchronous and writes every
// line to the file with one write() before log_write returns, so nothing is lost at a crash.
//
// Every call is one line: texts may carry what a page sent, so control characters inside a
// text are written as escapes ("\n", "\r", "\t", "\xHH") and no text can forge a line of
// its own. A text keeps at most 64 KiB. A line cut short in the file (a full disk) is ended before the next one.
#include "quillet/quillet.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "OsFile.h"
#include "platform/ExePath.h"

namespace {

namespace os = quillet::os;

constexpr size_t kMaxFileSize = 10 * 1024 * 1024;
constexpr size_t kMaxFiles = 3;
constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e [%l] [%t] %v";

// The log file, rotated as spdlog's rotating sink does it (quintar.log becomes quintar.1.log,
// and so on up to quintar.3.log), but written with write() itself, so that the sink knows
// how much of a line reached the file. When a line was cut short (a full disk), the next
// write begins with the missing line feed instead of being glued to the cut line.
class CLogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CLogFileSink(std::string path) : m_sPath(std::move(path)) {
    Open(false);
    m_nSize = os::SizeOf(m_hFd);
  }

  ~CLogFileSink() override {
    if (m_hFd >= 0) os::Close(m_hFd);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t text;
    formatter_->format(msg, text);
    if (m_nSize + text.size() > kMaxFileSize && os::SizeOf(m_hFd) > 0) Rotate();
    spdlog::memory_buf_t line;
    if (m_bCutLine) line.push_back('\n');
    line.append(text.data(), text.data() + text.size());
    const size_t written = os::WriteAll(m_hFd, line.data(), line.size());
    const int error = errno;
    m_nSize += written;
    // The file now ends where the write stopped.
    if (written > 0) m_bCutLine = line.data()[written - 1] != '\n';
    if (written < line.size()) spdlog::throw_spdlog_ex("Failed writing to file " + m_sPath, error);
  }

  void flush_() override {}  // every line is written at once; nothing waits in a buffer

 private:
  void Open(bool truncate) {
    m_hFd = os::OpenForAppend(m_sPath, truncate);
    if (m_hFd < 0) spdlog::throw_spdlog_ex("Failed opening file " + m_sPath + " for writing", errno);
  }

  // quintar.2.log -> quintar.3.log, ..., quintar.log -> quintar.1.log, then a fresh quintar.log.
  void Rotate() {
    os::Close(m_hFd);
    m_hFd = -1;
    m_nSize = 0;
    m_bCutLine = false;  // a cut line stays in the old file; the new one starts clean
    for (size_t i = kMaxFiles; i > 0; --i) {
      const std::string from = spdlog::sinks::rotating_file_sink_mt::calc_filename(m_sPath, i - 1);
      if (!os::Exists(from)) continue;
      const std::string to = spdlog::sinks::rotating_file_sink_mt::calc_filename(m_sPath, i);
      if (os::Replace(from, to)) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (os::Replace(from, to)) continue;
      const int error = errno;
      Open(true);  // the file must not grow past its bound even so
      spdlog::throw_spdlog_ex("rotating_file_sink: failed renaming " + from + " to " + to, error);
    }
    Open(true);
  }

  const std::string m_sPath;
  int m_hFd = -1;
  size_t m_nSize = 0;
  bool m_bCutLine = false;
};

std::shared_ptr<spdlog::logger> MakeLogger() {
  std::vector<spdlog::sink_ptr> sinks;
  bool haveFile = false;
  try {
    sinks.push_back(std::make_shared<CLogFileSink>(platform::ExecutableDir() + "quintar.log"));
    haveFile = true;
  } catch (const std::exception&) {
    // No log file (read-only folder, ...): stderr is all that is left.
  }
  if (!haveFile || os::StderrIsTerminal()) sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
  auto logger = std::make_shared<spdlog::logger>("quintar", sinks.begin(), sinks.end());
  // One line end on every system: spdlog's own is CR LF on Windows, and log readers take the
  // file byte for byte.
  logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::local, "\n"));
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  return logger;
}

// Created on first use, so that logging works during static initialisation, and never
// destroyed (nor registered with spdlog), so that threads still logging while the process
// exits find it alive. Every line is flushed, so nothing is left to write at exit.
spdlog::logger* Logger() {
  static const auto* logger = new std::shared_ptr<spdlog::logger>(MakeLogger());
  return logger->get();
}

spdlog::level::level_enum LevelOf(int level) {
  switch (level) {
    case kLogError: return spdlog::level::err;
    case kLogWarning: return spdlog::level::warn;
    case kLogInfo: return spdlog::level::info;
    default: return level < kLogError ? spdlog::level::err : spdlog::level::debug;
  }
}

// The most of one text a line keeps. The service cuts what pages send far below it; this
// bounds every other caller, so that neither one line nor its memory can grow with a text.
constexpr size_t kMaxTextBytes = 64 * 1024;

// vsnprintf: measure first, then format into a buffer of that size, at most kMaxTextBytes;
// a longer text ends in "...(N more bytes)".
std::string Format(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int size = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (size < 0) return std::string("(unprintable log text) ") + format;
  const size_t kept = std::min(static_cast<size_t>(size), kMaxTextBytes);
  std::string text(kept + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(kept);
  if (kept < static_cast<size_t>(size)) text += "...(" + std::to_string(static_cast<size_t>(size) - kept) + " more bytes)";
  return text;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A C1 control character (U+0080..U+009F, such as U+0085 NEXT LINE) in UTF-8: C2 80..C2 9F.
bool IsC1At(const std::string& text, size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xc2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
}

void AppendHex(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 0xf];
}

// The text with every control character written as an escape, so that it stays one line.
std::string Escaped(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && !IsControl(static_cast<unsigned char>(text[i])) && !IsC1At(text, i)) ++i;
  if (i == text.size()) return text;
  std::string out(text, 0, i);
  out.reserve(text.size() + 16);
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (IsControl(c)) {
      AppendHex(out, c);
    } else if (IsC1At(text, i)) {
      AppendHex(out, c);
      AppendHex(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

extern "C" void log_write(int level, const char* format, ...) {
  if (format == nullptr) return;
  std::string text;
  bool formatted = false;
  va_list args;
  va_start(args, format);
  try {
    text = Format(format, args);
    formatted = true;
  } catch (...) {
    // Out of memory: this line is lost, the caller goes on.
  }
  va_end(args);
  if (!formatted) return;
  try {
    // spdlog ends every line itself; a text's own final line feed would double it.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    Logger()->log(LevelOf(level), "{}", Escaped(text));
  } catch (...) {
    // Logging never takes the caller down.
  }
}
