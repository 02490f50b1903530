#include "app/core/platform/udp_port_holder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace kestrune {
namespace {

// A UDP socket of this process bound to a free port of `address`; -1 when none could be had.
int boundUdpSocket(int family, int* port) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    length = sizeof *v6;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                  : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return fd;
}

std::string ownCommandName() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// This process holds the port (over IPv4 and over IPv6); once it lets go nobody does.
TEST(UdpPortHolderTest, NamesTheProcessThatHoldsThePort) {
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    int port = 0;
    const int fd = boundUdpSocket(family, &port);
    if (fd < 0 && family == AF_INET6) continue;  // a system without IPv6
    ASSERT_GE(fd, 0);
    EXPECT_EQ(findUdpPortHolder(port), (UdpPortHolder{ownCommandName(), static_cast<int>(::getpid())}));
    ::close(fd);
    EXPECT_EQ(findUdpPortHolder(port), std::nullopt) << "the port is free again";
  }
  EXPECT_EQ(findUdpPortHolder(0), std::nullopt);
  EXPECT_EQ(findUdpPortHolder(70000), std::nullopt);
}

}  // namespace
}  // namespace kestrune
