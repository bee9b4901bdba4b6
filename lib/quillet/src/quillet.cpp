// libquillet: the service's log, on spdlog.
//
// Lines go to "quintar.log" beside the executable (rotated at 10 MiB, three files kept) and,
// when stderr is a terminal, to stderr as well. The logger is synchronous: a line reaches the
// file with one write() before log_write returns, except the lines of a thread that gathers
// them (log_gather: the WebSocket library's delivery thread, for the lines of one command),
// which wait in the sink's buffer and go out with one write at log_flush, at the next line
// of a thread that does not gather, or, at a crash, from the crash handler (OsFile.h): so no
// line is lost at a crash, and the file holds every line in the order of the calls.
//
// Every call is one line: texts may carry what a page sent, so control characters inside a
// text are written as escapes ("\n", "\r", "\t", "\xHH") and no text can forge a line of
// its own. A text keeps at most 64 KiB. A line cut short in the file (a full disk) is ended before the next one.
#include "quillet/quillet.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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

// Whether this thread's lines wait to be written together (log_gather).
thread_local bool t_bGathers = false;

// The log file, rotated as spdlog's rotating sink does it (quintar.log becomes quintar.1.log,
// and so on up to quintar.3.log), but written with write() itself, so that the sink knows
// how much of a line reached the file. When a line was cut short (a full disk), the next
// write begins with the missing line feed instead of being glued to the cut line.
//
// Lines that wait (see above) are kept in m_Waiting, a buffer that never moves, so that the
// crash handler can write it without a lock: a line is counted in m_nWaiting only once it is
// whole there. Every line goes through that buffer when it fits, so that the lines that
// waited and the one that comes leave in one write.
class CLogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CLogFileSink(std::string path) : m_sPath(std::move(path)) {
    Open(false);
    m_nSize = os::SizeOf(m_hFd);
  }

  ~CLogFileSink() override {
    if (m_hFd >= 0) os::Close(m_hFd);
  }

  // From a crash handler: what waits, as it stands, with no lock (the process is ending).
  void WriteAtCrash() {
    const size_t waiting = m_nWaiting.load(std::memory_order_acquire);
    if (waiting > 0 && m_hFd >= 0) os::WriteAll(m_hFd, m_Waiting.data(), waiting);
  }

  bool AnyWaiting() const { return m_nWaiting.load(std::memory_order_relaxed) > 0; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    const size_t waiting = m_nWaiting.load(std::memory_order_relaxed);
    if (m_nSize + waiting + line.size() > kMaxFileSize && os::SizeOf(m_hFd) + waiting > 0) {
      WriteWaiting();
      Rotate();
    }
    if (!Keep(line.data(), line.size())) {
      // Larger than the buffer: what waits goes first, then the line on its own.
      WriteWaiting();
      if (!Keep(line.data(), line.size())) {
        Write(line.data(), line.size());
        return;
      }
    }
    if (!t_bGathers) WriteWaiting();
  }

  void flush_() override { WriteWaiting(); }

 private:
  static constexpr size_t kWaitingBytes = 32 * 1024;

  // Appends a line to what waits, after the line feed a line cut short in the file lacks.
  bool Keep(const char* data, size_t size) {
    size_t at = m_nWaiting.load(std::memory_order_relaxed);
    const size_t end = at == 0 && m_bCutLine ? 1 : 0;
    if (at + end + size > m_Waiting.size()) return false;
    if (end != 0) m_Waiting[at++] = '\n';
    std::copy(data, data + size, m_Waiting.data() + at);
    m_nWaiting.store(at + size, std::memory_order_release);
    return true;
  }

  void WriteWaiting() {
    const size_t waiting = m_nWaiting.load(std::memory_order_relaxed);
    if (waiting == 0) return;
    m_nWaiting.store(0, std::memory_order_release);
    Write(m_Waiting.data(), waiting);
  }

  // `data` starts a line, or is the line feed of one cut short before it.
  void Write(const char* data, size_t size) {
    spdlog::memory_buf_t withEnd;
    if (m_bCutLine && data[0] != '\n') {
      withEnd.push_back('\n');
      withEnd.append(data, data + size);
      data = withEnd.data();
      size = withEnd.size();
    }
    const size_t written = os::WriteAll(m_hFd, data, size);
    const int error = errno;
    m_nSize += written;
    // The file now ends where the write stopped.
    if (written > 0) m_bCutLine = data[written - 1] != '\n';
    if (written < size) spdlog::throw_spdlog_ex("Failed writing to file " + m_sPath, error);
  }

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
  std::array<char, kWaitingBytes> m_Waiting{};
  std::atomic<size_t> m_nWaiting{0};
};

