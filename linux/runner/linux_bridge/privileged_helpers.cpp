/*
 * Locates the helper scripts and turns a finished command run into what the application reports:
 * an outcome, a command to type by hand, and an error code with log text. PrivilegedStepOf
 * classifies the run through PrivilegedOutcomeOf, and the code and message functions then switch
 * on that outcome. Classification never yields kNotAsked or kNoEffect; they come from the step's
 * default or from a caller.
 */
#include "linux/runner/linux_bridge/privileged_helpers.h"

#include <filesystem>

#include <glib.h>

namespace kestrune_bridge {

// Follows the link to the running binary, so the working directory and argv[0] play no part:
// /opt/app/runner gives /opt/app/libexec. The error_code overload reports an unreadable link
// without throwing.
std::string PrivilegedHelperDir() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "/nonexistent";
  return (program.parent_path() / "libexec").string();
}

PrivilegedOutcome PrivilegedOutcomeOf(const CommandResult& run) {
  // Both flags are tested before the exit status, so a status left by a run that never started or
  // was cut off cannot pass for kDone or kCancelled.
  if (!run.started) return PrivilegedOutcome::kNoPrompt;
  if (run.timed_out) return PrivilegedOutcome::kFailed;
  switch (run.exit_status) {
    case 0: return PrivilegedOutcome::kDone;
    case 126: return PrivilegedOutcome::kCancelled;
    case 127: return PrivilegedOutcome::kCouldNotAsk;
    default: return PrivilegedOutcome::kFailed;
  }
}

PrivilegedStep PrivilegedStepOf(const std::vector<std::string>& argv, const CommandResult& run) {
  PrivilegedStep step;
  step.outcome = PrivilegedOutcomeOf(run);
  step.exit_status = run.exit_status;
  // Joins the arguments with spaces, quoting where the shell needs it: {"pkexec", "/a b", ""}
  // becomes pkexec '/a b' ''. An empty argument has to be quoted or it would vanish from the line.
  for (const std::string& arg : argv) {
    if (!step.command.empty()) step.command += ' ';
    gchar* quoted = g_shell_quote(arg.c_str());
    // Plain words stay as they are, so the command reads as one would type it.
    const bool plain = arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-:+=@,") ==
                       std::string::npos && !arg.empty();
    step.command += plain ? arg : quoted;
    g_free(quoted);
  }
  return step;
}

// The results are string literals, so nobody frees them. The switch has no default, which lets the
// compiler warn when an enumerator is added without a code.
const char* PrivilegedErrorCode(PrivilegedOutcome outcome) {
  switch (outcome) {
    case PrivilegedOutcome::kCancelled: return "privilege-cancelled";
    case PrivilegedOutcome::kCouldNotAsk: return "privilege-unavailable";
    case PrivilegedOutcome::kNoPrompt: return "privilege-missing";
    case PrivilegedOutcome::kFailed: return "privilege-failed";
    case PrivilegedOutcome::kNoEffect: return "privilege-no-effect";
    case PrivilegedOutcome::kNotAsked:
    case PrivilegedOutcome::kDone: return nullptr;
  }
  return nullptr;
}

// Empty for the same two outcomes that have a null code. A cancelled step with status 126 reads
// "the privilege prompt was cancelled (status 126)".
std::string PrivilegedErrorMessage(const PrivilegedStep& step) {
  std::string text;
  switch (step.outcome) {
    case PrivilegedOutcome::kCancelled: text = "the privilege prompt was cancelled"; break;
    case PrivilegedOutcome::kCouldNotAsk: text = "no privilege prompt could be shown or authorized"; break;
    case PrivilegedOutcome::kNoPrompt: text = "pkexec is not installed"; break;
    case PrivilegedOutcome::kFailed: text = "the privileged step failed"; break;
    case PrivilegedOutcome::kNoEffect: text = "the privileged step ran, but the device is still not usable"; break;
    case PrivilegedOutcome::kNotAsked:
    case PrivilegedOutcome::kDone: return {};
  }
  return text + " (status " + std::to_string(step.exit_status) + ")";
}

}  // namespace kestrune_bridge
