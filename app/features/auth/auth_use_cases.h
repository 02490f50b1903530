/*
 * Lets a caller take just the account operations it needs instead of the whole repository. The
 * classes share one base, inherit its constructors and reach the repository through its target_.
 * Callbacks are moved along, and the outcome arrives through them, not through a return value.
 */
#pragma once
// One account operation each, forwarding to the repository.

#include <memory>
#include <string>
#include <utility>

#include "app/core/di/use_case.h"
#include "app/features/auth/auth_repository.h"

namespace kestrune {

using AuthUseCase = UseCaseOver<AuthRepository>;

class GetCurrentUserProfileUseCase : public AuthUseCase {
 public:
  using AuthUseCase::AuthUseCase;
  void call(AuthRepository::Then<UserProfileEntity> done) { target_->getCurrentUserProfile(std::move(done)); }
};

class UpsertUserProfileUseCase : public AuthUseCase {
 public:
  using AuthUseCase::AuthUseCase;
  void call(const UpsertUserProfileRpcParams& params, AuthRepository::Then<UserProfileEntity> done) {
    target_->upsertUserProfile(params, std::move(done));
  }
};

class SignInWithEmailUseCase : public AuthUseCase {
 public:
  using AuthUseCase::AuthUseCase;
  void call(const EmailAuthParams& params, AuthRepository::Then<UserProfileEntity> done) {
    target_->signInWithEmail(params, std::move(done));
  }
};

// Success may hold no profile, when the backend awaits the e-mailed code, so callers must test the
// optional before reading it.
class SignUpWithEmailUseCase : public AuthUseCase {
 public:
  using AuthUseCase::AuthUseCase;
  void call(const EmailAuthParams& params, AuthRepository::Then<std::optional<UserProfileEntity>> done) {
    target_->signUpWithEmail(params, std::move(done));
  }
};

class VerifySignupOtpUseCase : public AuthUseCase {
 public:
  using AuthUseCase::AuthUseCase;
  void call(const VerifyEmailOtpParams& params, AuthRepository::Then<UserProfileEntity> done) {
    target_->verifySignupOtp(params, std::move(done));
  }
};

// The outcome carries no profile: it tells only whether the request went through. The new password
// is set by CompletePasswordResetUseCase.
class RequestPasswordResetUseCase : public AuthUseCase {
 public:
  using AuthUseCase::AuthUseCase;
  void call(const std::string& email, AuthRepository::Done done) {
    target_->sendPasswordResetOtp(email, std::move(done));
  }
};

class CompletePasswordResetUseCase : public AuthUseCase {
 public:
  using AuthUseCase::AuthUseCase;
  void call(const ResetPasswordWithOtpParams& params, AuthRepository::Then<UserProfileEntity> done) {
    target_->completePasswordReset(params, std::move(done));
  }
};

// The callback takes no outcome: a caller learns that the step has ended, not whether the backend
// took it. The repository's signOutOwed answers that.
class SignOutUseCase : public AuthUseCase {
 public:
  using AuthUseCase::AuthUseCase;
  void call(std::function<void()> done) { target_->signOut(std::move(done)); }
};

class DeleteCurrentAccountUseCase : public AuthUseCase {
 public:
  using AuthUseCase::AuthUseCase;
  void call(std::function<void(AccountDeletion)> done) { target_->deleteCurrentAccount(std::move(done)); }
};

}  // namespace kestrune
