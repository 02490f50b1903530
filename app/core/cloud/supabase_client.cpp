#include "app/core/cloud/supabase_client.h"

#include <glib.h>

#include <algorithm>

#include "app/core/cloud/backend_config.h"
#include "core/src/common/bounded_json.h"
#include "core/src/common/log_domains.h"

namespace kestrune {
namespace {

std::shared_ptr<SupabaseClient>& installedClient() {
  static std::shared_ptr<SupabaseClient> client;
  return client;
}

std::string queryEscaped(const std::string& text, const char* allowed = nullptr) {
  gchar* out = g_uri_escape_string(text.c_str(), allowed, FALSE);
  std::string result(out);
  g_free(out);
  return result;
}

std::optional<std::string> textAt(const nlohmann::json& json, const char* key) {
  if (!json.is_object()) return std::nullopt;
  const auto it = json.find(key);
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The backend's own explanation in an error answer; empty when it gave none that can be read (a
// proxy's page, an empty body).
std::string readableMessage(const nlohmann::json& json) {
  for (const char* key : {"msg", "error_description", "message", "error"}) {
    if (auto text = textAt(json, key); text && !text->empty()) return *text;
  }
  return {};
}

nlohmann::json errorJson(const std::string& body) {
  const auto read = jsonv::readJson<nlohmann::json>(body);
  return read ? *read.value : nlohmann::json();
}

// For the log and for callers that only log it: never shown as it stands.
std::string errorMessage(const std::string& body, int status) {
  std::string text = readableMessage(errorJson(body));
  if (text.empty()) text = "The backend answered with status " + std::to_string(status);
  return text;
}

// The service's machine code in its JSON error, when it gave one.
std::string errorCode(const nlohmann::json& json) {
  for (const char* key : {"error_code", "code", "error"}) {
    if (auto text = textAt(json, key); text && !text->empty()) return *text;
  }
  return {};
}

std::string lowerAscii(const std::string& text) {
  gchar* down = g_ascii_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(down);
  g_free(down);
  return result;
}

bool textHas(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A gateway that cannot reach the service behind it, or no answer at all: the backend is away.
bool meansUnreachable(const BackendError& error) {
  return error.kind == BackendError::Kind::network ||
         (error.kind == BackendError::Kind::server && (error.status == 502 || error.status == 503 || error.status == 504));
}

constexpr gsize kReadChunk = 64 * 1024;
// The error text of a sign-in answer dropped because the user left (never shown).
constexpr const char* kAbandoned = "abandoned: the user left the screen that asked";
constexpr int kMaxRedirects = 5;
// How often a sign-out is tried while the backend cannot be reached.
constexpr int kLogoutAttempts = 3;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string filterValue(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace

// ---- what an error answer says ---------------------------------------------------------------

bool isSessionRefusal(const BackendError& error) {
  if (error.kind != BackendError::Kind::auth) return false;
  if (error.status < 400 || error.status > 499 || error.status == 408 || error.status == 429) return false;
  static const char* const kRefusalCodes[] = {"refresh_token_not_found", "refresh_token_already_used",
                                              "session_not_found",       "session_expired",
                                              "user_not_found",          "user_banned"};
  const std::string code = lowerAscii(error.code);
  for (const char* refusal : kRefusalCodes) {
    if (code == refusal) return true;
  }
  // Older services give only words: "Invalid Refresh Token: Already Used", "Session not found",
  // "User not found".
  const std::string text = lowerAscii(error.message);
  if (textHas(text, "refresh token") || textHas(text, "refresh_token")) return true;
  const bool gone = textHas(text, "not found") || textHas(text, "expired") || textHas(text, "invalid") ||
                    textHas(text, "does not exist") || textHas(text, "banned");
  return gone && (textHas(text, "session") || textHas(text, "user"));
}

bool saysSessionEnded(const BackendError& error) {
  if (error.status != 401 && error.status != 403 && error.status != 404) return false;
  const std::string code = lowerAscii(error.code);
  if (code == "session_not_found" || code == "session_expired" || code == "user_not_found" || code == "user_banned") {
    return true;
  }
  const std::string text = lowerAscii(error.message);
  return textHas(text, "session") &&
         (textHas(text, "not found") || textHas(text, "does not exist") || textHas(text, "expired"));
}

bool saysAccessTokenExpired(int status, const std::string& body) {
  if (status != 400 && status != 401 && status != 403) return false;
  const nlohmann::json json = errorJson(body);
  if (!json.is_object()) return false;
  std::string text;
  for (const char* key : {"msg", "message", "error", "error_description", "error_code", "code"}) {
    if (auto value = textAt(json, key)) text += " " + lowerAscii(*value);
  }
  // The auth service ("token is expired", "bad_jwt"), the database ("JWT expired", PGRST301 and
  // PGRST303), storage ("jwt expired", "\"exp\" claim timestamp check failed") and the functions'
  // gateway ("Invalid JWT", 401).
  return textHas(text, "jwt expired") || textHas(text, "token is expired") || textHas(text, "token has expired") ||
         textHas(text, "\"exp\" claim") || textHas(text, "bad_jwt") || textHas(text, "pgrst301") ||
         textHas(text, "pgrst303") || (status == 401 && textHas(text, "invalid jwt"));
}

// ---- records ----------------------------------------------------------------------------------

std::optional<std::string> BackendUser::metadataText(const std::string& key) const {
  return textAt(userMetadata, key.c_str());
}

std::optional<BackendUser> BackendUser::fromJson(const nlohmann::json& json) {
  auto id = textAt(json, "id");
  if (!id || id->empty()) return std::nullopt;
  BackendUser user;
  user.id = *id;
  user.email = textAt(json, "email");
  if (const auto meta = json.find("user_metadata"); meta != json.end() && meta->is_object()) {
    user.userMetadata = *meta;
  }
  return user;
}

std::optional<BackendSession> BackendSession::fromJson(const nlohmann::json& json) {
  auto access = textAt(json, "access_token");
  auto refresh = textAt(json, "refresh_token");
  if (!access || !refresh || !json.contains("user")) return std::nullopt;
  auto user = BackendUser::fromJson(json["user"]);
  if (!user) return std::nullopt;
  BackendSession session;
  session.accessToken = *access;
  session.refreshToken = *refresh;
  if (const auto expires = json.find("expires_in"); expires != json.end() && expires->is_number()) {
    session.expiresInSeconds = std::max<std::int64_t>(1, expires->get<std::int64_t>());
  }
  session.user = std::move(*user);
  return session;
}

// ---- life -------------------------------------------------------------------------------------

std::shared_ptr<SupabaseClient> SupabaseClient::create(Options options, std::string* error) {
  while (!options.url.empty() && options.url.back() == '/') options.url.pop_back();
  std::optional<std::string> why = checkBackendUrl(options.url);
  if (!why && options.key.empty()) why = "the backend key is empty";
  if (why) {
    if (error) *error = *why;
    return nullptr;
  }
  return std::shared_ptr<SupabaseClient>(new SupabaseClient(std::move(options)));
}

SupabaseClient::SupabaseClient(Options options)
    : options_(std::move(options)), soup_(soup_session_new()), cancellable_(g_cancellable_new()) {
  if (!options_.clock) options_.clock = std::make_shared<SystemClock>();
  soup_session_set_timeout(soup_, options_.requestTimeoutSeconds);
}

SupabaseClient::~SupabaseClient() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  g_object_unref(soup_);
}

std::shared_ptr<SupabaseClient> SupabaseClient::installed() { return installedClient(); }

void SupabaseClient::install(std::shared_ptr<SupabaseClient> client) {
  installedClient() = client;
  HostedBackend::install(std::move(client));
}

void SupabaseClient::initialize(std::function<void()> done) {
  auto finish = [this, done = std::move(done)] {
    authEvents_.add(AuthEvent{AuthEvent::Kind::initialSession, session_});
    if (done) done();
    // A sign-out an earlier run could not finish goes out now.
    if (!options_.signOutStore) return;
    options_.signOutStore->load([weak = weak_from_this()](std::optional<std::string> kept) {
      auto self = weak.lock();
      if (!self || !kept) return;
      // One per user: a list (an older run kept a single one).
      nlohmann::json entries = errorJson(*kept);
      if (!entries.is_array()) entries = nlohmann::json::array({entries});
      std::vector<Logout> owed;
      for (const auto& entry : entries) {
        const auto refresh = textAt(entry, "refresh_token");
        if (!refresh || refresh->empty()) continue;
        const std::string user = textAt(entry, "user_id").value_or("");
        if (self->owedSignOuts_.count(user)) continue;  // one of this run's own is newer
        Logout logout{{}, *refresh, true, false, user, false};
        self->owedSignOuts_[user].logout = logout;
        owed.push_back(std::move(logout));
      }
      self->saveOwedSignOuts();
      // Told as owed from the start, so that one that goes through at its first try is told as
      // reached (the holder hears both, in order).
      if (!owed.empty() && !std::exchange(self->owedSignOutTold_, true)) {
        self->authEvents_.add(AuthEvent{AuthEvent::Kind::signOutUnconfirmed, std::nullopt});
      }
      for (Logout& logout : owed) self->sendLogout(std::move(logout), kLogoutAttempts);
    });
  };
  if (!options_.tokenStore) {
    noKeptSession_ = true;
    finish();
    return;
  }
  options_.tokenStore->load([weak = weak_from_this(), finish](std::optional<std::string> token) {
    auto self = weak.lock();
    if (!self) return;
    auto restored = [weak, finish](const BackendOutcome<BackendSession>&) {
      if (weak.lock()) finish();
    };
    if (token) {
      // A refusal forgets the kept token; an outage keeps it and tries again later. The renewal
      // reads the kept token again holding the store (another window may have renewed it since).
      self->sharedChain_ = true;
      self->renewWith(*token, restored);
      return;
    }
    // Nothing kept at this moment need not mean signed out: another window may be keeping its
    // renewal right now (a keyring write on its way leaves nothing to read for a moment). Asked
    // again holding the store, once that window has let go.
    const unsigned long epoch = self->sessionEpoch_;
    self->options_.tokenStore->holdForRenewal(
        [weak, finish, restored, epoch](SessionTokenStore::Hold hold, std::optional<std::string> kept) {
          auto self = weak.lock();
          if (!self) return;
          // A session began (or was ended) here meanwhile: it stands as it is.
          if (!kept || epoch != self->sessionEpoch_ || self->session_) {
            hold.reset();
            if (!kept && !self->session_) self->noKeptSession_ = true;
            finish();
            return;
          }
          self->sharedChain_ = true;
          self->renewWaiters_.push_back(restored);
          if (self->renewing_) return;
          self->renewing_ = true;
          self->renewNow(*kept, std::move(hold), true, epoch);
        });
  });
}

// ---- transport --------------------------------------------------------------------------------

std::string SupabaseClient::bearer() const { return session_ ? session_->accessToken : options_.key; }

// One request on its way: sent, redirected within the backend's own origin at most a few times,
// and its answer read piece by piece up to the cap, never further, all within one deadline. It has
// a cancellable of its own (cancelled by its deadline, and with the client's).
struct SupabaseClient::Transfer {
  std::weak_ptr<SupabaseClient> client;
  Request request;
  std::string address;
  AnswerDone done;
  int redirects = 0;
  SoupMessage* message = nullptr;
  GInputStream* stream = nullptr;
  int status = 0;
  std::string body;
  GCancellable* cancellable = g_cancellable_new();
  GCancellable* clientCancellable = nullptr;
  gulong clientHandler = 0;
  SourceHandle deadline;
  unsigned deadlineSeconds = 0;
  bool timedOut = false;

  Transfer(SupabaseClient& owner, Request what, AnswerDone then)
      : client(owner.weak_from_this()),
        request(std::move(what)),
        address(owner.options_.url + request.path),
        done(std::move(then)),
        clientCancellable(G_CANCELLABLE(g_object_ref(owner.cancellable_))),
        deadlineSeconds(owner.options_.requestTimeoutSeconds) {
    ++owner.transfersUnderWay_;
    clientHandler = g_cancellable_connect(
        clientCancellable, G_CALLBACK(+[](GCancellable*, gpointer own) { g_cancellable_cancel(G_CANCELLABLE(own)); }),
        cancellable, nullptr);
    // The pending send or read ends with "cancelled", and the transfer fails as timed out.
    deadline = scheduleTimeout(std::chrono::seconds(deadlineSeconds), [this] {
      timedOut = true;
      g_cancellable_cancel(cancellable);
      return false;
    });
  }
  ~Transfer() {
    release();
    deadline.reset();
    if (clientHandler != 0) g_cancellable_disconnect(clientCancellable, clientHandler);
    g_clear_object(&clientCancellable);
    g_clear_object(&cancellable);
  }
  void release() {
    if (stream) {
      g_input_stream_close(stream, nullptr, nullptr);
      g_clear_object(&stream);
    }
    g_clear_object(&message);
  }

  // Ends the transfer (deleting it); `done` runs only while the client lives.
  static void finish(Transfer* t, BackendOutcome<Answer> outcome, bool whole = true) {
    std::unique_ptr<Transfer> owned(t);
    owned->release();
    if (auto self = owned->client.lock()) {
      if (!whole) self->connectionsSuspect_ = true;
      // The last transfer has ended: nothing is under way, so closing the kept connections
      // cancels nothing, and the next request starts on a connection of its own.
      if (--self->transfersUnderWay_ == 0 && self->connectionsSuspect_) {
        self->connectionsSuspect_ = false;
        soup_session_abort(self->soup_);
      }
    }
    if (!owned->client.expired()) owned->done(std::move(outcome));
  }
  static void fail(Transfer* t, BackendError::Kind kind, std::string why, std::string code = {}) {
    const int status = t->status;
    if (t->timedOut) {
      kind = BackendError::Kind::network;
      why = kBackendTimedOutMessage + std::to_string(t->deadlineSeconds) + " s";
      code.clear();
    }
    finish(t, BackendOutcome<Answer>::failure({kind, std::move(why), status, std::move(code)}), /*whole=*/false);
  }

  static void dispatch(Transfer* t) {
    auto self = t->client.lock();
    if (!self) return finish(t, BackendOutcome<Answer>::failure({BackendError::Kind::network, "gone", 0}));
    t->message = soup_message_new(t->request.method.c_str(), t->address.c_str());
    if (t->message == nullptr) return fail(t, BackendError::Kind::network, "The request address is not valid");
    // Redirects are looked at here, before anything (the key, the token) goes to a new address.
    soup_message_add_flags(t->message, SOUP_MESSAGE_NO_REDIRECT);
    if (self->connectionsSuspect_) soup_message_add_flags(t->message, SOUP_MESSAGE_NEW_CONNECTION);
    SoupMessageHeaders* headers = soup_message_get_request_headers(t->message);
    soup_message_headers_replace(headers, "apikey", self->options_.key.c_str());
    const std::string bearer = t->request.bearer     ? *t->request.bearer
                               : t->request.startsSession ? self->options_.key
                                                          : self->bearer();
    soup_message_headers_replace(headers, "Authorization", ("Bearer " + bearer).c_str());
    for (const auto& [name, value] : t->request.headers) {
      soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    if (t->request.body) {
      GBytes* bytes = g_bytes_new(t->request.body->data(), t->request.body->size());
      soup_message_set_request_body_from_bytes(t->message, t->request.contentType.c_str(), bytes);
      g_bytes_unref(bytes);
    }
    soup_session_send_async(self->soup_, t->message, G_PRIORITY_DEFAULT, t->cancellable, &Transfer::onSent, t);
  }

  static void onSent(GObject* source, GAsyncResult* result, gpointer data) {
    auto* t = static_cast<Transfer*>(data);
    GError* error = nullptr;
    t->stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    if (t->stream == nullptr) {
      const std::string why = error ? error->message : "no answer";
      g_clear_error(&error);
      return fail(t, BackendError::Kind::network, why);
    }
    t->status = static_cast<int>(soup_message_get_status(t->message));
    auto self = t->client.lock();
    if (!self) return finish(t, BackendOutcome<Answer>::failure({BackendError::Kind::network, "gone", 0}));
    SoupMessageHeaders* answer = soup_message_get_response_headers(t->message);
    if (isRedirect(t->status)) return redirect(t, *self, soup_message_headers_get_one(answer, "Location"));
    if (soup_message_headers_get_encoding(answer) == SOUP_ENCODING_CONTENT_LENGTH &&
        static_cast<std::uint64_t>(soup_message_headers_get_content_length(answer)) > self->options_.maxAnswerBytes) {
      return fail(t, BackendError::Kind::decode, tooLarge(self->options_.maxAnswerBytes), kAnswerTooLargeCode);
    }
    readNext(t, *self);
  }

  static void redirect(Transfer* t, SupabaseClient& self, const char* location) {
    const auto target = backendRedirectTarget(self.options_.url, t->address, location);
    if (!target || t->redirects >= kMaxRedirects) {
      return fail(t, BackendError::Kind::server, "The backend sent the request to another address; it was not followed");
    }
    const std::string next = *target;
    ++t->redirects;
    t->release();
    t->address = next;
    const bool asGet = t->status == 303 || ((t->status == 301 || t->status == 302) && t->request.method == "POST");
    if (asGet) {
      t->request.method = "GET";
      t->request.body.reset();
    }
    dispatch(t);
  }

  static void readNext(Transfer* t, SupabaseClient& self) {
    (void)self;
    g_input_stream_read_bytes_async(t->stream, kReadChunk, G_PRIORITY_DEFAULT, t->cancellable, &Transfer::onRead, t);
  }

  static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto* t = static_cast<Transfer*>(data);
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (bytes == nullptr) {
      const std::string why = error ? error->message : "the answer broke off";
      g_clear_error(&error);
      return fail(t, BackendError::Kind::network, why);
    }
    gsize size = 0;
    const auto* piece = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (size == 0) {
      g_bytes_unref(bytes);
      const int status = t->status;
      std::string body = std::move(t->body);
      return finish(t, BackendOutcome<Answer>::success(Answer{status, std::move(body)}));
    }
    auto self = t->client.lock();
    if (!self) {
      g_bytes_unref(bytes);
      return finish(t, BackendOutcome<Answer>::failure({BackendError::Kind::network, "gone", 0}));
    }
    if (t->body.size() + size > self->options_.maxAnswerBytes) {
      g_bytes_unref(bytes);
      return fail(t, BackendError::Kind::decode, tooLarge(self->options_.maxAnswerBytes), kAnswerTooLargeCode);
    }
    t->body.append(piece, size);
    g_bytes_unref(bytes);
    readNext(t, *self);
  }

  static std::string tooLarge(std::size_t cap) {
    return "The backend's answer is larger than " + std::to_string(cap / 1024) + " KB; it was not read";
  }
};

void SupabaseClient::transmit(Request request, AnswerDone done) {
  auto* transfer = new Transfer(*this, std::move(request), std::move(done));
  Transfer::dispatch(transfer);
}

void SupabaseClient::send(Request request, AnswerDone done) {
  // The probe is the auth service's; a good answer of the tables, storage or functions shows the
  // part that was away is back (see probeLater).
  const bool beyondAuth = request.path.rfind("/auth/v1/", 0) != 0;
  const bool tables = request.path.rfind("/rest/v1/", 0) == 0;
  auto noted = [weak = weak_from_this(), done = std::move(done), beyondAuth, tables](BackendOutcome<Answer> outcome) {
    if (auto self = weak.lock()) {
      if (!outcome || outcome.value().status >= 500) {
        if (tables) self->tablesFailing_ = true;
      } else if (tables && outcome.value().status <= 299 && std::exchange(self->tablesFailing_, false)) {
        // Said once the tables answer well again (not at every answer).
        self->authEvents_.add(AuthEvent{AuthEvent::Kind::tablesAnswered, std::nullopt});
      }
      if (!outcome) {
        if (meansUnreachable(outcome.error())) self->noteReachable(false);
      } else if (outcome.value().status >= 200 && outcome.value().status <= 299) {
        if (beyondAuth) self->failedProbes_ = 0;
        self->noteReachable(true);
      } else if (outcome.value().status >= 502 && outcome.value().status <= 504) {
        self->noteReachable(false);
      }
    }
    done(std::move(outcome));
  };
  if (request.startsSession || !request.freshToken || !session_) return transmit(std::move(request), std::move(noted));
  withFreshToken([weak = weak_from_this(), request = std::move(request), noted = std::move(noted)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    const std::string sentWith = self->bearer();
    self->transmit(request, [weak, request, noted, sentWith](BackendOutcome<Answer> outcome) mutable {
      auto self = weak.lock();
      if (!self) return;
      // The token expired on the way (or the clocks differ): renew it once and ask once more. The
      // second answer is the answer, whatever it says.
      if (!outcome || !self->session_ || !saysAccessTokenExpired(outcome.value().status, outcome.value().body)) {
        return noted(std::move(outcome));
      }
      if (self->session_->accessToken != sentWith) {
        // Another request renewed the token while this one was on its way: ask once more with the
        // new one (no second renewal).
        return self->transmit(std::move(request), std::move(noted));
      }
      self->refreshSession([weak, request, noted, outcome](BackendOutcome<BackendSession> renewed) mutable {
        auto self = weak.lock();
        if (!self) return;
        if (!renewed || !self->session_) return noted(std::move(outcome));
        self->transmit(std::move(request), std::move(noted));
      });
    });
  });
}

void SupabaseClient::sendJson(const std::string& method, const std::string& path,
                              const std::optional<nlohmann::json>& body,
                              std::vector<std::pair<std::string, std::string>> headers, JsonDone done,
                              bool startsSession) {
  Request request{method, path, std::move(headers), std::nullopt, "application/json"};
  if (body) request.body = body->dump();
  request.startsSession = startsSession;
  const bool isAuth = path.rfind("/auth/v1/", 0) == 0;
  const bool withUserToken = !startsSession && session_.has_value();
  const unsigned long epoch = sessionEpoch_;
  send(std::move(request), [weak = weak_from_this(), done = std::move(done), isAuth, withUserToken,
                            epoch](BackendOutcome<Answer> outcome) {
    if (!outcome) {
      done(BackendOutcome<nlohmann::json>::failure(outcome.error()));
      return;
    }
    const Answer& answer = outcome.value();
    if (answer.status < 200 || answer.status > 299) {
      // Only the auth service's own JSON error is an authentication error (shown with its text); a
      // proxy's page or an empty body in its place is a fault like any other, whatever its status.
      const nlohmann::json json = errorJson(answer.body);
      const std::string readable = json.is_object() ? readableMessage(json) : std::string();
      const auto kind = isAuth && answer.status >= 400 && answer.status < 500 && !readable.empty()
                            ? BackendError::Kind::auth
                            : BackendError::Kind::server;
      BackendError error{kind, readable.empty() ? errorMessage(answer.body, answer.status) : readable, answer.status};
      if (json.is_object()) error.code = errorCode(json);
      // The auth service says the session this request carried no longer exists (signed out
      // everywhere from another device, or the account is gone): it ends here too.
      if (withUserToken && kind == BackendError::Kind::auth && saysSessionEnded(error)) {
        if (auto self = weak.lock(); self && self->session_ && self->sessionEpoch_ == epoch) self->refuseSession();
      }
      done(BackendOutcome<nlohmann::json>::failure(std::move(error)));
      return;
    }
    if (answer.body.empty()) {
      done(BackendOutcome<nlohmann::json>::success(nullptr));
      return;
    }
    auto read = jsonv::readJson<nlohmann::json>(answer.body);
    if (!read) {
      done(BackendOutcome<nlohmann::json>::failure(
          {BackendError::Kind::decode, "The backend's answer cannot be read: " + read.error, answer.status}));
      return;
    }
    done(BackendOutcome<nlohmann::json>::success(std::move(*read.value)));
  });
}

// ---- auth -------------------------------------------------------------------------------------

void SupabaseClient::sessionCall(const std::string& path, const nlohmann::json& body, AuthEvent::Kind kind,
                                 SessionDone done) {
  // A sign-in's answer that comes after the user left the screen that asked is dropped (renewals
  // are the client's own and always taken).
  // A renewal's answer that comes after the session ended here (signed out meanwhile) is dropped
  // too: it would sign the user in again.
  const bool signIn = kind == AuthEvent::Kind::signedIn;
  const unsigned long epoch = signIn ? signInEpoch_ : sessionEpoch_;
  auto answered = [weak = weak_from_this(), kind, signIn, epoch, done = std::move(done)](auto outcome) {
    auto self = weak.lock();
    if (!self) return;
    if (epoch != (signIn ? self->signInEpoch_ : self->sessionEpoch_)) {
      if (!signIn && self->pendingLogout_) {
        // The user signed out while this renewal was on its way: it used the refresh token up, so
        // the logout goes with the session it answered.
        Logout logout = *std::exchange(self->pendingLogout_, std::nullopt);
        if (outcome) {
          if (auto renewed = BackendSession::fromJson(outcome.value())) {
            logout.accessToken = renewed->accessToken;
            logout.refreshToken = renewed->refreshToken;
            logout.expired = false;
          }
        }
        self->oweSignOut(logout);
        self->sendLogout(std::move(logout), kLogoutAttempts);
      }
      if (done) done(BackendOutcome<BackendSession>::failure({BackendError::Kind::network, kAbandoned, 0}));
      return;
    }
    if (!outcome) {
      if (done) done(BackendOutcome<BackendSession>::failure(outcome.error()));
      return;
    }
    auto session = BackendSession::fromJson(outcome.value());
    if (!session) {
      if (done) done(BackendOutcome<BackendSession>::failure({BackendError::Kind::decode, "The backend answered no session", 200}));
      return;
    }
    if (kind == AuthEvent::Kind::tokenRefreshed && self->session_ && self->session_->user.id != session->user.id) {
      // The session kept now is another user's (signed in in another window since): it stays the
      // computer's, renewed, and this window's user is signed out here rather than swapped.
      if (self->options_.tokenStore && self->sharedChain_) {
        self->options_.tokenStore->save(session->refreshToken, std::exchange(self->renewHold_, nullptr));
      }
      self->sharedChain_ = false;
      self->clearSession(true);
      if (done) done(BackendOutcome<BackendSession>::failure({BackendError::Kind::network, kAbandoned, 0}));
      return;
    }
    self->setSession(*session, kind);
    if (done) done(BackendOutcome<BackendSession>::success(std::move(*session)));
  };
  sendJson("POST", path, body, {}, std::move(answered), /*startsSession=*/true);
}

void SupabaseClient::signInWithPassword(const std::string& email, const std::string& password, SessionDone done) {
  sessionCall("/auth/v1/token?grant_type=password", {{"email", email}, {"password", password}},
              AuthEvent::Kind::signedIn, std::move(done));
}

void SupabaseClient::signUp(const std::string& email, const std::string& password, const nlohmann::json& data,
                            std::function<void(BackendOutcome<SignUpAnswer>)> done) {
  nlohmann::json body = {{"email", email}, {"password", password}};
  if (!data.is_null()) body["data"] = data;
  const unsigned long epoch = signInEpoch_;
  auto answered = [weak = weak_from_this(), epoch, done = std::move(done)](auto outcome) {
    auto self = weak.lock();
    if (!self) return;
    if (epoch != self->signInEpoch_) {
      done(BackendOutcome<SignUpAnswer>::failure({BackendError::Kind::network, kAbandoned, 0}));
      return;
    }
    if (!outcome) {
      done(BackendOutcome<SignUpAnswer>::failure(outcome.error()));
      return;
    }
    SignUpAnswer answer;
    answer.session = BackendSession::fromJson(outcome.value());
    if (answer.session) {
      answer.user = answer.session->user;
      self->setSession(*answer.session, AuthEvent::Kind::signedIn);
    } else if (outcome.value().is_object() && outcome.value().contains("user")) {
      answer.user = BackendUser::fromJson(outcome.value()["user"]);
    } else {
      answer.user = BackendUser::fromJson(outcome.value());
    }
    if (!answer.session && !answer.user) {
      done(BackendOutcome<SignUpAnswer>::failure({BackendError::Kind::decode, "The backend answered no user", 200}));
      return;
    }
    done(BackendOutcome<SignUpAnswer>::success(std::move(answer)));
  };
  sendJson("POST", "/auth/v1/signup", body, {}, std::move(answered), /*startsSession=*/true);
}

void SupabaseClient::verifyOtp(const std::string& type, const std::string& email, const std::string& token,
                               SessionDone done) {
  sessionCall("/auth/v1/verify", {{"type", type}, {"email", email}, {"token", token}}, AuthEvent::Kind::signedIn,
              std::move(done));
}

void SupabaseClient::resetPasswordForEmail(const std::string& email, std::function<void(BackendDone)> done) {
  sendJson(
      "POST", "/auth/v1/recover", nlohmann::json{{"email", email}}, {},
      [done = std::move(done)](auto outcome) {
        done(outcome ? BackendDone::success({}) : BackendDone::failure(outcome.error()));
      },
      /*startsSession=*/true);
}

void SupabaseClient::updateUser(const nlohmann::json& attributes,
                                std::function<void(BackendOutcome<BackendUser>)> done) {
  if (!session_) {
    done(BackendOutcome<BackendUser>::failure({BackendError::Kind::auth, "Auth session missing!", 0}));
    return;
  }
  sendJson("PUT", "/auth/v1/user", attributes, {}, [weak = weak_from_this(), done = std::move(done)](auto outcome) {
    auto self = weak.lock();
    if (!self) return;
    if (!outcome) {
      done(BackendOutcome<BackendUser>::failure(outcome.error()));
      return;
    }
    auto user = BackendUser::fromJson(outcome.value());
    if (!user) {
      done(BackendOutcome<BackendUser>::failure({BackendError::Kind::decode, "The backend answered no user", 200}));
      return;
    }
    if (self->session_ && self->session_->user.id == user->id) {
      self->session_->user = *user;
      self->authEvents_.add(AuthEvent{AuthEvent::Kind::userUpdated, self->session_});
    }
    done(BackendOutcome<BackendUser>::success(std::move(*user)));
  });
}

void SupabaseClient::fetchUser(std::function<void(BackendOutcome<BackendUser>)> done) {
  if (!session_) {
    done(BackendOutcome<BackendUser>::failure({BackendError::Kind::auth, "Auth session missing!", 0}));
    return;
  }
  sendJson("GET", "/auth/v1/user", std::nullopt, {}, [done = std::move(done)](auto outcome) {
    if (!outcome) return done(BackendOutcome<BackendUser>::failure(outcome.error()));
    auto user = BackendUser::fromJson(outcome.value());
    if (!user) return done(BackendOutcome<BackendUser>::failure({BackendError::Kind::decode, "The backend answered no user", 200}));
    done(BackendOutcome<BackendUser>::success(std::move(*user)));
  });
}

void SupabaseClient::signOut(std::function<void()> done) {
  if (!session_) {
    clearSession(true);
    if (done) done();
    return;
  }
  // The logout ends every session of the user on the backend. It goes out with the session's own
  // tokens, kept aside (and kept for the next run until the backend confirms it): the local session
  // ends now whatever the answer, and the request renews the token first when it has run out (a
  // logout with an expired token is refused and would leave the server's session standing).
  Logout logout{session_->accessToken, session_->refreshToken, tokenExpired(), false, session_->user.id, false};
  oweSignOut(logout, sharedChain_ || !keepSignInsInMemory_);
  const bool renewalUnderWay = renewing_;
  clearSession(true);
  if (renewalUnderWay) {
    // A renewal under way uses the refresh token up: its new session ends with the logout.
    pendingLogout_ = std::move(logout);
  } else {
    sendLogout(std::move(logout), kLogoutAttempts);
  }
  if (done) done();
}

void SupabaseClient::oweSignOut(const Logout& logout, std::optional<bool> keep) {
  const auto known = owedSignOuts_.find(logout.userId);
  OwedSignOut& owed = owedSignOuts_[logout.userId];
  owed.logout = logout;
  if (keep) owed.kept = *keep;
  else if (known == owedSignOuts_.end()) owed.kept = true;
  saveOwedSignOuts();
}

void SupabaseClient::saveOwedSignOuts() {
  if (!options_.signOutStore) return;
  // What finishing each needs after a restart: the refresh token (renewed, then ended) and whose.
  nlohmann::json kept = nlohmann::json::array();
  for (const auto& [user, owed] : owedSignOuts_) {
    if (owed.kept) kept.push_back({{"refresh_token", owed.logout.refreshToken}, {"user_id", user}});
  }
  if (kept.empty()) {
    options_.signOutStore->clear();
  } else {
    options_.signOutStore->save(kept.dump());
  }
}

void SupabaseClient::settleSignOut(const std::string& userId, const std::string& refreshToken) {
  const auto owed = owedSignOuts_.find(userId);
  if (owed == owedSignOuts_.end() || owed->second.logout.refreshToken != refreshToken) return;
  owedSignOuts_.erase(owed);
  saveOwedSignOuts();
  // Said also when it was not told in this run: one kept by an earlier run is owed from the start.
  if (owedSignOuts_.empty()) owedSignOutTold_ = false;
  authEvents_.add(AuthEvent{AuthEvent::Kind::signOutConfirmed, std::nullopt});
}

void SupabaseClient::retryOwedSignOutLater(const std::string& userId) {
  const auto found = owedSignOuts_.find(userId);
  if (found == owedSignOuts_.end()) return;
  OwedSignOut& owed = found->second;
  // 1, 2, 4 … times the retry delay, at most ten minutes apart; and at the next start.
  const auto cap = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::minutes(10));
  auto delay = options_.refreshRetryDelay * (1LL << std::min(owed.rounds, 10));
  if (delay > cap) delay = std::max(cap, options_.refreshRetryDelay);
  ++owed.rounds;
  owed.retry = scheduleTimeout(delay, [weak = weak_from_this(), userId] {
    auto self = weak.lock();
    if (!self) return false;
    const auto again = self->owedSignOuts_.find(userId);
    if (again == self->owedSignOuts_.end()) return false;
    again->second.retry.reset();
    self->sendLogout(again->second.logout, kLogoutAttempts);
    return false;
  });
}

void SupabaseClient::sendLogout(Logout logout, int attemptsLeft) {
  if (const auto owed = owedSignOuts_.find(logout.userId); owed != owedSignOuts_.end()) owed->second.retry.reset();
  if (attemptsLeft <= 0) {
    g_log(log_domain::kCloud, G_LOG_LEVEL_MESSAGE, "The sign-out did not reach the backend; it is kept and tried again");
    return retryOwedSignOutLater(logout.userId);
  }
  auto next = [weak = weak_from_this()](Logout again, int attempts, bool later) {
    auto self = weak.lock();
    if (!self) return;
    if (!later) return self->sendLogout(std::move(again), attempts);
    // The backend did not take it: the user hears so now, not after the last try.
    if (!std::exchange(self->owedSignOutTold_, true)) {
      self->authEvents_.add(AuthEvent{AuthEvent::Kind::signOutUnconfirmed, std::nullopt});
    }
    const auto owed = self->owedSignOuts_.find(again.userId);
    if (owed == self->owedSignOuts_.end()) return;  // settled meanwhile
    owed->second.retry = scheduleTimeout(self->options_.refreshRetryDelay, [weak, again, attempts] {
      if (auto self = weak.lock()) self->sendLogout(again, attempts);
      return false;
    });
  };
  // Finished (or found over already): nothing owed any more for this user (unless they signed out
  // again meanwhile: that sign-out is owed on its own).
  auto settled = [weak = weak_from_this()](const Logout& done) {
    if (auto self = weak.lock()) self->settleSignOut(done.userId, done.refreshToken);
  };
  const bool signedInAgain = session_ && !logout.userId.empty() && session_->user.id == logout.userId;
  // The signed-out session itself ends first, with its own tokens: with every other session of the
  // user (global), or alone (local) when the same user signed in here again meanwhile; then every
  // other session of theirs ends with the new session's token, which stays (it may not tell the
  // signed-out session from its own, when it went on from its token).
  auto ended = [weak = weak_from_this(), settled](Logout done) {
    auto self = weak.lock();
    if (!self) return;
    if (!(self->session_ && self->session_->user.id == done.userId)) return settled(done);
    done.ownEnded = true;
    self->sendLogout(std::move(done), kLogoutAttempts);
  };
  if (logout.ownEnded && !signedInAgain) return settled(logout);
  if (logout.ownEnded) {
    // The same user signed in here again meanwhile: every other session of theirs ends, this one stays.
    Request request{"POST", "/auth/v1/logout?scope=others", {}, std::nullopt, "application/json"};
    send(std::move(request), [logout, attemptsLeft, next, settled](BackendOutcome<Answer> outcome) mutable {
      const int status = outcome ? outcome.value().status : 0;
      if ((status >= 200 && status <= 299) || (status >= 400 && status <= 499 && status != 408 && status != 429)) {
        return settled(logout);
      }
      next(std::move(logout), attemptsLeft - 1, true);
    });
    return;
  }
  if (logout.expired) {
    // Renewed first with the kept refresh token; the new session is not taken here.
    Request renew{"POST", "/auth/v1/token?grant_type=refresh_token", {}, std::nullopt, "application/json"};
    renew.body = nlohmann::json{{"refresh_token", logout.refreshToken}}.dump();
    renew.startsSession = true;
    send(std::move(renew), [weak = weak_from_this(), logout, attemptsLeft, next, ended](BackendOutcome<Answer> outcome) mutable {
      const int status = outcome ? outcome.value().status : 0;
      if (status >= 200 && status <= 299) {
        const nlohmann::json json = errorJson(outcome.value().body);
        if (auto access = textAt(json, "access_token")) {
          logout.accessToken = *access;
          if (auto refresh = textAt(json, "refresh_token")) logout.refreshToken = *refresh;
          logout.expired = false;
          logout.renewed = true;
          // The old refresh token is used up: the new one is what finishing it needs now.
          if (auto self = weak.lock(); self && self->owedSignOuts_.count(logout.userId)) self->oweSignOut(logout);
          return next(std::move(logout), attemptsLeft, false);
        }
      }
      // A refused refresh token: the session is over on the backend already. Anything else is
      // an outage, tried again a little later.
      const bool refused = status >= 400 && status <= 499 && status != 408 && status != 429;
      if (refused) return ended(logout);
      next(std::move(logout), attemptsLeft - 1, true);
    });
    return;
  }
  Request request{"POST", signedInAgain ? "/auth/v1/logout?scope=local" : "/auth/v1/logout", {}, std::nullopt,
                  "application/json"};
  request.bearer = logout.accessToken;
  request.freshToken = false;
  send(std::move(request), [logout, attemptsLeft, next, ended](BackendOutcome<Answer> outcome) mutable {
    const int status = outcome ? outcome.value().status : 0;
    if (status >= 200 && status <= 299) return ended(logout);
    if (saysAccessTokenExpired(status, outcome ? outcome.value().body : std::string()) && !logout.renewed) {
      // Ran out on the way (or by the backend's clock): renewed, and sent once more at once.
      logout.expired = true;
      return next(std::move(logout), attemptsLeft, false);
    }
    // No answer or a fault of the backend: tried again a little later. Any other refusal means
    // there is no session left to end.
    if (status == 0 || status >= 500 || status == 408 || status == 429) return next(std::move(logout), attemptsLeft - 1, true);
    ended(logout);
  });
}

void SupabaseClient::dropLocalSession() { clearSession(true); }

void SupabaseClient::refreshSession(SessionDone done) {
  if (!session_ && !options_.tokenStore) {
    if (done) done(BackendOutcome<BackendSession>::failure({BackendError::Kind::auth, "Auth session missing!", 0}));
    return;
  }
  if (session_) return renewWith(session_->refreshToken, std::move(done));
  options_.tokenStore->load([weak = weak_from_this(), done = std::move(done)](std::optional<std::string> token) {
    auto self = weak.lock();
    if (!self) return;
    if (!token) {
      if (done) done(BackendOutcome<BackendSession>::failure({BackendError::Kind::auth, "Auth session missing!", 0}));
      return;
    }
    self->sharedChain_ = true;
    self->renewWith(*token, done);
  });
}

void SupabaseClient::renewWith(const std::string& refreshToken, SessionDone done) {
  // One renewal at a time: a refresh token works once, and every request that waits for a fresh
  // token waits for the same renewal.
  if (done) renewWaiters_.push_back(std::move(done));
  if (renewing_) return;
  renewing_ = true;
  const unsigned long epoch = sessionEpoch_;
  if (!sharedChain_ || !options_.tokenStore) return renewNow(refreshToken, nullptr, false, epoch);
  // The kept session is the user's other windows' too: renewed in turn, from the token kept now
  // (another window may have renewed it since), and the new one kept before the next window goes.
  options_.tokenStore->holdForRenewal(
      [weak = weak_from_this(), refreshToken, epoch](SessionTokenStore::Hold hold, std::optional<std::string> kept) {
        auto self = weak.lock();
        if (!self) return;
        if (!kept && epoch == self->sessionEpoch_ && self->sharedChain_) return self->signedOutElsewhere();
        self->renewNow(kept.value_or(refreshToken), std::move(hold), true, epoch);
      });
}

void SupabaseClient::renewNow(const std::string& token, SessionTokenStore::Hold hold, bool mayReread,
                              unsigned long epoch) {
  if (epoch != sessionEpoch_) {
    // Signed out while waiting for the other window: this token is the one the sign-out ends.
    if (pendingLogout_) {
      Logout logout = *std::exchange(pendingLogout_, std::nullopt);
      if (token != logout.refreshToken) {
        logout.refreshToken = token;
        logout.expired = true;
      }
      oweSignOut(logout);
      sendLogout(std::move(logout), kLogoutAttempts);
    }
    return finishRenewal(BackendOutcome<BackendSession>::failure({BackendError::Kind::network, kAbandoned, 0}));
  }
  renewHold_ = std::move(hold);
  sessionCall("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", token}}, AuthEvent::Kind::tokenRefreshed,
              [weak = weak_from_this(), token, mayReread, epoch](BackendOutcome<BackendSession> outcome) {
                auto self = weak.lock();
                if (!self) return;
                self->renewHold_.reset();
                const bool usedElsewhere = !outcome && lowerAscii(outcome.error().code) == "refresh_token_already_used";
                if (usedElsewhere && mayReread && self->sharedChain_ && self->options_.tokenStore) {
                  // Another window renewed with it first: the token kept now is the chain's latest.
                  self->options_.tokenStore->holdForRenewal(
                      [weak, token, epoch, outcome](SessionTokenStore::Hold hold, std::optional<std::string> kept) {
                        auto self = weak.lock();
                        if (!self) return;
                        if (kept && *kept != token) return self->renewNow(*kept, std::move(hold), false, epoch);
                        hold.reset();
                        if (!kept && epoch == self->sessionEpoch_ && self->sharedChain_) return self->signedOutElsewhere();
                        self->finishRenewal(outcome);
                      });
                  return;
                }
                self->finishRenewal(outcome);
              });
}

void SupabaseClient::signedOutElsewhere() {
  // No session kept any more: another window signed this computer out. This window's session was
  // that one, so it ends here too, unrenewed (a renewal would use up the token the owed sign-out
  // ends, and keep a session the user ended).
  sharedChain_ = false;  // what is kept now (nothing, or a newer sign-in) stays
  clearSession(true);
  finishRenewal(BackendOutcome<BackendSession>::failure({BackendError::Kind::network, kAbandoned, 0}));
}

void SupabaseClient::finishRenewal(const BackendOutcome<BackendSession>& outcome) {
  renewing_ = false;
  if (outcome) {
    lastFailedRenewal_.reset();
    noteRenewal(true);
  } else if (outcome.error().message == kAbandoned) {
    // The session ended here while the renewal was on its way: nothing to keep.
  } else if (isSessionRefusal(outcome.error())) {
    refuseSession();  // the token was revoked, used up, or its user is gone
  } else {
    // An outage (no answer, a fault, a proxy's page): the session stays and is tried again.
    lastFailedRenewal_ = clock().monotonicNow();
    retryRefreshLater();
    noteRenewal(false);
  }
  for (auto& waiter : std::exchange(renewWaiters_, {})) waiter(outcome);
}

void SupabaseClient::retryRefreshLater() {
  refreshTimer_ = scheduleTimeout(options_.refreshRetryDelay, [weak = weak_from_this()] {
    if (auto again = weak.lock()) again->refreshSession(nullptr);
    return false;
  });
}

bool SupabaseClient::renewalFailedLately() const {
  return lastFailedRenewal_ && clock().monotonicNow() - *lastFailedRenewal_ <
                                   std::chrono::duration_cast<std::chrono::microseconds>(options_.refreshRetryDelay);
}

void SupabaseClient::refuseSession() {
  clearSession(false);
  sessionRefused_ = true;
  authEvents_.add(AuthEvent{AuthEvent::Kind::sessionRefused, std::nullopt});
}

void SupabaseClient::setSession(BackendSession session, AuthEvent::Kind kind) {
  // A new session here: the sign-out still being retried goes on; it spares this session (see
  // sendLogout).
  sessionRefused_ = false;
  noKeptSession_ = false;
  tokenRejected_ = false;
  session_ = std::move(session);
  session_->expiresAtUnix = nowUnix() + session_->expiresInSeconds;
  // A new sign-in is kept for the next run, except in a window opened beside another one; a renewal
  // is kept when the session it renews is the kept one.
  if (kind == AuthEvent::Kind::signedIn) sharedChain_ = !keepSignInsInMemory_;
  if (options_.tokenStore && sharedChain_) options_.tokenStore->save(session_->refreshToken, std::exchange(renewHold_, nullptr));
  scheduleRefresh();
  renewalFailing_ = false;
  noteReachable(true);
  if (realtime_) realtime_->updateAccessToken();
  authEvents_.add(AuthEvent{kind, session_});
}

void SupabaseClient::clearSession(bool announce) {
  ++sessionEpoch_;
  refreshTimer_.reset();
  expiryCheck_.reset();
  const bool had = session_.has_value();
  session_.reset();
  if (options_.tokenStore && sharedChain_) options_.tokenStore->clear();
  sharedChain_ = false;
  if (realtime_ && had) realtime_->updateAccessToken();
  if (announce && had) authEvents_.add(AuthEvent{AuthEvent::Kind::signedOut, std::nullopt});
  renewalFailing_ = false;  // no session left to renew
  announceConnection();
}

void SupabaseClient::scheduleRefresh() {
  if (!session_) return;
  const std::int64_t life = session_->expiresInSeconds;
  const std::int64_t margin = options_.refreshMargin.count();
  const std::int64_t afterMs = std::max<std::int64_t>(life > 2 * margin ? (life - margin) * 1000 : life * 500, 100);
  refreshDueUnix_ = nowUnix() + afterMs / 1000;
  refreshTimer_ = scheduleTimeout(std::chrono::milliseconds(afterMs), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->refreshSession(nullptr);
    return false;
  });
  // The timer above runs on the monotonic clock, which stops while the machine sleeps: the
  // wall-clock due time is looked at on a short timer as well, so a resumed machine renews at once.
  expiryCheck_ = scheduleTimeout(options_.expiryCheckInterval, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || !self->session_) return false;
    if (self->nowUnix() >= self->refreshDueUnix_ && !self->renewing_ && !self->renewalFailedLately()) {
      self->refreshSession(nullptr);
    }
    return true;
  });
}

