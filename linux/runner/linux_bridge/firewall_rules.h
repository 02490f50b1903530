#pragma once
// Whether the host firewall lets the room's UDP port in, and opening it through the desktop's
// privilege prompt. Two firewalls are known: ufw and firewalld. A port is reported open only
// when that is known; anything the host cannot read counts as closed.
//
// Both operations may wait on a prompt for as long as the user needs: run them on a worker.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux/runner/linux_bridge/command_runner.h"
#include "linux/runner/linux_bridge/privileged_helpers.h"

namespace kestrune_bridge {

// The room's fixed ports, opened together with any port asked for.
inline constexpr int64_t kRoomPortRangeFirst = 26759;
inline constexpr int64_t kRoomPortRangeLast = 26761;

bool IsValidUdpPort(int64_t port);

// ---- ufw ------------------------------------------------------------------------------------

// ENABLED=yes in ufw's configuration (readable by everyone, unlike its rules). False when ufw is
// not installed or not enabled; nothing when the file exists but cannot be read.
std::optional<bool> ReadUfwEnabled(const std::string& config_path);

enum class UfwState { kUnknown, kInactive, kActive };
struct UfwRule {
  std::string to;      // "26759/udp", "26759:26761/udp", "80,443/tcp", "Anywhere", "OpenSSH", ...
  std::string action;  // "ALLOW", "DENY", "REJECT", "LIMIT"
  bool incoming = true;
  bool from_anywhere = false;
};
struct UfwStatus {
  UfwState state = UfwState::kUnknown;
  std::vector<UfwRule> rules;  // in ufw's order, which is the order it applies them
};
// The output of `ufw status`; an error message or nothing gives kUnknown.
UfwStatus ParseUfwStatus(std::string_view output);
// ufw applies the first rule that matches; the port is allowed when that rule, among the
// incoming rules open to any source, is an ALLOW. DENY, REJECT and no rule at all are not.
bool UfwAllowsUdpPort(const UfwStatus& status, int64_t port);

// ---- firewalld ------------------------------------------------------------------------------

// Zones of `firewall-cmd --get-active-zones` that have network interfaces (phones arrive on one
// of those). Zone names are checked: anything but letters, digits, '_', '-' and '.' is dropped.
std::vector<std::string> ParseFirewalldInterfaceZones(std::string_view output);

// ---- Checks and changes ----------------------------------------------------------------------

// The privileged steps are the bundle's scripts kUfwOpenPortHelper and kFirewalldOpenPortHelper
// (privileged_helpers.h); the port (and the zones) are passed as arguments.
struct FirewallSeams {
  std::shared_ptr<CommandRunner> commands = SystemCommandRunner();
  std::string ufw_config_path = "/etc/ufw/ufw.conf";
  std::string helper_dir = PrivilegedHelperDir();
};

class FirewallRules {
 public:
  explicit FirewallRules(FirewallSeams seams = {});

  static constexpr std::chrono::milliseconds kQueryTimeout{10000};
  // The prompt waits for the user.
  static constexpr std::chrono::milliseconds kPromptTimeout{std::chrono::minutes(5)};

  // Ports outside 1..65535 are refused before anything runs.
  bool IsUdpPortAllowed(int64_t port);
  // Opens the port and the room's range where it is not open yet (one prompt), then reports
  // whether the port is open now.
  // `step` (if given) hears how the last prompt ended (kNotAsked when none was needed).
  bool EnsureUdpPortAllowed(int64_t port, PrivilegedStep* step = nullptr);

 private:
  enum class Answer { kAllowed, kBlocked, kNotThisFirewall };
  // ufw: kNotThisFirewall when it is off or absent; kBlocked when it is on and its rules cannot
  // be read.
  Answer UfwAnswer(int64_t port, UfwStatus* status);
  enum class FirewalldState { kNotRunning, kRunning, kUnknown };
  FirewalldState FirewalldRunning();
  std::optional<std::vector<std::string>> FirewalldZones();
  bool FirewalldZoneAllows(const std::string& zone, int64_t port);
  bool FirewalldAllows(int64_t port, bool ensure, PrivilegedStep* step = nullptr);

  std::string Query(std::vector<std::string> argv, bool* started = nullptr, bool* timed_out = nullptr);

  const FirewallSeams seams_;
};

}  // namespace kestrune_bridge
