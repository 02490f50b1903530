/*
 * Finds out whether a UDP port is open in ufw or firewalld and, on request, has a helper open it
 * through pkexec. The free functions turn tool output into plain data, and the class runs the
 * tools through the command runner in its seams. ufw is asked first; firewalld is consulted only
 * when ufw turns out not to be in charge. Answers that cannot be obtained mostly count as closed,
 * so a port is not reported open on a guess.
 */
#undef G_LOG_DOMAIN  // GLib's default, when a unity batch or a precompiled header set it first
#define G_LOG_DOMAIN "kestrune-firewall"
#include "linux/runner/linux_bridge/firewall_rules.h"

#include <glib.h>

#include <algorithm>

#include "linux/runner/linux_bridge/system_telemetry.h"

namespace kestrune_bridge {


namespace {

// Splits on runs of white space and yields no empty words. The views point into the caller's text,
// so that text must outlive them.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && g_ascii_isspace(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !g_ascii_isspace(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // The comparison includes the end, so text after the last newline is returned even when it is
  // empty: "a\n" gives "a" and an empty line, and empty text gives one empty line. Callers have to
  // cope with empty lines.
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Matching is case-sensitive, so the column title "Action" is not taken for an action.
bool IsAction(std::string_view word) {
  return word == "ALLOW" || word == "DENY" || word == "REJECT" || word == "LIMIT";
}

std::optional<int64_t> ParsePortNumber(std::string_view text) {
  // Five digits at most keep the value at 99999 or below, so it cannot overflow. The upper port
  // limit is not checked here.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (!g_ascii_isdigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Whether a port list of ufw ("26759", "26759:26761", "80,443,26759") names `port`; nothing when
// the text is no port list (an application profile such as "OpenSSH").
std::optional<bool> PortListCovers(std::string_view list, int64_t port) {
  bool covers = false;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(',', start), list.size());
    const std::string_view item = list.substr(start, end - start);
    // Without a colon the whole item is both first and last port. For port 26760, "26759:26761"
    // gives 26759 and 26761 and covers it, while "80,443" does not.
    const size_t colon = item.find(':');
    const std::optional<int64_t> first = ParsePortNumber(item.substr(0, colon));
    const std::optional<int64_t> last =
        colon == std::string_view::npos ? first : ParsePortNumber(item.substr(colon + 1));
    // One item that is no number disqualifies the whole list, even if an earlier item already
    // matched.
    if (!first || !last) return std::nullopt;
    if (*first <= port && port <= *last) covers = true;
    start = end + 1;
  }
  return covers;
}

// Whether a rule's "To" column reaches UDP `port`.
bool RuleTargetCovers(std::string_view to, int64_t port) {
  for (std::string_view word : Words(to)) {
    if (word == "Anywhere") return true;  // every port
    const size_t slash = word.find('/');
    // A word without a slash names no protocol and so counts for UDP too: "26759" and "26759/udp"
    // are both examined, "26759/tcp" is skipped.
    if (slash != std::string_view::npos && word.substr(slash + 1) != "udp") continue;
    if (PortListCovers(word.substr(0, slash), port).value_or(false)) return true;
  }
  return false;
}

// Accepted names are passed on as command arguments. White space is refused, so an error sentence
// printed in place of a zone is not mistaken for one.
bool IsZoneName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return g_ascii_isalnum(c) || c == '_' || c == '-' || c == '.'; });
}

}  // namespace

// Both public port methods check this before they start any tool.
bool IsValidUdpPort(int64_t port) { return port >= 1 && port <= 65535; }

// Has three answers: true or false for a file that could be read, false for a missing file, and
// nothing when reading failed for another reason.
std::optional<bool> ReadUfwEnabled(const std::string& config_path) {
  gchar* contents = nullptr;
  GError* error = nullptr;
  if (!g_file_get_contents(config_path.c_str(), &contents, nullptr, &error)) {
    // The error must be examined before it is freed on the next line.
    const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    g_error_free(error);
    if (missing) return false;
    return std::nullopt;
  }
  bool enabled = false;
  for (std::string_view line : Lines(contents)) {
    const std::vector<std::string_view> words = Words(line);
    if (words.empty() || words[0][0] == '#') continue;
    // Later lines override earlier ones, so the last ENABLED setting decides.
    if (words[0] == "ENABLED=yes" || words[0] == "ENABLED=\"yes\"") enabled = true;
    else if (words[0].substr(0, 8) == "ENABLED=") enabled = false;
  }
  // The lines and words are views into this buffer, so it is freed only after the loop.
  g_free(contents);
  return enabled;
}