const Clock& SupabaseClient::clock() const { return *options_.clock; }

std::int64_t SupabaseClient::nowUnix() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock().wallNow().time_since_epoch()).count();
}

bool SupabaseClient::tokenExpired() const {
  if (!session_) return false;
  if (tokenRejected_) return true;
  // A little before the end: the request still has to travel.
  const std::int64_t slack = std::min<std::int64_t>(5, session_->expiresInSeconds / 4);
  return nowUnix() + slack >= session_->expiresAtUnix;
}

void SupabaseClient::withFreshToken(std::function<void()> then) {
  // Asked a moment ago and the auth service was away: go with the token there is rather than
  // starting one renewal after another.
  if (!session_ || !tokenExpired() || (!renewing_ && renewalFailedLately())) return then();
  refreshSession([then = std::move(then)](const BackendOutcome<BackendSession>&) { then(); });
}

void SupabaseClient::noteReachable(bool reachable) {
  if (reachable) lastSyncUnix_ = nowUnix();
  unreachable_ = !reachable;
  announceConnection();
}

void SupabaseClient::noteRenewal(bool renewed) {
  renewalFailing_ = !renewed;
  announceConnection();
}

void SupabaseClient::announceConnection() {
  // Offline: the last answer says the backend is away, or the session could not be renewed (the
  // auth service away behind a working gateway): either way the account is not in sync.
  const bool offline = unreachable_ || renewalFailing_;
  if (offline == offline_) return;
  offline_ = offline;
  AuthEvent event{AuthEvent::Kind::connectionChanged, std::nullopt};
  event.offline = offline_;
  event.lastSyncUnix = lastSyncUnix_;
  authEvents_.add(std::move(event));
  if (!offline_) {
    // The probe's back-off goes on: with the auth service up and the tables down, the next request
    // says offline again at once, and probing every few seconds would go on for ever.
    probeTimer_.reset();
  } else if (session_ && unreachable_ && !renewalFailing_) {
    // Signed in and the backend went away: ask it again before long (a failed renewal has its own
    // retries). The probe renews nothing unless the auth service says the token ran out.
    probeLater();
  }
}

