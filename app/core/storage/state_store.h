#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/platform/timer_scheduler.h"
#include "app/core/platform/unique_fd.h"

namespace kestrune {

// The persisted-state store: one folder of JSON records, one file per key ("SettingsCubit.json").
// Persisted state holders keep their state under their class name; services keep named records
// (room ports, custom layouts) with read() and write().
//
// The folder is private (0700, files 0600) and held with an inter-process lock, so two running
// instances never write the same records. Writes land in memory at once (a read sees them) and
// reach the disk shortly after, coalesced on the main loop; flush() writes everything pending and
// runs on destruction and at process exit for the installed store, so nothing saved is lost on quit.
// Main thread only.
class StateStore {
 public:
  struct ReadResult {
    std::optional<nlohmann::json> value;  // none: nothing stored under the key
    std::optional<std::string> error;     // set when the stored record could not be read
  };
  // Called once the record has reached the disk (or failed to): the error, or none.
  using WriteCallback = std::function<void(const std::optional<std::string>& error)>;

  // How long writes wait on the main loop to be merged with the ones that follow.
  static constexpr std::chrono::milliseconds kWriteDelay{100};

  // Opens the store on `directory`, creating it (0700) if needed, and takes its lock. Null with
  // `*error` set when the folder cannot be made private or another process holds the lock.
  // `scheduler` runs the delayed writes (GLib timers when null).
  static std::shared_ptr<StateStore> open(const std::string& directory, std::string* error = nullptr,
                                          std::shared_ptr<TimerScheduler> scheduler = nullptr);

  // The application's store: "<application support dir>/hydrated_state". When that one is locked by
  // another instance or unusable, logs so once and returns a store kept in memory for this run
  // instead: nothing of it reaches the disk, so it leaves nothing behind however the process ends.
  // Beside another instance, the memory store starts from the user's saved settings: the records
  // named by sharedSettingsKeys() are read (never written, never set aside) from the primary folder
  // the first time they are asked for. The other records (ports, layouts, update checks) start
  // from their defaults.
  // Never null; `*error` tells why the primary store could not be used.
  static std::shared_ptr<StateStore> openDefault(std::string* error = nullptr,
                                                 std::shared_ptr<TimerScheduler> scheduler = nullptr);

  // The records a window beside another instance reads from the user's store: the settings
  // (theme, DSU and player appearance), the set-up wizard's progress, the window's density and
  // size, and the account choice (guest or signed in; the session's tokens are kept elsewhere).
  static const std::vector<std::string>& sharedSettingsKeys();

  // The user's saved record under `key` in the application's own store, read before any store is
  // open: without the folder's lock, creating nothing and setting nothing aside (an unreadable
  // record reports its error and stays where it is for the store to deal with).
  static ReadResult readSaved(const std::string& key);

  // The store every persisted holder uses. install() also makes sure the installed store is flushed
  // when the process exits through exit() or a return from main.
  static void install(std::shared_ptr<StateStore> store);
  static std::shared_ptr<StateStore> installed();

  ~StateStore();
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;

  // The record under `key`. An unreadable file is set aside as "<file>.corrupt", logged, and
  // reported in `error`; the key then reads as empty.
  ReadResult read(const std::string& key);
  // Stores `value` under `key`; `done` runs when it has reached the disk.
  void write(const std::string& key, nlohmann::json value, WriteCallback done = {});
  void remove(const std::string& key, WriteCallback done = {});

  // Writes everything pending now. True when every write succeeded. Failed writes stay pending
  // and are tried again by the next flush.
  bool flush();

  bool isFallback() const { return fallback_; }
  // Kept in memory only (a fallback store): writes succeed and never reach the disk.
  bool isInMemory() const { return directory_.empty(); }
  // A fallback store because another running instance holds the primary one (a second window of
  // the program), rather than because the data folder could not be used.
  bool isBesideAnotherInstance() const { return besideAnotherInstance_; }
  // The file that holds `key` (key characters other than letters, digits, '_' and '-' are
  // %-escaped, so no key can name a path outside the folder). Empty for a store kept in memory.
  std::string pathForKey(const std::string& key) const;

 private:
  struct Pending {
    std::optional<nlohmann::json> value;  // none: remove the file
    std::vector<WriteCallback> callbacks;
  };

  StateStore(std::string directory, UniqueFd lock, std::shared_ptr<TimerScheduler> scheduler);
  // open(), also telling whether another process held the folder's lock.
  static std::shared_ptr<StateStore> openLocked(const std::string& directory, std::string* error,
                                                std::shared_ptr<TimerScheduler> scheduler, bool* heldElsewhere);
  void enqueue(const std::string& key, std::optional<nlohmann::json> value, WriteCallback done);
  static std::string keyFileName(const std::string& key);
  // A memory store's first read of `key`: the user's saved record when it is a shared one.
  ReadResult readSeed(const std::string& key);
  // `key`'s record in `directory`, only read.
  static ReadResult readRecordOnly(const std::string& directory, const std::string& key);

  std::string directory_;  // empty: kept in memory
  // Beside another instance: the user's store, read for the shared settings keys only.
  std::string seedDirectory_;
  UniqueFd lock_;
  std::shared_ptr<TimerScheduler> scheduler_;
  bool fallback_ = false;
  bool besideAnotherInstance_ = false;
  // What the store holds as far as this process knows; none = known to be absent.
  std::map<std::string, std::optional<nlohmann::json>> cache_;
  std::map<std::string, Pending> pending_;
  TimerHandle writeTimer_;
};

}  // namespace kestrune
