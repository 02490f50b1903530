/*
 * Tests how a UDP port is judged open and how it gets opened, for ufw and for firewalld. The first
 * tests feed fixed text to the parsers. FirewallRig then replaces the system tools with shell
 * stubs that keep their rules in files, so a check, a prompt through pkexec, the bundled helper
 * script and a second check act on the same state. The last test starts the helper scripts
 * directly, to show that they check their arguments themselves and do not rely on the caller.
 */
#include "linux/runner/linux_bridge/firewall_rules.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/stub_programs.h"

namespace kestrune_bridge {
namespace {

using kestrune::testing::StubPrograms;

// Puts the rules below the status line and column headings that `ufw status` prints, so the parser
// must get past them first.
std::string UfwOutput(const std::string& rules) {
  return "Status: active\n\nTo                         Action      From\n--                         ------      ----\n" + rules;
}

// Rules are read from the top, and the first one that matches the port settles it: a deny above a
// wider allow blocks, while a deny below an allow changes nothing. A rule for TCP, for outgoing
// traffic or for a single source address does not count as a match.
TEST(UfwStatusTest, OnlyTheFirstMatchingIncomingRuleFromAnywhereDecides) {
  // Port numbers are compared whole: 6759 and 759 are endings of 26759, and a plain text search
  // would wrongly find them in its rule. A range is given with a colon, so 26759:26761 covers
  // 26760 but not 5000. A profile name such as OpenSSH carries no port number and opens nothing.
  struct Case { const char* name; std::string rules; int64_t port; bool allowed; } cases[] = {
      {"port rule", "26759/udp                  ALLOW       Anywhere\n", 26759, true},
      {"longer port with the same ending", "26759/udp                  ALLOW       Anywhere\n", 6759, false},
      {"shorter ending", "26759/udp                  ALLOW       Anywhere\n", 759, false},
      {"rule ALLOW IN", "26759/udp                  ALLOW IN    Anywhere\n", 26759, true},
      {"room range", "26759:26761/udp            ALLOW       Anywhere\n", 26760, true},
      {"room range, other port", "26759:26761/udp            ALLOW       Anywhere\n", 5000, false},
      {"older range", "26759:26760/udp            ALLOW       Anywhere\n", 26759, true},
      {"both protocols", "26759                      ALLOW       Anywhere\n", 26759, true},
      {"tcp only", "26759/tcp                  ALLOW       Anywhere\n", 26759, false},
      {"port list", "80,443,26759/udp           ALLOW       Anywhere\n", 26759, true},
      {"deny", "26759/udp                  DENY        Anywhere\n", 26759, false},
      {"reject", "26759/udp                  REJECT      Anywhere\n", 26759, false},
      {"deny before allow", "26759/udp                  DENY        Anywhere\n"
                            "26759:26761/udp            ALLOW       Anywhere\n", 26759, false},
      {"allow before deny", "26759/udp                  ALLOW       Anywhere\n"
                            "Anywhere                   DENY        Anywhere\n", 26759, true},
      {"outgoing only", "26759/udp                  ALLOW OUT   Anywhere\n", 26759, false},
      {"one source only", "26759/udp                  ALLOW       192.168.1.7\n", 26759, false},
      {"everything from anywhere", "Anywhere                   ALLOW       Anywhere\n", 26759, true},
      {"on one interface", "26759/udp on wlan0         ALLOW       Anywhere\n", 26759, true},
      {"with a comment", "26759/udp                  ALLOW       Anywhere                   # room\n", 26759, true},
      {"ipv6 line", "26759/udp (v6)             ALLOW       Anywhere (v6)\n", 26759, true},
      {"application profile", "OpenSSH                    ALLOW       Anywhere\n", 22, false},
      {"no rules", "", 26759, false},
  };
  for (const Case& c : cases) {
    const UfwStatus status = ParseUfwStatus(UfwOutput(c.rules));
    EXPECT_EQ(status.state, UfwState::kActive) << c.name;
    EXPECT_EQ(UfwAllowsUdpPort(status, c.port), c.allowed) << c.name;
  }
  EXPECT_EQ(ParseUfwStatus("Status: inactive").state, UfwState::kInactive);
  // Without root, ufw prints an error instead of a status. That must stay distinct from inactive,
  // which would mean that nothing is blocked.
  EXPECT_EQ(ParseUfwStatus("ERROR: You need to be root to run this script").state, UfwState::kUnknown);
  EXPECT_EQ(ParseUfwStatus("").state, UfwState::kUnknown);
  // False here means only that no rule allows the port. Callers must look at the state first,
  // because an inactive ufw blocks nothing.
  EXPECT_FALSE(UfwAllowsUdpPort(ParseUfwStatus("Status: inactive"), 26759));
}

TEST(UfwStatusTest, EnabledIsReadFromTheConfiguration) {
  // Used only for its folder of files; no stub program is added.
  StubPrograms dir;
  dir.WriteFile("on", "# comment\nENABLED=yes\nLOGLEVEL=low\n");
  dir.WriteFile("off", "ENABLED=no\n");
  dir.WriteFile("quoted", "ENABLED=\"yes\"\n");
  EXPECT_EQ(ReadUfwEnabled(dir.Path("on")), true);
  EXPECT_EQ(ReadUfwEnabled(dir.Path("off")), false);
  EXPECT_EQ(ReadUfwEnabled(dir.Path("quoted")), true);
  // A missing file means that ufw is not enabled, which is a definite answer, whereas a file that
  // exists but cannot be read gives no answer.
  EXPECT_EQ(ReadUfwEnabled(dir.Path("missing")), false);
  EXPECT_EQ(ReadUfwEnabled(dir.dir()), std::nullopt);  // exists, cannot be read as a file
}

// A zone counts only if it lists interfaces, so "trusted", which has sources alone, is left out.
// The " (default)" mark after a name is not part of the name.
TEST(FirewalldZonesTest, ZonesWithInterfacesOnly) {
  EXPECT_EQ(ParseFirewalldInterfaceZones("home\n  interfaces: wlan0\ntrusted\n  sources: 10.0.0.0/8\n"
                                         "libvirt\n  interfaces: virbr0\n"),
            (std::vector<std::string>{"home", "libvirt"}));
  EXPECT_EQ(ParseFirewalldInterfaceZones("public (default)\n  interfaces: eth0\n"), std::vector<std::string>{"public"});
  // Names with shell characters are dropped here, since zone names are later handed to the
  // privileged script as arguments.
  EXPECT_EQ(ParseFirewalldInterfaceZones("bad;zone\n  interfaces: eth0\n$(x)\n  interfaces: eth1\n"),
            std::vector<std::string>{});
  EXPECT_EQ(ParseFirewalldInterfaceZones(""), std::vector<std::string>{});
}

// The privileged scripts as the bundle ships them.
std::string BundleHelperDir() {
  // Falls back to the current folder when the variable is unset. The pkexec stub runs the scripts
  // found here for real, so they must exist for the opening tests to succeed.
  const char* bundle = g_getenv("KESTRUNE_BUNDLE_DIR");
  return std::string(bundle ? bundle : ".") + "/libexec";
}

// A ufw and a firewall-cmd that keep their rules in files, answer like the real tools (ufw's
// rules are readable to root only), and a pkexec that logs and runs its command as "root".
class FirewallRig {
 public:
  FirewallRig() {
    // The "cancel" file makes the stub exit with 126, as pkexec does when the dialog is dismissed.
    // Otherwise the root mark is set in the environment of that one command, so the other stubs
    // can tell privileged calls from plain ones.
    stubs.Add("pkexec", "[ -e \"$STUB_DIR/cancel\" ] && exit 126\nKESTRUNE_STUB_ROOT=1 exec \"$@\"");
    // Status answers only to root, or to anyone once the "ufw_readable" file exists. Allow needs
    // the root mark; it removes the old line for the same target and appends the new one. A deny
    // for exactly that target thus disappears instead of staying first and still deciding.
    stubs.Add("ufw", R"SH(root=0; [ "$KESTRUNE_STUB_ROOT" = 1 ] || [ -e "$STUB_DIR/ufw_readable" ] && root=1
case "$1" in
  status)
    [ $root = 1 ] || { echo 'ERROR: You need to be root to run this script' >&2; exit 1; }
    echo "Status: $(cat "$STUB_DIR/ufw_state")"
    if [ "$(cat "$STUB_DIR/ufw_state")" = active ]; then
      printf '\nTo                         Action      From\n--                         ------      ----\n'
      cat "$STUB_DIR/ufw_rules" 2>/dev/null
    fi;;
  allow)
    [ "$KESTRUNE_STUB_ROOT" = 1 ] || exit 1
    grep -v "^$2 " "$STUB_DIR/ufw_rules" > "$STUB_DIR/ufw_rules.new" 2>/dev/null
    printf '%-26s ALLOW       Anywhere\n' "$2" >> "$STUB_DIR/ufw_rules.new"
    mv "$STUB_DIR/ufw_rules.new" "$STUB_DIR/ufw_rules";;
esac)SH");
    // An active state alone does not make ufw count: without ufw.conf, which UfwConfig writes, it
    // is taken as not enabled.
    stubs.WriteFile("ufw_state", "active");
  }

