// Stand-ins for the network around a fetch that must not happen: loopback given the addresses of
// a LAN, a port that counts every connection made to it, and a name service of the test's own.
#pragma once

#include <gio/gio.h>

#include <map>
#include <string>
#include <vector>

namespace kestrune::testing {

// Whether this program runs in a network namespace of its own (scripts/in_netns.sh), where it may
// give loopback more addresses.
bool inPrivateNetworkNamespace();

// An address given to loopback for the test's length: this machine's address on a LAN, a phone's.
class LoopbackAddress {
 public:
  explicit LoopbackAddress(std::string address);
  ~LoopbackAddress();
  LoopbackAddress(const LoopbackAddress&) = delete;
  LoopbackAddress& operator=(const LoopbackAddress&) = delete;
  bool added() const { return added_; }

 private:
  bool ip(const char* what) const;
  std::string cidr_;
  bool added_ = false;
};

// A port on every address of this machine (IPv4 and IPv6) that must not be reached: it counts the
// connections it accepts and closes each at once.
class TrapListener {
 public:
  TrapListener();
  ~TrapListener();
  TrapListener(const TrapListener&) = delete;
  TrapListener& operator=(const TrapListener&) = delete;
  std::string port() const { return std::to_string(port_); }
  int accepted = 0;

 private:
  GSocketService* service_ = nullptr;
  guint16 port_ = 0;
};

// A name service of the test's own while it lives (GLib's default resolver is the seam): the names
// it is given resolve to their addresses; every other name is not found. A rebinding name answers
// its addresses once, and another address from then on.
class StandInNames {
 public:
  explicit StandInNames(std::map<std::string, std::vector<std::string>> names,
                        std::map<std::string, std::string> rebindsTo = {});
  ~StandInNames();
  StandInNames(const StandInNames&) = delete;
  StandInNames& operator=(const StandInNames&) = delete;

 private:
  std::map<std::string, std::vector<std::string>> names_;
  std::map<std::string, std::string> rebindsTo_;
  std::map<std::string, int> lookups_;
  GResolver* previous_ = nullptr;
};

}  // namespace kestrune::testing
