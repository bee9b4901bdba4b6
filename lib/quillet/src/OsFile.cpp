#include "OsFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>

namespace quillet::os {

int OpenForAppend(const std::string& path, bool truncate) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0666);
}

void Close(int fd) { ::close(fd); }

size_t SizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

size_t WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return done;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool Replace(const std::string& from, const std::string& to) {
  ::unlink(to.c_str());
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO); }

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
void (*g_pOnCrash)() = nullptr;
struct sigaction g_Before[sizeof kCrashSignals / sizeof kCrashSignals[0]];

// Writes, then hands the signal to whoever had it before, put back: a fault happens again
// as the handler returns, with its own details for the previous handler (or the default
// action); a signal that was sent (an abort among them) is sent again.
void OnCrashSignal(int signal, siginfo_t* info, void*) {
  if (void (*write)() = g_pOnCrash) {
    g_pOnCrash = nullptr;
    write();
  }
  for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
    if (kCrashSignals[i] == signal) ::sigaction(signal, &g_Before[i], nullptr);
  if (info == nullptr || info->si_code <= 0 || signal == SIGABRT) ::raise(signal);
}

}  // namespace

void OnCrash(void (*write)()) {
  g_pOnCrash = write;
  struct sigaction action {};
  action.sa_sigaction = OnCrashSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;  // the alternate stack, where a thread has one
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
    ::sigaction(kCrashSignals[i], &action, &g_Before[i]);
}

}  // namespace quillet::os
