#include "Delivery.h"

#include <chrono>
#include <exception>
#include <utility>

#include "Socket.h"
#include "SpinWait.h"
#include "quillet/quillet.h"

namespace vantor {
namespace {

// While messages come close together (a page that sends its next command as soon as it has the
// reply), the delivery thread polls for the next one this long before it sleeps: a sleeping
// thread costs the I/O thread a wake-up call and the message the time the kernel takes to
// run it again. Polling yields the core to any other thread that wants it. Measured with one
// page sending one command at a time: on two cores a poll of 60 us costs no more CPU per
// command than the sleep and wake-up it spares (30 us catches too few commands, 150 us costs
// more where it misses) and doubles the commands a second; with more cores, where a command
// comes back later (its page's thread is woken on another core) and CPU time is less scarce,
// 150 us.
std::chrono::microseconds NextWait() {
  return std::chrono::microseconds(UsableCores() >= 4 ? 150 : 60);
}

}  // namespace

CDeliveryQueue::CDeliveryQueue(ws_callback callback, ws_incomplete_callback incomplete)
    : m_pCallback(callback), m_pIncomplete(incomplete), m_NextWait(NextWait()) {}

CDeliveryQueue::~CDeliveryQueue() { Stop(); }

void CDeliveryQueue::Start() { m_hThread = std::thread([this] { Run(); }); }

void CDeliveryQueue::Push(Inbound message) {
  {
    std::lock_guard lock(m_Lock);
    if (m_bStopping) return;
    m_Queue.push_back(std::move(message));
    m_LastPushAt = std::chrono::steady_clock::now();
    m_nPushed.store(m_nPushed.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  m_Wake.notify_one();
}

void CDeliveryQueue::DropPending() {
  std::deque<Inbound> dropped;
  {
    std::lock_guard lock(m_Lock);
    dropped.swap(m_Queue);
  }
  if (!dropped.empty())
    log_write(kLogInfo, "vantor::CDeliveryQueue::DropPending, %u undelivered messages dropped at stop",
              static_cast<unsigned>(dropped.size()));
}

void CDeliveryQueue::Stop() {
  {
    std::lock_guard lock(m_Lock);
    m_bStopping = true;
  }
  m_Wake.notify_all();
  if (m_hThread.joinable()) m_hThread.join();
  DropPending();
}

// A command's log lines (the dispatcher's, its handler's) reach the file in one write: they
// are gathered while it is handled and written before anything is sent to a page (ws_send,
// ws_send2) and once its handler returns, before the next message is taken up.
void CDeliveryQueue::Run() {
  log_gather(1);
  for (;;) {
    Inbound message;
    {
      std::unique_lock lock(m_Lock);
      AwaitNext(lock);
      if (m_bStopping) {
        log_gather(0);
        return;
      }
      message = std::move(m_Queue.front());
      m_Queue.pop_front();
    }
    try {
      if (message.incomplete)
        m_pIncomplete(message.data, static_cast<uint32_t>(message.size), message.source->Id());
      else
        m_pCallback(message.data, message.source->Id());
    } catch (const std::exception& e) {
      log_write(kLogError, "vantor::CDeliveryQueue::Run, handler failed on conn=%u: %s", message.source->Id(), e.what());
    } catch (...) {
      log_write(kLogError, "vantor::CDeliveryQueue::Run, handler failed on conn=%u", message.source->Id());
    }
    log_flush();
    // Its memory goes before its page may read again.
    message.owner.reset();
    message.source->OnDelivered(message.held);
  }
}

// Returns with the lock held and a message queued, or at stop. The wait for the last message
// decides whether to poll for the next: one that came within m_NextWait suggests another will.
void CDeliveryQueue::AwaitNext(std::unique_lock<std::mutex>& lock) {
  if (m_bStopping || !m_Queue.empty()) return;
  const uint64_t seen = m_nPushed.load(std::memory_order_relaxed);
  const auto start = std::chrono::steady_clock::now();
  if (m_bLastWaitShort && CSpinWait::Worthwhile()) {
    lock.unlock();
    CSpinWait wait(m_NextWait);
    while (m_nPushed.load(std::memory_order_acquire) == seen && wait.Again()) {
    }
    lock.lock();
  }
  m_Wake.wait(lock, [this] { return m_bStopping || !m_Queue.empty(); });
  // Up to when the message came, not to when this thread ran again: a sleeping thread's own
  // wake-up would otherwise count, and once asleep it would never find a wait short again.
  m_bLastWaitShort = m_LastPushAt - start < m_NextWait;
}

}  // namespace vantor
