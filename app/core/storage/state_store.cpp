/*
 * Keeps records in memory by key and writes changes to a folder after a short delay. openDefault()
 * tries the primary folder through openLocked() and otherwise builds a store with an empty
 * directory_, which is what isInMemory() tests. read() looks in cache_ first, then on disk, or in
 * readSeed() for a memory store. write() and remove() go through enqueue(), which updates cache_
 * and pending_ and starts a timer. flush() takes over pending_, writes it and reports to the
 * callbacks.
 */
#include "app/core/storage/state_store.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/core/platform/app_paths.h"
#include "app/core/platform/glib_timer_scheduler.h"
#include "app/core/storage/json_file.h"
#include "core/src/common/log_domains.h"

namespace kestrune {
namespace {

// Cannot clash with a record: keyFileName() escapes dots in keys and ends its names in ".json".
constexpr const char kLockFileName[] = ".lock";
constexpr const char kPrimaryFolderName[] = "hydrated_state";

std::shared_ptr<StateStore>& installedSlot() {
  // Never destroyed: the exit hook below may run after static destructors have started.
  static auto* slot = new std::shared_ptr<StateStore>();
  return *slot;
}

// An empty slot is allowed, as after install(nullptr); then there is nothing to flush.
void flushInstalledStoreAtExit() {
  if (auto& store = installedSlot()) store->flush();
}

bool validKey(const std::string& key) { return !key.empty(); }

}  // namespace

std::shared_ptr<StateStore> StateStore::open(const std::string& directory, std::string* error,
                                             std::shared_ptr<TimerScheduler> scheduler) {
  return openLocked(directory, error, std::move(scheduler), nullptr);
}

// The folder is made private before the lock file is created in it. `*heldElsewhere` is set to
// true on a lock conflict and otherwise left alone, so the caller must start it at false.
std::shared_ptr<StateStore> StateStore::openLocked(const std::string& directory, std::string* error,
                                                   std::shared_ptr<TimerScheduler> scheduler, bool* heldElsewhere) {
  auto fail = [error](std::string message) -> std::shared_ptr<StateStore> {
    if (error != nullptr) *error = std::move(message);
    return nullptr;
  };
  if (auto problem = ensurePrivateDirectory(directory)) return fail(*problem);

  const std::string lockPath = directory + "/" + kLockFileName;
  // O_CLOEXEC keeps the descriptor out of programs this process executes; an inherited copy would
  // hold the flock after this process has gone. O_NOFOLLOW makes the open fail when the lock file
  // is a symlink.
  UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) return fail("cannot open " + lockPath + ": " + std::strerror(errno));
  // flock, not fcntl locks: it belongs to this open file, so a second open in the same process
  // (or a second instance) is refused too, and the kernel drops it when the process dies.
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      if (heldElsewhere != nullptr) *heldElsewhere = true;
      return fail(directory + " is locked by another running instance");
    }
    return fail("cannot lock " + lockPath + ": " + std::strerror(errno));
  }
  if (!scheduler) scheduler = std::make_shared<GlibTimerScheduler>();
  // The descriptor moves into the store, because the lock has to last as long as the store may
  // write.
  return std::shared_ptr<StateStore>(new StateStore(directory, std::move(lock), std::move(scheduler)));
}

std::shared_ptr<StateStore> StateStore::openDefault(std::string* error, std::shared_ptr<TimerScheduler> scheduler) {
  std::string primaryError;
  bool heldElsewhere = false;
  const std::string primary = applicationSupportDir() + "/" + kPrimaryFolderName;
  // The scheduler is passed as a copy, so it is still there for the memory store if this attempt
  // fails.
  if (auto store = openLocked(primary, &primaryError, scheduler, &heldElsewhere)) return store;

  // A second instance (or an unusable data folder) keeps its states in memory for this run: a
  // folder of its own would only be left behind in /tmp by a process that ends without cleaning up.
  g_log(log_domain::kState, G_LOG_LEVEL_WARNING,
        "Primary persisted-state store is locked or unavailable (%s); this run keeps its states in memory",
        primaryError.c_str());
  if (error != nullptr) *error = primaryError;
  if (!scheduler) scheduler = std::make_shared<GlibTimerScheduler>();
  std::shared_ptr<StateStore> store(new StateStore(std::string(), UniqueFd(), std::move(scheduler)));
  store->fallback_ = true;
  store->besideAnotherInstance_ = heldElsewhere;
  // Beside another window the user's settings hold here too; the other window keeps writing them.
  if (heldElsewhere) store->seedDirectory_ = primary;
  return store;
}

