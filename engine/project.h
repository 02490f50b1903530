// Where a bundle keeps its parts, and what the application is started with.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrune::engine {

// A bundle is the executable with lib/ (shared libraries, the application library among them)
// and data/ (assets under data/ui_assets/) beside it.
class Project {
 public:
  static constexpr const char* kAppLibraryName = "libkestrune_app.so";

  // Paths relative to the directory holding the executable.
  static Project ForExecutable(const std::string& executable_path);
  // The running executable as "/proc/self/exe" names it; nullopt when that link cannot be read.
  static std::optional<std::string> RunningExecutable();
  // ForExecutable(RunningExecutable()), or the current directory when the link is unreadable.
  static Project ForRunningExecutable();

  const std::string& bundle_dir() const { return bundle_dir_; }
  const std::string& lib_dir() const { return lib_dir_; }
  const std::string& data_dir() const { return data_dir_; }
  const std::string& assets_dir() const { return assets_dir_; }
  const std::string& app_library_path() const { return app_library_path_; }
  // Tests point this at a stand-in application.
  void set_app_library_path(std::string path) { app_library_path_ = std::move(path); }

  const std::vector<std::string>& entrypoint_arguments() const { return arguments_; }
  void set_entrypoint_arguments(std::vector<std::string> arguments) {
    arguments_ = std::move(arguments);
  }

 private:
  std::string bundle_dir_;
  std::string lib_dir_;
  std::string data_dir_;
  std::string assets_dir_;
  std::string app_library_path_;
  std::vector<std::string> arguments_;
};

}  // namespace kestrune::engine
