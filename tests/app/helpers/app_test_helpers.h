#pragma once

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/core/di/service_registry.h"
#include "app/core/state/bloc_base.h"
#include "app/core/storage/state_store.h"
#include "tests/support/main_loop.h"

namespace kestrune::test {

// Runs everything the main loop has ready (idle callbacks, ready sockets) without waiting.
inline void drainMainLoop() { kestrune::testing::DrainMainLoop(); }

// Permission bits of `path` (0 when it does not exist).
inline mode_t modeOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

inline bool exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

// A private folder removed with its content at the end of the test.
class TempDir {
 public:
  TempDir() {
    GError* error = nullptr;
    gchar* dir = g_dir_make_tmp("kestrune_test_XXXXXX", &error);
    if (dir == nullptr) std::abort();
    path_ = dir;
    g_free(dir);
  }
  ~TempDir() { removeTree(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  static void removeTree(const std::string& path) {
    if (GDir* dir = g_dir_open(path.c_str(), 0, nullptr)) {
      while (const gchar* name = g_dir_read_name(dir)) {
        const std::string child = path + "/" + name;
        if (g_file_test(child.c_str(), G_FILE_TEST_IS_DIR) && !g_file_test(child.c_str(), G_FILE_TEST_IS_SYMLINK)) {
          removeTree(child);
        } else {
          g_unlink(child.c_str());
        }
      }
      g_dir_close(dir);
    }
    g_rmdir(path.c_str());
  }

 private:
  std::string path_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A home of its own: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and TMPDIR all point into a temp folder.
class IsolatedHome {
 public:
  IsolatedHome()
      : home_("HOME", dir_.path()),
        data_("XDG_DATA_HOME", dir_ / "data"),
        config_("XDG_CONFIG_HOME", dir_ / "config"),
        tmp_("TMPDIR", makeTmp()) {}
  const TempDir& dir() const { return dir_; }

 private:
  std::string makeTmp() {
    const std::string tmp = dir_ / "tmp";
    g_mkdir_with_parents(tmp.c_str(), 0700);
    return tmp;
  }
  TempDir dir_;
  ScopedEnv home_, data_, config_, tmp_;
};

// Captures the messages GLib logs under one domain.
class LogCapture {
 public:
  explicit LogCapture(const char* domain) : domain_(domain) {
    id_ = g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL |
                                                                G_LOG_FLAG_RECURSION),
                            &LogCapture::handle, this);
  }
  ~LogCapture() { g_log_remove_handler(domain_, id_); }
  const std::vector<std::string>& messages() const { return messages_; }
  size_t countContaining(const std::string& part) const {
    size_t count = 0;
    for (const auto& message : messages_) count += message.find(part) != std::string::npos ? 1 : 0;
    return count;
  }

 private:
  static void handle(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    static_cast<LogCapture*>(self)->messages_.emplace_back(message);
  }
  const char* domain_;
  guint id_ = 0;
  std::vector<std::string> messages_;
};

// Records the errors state holders report.
class RecordingObserver : public BlocObserver {
 public:
  struct Report {
    std::string holder;
    std::string error;
  };
  void onError(const BlocBase& holder, const std::string& error, const std::string&) override {
    reports.push_back({holder.typeName(), error});
  }
  std::vector<Report> reports;
};

// Puts the process-wide pieces (registry, observer, installed store) back as a fresh process has them.
inline void resetRuntime() {
  getIt().reset();
  Bloc::setObserver(nullptr);
  StateStore::install(nullptr);
}

}  // namespace kestrune::test