const std::vector<std::string>& StateStore::sharedSettingsKeys() {
  // These must equal the keys passed to read() exactly, case included. A key not listed here reads
  // as absent in a memory store.
  static const std::vector<std::string> keys = {"SettingsCubit", "OnboardingCubit", "WindowCubit", "AuthCubit"};
  return keys;
}

void StateStore::install(std::shared_ptr<StateStore> store) {
  static bool exitHookInstalled = false;
  // The hook is registered once, however often install() is called. It looks up the slot at exit,
  // so it flushes the store installed last.
  if (!exitHookInstalled) {
    std::atexit(flushInstalledStoreAtExit);
    exitHookInstalled = true;
  }
  installedSlot() = std::move(store);
}

std::shared_ptr<StateStore> StateStore::installed() { return installedSlot(); }

StateStore::StateStore(std::string directory, UniqueFd lock, std::shared_ptr<TimerScheduler> scheduler)
    : directory_(std::move(directory)), lock_(std::move(lock)), scheduler_(std::move(scheduler)) {}

// Runs while the members still exist: flush() cancels the timer, whose callback holds a bare
// `this`, and pending write callbacks are called from here.
StateStore::~StateStore() { flush(); }

std::string StateStore::pathForKey(const std::string& key) const {
  if (directory_.empty()) return {};
  return directory_ + "/" + keyFileName(key);
}

std::string StateStore::keyFileName(const std::string& key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  // The unsigned type matters, since a negative char would give a bad index into kHex. "a.b"
  // becomes "a%2Eb.json" ('.' is 0x2E: 2, then E). '%' is itself escaped, as %25, so different
  // keys never share a file name.
  for (unsigned char c : key) {
    if (g_ascii_isalnum(c) || c == '_' || c == '-') {
      name.push_back(static_cast<char>(c));
    } else {
      name.push_back('%');
      name.push_back(kHex[c >> 4]);
      name.push_back(kHex[c & 0x0F]);
    }
  }
  return name + ".json";
}

StateStore::ReadResult StateStore::read(const std::string& key) {
  if (!validKey(key)) return {std::nullopt, "empty key"};
  // A cached none also ends the search here: the key is known to be absent and the disk is not
  // asked again.
  if (auto cached = cache_.find(key); cached != cache_.end()) return {cached->second, std::nullopt};
  if (isInMemory()) return readSeed(key);

  const std::string path = pathForKey(key);
  JsonFileContent content = readJsonFile(path);
  switch (content.status) {
    case JsonFileContent::Status::kMissing:
      cache_[key] = std::nullopt;
      return {};
    case JsonFileContent::Status::kOk:
      // Copied into the cache before the next line moves the value out; the order must stay.
      cache_[key] = content.value;
      return {std::move(content.value), std::nullopt};
    case JsonFileContent::Status::kUnreadable:
      break;
  }
  const std::string aside = setAsideUnreadableFile(path);
  g_log(log_domain::kState, G_LOG_LEVEL_WARNING,
        "Stored state \"%s\" is unreadable (%s); falling back to the initial state (the file was %s)", key.c_str(),
        content.error.c_str(), aside.empty() ? "left in place" : ("kept as " + aside).c_str());
  // The error is therefore reported by the first read alone. Later reads find the cached none and
  // return neither value nor error.
  cache_[key] = std::nullopt;
  return {std::nullopt, "stored state \"" + key + "\" is unreadable: " + content.error};
}

void StateStore::write(const std::string& key, nlohmann::json value, WriteCallback done) {
  enqueue(key, std::move(value), std::move(done));
}

