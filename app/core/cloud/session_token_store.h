#pragma once
// Where the backend session's refresh token is kept between runs: the desktop keyring (Secret
// Service) when there is one, else a 0600 file in the application's private data folder (the log
// says so once). Never in the account holder's JSON and never in the log.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrune {

class SessionTokenStore {
 public:
  using LoadDone = std::function<void(std::optional<std::string> token)>;
  virtual ~SessionTokenStore() = default;
  virtual void load(LoadDone done) = 0;
  virtual void save(const std::string& token) = 0;
  virtual void clear() = 0;
};

class KeyringTokenStore : public SessionTokenStore, public std::enable_shared_from_this<KeyringTokenStore> {
 public:
  // `backendUrl` tells the keyring entries of different backends apart. `fallbackFile` is used when
  // the keyring cannot be reached (or `useKeyring` is false).
  static std::shared_ptr<KeyringTokenStore> create(std::string backendUrl, std::string fallbackFile,
                                                   bool useKeyring = true);
  // The fallback file of the application: "<application data>/backend_session".
  static std::string defaultFallbackFile();

  void load(LoadDone done) override;
  void save(const std::string& token) override;
  void clear() override;

 private:
  KeyringTokenStore(std::string backendUrl, std::string fallbackFile, bool useKeyring);
  void fallBack(const char* what, const char* why);
  std::optional<std::string> readFile() const;
  void writeFile(const std::string& token) const;
  void removeFile() const;

  std::string backendUrl_;
  std::string fallbackFile_;
  bool useKeyring_;
};

}  // namespace kestrune
