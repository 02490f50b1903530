#pragma once
// The account session as the application shows it: signed in, local (guest) mode or neither, the
// signed-in user's facts, and the transient state of the sign-in, sign-up and reset flows.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune {

struct AuthState {
  bool isAuthenticated = false;
  bool isGuestMode = false;
  std::optional<std::string> userId;
  std::optional<std::string> userEmail;
  std::optional<std::string> displayName;
  std::optional<std::string> avatarUrl;
  bool isLoading = false;
  bool awaitingSignupOtp = false;
  bool isPasswordResetMode = false;
  bool passwordResetOtpSent = false;
  std::optional<std::string> pendingEmail;
  std::optional<std::string> pendingDisplayName;
  std::optional<std::string> infoMessage;
  // The catalogue key and the values the info text was read with ("code sent to …"): a view
  // reads it again in the language shown now.
  std::optional<std::string> infoKey;
  std::vector<std::string> infoArgs;
  std::optional<std::string> errorMessage;
  // The catalogue key the error text was read from, when it came from the catalogue (a server's
  // own message has none): a view reads the text again in the language shown now.
  std::optional<std::string> errorKey;
  // Signed in, but the backend cannot be reached now (the account keeps trying on its own); and
  // when it last answered, in seconds since the epoch (none yet in this run). Not stored.
  bool accountOffline = false;
  std::optional<std::int64_t> lastSyncAt;
  // A profile change the account did not get (kept here, saved when the user signs in again).
  // Not stored.
  bool profileEditUnsaved = false;
  // A sign-out this computer made that the backend has not taken yet (the user's other devices stay
  // signed in until it has), or one that reached the account at last. Told on every page the user
  // lands on while signed out. Not stored (an owed sign-out is told again by the next run).
  enum class SignOutNotice { none, owed, reached };
  SignOutNotice signOutNotice = SignOutNotice::none;

  // The error as shown in the current language.
  std::optional<std::string> errorText(const std::function<std::string(const std::string&)>& lookup) const {
    if (errorKey) return lookup(*errorKey);
    return errorMessage;
  }
  // The info line as shown in the current language.
  std::optional<std::string> infoText(
      const std::function<std::string(const std::string& key, const std::vector<std::string>& args)>& lookup) const {
    if (infoMessage && infoKey) return lookup(*infoKey, infoArgs);
    return infoMessage;
  }

  // A change: every field left unset keeps its value; the clear flags unset fields and win over a
  // value given with them.
  struct Change {
    std::optional<bool> isAuthenticated = {};
    std::optional<bool> isGuestMode = {};
    std::optional<std::string> userId = {};
    std::optional<std::string> userEmail = {};
    std::optional<std::string> displayName = {};
    std::optional<std::string> avatarUrl = {};
    std::optional<bool> isLoading = {};
    std::optional<bool> awaitingSignupOtp = {};
    std::optional<bool> isPasswordResetMode = {};
    std::optional<bool> passwordResetOtpSent = {};
    std::optional<std::string> pendingEmail = {};
    std::optional<std::string> pendingDisplayName = {};
    std::optional<std::string> infoMessage = {};
    std::optional<std::string> infoKey = {};  // with infoMessage, like errorKey
    std::vector<std::string> infoArgs = {};
    std::optional<std::string> errorMessage = {};
    std::optional<std::string> errorKey = {};  // with errorMessage; a message without one has no key
    std::optional<bool> accountOffline = {};
    std::optional<std::int64_t> lastSyncAt = {};
    std::optional<bool> profileEditUnsaved = {};
    std::optional<SignOutNotice> signOutNotice = {};
    bool clearUser = false;  // userId, userEmail, displayName, avatarUrl
    bool clearPendingEmail = false;
    bool clearPendingDisplayName = false;
    bool clearInfo = false;
    bool clearError = false;
  };
  AuthState copyWith(const Change& change) const;

  // While signed in: the trimmed display name, else the trimmed part of the e-mail before "@".
  std::optional<std::string> effectiveUsername() const;

  // The lasting fields only (six keys); transient ones are never stored.
  nlohmann::json toJson() const;
  // None when a stored text key holds another type.
  static std::optional<AuthState> fromJson(const nlohmann::json& json);

  bool operator==(const AuthState&) const = default;
};

}  // namespace kestrune