void StateStore::remove(const std::string& key, WriteCallback done) { enqueue(key, std::nullopt, std::move(done)); }

// An empty key is refused at once, with `done` called before this returns. Otherwise the newest
// value replaces a pending one while callbacks add up: writing 1 and then 2 to a key before the
// flush saves just 2, and both callbacks get that outcome.
void StateStore::enqueue(const std::string& key, std::optional<nlohmann::json> value, WriteCallback done) {
  if (!validKey(key)) {
    if (done) done(std::string("empty key"));
    return;
  }
  cache_[key] = value;
  Pending& pending = pending_[key];
  pending.value = std::move(value);
  if (done) pending.callbacks.push_back(std::move(done));
  // A running timer is not restarted, so the delay counts from the first pending write: with
  // writes at 0 and 60 ms, both are due at 100 ms. Constant changes thus cannot put off saving
  // forever.
  if (!writeTimer_.isActive()) writeTimer_ = scheduler_->oneShot(kWriteDelay, [this] { flush(); });
}

StateStore::ReadResult StateStore::readSeed(const std::string& key) {
  const auto& shared = sharedSettingsKeys();
  if (seedDirectory_.empty() || std::find(shared.begin(), shared.end(), key) == shared.end()) {
    cache_[key] = std::nullopt;
    return {};
  }
  // The other instance replaces its files atomically, so a read sees a whole record. An unreadable
  // one is left where it is: the files are that instance's to repair.
  ReadResult result = readRecordOnly(seedDirectory_, key);
  // Cached even when the record was unreadable, so the seed is read once per key and later changes
  // by the other instance are not picked up.
  cache_[key] = result.value;
  return result;
}

// Leaves cache_ and the files alone, which lets readSaved() call it without a store object.
StateStore::ReadResult StateStore::readRecordOnly(const std::string& directory, const std::string& key) {
  if (!validKey(key)) return {std::nullopt, "empty key"};
  JsonFileContent content = readJsonFile(directory + "/" + keyFileName(key));
  if (content.status == JsonFileContent::Status::kOk) return {std::move(content.value), std::nullopt};
  if (content.status == JsonFileContent::Status::kMissing) return {};
  return {std::nullopt, "saved state \"" + key + "\" is unreadable: " + content.error};
}

StateStore::ReadResult StateStore::readSaved(const std::string& key) {
  return readRecordOnly(applicationSupportDir() + "/" + kPrimaryFolderName, key);
}

bool StateStore::flush() {
  writeTimer_.cancel();
  if (pending_.empty()) return true;
  std::map<std::string, Pending> batch;
  // Takes the whole queue first, so a callback that calls write() or remove() fills the fresh
  // pending_ and does not alter the map being walked.
  batch.swap(pending_);
  if (isInMemory()) {
    // Nothing to write: the cache already holds every value.
    for (auto& [key, pending] : batch) {
      for (auto& callback : pending.callbacks) callback(std::nullopt);
    }
    return true;
  }

  bool allWritten = true;
  std::vector<std::pair<WriteCallback, std::optional<std::string>>> outcomes;
  for (auto& [key, pending] : batch) {
    const std::string path = pathForKey(key);
    std::optional<std::string> error;
    if (pending.value) {
      error = writeJsonFileAtomically(path, *pending.value);
    } else if (g_unlink(path.c_str()) != 0 && errno != ENOENT) {
      error = std::string("cannot remove ") + path + ": " + std::strerror(errno);
    }
    if (error) {
      allWritten = false;
      g_log(log_domain::kState, G_LOG_LEVEL_WARNING, "Cannot save state \"%s\": %s", key.c_str(), error->c_str());
      // Kept for the next flush unless a newer value arrived meanwhile.
      pending_.try_emplace(key, Pending{pending.value, {}});
    }
    for (auto& callback : pending.callbacks) outcomes.emplace_back(std::move(callback), error);
  }
  // Callbacks run after the files are done and failed values are back in pending_, so one that
  // writes the same key again replaces the kept value.
  for (auto& [callback, error] : outcomes) callback(error);
  return allWritten;
}

}  // namespace kestrune
