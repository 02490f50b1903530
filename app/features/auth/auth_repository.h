#pragma once
// The account operations the session holder runs. The backend implementation adds one rule to the
// data layer: every successful sign-in, sign-up with a session, code check and password reset is
// followed by a profile upsert, whose row is the step's result (a failed upsert fails the step,
// although the backend now holds a session).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/cloud/supabase_rpc_datasource.h"

namespace kestrune {

class AuthRepository {
 public:
  template <class T>
  using Then = std::function<void(BackendOutcome<T>)>;
  using Done = std::function<void(BackendDone)>;
  virtual ~AuthRepository() = default;

  // A backend client exists.
  virtual bool isBackendAvailable() const = 0;
  // The backend refused the kept session (an auth answer, not an outage): it cannot come back.
  virtual bool sessionRefused() const = 0;
  virtual std::optional<BackendUser> currentUser() const = 0;
  virtual bool hasSession() const = 0;
  virtual StreamSubscription onAuthStateChange(std::function<void(const AuthEvent&)> listener) = 0;

  virtual void signInWithEmail(const EmailAuthParams& params, Then<UserProfileEntity> done) = 0;
  // None when the backend awaits the e-mailed code.
  virtual void signUpWithEmail(const EmailAuthParams& params, Then<std::optional<UserProfileEntity>> done) = 0;
  virtual void verifySignupOtp(const VerifyEmailOtpParams& params, Then<UserProfileEntity> done) = 0;
  virtual void sendPasswordResetOtp(const std::string& email, Done done) = 0;
  virtual void completePasswordReset(const ResetPasswordWithOtpParams& params, Then<UserProfileEntity> done) = 0;
  virtual void signOut(std::function<void()> done) = 0;
  virtual void deleteCurrentAccount(std::function<void(AccountDeletion)> done) = 0;
  virtual void getCurrentUserProfile(Then<UserProfileEntity> done) = 0;
  virtual void upsertUserProfile(const UpsertUserProfileRpcParams& params, Then<UserProfileEntity> done) = 0;
  virtual void updateUserMetadata(const nlohmann::json& data, Done done) = 0;
  // Forgets the local session without asking the backend (a stale session of another account).
  virtual void dropLocalSession() = 0;
  // Drops the answers of sign-ins, sign-ups and code checks under way: the user left.
  virtual void abandonPendingSignIns() {}
  // The backend cannot be reached now, and when it last answered (seconds since the epoch).
  virtual bool isOffline() const { return false; }
  virtual std::optional<std::int64_t> lastSyncUnix() const { return std::nullopt; }
  // A sign-out made on this computer that the backend has not taken yet (tried again until it has).
  virtual bool signOutOwed() const { return false; }
  // The backend's address (what is kept for the next run is kept per address); empty without one.
  virtual std::string backendAddress() const { return {}; }
  // The start found no session kept on this computer for this backend.
  virtual bool noKeptSession() const { return false; }
  // Where what the account is owed is kept for every window (see SupabaseClient::owedRecordFile).
  virtual std::string owedRecordFile() const { return {}; }
};

class SupabaseAuthRepository final : public AuthRepository {
 public:
  explicit SupabaseAuthRepository(std::shared_ptr<const SupabaseRpcDatasource> datasource,
                                  SupabaseRpcDatasource::ClientProvider client = &SupabaseClient::installed);

  bool isBackendAvailable() const override { return datasource_->hasClient(); }
  bool sessionRefused() const override;
  std::optional<BackendUser> currentUser() const override { return datasource_->currentUser(); }
  bool hasSession() const override { return datasource_->hasSession(); }
  StreamSubscription onAuthStateChange(std::function<void(const AuthEvent&)> listener) override {
    return datasource_->onAuthStateChange(std::move(listener));
  }

  void signInWithEmail(const EmailAuthParams& params, Then<UserProfileEntity> done) override;
  void signUpWithEmail(const EmailAuthParams& params, Then<std::optional<UserProfileEntity>> done) override;
  void verifySignupOtp(const VerifyEmailOtpParams& params, Then<UserProfileEntity> done) override;
  void sendPasswordResetOtp(const std::string& email, Done done) override {
    datasource_->sendPasswordResetOtp(email, std::move(done));
  }
  void completePasswordReset(const ResetPasswordWithOtpParams& params, Then<UserProfileEntity> done) override;
  void signOut(std::function<void()> done) override { datasource_->signOut(std::move(done)); }
  void deleteCurrentAccount(std::function<void(AccountDeletion)> done) override {
    datasource_->deleteCurrentAccount(std::move(done));
  }
  void getCurrentUserProfile(Then<UserProfileEntity> done) override {
    datasource_->getCurrentUserProfile(std::move(done));
  }
  void upsertUserProfile(const UpsertUserProfileRpcParams& params, Then<UserProfileEntity> done) override {
    datasource_->upsertUserProfile(params, std::move(done));
  }
  void updateUserMetadata(const nlohmann::json& data, Done done) override {
    datasource_->updateUserMetadata(data, std::move(done));
  }
  void dropLocalSession() override;
  void abandonPendingSignIns() override;
  bool isOffline() const override;
  std::optional<std::int64_t> lastSyncUnix() const override;
  bool signOutOwed() const override;
  std::string backendAddress() const override;
  bool noKeptSession() const override;
  std::string owedRecordFile() const override;

 private:
  // The continuation of an auth step: on success the profile upsert, whose row is the result.
  Done thenUpsert(UpsertUserProfileRpcParams params, Then<UserProfileEntity> done) const;

  std::shared_ptr<const SupabaseRpcDatasource> datasource_;
  SupabaseRpcDatasource::ClientProvider client_;
};

}  // namespace kestrune
