// CSession's writes: the outbox's results, the I/O thread's writer for what waits, and the
// close, whose frame goes out behind what was queued. A piece of SessionImpl.h, included at
// its end.
#pragma once

namespace vantor::session {

// Any thread: what a hand-over to the outbox leaves for the I/O thread to do.
template <class NextLayer>
void CSession<NextLayer>::Settle(COutbox::Result result) {
  if (result == COutbox::Result::StartWriter)
    net::post(m_Ws.get_executor(), [self = this->shared_from_this()] { self->DoWrite(); });
  else if (result == COutbox::Result::OverLimit)
    net::post(m_Ws.get_executor(), [self = this->shared_from_this()] { self->OutboxOverLimit(); });
}

template <class NextLayer>
void CSession<NextLayer>::OutboxOverLimit() {
  if (IsClosing()) return;
  log_write(kLogWarning, "vantor::CSession::Send, conn=%u: more than %llu bytes wait to be sent, the page does not read; closing",
            m_nId, static_cast<unsigned long long>(m_stRun.settings.sendQueueLimit));
  Abort();
}

// What waits, in gathered writes, until nothing does: a burst of messages to this page (pen
// points) leaves in full packets, with one send for many.
template <class NextLayer>
void CSession<NextLayer>::DoWrite() {
  if (!m_Outbox.TakeWrite(m_WriteBuffers)) {
    m_Ws.next_layer().WriterEnded();
    return;
  }
  net::async_write(m_Ws.next_layer().Transport(), m_WriteBuffers,
                   beast::bind_front_handler(&CSession::OnWrite, this->shared_from_this()));
}

template <class NextLayer>
void CSession<NextLayer>::OnWrite(beast::error_code ec, size_t bytes) {
  const size_t messages = m_Outbox.Written(bytes);
  // A stop waits for pages that still take what was queued for them.
  if (m_stRun.stopping.load(std::memory_order_relaxed)) m_stRun.stopProgress += messages;
  if (ec) {
    if (ec != net::error::operation_aborted && ec != websocket::error::closed)
      log_write(kLogInfo, "vantor::CSession::OnWrite, conn=%u: %s", m_nId, ec.message().c_str());
    m_Outbox.Fail();
    m_Ws.next_layer().WriterEnded();
    return;
  }
  DoWrite();
}

// A page over its send-queue cap: a close frame would wait behind the bytes it does not
// read, so the transport is dropped.
template <class NextLayer>
void CSession<NextLayer>::Abort() {
  m_nState = SessionState::Closing;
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

// The close frame is queued behind what waits; no message is taken after it.
template <class NextLayer>
void CSession<NextLayer>::CloseWhenWritten() {
  m_nState = SessionState::Closing;
  m_Outbox.Close();
  StartClose();
}

template <class NextLayer>
void CSession<NextLayer>::StartClose() {
  m_Ws.async_close(m_nCloseCode,
                   [self = this->shared_from_this()](beast::error_code ec) {
                     if (ec && ec != net::error::operation_aborted)
                       log_write(kLogInfo, "vantor::CSession::Close, conn=%u: %s", self->m_nId, ec.message().c_str());
                   });
}

}  // namespace vantor::session
