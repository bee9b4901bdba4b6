// Every live connection of the process, by its connection value, for ws_send/ws_send2 and
// for closing them all at stop. Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vantor {

// One message to send, copied once and shared by every receiver.
using SharedMessage = std::shared_ptr<const std::vector<uint8_t>>;

class IConnection {
 public:
  virtual ~IConnection() = default;
  // Hands a message over; written at once when nothing waits before it, and returns at once
  // in any case. `flush` false: it waits for the caller's Flush (a burst to many pages).
  virtual void Send(const SharedMessage& message, bool flush) = 0;
  virtual void Flush() = 0;
  // Close with a close frame (or drop the transport before the WebSocket is open).
  virtual void Close() = 0;
};

namespace registry {

// A fresh connection value: non-zero and never handed out twice while the process lives.
// 0 when the 32-bit range is used up.
uint32_t NewConnectionId();

void Add(uint32_t id, std::weak_ptr<IConnection> connection);
void Remove(uint32_t id);

// From a stop until the next run, sends are refused: each connection then gets what was
// queued for it before, and nothing after. Checked and posted under one lock, so that no
// accepted send can be queued behind the close that follows.
void AcceptSends();
void RefuseSends();

// False when sends are refused; otherwise true, whether or not any connection took it.
// `flush` false: the message waits for a Flush (IConnection::Send).
bool SendToAll(const SharedMessage& message, bool flush);
// False when sends are refused or `id` is no live connection.
bool SendTo(uint32_t id, const SharedMessage& message, bool flush);
// Writes what waits for a Flush: on every connection, or on one.
void FlushAll();
void Flush(uint32_t id);

// Refuses further sends and closes every connection after what it has queued.
void CloseAll();

// Forgets every connection; called by a run that ends, before its I/O context goes away.
void Clear();

}  // namespace registry
}  // namespace vantor
