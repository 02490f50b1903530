/*
 * Turns account requests into calls on the datasource, and status questions into calls on the
 * client. The client provider is asked again on each question, so a client installed later is
 * picked up. With no client the answers fall back to false, an empty string or none, and the
 * dropping calls do nothing. Sign-in, the code check and the password reset hand the datasource a
 * continuation made by thenUpsert; sign-up writes out its own, because it can succeed without a
 * session.
 */
#include "app/features/auth/auth_repository.h"

#include <utility>

namespace kestrune {
namespace {
constexpr const char kPlatform[] = "linux";
}

SupabaseAuthRepository::SupabaseAuthRepository(std::shared_ptr<const SupabaseRpcDatasource> datasource,
                                               SupabaseRpcDatasource::ClientProvider client)
    : datasource_(std::move(datasource)), client_(std::move(client)) {}

bool SupabaseAuthRepository::sessionRefused() const {
  auto client = client_();
  return client && client->sessionRefused();
}

void SupabaseAuthRepository::dropLocalSession() {
  if (auto client = client_()) client->dropLocalSession();
}

void SupabaseAuthRepository::abandonPendingSignIns() {
  if (auto client = client_()) client->abandonPendingSignIns();
}

std::string SupabaseAuthRepository::backendAddress() const {
  auto client = client_();
  return client ? client->url() : std::string();
}

bool SupabaseAuthRepository::noKeptSession() const {
  auto client = client_();
  return client && client->noKeptSession();
}

std::string SupabaseAuthRepository::owedRecordFile() const {
  auto client = client_();
  return client ? client->owedRecordFile() : std::string();
}

bool SupabaseAuthRepository::signOutOwed() const {
  auto client = client_();
  return client && client->signOutOwed();
}

bool SupabaseAuthRepository::isOffline() const {
  auto client = client_();
  return client && client->isOffline();
}

std::optional<std::int64_t> SupabaseAuthRepository::lastSyncUnix() const {
  auto client = client_();
  return client ? client->lastSyncUnix() : std::nullopt;
}

// The continuation holds its own reference to the datasource and none to this object, so an answer
// can still be handled after the repository is gone. A failed step sends no upsert: its error is
// passed on as a failed profile result.
AuthRepository::Done SupabaseAuthRepository::thenUpsert(UpsertUserProfileRpcParams params,
                                                        Then<UserProfileEntity> done) const {
  return [datasource = datasource_, params = std::move(params), done = std::move(done)](BackendDone step) {
    if (!step) return done(BackendOutcome<UserProfileEntity>::failure(step.error()));
    datasource->upsertUserProfile(params, done);
  };
}

void SupabaseAuthRepository::signInWithEmail(const EmailAuthParams& params, Then<UserProfileEntity> done) {
  UpsertUserProfileRpcParams upsert;
  upsert.displayName = params.displayName;
  upsert.lastPlatform = kPlatform;
  datasource_->signInWithEmail(params, thenUpsert(std::move(upsert), std::move(done)));
}

// There are three ways out. A failed request reports its error, an answer without a session
// reports success holding no profile and sends no upsert, and an answer with a session reports the
// upsert's row or the upsert's error.
void SupabaseAuthRepository::signUpWithEmail(const EmailAuthParams& params,
                                             Then<std::optional<UserProfileEntity>> done) {
  using Result = BackendOutcome<std::optional<UserProfileEntity>>;
  UpsertUserProfileRpcParams upsert;
  upsert.displayName = params.displayName;  // an empty name is sent too
  upsert.lastPlatform = kPlatform;
  datasource_->signUpWithEmail(params, [datasource = datasource_, upsert,
                                        done = std::move(done)](BackendOutcome<SignUpAnswer> answer) {
    if (!answer) return done(Result::failure(answer.error()));
    if (!answer.value().session) return done(Result::success(std::nullopt));
    datasource->upsertUserProfile(upsert, [done](BackendOutcome<UserProfileEntity> profile) {
      if (!profile) return done(Result::failure(profile.error()));
      done(Result::success(std::move(profile.value())));
    });
  });
}

void SupabaseAuthRepository::verifySignupOtp(const VerifyEmailOtpParams& params, Then<UserProfileEntity> done) {
  UpsertUserProfileRpcParams upsert;
  upsert.displayName = params.displayName;
  upsert.lastPlatform = kPlatform;
  datasource_->verifySignupOtp(params, thenUpsert(std::move(upsert), std::move(done)));
}

void SupabaseAuthRepository::completePasswordReset(const ResetPasswordWithOtpParams& params,
                                                   Then<UserProfileEntity> done) {
  // Only the platform is filled in: the reset carries no display name into the upsert, unlike
  // sign-in, sign-up and the code check.
  UpsertUserProfileRpcParams upsert;
  upsert.lastPlatform = kPlatform;
  datasource_->completePasswordReset(params, thenUpsert(std::move(upsert), std::move(done)));
}

}  // namespace kestrune
