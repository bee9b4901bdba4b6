#include "Delivery.h"

#include <exception>
#include <utility>

#include "quillet/quillet.h"

namespace vantor {

CDeliveryQueue::CDeliveryQueue(ws_callback callback, ws_incomplete_callback incomplete)
    : m_pCallback(callback), m_pIncomplete(incomplete) {}

CDeliveryQueue::~CDeliveryQueue() { Stop(); }

void CDeliveryQueue::Start() { m_hThread = std::thread([this] { Run(); }); }

void CDeliveryQueue::Push(Inbound message) {
  {
    std::lock_guard lock(m_Lock);
    if (m_bStopping) return;
    m_Queue.push_back(std::move(message));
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
    log_write(2, "vantor::CDeliveryQueue::DropPending, %u undelivered messages dropped at stop",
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

void CDeliveryQueue::Run() {
  for (;;) {
    Inbound message;
    {
      std::unique_lock lock(m_Lock);
      m_Wake.wait(lock, [this] { return m_bStopping || !m_Queue.empty(); });
      if (m_bStopping) return;
      message = std::move(m_Queue.front());
      m_Queue.pop_front();
    }
    try {
      if (message.incomplete)
        m_pIncomplete(message.data, static_cast<uint32_t>(message.size), message.source->Id());
      else
        m_pCallback(message.data, message.source->Id());
    } catch (const std::exception& e) {
      log_write(0, "vantor::CDeliveryQueue::Run, handler failed on conn=%u: %s", message.source->Id(), e.what());
    } catch (...) {
      log_write(0, "vantor::CDeliveryQueue::Run, handler failed on conn=%u", message.source->Id());
    }
    message.source->OnDelivered(message.size);
  }
}

}  // namespace vantor
