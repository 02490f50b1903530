// Stand-ins for the network around a fetch that must not happen: loopback given the addresses of
// a LAN, a port that counts every connection made to it, and a name service of the test's own.
#pragma once

#include <gio/gio.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/network_namespace.h"

namespace kestrune::testing {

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
