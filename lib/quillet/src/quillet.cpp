// libquillet: the service's log, on spdlog.
//
// Lines go to "quintar.log" beside the executable (rotated at 10 MiB, three files kept) and,
// when stderr is a terminal, to stderr as well. The logger is synchronous and flushes every
// line, so a line is in the file when log_write returns and nothing is lost at a crash.
#include "quillet/quillet.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "platform/ExePath.h"

namespace {

constexpr size_t kMaxFileSize = 10 * 1024 * 1024;
constexpr size_t kMaxFiles = 3;
constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e [%l] [%t] %v";

std::shared_ptr<spdlog::logger> MakeLogger() {
  std::vector<spdlog::sink_ptr> sinks;
  bool haveFile = false;
  try {
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        platform::ExecutableDir() + "quintar.log", kMaxFileSize, kMaxFiles));
    haveFile = true;
  } catch (const std::exception&) {
    // No log file (read-only folder, ...): stderr is all that is left.
  }
  if (!haveFile || ::isatty(STDERR_FILENO)) sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
  auto logger = std::make_shared<spdlog::logger>("quintar", sinks.begin(), sinks.end());
  logger->set_pattern(kPattern);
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
    case 0: return spdlog::level::err;
    case 1: return spdlog::level::warn;
    case 2: return spdlog::level::info;
    default: return level < 0 ? spdlog::level::err : spdlog::level::debug;
  }
}

// vsnprintf of any length: measure first, then format into a buffer of that size.
std::string Format(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int size = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (size < 0) return std::string("(unprintable log text) ") + format;
  std::string text(static_cast<size_t>(size) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(size));
  return text;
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
  // spdlog ends every line itself; a text's own final line feed would double it.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  try {
    Logger()->log(LevelOf(level), "{}", text);
  } catch (...) {
    // Logging never takes the caller down.
  }
}
