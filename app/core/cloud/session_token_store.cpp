/*
 * Keeps one backend's session token between runs, in the desktop keyring through libsecret or,
 * once that fails or is switched off, in a private file. Loads, saves and clears go through the
 * same two places, and keyring answers arrive later on the main loop, so their callbacks hold the
 * store weakly. saveGeneration_ lets a late answer see that a newer save or clear has begun.
 * Renewals queue for a lock file shared between windows, and each waiter gets the token as read
 * after its turn came.
 */
#include "app/core/cloud/session_token_store.h"

#include <glib.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <libsecret/secret.h>
#include <errno.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/core/platform/app_paths.h"
#include "core/src/common/log_domains.h"

namespace kestrune {
namespace {

const SecretSchema* tokenSchema() {
  // Static because the keyring calls finish after their caller has returned and still need the
  // schema. The "backend" attribute gives each backend address its own entry.
  static const SecretSchema schema = {
      "io.kestrune.desktop.BackendSession",
      SECRET_SCHEMA_NONE,
      {{"backend", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// The token's folder, made private: created 0700, or an existing one of ours narrowed to 0700
// (one left 0755 by an older run or another tool). False when it is not ours or cannot be narrowed:
// the token then stays out of it.
bool makePrivateFolder(const std::string& folder) {
  // Succeeds for a folder that already exists too, without touching its mode, hence the checks
  // below.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return false;
  // Owner check and mode change both go through this descriptor, so they concern the same folder
  // even if the path is replaced in between.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
  // Any group or other bit counts: 0755 & 0077 is 0055, so the folder is narrowed, while 0700
  // gives 0 and is left as it is.
  if (ok && (info.st_mode & 0077) != 0) ok = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ok;
}

// How long a window waits for another one's renewal (a request's deadline and a little more) before
// it goes on without the lock.
constexpr auto kHoldPatience = std::chrono::seconds(20);
// At this pace a waiter makes up to about 400 tries before its 20 seconds are over.
constexpr auto kHoldPoll = std::chrono::milliseconds(50);

// Carries a C++ callback through libsecret's single data pointer. The completion takes it back
// into a unique_ptr, so it is freed on every return; if the store is gone by then, `then` is not
// called.
template <class Fn>
struct Pending {
  std::weak_ptr<KeyringTokenStore> store;
  Fn then;
};

}  // namespace

// The store has to live in a shared_ptr: without one weak_from_this() is empty, and every keyring
// answer would be dropped as if the store were gone.
std::shared_ptr<KeyringTokenStore> KeyringTokenStore::create(std::string backendUrl, std::string fallbackFile,
                                                             bool useKeyring) {
  return std::shared_ptr<KeyringTokenStore>(
      new KeyringTokenStore(std::move(backendUrl), std::move(fallbackFile), useKeyring));
}

KeyringTokenStore::KeyringTokenStore(std::string backendUrl, std::string fallbackFile, bool useKeyring)
    : backendUrl_(std::move(backendUrl)), fallbackFile_(std::move(fallbackFile)), useKeyring_(useKeyring) {}

// Trailing slashes are cut before hashing, so an address written with or without them leads to the
// same file. The 16 hex digits keep the address itself out of the name and make it valid as a file
// name.
std::string KeyringTokenStore::fallbackFileName(const std::string& backendUrl) {
  std::string address = backendUrl;
  while (!address.empty() && address.back() == '/') address.pop_back();
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, address.c_str(), static_cast<gssize>(address.size()));
  std::string name = "backend_session_" + std::string(digest).substr(0, 16);
  g_free(digest);
  return name;
}

std::string KeyringTokenStore::defaultFallbackFile(const std::string& backendUrl) {
  return applicationSupportDir() + "/" + fallbackFileName(backendUrl);
}

namespace {

std::string withoutTrailingSlash(std::string address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

// None means the file could not be read; an empty file gives an empty string.
std::optional<std::string> fileText(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return std::nullopt;
  std::string text(contents, length);
  g_free(contents);
  return text;
}

// A kept sign-out list: an array of {"refresh_token", "user_id"}, or one such object (older runs).
nlohmann::json signOutEntries(const std::string& text) {
  // Parsing without exceptions: broken or empty text comes back as a discarded value and counts as
  // an empty list.
  nlohmann::json entries = nlohmann::json::parse(text, nullptr, false);
  if (entries.is_discarded()) return nlohmann::json::array();
  if (!entries.is_array()) entries = nlohmann::json::array({entries});
  return entries;
}

}  // namespace

// Takes over files whose names carry no backend. They are adopted only when the address in use is
// the one this build was made for; with another backend they stay where they are.
void KeyringTokenStore::adoptUnscopedFiles(const std::string& folder, const std::string& backendUrl,
                                           const std::string& buildUrl) {
  const std::string address = withoutTrailingSlash(backendUrl);
  if (address.empty() || withoutTrailingSlash(buildUrl) != address) return;
  const std::string oldSession = folder + "/backend_session";
  const std::string newSession = folder + "/" + fallbackFileName(address);
  if (g_file_test(oldSession.c_str(), G_FILE_TEST_IS_REGULAR)) {
    if (!g_file_test(newSession.c_str(), G_FILE_TEST_EXISTS)) {
      // If the rename fails the old file stays, and a later call tries again.
      if (g_rename(oldSession.c_str(), newSession.c_str()) == 0) {
        g_log(log_domain::kCloud, G_LOG_LEVEL_MESSAGE, "The sign-in kept by the last version is this backend's now");
      }
    } else {
      g_unlink(oldSession.c_str());  // a session was kept for this address since: that one is newer
    }
  }
  const std::string oldSignOut = oldSession + "_sign_out";
  const std::string newSignOut = newSession + "_sign_out";
  if (!g_file_test(oldSignOut.c_str(), G_FILE_TEST_IS_REGULAR)) return;
  if (!g_file_test(newSignOut.c_str(), G_FILE_TEST_EXISTS)) {
    if (g_rename(oldSignOut.c_str(), newSignOut.c_str()) == 0) {
      g_log(log_domain::kCloud, G_LOG_LEVEL_MESSAGE, "A sign-out the last version owed is this backend's now");
    }
    return;
  }
  // Both: the last version's owed sign-outs join those kept since (one per user; the later wins).
  const auto oldText = fileText(oldSignOut);
  const auto newText = fileText(newSignOut);
  // With either list unreadable both files stay untouched, so no owed sign-out is lost to a
  // partial merge.
  if (!oldText || !newText) return;
  nlohmann::json kept = signOutEntries(*newText);
  std::set<std::string> users;
  for (const auto& entry : kept) {
    if (entry.is_object() && entry.contains("user_id") && entry["user_id"].is_string()) users.insert(entry["user_id"].get<std::string>());
  }
  for (const auto& entry : signOutEntries(*oldText)) {
    if (!entry.is_object() || !entry.contains("refresh_token")) continue;
    const std::string user = entry.contains("user_id") && entry["user_id"].is_string() ? entry["user_id"].get<std::string>() : "";
    // With user A in the newer list and A and B in the older one, only B is added and A keeps its
    // newer token. Older entries without a user id share the empty name, so just the first of them
    // is taken.
    if (users.insert(user).second) kept.push_back(entry);
  }
  const std::string merged = kept.dump();
  // The old list goes only after the merged one is written. If the run ends in between, the next
  // merge finds the users named there already listed and skips them.
  if (g_file_set_contents_full(newSignOut.c_str(), merged.data(), static_cast<gssize>(merged.size()),
                               G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr)) {
    g_unlink(oldSignOut.c_str());
  }
}

// A one-way switch: nothing here turns the keyring back on, so later calls go straight to the file
// and the message is logged once.
void KeyringTokenStore::fallBack(const char* what, const char* why) {
  if (!useKeyring_) return;
  useKeyring_ = false;
  g_log(log_domain::kCloud, G_LOG_LEVEL_MESSAGE,
        "No desktop keyring (%s: %s); the sign-in is kept in a private file in the application's data folder",
        what, why ? why : "unknown error");
}

// Without the keyring `done` runs before this returns, with it later from the main loop; callers
// must cope with both.
void KeyringTokenStore::load(LoadDone done) {
  if (!useKeyring_) {
    done(readFile());
    return;
  }
  using Then = LoadDone;
  auto* pending = new Pending<Then>{weak_from_this(), std::move(done)};
  secret_password_lookup(
      tokenSchema(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending<Then>> pending(static_cast<Pending<Then>*>(data));
        GError* error = nullptr;
        // Null without an error means the keyring works but has no entry for this backend. Only an
        // error makes the store give the keyring up.
        gchar* secret = secret_password_lookup_finish(result, &error);
        auto self = pending->store.lock();
        if (!self) {
          if (secret) secret_password_free(secret);
          g_clear_error(&error);
          return;
        }
        if (error) {
          self->fallBack("reading", error->message);
          g_clear_error(&error);
          pending->then(self->readFile());
          return;
        }
        std::optional<std::string> token;
        if (secret) {
          token = std::string(secret);
          secret_password_free(secret);
        } else {
          token = self->readFile();  // kept in the file by an earlier run without a keyring
        }
        pending->then(std::move(token));
      },
      pending, "backend", backendUrl_.c_str(), nullptr);
}

void KeyringTokenStore::save(const std::string& token, Hold hold) {
  // If save 1 fails after save 2 has begun, it finds 1 != 2 and does not write its older token to
  // the file. A clear raises the number too, so a late failure cannot bring back a cleared
  // sign-in.
  const unsigned long generation = ++saveGeneration_;
  if (!useKeyring_) {
    writeFile(token);
    return;
  }
  // A token the file holds is older than this one: gone at once, so that a keyring save that waits
  // on its prompt (or never ends) leaves no used-up token for the next run to find.
  removeFile();
  // The token stays with the call so that a keyring failure can still put it in the file.
  struct Saving {
    std::weak_ptr<KeyringTokenStore> store;
    std::string token;
    unsigned long generation;
    // Keeps the renewal lock until the keyring has answered; let go sooner, the next window could
    // still read the old token.
    Hold hold;
  };
  auto* saving = new Saving{weak_from_this(), token, generation, std::move(hold)};
  secret_password_store(
      tokenSchema(), SECRET_COLLECTION_DEFAULT, "Kestrune account session", token.c_str(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Saving> saving(static_cast<Saving*>(data));
        GError* error = nullptr;
        const bool stored = secret_password_store_finish(result, &error);
        if (auto self = saving->store.lock()) {
          const bool latest = saving->generation == self->saveGeneration_;
          if (!stored) {
            self->fallBack("storing", error ? error->message : nullptr);
            // By now fallBack has switched to the file, so this token goes where the next load
            // will look.
            if (latest) self->writeFile(saving->token);
          } else if (latest) {
            self->removeFile();
          }
        }
        g_clear_error(&error);
      },
      saving, "backend", backendUrl_.c_str(), nullptr);
}

void KeyringTokenStore::clear() {
  const unsigned long generation = ++saveGeneration_;
  clearNow();
  // A window renewing at this moment keeps what it got as it lets the store go: that is cleared
  // too, once it has (unless something was kept here since).
  holdForRenewal([weak = weak_from_this(), generation](Hold, std::optional<std::string> token) {
    auto self = weak.lock();
    // The lock came free and a token is there although this store cleared its own. An unchanged
    // generation shows that it was not saved here since, so it is the other window's.
    if (self && token && generation == self->saveGeneration_) self->clearNow();
  });
}

void KeyringTokenStore::clearNow() {
  // Also needed with a keyring: load reads the file when the keyring has no entry, and a leftover
  // there would restore the sign-in.
  removeFile();
  if (!useKeyring_) return;
  secret_password_clear(
      tokenSchema(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        secret_password_clear_finish(result, &error);
        g_clear_error(&error);
      },
      nullptr, "backend", backendUrl_.c_str(), nullptr);
}

std::optional<std::string> KeyringTokenStore::readFile() const {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(fallbackFile_.c_str(), &contents, &length, nullptr)) return std::nullopt;
  std::string token(contents, length);
  g_free(contents);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  // A file holding only line ends counts as no token.
  if (token.empty()) return std::nullopt;
  return token;
}

void KeyringTokenStore::writeFile(const std::string& token) const {
  gchar* folder = g_path_get_dirname(fallbackFile_.c_str());
  const bool privateFolder = makePrivateFolder(folder);
  g_free(folder);
  if (!privateFolder) {
    g_log(log_domain::kCloud, G_LOG_LEVEL_WARNING, "The sign-in is not kept for the next run: its folder cannot be made private");
    return;
  }
  GError* error = nullptr;
  if (!g_file_set_contents_full(fallbackFile_.c_str(), token.data(), static_cast<gssize>(token.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    g_log(log_domain::kCloud, G_LOG_LEVEL_WARNING, "The sign-in could not be kept for the next run: %s", error->message);
    g_clear_error(&error);
  }
}

// A missing file is no error here, so this can be called at any time.
void KeyringTokenStore::removeFile() const { g_unlink(fallbackFile_.c_str()); }

// Null with `busy` set means someone else has the lock and waiting may help; null without it means
// no lock can be had here, and the caller goes on without one.
SessionTokenStore::Hold KeyringTokenStore::tryLock(bool* busy) const {
  *busy = false;
  gchar* folder = g_path_get_dirname(fallbackFile_.c_str());
  const bool privateFolder = makePrivateFolder(folder);
  g_free(folder);
  if (!privateFolder) return nullptr;
  // A file of its own, since the token file is replaced by each write and deleted by each clear,
  // and a lock on it would stay with the old file.
  const std::string path = fallbackFile_ + ".lock";
  // O_CLOEXEC matters for the lock: a child process inheriting the descriptor would keep it held
  // after this one lets go.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  // flock belongs to this open file: another window, or another client of this one, waits.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *busy = errno == EWOULDBLOCK;
    ::close(fd);
    return nullptr;
  }
  // The lock lasts as long as the last copy of this Hold, so whoever must keep others out just
  // keeps a copy.
  return Hold(new int(fd), [](void* held) {
    auto* owned = static_cast<int*>(held);
    ::close(*owned);  // lets the lock go
    delete owned;
  });
}

void KeyringTokenStore::holdForRenewal(HoldDone done) {
  // Patience counts from joining the queue: waiters that came at 0 s and 5 s give up at 20 s and
  // 25 s, whatever happens ahead of them.
  holdWaiters_.push_back({std::move(done), std::chrono::steady_clock::now() + kHoldPatience});
  serveHolds();
}

void KeyringTokenStore::serveHolds() {
  while (!holdWaiters_.empty()) {
    bool busy = false;
    Hold hold = tryLock(&busy);
    if (!hold && busy && std::chrono::steady_clock::now() < holdWaiters_.front().giveUpAt) {
      // One timer serves the whole queue.
      if (!holdPoll_.active()) {
        holdPoll_ = scheduleTimeout(kHoldPoll, [weak = weak_from_this()] {
          auto self = weak.lock();
          if (!self) return false;
          // Cleared first, so that serveHolds finds no active poll and can arm the next one.
          self->holdPoll_.reset();
          self->serveHolds();
          return false;
        });
      }
      return;
    }
    if (!hold && busy) {
      g_log(log_domain::kCloud, G_LOG_LEVEL_MESSAGE, "Another window kept the sign-in busy; renewing without waiting longer");
    }
    HoldDone next = std::move(holdWaiters_.front().done);
    // Out of the queue before load, which without a keyring answers at once: the callback may ask
    // for another hold and re-enter this loop, and must not find itself still at the front.
    holdWaiters_.erase(holdWaiters_.begin());
    // Read only now, after the wait, so the waiter sees what the previous holder saved. The
    // captured hold keeps the lock through a keyring lookup; it is null when the wait was given up
    // or no lock was possible.
    load([hold, next = std::move(next)](std::optional<std::string> token) { next(hold, std::move(token)); });
  }
}

}  // namespace kestrune
