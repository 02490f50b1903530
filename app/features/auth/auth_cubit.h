#pragma once
// The account session for the whole run: signed in, local (guest) mode or neither, the user's
// facts and the three account flows (sign-in; sign-up with an e-mailed 6-digit code; password reset
// with an e-mailed 6-digit code). It keeps its lasting fields in the state store under "AuthCubit",
// adopts the backend's session at start and on every auth event that carries one. A signed-in state
// from the store stays while the backend is away; it ends when the backend refuses the kept session.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/core/platform/main_loop_source.h"
#include "app/core/state/hydrated_cubit.h"
#include "app/features/auth/auth_use_cases.h"
#include "core/src/cloud/auth_state.h"

namespace kestrune {

class AuthCubit : public HydratedCubit<AuthState> {
 public:
  using Result = std::function<void(bool)>;

  AuthCubit(std::shared_ptr<AuthRepository> repository, std::shared_ptr<GetCurrentUserProfileUseCase> getProfile,
            std::shared_ptr<UpsertUserProfileUseCase> upsertProfile, std::shared_ptr<SignInWithEmailUseCase> signIn,
            std::shared_ptr<SignUpWithEmailUseCase> signUp, std::shared_ptr<SignOutUseCase> signOut);
  ~AuthCubit() override;

  // Each flow answers through `done`: true when signed in (or, for the reset request, when the code
  // was sent).
  void signInWithPassword(const std::string& email, const std::string& password, Result done = {});
  void signUpWithPassword(const std::string& email, const std::string& displayName, const std::string& password,
                          const std::string& passwordConfirmation, Result done = {});
  void verifySignupOtp(const std::string& email, const std::string& code, Result done = {});
  void openPasswordReset(const std::string& email);
  void requestPasswordReset(const std::string& email, Result done = {});
  void completePasswordReset(const std::string& email, const std::string& newPassword, const std::string& code,
                             Result done = {});
  void cancelOtpOrResetFlow();
  // Whether this build has an account service at all: without one every account step fails, so the
  // screens say so before anything is typed.
  bool accountsAvailable() const;
  void continueAsGuest();
  // The user left the flow under way (local mode, another account screen): its answer, when it
  // comes, is dropped and signs nobody in, and the screens are usable again at once.
  void leavePendingFlow();
  void clearError();
  void signOut(std::function<void()> done = {});
  // Ends signed out in every case; `done` says whether the backend deleted the account.
  void deleteCurrentAccount(std::function<void(AccountDeletion)> done = {});
  // Where a profile change ended up: only on this computer (nobody is signed in), in the account
  // too, or on this computer but not in the account (the backend refused or could not be reached).
  // accountUpdatePending: the account's user record has it, its profile row not yet (written again
  // when the backend answers again). sessionEnded: the session ended on the backend (signed out
  // from another device); the change stays on this computer. accountRefused: the backend answered
  // and refused the profile row (a 4xx); it is not tried again.
  enum class ProfileSave { localOnly, savedToAccount, notSavedToAccount, accountUpdatePending, sessionEnded, accountRefused };
  void updateProfileDisplayName(const std::optional<std::string>& displayName,
                                const std::optional<std::string>& avatarUrl = std::nullopt,
                                const std::optional<std::string>& bannerUrl = std::nullopt,
                                const std::optional<std::string>& cardBackgroundId = std::nullopt,
                                std::function<void(ProfileSave)> done = {});
  void close() override;
  // The info line of a remembered sign-in that found no session for this backend at start.
  static constexpr const char* kNoSessionKey = "auth.noSessionForBackendMessage";

 protected:
  std::optional<AuthState> fromJson(const nlohmann::json& json) override { return AuthState::fromJson(json); }
  nlohmann::json toJson(const AuthState& state) override { return state.toJson(); }