  void UfwConfig(const char* enabled) { stubs.WriteFile("ufw.conf", std::string("ENABLED=") + enabled + "\n"); }
  void UfwRules(const std::string& rules) { stubs.WriteFile("ufw_rules", rules); }

  // `zones` as --get-active-zones prints them; `open` lines "zone port/udp".
  void Firewalld(const std::string& zones, const std::string& open) {
    // Arguments are read in any order. A query must equal a whole line of "fwd_open", so a stored
    // range matches only a query for that same range text, not for a port inside it. Added ports
    // wait in "fwd_pending" until a reload copies them over, so a script that left out the reload
    // would still find the port closed.
    stubs.Add("firewall-cmd", R"SH(zone=""; op=""; val=""
for a in "$@"; do case "$a" in
  --zone=*) zone=${a#--zone=};; --query-port=*) op=query; val=${a#--query-port=};;
  --add-port=*) op=add; val=${a#--add-port=};; --state) op=state;; --reload) op=reload;;
  --get-active-zones) op=zones;; --get-default-zone) op=default;; esac; done
case "$op" in
  state) echo running;;
  zones) cat "$STUB_DIR/fwd_zones";;
  default) echo public;;
  query) grep -qx "$zone $val" "$STUB_DIR/fwd_open" && echo yes || { echo no; exit 1; };;
  add) [ "$KESTRUNE_STUB_ROOT" = 1 ] && echo "$zone $val" >> "$STUB_DIR/fwd_pending";;
  reload) [ "$KESTRUNE_STUB_ROOT" = 1 ] && cat "$STUB_DIR/fwd_pending" >> "$STUB_DIR/fwd_open"; echo success;;
