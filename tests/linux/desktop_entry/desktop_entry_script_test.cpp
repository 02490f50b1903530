// scripts/install_desktop_entry.sh against the desktop entry format as GLib reads it: the entry it writes for
// a program in an awkward folder starts exactly that program, and a path that cannot be written
// into one line is refused. Everything goes to a private home.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/main_loop.h"
#include "tests/support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `argv` (looked up on PATH) with HOME and the XDG folders inside `home`; its exit status.
// What it printed goes to `output` when given.
int runIn(const fs::path& home, std::vector<std::string> argv, std::string* output = nullptr) {
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "HOME", home.c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_DATA_HOME", (home / "data").c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_CONFIG_HOME", (home / "config").c_str(), TRUE);
  std::vector<gchar*> raw;
  for (auto& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  gint status = -1;
  gchar* out = nullptr;
  gchar* err = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, raw.data(), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, nullptr);
  if (output) *output = std::string(out ? out : "") + (err ? err : "");
  g_free(out);
  g_free(err);
  g_strfreev(env);
  return ran && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the script for `program` with HOME and the XDG folders inside `home`; its exit status.
int runScript(const fs::path& home, const fs::path& program) {
  const char* source = std::getenv("KESTRUNE_SOURCE_DIR");
  const std::string script = std::string(source ? source : ".") + "/scripts/install_desktop_entry.sh";
  return runIn(home, {"/bin/bash", script, program.string()});
}

// A stand-in program that writes the real path it was started as and its arguments to `marker`.
void writeMarkerProgram(const fs::path& program, const fs::path& marker) {
  {
    std::ofstream out(program);
    out << "#!/bin/sh\nprintf '%s\\n' \"$(readlink -f \"$0\")\" \"$@\" > '" << marker.string() << ".tmp' && mv '"
        << marker.string() << ".tmp' '" << marker.string() << "'\n";
  }
  fs::permissions(program, fs::perms::owner_all);
}

// A stand-in program in `folderName` below `tmp`, with a private home, and where the script puts
// the entry.
struct Installed {
  fs::path home, program, marker, entry;
};
Installed standInProgram(const fs::path& tmp, const std::string& folderName) {
  Installed installed{tmp / "home", tmp / folderName / "kestrune_desktop", tmp / "started",
                      tmp / "home" / "data" / "applications" / "kestrune-desktop.desktop"};
  fs::create_directories(installed.program.parent_path());
  writeMarkerProgram(installed.program, installed.marker);
  return installed;
}

TEST(DesktopEntryScript, TheEntryStartsTheProgramInAFolderWithQuotesDollarsBackslashesAndPercents) {
  testing::TempDir tmp;
  const Installed at = standInProgram(tmp.path(), "50% \"off\" $HOME `id` back\\slash %u");
  const fs::path &home = at.home, &program = at.program, &marker = at.marker, &entry = at.entry;
  ASSERT_EQ(runScript(home, program), 0);

  // Read as the desktop entry format says: the string escapes (GLib's key file reader), then the
  // quoting rules (shell-like), then the field codes ("%%" a literal "%", "%u" the link).
  GKeyFile* keys = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, nullptr)) << readAll(entry);
  gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(keys);
  ASSERT_NE(exec, nullptr) << "string escapes GLib refuses: " << readAll(entry);
  gint argc = 0;
  gchar** parsed = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &parsed, nullptr)) << exec;
  g_free(exec);
  const std::string uri = "kestrune://pair?room=1";
  std::vector<std::string> argv;
  for (gint i = 0; i < argc; ++i) {
    std::string expanded;
    for (const char* c = parsed[i]; *c != '\0'; ++c) {
      if (*c != '%') {
        expanded += *c;
        continue;
      }
      ++c;
      ASSERT_TRUE(*c == '%' || *c == 'u') << "a stray field code in " << parsed[i];
      expanded += *c == '%' ? std::string("%") : uri;
    }
    argv.push_back(expanded);
  }
  g_strfreev(parsed);
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(fs::canonical(argv[0]), fs::canonical(program));
  std::vector<gchar*> raw;
  for (auto& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  ASSERT_TRUE(g_spawn_async(nullptr, raw.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return fs::exists(marker); }));
  EXPECT_EQ(readAll(marker), fs::canonical(program).string() + "\n" + uri + "\n");
}

// What a desktop starts: the entry passes the format's own validator, and GLib (as every GLib-based
// launcher, file manager and link handler does) starts exactly the program with the link.
TEST(DesktopEntryScript, TheEntryValidatesAndGioLaunchesTheProgramWithALink) {
  const char* folders[] = {"plain", "quotes \"$HOME\" `id` back\\slash", "50% off %u %%"};
  for (const char* name : folders) {
    SCOPED_TRACE(name);
    testing::TempDir tmp;
    const Installed at = standInProgram(tmp.path(), name);
    const fs::path &home = at.home, &program = at.program, &marker = at.marker, &entry = at.entry;
    ASSERT_EQ(runScript(home, program), 0);
    std::string said;
    EXPECT_EQ(runIn(home, {"desktop-file-validate", entry.string()}, &said), 0) << said;
    const std::string uri = "kestrune://pair?room=1";
    ASSERT_EQ(runIn(home, {"gio", "launch", entry.string(), uri}, &said), 0) << said << readAll(entry);
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return fs::exists(marker); }));
    EXPECT_EQ(readAll(marker), fs::canonical(program).string() + "\n" + uri + "\n");
  }
}

TEST(DesktopEntryScript, APathWithALineBreakIsRefusedAndNothingIsWritten) {
  testing::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path folder = tmp.path() / "two\nlines";
  fs::create_directories(folder);
  const fs::path program = folder / "kestrune_desktop";
  { std::ofstream(program) << "#!/bin/sh\n"; }
  fs::permissions(program, fs::perms::owner_all);
  EXPECT_NE(runScript(home, program), 0);
  EXPECT_FALSE(fs::exists(home / "data" / "applications" / "kestrune-desktop.desktop"));
}

}  // namespace
}  // namespace kestrune
