#pragma once
// The privileged set-up steps are fixed scripts shipped in the bundle's libexec/ folder
// (linux/runner/privileged/ in the sources). They run by path through the desktop's privilege
// prompt, `pkexec <script> <arguments>`, so the prompt names the script itself, never a shell with
// a command text, and every value reaches the script as its own argument, which the script checks.

#include <string>
#include <vector>

#include "linux/runner/linux_bridge/command_runner.h"

namespace kestrune_bridge {

inline constexpr char kUfwOpenPortHelper[] = "kestrune-open-udp-port-ufw";
inline constexpr char kFirewalldOpenPortHelper[] = "kestrune-open-udp-port-firewalld";
inline constexpr char kUinputSetupHelper[] = "kestrune-setup-uinput";

// The libexec/ folder beside the running program.
std::string PrivilegedHelperDir();

// How a step that asked through the privilege prompt ended. pkexec ends with 126 when the user
// dismissed its dialog and with 127 when it could not get an authorization at all (no
// authentication agent, no system bus, or the user may not ask).
enum class PrivilegedOutcome {
  kNotAsked,    // the step needed no prompt
  kDone,        // the script ran and ended well
  kCancelled,   // the user dismissed the prompt
  kCouldNotAsk, // no prompt could be shown or authorized
  kNoPrompt,    // pkexec is not installed
  kFailed,      // the script ran and failed, or the prompt was left unanswered until the time-out
  kNoEffect,    // the script ended well but what it was for still does not work
};
PrivilegedOutcome PrivilegedOutcomeOf(const CommandResult& run);

// One privileged step as the application is told of it: its outcome, pkexec's exit status, and the
// command that a user can run in a terminal instead (where pkexec asks for the password itself).
struct PrivilegedStep {
  PrivilegedOutcome outcome = PrivilegedOutcome::kNotAsked;
  int exit_status = -1;
  std::string command;
};
PrivilegedStep PrivilegedStepOf(const std::vector<std::string>& argv, const CommandResult& run);

// The code of the bridge's error reply for a step that changed nothing: "privilege-cancelled",
// "privilege-unavailable", "privilege-missing", "privilege-failed" or "privilege-no-effect"; null
// for kNotAsked and kDone, which answer as usual.
const char* PrivilegedErrorCode(PrivilegedOutcome outcome);
// The English text of such an error reply (for logs), e.g. "the prompt was cancelled (status 126)".
std::string PrivilegedErrorMessage(const PrivilegedStep& step);

}  // namespace kestrune_bridge