esac)SH");
    stubs.WriteFile("fwd_zones", zones);
    stubs.WriteFile("fwd_open", open);
  }

  // Keeps the calls that begin with "pkexec ", in order; each of them stands for one password
  // prompt.
  std::vector<std::string> Prompts() {
    std::vector<std::string> prompts;
    for (const std::string& call : stubs.Calls()) {
      if (call.rfind("pkexec ", 0) == 0) prompts.push_back(call);
    }
    return prompts;
  }

  StubPrograms stubs;
  // Must be declared after `stubs`, whose path it uses while being built. The real command runner
  // is used, so the stubs are started as processes.
  FirewallRules firewall{
      {.commands = SystemCommandRunner(), .ufw_config_path = stubs.Path("ufw.conf"), .helper_dir = BundleHelperDir()}};
};

// The prompt names the shipped script and hands it the values, never a shell with a command text.
std::string UfwPrompt(int64_t port) { return "pkexec " + BundleHelperDir() + "/kestrune-open-udp-port-ufw " + std::to_string(port); }
// The port comes first, then the zones, separated by spaces, as in "5000 home".
std::string FirewalldPrompt(const std::string& port_and_zones) {
  return "pkexec " + BundleHelperDir() + "/kestrune-open-udp-port-firewalld " + port_and_zones;
}

