#pragma once
// The account's road to the backend: the auth steps, the profile and card-background functions and
// account deletion, over the process-wide backend client. It keeps no state of its own: it trims
// the e-mail and the codes (never a password), names the functions, encodes their parameters and
// decodes their rows strictly. Without a client every step fails with a notConfigured error (the
// screens say in the user's words that accounts are not set up), there is no user and no event,
// and sign-out and deletion do nothing.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/cloud/supabase_client.h"
#include "core/src/cloud/account_rpc_params.h"
#include "core/src/cloud/backend_error.h"
#include "core/src/cloud/user_profile_entity.h"

namespace kestrune {

// What became of a deletion: the backend shows the account gone (deleted), took the request without
// showing that yet (unconfirmed), or did not take it (failed, also without a session).
enum class AccountDeletion { deleted, unconfirmed, failed };

class SupabaseRpcDatasource {
 public:
  using ClientProvider = std::function<std::shared_ptr<SupabaseClient>()>;
  using Done = std::function<void(BackendDone)>;
  template <class T>
  using Then = std::function<void(BackendOutcome<T>)>;

  // The installed client by default; tests hand their own.
  explicit SupabaseRpcDatasource(ClientProvider client = &SupabaseClient::installed);

  bool hasClient() const { return client_() != nullptr; }
  std::optional<BackendUser> currentUser() const;
  bool hasSession() const;
  // Empty (never called) without a client.
  StreamSubscription onAuthStateChange(std::function<void(const AuthEvent&)> listener) const;

  void signInWithEmail(const EmailAuthParams& params, Done done) const;
  void signUpWithEmail(const EmailAuthParams& params, Then<SignUpAnswer> done) const;
  // Type "signup"; an authentication error is tried once more with type "email".
  void verifySignupOtp(const VerifyEmailOtpParams& params, Done done) const;
  void sendPasswordResetOtp(const std::string& email, Done done) const;
  void completePasswordReset(const ResetPasswordWithOtpParams& params, Done done) const;
  // Writes only the given keys into the user's metadata.
  void updateUserMetadata(const nlohmann::json& data, Done done) const;

  void upsertUserProfile(const UpsertUserProfileRpcParams& params, Then<UserProfileEntity> done) const;
  void getCurrentUserProfile(Then<UserProfileEntity> done) const;
  void listProfileBackgrounds(Then<std::vector<ProfileBackgroundEntity>> done) const;
  void addUserProfileBackground(const AddUserProfileBackgroundRpcParams& params,
                                Then<ProfileBackgroundEntity> done) const;
  // True exactly when the answer's "deleted" is JSON true.
  void deleteUserProfileBackground(const DeleteUserProfileBackgroundRpcParams& params, Then<bool> done) const;

  void signOut(std::function<void()> done) const;
  // The account-webhook edge function, else the rpc_delete_my_account fallback, then sign-out. Only
  // with a signed-in session: the calls carry the user's own token. Never fails; `done` says what
  // became of it: deleted only once the auth service no longer finds the user.
  void deleteCurrentAccount(std::function<void(AccountDeletion)> done) const;

 private:
  ClientProvider client_;
};

}  // namespace kestrune
