// Who holds a TCP port: a port this test listens on is found with this process as holder; a
// port without a listener is not found.
#include "platform/PortHolder.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace {

namespace net = boost::asio;
using net::ip::tcp;

TEST(PortHolder, FindsThisProcessOnThePortItListensOn) {
  for (const auto& address : {net::ip::make_address("127.0.0.1"), net::ip::make_address("0.0.0.0")}) {
    net::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(address, 0));
    const uint16_t port = acceptor.local_endpoint().port();
    const platform::PortHolder holder = platform::FindPortHolder(port);
    EXPECT_TRUE(holder.found) << address;
    EXPECT_FALSE(holder.otherUser) << address;
#ifdef _WIN32
    // Wine's TCP tables name no owning process (Windows' do): then the holder is unknown.
    if (holder.pid == 0) {
      EXPECT_FALSE(holder.self);
      EXPECT_TRUE(holder.program.empty());
      continue;
    }
#endif
    EXPECT_TRUE(holder.self) << address;
    EXPECT_FALSE(holder.user.empty()) << address;
    EXPECT_NE(holder.pid, 0u);
    EXPECT_EQ(holder.program.rfind("unit_platform", 0), 0u) << holder.program;
  }
}

// Sockets on a port that do not listen: one bound only, and both ends of a connection. Each
// keeps its port from other programs for the test's length, so no listener can appear there.
TEST(PortHolder, APortWithoutAListenerIsNotFound) {
  net::io_context io;
  tcp::socket bound(io);
  bound.open(tcp::v4());
  bound.bind(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  for (const uint16_t port : {bound.local_endpoint().port(), client.local_endpoint().port()}) {
    const platform::PortHolder holder = platform::FindPortHolder(port);
    EXPECT_FALSE(holder.found) << port;
    EXPECT_FALSE(holder.self) << port;
    EXPECT_EQ(holder.pid, 0u) << port;
  }
}

}  // namespace