TEST(FirewallRulesTest, CheckAndOpenAcrossFirewallStates) {
  struct Case {
    const char* name;
    // Runs on a new rig before the first check, so each case begins from its own firewall state.
    std::function<void(FirewallRig&)> setup;
    int64_t port;
    // `check` is the answer before anything is opened; `ensure` is what the open call returns,
    // with or without a prompt.
    bool check;
    bool ensure;
    std::vector<std::string> prompts;  // during the open call
  } cases[] = {
      {"no firewall at all", [](FirewallRig&) {}, 26759, true, true, {}},
      {"ufw installed but disabled", [](FirewallRig& r) { r.UfwConfig("no"); }, 26759, true, true, {}},
      {"ufw enabled, status says inactive",
       [](FirewallRig& r) { r.UfwConfig("yes"); r.stubs.WriteFile("ufw_state", "inactive"); r.stubs.WriteFile("ufw_readable", ""); },
       26759, true, true, {}},
      {"ufw enabled, rules unreadable", [](FirewallRig& r) { r.UfwConfig("yes"); }, 26759, false, true,
       {UfwPrompt(26759)}},
      {"ufw enabled, rules unreadable, prompt cancelled",
       [](FirewallRig& r) { r.UfwConfig("yes"); r.stubs.WriteFile("cancel", ""); }, 26759, false, false,
       {UfwPrompt(26759)}},
      {"ufw active with the port allowed",
       [](FirewallRig& r) {
         r.UfwConfig("yes");
         // Lets the check read the rules without root; otherwise even an allowed port would be
         // reported as closed.
         r.stubs.WriteFile("ufw_readable", "");
         r.UfwRules("26759/udp                  ALLOW       Anywhere\n");
       },
       26759, true, true, {}},
      {"ufw active with the port denied",
       [](FirewallRig& r) {
         r.UfwConfig("yes");
         r.stubs.WriteFile("ufw_readable", "");
         // The port is opened although it was denied, because the allow for the same target
         // replaces this line.
         r.UfwRules("26759/udp                  DENY        Anywhere\n");
       },
       26759, false, true, {UfwPrompt(26759)}},
      {"ufw active with the room range, other port",
       [](FirewallRig& r) {
         r.UfwConfig("yes");
         r.stubs.WriteFile("ufw_readable", "");
         // 40000 lies outside the range, so an existing room rule does not spare the user a prompt
         // for another port.
         r.UfwRules("26759:26761/udp            ALLOW       Anywhere\n");
       },
       40000, false, true, {UfwPrompt(40000)}},
      {"firewalld with the port open in every interface zone",
       [](FirewallRig& r) { r.Firewalld("home\n  interfaces: wlan0\n", "home 26759/udp\n"); }, 26759, true, true, {}},
      {"firewalld with the room range open",
       [](FirewallRig& r) { r.Firewalld("home\n  interfaces: wlan0\n", "home 26759-26761/udp\n"); }, 26760, true,
       true, {}},
      {"firewalld room range says nothing of other ports",
       [](FirewallRig& r) { r.Firewalld("home\n  interfaces: wlan0\n", "home 26759-26761/udp\n"); }, 5000, false,
       true, {FirewalldPrompt("5000 home")}},
      {"firewalld, one zone of two closed",
       [](FirewallRig& r) {
         // "home" is already open, so the prompt names only "libvirt": zones that need nothing are
         // not passed on.
         r.Firewalld("home\n  interfaces: wlan0\nlibvirt\n  interfaces: virbr0\n", "home 26759/udp\n");
       },
       26759, false, true, {FirewalldPrompt("26759 libvirt")}},
      {"firewalld without interface zones uses the default zone",
       [](FirewallRig& r) { r.Firewalld("", ""); }, 26759, false, true, {FirewalldPrompt("26759 public")}},
      {"firewalld, prompt cancelled",
       [](FirewallRig& r) { r.Firewalld("home\n  interfaces: wlan0\n", ""); r.stubs.WriteFile("cancel", ""); }, 26759,
       false, false, {FirewalldPrompt("26759 home")}},
  };
  for (const Case& c : cases) {
    FirewallRig rig;
    c.setup(rig);
    EXPECT_EQ(rig.firewall.IsUdpPortAllowed(c.port), c.check) << c.name;
    EXPECT_TRUE(rig.Prompts().empty()) << c.name << ": a check never prompts";
    // Drops the calls made by the check, so the list below holds only what the open call did.
    rig.stubs.ClearCalls();
    EXPECT_EQ(rig.firewall.EnsureUdpPortAllowed(c.port), c.ensure) << c.name;
    EXPECT_EQ(rig.Prompts(), c.prompts) << c.name;
    // Once opened, it stays open without another prompt.
    if (c.ensure) {
      rig.stubs.ClearCalls();
      // Needed for the case with unreadable rules: the port is open by now, but a check without
      // root could not see that.
      rig.stubs.WriteFile("ufw_readable", "");
      EXPECT_TRUE(rig.firewall.IsUdpPortAllowed(c.port)) << c.name;
      // Asking again for an open port succeeds without a prompt, so callers may repeat the call
      // freely.
      EXPECT_TRUE(rig.firewall.EnsureUdpPortAllowed(c.port)) << c.name;
      EXPECT_TRUE(rig.Prompts().empty()) << c.name;
    }
  }
}

