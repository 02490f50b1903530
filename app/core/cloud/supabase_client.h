#pragma once
// The hosted backend client: the backend's public REST contract over libsoup (auth under
// /auth/v1, tables and functions under /rest/v1, storage under /storage/v1, edge functions under
// /functions/v1) and its realtime socket. It keeps the signed-in session, renews the access token
// before it expires, keeps the refresh token in the session token store for the next run and
// announces session changes as auth events. Every call is asynchronous on the main loop.
//
// Every request carries "apikey: <public key>" and "Authorization: Bearer <access token>", the
// public key standing in for the token while nobody is signed in. Nothing here logs keys, tokens,
// passwords or codes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include "app/core/cloud/realtime_client.h"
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
  BackendUser user;

  static std::optional<BackendSession> fromJson(const nlohmann::json& json);
};

struct AuthEvent {
  // sessionRefused: the auth service refused the kept refresh token (revoked, used up or of a deleted
  // account), so the session cannot come back. An unreachable backend is never a refusal.
  enum class Kind { initialSession, signedIn, signedOut, tokenRefreshed, userUpdated, sessionRefused };
  Kind kind = Kind::initialSession;
  std::optional<BackendSession> session;
};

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
    unsigned requestTimeoutSeconds = 20;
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
  // initialSession event, with or without a session. While the backend cannot be reached the kept
  // token stays and is tried again every refreshRetryDelay; a refusal announces sessionRefused.
  void initialize(std::function<void()> done);
  bool restoreFinished() const { return restoreFinished_; }
  // The auth service refused the kept session (until a new session begins).
  bool sessionRefused() const { return sessionRefused_; }
  // Renewals that failed without a refusal (the kept token stays and is tried again).
  int failedRenewals() const { return failedRenewals_; }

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
  // Ends the session on the backend when it can; the local session is dropped in every case.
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
  };
  using AnswerDone = std::function<void(BackendOutcome<Answer>)>;
  struct Transfer;

  explicit SupabaseClient(Options options);
  void send(Request request, AnswerDone done);
  // Sends JSON and decodes a JSON answer; a non-2xx answer becomes an error of the right class.
  void sendJson(const std::string& method, const std::string& path, const std::optional<nlohmann::json>& body,
                std::vector<std::pair<std::string, std::string>> headers, JsonDone done);
  void sessionCall(const std::string& path, const nlohmann::json& body, AuthEvent::Kind kind, SessionDone done);
  void setSession(BackendSession session, AuthEvent::Kind kind);
  void clearSession(bool announce);
  // The kept refresh token was refused: it is forgotten and sessionRefused is announced.
  void refuseSession();
  void retryRefreshLater();
  void scheduleRefresh();
  std::string bearer() const;

  Options options_;
  SoupSession* soup_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::optional<BackendSession> session_;
  bool restoreFinished_ = false;
  bool sessionRefused_ = false;
  int failedRenewals_ = 0;
  SourceHandle refreshTimer_;
  BroadcastStream<AuthEvent> authEvents_;
  std::shared_ptr<RealtimeClient> realtime_;
};

}  // namespace kestrune
