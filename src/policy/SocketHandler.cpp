/*
 * Compares each read on its own with the request and answers through the session it came from.
 */
#include "policy/SocketHandler.h"

#include <cstring>

#include "policy/AsioTcp.h"
#include "policy/PolicyText.h"

uint8_t g_PolicyText[kPolicyTextCapacity];
int32_t g_nPolicyTextLength = 0;

void SocketHandler::OnRecv(const std::shared_ptr<CTcpSession>& session, const uint8_t* data, int32_t count) {
  static constexpr char kRequest[] = "<policy-file-request/>";
  constexpr int32_t kRequestLength = sizeof kRequest - 1;  // 22, without a terminator
  // The length is tested first, so memcmp stays within the received bytes; 23 bytes, as with a
  // trailing NUL, get no answer.
  if (count != kRequestLength || std::memcmp(data, kRequest, kRequestLength) != 0) return;
  if (g_nPolicyTextLength != 0)
    session->Send(g_PolicyText, static_cast<size_t>(g_nPolicyTextLength));
  else
    session->Send(reinterpret_cast<const uint8_t*>(kBuiltInPolicy), kBuiltInPolicyLength);
}
