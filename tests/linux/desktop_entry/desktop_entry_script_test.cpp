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

// Runs the script for `program` with HOME and the XDG folders inside `home`; its exit status.
int runScript(const fs::path& home, const fs::path& program) {
  const char* source = std::getenv("KESTRUNE_SOURCE_DIR");
  const std::string script = std::string(source ? source : ".") + "/scripts/install_desktop_entry.sh";
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "HOME", home.c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_DATA_HOME", (home / "data").c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_CONFIG_HOME", (home / "config").c_str(), TRUE);
  const gchar* argv[] = {"/bin/bash", script.c_str(), program.c_str(), nullptr};
  gint status = -1;
  const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), env,
                                    static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                    nullptr, nullptr, nullptr, nullptr, &status, nullptr);
  g_strfreev(env);
  return ran && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DesktopEntryScript, TheEntryStartsTheProgramInAFolderWithQuotesDollarsBackslashesAndPercents) {
  testing::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path folder = tmp.path() / "50% \"off\" $HOME `id` back\\slash %u";
  fs::create_directories(folder);
  const fs::path program = folder / "kestrune_desktop";
  const fs::path marker = tmp.path() / "started";
  {
    std::ofstream out(program);
    out << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << marker.string() << ".tmp' && mv '" << marker.string()
        << ".tmp' '" << marker.string() << "'\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_EQ(runScript(home, program), 0);

  // Read as the desktop entry format says: the string escapes (GLib's key file reader), then the
  // quoting rules (shell-like), then the field codes ("%%" a literal "%", "%u" the link).
  const fs::path entry = home / "data" / "applications" / "kestrune-desktop.desktop";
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
  EXPECT_EQ(argv[0], program.string());
  std::vector<gchar*> raw;
  for (auto& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  ASSERT_TRUE(g_spawn_async(nullptr, raw.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return fs::exists(marker); }));
  EXPECT_EQ(readAll(marker), program.string() + "\n" + uri + "\n");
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
