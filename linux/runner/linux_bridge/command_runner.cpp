#undef G_LOG_DOMAIN  // GLib's default, when a unity batch or a precompiled header set it first
#define G_LOG_DOMAIN "kestrune-bridge"
#include "linux/runner/linux_bridge/command_runner.h"

#include <glib.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "core/src/common/child_spawn.h"

namespace kestrune_bridge {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

std::optional<std::string> FindOnPath(const std::string& name) {
  gchar* found = g_find_program_in_path(name.c_str());
  if (found == nullptr) return std::nullopt;
  std::string path(found);
  g_free(found);
  return path;
}

class SpawnRunner final : public CommandRunner {
 public:
  explicit SpawnRunner(ProgramLookup lookup) : lookup_(std::move(lookup)) {}

  CommandResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) override {
    CommandResult result;
    if (argv.empty()) return result;
    // A tool that is not installed is not started at all: starting it would fork a child only to
    // learn that (telemetry asks every second, the firewall check several times at start-up).
    const std::optional<std::string> program = Resolve(argv[0]);
    if (!program) return result;
    std::vector<char*> args;
    args.push_back(const_cast<char*>(program->c_str()));
    for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
    args.push_back(nullptr);
    gchar** envp = g_environ_setenv(g_get_environ(), "LC_ALL", "C", TRUE);

    pid_t pid = 0;
    int out_fd = -1;
    const int error = Spawn(args.data(), envp, pid, out_fd);
    g_strfreev(envp);
    if (error != 0) {
      // A missing tool is normal (PipeWire's without PulseAudio's and the reverse) and is asked
      // for every few seconds; only other failures are worth a warning.
      if (error == ENOENT) {
        g_debug("%s is not installed", argv[0].c_str());
        Forget(argv[0]);  // removed since it was looked up: looked up again next time
      } else {
        g_warning("Could not start %s: %s", argv[0].c_str(), g_strerror(error));
      }
      return result;
    }
    result.started = true;
    const Clock::time_point deadline = Clock::now() + timeout;

    char buffer[4096];
    bool open = true;
    while (open) {
      pollfd p{out_fd, POLLIN, 0};
      const int n = ::poll(&p, 1, RemainingMs(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // time-out
      const ssize_t got = ::read(out_fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) open = false;
      else result.standard_output.append(buffer, static_cast<size_t>(got));
    }
    ::close(out_fd);

    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) {
        status = -1;
        break;
      }
      if (RemainingMs(deadline) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.timed_out = true;
        g_warning("%s did not finish in time and was stopped", argv[0].c_str());
        break;
      }
      g_usleep(2000);
    }
    if (!result.timed_out && status >= 0 && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    return result;
  }

 private:
  // Starts `program` with its output on a pipe (returned in `out_fd`), no input and errors
  // discarded, and no other descriptor of ours. posix_spawn starts the child without copying this
  // process's memory map: a fork would stall every other thread of the program (the room's frame
  // path among them) on page faults while the tables are copied and until the child has exec'd.
  // Returns 0 or the errno of the failure (ENOENT when the program is not there).
  static int Spawn(char* const* argv, char* const* envp, pid_t& pid, int& out_fd) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The child starts with no signal blocked and SIGPIPE as the tool expects it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    kestrune::setPlainChildSignals(attributes, {SIGPIPE});
    const int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv, envp);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (error != 0) {
      ::close(pipe_fds[0]);
      return error;
    }
    out_fd = pipe_fds[0];
    return 0;
  }

  // Where a program is, looked up once per search path (a name with a slash is taken as it is).
  std::optional<std::string> Resolve(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = g_getenv("PATH");
    std::pair<std::string, std::string> key{path ? path : "", name};
    std::lock_guard lock(mutex_);
    auto it = found_.find(key);
    if (it == found_.end()) {
      it = found_.emplace(std::move(key), lookup_(name)).first;
      if (!it->second) g_debug("%s is not installed; it is not started", name.c_str());
    }
    return it->second;
  }
  void Forget(const std::string& name) {
    const char* path = g_getenv("PATH");
    std::lock_guard lock(mutex_);
    found_.erase({path ? path : "", name});
  }

  ProgramLookup lookup_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> found_;
};

}  // namespace

std::shared_ptr<CommandRunner> SystemCommandRunner() {
  static const std::shared_ptr<CommandRunner> runner = std::make_shared<SpawnRunner>(FindOnPath);
  return runner;
}

std::shared_ptr<CommandRunner> SpawningCommandRunner(ProgramLookup lookup) {
  return std::make_shared<SpawnRunner>(std::move(lookup));
}

}  // namespace kestrune_bridge
