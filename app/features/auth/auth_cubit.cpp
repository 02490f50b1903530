#include "app/features/auth/auth_cubit.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <vector>
#include <utility>

#include "app/core/storage/state_store.h"
#include "app/features/auth/owed_profile_file.h"
#include "core/src/common/log_domains.h"
#include "core/src/localization/app_strings.h"
#include "core/src/pairing/text_util.h"

namespace kestrune {
namespace {

std::size_t characters(const std::string& text) {
  return g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)
             ? static_cast<std::size_t>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())))
             : text.size();
}

bool validEmail(const std::string& email) { return !email.empty() && email.find('@') != std::string::npos; }

// The e-mailed codes are six digits.
bool validCode(const std::string& code) {
  return code.size() == 6 && std::all_of(code.begin(), code.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

std::string folded(const std::string& text) {
  gchar* down = g_utf8_casefold(text.c_str(), -1);
  std::string result(down);
  g_free(down);
  return result;
}

// Where earlier versions kept the profile changes owed to the account (in the first window's
// state store only): {"<backend address>": {"<user id>": {"row": {...}, "edit": {...}}}}. Taken over
// into the shared file (OwedProfileFile) when its user's session is back.
constexpr const char kOwedProfileKey[] = "OwedProfileChanges";

nlohmann::json owedToJson(const UpsertUserProfileRpcParams& params) {
  nlohmann::json json = nlohmann::json::object();
  auto put = [&](const char* key, const std::optional<std::string>& value) {
    if (value) json[key] = *value;
  };
  put("display_name", params.displayName);
  put("avatar_url", params.avatarUrl);
  put("banner_url", params.bannerUrl);
  put("card_background_id", params.cardBackgroundId);
  put("last_platform", params.lastPlatform);
  return json;
}

// None when the record is not an object; values that are not text are left out.
std::optional<UpsertUserProfileRpcParams> owedFromJson(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  UpsertUserProfileRpcParams params;
  params.displayName = text("display_name");
  params.avatarUrl = text("avatar_url");
  params.bannerUrl = text("banner_url");
  params.cardBackgroundId = text("card_background_id");
  params.lastPlatform = text("last_platform");
  return params;
}

// `newer`'s values, and `older`'s where `newer` leaves one out.
UpsertUserProfileRpcParams mergedOver(UpsertUserProfileRpcParams newer, const std::optional<UpsertUserProfileRpcParams>& older) {
  if (!older) return newer;
  if (!newer.displayName) newer.displayName = older->displayName;
  if (!newer.avatarUrl) newer.avatarUrl = older->avatarUrl;
  if (!newer.bannerUrl) newer.bannerUrl = older->bannerUrl;
  if (!newer.cardBackgroundId) newer.cardBackgroundId = older->cardBackgroundId;
  if (!newer.lastPlatform) newer.lastPlatform = older->lastPlatform;
  return newer;
}

std::optional<UpsertUserProfileRpcParams> owedPart(const nlohmann::json& record, const char* key) {
  const auto it = record.find(key);
  return it == record.end() ? std::nullopt : owedFromJson(*it);
}

void putOwedPart(nlohmann::json& record, const char* key, const std::optional<UpsertUserProfileRpcParams>& part) {
  if (part) {
    record[key] = owedToJson(*part);
  } else {
    record.erase(key);
  }
}

// When each owed value was made, kept beside the values of its part ("row" or "edit") under
// "made_at": {"display_name": "2026-03-04T05:06:07.123456Z", ...}, ISO-8601 in UTC. Records kept
// by earlier versions have none: their values are sent as they always were.
constexpr const char kOwedMadeAtKey[] = "made_at";
using OwedTimes = std::map<std::string, std::string>;

std::string owedTimeNow() {
  GDateTime* now = g_date_time_new_now_utc();
  gchar* text = g_date_time_format_iso8601(now);
  std::string result(text ? text : "");
  g_free(text);
  g_date_time_unref(now);
  return result;
}

OwedTimes owedTimesOf(const nlohmann::json& record, const char* key) {
  OwedTimes times;
  const auto part = record.find(key);
  if (part == record.end() || !part->is_object()) return times;
  const auto made = part->find(kOwedMadeAtKey);
  if (made == part->end() || !made->is_object()) return times;
  for (const auto& [field, time] : made->items()) {
    if (time.is_string()) times[field] = time.get<std::string>();
  }
  return times;
}

// The times of `part`'s values: a value that stands unchanged in one of `sources` (the record's
// parts before the change) keeps its time there (none for one kept without), any other was made now.
OwedTimes owedTimesFor(const std::optional<UpsertUserProfileRpcParams>& part,
                       const std::vector<std::pair<nlohmann::json, OwedTimes>>& sources, const std::string& now) {
  OwedTimes times;
  if (!part) return times;
  const nlohmann::json values = owedToJson(*part);
  for (const auto& [field, value] : values.items()) {
    bool kept = false;
    for (const auto& [before, beforeTimes] : sources) {
      if (!before.contains(field) || before[field] != value) continue;
      kept = true;
      if (const auto time = beforeTimes.find(field); time != beforeTimes.end()) times[field] = time->second;
      break;
    }
    if (!kept) times[field] = now;
  }
  return times;
}

void putOwedTimes(nlohmann::json& record, const char* key, const OwedTimes& times) {
  const auto part = record.find(key);
  if (part == record.end() || !part->is_object() || times.empty()) return;
  (*part)[kOwedMadeAtKey] = times;
}

// `later` is a later time than `earlier` (both ISO-8601 with a zone); false when either does not parse.
bool owedTimeAfter(const std::string& later, const std::string& earlier) {
  GDateTime* a = g_date_time_new_from_iso8601(later.c_str(), nullptr);
  GDateTime* b = g_date_time_new_from_iso8601(earlier.c_str(), nullptr);
  const bool after = a && b && g_date_time_compare(a, b) > 0;
  if (a) g_date_time_unref(a);
  if (b) g_date_time_unref(b);
  return after;
}

// Drops from `part` the values made before `rowUpdatedAt` (the profile row changed since they were
// made, maybe by another device: the row wins). Values without a time stay. True when any went.
bool dropOwedOlderThan(std::optional<UpsertUserProfileRpcParams>& part, OwedTimes& times,
                       const std::string& rowUpdatedAt) {
  if (!part) return false;
  const nlohmann::json values = owedToJson(*part);
  nlohmann::json kept = nlohmann::json::object();
  bool dropped = false;
  for (const auto& [field, value] : values.items()) {
    const auto time = times.find(field);
    if (time != times.end() && owedTimeAfter(rowUpdatedAt, time->second)) {
      times.erase(time);
      dropped = true;
    } else {
      kept[field] = value;
    }
  }
  if (!dropped) return false;
  if (kept.empty()) {
    part.reset();
  } else {
    part = owedFromJson(kept);
  }
  return true;
}

std::optional<std::string> avatarOf(const BackendUser& user) {
  if (auto avatar = user.metadataText("avatar_url")) return avatar;
  return user.metadataText("picture");
}

}  // namespace

AuthCubit::AuthCubit(std::shared_ptr<AuthRepository> repository,
                     std::shared_ptr<GetCurrentUserProfileUseCase> getProfile,
                     std::shared_ptr<UpsertUserProfileUseCase> upsertProfile,
                     std::shared_ptr<SignInWithEmailUseCase> signIn, std::shared_ptr<SignUpWithEmailUseCase> signUp,
                     std::shared_ptr<SignOutUseCase> signOut)
    : HydratedCubit(AuthState{}),
      repository_(std::move(repository)),
      getProfile_(std::move(getProfile)),
      upsertProfile_(std::move(upsertProfile)),
      signIn_(std::move(signIn)),
      signUp_(std::move(signUp)),
      signOut_(std::move(signOut)),
      verifyOtp_(std::make_shared<VerifySignupOtpUseCase>(repository_)),
      requestReset_(std::make_shared<RequestPasswordResetUseCase>(repository_)),
      completeReset_(std::make_shared<CompletePasswordResetUseCase>(repository_)),
      deleteAccount_(std::make_shared<DeleteCurrentAccountUseCase>(repository_)) {
  hydrate();
  syncSession();
}

AuthCubit::~AuthCubit() { *alive_ = false; }

void AuthCubit::close() {
  authEvents_.cancel();
  HydratedCubit::close();
}

// ---- helpers ----------------------------------------------------------------------------------

void AuthCubit::refuse(const std::string& key, const Result& done) {
  change({.errorMessage = AppStrings::byKey(key), .errorKey = key});
  if (done) done(false);
}

void AuthCubit::fail(const std::string& key, const Result& done) {
  change({.isLoading = false, .errorMessage = AppStrings::byKey(key), .errorKey = key});
  if (done) done(false);
}

void AuthCubit::failMessage(const std::string& message, const Result& done) {
  change({.isLoading = false, .errorMessage = message});
  if (done) done(false);
}

void AuthCubit::failWith(const BackendError& error, const std::string& otherwiseKey, const Result& done) {
  if (error.kind == BackendError::Kind::notConfigured) return fail("auth.accountsNotSetUpError", done);
  if (error.isAuth()) return failMessage(error.message, done);  // the auth service's own words
  // An answer of the auth service's address that says nothing readable (a proxy's page, an empty
  // body): what failed, in the user's language, with the status for whoever helps them.
  if (error.kind == BackendError::Kind::server && error.status >= 400 && error.status <= 499) {
    const std::string status = std::to_string(error.status);
    change({.isLoading = false,
            .errorMessage = AppStrings::authServiceRefusedError(status),
            .errorKey = std::nullopt});
    if (done) done(false);
    return;
  }
  if (error.timedOut()) return fail("auth.timedOutError", done);
  // It answered, and the answer was of no use: said as it was, not as a lost connection.
  if (error.code == kAnswerTooLargeCode) return fail("auth.answerTooLargeError", done);
  if (error.kind == BackendError::Kind::server && error.status >= 300 && error.status <= 399) {
    return fail("auth.redirectRefusedError", done);
  }
  if (error.kind == BackendError::Kind::decode) return fail("auth.emptyAnswerError", done);
  fail(otherwiseKey, done);
}

namespace {

// An answer of the backend that refuses the request itself (a 4xx other than a time-out or a rate
// limit), as against one that says it is away.
bool refusesRequest(const BackendError& error) {
  if (error.kind != BackendError::Kind::auth && error.kind != BackendError::Kind::server) return false;
  return error.status >= 400 && error.status <= 499 && error.status != 408 && error.status != 429;
}

}  // namespace

std::optional<BackendUser> AuthCubit::currentUserFor(const std::string& email) const {
  auto user = repository_->currentUser();
  if (!user || !user->email || folded(std::string(text::trim(*user->email))) != folded(email)) return std::nullopt;
  return user;
}

void AuthCubit::dropSessionOfOtherAccount(const std::string& email) {
  if (repository_->currentUser() && !currentUserFor(email)) repository_->dropLocalSession();
}

AuthState AuthCubit::signedOutState() const {
  AuthState fresh;
  // A sign-out still owed stays told until it reaches the account.
  if (state().signOutNotice == AuthState::SignOutNotice::owed) fresh.signOutNotice = state().signOutNotice;
  return fresh;
}

namespace {

// The backend as the user may know it: its host (and port), else the address as it stands.
std::string backendShownAs(const std::string& address) {
  std::string shown = address;
  if (GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    if (const char* host = g_uri_get_host(uri); host && *host) {
      shown = host;
      if (g_uri_get_port(uri) > 0) shown += ":" + std::to_string(g_uri_get_port(uri));
    }
    g_uri_unref(uri);
  }
  return shown;
}

}  // namespace

void AuthCubit::endRememberedSignInWithoutSession() {
  // Remembered as signed in, but the start found no session kept here for this backend (one kept
  // under another name by an earlier version, or a start against another backend): signed out,
  // with why. Nothing kept for any backend is touched.
  if (!state().isAuthenticated || repository_->currentUser() || !repository_->noKeptSession()) return;
  const std::string where = backendShownAs(repository_->backendAddress());
  AuthState next = signedOutState();
  next.infoKey = std::string(kNoSessionKey);
  next.infoArgs = {where};
  next.infoMessage = AppStrings::byKeyWith(kNoSessionKey, next.infoArgs);
  emit(next);
}

void AuthCubit::adoptUser(const BackendUser& user, bool stopLoading) {
  AuthState::Change next{.isAuthenticated = true,
                         .isGuestMode = false,
                         .userId = user.id,
                         .userEmail = user.email,
                         .displayName = user.metadataText("display_name"),
                         .avatarUrl = avatarOf(user),
                         .clearError = true};
  if (stopLoading) next.isLoading = false;
  // Signed in again: a sign-out that reached the account is old news.
  if (state().signOutNotice == AuthState::SignOutNotice::reached) next.signOutNotice = AuthState::SignOutNotice::none;
  change(next);
}

void AuthCubit::syncSession() {
  if (auto user = repository_->currentUser()) {
    adoptUser(*user, false);
    // The session came back at start: what an earlier run owed the account goes now.
    resumeOwedProfile();
  } else if (state().isAuthenticated && repository_->sessionRefused()) {
    emit(signedOutState());
  } else {
    endRememberedSignInWithoutSession();
  }
  // A sign-out an earlier run could not finish: owed until the backend takes it.
  if (repository_->signOutOwed()) change({.signOutNotice = AuthState::SignOutNotice::owed});
  if (repository_->isOffline() || repository_->lastSyncUnix()) {
    change({.accountOffline = repository_->isOffline(), .lastSyncAt = repository_->lastSyncUnix()});
  }
  // A signed-in state outlives a backend that is away (no connection, a server fault, no answer):
  // the client keeps trying and its session event signs the user in again. Only the auth service
  // refusing the kept session ends it.
  authEvents_ = repository_->onAuthStateChange(guarded([this](const AuthEvent& event) {
    if (isClosed()) return;
    if (event.kind == AuthEvent::Kind::connectionChanged) {
      change({.accountOffline = event.offline, .lastSyncAt = event.lastSyncUnix});
    } else if (event.kind == AuthEvent::Kind::tablesAnswered) {
      // The service that did not take the row answers again: it goes now. Another service
      // answering (a token renewal) does not cut its wait.
      syncProfileRow();
    } else if (event.kind == AuthEvent::Kind::signOutUnconfirmed) {
      // Signed out here, and the other devices still signed in until the backend takes it.
      change({.signOutNotice = AuthState::SignOutNotice::owed});
    } else if (event.kind == AuthEvent::Kind::signOutConfirmed) {
      // Told while it was owed: now told that it reached the account.
      if (state().signOutNotice == AuthState::SignOutNotice::owed && !repository_->signOutOwed()) {
        change({.signOutNotice = AuthState::SignOutNotice::reached});
      }
    } else if (event.session) {
      // A sign-in of this window writes the row itself: what is owed goes once its answer is in
      // (the row it wrote is then known as this computer's own, not a newer change of elsewhere).
      const bool signingIn = state().isLoading;
      adoptUser(event.session->user, true);
      change({.accountOffline = false, .lastSyncAt = repository_->lastSyncUnix()});
      if (signingIn) return;
      resumeOwedProfile();
      // A session that began (or came back at start) writes it at once; a renewal does not.
      if (event.kind == AuthEvent::Kind::signedIn || event.kind == AuthEvent::Kind::initialSession) syncProfileRow();
    } else if (event.kind == AuthEvent::Kind::sessionRefused && state().isAuthenticated) {
      // What the account is owed stays kept for this user and goes at their next sign-in here.
      forgetOwedInMemory();
      emit(signedOutState());
    } else if (event.kind == AuthEvent::Kind::signedOut) {
      forgetOwedInMemory();
      // Signed out by another window of this computer (or here, before the sign-out's own answer):
      // the user is shown signed out at once.
      if (state().isAuthenticated) emit(signedOutState());
    } else if (event.kind == AuthEvent::Kind::initialSession && !event.session) {
      endRememberedSignInWithoutSession();
    }
  }));
}

void AuthCubit::applySignedInProfile(const UserProfileEntity& profile, const std::string& emailUsed,
                                     const std::optional<std::string>& fallbackName, AuthState::Change extra) {
  extra.isAuthenticated = true;
  extra.isGuestMode = false;
  extra.userId = profile.id;
  extra.userEmail = profile.email ? profile.email : std::optional<std::string>(emailUsed);
  extra.displayName = profile.displayName ? profile.displayName : fallbackName;
  extra.avatarUrl = profile.avatarUrl;
  extra.isLoading = false;
  extra.clearError = true;
  noteOwnRow(profile);
  change(extra);
  // "Sign in again to save this change": the change the account did not get goes now (with what
  // an earlier run owed, when this sign-in began the session), over the row this sign-in wrote.
  if (restoredOwedFor_ == profile.id) {
    saveUnsavedEdit();
  } else {
    resumeOwedProfile();
  }
}

bool AuthCubit::accountsAvailable() const { return repository_->isBackendAvailable(); }

// ---- sign-in ----------------------------------------------------------------------------------

void AuthCubit::signInWithPassword(const std::string& emailText, const std::string& password, Result done) {
  const std::string email = std::string(text::trim(emailText));
  if (!validEmail(email)) return refuse("auth.invalidEmailError", done);
  if (characters(password) < 6) return refuse("auth.passwordLengthError", done);
  change({.isLoading = true, .clearError = true});
  // Without a client there is no backend in this build: the same words as every other account step.
  if (!repository_->isBackendAvailable()) return fail("auth.accountsNotSetUpError", done);
  signIn_->call({email, password, std::nullopt},
                guardedFlow([this, email, done](BackendOutcome<UserProfileEntity> outcome) {
                  if (outcome) {
                    applySignedInProfile(outcome.value(), email, std::nullopt, {});
                    if (done) done(true);
                    return;
                  }
                  // The backend may hold this account's session although the step failed (the
                  // profile upsert after a good sign-in): then the user is signed in all the same.
                  if (auto user = currentUserFor(email)) {
                    change({.isAuthenticated = true,
                            .isGuestMode = false,
                            .userId = user->id,
                            .userEmail = user->email.value_or(email),
                            .displayName = user->metadataText("display_name"),
                            .isLoading = false,
                            .clearError = true});
                    resumeOwedProfile();
                    if (done) done(true);
                    return;
                  }
                  dropSessionOfOtherAccount(email);
                  failWith(outcome.error(), "auth.connectionFailedError", done);
                }));
}

// ---- sign-up ----------------------------------------------------------------------------------

void AuthCubit::signUpWithPassword(const std::string& emailText, const std::string& nameText,
                                   const std::string& password, const std::string& confirmation, Result done) {
  const std::string email = std::string(text::trim(emailText));
  const std::string name = std::string(text::trim(nameText));
  if (!validEmail(email)) return refuse("auth.invalidEmailError", done);
  if (characters(password) < 6) return refuse("auth.passwordLengthError", done);
  if (password != confirmation) return refuse("auth.passwordMismatchError", done);
  change({.isLoading = true, .clearError = true});
  if (!repository_->isBackendAvailable()) return fail("auth.accountsNotSetUpError", done);
  signUp_->call(
      {email, password, name}, guardedFlow([this, email, name, done](BackendOutcome<std::optional<UserProfileEntity>> outcome) {
        if (outcome) {
          const auto user = currentUserFor(email);
          const auto& profile = outcome.value();
          if (!profile && !user) {
            change({.isLoading = false,
                    .awaitingSignupOtp = true,
                    .pendingEmail = email,
                    .pendingDisplayName = name,
                    .infoMessage = AppStrings::authVerifyEmailSentMessage(email),
                    .infoKey = "auth.verifyEmailSentMessage",
                    .infoArgs = {email},
                    .clearError = true});
            if (done) done(false);
            return;
          }
          if (profile) noteOwnRow(*profile);
          std::optional<std::string> displayName = profile ? profile->displayName : std::nullopt;
          std::optional<std::string> mail = profile ? profile->email : std::nullopt;
          if (!mail && user) mail = user->email;
          change({.isAuthenticated = true,
                  .isGuestMode = false,
                  .userId = profile ? profile->id : user->id,
                  .userEmail = mail.value_or(email),
                  .displayName = displayName.value_or(name),
                  .isLoading = false,
                  .awaitingSignupOtp = false,
                  .clearPendingEmail = true,
                  .clearPendingDisplayName = true,
                  .clearInfo = true,
                  .clearError = true});
          resumeOwedProfile();
          if (done) done(true);
          return;
        }
        if (outcome.error().isAuth()) {
          dropSessionOfOtherAccount(email);
          return failMessage(outcome.error().message, done);
        }
        if (auto user = currentUserFor(email)) {
          // Signed up, and the profile step did not go through: the user is told. When the backend
          // was away the row is owed (written when it answers again, like a profile edit's); a
          // refusal would only be refused again.
          resumeOwedProfile();
          const bool refused = refusesRequest(outcome.error());
          if (!refused) {
            UpsertUserProfileRpcParams owed;
            owed.displayName = name;
            owed.lastPlatform = std::string("linux");
            keepOwed(user->id, [&](auto& row, auto&) { row = mergedOver(owed, row); });
            syncProfileRowLater();
          }
          const std::string key = refused ? "profile.accountRefusedUpdateToast" : "auth.signupProfilePendingMessage";
          change({.isAuthenticated = true,
                  .isGuestMode = false,
                  .userId = user->id,
                  .userEmail = user->email.value_or(email),
                  .displayName = name,
                  .isLoading = false,
                  .infoMessage = AppStrings::byKey(key),
                  .infoKey = key,
                  .clearError = true});
          if (done) done(true);
          return;
        }
        dropSessionOfOtherAccount(email);
        fail(outcome.error().timedOut() ? "auth.timedOutError" : "auth.registerConnError", done);
      }));
}

void AuthCubit::verifySignupOtp(const std::string& emailText, const std::string& codeText, Result done) {
  std::string email = std::string(text::trim(emailText));
  if (email.empty()) email = state().pendingEmail.value_or("");
  const std::string code = std::string(text::trim(codeText));
  if (email.empty() || !validCode(code)) return refuse("auth.invalidOtpError", done);
  change({.isLoading = true, .clearError = true});
  const auto pendingName = state().pendingDisplayName;
  verifyOtp_->call({email, code, pendingName},
                   guardedFlow([this, email, pendingName, done](BackendOutcome<UserProfileEntity> outcome) {
                     if (!outcome) {
                       // A session the step began all the same: what is owed goes now.
                       if (repository_->currentUser()) resumeOwedProfile();
                       return failWith(outcome.error(), "auth.connectionFailedError", done);
                     }
                     applySignedInProfile(outcome.value(), email, pendingName,
                                          {.awaitingSignupOtp = false,
                                           .clearPendingEmail = true,
                                           .clearPendingDisplayName = true,
                                           .clearInfo = true});
                     if (done) done(true);
                   }));
}

// ---- password reset ---------------------------------------------------------------------------

void AuthCubit::openPasswordReset(const std::string& email) {
  change({.isPasswordResetMode = true,
          .passwordResetOtpSent = false,
          .pendingEmail = std::string(text::trim(email)),
          .clearInfo = true,
          .clearError = true});
}

void AuthCubit::requestPasswordReset(const std::string& emailText, Result done) {
  const std::string email = std::string(text::trim(emailText));
  if (!validEmail(email)) return refuse("auth.invalidEmailError", done);
  change({.isLoading = true, .pendingEmail = email, .clearInfo = true, .clearError = true});
  requestReset_->call(email, guardedFlow([this, email, done](BackendDone outcome) {
                        if (!outcome) return failWith(outcome.error(), "auth.connectionFailedError", done);
                        change({.isLoading = false,
                                .isPasswordResetMode = true,
                                .passwordResetOtpSent = true,
                                .pendingEmail = email,
                                .infoMessage = AppStrings::authResetCodeSentMessage(email),
                                .infoKey = "auth.resetCodeSentMessage",
                                .infoArgs = {email},
                                .clearError = true});
                        if (done) done(true);
                      }));
}

void AuthCubit::completePasswordReset(const std::string& emailText, const std::string& newPassword,
                                      const std::string& codeText, Result done) {
  std::string email = std::string(text::trim(emailText));
  if (email.empty()) email = state().pendingEmail.value_or("");
  const std::string code = std::string(text::trim(codeText));
  if (email.empty() || !validCode(code)) return refuse("auth.invalidOtpError", done);
  if (characters(newPassword) < 6) return refuse("auth.passwordLengthError", done);
  change({.isLoading = true, .clearError = true});
  completeReset_->call({email, code, newPassword}, guardedFlow([this, email, done](BackendOutcome<UserProfileEntity> outcome) {
                         if (!outcome) {
                           if (repository_->currentUser()) resumeOwedProfile();
                           return failWith(outcome.error(), "auth.connectionFailedError", done);
                         }
                         applySignedInProfile(outcome.value(), email, std::nullopt,
                                              {.isPasswordResetMode = false,
                                               .passwordResetOtpSent = false,
                                               .clearPendingEmail = true,
                                               .clearInfo = true});
                         if (done) done(true);
                       }));
}

void AuthCubit::cancelOtpOrResetFlow() {
  leavePendingFlow();
  change({.awaitingSignupOtp = false,
          .isPasswordResetMode = false,
          .passwordResetOtpSent = false,
          .clearPendingEmail = true,
          .clearPendingDisplayName = true,
          .clearInfo = true,
          .clearError = true});
}

// ---- modes ------------------------------------------------------------------------------------

void AuthCubit::leavePendingFlow() {
  ++flow_;
  repository_->abandonPendingSignIns();
  if (state().isLoading) change({.isLoading = false});
}

void AuthCubit::continueAsGuest() {
  leavePendingFlow();
  change({.isAuthenticated = false, .isGuestMode = true, .isLoading = false, .clearUser = true, .clearError = true});
}

void AuthCubit::clearError() {
  if (state().errorMessage) change({.clearError = true});
}

void AuthCubit::signOut(std::function<void()> done) {
  signOut_->call(guarded([this, done] {
    emit(signedOutState());
    if (done) done();
  }));
}

void AuthCubit::deleteCurrentAccount(std::function<void(AccountDeletion)> done) {
  const std::string user = state().userId.value_or(std::string());
  deleteAccount_->call(guarded([this, done, user](AccountDeletion deleted) {
    // A deleted account is owed nothing any more.
    if (deleted == AccountDeletion::deleted) {
      keepOwed(user, [](auto& row, auto& edit) {
        row.reset();
        edit.reset();
      });
    }
    signOut([done, deleted] {
      if (done) done(deleted);
    });
  }));
}

void AuthCubit::updateProfileDisplayName(const std::optional<std::string>& displayName,
                                         const std::optional<std::string>& avatarUrl,
                                         const std::optional<std::string>& bannerUrl,
                                         const std::optional<std::string>& cardBackgroundId,
                                         std::function<void(ProfileSave)> done) {
  change({.displayName = displayName, .avatarUrl = avatarUrl});
  UpsertUserProfileRpcParams params{displayName, avatarUrl, bannerUrl, cardBackgroundId, std::nullopt};
  if (!repository_->isBackendAvailable() || !repository_->hasSession()) {
    // Signed in while the backend is away (the session not back yet): the account has not got it.
    if (state().isAuthenticated) keepUnsavedEdit(params);
    if (done) done(state().isAuthenticated ? ProfileSave::notSavedToAccount : ProfileSave::localOnly);
    return;
  }
  nlohmann::json metadata = nlohmann::json::object();
  if (displayName) metadata["display_name"] = *displayName;
  if (avatarUrl) metadata["avatar_url"] = *avatarUrl;
  if (bannerUrl) metadata["banner_url"] = *bannerUrl;
  if (cardBackgroundId) metadata["card_background_id"] = *cardBackgroundId;
  repository_->updateUserMetadata(metadata, guarded([this, params, done](BackendDone updated) mutable {
    if (!updated) {
      keepUnsavedEdit(params);
      if (done) done(repository_->sessionRefused() ? ProfileSave::sessionEnded : ProfileSave::notSavedToAccount);
      return;
    }
    // Until the row is written the account's two records disagree: it is owed from now on, with a
    // row still owed from an earlier change (of any window) along (this one's values win). The
    // account's user record has it now, so the same change is no longer owed to it.
    const std::string user = state().userId.value_or(std::string());
    UpsertUserProfileRpcParams sent = params;
    const bool kept = keepOwed(user, [&](auto& row, auto& edit) {
      if (edit && *edit == params) edit.reset();
      sent = mergedOver(params, row);
      row = sent;
    });
    if (!unsavedEdit_) change({.profileEditUnsaved = false});
    profileRowRetry_.reset();
    ++profileRowInFlight_;
    upsertProfile_->call(sent, guarded([this, user, sent, kept, done](BackendOutcome<UserProfileEntity> row) {
      --profileRowInFlight_;
      if (row) noteOwnRow(row.value());
      // The backend answered and refused the row (not an outage): trying again would be refused too.
      const bool refused = !row && !repository_->sessionRefused() && refusesRequest(row.error());
      if (row || refused) settleOwedRow(user, sent);
      if (!row && !refused) syncProfileRowLater();
      if (!done) return;
      if (row) return done(ProfileSave::savedToAccount);
      if (refused) return done(ProfileSave::accountRefused);
      if (repository_->sessionRefused()) return done(ProfileSave::sessionEnded);
      // Promised only when it is kept for the next try (by this window or the next run).
      done(kept ? ProfileSave::accountUpdatePending : ProfileSave::notSavedToAccount);
    }));
  }));
}

void AuthCubit::keepUnsavedEdit(const UpsertUserProfileRpcParams& values) {
  if (!state().userId) return;
  // Values left out of this change keep those of an earlier unsaved one (of any window).
  keepOwed(*state().userId, [&](auto&, auto& edit) { edit = mergedOver(values, edit); });
  change({.profileEditUnsaved = true});
}

void AuthCubit::saveUnsavedEdit() {
  if (!unsavedEdit_ || !state().userId || unsavedEdit_->userId != *state().userId) return;
  const std::string user = *state().userId;
  checkOwedAgainstRow(user, [this, user](bool checked) {
    if (!checked) {
      // The row could not be read: nothing is sent unchecked. Tried again with the session's next
      // event (a renewal), a sign-in or the next start.
      if (restoredOwedFor_ == user) restoredOwedFor_.reset();
      return syncProfileRowLater();
    }
    if (!unsavedEdit_ || unsavedEdit_->userId != user || state().userId != user) return syncProfileRow();
    const UpsertUserProfileRpcParams values = unsavedEdit_->values;
    updateProfileDisplayName(values.displayName, values.avatarUrl, values.bannerUrl, values.cardBackgroundId, nullptr);
  });
}

void AuthCubit::checkOwedAgainstRow(const std::string& user, std::function<void(bool checked)> then) {
  const OwedProfileFile file(repository_->owedRecordFile());
  const nlohmann::json record = file.usable() ? file.read(user) : nlohmann::json::object();
  // Kept without times (by an earlier version, or not on disk): sent as it always was.
  if (owedTimesOf(record, "row").empty() && owedTimesOf(record, "edit").empty()) return then(true);
  ++profileRowInFlight_;
  getProfile_->call(guarded([this, user, then = std::move(then)](BackendOutcome<UserProfileEntity> answer) {
    --profileRowInFlight_;
    // An answer that is no row (none was written yet: null) has no change to keep.
    if (!answer && answer.error().kind == BackendError::Kind::decode) return then(true);
    if (!answer) {
      g_log(log_domain::kCloud, G_LOG_LEVEL_MESSAGE, "The profile row cannot be read: %s", answer.error().message.c_str());
      return then(false);
    }
    const UserProfileEntity& row = answer.value();
    // A row this computer wrote itself (this run) is not a newer change: what is owed goes on top.
    if (!row.updatedAt || ownRowStamps_.count(*row.updatedAt)) return then(true);
    const OwedProfileFile file(repository_->owedRecordFile());
    std::optional<UpsertUserProfileRpcParams> owedRow;
    std::optional<UpsertUserProfileRpcParams> owedEdit;
    bool dropped = false;
    file.update(user, [&](nlohmann::json& record) {
      owedRow = owedPart(record, "row");
      owedEdit = owedPart(record, "edit");
      OwedTimes rowTimes = owedTimesOf(record, "row");
      OwedTimes editTimes = owedTimesOf(record, "edit");
      const bool rowDropped = dropOwedOlderThan(owedRow, rowTimes, *row.updatedAt);
      const bool editDropped = dropOwedOlderThan(owedEdit, editTimes, *row.updatedAt);
      dropped = rowDropped || editDropped;
      if (!dropped) return;
      putOwedPart(record, "row", owedRow);
      putOwedTimes(record, "row", rowTimes);
      putOwedPart(record, "edit", owedEdit);
      putOwedTimes(record, "edit", editTimes);
    });
    if (!dropped) return then(true);
    g_log(log_domain::kCloud, G_LOG_LEVEL_MESSAGE,
          "The profile row changed after the owed edit was made (at %s): the row's values stay", row.updatedAt->c_str());
    holdOwed(user, owedRow, owedEdit);
    // Shown as the account has it, where nothing owed still stands over it.
    if (state().userId == user) {
      AuthState::Change shown;
      auto stillOwed = [&](auto member) {
        return (owedEdit && ((*owedEdit).*member).has_value()) || (owedRow && ((*owedRow).*member).has_value());
      };
      if (row.displayName && !stillOwed(&UpsertUserProfileRpcParams::displayName)) shown.displayName = row.displayName;
      if (row.avatarUrl && !stillOwed(&UpsertUserProfileRpcParams::avatarUrl)) shown.avatarUrl = row.avatarUrl;
      if (shown.displayName || shown.avatarUrl) change(shown);
    }
    then(true);
  }));
}

bool AuthCubit::keepOwed(const std::string& user,
                         const std::function<void(std::optional<UpsertUserProfileRpcParams>& row,
                                                  std::optional<UpsertUserProfileRpcParams>& edit)>& changeOwed) {
  if (user.empty()) return false;
  std::optional<UpsertUserProfileRpcParams> row;
  std::optional<UpsertUserProfileRpcParams> edit;
  if (owedUserId_ == user) {
    row = unsyncedProfileRow_;
    if (unsavedEdit_) edit = unsavedEdit_->values;
  }
  const OwedProfileFile file(repository_->owedRecordFile());
  bool kept = false;
  bool changed = false;
  if (file.usable()) {
    // Read, changed and written under the file's lock: what another window kept meanwhile is the
    // starting point, never written over.
    kept = file.update(user, [&](nlohmann::json& record) {
      row = owedPart(record, "row");
      edit = owedPart(record, "edit");
      const std::vector<std::pair<nlohmann::json, OwedTimes>> before = {
          {row ? owedToJson(*row) : nlohmann::json::object(), owedTimesOf(record, "row")},
          {edit ? owedToJson(*edit) : nlohmann::json::object(), owedTimesOf(record, "edit")}};
      changeOwed(row, edit);
      changed = true;
      const std::string now = owedTimeNow();
      putOwedPart(record, "row", row);
      putOwedTimes(record, "row", owedTimesFor(row, before, now));
      putOwedPart(record, "edit", edit);
      putOwedTimes(record, "edit", owedTimesFor(edit, before, now));
    });
  }
  // Not kept on disk: held here for this run at least.
  if (!changed) changeOwed(row, edit);
  holdOwed(user, row, edit);
  return kept;
}

void AuthCubit::holdOwed(const std::string& user, const std::optional<UpsertUserProfileRpcParams>& row,
                         const std::optional<UpsertUserProfileRpcParams>& edit) {
  owedUserId_ = user;
  unsyncedProfileRow_ = row;
  if (edit) {
    unsavedEdit_ = UnsavedEdit{user, *edit};
  } else {
    unsavedEdit_.reset();
  }
  if (!row) {
    profileRowRetries_ = 0;
    profileRowRetry_.reset();
  }
  if (state().userId == user && state().profileEditUnsaved != edit.has_value()) {
    change({.profileEditUnsaved = edit.has_value()});
  }
}

void AuthCubit::reloadOwed(const std::string& user) {
  const OwedProfileFile file(repository_->owedRecordFile());
  if (!file.usable()) return;
  const nlohmann::json record = file.read(user);
  holdOwed(user, owedPart(record, "row"), owedPart(record, "edit"));
}

void AuthCubit::settleOwedRow(const std::string& user, const UpsertUserProfileRpcParams& written) {
  // Only the row that was written is settled: a newer one (of this window or another) stays owed.
  keepOwed(user, [&](auto& row, auto&) {
    if (row == written) row.reset();
  });
}

void AuthCubit::forgetOwedInMemory() {
  owedUserId_.clear();
  unsyncedProfileRow_.reset();
  unsavedEdit_.reset();
  profileRowRetries_ = 0;
  profileRowRetry_.reset();
  restoredOwedFor_.reset();
}

void AuthCubit::adoptStoredOwed() {
  // The state store's record of what was owed (kept there before): this backend's users move into
  // the shared file, unless the file has theirs already (newer).
  auto store = StateStore::installed();
  const std::string backend = repository_->backendAddress();
  const OwedProfileFile file(repository_->owedRecordFile());
  if (!store || store->isInMemory() || backend.empty() || !file.usable()) return;
  nlohmann::json all = store->read(kOwedProfileKey).value.value_or(nlohmann::json::object());
  if (!all.is_object() || !all.contains(backend)) return;
  const nlohmann::json mine = all[backend];
  if (mine.is_object()) {
    for (const auto& item : mine.items()) {
      const nlohmann::json& entry = item.value();
      if (!entry.is_object()) continue;
      file.update(item.key(), [&entry](nlohmann::json& record) {
        if (record.empty()) record = entry;
      });
    }
  }
  all.erase(backend);
  if (all.empty()) {
    store->remove(kOwedProfileKey);
  } else {
    store->write(kOwedProfileKey, std::move(all));
  }
}

void AuthCubit::resumeOwedProfile() {
  const auto user = repository_->currentUser();
  if (!user || restoredOwedFor_ == user->id) return;
  restoredOwedFor_ = user->id;
  adoptStoredOwed();
  reloadOwed(user->id);
  // The change the user record did not get goes whole (the owed row along with it); else the row.
  if (unsavedEdit_ && unsavedEdit_->userId == user->id) {
    saveUnsavedEdit();
  } else {
    syncProfileRow();
  }
}

void AuthCubit::syncProfileRow() {
  if (profileRowInFlight_ > 0 || !repository_->hasSession()) return;
  const auto user = repository_->currentUser();
  if (!user) return;
  // What is owed now, as the windows kept it (another may have written it, or owed more, since).
  reloadOwed(user->id);
  if (!unsyncedProfileRow_ || owedUserId_ != user->id) return;
  profileRowRetry_.reset();
  const std::string id = user->id;
  // Never over a newer change of the row (made elsewhere after the owed one).
  checkOwedAgainstRow(id, [this, id](bool checked) {
    if (!checked) return syncProfileRowLater();
    if (!unsyncedProfileRow_ || owedUserId_ != id || profileRowInFlight_ > 0 || !repository_->hasSession()) return;
    const UpsertUserProfileRpcParams params = *unsyncedProfileRow_;
    ++profileRowInFlight_;
    upsertProfile_->call(params, guarded([this, id, params](BackendOutcome<UserProfileEntity> row) {
      --profileRowInFlight_;
      if (!row) {
        g_log(log_domain::kCloud, G_LOG_LEVEL_MESSAGE, "The profile row is still not written: %s", row.error().message.c_str());
        return syncProfileRowLater();
      }
      noteOwnRow(row.value());
      settleOwedRow(id, params);
    }));
  });
}

void AuthCubit::noteOwnRow(const UserProfileEntity& row) {
  if (row.updatedAt) ownRowStamps_.insert(*row.updatedAt);
}

void AuthCubit::syncProfileRowLater() {
  if (!unsyncedProfileRow_ || profileRowRetry_.active()) return;
  // 15 s, 30 s, 1 min … at most ten minutes apart; the backend answering again tries at once.
  const auto delay = std::min<std::chrono::seconds>(std::chrono::seconds(15) * (1 << std::min(profileRowRetries_, 6)),
                                                    std::chrono::minutes(10));
  ++profileRowRetries_;
  profileRowRetry_ = scheduleTimeout(delay, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (auto flag = alive.lock(); flag && *flag) syncProfileRow();
    return false;
  });
}

}  // namespace kestrune
