/*
 * Keeps the scripts, their call log and their shared state as plain files in one folder, which
 * leads the PATH of the whole process while the object lives. Create it before the code under test
 * looks up a program, and destroy nested instances in reverse order, since each restores the PATH
 * it found.
 */
#include "tests/support/stub_programs.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fstream>
#include <sstream>

namespace kestrune::testing {

StubPrograms::StubPrograms() {
  const char* path = g_getenv("PATH");
  old_path_ = path != nullptr ? path : "/usr/bin:/bin";
  gchar* dir = g_dir_make_tmp("kestrune-stubs-XXXXXX", nullptr);
  dir_ = dir;
  g_free(dir);
  g_setenv("PATH", (dir_ + ":" + old_path_).c_str(), TRUE);
  g_setenv("STUB_DIR", dir_.c_str(), TRUE);
}

StubPrograms::~StubPrograms() {
  // Restored before the spawn below, so that `rm` is not looked up among the stubs.
  g_setenv("PATH", old_path_.c_str(), TRUE);
  g_unsetenv("STUB_DIR");
  gchar* argv[] = {const_cast<gchar*>("rm"), const_cast<gchar*>("-rf"), const_cast<gchar*>(dir_.c_str()), nullptr};
  g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Adding a name again replaces its script. A stub "wpctl" run with "get-volume 1" logs "wpctl
// get-volume 1"; spaces inside an argument cannot be told from separators.
void StubPrograms::Add(const std::string& name, const std::string& body) {
  const std::string path = Path(name);
  std::ofstream(path) << "#!/bin/sh\n"
                      << "STUB_DIR='" << dir_ << "'\n"
                      << "echo \"" << name << " $*\" >> \"$STUB_DIR/calls.log\"\n"
                      << body << "\n";
  g_chmod(path.c_str(), 0755);
}

// Later lookups of the name fall through to the rest of PATH, where a real program may answer.
void StubPrograms::Remove(const std::string& name) { g_remove(Path(name).c_str()); }

std::vector<std::string> StubPrograms::Calls() const {
  std::vector<std::string> lines;
  // With no log yet, the result is an empty list.
  std::ifstream in(Path("calls.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void StubPrograms::ClearCalls() { g_remove(Path("calls.log").c_str()); }

std::string StubPrograms::Path(const std::string& file) const { return dir_ + "/" + file; }

void StubPrograms::WriteFile(const std::string& file, const std::string& contents) const {
  std::ofstream(Path(file)) << contents;
}

// A missing file reads as an empty string, just like an empty one.
std::string StubPrograms::ReadFile(const std::string& file) const {
  std::ifstream in(Path(file));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kestrune::testing
