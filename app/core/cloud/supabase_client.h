#pragma once
// The hosted backend client: the backend's public REST contract over libsoup (auth under
// /auth/v1, tables and functions under /rest/v1, storage under /storage/v1, edge functions under
// /functions/v1) and its realtime socket. It keeps the signed-in session, renews the access token
// before it expires, keeps the refresh token in the session token store for the next run and
// announces session changes as auth events. Every call is asynchronous on the main loop.
//
// Every request carries "apikey: <public key>" and "Authorization: Bearer <access token>", the
// public key standing in for the token while nobody is signed in (and on the calls that start a
// session: password, refresh token, sign-up, code, recovery). Nothing here logs keys, tokens,
// passwords or codes.
//
// Laptops sleep, networks trickle and proxies answer with pages of their own:
// - The session's expiry is kept in wall-clock time (timers stop while the machine sleeps): it is
//   checked before every request that carries the user's token, and on a short timer, so a resumed
//   machine renews the token first. An answer saying the token expired (an auth, database, storage
//   or function answer) renews it once and sends the request once more.
// - Every request has one deadline as a whole, however slowly its answer arrives.
// - Only the auth service's own refusal of the session (its JSON error naming the refresh token,
//   the session or the user) ends it; any other answer is an outage: the session stays and is
//   tried again.
// - While the backend cannot be reached the client says it is offline (a connectionChanged
//   event), with the time it last heard from it, and says so again once it answers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include "app/core/cloud/backend_config.h"
#include "app/core/cloud/realtime_client.h"
#include "app/core/platform/clock.h"
#include "app/core/cloud/session_token_store.h"
#include "app/core/platform/main_loop_source.h"
#include "app/core/state/broadcast_stream.h"
#include "core/src/cloud/backend_error.h"
#include "core/src/cloud/hosted_backend.h"

namespace kestrune {

// The backend's user record: id, e-mail and metadata (an object, or null).
struct BackendUser {
  std::string id;
  std::optional<std::string> email;
  nlohmann::json userMetadata = nlohmann::json::object();

  // The metadata value under `key` when it is text.
  std::optional<std::string> metadataText(const std::string& key) const;
  static std::optional<BackendUser> fromJson(const nlohmann::json& json);
  bool operator==(const BackendUser&) const = default;
};

struct BackendSession {
  std::string accessToken;
  std::string refreshToken;
  std::int64_t expiresInSeconds = 3600;
  // When the access token runs out, in seconds since the epoch (wall-clock time, which goes on
  // while the machine sleeps); set when the client takes the session.
  std::int64_t expiresAtUnix = 0;
  BackendUser user;