// Reads the status line first and collects rules only once it said active. "26759/udp ALLOW IN
// Anywhere" becomes target "26759/udp", action "ALLOW", incoming, from anywhere. Without a
// readable status line the state keeps its initial value and no rules are added.
UfwStatus ParseUfwStatus(std::string_view output) {
  UfwStatus status;
  for (std::string_view line : Lines(output)) {
    if (line.substr(0, 8) == "Status: ") {
      const std::string_view value = line.substr(8);
      if (value == "active") status.state = UfwState::kActive;
      else if (value == "inactive") status.state = UfwState::kInactive;
      continue;
    }
    if (status.state != UfwState::kActive) continue;
    // A rule's comment follows its source as "# text".
    const std::vector<std::string_view> words = Words(line.substr(0, line.find('#')));
    const auto action = std::find_if(words.begin(), words.end(), IsAction);
    // A rule needs a target before its action, so a line whose first word is an action is skipped
    // too.
    if (action == words.end() || action == words.begin()) continue;  // header, separator, blank
    UfwRule rule;
    for (auto w = words.begin(); w != action; ++w) {
      // Dropped so that the IPv6 twin of a rule has the same target text as the IPv4 one.
      if (*w == "(v6)") continue;
      if (!rule.to.empty()) rule.to += ' ';
      rule.to += *w;
    }
    rule.action = std::string(*action);
    auto from = action + 1;
    // The direction word is optional; without it the rule keeps its default direction and the
    // source follows the action directly.
    if (from != words.end() && (*from == "IN" || *from == "OUT" || *from == "FWD")) {
      rule.incoming = *from == "IN";
      ++from;
    }
    // "Anywhere" must be the last word, apart from the "(v6)" accepted below. Any further text
    // narrows the source, so the rule does not count as open to everyone.
    rule.from_anywhere = from != words.end() && *from == "Anywhere" && from + 1 == words.end();
    if (from != words.end() && *from == "Anywhere" && from + 2 == words.end() && *(from + 1) == "(v6)") {
      rule.from_anywhere = true;
    }
    status.rules.push_back(std::move(rule));
  }
  return status;
}

bool UfwAllowsUdpPort(const UfwStatus& status, int64_t port) {
  if (status.state != UfwState::kActive) return false;
  for (const UfwRule& rule : status.rules) {
    // A rule for some sources only says nothing about the phones; outgoing rules nothing at all.
    if (!rule.incoming || !rule.from_anywhere) continue;
    // The first rule that reaches the port decides, so order matters: a DENY listed before an
    // ALLOW for the same port gives false. LIMIT also counts as not allowed. With no matching rule
    // the port is closed.
    if (RuleTargetCovers(rule.to, port)) return rule.action == "ALLOW";
  }
  return false;
}

std::vector<std::string> ParseFirewalldInterfaceZones(std::string_view output) {
  std::vector<std::string> zones;
  std::string current;
  for (std::string_view line : Lines(output)) {
    if (line.empty()) continue;
    if (!g_ascii_isspace(line[0])) {
      const std::vector<std::string_view> words = Words(line);
      // An unindented line starts a zone, and the indented ones below describe it. "public"
      // followed by "  interfaces: wlan0" yields "public". An unusable name clears the current
      // zone, so its interfaces are not credited to the one before.
      current = !words.empty() && IsZoneName(words[0]) ? std::string(words[0]) : std::string();
      continue;
    }
    const std::vector<std::string_view> words = Words(line);
    // Zones without an interface, such as those bound only to sources, are left out, and a zone is
    // added once.
    if (!current.empty() && words.size() >= 2 && words[0] == "interfaces:" &&
        std::find(zones.begin(), zones.end(), current) == zones.end()) {
      zones.push_back(current);
    }
  }
  return zones;
}

FirewallRules::FirewallRules(FirewallSeams seams) : seams_(std::move(seams)) {}

std::string FirewallRules::Query(std::vector<std::string> argv, bool* started, bool* timed_out) {
  const CommandResult result = seams_.commands->Run(argv, kQueryTimeout);
  // Both flags are written before the early return, so a caller can tell a time-out from empty
  // output. The exit status is not looked at: text from a command that ended with an error is
  // still returned.
  if (started != nullptr) *started = result.started;
  if (timed_out != nullptr) *timed_out = result.timed_out;
  if (!result.started || result.timed_out) return {};
  return TrimCommandOutput(result.standard_output);
}

FirewallRules::Answer FirewallRules::UfwAnswer(int64_t port, UfwStatus* status) {
  // An unreadable configuration may still mean an enabled ufw: ask ufw itself then.
  if (ReadUfwEnabled(seams_.ufw_config_path) == false) return Answer::kNotThisFirewall;
  // Works only for root; for anyone else the answer is unknown and the port counts as closed.
  *status = ParseUfwStatus(Query({"ufw", "status"}));
  // A readable status outranks the configuration file: ufw may be enabled there and still be
  // inactive, and then firewalld decides.
  switch (status->state) {
    case UfwState::kInactive: return Answer::kNotThisFirewall;
    case UfwState::kActive: return UfwAllowsUdpPort(*status, port) ? Answer::kAllowed : Answer::kBlocked;
    case UfwState::kUnknown: break;
  }
  return Answer::kBlocked;
}

