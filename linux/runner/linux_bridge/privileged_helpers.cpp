#include "linux/runner/linux_bridge/privileged_helpers.h"

#include <filesystem>

namespace kestrune_bridge {

std::string PrivilegedHelperDir() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "/nonexistent";
  return (program.parent_path() / "libexec").string();
}

}  // namespace kestrune_bridge
