/*
 * Turns typed account, profile and background requests into calls on the hosted backend client and
 * hands the answers back as entities, plain outcomes or errors. Nothing is kept here but the
 * provider of the client, which is asked again on every call; the session itself lives in the
 * client. Without a client, a request that reports an outcome fails with the not-configured error
 * before the method returns, while its other answers come later from the client's callbacks. Flows
 * of several steps (code check, password reset, account deletion) chain those callbacks and hold
 * the client weakly between steps.
 */
#include "app/core/cloud/supabase_rpc_datasource.h"

#include <utility>

#include "core/src/pairing/text_util.h"

namespace kestrune {
namespace {

// Callers run `done` with this at once, inside their own call, so a listener must be ready for its
// answer before the request method has returned.
template <class T>
BackendOutcome<T> missingClient() {
  return BackendOutcome<T>::failure(notConfiguredError());
}

// Drops the value and keeps only success or the unchanged error, for callers that need no session
// or user from the answer.
template <class T>
BackendDone asDone(const BackendOutcome<T>& outcome) {
  return outcome ? BackendDone::success({}) : BackendDone::failure(outcome.error());
}

// A single-row function answers one object.
template <class Entity>
BackendOutcome<Entity> decodeRow(const BackendOutcome<nlohmann::json>& outcome) {
  if (!outcome) return BackendOutcome<Entity>::failure(outcome.error());
  auto row = Entity::fromJson(outcome.value());
  // The status is a fixed 200: the exchange itself went through and only the body could not be
  // read as the entity, which the decode kind tells apart from a refusal by the backend.
  if (!row) return BackendOutcome<Entity>::failure({BackendError::Kind::decode, row.error, 200});
  return BackendOutcome<Entity>::success(std::move(*row.value));
}

}  // namespace

// Keeping the provider instead of a client lets a call use whichever client the provider returns
// at that moment.
SupabaseRpcDatasource::SupabaseRpcDatasource(ClientProvider client) : client_(std::move(client)) {}

std::optional<BackendUser> SupabaseRpcDatasource::currentUser() const {
  auto client = client_();
  return client ? client->currentUser() : std::nullopt;
}

bool SupabaseRpcDatasource::hasSession() const {
  auto client = client_();
  // Looks only at the session held locally: the backend is not asked and the token's expiry is not
  // checked here.
  return client && client->currentSession().has_value();
}

StreamSubscription SupabaseRpcDatasource::onAuthStateChange(std::function<void(const AuthEvent&)> listener) const {
  auto client = client_();
  // The empty subscription never delivers events, not even once a client exists; the caller has to
  // subscribe again then.
  if (!client) return {};
  return client->onAuthStateChange(std::move(listener));
}

void SupabaseRpcDatasource::signInWithEmail(const EmailAuthParams& params, Done done) const {
  auto client = client_();
  if (!client) return done(missingClient<std::monostate>());
  // The address is trimmed, but the password goes out exactly as typed, since spaces may be part
  // of it.
  client->signInWithPassword(std::string(text::trim(params.email)), params.password,
                             [done = std::move(done)](BackendOutcome<BackendSession> outcome) { done(asDone(outcome)); });
}

void SupabaseRpcDatasource::signUpWithEmail(const EmailAuthParams& params, Then<SignUpAnswer> done) const {
  auto client = client_();
  if (!client) return done(missingClient<SignUpAnswer>());
  nlohmann::json data;  // null: no metadata
  const std::string name = std::string(text::trim(params.displayName.value_or("")));
  // A name of blanks only, such as "  ", trims to empty and leaves `data` null, so no metadata is
  // sent; " Ana " becomes {"display_name": "Ana"}.
  if (!name.empty()) data = {{"display_name", name}};
  client->signUp(std::string(text::trim(params.email)), params.password, data, std::move(done));
}

void SupabaseRpcDatasource::verifySignupOtp(const VerifyEmailOtpParams& params, Done done) const {
  auto client = client_();
  if (!client) return done(missingClient<std::monostate>());
  const std::string email = std::string(text::trim(params.email));
  const std::string code = std::string(text::trim(params.code));
  // The code is tried as a "signup" code first and then once more as an "email" code. `done` is
  // copied, not moved, because either step may be the one that reports.
  client->verifyOtp("signup", email, code,
                    [weak = std::weak_ptr<SupabaseClient>(client), email, code, done](BackendOutcome<BackendSession> first) {
                      auto client = weak.lock();
                      // Only an auth error leads to the second try; an outage or another failure
                      // is reported as it is, since another code type would not cure it. When both
                      // tries fail, the caller gets the second error.
                      if (first || !first.error().isAuth() || !client) return done(asDone(first));
                      client->verifyOtp("email", email, code,
                                        [done](BackendOutcome<BackendSession> second) { done(asDone(second)); });
                    });
}

void SupabaseRpcDatasource::sendPasswordResetOtp(const std::string& email, Done done) const {
  auto client = client_();
  if (!client) return done(missingClient<std::monostate>());
  client->resetPasswordForEmail(std::string(text::trim(email)), std::move(done));
}

void SupabaseRpcDatasource::completePasswordReset(const ResetPasswordWithOtpParams& params, Done done) const {
  auto client = client_();
  if (!client) return done(missingClient<std::monostate>());
  // The order matters: checking the recovery code yields the session that updateUser needs, so the
  // new password can be sent only from within this callback.
  client->verifyOtp("recovery", std::string(text::trim(params.email)), std::string(text::trim(params.code)),
                    [weak = std::weak_ptr<SupabaseClient>(client), password = params.newPassword,
                     done](BackendOutcome<BackendSession> verified) {
                      auto client = weak.lock();
                      if (!verified || !client) return done(asDone(verified));
                      client->updateUser({{"password", password}},
                                         [done](BackendOutcome<BackendUser> updated) { done(asDone(updated)); });
                    });
}

void SupabaseRpcDatasource::updateUserMetadata(const nlohmann::json& data, Done done) const {
  auto client = client_();
  if (!client) return done(missingClient<std::monostate>());
  // The metadata is nested under "data", which sets it apart from account attributes such as
  // "password" that updateUser takes at the top level.
  client->updateUser({{"data", data}}, [done = std::move(done)](BackendOutcome<BackendUser> outcome) {
    done(asDone(outcome));
  });
}

void SupabaseRpcDatasource::upsertUserProfile(const UpsertUserProfileRpcParams& params,
                                              Then<UserProfileEntity> done) const {
  auto client = client_();
  if (!client) return done(missingClient<UserProfileEntity>());
  // Writing the parameters to text and parsing them again gives rpc its nlohmann value whatever
  // JSON type toJson returns.
  client->rpc("rpc_upsert_user_profile", nlohmann::json::parse(params.toJson().dump()),
              [done = std::move(done)](auto outcome) { done(decodeRow<UserProfileEntity>(outcome)); });
}

void SupabaseRpcDatasource::getCurrentUserProfile(Then<UserProfileEntity> done) const {
  auto client = client_();
  if (!client) return done(missingClient<UserProfileEntity>());
  // No user id is passed: the parameters are empty, and the bearer token sent with the request is
  // what tells the backend whose profile is meant.
  client->rpc("rpc_get_current_user_profile", nlohmann::json::object(),
              [done = std::move(done)](auto outcome) { done(decodeRow<UserProfileEntity>(outcome)); });
}

void SupabaseRpcDatasource::listProfileBackgrounds(Then<std::vector<ProfileBackgroundEntity>> done) const {
  using Result = BackendOutcome<std::vector<ProfileBackgroundEntity>>;
  auto client = client_();
  if (!client) return done(missingClient<std::vector<ProfileBackgroundEntity>>());
  client->rpc("rpc_list_profile_backgrounds", nlohmann::json::object(), [done = std::move(done)](auto outcome) {
    if (!outcome) return done(Result::failure(outcome.error()));
    auto rows = ProfileBackgroundEntity::listFromJson(outcome.value());
    // A decoding error fails the whole call; no partial list reaches the caller.
    if (!rows) return done(Result::failure({BackendError::Kind::decode, rows.error, 200}));
    done(Result::success(std::move(*rows.value)));
  });
}

void SupabaseRpcDatasource::addUserProfileBackground(const AddUserProfileBackgroundRpcParams& params,
                                                     Then<ProfileBackgroundEntity> done) const {
  auto client = client_();
  if (!client) return done(missingClient<ProfileBackgroundEntity>());
  client->rpc("rpc_add_user_profile_background", nlohmann::json::parse(params.toJson().dump()),
              [done = std::move(done)](auto outcome) { done(decodeRow<ProfileBackgroundEntity>(outcome)); });
}

void SupabaseRpcDatasource::deleteUserProfileBackground(const DeleteUserProfileBackgroundRpcParams& params,
                                                        Then<bool> done) const {
  auto client = client_();
  if (!client) return done(missingClient<bool>());
  client->rpc("rpc_delete_user_profile_background", nlohmann::json::parse(params.toJson().dump()),
              [done = std::move(done)](auto outcome) {
                // Failure means the call or its answer went wrong; success with false means the
                // backend answered without confirming a deletion. So {"deleted": true} gives true,
                // {} and {"deleted": "true"} give false, and [] is a decode error.
                if (!outcome) return done(BackendOutcome<bool>::failure(outcome.error()));
                const auto& answer = outcome.value();
                if (!answer.is_object()) {
                  return done(BackendOutcome<bool>::failure({BackendError::Kind::decode, "not an object", 200}));
                }
                const auto deleted = answer.find("deleted");
                // The type is checked before get<bool>, which throws on a value that is not a
                // boolean. The `template` keyword is needed because `outcome` is a generic lambda
                // parameter.
                done(BackendOutcome<bool>::success(deleted != answer.end() && deleted->is_boolean() &&
                                                   deleted->template get<bool>()));
              });
}

void SupabaseRpcDatasource::signOut(std::function<void()> done) const {
  auto client = client_();
  if (!client) {
    // With no client there is nothing to end, but `done` still runs so that a caller waiting for
    // the sign-out goes on.
    if (done) done();
    return;
  }
  client->signOut(std::move(done));
}

void SupabaseRpcDatasource::deleteCurrentAccount(std::function<void(AccountDeletion)> done) const {
  auto client = client_();
  if (!client || !client->currentSession()) {
    // Nothing to delete without a signed-in user: never sent with the public key alone.
    if (done) done(AccountDeletion::failed);
    return;
  }
  // The last step of every ending once a request was sent, `failed` included. It must come after
  // the confirmation, which still needs the session's token, and `done` gets the result only when
  // the sign-out has finished.
  auto signOut = [weak = std::weak_ptr<SupabaseClient>(client), done](AccountDeletion deleted) {
    if (auto client = weak.lock()) {
      client->signOut([done, deleted] {
        if (done) done(deleted);
      });
    } else if (done) {
      done(deleted);
    }
  };
  // A call the backend took is not yet a deletion: the auth service must no longer find the user
  // (asked with the same token). Finding them, or no answer, leaves it unconfirmed.
  auto confirm = [weak = std::weak_ptr<SupabaseClient>(client), signOut] {
    auto client = weak.lock();
    // The backend took the deletion but nobody is left to ask about the user, so it cannot be
    // reported as deleted.
    if (!client) return signOut(AccountDeletion::unconfirmed);
    client->fetchUser([signOut](const BackendOutcome<BackendUser>& user) {
      // Both the error kind and the status must fit: an auth error with 404 counts as gone, while
      // a 503, a time-out or a user record that still arrives gives `unconfirmed`.
      const bool gone = !user && user.error().kind == BackendError::Kind::auth &&
                        (user.error().status == 401 || user.error().status == 403 || user.error().status == 404);
      signOut(gone ? AccountDeletion::deleted : AccountDeletion::unconfirmed);
    });
  };
  // The edge function is asked first and the database function is the fallback; success of either
  // leads to the same confirmation.
  client->invokeFunction("account-webhook", {{"action", "delete_my_account"}},
                         [weak = std::weak_ptr<SupabaseClient>(client), signOut, confirm](auto outcome) {
                           auto client = weak.lock();
                           if (outcome) return confirm();
                           if (!client) return signOut(AccountDeletion::failed);
                           // Tried after any error of the edge function, whatever its kind.
                           client->rpc("rpc_delete_my_account", nlohmann::json::object(),
                                       [signOut, confirm](auto rpcOutcome) {
                                         if (rpcOutcome) return confirm();
                                         signOut(AccountDeletion::failed);
                                       });
                         });
}

}  // namespace kestrune
