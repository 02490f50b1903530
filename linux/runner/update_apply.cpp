/*
 * Applies an update from a process of its own, once the old program has ended. RunApplyUpdate
 * reads the arguments, polls processAlive, then swaps, writes the result, launches and cleans up.
 * The result is written before the launch so the started program can find it. An empty string from
 * swapIntoPlace means success and decides both the applied flag and the exit status.
 */
#include "linux/runner/update_apply.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune {

namespace {

constexpr int kWaitChecks = 75;            // 30 s in all
constexpr unsigned kWaitStepMicros = 400000;

// A process that has ended but is not yet collected by its parent (a zombie) counts as ended.
bool processAlive(long pid) {
  // Signal 0 only tests whether the process exists; EPERM means it does, but under another user.
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The name in parentheses may itself contain ")", so the last one counts: in "42 (a) b) Z 1" the
  // state letter is two characters after it.
  const auto close = line.rfind(')');
  return !(close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z');
}

void writeResult(const std::string& path, const std::string& version, bool applied, const std::string& message) {
  if (path.empty()) return;
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << nlohmann::json{{"version", version}, {"applied", applied}, {"message", message}}.dump() << '\n';
    if (!out) return;
  }
  // The block above has closed the stream, so a reader finds the earlier result or the new one,
  // not a half-written file.
  std::rename(temporary.c_str(), path.c_str());
}

std::string swapIntoPlace(const std::string& staged, const std::string& target) {
  struct stat info {};
  // lstat does not follow links, so a staged symbolic link is refused below as neither file nor
  // folder.
  if (lstat(staged.c_str(), &info) != 0) return "The staged update is gone: " + std::string(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) {
    // The exchange needs both paths to exist on one filesystem, and leaves the old version at the
    // staged path. A plain rename cannot replace a folder that has content.
    if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
      return "The update could not be put in place of " + target + ": " + std::strerror(errno);
    }
  } else if (S_ISREG(info.st_mode)) {
    if (rename(staged.c_str(), target.c_str()) != 0) {
      return "The update could not replace " + target + ": " + std::strerror(errno);
    }
  } else {
    return "The staged update is neither a file nor a folder.";
  }
  return {};
}

void launchDetached(const std::string& program) {
  const std::string folder = std::filesystem::path(program).parent_path().string();
  gchar* argv[] = {const_cast<gchar*>(program.c_str()), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(folder.c_str(), argv, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                     nullptr, &error)) {
    g_printerr("kestrune update: could not start %s: %s\n", program.c_str(), error->message);
    g_clear_error(&error);
  }
}

}  // namespace

int RunApplyUpdate(int argc, char** argv) {
  std::map<std::string, std::string> single;
  std::vector<std::string> cleanup;
  // Names and values come in pairs from argv[2]; a last name without a value is ignored.
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--cleanup") {
      cleanup.emplace_back(argv[i + 1]);
    } else {
      single[name] = argv[i + 1];
    }
  }
  for (const char* required : {"--pid", "--staged", "--target", "--launch", "--result"}) {
    // Looking up a missing name creates an empty entry, so missing and empty values are refused
    // alike.
    if (single[required].empty()) {
      g_printerr("usage: %s %s --pid <pid> --staged <path> --target <path> --launch <program> --version <v> "
                 "--result <file> [--cleanup <path>]...\n",
                 argv[0], kApplyUpdateFlag);
      return 2;
    }
  }
  const long pid = std::strtol(single["--pid"].c_str(), nullptr, 10);
  const std::string version = single["--version"];
  // Text that is no number gives pid 0, which skips the wait and is reported as a failure below.
  for (int i = 0; pid > 0 && processAlive(pid) && i < kWaitChecks; ++i) g_usleep(kWaitStepMicros);
  if (pid <= 0 || processAlive(pid)) {
    writeResult(single["--result"], version, false, "The program did not exit, so the update was not applied.");
    return 1;
  }
  const std::string failure = swapIntoPlace(single["--staged"], single["--target"]);
  writeResult(single["--result"], version, failure.empty(), failure);
  launchDetached(single["--launch"]);
  for (const auto& path : cleanup) {
    std::error_code ignored;
    // Runs after a failed swap too; errors are dropped so that leftovers do not change the exit
    // status.
    std::filesystem::remove_all(path, ignored);
  }
  return failure.empty() ? 0 : 1;
}

}  // namespace kestrune