FirewallRules::FirewalldState FirewallRules::FirewalldRunning() {
  bool started = false;
  bool timed_out = false;
  const std::string state = Query({"firewall-cmd", "--state"}, &started, &timed_out);
  // Kept apart from "not running" because the two lead to opposite answers: a stopped firewall
  // leaves the port open, a silent one counts as closed.
  if (timed_out) return FirewalldState::kUnknown;
  // Not installed, or installed and stopped ("not running").
  return state == "running" ? FirewalldState::kRunning : FirewalldState::kNotRunning;
}

std::optional<std::vector<std::string>> FirewallRules::FirewalldZones() {
  // A failed query gives empty text and therefore no zones, which leads to the default zone as
  // well.
  std::vector<std::string> zones = ParseFirewalldInterfaceZones(Query({"firewall-cmd", "--get-active-zones"}));
  if (!zones.empty()) return zones;
  // Interfaces bound to no zone fall into the default zone.
  const std::string fallback = Query({"firewall-cmd", "--get-default-zone"});
  if (IsZoneName(fallback)) return std::vector<std::string>{fallback};
  return std::nullopt;
}

bool FirewallRules::FirewalldZoneAllows(const std::string& zone, int64_t port) {
  const std::string zone_arg = "--zone=" + zone;
  // Anything but "yes", including the empty text of a failed query, counts as closed. The port
  // itself is asked for first, then the range, whose literal text must agree with the two
  // constants.
  if (Query({"firewall-cmd", zone_arg, "--query-port=" + std::to_string(port) + "/udp"}) == "yes") return true;
  // The room's range counts only for the ports inside it.
  return port >= kRoomPortRangeFirst && port <= kRoomPortRangeLast &&
         Query({"firewall-cmd", zone_arg, "--query-port=26759-26761/udp"}) == "yes";
}

bool FirewallRules::FirewalldAllows(int64_t port, bool ensure, PrivilegedStep* step) {
  switch (FirewalldRunning()) {
    case FirewalldState::kNotRunning: return true;  // no firewall known to the host is on
    case FirewalldState::kUnknown: return false;
    case FirewalldState::kRunning: break;
  }
  const std::optional<std::vector<std::string>> zones = FirewalldZones();
  if (!zones) return false;
  // Every zone has to allow the port, since a phone may arrive through any of their interfaces.
  // Only the closed ones are handed to the helper.
  std::vector<std::string> closed;
  for (const std::string& zone : *zones) {
    if (!FirewalldZoneAllows(zone, port)) closed.push_back(zone);
  }
  if (closed.empty()) return true;
  if (!ensure) return false;

  // With port 26759 closed in "public", the arguments are pkexec, the helper's path, "26759" and
  // "public". The wait uses the prompt time-out because the user may have to authenticate.
  std::vector<std::string> argv = {"pkexec", seams_.helper_dir + "/" + kFirewalldOpenPortHelper, std::to_string(port)};
  argv.insert(argv.end(), closed.begin(), closed.end());
  const CommandResult run = seams_.commands->Run(argv, kPromptTimeout);
  if (!run.succeeded()) g_message("Opening the port in firewalld did not complete (status %d)", run.exit_status);
  if (step != nullptr) *step = PrivilegedStepOf(argv, run);
  // The helper's exit status does not decide the result; each zone that was closed is asked again.
  for (const std::string& zone : closed) {
    if (!FirewalldZoneAllows(zone, port)) return false;
  }
  return true;
}

// Only asks and never starts a helper, so no password prompt can appear.
bool FirewallRules::IsUdpPortAllowed(int64_t port) {
  if (!IsValidUdpPort(port)) return false;
  UfwStatus status;
  switch (UfwAnswer(port, &status)) {
    case Answer::kAllowed: return true;
    case Answer::kBlocked: return false;
    case Answer::kNotThisFirewall: break;
  }
  return FirewalldAllows(port, /*ensure=*/false);
}

bool FirewallRules::EnsureUdpPortAllowed(int64_t port, PrivilegedStep* step) {
  // Cleared first, so a call that needs no prompt does not leave the outcome of an earlier one in
  // the caller's variable.
  if (step != nullptr) *step = PrivilegedStep{};
  if (!IsValidUdpPort(port)) return false;
  UfwStatus status;
  if (UfwAnswer(port, &status) == Answer::kBlocked) {
    const std::vector<std::string> argv = {"pkexec", seams_.helper_dir + "/" + kUfwOpenPortHelper, std::to_string(port)};
    const CommandResult run = seams_.commands->Run(argv, kPromptTimeout);
    if (!run.succeeded()) g_message("Opening the port in ufw did not complete (status %d)", run.exit_status);
    if (step != nullptr) *step = PrivilegedStepOf(argv, run);
    // Cancelled or refused: no status comes back, and the port stays closed.
    const UfwStatus after = ParseUfwStatus(run.started && !run.timed_out ? run.standard_output : std::string());
    // The helper's output is read as a ufw status. An unknown state gives false, and an active one
    // is checked against its rules. Only an inactive ufw passes on to firewalld, whose own helper
    // run would then replace the recorded step.
    if (after.state != UfwState::kInactive) return UfwAllowsUdpPort(after, port);
  }
  return FirewalldAllows(port, /*ensure=*/true, step);
}

}  // namespace kestrune_bridge
