// The script that boots the kernel check is part of the test command: a machine without qemu must
// make it fail, never pass it unrun.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace {

TEST(UinputVmSuite, MissingQemuFailsTheSuite) {
  const char* source = g_getenv("KESTRUNE_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  kestrune::testing::TempDir empty;  // the only folder on PATH: no qemu there
  const std::string script = std::string(source) + "/tests/extra/uinput_vm.sh";
  const std::string path_env = "PATH=" + empty.path().string();
  const gchar* argv[] = {"/bin/bash", script.c_str(), empty.path().c_str(), nullptr};
  const gchar* envp[] = {path_env.c_str(), nullptr};
  gchar* out = nullptr;
  gint status = 0;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), const_cast<gchar**>(envp), G_SPAWN_DEFAULT, nullptr,
                           nullptr, &out, nullptr, &status, nullptr));
  const std::string output = out ? out : "";
  g_free(out);
  EXPECT_FALSE(g_spawn_check_wait_status(status, nullptr)) << output;
  EXPECT_NE(output.find("FAIL"), std::string::npos) << output;
  EXPECT_NE(output.find("qemu"), std::string::npos) << output;
}

}  // namespace
