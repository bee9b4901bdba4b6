// The policy responder: answers exactly one "<policy-file-request/>" per read with the
// policy document.
#pragma once

#include "policy/NetCallback.h"

class SocketHandler : public INetCallback {
 public:
  void OnConnect(std::shared_ptr<CTcpSession>&) override {}
  void OnRecv(const std::shared_ptr<CTcpSession>& session, const uint8_t* data, int32_t count) override;
};

// The policy text read from crossdomain.xml at start-up, and its length (0: none, the
// built-in document is sent). Written by ps_init before the server thread starts.
extern uint8_t g_PolicyText[];
extern int32_t g_nPolicyTextLength;
