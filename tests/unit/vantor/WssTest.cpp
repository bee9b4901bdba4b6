// The secure port: served with a certificate and key, not served without, and never at the
// expense of the plain port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "TestClient.h"
#include "VantorFixture.h"

namespace vantor_test {
namespace {

namespace fs = std::filesystem;

TEST_F(VantorTest, WssServesWithACertificateAndIsNotServedWithout) {
  const fs::path dir = ServiceDir();
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + (dir / "test-key.pem").string() +
                              "' -out '" + (dir / "test-cert.pem").string() +
                              "' -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 "
                              ">/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);

  CRecorder::Get().Reset(Echo);
  {
    const uint16_t securePort = FreePort();
    CServerRun server("CERT_FILE=test-cert.pem\nKEY_FILE=test-key.pem\n", securePort);
    CConnectOptions options;
    options.m_bTls = true;
    options.m_sCaFile = (dir / "test-cert.pem").string();
    options.m_sHost = "localhost";
    CWsClient client;
    // The secure listener opens after the plain one (the certificate is loaded first).
    for (int i = 0; i < 2000 && !CanConnect(securePort); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(client.Connect(securePort, options));
    const Bytes m = Message(13, {});
    ASSERT_TRUE(client.SendBinary(m));
    EXPECT_EQ(client.Receive().m_data, m);
  }
  {
    // A secure port set to the plain port's number leaves the plain port working.
    const CLogMark log;
    CServerRun server("CERT_FILE=test-cert.pem\nKEY_FILE=test-key.pem\n", kSecureSameAsPlain);
    CWsClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    const Bytes m = Message(14, {});
    ASSERT_TRUE(client.SendBinary(m));
    EXPECT_EQ(client.Receive().m_data, m);
    EXPECT_TRUE(log.Contains("wss on 127.0.0.1:" + std::to_string(server.Port()) + " not served"));
  }
  {
    const CLogMark log;
    const uint16_t securePort = FreePort();
    CServerRun server("", securePort);
    EXPECT_FALSE(CanConnect(securePort));
    EXPECT_TRUE(log.Contains("wss port " + std::to_string(securePort) + " not served: CERT_FILE and KEY_FILE"));
  }
}

}  // namespace
}  // namespace vantor_test
