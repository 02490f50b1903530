// Its own binary: the keyring library keeps the first session bus it reached for the whole process,
// so the missing bus must be the first one it ever sees.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/core/cloud/session_token_store.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_dir.h"

namespace kestrune {
namespace {

TEST(KeyringTokenStoreFallback, WithoutAKeyringTheTokenGoesToAPrivateFileAndTheLogSaysSoOnce) {
  testing::TempDir dir;
  // No session bus at all: the keyring cannot be reached.
  const std::string nowhere = "unix:path=" + (dir.path() / "no-bus").string();
  g_setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), TRUE);
  std::vector<std::string> lines;
  const guint handler = g_log_set_handler(
      "kestrune-cloud", G_LOG_LEVEL_MASK,
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer out) {
        static_cast<std::vector<std::string>*>(out)->push_back(message);
      },
      &lines);

  const auto file = dir.path() / "app" / "backend_session";
  auto store = KeyringTokenStore::create("https://backend.example.com", file.string(), true);
  store->save("refresh-token-1");
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return std::filesystem::exists(file); })) << "the token went to the file";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u) << "the folder is private too";

  store->save("refresh-token-2");
  std::optional<std::string> loaded;
  store->load([&](std::optional<std::string> token) { loaded = token; });
  EXPECT_EQ(loaded, "refresh-token-2");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("refresh-token"), std::string::npos) << "the token never reaches the log";

  store->clear();
  EXPECT_FALSE(std::filesystem::exists(file));
  g_log_remove_handler("kestrune-cloud", handler);
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(KeyringTokenStoreFallback, AnExistingFolderOpenToOthersIsMadePrivateBeforeTheTokenGoesIn) {
  testing::TempDir dir;
  const auto folder = dir.path() / "app";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  auto store = KeyringTokenStore::create("https://backend.example.com", (folder / "backend_session").string(), false);
  store->save("refresh-token-1");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "backend_session").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace kestrune
