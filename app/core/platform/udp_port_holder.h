#pragma once
// Who holds a local UDP port, where the system tells: the socket's inode from /proc/net/udp and
// /proc/net/udp6, then the process that has a descriptor on that socket.

#include <optional>
#include <string>

namespace kestrune {

struct UdpPortHolder {
  std::string program;  // the process's command name (/proc/<pid>/comm)
  int pid = 0;
  bool operator==(const UdpPortHolder&) const = default;
};

// None when no socket of this network namespace is bound to the port, or when its owner's
// descriptors may not be read (another user's program).
std::optional<UdpPortHolder> findUdpPortHolder(int port);

}  // namespace kestrune
