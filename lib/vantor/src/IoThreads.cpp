#include "IoThreads.h"

#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include "Delivery.h"
#include "SpinWait.h"
#include "quillet/quillet.h"

namespace vantor {
namespace {

namespace net = boost::asio;

// How long a thread that handed a command over polls for its reply before it sleeps in the
// kernel again: longer than most handlers take, short enough that a slow one (a file get)
// costs little. Polling yields the core to any other thread that wants it.
constexpr auto kReplyWait = std::chrono::microseconds(200);

// A command that the delivery thread has not begun within this time waits behind others (or
// for a core): its reply will wake the thread instead.
constexpr auto kTakeUpWait = std::chrono::microseconds(20);

}  // namespace

CIoThreads::CIoThreads(int threads, CDeliveryQueue& delivery) : m_Delivery(delivery) {
  for (int i = 0; i < threads; ++i) {
    // One thread per context: Asio then takes no care of other threads waiting on it.
    m_Contexts.push_back(std::make_unique<net::io_context>(1));
    m_Work.push_back(net::make_work_guard(*m_Contexts.back()));
  }
}

CIoThreads::~CIoThreads() = default;

net::io_context& CIoThreads::Next() { return *m_Contexts[m_nNext.fetch_add(1) % m_Contexts.size()]; }

void CIoThreads::Run() {
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < m_Contexts.size(); ++i)
    helpers.emplace_back([this, i] { RunContext(*m_Contexts[i]); });
  RunContext(Main());
  for (std::thread& helper : helpers) helper.join();
}

void CIoThreads::Stop() {
  for (auto& io : m_Contexts) io->stop();
}

void CIoThreads::RunContext(net::io_context& io) {
  for (;;) {
    try {
      while (io.run_one() != 0) CatchReply(io);
      return;
    } catch (const std::exception& e) {
      log_write(0, "vantor::CServer::Run, %s", e.what());
    }
  }
}

// A command this thread read is with the delivery thread, and its reply will be posted back
// here within microseconds: polling for it meanwhile spares the thread a sleep in the kernel
// and the delivery thread the wake-up that would end it.
void CIoThreads::CatchReply(net::io_context& io) {
  using Awaited = CDeliveryQueue::Awaited;
  if (m_Delivery.AwaitedByThisThread() == Awaited::No || !CSpinWait::Worthwhile()) return;
  // One thread polls at a time: several would take the cores that the delivery thread and
  // the pages need, where there are few.
  if (m_bPolling.exchange(true, std::memory_order_acquire)) return;
  // Released however the poll ends, a handler's exception included.
  const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> polling(
      &m_bPolling, [](std::atomic<bool>* flag) { flag->store(false, std::memory_order_release); });
  const auto start = std::chrono::steady_clock::now();
  CSpinWait wait(kReplyWait);
  bool caught = true;
  while (caught) {
    const Awaited awaited = m_Delivery.AwaitedByThisThread();
    if (awaited == Awaited::No) break;
    if (awaited == Awaited::Queued && std::chrono::steady_clock::now() - start > kTakeUpWait)
      caught = false;
    else  // the thread's other connections are served meanwhile
      caught = wait.Again([&io] { io.poll(); }) && !io.stopped();
  }
  if (caught) io.poll();  // the reply, posted before the handler returned
}

}  // namespace vantor