void SupabaseClient::probeLater() {
  // 1, 2, 4, 8 … times the retry delay, at most five minutes apart.
  const auto cap = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::minutes(5));
  auto delay = options_.refreshRetryDelay * (1LL << std::min(failedProbes_, 10));
  if (delay > cap) delay = std::max(cap, options_.refreshRetryDelay);
  ++failedProbes_;  // until the tables, storage or functions answer well again
  probeTimer_ = scheduleTimeout(delay, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return false;
    self->probeTimer_.reset();
    if (!self->offline_ || !self->session_) return false;
    Request probe{"GET", "/auth/v1/user", {}, std::nullopt, "application/json"};
    self->send(std::move(probe), [weak](BackendOutcome<Answer>) {
      auto self = weak.lock();
      if (!self || !self->offline_ || !self->session_ || self->probeTimer_.active()) return;
      if (self->unreachable_ && !self->renewalFailing_) self->probeLater();
    });
    return false;
  });
}

std::optional<BackendUser> SupabaseClient::currentUser() const {
  if (!session_) return std::nullopt;
  return session_->user;
}

std::optional<std::string> SupabaseClient::currentUserId() const {
  if (!session_) return std::nullopt;
  return session_->user.id;
}

StreamSubscription SupabaseClient::onAuthStateChange(std::function<void(const AuthEvent&)> listener) {
  return authEvents_.listen(std::move(listener));
}

