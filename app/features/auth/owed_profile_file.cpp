/*
 * Keeps a JSON object of records by user id in one file, and caches nothing between calls, so each
 * call sees what other windows wrote. Reading takes no lock and relies on the file being replaced
 * whole. Changing goes through the lock, a fresh read, the caller's function, and then a write or
 * the file's removal.
 */
#include "app/features/auth/owed_profile_file.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/core/platform/unique_fd.h"
#include "core/src/common/log_domains.h"

namespace kestrune {

// A missing file, broken JSON and a top level that is not an object all give an empty object, so
// callers can look up keys without checking the type.
nlohmann::json OwedProfileFile::readAll() const {
  gchar* contents = nullptr;
  gsize length = 0;
  if (path_.empty() || !g_file_get_contents(path_.c_str(), &contents, &length, nullptr)) return nlohmann::json::object();
  // With exceptions turned off, bad input gives a discarded value, which fails the is_object()
  // test below.
  nlohmann::json all = nlohmann::json::parse(contents, contents + length, nullptr, false);
  g_free(contents);
  return all.is_object() ? all : nlohmann::json::object();
}

nlohmann::json OwedProfileFile::read(const std::string& user) const {
  const nlohmann::json all = readAll();
  const auto it = all.find(user);
  return it != all.end() && it->is_object() ? *it : nlohmann::json::object();
}

bool OwedProfileFile::update(const std::string& user, const std::function<void(nlohmann::json& record)>& change) const {
  if (path_.empty() || user.empty()) return false;
  gchar* folder = g_path_get_dirname(path_.c_str());
  const bool madeFolder = g_mkdir_with_parents(folder, 0700) == 0;
  g_free(folder);
  if (!madeFolder) return false;
  // The lock is a file of its own because the data file is replaced or removed: a lock on it would
  // stay with the old file while another window locks the new one.
  const std::string lockPath = path_ + ".lock";
  UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  // Held only while a small file is read and written: the other windows wait that long at most.
  int locked = -1;
  if (lock.valid()) {
    // A signal can interrupt the wait for the lock; that is no failure, so it waits again.
    do {
      locked = ::flock(lock.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
  }
  // Still -1 when the lock file could not be opened, so both failures end here.
  if (locked != 0) {
    g_log(log_domain::kCloud, G_LOG_LEVEL_WARNING, "What the account is owed cannot be kept: %s: %s", lockPath.c_str(),
          std::strerror(errno));
    return false;
  }
  // Read only now, under the lock; a copy read earlier could lack another window's change.
  nlohmann::json all = readAll();
  nlohmann::json record = all.contains(user) && all[user].is_object() ? all[user] : nlohmann::json::object();
  change(record);
  // A `change` that empties the record, or leaves something other than an object, takes the user
  // out.
  if (record.is_object() && !record.empty()) {
    all[user] = std::move(record);
  } else {
    all.erase(user);
  }
  if (all.empty()) {
    // A file that is already gone is the wanted outcome, as when the only record was never
    // written.
    if (g_unlink(path_.c_str()) != 0 && errno != ENOENT) return false;
    return true;
  }
  const std::string text = all.dump();
  GError* error = nullptr;
  if (!g_file_set_contents_full(path_.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    g_log(log_domain::kCloud, G_LOG_LEVEL_WARNING, "What the account is owed cannot be kept: %s", error->message);
    g_clear_error(&error);
    return false;
  }
  return true;
}

}  // namespace kestrune
