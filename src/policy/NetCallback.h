// What the listener tells its data handler about connections and received bytes.
#pragma once

#include <cstdint>
#include <memory>

class CTcpSession;

class INetCallback {
 public:
  // A connection was accepted.
  virtual void OnConnect(std::shared_ptr<CTcpSession>& session) = 0;
  // One read completed with `count` bytes; bytes are never accumulated across reads.
  virtual void OnRecv(const std::shared_ptr<CTcpSession>& session, const uint8_t* data, int32_t count) = 0;

 protected:
  // Handlers are static objects, never deleted through this interface.
  ~INetCallback() = default;
};
