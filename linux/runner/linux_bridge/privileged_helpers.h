#pragma once
// The privileged set-up steps are fixed scripts shipped in the bundle's libexec/ folder
// (linux/runner/privileged/ in the sources). They run by path through the desktop's privilege
// prompt, `pkexec <script> <arguments>`, so the prompt names the script itself, never a shell with
// a command text, and every value reaches the script as its own argument, which the script checks.

#include <string>

namespace kestrune_bridge {

inline constexpr char kUfwOpenPortHelper[] = "kestrune-open-udp-port-ufw";
inline constexpr char kFirewalldOpenPortHelper[] = "kestrune-open-udp-port-firewalld";
inline constexpr char kUinputSetupHelper[] = "kestrune-setup-uinput";

// The libexec/ folder beside the running program.
std::string PrivilegedHelperDir();

}  // namespace kestrune_bridge
