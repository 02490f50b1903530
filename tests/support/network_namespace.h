// The test's own network namespace and addresses given to its loopback. Header-only: the
// journeys' driver and the ThreadSanitizer room build use it without the test support library.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

namespace kestrune::testing {

// Whether this program runs in a network namespace of its own (scripts/in_netns.sh), where it may
// give loopback more addresses.
inline bool inPrivateNetworkNamespace() {
  if (g_strcmp0(g_getenv("KESTRUNE_IN_NETNS"), "1") != 0) return false;
  char own[128]{}, first[128]{};
  const ssize_t ownLength = readlink("/proc/self/ns/net", own, sizeof own - 1);
  const ssize_t firstLength = readlink("/proc/1/ns/net", first, sizeof first - 1);
  return ownLength > 0 && (firstLength <= 0 || std::strcmp(own, first) != 0);
}

// An address given to loopback for the test's length: this machine's address on a LAN, a phone's.
class LoopbackAddress {
 public:
  explicit LoopbackAddress(std::string address) : cidr_(std::move(address) + "/32") { added_ = ip("add"); }
  ~LoopbackAddress() {
    if (added_) ip("del");
  }
  LoopbackAddress(const LoopbackAddress&) = delete;
  LoopbackAddress& operator=(const LoopbackAddress&) = delete;
  bool added() const { return added_; }

 private:
  bool ip(const char* what) const {
    const char* argv[] = {"ip", "addr", what, cidr_.c_str(), "dev", "lo", nullptr};
    gint status = 0;
    GError* error = nullptr;
    const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                  nullptr, nullptr, &status, &error);
    if (error) ADD_FAILURE() << "ip addr " << what << ": " << error->message;
    g_clear_error(&error);
    return ran && g_spawn_check_wait_status(status, nullptr);
  }
  std::string cidr_;
  bool added_ = false;
};

}  // namespace kestrune::testing
