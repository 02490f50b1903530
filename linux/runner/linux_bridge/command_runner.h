#pragma once
// Outside programs run through this seam: from an argument vector (never a shell string built from
// input), with LC_ALL=C so their output does not depend on the user's language, and with a
// time-out so a hung tool cannot hold a thread forever.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune_bridge {

struct CommandResult {
  bool started = false;    // the program could be started at all
  bool timed_out = false;  // killed after the time-out
  int exit_status = -1;    // exit code when it ended normally, otherwise -1
  std::string standard_output;

  bool succeeded() const { return started && !timed_out && exit_status == 0; }
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // argv[0] is looked up on PATH. Standard error is discarded.
  virtual CommandResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) = 0;
};

// The shipped implementation (g_spawn). A program is looked up on PATH once (per PATH value); one
// that is not there is not started, and the result says so (started false).
std::shared_ptr<CommandRunner> SystemCommandRunner();

// Where a program of that name is, or nothing (g_find_program_in_path in the shipped runner).
using ProgramLookup = std::function<std::optional<std::string>(const std::string& name)>;
// The shipped runner with its own lookup and its own memory of what it found (tests).
std::shared_ptr<CommandRunner> SpawningCommandRunner(ProgramLookup lookup);

}  // namespace kestrune_bridge