// One prompt opens the whole room range together with the requested port, even when that port,
// here 40000, lies outside it.
TEST(FirewallRulesTest, OpeningAddsTheRoomRangeAndThePort) {
  FirewallRig rig;
  rig.UfwConfig("yes");
  ASSERT_TRUE(rig.firewall.EnsureUdpPortAllowed(40000));
  const std::string rules = rig.stubs.ReadFile("ufw_rules");
  EXPECT_NE(rules.find("26759:26761/udp"), std::string::npos);
  EXPECT_NE(rules.find("40000/udp"), std::string::npos);

  FirewallRig fwd;
  fwd.Firewalld("home\n  interfaces: wlan0\n", "");
  ASSERT_TRUE(fwd.firewall.EnsureUdpPortAllowed(40000));
  // The whole file is compared: the range first, then the port, each once. It started empty, so
  // both lines came through the reload.
  EXPECT_EQ(fwd.stubs.ReadFile("fwd_open"), "home 26759-26761/udp\nhome 40000/udp\n");
}

TEST(FirewallRulesTest, PortsOutsideTheRangeRunNothing) {
  // Cut down to 16 bits, 65536 would turn into 0 and 70000 into 4464, so the range has to be
  // tested on the full 64-bit value.
  for (int64_t port : {int64_t{0}, int64_t{-1}, int64_t{65536}, int64_t{70000}, INT64_MIN}) {
    FirewallRig rig;
    rig.UfwConfig("yes");
    // Both firewalls are active with nothing open, so without an early range check some tool would
    // be called and logged.
    rig.Firewalld("home\n  interfaces: wlan0\n", "");
    EXPECT_FALSE(rig.firewall.IsUdpPortAllowed(port)) << port;
    EXPECT_FALSE(rig.firewall.EnsureUdpPortAllowed(port)) << port;
    EXPECT_TRUE(rig.stubs.Calls().empty()) << port;
  }
  // No firewall is set up here, so the result depends on the port range alone; both ends, 1 and
  // 65535, belong to it.
  FirewallRig edge;
  EXPECT_TRUE(edge.firewall.IsUdpPortAllowed(1));
  EXPECT_TRUE(edge.firewall.IsUdpPortAllowed(65535));
}

