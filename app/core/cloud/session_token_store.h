#pragma once
// Where the backend session's refresh token is kept between runs: the desktop keyring (Secret
// Service) when there is one, else a 0600 file in the application's private data folder (the log
// says so once). Never in the account holder's JSON and never in the log.
//
// Every window of the user shares the kept session: a refresh token works once, so a window renews
// while holding the store (holdForRenewal), starts from the token kept now, and keeps what it got
// before letting go; the other windows wait their turn.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/platform/main_loop_source.h"

namespace kestrune {

class SessionTokenStore {
 public:
  using LoadDone = std::function<void(std::optional<std::string> token)>;
  // While a copy lives, no other window renews the kept session.
  using Hold = std::shared_ptr<void>;
  using HoldDone = std::function<void(Hold hold, std::optional<std::string> token)>;
  virtual ~SessionTokenStore() = default;
  virtual void load(LoadDone done) = 0;
  // `hold` is let go once the token is written.
  virtual void save(const std::string& token, Hold hold = nullptr) = 0;
  virtual void clear() = 0;
  // Runs `done` holding the store (none when no other window gives it up in time) with the token
  // kept now.
  virtual void holdForRenewal(HoldDone done) {
    load([done = std::move(done)](std::optional<std::string> token) { done(nullptr, std::move(token)); });
  }
  // A file of this backend's kept records beside the session (`suffix` names which), shared by the
  // user's windows; empty when the store keeps nothing on disk.
  virtual std::string recordBeside(const std::string& suffix) const {
    (void)suffix;
    return {};
  }
};

class KeyringTokenStore : public SessionTokenStore, public std::enable_shared_from_this<KeyringTokenStore> {
 public:
  // `backendUrl` tells the keyring entries of different backends apart. `fallbackFile` is used when
  // the keyring cannot be reached (or `useKeyring` is false).
  static std::shared_ptr<KeyringTokenStore> create(std::string backendUrl, std::string fallbackFile,
                                                   bool useKeyring = true);
  // The fallback file of the application for the backend at `backendUrl`:
  // "<application data>/<fallbackFileName(backendUrl)>". Each backend address has its own, so a
  // start against another backend neither sends nor deletes what was kept for this one.
  static std::string defaultFallbackFile(const std::string& backendUrl);
  // "backend_session_" and the first 16 hex digits of the SHA-256 of the address (without a
  // trailing slash).
  static std::string fallbackFileName(const std::string& backendUrl);
  // The last version kept the session and its owed sign-outs in files without the address in their
  // names ("backend_session", "backend_session_sign_out" in `folder`), written for the address the
  // build carries. When `backendUrl` is that address (`buildUrl`, not empty) they become this
  // address's files, once: a sign-out list joins the one kept since, and a session file is dropped
  // when one was kept since (it is older). Against any other address nothing is touched.
  static void adoptUnscopedFiles(const std::string& folder, const std::string& backendUrl, const std::string& buildUrl);

  void load(LoadDone done) override;
  void save(const std::string& token, Hold hold = nullptr) override;
  void clear() override;
  // The hold is a lock on "<fallback file>.lock", shared by every window of the user.
  void holdForRenewal(HoldDone done) override;
  // "<fallback file><suffix>".
  std::string recordBeside(const std::string& suffix) const override { return fallbackFile_ + suffix; }

 private:
  KeyringTokenStore(std::string backendUrl, std::string fallbackFile, bool useKeyring);
  void fallBack(const char* what, const char* why);
  std::optional<std::string> readFile() const;
  void writeFile(const std::string& token) const;
  void removeFile() const;
  // Forgets the kept token in the keyring and the file.
  void clearNow();
  // The lock, or none while another window holds it (`*busy`) or when it cannot be made.
  Hold tryLock(bool* busy) const;
  void serveHolds();

  std::string backendUrl_;
  std::string fallbackFile_;
  bool useKeyring_;
  // Only the latest save (or clear) puts anything in the fallback file: an older keyring save that
  // fails late must not put back a token that was renewed since.
  unsigned long saveGeneration_ = 0;
  struct Waiting {
    HoldDone done;
    std::chrono::steady_clock::time_point giveUpAt;
  };
  std::vector<Waiting> holdWaiters_;
  SourceHandle holdPoll_;
};

}  // namespace kestrune
