// Beast's next layer under a session's WebSocket, over the transport (TCP, or TLS over TCP).
// Reads pass through. Writes pass through while the connection speaks HTTP (its requests'
// answers, the upgrade's answer); once the WebSocket is open, Beast's own frames (pongs,
// pings, the close frame) go to the connection's outbox behind the messages queued there,
// since other threads write the messages themselves (COutbox). Closing the transport goes
// through here as well: Beast's time-outs close it with close_socket and its close
// handshake ends in a teardown; either way the outbox first stops writing to the socket,
// and a teardown waits until what was queued before the close frame has been written.
// Included by SessionImpl.h.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "Outbox.h"

namespace vantor::session {

// What the stream asks of its session, on the session's I/O thread.
class IOutboxOwner {
 public:
  virtual void StartWriting() = 0;    // the outbox asks for the I/O thread's writer
  virtual void OutboxOverLimit() = 0;  // too much waits: the connection is dropped
 protected:
  ~IOutboxOwner() = default;
};

template <class Inner>
class COutboxStream {
 public:
  using executor_type = typename Inner::executor_type;

  template <class... Args>
  COutboxStream(COutbox& outbox, IOutboxOwner& owner, Args&&... args)
      : m_Outbox(outbox), m_Owner(owner), m_Inner(std::forward<Args>(args)...), m_Drained(m_Inner.get_executor()) {}

  executor_type get_executor() noexcept { return m_Inner.get_executor(); }
  Inner& Transport() { return m_Inner; }
  auto& Tcp() { return boost::beast::get_lowest_layer(m_Inner); }

  // The WebSocket is open: Beast's writes go to the outbox from now on.
  void Framed() { m_bFramed = true; }

  // The session's writer has ended (its outbox drained or failed): a teardown that waits
  // for that goes on.
  void WriterEnded() {
    if (m_Outbox.Drained()) m_Drained.cancel();
  }

  template <class MutableBuffers, class ReadHandler>
  auto async_read_some(const MutableBuffers& buffers, ReadHandler&& handler) {
    return m_Inner.async_read_some(buffers, std::forward<ReadHandler>(handler));
  }

  template <class ConstBuffers, class WriteHandler>
  auto async_write_some(const ConstBuffers& buffers, WriteHandler&& handler) {
    return boost::asio::async_initiate<WriteHandler, void(boost::beast::error_code, size_t)>(
        [this](auto completion, const ConstBuffers& bytes) { Write(bytes, std::move(completion)); }, handler, buffers);
  }

  // Beast's close of the transport (a time-out, a close given up).
  friend void beast_close_socket(COutboxStream& stream) {
    stream.m_Outbox.Fail();
    boost::beast::close_socket(stream.Tcp());
    stream.WriterEnded();
  }

  // The end of the close handshake: after what waits, the transport's own teardown. The
  // wait is an operation of the I/O context, so that a run that ends meanwhile lets go of
  // the session with it.
  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, COutboxStream& stream, Handler&& handler) {
    auto then = [&stream, role, handler = std::forward<Handler>(handler)](boost::beast::error_code = {}) mutable {
      stream.m_Outbox.Fail();  // nothing is written to the socket past this point
      using boost::beast::websocket::async_teardown;
      async_teardown(role, stream.m_Inner, std::move(handler));
    };
    if (stream.m_Outbox.Drained()) {
      then();
      return;
    }
    stream.m_Drained.expires_at(boost::asio::steady_timer::time_point::max());
    stream.m_Drained.async_wait(std::move(then));
  }
  friend void teardown(boost::beast::role_type role, COutboxStream& stream, boost::beast::error_code& ec) {
    stream.m_Outbox.Fail();
    using boost::beast::websocket::teardown;
    teardown(role, stream.m_Inner, ec);
  }

 private:
  template <class ConstBuffers, class Handler>
  void Write(const ConstBuffers& buffers, Handler&& handler) {
    if (!m_bFramed) {
      m_Inner.async_write_some(buffers, std::forward<Handler>(handler));
      return;
    }
    const size_t size = boost::asio::buffer_size(buffers);
    auto bytes = std::make_shared<std::vector<uint8_t>>(size);
    boost::asio::buffer_copy(boost::asio::buffer(*bytes), buffers);
    boost::beast::error_code ec;
    switch (m_Outbox.PushControl(std::move(bytes))) {
      case COutbox::Result::StartWriter:
        m_Owner.StartWriting();
        break;
      case COutbox::Result::Refused:
        ec = boost::asio::error::broken_pipe;
        break;
      case COutbox::Result::OverLimit:
        ec = boost::asio::error::no_buffer_space;
        m_Owner.OutboxOverLimit();
        break;
      default:
        break;
    }
    // Completions never run inside their initiation.
    auto executor = boost::asio::get_associated_executor(handler, m_Inner.get_executor());
    boost::asio::post(executor, boost::beast::bind_handler(std::forward<Handler>(handler), ec, ec ? 0 : size));
  }

  COutbox& m_Outbox;
  IOutboxOwner& m_Owner;
  Inner m_Inner;
  boost::asio::steady_timer m_Drained;  // a teardown waits on it until WriterEnded
  bool m_bFramed = false;
};

}  // namespace vantor::session
