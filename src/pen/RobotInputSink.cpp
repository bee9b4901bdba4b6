/*
 * Packs each report of the pen manager into one fixed-size message and sends it at once. The byte
 * order is read once per message, so its flag and its fields agree.
 */
#include "pen/RobotInputSink.h"

#include "core/Send.h"
#include "core/Wire.h"
#include "pen/PenMessage.h"

void CRobotInputSink::OnStatus(int status) {
  auto m = pen::NewPenMessage(10, m_pByteOrderSource->ByteOrder(), pen::kKindStatus);
  m[9] = static_cast<uint8_t>(status);
  SendToAll(m);
}

void CRobotInputSink::OnResolution(int width, int height) {
  const int byteOrder = m_pByteOrderSource->ByteOrder();
  auto m = pen::NewPenMessage(13, byteOrder, pen::kKindResolution);
  wire::PutU16(&m[9], static_cast<uint16_t>(width), byteOrder);
  wire::PutU16(&m[11], static_cast<uint16_t>(height), byteOrder);
  SendToAll(m);
}

void CRobotInputSink::OnPoint(RobotPoint point) {
  const int byteOrder = m_pByteOrderSource->ByteOrder();
  // The fields end at byte 14; bytes 15 and 16 stay zero. The point's status is not sent.
  auto m = pen::NewPenMessage(17, byteOrder, pen::kKindPoint);
  wire::PutU16(&m[9], point.pressure, byteOrder);
  wire::PutU16(&m[11], point.x, byteOrder);
  wire::PutU16(&m[13], point.y, byteOrder);
  SendToAll(m);
}
