// What a subsystem's parts need of the service to send: the stored byte order and the two
// ways of sending a built message. They include this header, never core/Live.h, so the
// header graph runs one way (docs/ARCHITECTURE.md).
#pragma once

#include <cstdint>
#include <vector>

// The process's one stored byte-order flag; CLive provides it.
class IByteOrderSource {
 public:
  virtual int ByteOrder() const = 0;

 protected:
  ~IByteOrderSource() = default;
};

// Every connected page (ws_send).
void SendToAll(const std::vector<uint8_t>& message);
// Only the connection that asked (ws_send2).
void SendTo(uint32_t conn, const std::vector<uint8_t>& message);

// While one lives, what this thread sends waits, and each page gets it in one write when it
// ends (ws_gather): a batch of pen points leaves in one send per page, not one per point.
class CSendBatch {
 public:
  CSendBatch();
  ~CSendBatch();
  CSendBatch(const CSendBatch&) = delete;
  CSendBatch& operator=(const CSendBatch&) = delete;
};