// ---- functions --------------------------------------------------------------------------------

void SupabaseClient::rpc(const std::string& name, const nlohmann::json& params, JsonDone done) {
  sendJson("POST", "/rest/v1/rpc/" + queryEscaped(name), params, {{"Accept", "application/json"}}, std::move(done));
}

void SupabaseClient::invokeFunction(const std::string& name, const nlohmann::json& body, JsonDone done) {
  sendJson("POST", "/functions/v1/" + queryEscaped(name), body, {}, std::move(done));
}

// ---- tables and storage -----------------------------------------------------------------------

void SupabaseClient::select(const BackendSelectQuery& query,
                            std::function<void(BackendResult<std::vector<BackendRow>>)> done) {
  using Result = BackendResult<std::vector<BackendRow>>;
  std::string path = "/rest/v1/" + queryEscaped(query.table) + "?select=*";
  if (!query.equalsColumn.empty()) {
    path += "&" + queryEscaped(query.equalsColumn) + "=" + queryEscaped("eq." + filterValue(query.equalsValue));
  }
  if (!query.orderBy.empty()) {
    std::string order;
    for (const auto& by : query.orderBy) {
      if (!order.empty()) order += ",";
      order += by.column + (by.descending ? ".desc" : ".asc") + (by.nullsLast ? ".nullslast" : ".nullsfirst");
    }
    path += "&order=" + queryEscaped(order, ",");
  }
  sendJson("GET", path, std::nullopt, {{"Accept", "application/json"}}, [done = std::move(done)](auto outcome) {
    if (!outcome) {
      done(Result::failure(outcome.error().message));
      return;
    }
    if (!outcome.value().is_array()) {
      done(Result::failure("The backend's rows are not a list"));
      return;
    }
    std::vector<BackendRow> rows;
    for (const auto& row : outcome.value()) {
      if (row.is_object()) rows.push_back(BackendRow::parse(row.dump()));
    }
    done(Result::success(std::move(rows)));
  });
}

