// CSession's writes: the send queue with its cap, corking for bursts, and the close, which
// waits for what was queued. A piece of SessionImpl.h, included at its end.
#pragma once

namespace vantor::session {

template <class NextLayer>
void CSession<NextLayer>::Enqueue(const SharedMessage& message) {
  if (m_nState != SessionState::Accepting && m_nState != SessionState::Open) return;
  if (m_nQueuedBytes + message->size() > m_stRun.settings.sendQueueLimit) {
    log_write(1, "vantor::CSession::Send, conn=%u: more than %llu bytes wait to be sent, the page does not read; closing",
              m_nId, static_cast<unsigned long long>(m_stRun.settings.sendQueueLimit));
    Abort();
    return;
  }
  m_Queue.push_back(message);
  m_nQueuedBytes += message->size();
  if (m_nState == SessionState::Open && !m_bWriting) DoWrite();
}

template <class NextLayer>
void CSession<NextLayer>::SetCork(bool on) {
  if (m_bCorked == on) return;
  m_bCorked = on;
  SetTcpCork(beast::get_lowest_layer(m_Ws).socket().native_handle(), on);
}

template <class NextLayer>
void CSession<NextLayer>::DoWrite() {
  // While more messages wait behind this one, hold the socket so that a burst (pen points
  // to many pages) leaves in full packets rather than one send and one wake-up per message;
  // the last message of the burst is written uncorked, which sends everything.
  SetCork(m_Queue.size() > 1);
  m_bWriting = true;
  m_Ws.async_write(net::buffer(*m_Queue.front()),
                   beast::bind_front_handler(&CSession::OnWrite, this->shared_from_this()));
}

template <class NextLayer>
void CSession<NextLayer>::OnWrite(beast::error_code ec, size_t) {
  m_bWriting = false;
  if (ec) {
    if (ec != net::error::operation_aborted && ec != websocket::error::closed)
      log_write(2, "vantor::CSession::OnWrite, conn=%u: %s", m_nId, ec.message().c_str());
    DropQueued();
    return;
  }
  m_nQueuedBytes -= m_Queue.front()->size();
  m_Queue.pop_front();
  // A stop waits for pages that still take what was queued for them.
  if (m_stRun.stopping.load(std::memory_order_relaxed)) ++m_stRun.stopProgress;
  if (!m_Queue.empty()) {
    DoWrite();
  } else if (m_nState == SessionState::CloseAfterWrites) {
    m_nState = SessionState::Closing;
    StartClose();
  }
}

// Forgets what waits to be sent, except a message being written (its bytes are in use).
template <class NextLayer>
void CSession<NextLayer>::DropQueued() {
  while (m_Queue.size() > (m_bWriting ? 1u : 0u)) m_Queue.pop_back();
  m_nQueuedBytes = m_Queue.empty() ? 0 : m_Queue.front()->size();
}

// A page over its send-queue cap: a close frame would wait behind the bytes it does not
// read, so the transport is dropped.
template <class NextLayer>
void CSession<NextLayer>::Abort() {
  m_nState = SessionState::Closing;
  DropQueued();
  CloseTransport();
}

// Stop: what was queued is still sent, then the close frame.
template <class NextLayer>
void CSession<NextLayer>::DoClose() {
  if (IsClosing()) return;
  if (m_nState != SessionState::Open) {
    m_nState = SessionState::Closing;
    if (m_bAwaitingOrigin) StopWaitingForOrigin();
    CloseTransport();
    return;
  }
  CloseWhenWritten();
}

// The close frame goes out now, or after the message being written.
template <class NextLayer>
void CSession<NextLayer>::CloseWhenWritten() {
  if (m_bWriting) {
    m_nState = SessionState::CloseAfterWrites;
    return;
  }
  m_nState = SessionState::Closing;
  StartClose();
}

template <class NextLayer>
void CSession<NextLayer>::StartClose() {
  m_Ws.async_close(m_nCloseCode,
                   [self = this->shared_from_this()](beast::error_code ec) {
                     if (ec && ec != net::error::operation_aborted)
                       log_write(2, "vantor::CSession::Close, conn=%u: %s", self->m_nId, ec.message().c_str());
                   });
}

}  // namespace vantor::session
