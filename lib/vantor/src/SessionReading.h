// CSession's reads: a message piece by piece, the bound of what waits unfinished across all
// pages, the hand-over to the delivery thread and the back-pressure that pauses a page.
// A piece of SessionImpl.h, included at its end.
#pragma once

namespace vantor::session {

// A connection stops being read while this much of it waits for the delivery thread.
inline constexpr size_t kInboundMessages = 64;
inline constexpr uint64_t kInboundBytes = 64ull * 1024 * 1024;
// Byte 2 (the byte-order flag) is the third byte.
inline constexpr size_t kIncompleteMinimum = 3;

// A message is read piece by piece as its bytes arrive, so that what waits unfinished is
// counted against the bound of all pages together (no size limit per piece: the buffer
// grows as it did for a whole-message read).
template <class NextLayer>
void CSession<NextLayer>::DoRead() {
  m_Ws.async_read_some(m_ReadBuffer, 0, beast::bind_front_handler(&CSession::OnReadSome, this->shared_from_this()));
}

template <class NextLayer>
void CSession<NextLayer>::OnReadSome(beast::error_code ec, size_t bytes) {
  if (ec) {
    OnReadEnded(ec);
    return;
  }
  if (m_Ws.is_message_done()) {
    ReleasePartial();
    OnRead();
    return;
  }
  if (!ReservePartial(bytes)) {
    FailOverPendingBound();
    return;
  }
  DoRead();
}

// The bytes of this page's unfinished message join those of every page; false when the sum
// passes MAX_PENDING_BYTES (nothing is then held for this page).
template <class NextLayer>
bool CSession<NextLayer>::ReservePartial(size_t bytes) {
  m_nPartialBytes += bytes;
  const uint64_t total = m_stRun.partialBytes.fetch_add(bytes) + bytes;
  if (total <= m_stRun.settings.maxPendingBytes) return true;
  ReleasePartial();
  return false;
}

template <class NextLayer>
void CSession<NextLayer>::ReleasePartial() {
  if (m_nPartialBytes == 0) return;
  m_stRun.partialBytes -= m_nPartialBytes;
  m_nPartialBytes = 0;
}

// Too much is waiting unfinished across all pages: this page's message is the one that
// would pass the bound. Its bytes are let go and it is closed as a message too big (1009);
// the other pages go on.
template <class NextLayer>
void CSession<NextLayer>::FailOverPendingBound() {
  log_write(1,
            "vantor::CSession::OnRead, conn=%u: unfinished messages of all pages would pass %llu bytes "
            "(MAX_PENDING_BYTES); closing with 1009",
            m_nId, static_cast<unsigned long long>(m_stRun.settings.maxPendingBytes));
  m_ReadBuffer = beast::flat_buffer();
  m_nReadState = ReadState::Ended;
  DropQueued();
  m_nCloseCode = websocket::close_code::too_big;
  CloseWhenWritten();
}

template <class NextLayer>
void CSession<NextLayer>::OnRead() {
  if (!m_Ws.got_binary()) {
    log_write(1, "vantor::CSession::OnRead, conn=%u: text message of %u bytes ignored", m_nId,
              static_cast<unsigned>(m_ReadBuffer.size()));
    m_ReadBuffer.clear();
    DoRead();
    return;
  }
  // The message's own buffer travels to the delivery thread; the next read gets a new one.
  auto owner = std::make_shared<beast::flat_buffer>(std::move(m_ReadBuffer));
  m_ReadBuffer = beast::flat_buffer();
  auto* data = static_cast<uint8_t*>(owner->data().data());
  const size_t size = owner->size();
  const bool whole = CheckMessage(data, size, m_nId);
  // A message cut short still shows the service its byte-order flag (byte 2), when it has one.
  const bool forFlag = !whole && size >= kIncompleteMinimum && m_stRun.delivery.TakesIncomplete();
  if ((whole || forFlag) && !m_stRun.stopping) {
    ++m_nPendingCount;
    m_nPendingBytes += size;
    m_stRun.delivery.Push(Inbound{this->shared_from_this(), std::move(owner), data, size, !whole});
  }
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
  ReleasePartial();
  m_nReadState = ReadState::Ended;
  if (m_nState == SessionState::Open) m_nState = SessionState::Ended;
  if (ec == websocket::error::closed)
    log_write(2, "vantor::CSession::OnRead, conn=%u closed (code %u)", m_nId,
              static_cast<unsigned>(m_Ws.reason().code));
  else if (ec != net::error::operation_aborted)
    log_write(2, "vantor::CSession::OnRead, conn=%u ended: %s", m_nId, ec.message().c_str());
  DropQueued();
}

}  // namespace vantor::session
