#include "Delivery.h"

#include <exception>
#include <utility>

#include "quillet/quillet.h"

namespace vantor {

CDeliveryQueue::CDeliveryQueue(ws_callback callback, ws_incomplete_callback incomplete)
    : m_callback(callback), m_incomplete(incomplete) {}

CDeliveryQueue::~CDeliveryQueue() { Stop(); }

void CDeliveryQueue::Start() { m_thread = std::thread([this] { Run(); }); }

void CDeliveryQueue::Push(CInbound message) {
  {
    std::lock_guard lock(m_lock);
    if (m_stopping) return;
    m_queue.push_back(std::move(message));
  }
  m_wake.notify_one();
}

void CDeliveryQueue::DropPending() {
  std::deque<CInbound> dropped;
  {
    std::lock_guard lock(m_lock);
    dropped.swap(m_queue);
  }
  if (!dropped.empty())
    log_write(2, "vantor::CDeliveryQueue::DropPending, %u undelivered messages dropped at stop",
              static_cast<unsigned>(dropped.size()));
}

void CDeliveryQueue::Stop() {
  {
    std::lock_guard lock(m_lock);
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  DropPending();
}

void CDeliveryQueue::Run() {
  for (;;) {
    CInbound message;
    {
      std::unique_lock lock(m_lock);
      m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      if (m_stopping) return;
      message = std::move(m_queue.front());
      m_queue.pop_front();
    }
    try {
      if (message.m_bIncomplete)
        m_incomplete(message.m_data, static_cast<uint32_t>(message.m_size), message.m_source->Id());
      else
        m_callback(message.m_data, message.m_source->Id());
    } catch (const std::exception& e) {
      log_write(0, "vantor::CDeliveryQueue::Run, handler failed on conn=%u: %s", message.m_source->Id(), e.what());
    } catch (...) {
      log_write(0, "vantor::CDeliveryQueue::Run, handler failed on conn=%u", message.m_source->Id());
    }
    message.m_source->OnDelivered(message.m_size);
  }
}

}  // namespace vantor
