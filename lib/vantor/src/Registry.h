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
  // Queue a message on the connection's own executor; returns at once.
  virtual void Send(const SharedMessage& message) = 0;
  // Close with a close frame (or drop the transport before the WebSocket is open).
  virtual void Close() = 0;
};

namespace registry {

// A fresh connection value: non-zero and never handed out twice while the process lives.
// 0 when the 32-bit range is used up.
uint32_t NewConnectionId();

void Add(uint32_t id, std::weak_ptr<IConnection> connection);
void Remove(uint32_t id);

// Return the number of connections the message was queued for.
size_t SendToAll(const SharedMessage& message);
bool SendTo(uint32_t id, const SharedMessage& message);

void CloseAll();

// Forgets every connection; called by a run that ends, before its I/O context goes away.
void Clear();

}  // namespace registry
}  // namespace vantor