// The file sink, for log_flush's quick look and for the crash handler.
CLogFileSink* g_pFileSink = nullptr;

void WriteWaitingAtCrash() {
  if (g_pFileSink != nullptr) g_pFileSink->WriteAtCrash();
}

std::shared_ptr<spdlog::logger> MakeLogger() {
  std::vector<spdlog::sink_ptr> sinks;
  bool haveFile = false;
  try {
    auto file = std::make_shared<CLogFileSink>(platform::ExecutableDir() + "quintar.log");
    g_pFileSink = file.get();  // the logger, and so the sink, is never destroyed
    sinks.push_back(std::move(file));
    haveFile = true;
    os::OnCrash(WriteWaitingAtCrash);
  } catch (const std::exception&) {
    // No log file (read-only folder, ...): stderr is all that is left.
  }
  if (!haveFile || os::StderrIsTerminal()) sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
  auto logger = std::make_shared<spdlog::logger>("quintar", sinks.begin(), sinks.end());
  // One line end on every system: spdlog's own is CR LF on Windows, and log readers take the
  // file byte for byte.
  logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::local, "\n"));
  logger->set_level(spdlog::level::trace);
  // Every sink writes each line whole before log_write returns (the file sink above, but for
  // the lines that wait, and spdlog's terminal sink, which flushes its stream itself): only
  // log_flush asks for a flush.
  logger->flush_on(spdlog::level::off);
  return logger;
}

// Created on first use, so that logging works during static initialisation, and never
// destroyed (nor registered with spdlog), so that threads still logging while the process
// exits find it alive. Lines wait only while a thread gathers them and that thread flushes
// them; at a crash the crash handler writes them.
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

// A text formats into `small` when it fits (almost every line), else into `large`; at most
// kMaxTextBytes are kept, and a longer text ends in "...(N more bytes)". Returns the text.
constexpr size_t kSmallText = 1024;

std::string_view Format(char (&small)[kSmallText], std::string& large, const char* format, va_list args) {
  va_list first;
  va_copy(first, args);
  const int size = std::vsnprintf(small, sizeof small, format, first);
  va_end(first);
  if (size < 0) {
    large = std::string("(unprintable log text) ") + format;
    return large;
  }
  if (static_cast<size_t>(size) < sizeof small) return std::string_view(small, static_cast<size_t>(size));
  const size_t kept = std::min(static_cast<size_t>(size), kMaxTextBytes);
  large.assign(kept + 1, '\0');
  std::vsnprintf(large.data(), large.size(), format, args);
  large.resize(kept);
  if (kept < static_cast<size_t>(size)) large += "...(" + std::to_string(static_cast<size_t>(size) - kept) + " more bytes)";
  return large;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A C1 control character (U+0080..U+009F, such as U+0085 NEXT LINE) in UTF-8: C2 80..C2 9F.
bool IsC1At(std::string_view text, size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xc2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
}

void AppendHex(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 0xf];
}

// Where the first character to escape is, or the text's size.
size_t FirstToEscape(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && !IsControl(static_cast<unsigned char>(text[i])) && !IsC1At(text, i)) ++i;
  return i;
}

// The text with every control character written as an escape, so that it stays one line;
// `from` is FirstToEscape's answer.
std::string Escaped(std::string_view text, size_t from) {
  std::string out(text.substr(0, from));
  out.reserve(text.size() + 16);
  for (size_t i = from; i < text.size(); ++i) {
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
  char small[kSmallText];
  std::string large;
  std::string_view text;
  bool formatted = false;
  va_list args;
  va_start(args, format);
  try {
    text = Format(small, large, format, args);
    formatted = true;
  } catch (...) {
    // Out of memory: this line is lost, the caller goes on.
  }
  va_end(args);
  if (!formatted) return;
  try {
    // spdlog ends every line itself; a text's own final line feed would double it.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const size_t escape = FirstToEscape(text);
    std::string escaped;
    if (escape < text.size()) {
      escaped = Escaped(text, escape);
      text = escaped;
    }
    Logger()->log(LevelOf(level), spdlog::string_view_t(text.data(), text.size()));
  } catch (...) {
    // Logging never takes the caller down.
  }
}

extern "C" void log_gather(int on) {
  if (!on) log_flush();
  t_bGathers = on != 0;
}

extern "C" void log_flush(void) {
  if (!t_bGathers || g_pFileSink == nullptr || !g_pFileSink->AnyWaiting()) return;
  try {
    Logger()->flush();
  } catch (...) {
    // Logging never takes the caller down.
  }
}
