/*
 * Finds a process that has a UDP port open by joining two views of /proc. The port's socket inodes
 * are gathered from the IPv4 and IPv6 tables first, then the descriptors of the numeric process
 * folders are read until one links to such an inode. The first match ends the search. The result
 * is empty for a port outside 1 to 65535, or when no matching socket or readable holder is found.
 */
#include "app/core/platform/udp_port_holder.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

namespace kestrune {
namespace {

// The inodes of the sockets bound to `port` in one /proc/net table. A line reads
// "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode …", the local address
// as "<hex address>:<hex port>".
void collectPortInodes(const char* table, int port, std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    char* end = nullptr;
    // The port is in hexadecimal: "0100007F:14E9" gives 0x14E9, which is 5353.
    const long localPort = std::strtol(local.c_str() + colon + 1, &end, 16);
    if (end == nullptr || *end != '\0' || localPort != port || inode == "0") continue;
    // Written the way a socket descriptor's link target reads, so the two compare as plain
    // strings.
    inodes.insert("socket:[" + inode + "]");
  }
}

// Gives an empty name when the process ends before its comm file can be read.
std::string commandName(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

bool isNumber(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<UdpPortHolder> findUdpPortHolder(int port) {
  if (port < 1 || port > 65535) return std::nullopt;
  std::set<std::string> inodes;
  collectPortInodes("/proc/net/udp", port, inodes);
  collectPortInodes("/proc/net/udp6", port, inodes);
  if (inodes.empty()) return std::nullopt;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return std::nullopt;
  std::optional<UdpPortHolder> holder;
  while (!holder) {
    const dirent* process = readdir(processes);
    if (process == nullptr) break;
    if (!isNumber(process->d_name)) continue;
    const std::string pid = process->d_name;
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (fds == nullptr) continue;  // gone, or another user's
    while (const dirent* fd = readdir(fds)) {
      if (!isNumber(fd->d_name)) continue;
      char target[64];
      // readlink adds no terminator, so the returned length marks the end of the text.
      const ssize_t length = readlink((fdDir + "/" + fd->d_name).c_str(), target, sizeof target - 1);
      if (length <= 0) continue;
      if (inodes.count(std::string(target, static_cast<std::size_t>(length))) == 0) continue;
      holder = UdpPortHolder{commandName(pid), std::atoi(pid.c_str())};
      break;
    }
    closedir(fds);
  }
  closedir(processes);
  return holder;
}

}  // namespace kestrune
