/*
 * Derives new session states from old ones and carries the lasting fields to and from JSON.
 * copyWith leaves the state it is called on untouched: it copies it, applies the values set in the
 * Change, then the clear flags. toJson and fromJson must agree on the same six key names, since a
 * key missing on reading counts as false or unset, not as an error.
 */
#include "core/src/cloud/auth_state.h"

#include <utility>

#include "core/src/pairing/text_util.h"

namespace kestrune {
namespace {

template <class T>
void take(std::optional<T>& field, const std::optional<T>& value) {
  // An unset value means "keep", so a field can't be emptied this way; the clear flags do that.
  if (value) field = value;
}
void take(bool& field, const std::optional<bool>& value) {
  if (value) field = *value;
}

nlohmann::json jsonOrNull(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

AuthState AuthState::copyWith(const Change& change) const {
  AuthState next = *this;
  take(next.isAuthenticated, change.isAuthenticated);
  take(next.isGuestMode, change.isGuestMode);
  take(next.userId, change.userId);
  take(next.userEmail, change.userEmail);
  take(next.displayName, change.displayName);
  take(next.avatarUrl, change.avatarUrl);
  take(next.isLoading, change.isLoading);
  take(next.awaitingSignupOtp, change.awaitingSignupOtp);
  take(next.isPasswordResetMode, change.isPasswordResetMode);
  take(next.passwordResetOtpSent, change.passwordResetOtpSent);
  take(next.pendingEmail, change.pendingEmail);
  take(next.pendingDisplayName, change.pendingDisplayName);
  take(next.infoMessage, change.infoMessage);
  // The key and arguments follow the message even when the change has no key. infoText prefers the
  // key, so a leftover one would show the old text in place of the new message.
  if (change.infoMessage) {
    next.infoKey = change.infoKey;
    next.infoArgs = change.infoArgs;
  }
  take(next.accountOffline, change.accountOffline);
  take(next.lastSyncAt, change.lastSyncAt);
  take(next.profileEditUnsaved, change.profileEditUnsaved);
  if (change.signOutNotice) next.signOutNotice = *change.signOutNotice;
  take(next.errorMessage, change.errorMessage);
  if (change.errorMessage) next.errorKey = change.errorKey;
  // The clear flags must come after the values above to win over them: userId "a" given with
  // clearUser ends unset.
  if (change.clearUser) {
    next.userId.reset();
    next.userEmail.reset();
    next.displayName.reset();
    next.avatarUrl.reset();
  }
  if (change.clearPendingEmail) next.pendingEmail.reset();
  if (change.clearPendingDisplayName) next.pendingDisplayName.reset();
  if (change.clearInfo) {
    next.infoMessage.reset();
    next.infoKey.reset();
    next.infoArgs.clear();
  }
  if (change.clearError) {
    next.errorMessage.reset();
    next.errorKey.reset();
  }
  return next;
}

std::optional<std::string> AuthState::effectiveUsername() const {
  if (!isAuthenticated) return std::nullopt;
  if (displayName) {
    auto name = std::string(text::trim(*displayName));
    if (!name.empty()) return name;
  }
  if (userEmail) {
    auto local = std::string(text::trim(userEmail->substr(0, userEmail->find('@'))));
    if (!local.empty()) return local;
  }
  return std::nullopt;
}

nlohmann::json AuthState::toJson() const {
  nlohmann::json json = nlohmann::json::object();
  json["isAuthenticated"] = isAuthenticated;
  json["isGuestMode"] = isGuestMode;
  json["userId"] = jsonOrNull(userId);
  json["userEmail"] = jsonOrNull(userEmail);
  json["displayName"] = jsonOrNull(displayName);
  json["avatarUrl"] = jsonOrNull(avatarUrl);
  return json;
}

std::optional<AuthState> AuthState::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  AuthState state;
  const auto isTrue = [&](const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_boolean() && it->get<bool>();
  };
  state.isAuthenticated = isTrue("isAuthenticated");
  state.isGuestMode = isTrue("isGuestMode");
  bool wrongType = false;
  // A missing key and a null both read as unset. Any other non-string sets wrongType, which
  // refuses the whole state once the four texts are read, whereas a flag of the wrong type just
  // reads as false.
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
      wrongType = true;
      return std::nullopt;
    }
    return it->get<std::string>();
  };
  state.userId = text("userId");
  state.userEmail = text("userEmail");
  state.displayName = text("displayName");
  state.avatarUrl = text("avatarUrl");
  if (wrongType) return std::nullopt;
  return state;
}

}  // namespace kestrune