  static std::optional<BackendSession> fromJson(const nlohmann::json& json);
};

struct AuthEvent {
  // signOutUnconfirmed: a sign-out did not reach the backend (its sessions still stand there); it is
  // kept, also for the next run, and tried again until the backend confirms it.
  // signOutConfirmed: a sign-out this computer made went through (at once, or at last after being owed).
  // sessionRefused: the auth service refused the kept refresh token (revoked, used up or of a deleted
  // account), so the session cannot come back. An unreachable backend is never a refusal.
  // connectionChanged: the backend stopped answering (offline) or answers again; carries no session.
  // tablesAnswered: the tables (and database functions) answer well again after a failure (a
  // write they did not take can go now); a renewal or another service answering is not that.
  enum class Kind {
    initialSession, signedIn, signedOut, tokenRefreshed, userUpdated, sessionRefused, connectionChanged,
    signOutUnconfirmed, signOutConfirmed, tablesAnswered
  };
  Kind kind = Kind::initialSession;
  std::optional<BackendSession> session;
  bool offline = false;                     // connectionChanged: the backend cannot be reached now
  std::optional<std::int64_t> lastSyncUnix = {};  // connectionChanged: when it last answered
};

// Whether an error answer of the auth service refuses the session itself (it names the refresh
// token, the session or the user as invalid, used, unknown or gone). Anything else, a proxy's page,
// an empty body, a 5xx, a time-out, a rate limit, is an outage and never ends a session.
bool isSessionRefusal(const BackendError& error);
// Whether an auth service's answer to a request with the user's token says that token's session
// is gone (ended from another device, the account deleted or banned).
bool saysSessionEnded(const BackendError& error);
// Whether an error answer says the access token it carried has expired (or is no longer valid).
bool saysAccessTokenExpired(int status, const std::string& body);

// A sign-up answers a session (no confirmation needed) or only the new user (a code was e-mailed).
struct SignUpAnswer {
  std::optional<BackendSession> session;
  std::optional<BackendUser> user;
};

class SupabaseClient : public HostedBackendClient, public std::enable_shared_from_this<SupabaseClient> {
 public:
  struct Options {
    std::string url;  // https, or http to this machine
    std::string key;  // the public client key
    std::shared_ptr<SessionTokenStore> tokenStore;  // none: the session is not kept between runs
    // Where a sign-out the backend has not confirmed yet is kept until it has; none: for this run.
    std::shared_ptr<SessionTokenStore> signOutStore;
    // The whole of one request: sending, redirects and reading the answer to its end.
    unsigned requestTimeoutSeconds = kBackendDeadlineSeconds;
    // Wall-clock time (the token's expiry) and the timers' clock; the system's when none.
    std::shared_ptr<Clock> clock;
    // How often the token's wall-clock expiry is looked at while signed in (a resumed machine renews
    // it within this time even if nothing asks the backend).
    std::chrono::milliseconds expiryCheckInterval{10'000};
    // How long before expiry the access token is renewed (at the latest at half its life).
    std::chrono::seconds refreshMargin{60};
    std::chrono::milliseconds refreshRetryDelay{10'000};
    // The largest answer read; a longer one fails without being read to its end.
    std::size_t maxAnswerBytes = 4u << 20;
    RealtimeClient::Options realtime;
  };

  // Null, with `*error`, when the address is not acceptable or the key is empty.
  static std::shared_ptr<SupabaseClient> create(Options options, std::string* error = nullptr);
  ~SupabaseClient() override;

  // The process-wide client, or none. install() also makes it the catalogues' HostedBackend.
  static std::shared_ptr<SupabaseClient> installed();
  static void install(std::shared_ptr<SupabaseClient> client);

  // Restores the session kept by the last run (renewing it), then runs `done` and announces an
  // initialSession event, with or without a session. The kept session is read holding the store, so
  // a start beside a window that is renewing it waits for that renewal and starts from its result.
  // While the backend cannot be reached the kept token stays and is tried again every
  // refreshRetryDelay; a refusal announces sessionRefused.
  void initialize(std::function<void()> done);
  // The auth service refused the kept session (until a new session begins).
  bool sessionRefused() const { return sessionRefused_; }
  // The start found no session kept for this backend (none restored, none to try again), until a
  // session begins.
  bool noKeptSession() const { return noKeptSession_; }
  // The file where what this backend's account is owed (profile changes) is kept for every window
  // of the user, beside the kept session; empty when nothing is kept on disk.
  std::string owedRecordFile() const {
    return options_.tokenStore ? options_.tokenStore->recordBeside("_owed_profile") : std::string();
  }
  // The backend did not answer the last time it was asked (no connection, a time-out, a gateway's
  // fault, a failed renewal); cleared by the next good answer.
  bool isOffline() const { return offline_; }
  // When the backend last answered well, in seconds since the epoch; none in this run yet.
  std::optional<std::int64_t> lastSyncUnix() const { return lastSyncUnix_; }
  // Drops the answers of sign-ins, sign-ups and code checks still under way: the user left the
  // screen that asked (local mode, another screen), and a late answer must not sign them in.
  void abandonPendingSignIns() { ++signInEpoch_; }
  // A window opened beside another one: its own sign-ins last only while it runs (the kept session,
  // shared with the other window, is still renewed with it and kept).
  void keepSignInsInMemory() { keepSignInsInMemory_ = true; }
  // A sign-out the backend has not confirmed yet (kept and tried again), of any user.
  bool signOutOwed() const { return !owedSignOuts_.empty(); }

  // ---- auth ----
  using SessionDone = std::function<void(BackendOutcome<BackendSession>)>;
  void signInWithPassword(const std::string& email, const std::string& password, SessionDone done);
  // `data` is the new user's metadata; null sends none.
  void signUp(const std::string& email, const std::string& password, const nlohmann::json& data,
              std::function<void(BackendOutcome<SignUpAnswer>)> done);
  // `type` "signup", "email" or "recovery".
  void verifyOtp(const std::string& type, const std::string& email, const std::string& token, SessionDone done);
  void resetPasswordForEmail(const std::string& email, std::function<void(BackendDone)> done);
  // PUT /auth/v1/user with `attributes` ({"data": {...}} or {"password": ...}); needs a session.
  void updateUser(const nlohmann::json& attributes, std::function<void(BackendOutcome<BackendUser>)> done);
  // GET /auth/v1/user with the session's token: the auth service's own record of the user.
  void fetchUser(std::function<void(BackendOutcome<BackendUser>)> done);
  // Ends the session on the backend; the local session is dropped in every case. One the backend
  // does not take is kept and tried again (signOutUnconfirmed, then signOutConfirmed).
  void signOut(std::function<void()> done);
  // Drops the local session without asking the backend (a stale session of another account).
  void dropLocalSession();
  void refreshSession(SessionDone done);

  std::optional<BackendUser> currentUser() const;
  const std::optional<BackendSession>& currentSession() const { return session_; }
  // Events arrive on the main loop's next turn.
  StreamSubscription onAuthStateChange(std::function<void(const AuthEvent&)> listener);

  // ---- database functions and edge functions ----
  using JsonDone = std::function<void(BackendOutcome<nlohmann::json>)>;
  void rpc(const std::string& name, const nlohmann::json& params, JsonDone done);
  void invokeFunction(const std::string& name, const nlohmann::json& body, JsonDone done);

  // ---- HostedBackendClient ----
  void select(const BackendSelectQuery& query,
              std::function<void(BackendResult<std::vector<BackendRow>>)> done) override;
  void upsert(const std::string& table, const BackendRow& row, const std::string& conflictColumn,
              std::function<void(BackendResult<BackendRow>)> done) override;
  void upload(const std::string& bucket, const std::string& path, std::vector<std::uint8_t> bytes,
              const BackendUploadOptions& options, std::function<void(BackendStatus)> done) override;
  std::string publicUrl(const std::string& bucket, const std::string& path) const override;
  std::optional<std::string> currentUserId() const override;
  std::shared_ptr<HostedBackendRealtimeChannel> channel(const std::string& topic) override;

  const std::string& url() const { return options_.url; }
  std::shared_ptr<RealtimeClient> realtime();

 private:
  struct Answer {
    int status = 0;
    std::string body;
  };
  struct Request {
    std::string method;
    std::string path;  // with its query
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::string contentType = "application/json";
    // Sent with the public key as bearer and never renewed or repeated: the calls that start a
    // session (their answer is the token) need no user token.
    bool startsSession = false;
    // Renewed first when expired, and repeated once after an answer that says it expired.
    bool freshToken = true;
    // Sent with this token instead of the session's (a sign-out's, after the session ended here).
    std::optional<std::string> bearer = std::nullopt;
  };
  // A sign-out on its way to the backend, with the tokens of the session it ends.
  struct Logout {
    std::string accessToken;
    std::string refreshToken;
    bool expired = false;  // the access token ran out: renewed first
    bool renewed = false;  // renewed once already for this sign-out
    std::string userId;
    bool ownEnded = false;  // its own session is over (the user's others are still to end)
  };
  using AnswerDone = std::function<void(BackendOutcome<Answer>)>;
  struct Transfer;

  explicit SupabaseClient(Options options);
  // Sends a request with the user's token, renewed first when its wall-clock expiry has passed;
  // an answer that says the token expired renews it and sends the request once more.
  void send(Request request, AnswerDone done);
  void transmit(Request request, AnswerDone done);
  // Runs `then` once the token is fresh: at once when it has not expired (or nobody is signed
  // in), else after one renewal (shared by every request that waits for it), whatever its outcome.
  void withFreshToken(std::function<void()> then);
  bool tokenExpired() const;
  std::int64_t nowUnix() const;
  // What the last answer says of the backend being reachable, and whether the last renewal went
  // through; a change of the two together is announced.
  void noteReachable(bool reachable);
  void noteRenewal(bool renewed);
  void announceConnection();
  // While signed in and offline: asks the backend again later, further apart after each failure.
  void probeLater();
  void startExpiryCheck();
  // Sends JSON and decodes a JSON answer; a non-2xx answer becomes an error of the right class.
  void sendJson(const std::string& method, const std::string& path, const std::optional<nlohmann::json>& body,
                std::vector<std::pair<std::string, std::string>> headers, JsonDone done, bool startsSession = false);
  void sessionCall(const std::string& path, const nlohmann::json& body, AuthEvent::Kind kind, SessionDone done);
  // Sends the logout (renewing its token first when it ran out), trying again after an outage
  // while `attemptsLeft` lasts and nobody signed in here meanwhile.
  void sendLogout(Logout logout, int attemptsLeft);
  void setSession(BackendSession session, AuthEvent::Kind kind);
  void clearSession(bool announce);
  // The kept refresh token was refused: it is forgotten and sessionRefused is announced.
  void refuseSession();
  void retryRefreshLater();
  void scheduleRefresh();
  // Renews the session with `refreshToken` (one renewal at a time; `done` joins one under way).
  void renewWith(const std::string& refreshToken, SessionDone done);
  // Sends the renewal with `token`, holding the kept session (`hold`) until the new one is kept; a
  // token another window used first makes it read the kept one again (`mayReread`).
  void renewNow(const std::string& token, SessionTokenStore::Hold hold, bool mayReread, unsigned long epoch);
  // The kept session this window renewed is gone (signed out in another window): ends it here.
  void signedOutElsewhere();
  void finishRenewal(const BackendOutcome<BackendSession>& outcome);
  // The sign-out still owed to the backend for `logout`'s user: kept (in the store too unless `keep`
  // says otherwise; an owed one keeps its choice), or settled (only while it is still the one that
  // ends with `refreshToken`: a later sign-out of the same user stays owed).
  void oweSignOut(const Logout& logout, std::optional<bool> keep = std::nullopt);
  void settleSignOut(const std::string& userId, const std::string& refreshToken);
  void retryOwedSignOutLater(const std::string& userId);
  // Writes the owed sign-outs that are kept for the next run to the sign-out store.
  void saveOwedSignOuts();
  bool renewalFailedLately() const;
  const Clock& clock() const;
  std::string bearer() const;

  Options options_;
  SoupSession* soup_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  // Transfers under way, and whether one of them ended without its whole answer (timed out,
  // cancelled, broken off). Such a transfer's connection may still be waiting for that answer:
  // until every transfer has ended, new ones go on fresh connections, and then all kept
  // connections are closed, so no request ever waits behind an answer that is not coming.
  int transfersUnderWay_ = 0;
  bool connectionsSuspect_ = false;
  std::optional<BackendSession> session_;
  bool sessionRefused_ = false;
  bool noKeptSession_ = false;
  // The tables (and database functions) failed to answer the last request they got: their next
  // good answer is announced (tablesAnswered).
  bool tablesFailing_ = false;
  bool offline_ = false;
  bool unreachable_ = false;
  bool renewalFailing_ = false;
  std::optional<std::int64_t> lastSyncUnix_;
  // A renewal under way and who waits for it; when the last one failed (monotonic), so waiting
  // requests do not start one renewal after another while the auth service is away.
  bool renewing_ = false;
  std::vector<SessionDone> renewWaiters_;
  std::optional<std::chrono::microseconds> lastFailedRenewal_;
  // The realtime server refused the token as expired although its expiry is still ahead (a clock
  // that differs): the next request renews it first.
  bool tokenRejected_ = false;
  unsigned long signInEpoch_ = 0;
  unsigned long sessionEpoch_ = 0;  // moves on whenever the session ends here
  std::int64_t refreshDueUnix_ = 0;  // wall-clock time the token is renewed at
  // A sign-out that waits for the renewal under way (which uses the refresh token up), and the
  // next try of one the backend did not answer.
  std::optional<Logout> pendingLogout_;
  // The sign-outs the backend has not confirmed, one per user (each user's other devices stay
  // signed in until theirs reaches the backend): the tokens, whether it is kept in signOutStore
  // for the next run, how often a round of tries failed and the timer of its next try. And whether
  // the user has been told.
  struct OwedSignOut {
    Logout logout;
    bool kept = true;
    int rounds = 0;
    SourceHandle retry;
  };
  std::map<std::string, OwedSignOut> owedSignOuts_;
  bool owedSignOutTold_ = false;
  // The session is the one kept in the token store, shared with the user's other windows.
  bool sharedChain_ = false;
  bool keepSignInsInMemory_ = false;
  SessionTokenStore::Hold renewHold_;
  SourceHandle probeTimer_;
  int failedProbes_ = 0;
  SourceHandle refreshTimer_;
  SourceHandle expiryCheck_;
  BroadcastStream<AuthEvent> authEvents_;
  std::shared_ptr<RealtimeClient> realtime_;
};

}  // namespace kestrune
