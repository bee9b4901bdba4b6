// CSession's reads: a message piece by piece, the bound of what its buffers hold across all
// pages, the hand-over to the delivery thread and the back-pressure that pauses a page.
// A piece of SessionImpl.h, included at its end.
#pragma once

namespace vantor::session {

// A connection stops being read while this much of it waits for the delivery thread.
inline constexpr size_t kInboundMessages = 64;
inline constexpr uint64_t kInboundBytes = 64ull * 1024 * 1024;
// Byte 2 (the byte-order flag) is the third byte.
inline constexpr size_t kIncompleteMinimum = 3;

// A message is read piece by piece as its bytes arrive, into a buffer that grows with them:
// what it holds, unfinished and then waiting for the delivery thread, is counted against the
// bound of all pages together before the buffer grows.
template <class NextLayer>
void CSession<NextLayer>::DoRead() {
  size_t room = 0;
  const CMessageBuffer::Room made = m_ReadBuffer.MakeRoom(m_Ws.read_size_hint(m_ReadBuffer.Bytes()), room);
  if (made != CMessageBuffer::Room::Made) {
    FailOverPendingBound(made == CMessageBuffer::Room::NoMemory);
    return;
  }
  m_Ws.async_read_some(m_ReadBuffer.Bytes(), room,
                       beast::bind_front_handler(&CSession::OnReadSome, this->shared_from_this()));
}

template <class NextLayer>
void CSession<NextLayer>::OnReadSome(beast::error_code ec, size_t) {
  if (ec) {
    OnReadEnded(ec);
    return;
  }
  if (m_Ws.is_message_done()) {
    OnRead();
    return;
  }
  DoRead();
}

// Too much is waiting across all pages, unfinished or for the delivery thread: this page's
// message is the one that would pass the bound. Its bytes are let go and it is closed as a
// message too big (1009); the other pages go on, and what this page sent whole before is
// still handled.
template <class NextLayer>
void CSession<NextLayer>::FailOverPendingBound(bool noMemory) {
  if (noMemory)
    log_write(kLogError, "vantor::CSession::OnRead, conn=%u: no memory for its message; closing with 1009", m_nId);
  else
    log_write(kLogWarning,
              "vantor::CSession::OnRead, conn=%u: messages of all pages, arriving and waiting, would pass %llu bytes "
              "(MAX_PENDING_BYTES); closing with 1009",
              m_nId, static_cast<unsigned long long>(m_stRun.pending.Limit()));
  m_ReadBuffer.Free();
  m_nReadState = ReadState::Ended;
  m_Outbox.DropMessages();
  m_nCloseCode = websocket::close_code::too_big;
  CloseWhenWritten();
}

template <class NextLayer>
void CSession<NextLayer>::OnRead() {
  if (!m_Ws.got_binary()) {
    log_write(kLogWarning, "vantor::CSession::OnRead, conn=%u: text message of %u bytes ignored", m_nId,
              static_cast<unsigned>(m_ReadBuffer.Bytes().size()));
    m_ReadBuffer.Free();
    DoRead();
    return;
  }
  // The message's own buffer, with its share of the bound, travels to the delivery thread;
  // the next read gets a new one.
  auto owner = std::make_shared<CMessageBuffer>(std::move(m_ReadBuffer));
  m_ReadBuffer = CMessageBuffer(m_stRun.pending);
  auto* data = static_cast<uint8_t*>(owner->Bytes().data().data());
  const size_t size = owner->Bytes().size();
  const uint64_t held = owner->Held();
  const bool whole = CheckMessage(data, size, m_nId);
  // A message cut short still shows the service its byte-order flag (byte 2), when it has one.
  const bool forFlag = !whole && size >= kIncompleteMinimum && m_stRun.delivery.TakesIncomplete();
  if ((whole || forFlag) && !m_stRun.stopping) {
    ++m_nPendingCount;
    m_nPendingBytes += held;
    m_stRun.delivery.Push(Inbound{this->shared_from_this(), std::move(owner), data, size, held, !whole});
  }
  owner.reset();  // one not handed over is let go before the next read counts again
  ContinueReading();
}

template <class NextLayer>
bool CSession<NextLayer>::OverInboundBound() const {
  return m_nPendingCount >= kInboundMessages || m_nPendingBytes >= kInboundBytes;
}

// Inbound back-pressure. The pause is set before the bound is checked again, and the
// delivery thread lowers the counts before it looks at the read state, so a delivery that
// ends in between is seen by one side or the other.
template <class NextLayer>
void CSession<NextLayer>::ContinueReading() {
  if (!OverInboundBound()) {
    DoRead();
    return;
  }
  m_nReadState = ReadState::Paused;
  if (!OverInboundBound()) {
    m_nReadState = ReadState::Reading;
    DoRead();
  }
}

template <class NextLayer>
void CSession<NextLayer>::MaybeResume() {
  if (m_nReadState == ReadState::Paused && !OverInboundBound()) {
    m_nReadState = ReadState::Reading;
    DoRead();
  }
}

template <class NextLayer>
void CSession<NextLayer>::OnReadEnded(beast::error_code ec) {
  m_ReadBuffer.Free();
  m_nReadState = ReadState::Ended;
  if (m_nState == SessionState::Open) m_nState = SessionState::Ended;
  if (ec == websocket::error::closed)
    log_write(kLogInfo, "vantor::CSession::OnRead, conn=%u closed (code %u)", m_nId,
              static_cast<unsigned>(m_Ws.reason().code));
  else if (ec != net::error::operation_aborted)
    log_write(kLogInfo, "vantor::CSession::OnRead, conn=%u ended: %s", m_nId, ec.message().c_str());
  m_Outbox.Close();
  m_Outbox.DropMessages();
}

}  // namespace vantor::session
