#include "pen/RobotInputSink.h"

#include "core/Live.h"
#include "pen/PenMessage.h"
#include "vantor/vantor.h"

namespace {
void SendToAll(const std::vector<uint8_t>& m) {
  ws_send(m.data(), static_cast<uint32_t>(m.size()));
}
}  // namespace

void CRobotInputSink::OnStatus(int status) {
  auto m = pen::NewPenMessage(10, m_pLive->ByteOrder(), pen::kKindStatus);
  m[9] = static_cast<uint8_t>(status);
  SendToAll(m);
}

void CRobotInputSink::OnResolution(int width, int height) {
  const int order = m_pLive->ByteOrder();
  auto m = pen::NewPenMessage(13, order, pen::kKindResolution);
  wire::PutU16(&m[9], static_cast<uint16_t>(width), order);
  wire::PutU16(&m[11], static_cast<uint16_t>(height), order);
  SendToAll(m);
}

void CRobotInputSink::OnPoint(RobotPoint point) {
  const int order = m_pLive->ByteOrder();
  auto m = pen::NewPenMessage(17, order, pen::kKindPoint);
  wire::PutU16(&m[9], point.pressure, order);
  wire::PutU16(&m[11], point.x, order);
  wire::PutU16(&m[13], point.y, order);
  SendToAll(m);
}
