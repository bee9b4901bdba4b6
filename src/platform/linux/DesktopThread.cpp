// GTK 3 on a thread of its own. GTK is not thread-safe: it is initialised on this thread and
// every call into it happens here, through jobs queued with g_idle_add (which wakes the
// default main context from any thread).
#include "platform/DesktopThread.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Connecting to a display that accepts but never answers must not hold up the first caller
// for ever: past this, the desktop counts as absent.
constexpr auto kStartTimeout = std::chrono::seconds(5);

enum class State { NotStarted, Running, Unavailable };

struct Desktop {
  std::mutex mutex;
  State state = State::NotStarted;
};

// Deliberately never destroyed: the thread sits in gtk_main until the process ends, and
// static destructors must not pull its state away while it runs.
Desktop& TheDesktop() {
  static Desktop* desktop = new Desktop;
  return *desktop;
}

void DesktopMain(std::shared_ptr<std::promise<bool>> started) {
  // The process locale belongs to the service; GTK would otherwise switch it to the user's.
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) {
    started->set_value(false);
    return;
  }
  started->set_value(true);
  gtk_main();
}

bool EnsureStarted() {
  Desktop& d = TheDesktop();
  std::lock_guard lock(d.mutex);
  if (d.state == State::NotStarted) {
    auto started = std::make_shared<std::promise<bool>>();
    auto result = started->get_future();
    std::thread(DesktopMain, started).detach();
    bool ok = result.wait_for(kStartTimeout) == std::future_status::ready && result.get();
    d.state = ok ? State::Running : State::Unavailable;
  }
  return d.state == State::Running;
}

gboolean RunJob(gpointer data) {
  std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
  (*job)();
  return G_SOURCE_REMOVE;
}

}  // namespace

Result<> RunOnDesktopThread(std::function<void()> job) {
  if (!EnsureStarted()) return Error{Error::Kind::NotFound, 0, "no desktop"};
  g_idle_add(RunJob, new std::function<void()>(std::move(job)));
  return {};
}

}  // namespace platform