void SupabaseClient::upsert(const std::string& table, const BackendRow& row, const std::string& conflictColumn,
                            std::function<void(BackendResult<BackendRow>)> done) {
  using Result = BackendResult<BackendRow>;
  std::string path = "/rest/v1/" + queryEscaped(table);
  if (!conflictColumn.empty()) path += "?on_conflict=" + queryEscaped(conflictColumn);
  sendJson("POST", path, nlohmann::json::parse(row.dump()),
           {{"Prefer", "resolution=merge-duplicates,return=representation"},
            {"Accept", "application/vnd.pgrst.object+json"}},
           [done = std::move(done)](auto outcome) {
             if (!outcome) {
               done(Result::failure(outcome.error().message));
               return;
             }
             const nlohmann::json& answer = outcome.value();
             const nlohmann::json* stored = &answer;
             if (answer.is_array() && answer.size() == 1) stored = &answer[0];
             if (!stored->is_object()) {
               done(Result::failure("The backend did not answer the stored row"));
               return;
             }
             done(Result::success(BackendRow::parse(stored->dump())));
           });
}

void SupabaseClient::upload(const std::string& bucket, const std::string& path, std::vector<std::uint8_t> bytes,
                            const BackendUploadOptions& options, std::function<void(BackendStatus)> done) {
  Request request;
  request.method = "POST";
  request.path = "/storage/v1/object/" + queryEscaped(bucket) + "/" + queryEscaped(path, "/");
  request.headers = {{"cache-control", "max-age=" + options.cacheControl},
                     {"x-upsert", options.overwrite ? "true" : "false"}};
  request.body = std::string(bytes.begin(), bytes.end());
  request.contentType = options.contentType.empty() ? "application/octet-stream" : options.contentType;
  send(std::move(request), [done = std::move(done)](BackendOutcome<Answer> outcome) {
    if (!outcome) {
      done(outcome.error().message);
    } else if (outcome.value().status < 200 || outcome.value().status > 299) {
      done(errorMessage(outcome.value().body, outcome.value().status));
    } else {
      done(std::nullopt);
    }
  });
}

