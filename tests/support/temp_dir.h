// A fresh private folder below the system's temporary folder, removed with everything in it at the end.
#pragma once

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrune::testing {

class TempDir {
 public:
  // Made with an unpredictable name and mode 0700, so no other user can prepare or read it.
  explicit TempDir(std::string_view prefix = "kestrune-test-") {
    const std::string pattern = std::string(prefix) + "XXXXXX";
    gchar* made = g_dir_make_tmp(pattern.c_str(), nullptr);
    if (made == nullptr) std::abort();
    path_ = made;
    g_free(made);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kestrune::testing