 private:
  void change(const AuthState::Change& change) { emit(state().copyWith(change)); }
  // Input refused before the backend is asked: only the error text changes.
  void refuse(const std::string& key, const Result& done);
  // A flow that ends in an error: loading stops and the error text shows.
  // Errors named by their catalogue key (the state keeps the key, so the text follows a language
  // switch); failMessage for a text of the server's own.
  void fail(const std::string& key, const Result& done);
  void failMessage(const std::string& message, const Result& done);
  void failWith(const BackendError& error, const std::string& otherwiseKey, const Result& done);
  void adoptUser(const BackendUser& user, bool stopLoading);
  // The signed-out state, keeping the notice of a sign-out still owed to the backend.
  AuthState signedOutState() const;
  // The backend's current user when it is the account `email` names (a session of another account
  // is stale here and never stands in for this one).
  std::optional<BackendUser> currentUserFor(const std::string& email) const;
  // After a failed sign-in or sign-up: forget a stale session that belongs to another account.
  void dropSessionOfOtherAccount(const std::string& email);
  void syncSession();
  void applySignedInProfile(const UserProfileEntity& profile, const std::string& emailUsed,
                            const std::optional<std::string>& fallbackName, AuthState::Change extra);
  template <class Fn>
  auto guarded(Fn fn) {
    return [alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)](auto&&... args) mutable {
      if (auto flag = alive.lock(); flag && *flag) fn(std::forward<decltype(args)>(args)...);
    };
  }
  // For a flow's answer: dropped once the user left that flow.
  template <class Fn>
  auto guardedFlow(Fn fn) {
    return guarded([this, flow = flow_, fn = std::move(fn)](auto&&... args) mutable {
      if (flow == flow_) fn(std::forward<decltype(args)>(args)...);
    });
  }
  std::uint64_t flow_ = 0;
  // Signs out a remembered user whose session this computer does not have for this backend.
  void endRememberedSignInWithoutSession();
  // Writes the pending profile row (when there is one and nothing is on its way).
  void syncProfileRow();
  void syncProfileRowLater();
  // A profile change the account's user record got but its profile row did not (yet): it is
  // written again when the tables answer again or a session begins, and after a while (further
  // apart after each failure; a token renewal does not cut the wait).
  std::optional<UpsertUserProfileRpcParams> unsyncedProfileRow_;
  struct UnsavedEdit {
    std::string userId;
    UpsertUserProfileRpcParams values;
  };
  std::optional<UnsavedEdit> unsavedEdit_;
  // Whose the owed row and edit held here are.
  std::string owedUserId_;
  // What is owed is kept on disk, per backend and per user, in a file every window of the user
  // shares (OwedProfileFile): written to the account by whichever window or run has the session.
  // keepOwed changes the user's record there (under its lock, from what it holds now) and holds
  // the outcome here; false when it could not be kept on disk.
  bool keepOwed(const std::string& user,
                const std::function<void(std::optional<UpsertUserProfileRpcParams>& row,
                                         std::optional<UpsertUserProfileRpcParams>& edit)>& changeOwed);
  void holdOwed(const std::string& user, const std::optional<UpsertUserProfileRpcParams>& row,
                const std::optional<UpsertUserProfileRpcParams>& edit);
  void reloadOwed(const std::string& user);
  // The row `written` reached the account (or was refused for good): owed no longer, unless a
  // newer one was kept meanwhile.
  void settleOwedRow(const std::string& user, const UpsertUserProfileRpcParams& written);
  // The session ended: what is owed stays on disk for the user's next sign-in, not held here.
  void forgetOwedInMemory();
  // Moves what the state store kept as owed (where it was kept before) into the shared file.
  void adoptStoredOwed();
  // At the start of a session (once per user): what is owed goes to the account.
  void resumeOwedProfile();
  std::optional<std::string> restoredOwedFor_;
  void keepUnsavedEdit(const UpsertUserProfileRpcParams& values);
  // Sends the unsaved edit (checked against the row first).
  void saveUnsavedEdit();
  // Before what is owed goes, the profile row is read: owed values made before the row's last
  // change (by another device, say) are dropped, and the row is shown as the account has it. Then
  // `then(true)`; `then(false)` when the row could not be read (nothing may be sent unchecked).
  // Values kept without a time (by an earlier version) are not checked, and go as before.
  void checkOwedAgainstRow(const std::string& user, std::function<void(bool checked)> then);
  // The row as this window wrote it: its stamp is this computer's own change, not a newer one.
  void noteOwnRow(const UserProfileEntity& row);
  std::set<std::string> ownRowStamps_;
  int profileRowInFlight_ = 0;
  int profileRowRetries_ = 0;
  SourceHandle profileRowRetry_;

  std::shared_ptr<AuthRepository> repository_;
  std::shared_ptr<GetCurrentUserProfileUseCase> getProfile_;
  std::shared_ptr<UpsertUserProfileUseCase> upsertProfile_;
  std::shared_ptr<SignInWithEmailUseCase> signIn_;
  std::shared_ptr<SignUpWithEmailUseCase> signUp_;
  std::shared_ptr<SignOutUseCase> signOut_;
  std::shared_ptr<VerifySignupOtpUseCase> verifyOtp_;
  std::shared_ptr<RequestPasswordResetUseCase> requestReset_;
  std::shared_ptr<CompletePasswordResetUseCase> completeReset_;
  std::shared_ptr<DeleteCurrentAccountUseCase> deleteAccount_;
  StreamSubscription authEvents_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