std::string SupabaseClient::publicUrl(const std::string& bucket, const std::string& path) const {
  return options_.url + "/storage/v1/object/public/" + queryEscaped(bucket) + "/" + queryEscaped(path, "/");
}

std::shared_ptr<RealtimeClient> SupabaseClient::realtime() {
  if (!realtime_) {
    RealtimeClient::TokenSource tokens;
    tokens.current = [weak = weak_from_this()] {
      auto self = weak.lock();
      return self ? self->bearer() : std::string();
    };
    tokens.fresh = [weak = weak_from_this()](std::function<void(std::string)> give) {
      auto self = weak.lock();
      if (!self) return give(std::string());
      self->withFreshToken([weak, give = std::move(give)] {
        auto self = weak.lock();
        give(self ? self->bearer() : std::string());
      });
    };
    tokens.expired = [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self || !self->session_) return;
      self->tokenRejected_ = true;
      if (!self->renewing_ && !self->renewalFailedLately()) self->refreshSession(nullptr);
    };
    // The socket's failures to reach the backend count like a request's: an idle signed-in user
    // hears of an outage from it.
    tokens.reachable = [weak = weak_from_this()](bool reachable) {
      if (auto self = weak.lock()) self->noteReachable(reachable);
    };
    realtime_ = RealtimeClient::create(options_.url, options_.key, std::move(tokens), options_.realtime);
  }
  return realtime_;
}

std::shared_ptr<HostedBackendRealtimeChannel> SupabaseClient::channel(const std::string& topic) {
  return realtime()->channel(topic);
}

}  // namespace kestrune
