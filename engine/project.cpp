/*
 * Derives each bundle path from the location of one executable by string work alone; nothing
 * checks that the directories exist.
 */
#include "engine/project.h"

#include <glib.h>

namespace kestrune::engine {

namespace {
std::string Join(const std::string& a, const char* b) {
  gchar* joined = g_build_filename(a.c_str(), b, nullptr);
  std::string out(joined);
  g_free(joined);
  return out;
}
}  // namespace

// For "/opt/app/run" the bundle is "/opt/app", the assets are in "/opt/app/data/ui_assets" and the
// library is looked for in "/opt/app/lib". The order matters, since later paths build on lib_dir_
// and data_dir_.
Project Project::ForExecutable(const std::string& executable_path) {
  Project project;
  gchar* dir = g_path_get_dirname(executable_path.c_str());
  project.bundle_dir_ = dir;
  g_free(dir);
  project.lib_dir_ = Join(project.bundle_dir_, "lib");
  project.data_dir_ = Join(project.bundle_dir_, "data");
  project.assets_dir_ = Join(project.data_dir_, "ui_assets");
  project.app_library_path_ = Join(project.lib_dir_, kAppLibraryName);
  return project;
}

std::optional<std::string> Project::RunningExecutable() {
  gchar* path = g_file_read_link("/proc/self/exe", nullptr);
  if (!path) return std::nullopt;
  std::string out(path);
  g_free(path);
  return out;
}

Project Project::ForRunningExecutable() {
  std::optional<std::string> executable = RunningExecutable();
  if (executable) return ForExecutable(*executable);
  gchar* cwd = g_get_current_dir();
  // ForExecutable strips the last path component, so the file name added here only makes the
  // current directory the bundle directory.
  Project project = ForExecutable(Join(cwd, "kestrune_desktop"));
  g_free(cwd);
  return project;
}

}  // namespace kestrune::engine