// The privileged scripts are run here directly (as pkexec would), with stand-ins for ufw and
// firewall-cmd that log their calls: whatever argument the caller hands over, no firewall command
// runs unless the port and zone names are well formed.
TEST(FirewallRulesTest, PrivilegedScriptsCheckTheirOwnArguments) {
  StubPrograms stubs;
  // Both stubs accept anything, so a refusal can come only from the scripts.
  stubs.Add("ufw", "exit 0");
  stubs.Add("firewall-cmd", "exit 0");
  const std::string ufw_script = BundleHelperDir() + "/kestrune-open-udp-port-ufw";
  const std::string firewalld_script = BundleHelperDir() + "/kestrune-open-udp-port-firewalld";
  // Clears the log first, so Calls() afterwards shows this run alone. Each argument is passed
  // separately, with no shell to split or interpret it.
  auto run = [&](const std::string& script, const std::vector<std::string>& args) {
    stubs.ClearCalls();
    std::vector<std::string> argv = {script};
    argv.insert(argv.end(), args.begin(), args.end());
    return SystemCommandRunner()->Run(argv, std::chrono::seconds(10));
  };
  // Exit status 2 marks a refused argument. The 20-digit number does not fit in 64 bits, and
  // "026760" has a value within range but six digits, so the length has to be checked along with
  // the value.
  struct Case {
    const char* name;
    std::vector<std::string> ufw_args;  // the firewalld script gets these plus the zone "home"
  } refused[] = {
      {"no port", {}},
      {"empty", {""}},
      {"zero", {"0"}},
      {"too large", {"65536"}},
      {"far too large", {"99999999999999999999"}},
      {"leading zeros beyond five digits", {"026760"}},
      {"negative", {"-1"}},
      {"a command after the port", {"26760;reboot"}},
      {"a space", {"26760 80"}},
      {"a second argument", {"26760", "80"}},
  };
  for (const Case& c : refused) {
    const CommandResult ufw = run(ufw_script, c.ufw_args);
    EXPECT_EQ(ufw.exit_status, 2) << c.name;
    EXPECT_TRUE(stubs.Calls().empty()) << c.name;
    if (c.ufw_args.size() == 2) continue;  // the firewalld script takes zones after the port
    // With no port given, "home" moves into the port's place and must be refused there.
    std::vector<std::string> fwd = c.ufw_args.empty() ? std::vector<std::string>{} : c.ufw_args;
    fwd.push_back("home");
    const CommandResult firewalld = run(firewalld_script, fwd);
    EXPECT_EQ(firewalld.exit_status, 2) << c.name;
    EXPECT_TRUE(stubs.Calls().empty()) << c.name;
  }
  // The bad name may come after a good one: "home" followed by an empty name must not open "home"
  // first and fail afterwards. An empty zone list is refused as well.
  for (const std::vector<std::string>& zones :
       {std::vector<std::string>{}, {"home", ""}, {"home", "public;reboot"}, {"a b"}, {"$(reboot)"}}) {
    std::vector<std::string> args = {"26760"};
    args.insert(args.end(), zones.begin(), zones.end());
    EXPECT_EQ(run(firewalld_script, args).exit_status, 2) << args.size();
    EXPECT_TRUE(stubs.Calls().empty()) << "no zone is opened when any name is bad";
  }

  EXPECT_TRUE(run(ufw_script, {"65535"}).succeeded());
  // The range and the port are added before the status is read. 65535 shows that the upper limit
  // is accepted.
  EXPECT_EQ(stubs.Calls(), (std::vector<std::string>{"ufw allow 26759:26761/udp", "ufw allow 65535/udp", "ufw status"}));
  EXPECT_TRUE(run(firewalld_script, {"1", "home", "my-zone.2_x"}).succeeded());
  // Two zones with two rules each make four calls, and one reload makes five. The second name
  // shows that hyphen, dot, digit and underscore are accepted.
  EXPECT_EQ(stubs.Calls().size(), 5u);
}

}  // namespace
}  // namespace kestrune_bridge
