#include "app/core/cloud/supabase_client.h"

#include <glib.h>

#include <algorithm>

#include "app/core/cloud/backend_config.h"
#include "core/src/common/bounded_json.h"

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

// The backend's own explanation in an error answer.
std::string errorMessage(const std::string& body, int status) {
  const auto read = jsonv::readJson<nlohmann::json>(body);
  const nlohmann::json json = read ? *read.value : nlohmann::json();
  for (const char* key : {"msg", "error_description", "message", "error"}) {
    if (auto text = textAt(json, key); text && !text->empty()) return *text;
  }
  return "The backend answered with status " + std::to_string(status);
}

// The auth service refused a refresh token. A time-out or rate limit answer is no verdict on the
// token: like an unreachable backend, it is tried again later.
bool isRefusal(const BackendError& error) {
  return error.kind == BackendError::Kind::auth && error.status != 408 && error.status != 429;
}

constexpr gsize kReadChunk = 64 * 1024;
constexpr int kMaxRedirects = 5;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string filterValue(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace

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
    restoreFinished_ = true;
    authEvents_.add(AuthEvent{AuthEvent::Kind::initialSession, session_});
    if (done) done();
  };
  if (!options_.tokenStore) {
    finish();
    return;
  }
  options_.tokenStore->load([weak = weak_from_this(), finish](std::optional<std::string> token) {
    auto self = weak.lock();
    if (!self) return;
    if (!token) {
      finish();
      return;
    }
    self->sessionCall("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", *token}},
                      AuthEvent::Kind::tokenRefreshed, [weak, finish](BackendOutcome<BackendSession> outcome) {
                        auto self = weak.lock();
                        if (!self) return;
                        if (!outcome && isRefusal(outcome.error())) {
                          self->refuseSession();  // the kept token was revoked or used up
                        } else if (!outcome) {
                          // Unreachable now: keep the token and try again later.
                          self->session_.reset();
                          self->retryRefreshLater();
                        }
                        finish();
                      });
  });
}

// ---- transport --------------------------------------------------------------------------------

std::string SupabaseClient::bearer() const { return session_ ? session_->accessToken : options_.key; }

// One request on its way: sent, redirected within the backend's own origin at most a few times,
// and its answer read piece by piece up to the cap, never further.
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

  ~Transfer() { release(); }
  void release() {
    if (stream) {
      g_input_stream_close(stream, nullptr, nullptr);
      g_clear_object(&stream);
    }
    g_clear_object(&message);
  }

  // Ends the transfer (deleting it); `done` runs only while the client lives.
  static void finish(Transfer* t, BackendOutcome<Answer> outcome) {
    std::unique_ptr<Transfer> owned(t);
    owned->release();
    if (!owned->client.expired()) owned->done(std::move(outcome));
  }
  static void fail(Transfer* t, BackendError::Kind kind, std::string why) {
    const int status = t->status;
    finish(t, BackendOutcome<Answer>::failure({kind, std::move(why), status}));
  }

  static void dispatch(Transfer* t) {
    auto self = t->client.lock();
    if (!self) return finish(t, BackendOutcome<Answer>::failure({BackendError::Kind::network, "gone", 0}));
    t->message = soup_message_new(t->request.method.c_str(), t->address.c_str());
    if (t->message == nullptr) return fail(t, BackendError::Kind::network, "The request address is not valid");
    // Redirects are looked at here, before anything (the key, the token) goes to a new address.
    soup_message_add_flags(t->message, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(t->message);
    soup_message_headers_replace(headers, "apikey", self->options_.key.c_str());
    soup_message_headers_replace(headers, "Authorization", ("Bearer " + self->bearer()).c_str());
    for (const auto& [name, value] : t->request.headers) {
      soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    if (t->request.body) {
      GBytes* bytes = g_bytes_new(t->request.body->data(), t->request.body->size());
      soup_message_set_request_body_from_bytes(t->message, t->request.contentType.c_str(), bytes);
      g_bytes_unref(bytes);
    }
    soup_session_send_async(self->soup_, t->message, G_PRIORITY_DEFAULT, self->cancellable_, &Transfer::onSent, t);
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
      return fail(t, BackendError::Kind::decode, tooLarge(self->options_.maxAnswerBytes));
    }
    readNext(t, *self);
  }

  static void redirect(Transfer* t, SupabaseClient& self, const char* location) {
    std::string target;
    if (location != nullptr) {
      if (GUri* next = g_uri_parse_relative(soup_message_get_uri(t->message), location, G_URI_FLAGS_NONE, nullptr)) {
        gchar* text = g_uri_to_string(next);
        target = text;
        g_free(text);
        g_uri_unref(next);
      }
    }
    if (target.empty() || t->redirects >= kMaxRedirects || !isSameBackendOrigin(self.options_.url, target)) {
      return fail(t, BackendError::Kind::server, "The backend sent the request to another address; it was not followed");
    }
    ++t->redirects;
    t->release();
    t->address = target;
    const bool asGet = t->status == 303 || ((t->status == 301 || t->status == 302) && t->request.method == "POST");
    if (asGet) {
      t->request.method = "GET";
      t->request.body.reset();
    }
    dispatch(t);
  }

  static void readNext(Transfer* t, SupabaseClient& self) {
    g_input_stream_read_bytes_async(t->stream, kReadChunk, G_PRIORITY_DEFAULT, self.cancellable_, &Transfer::onRead, t);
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
      return fail(t, BackendError::Kind::decode, tooLarge(self->options_.maxAnswerBytes));
    }
    t->body.append(piece, size);
    g_bytes_unref(bytes);
    readNext(t, *self);
  }

  static std::string tooLarge(std::size_t cap) {
    return "The backend's answer is larger than " + std::to_string(cap / 1024) + " KB; it was not read";
  }
};

void SupabaseClient::send(Request request, AnswerDone done) {
  auto* transfer = new Transfer;
  transfer->client = weak_from_this();
  transfer->address = options_.url + request.path;
  transfer->request = std::move(request);
  transfer->done = std::move(done);
  Transfer::dispatch(transfer);
}

void SupabaseClient::sendJson(const std::string& method, const std::string& path,
                              const std::optional<nlohmann::json>& body,
                              std::vector<std::pair<std::string, std::string>> headers, JsonDone done) {
  Request request{method, path, std::move(headers), std::nullopt, "application/json"};
  if (body) request.body = body->dump();
  const bool isAuth = path.rfind("/auth/v1/", 0) == 0;
  send(std::move(request), [done = std::move(done), isAuth](BackendOutcome<Answer> outcome) {
    if (!outcome) {
      done(BackendOutcome<nlohmann::json>::failure(outcome.error()));
      return;
    }
    const Answer& answer = outcome.value();
    if (answer.status < 200 || answer.status > 299) {
      const auto kind = isAuth && answer.status >= 400 && answer.status < 500 ? BackendError::Kind::auth
                                                                               : BackendError::Kind::server;
      done(BackendOutcome<nlohmann::json>::failure({kind, errorMessage(answer.body, answer.status), answer.status}));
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
  sendJson("POST", path, body, {}, [weak = weak_from_this(), kind, done = std::move(done)](auto outcome) {
    auto self = weak.lock();
    if (!self) return;
    if (!outcome) {
      if (done) done(BackendOutcome<BackendSession>::failure(outcome.error()));
      return;
    }
    auto session = BackendSession::fromJson(outcome.value());
    if (!session) {
      if (done) done(BackendOutcome<BackendSession>::failure({BackendError::Kind::decode, "The backend answered no session", 200}));
      return;
    }
    self->setSession(*session, kind);
    if (done) done(BackendOutcome<BackendSession>::success(std::move(*session)));
  });
}

void SupabaseClient::signInWithPassword(const std::string& email, const std::string& password, SessionDone done) {
  sessionCall("/auth/v1/token?grant_type=password", {{"email", email}, {"password", password}},
              AuthEvent::Kind::signedIn, std::move(done));
}

void SupabaseClient::signUp(const std::string& email, const std::string& password, const nlohmann::json& data,
                            std::function<void(BackendOutcome<SignUpAnswer>)> done) {
  nlohmann::json body = {{"email", email}, {"password", password}};
  if (!data.is_null()) body["data"] = data;
  sendJson("POST", "/auth/v1/signup", body, {}, [weak = weak_from_this(), done = std::move(done)](auto outcome) {
    auto self = weak.lock();
    if (!self) return;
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
  });
}

void SupabaseClient::verifyOtp(const std::string& type, const std::string& email, const std::string& token,
                               SessionDone done) {
  sessionCall("/auth/v1/verify", {{"type", type}, {"email", email}, {"token", token}}, AuthEvent::Kind::signedIn,
              std::move(done));
}

void SupabaseClient::resetPasswordForEmail(const std::string& email, std::function<void(BackendDone)> done) {
  sendJson("POST", "/auth/v1/recover", nlohmann::json{{"email", email}}, {}, [done = std::move(done)](auto outcome) {
    done(outcome ? BackendDone::success({}) : BackendDone::failure(outcome.error()));
  });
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

void SupabaseClient::signOut(std::function<void()> done) {
  if (!session_) {
    clearSession(true);
    if (done) done();
    return;
  }
  sendJson("POST", "/auth/v1/logout", std::nullopt, {}, [](auto) {});
  // The token went out with the request; the local session ends now whatever the answer.
  clearSession(true);
  if (done) done();
}

void SupabaseClient::dropLocalSession() { clearSession(true); }

void SupabaseClient::refreshSession(SessionDone done) {
  if (!session_ && !options_.tokenStore) {
    if (done) done(BackendOutcome<BackendSession>::failure({BackendError::Kind::auth, "Auth session missing!", 0}));
    return;
  }
  auto withToken = [weak = weak_from_this(), done](std::optional<std::string> token) {
    auto self = weak.lock();
    if (!self) return;
    if (!token) {
      if (done) done(BackendOutcome<BackendSession>::failure({BackendError::Kind::auth, "Auth session missing!", 0}));
      return;
    }
    self->sessionCall("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", *token}},
                      AuthEvent::Kind::tokenRefreshed, [weak, done](BackendOutcome<BackendSession> outcome) {
                        auto self = weak.lock();
                        if (!self) return;
                        if (!outcome) {
                          if (isRefusal(outcome.error())) {
                            self->refuseSession();  // the token was revoked or used up
                          } else {
                            ++self->failedRenewals_;
                            self->retryRefreshLater();
                          }
                        }
                        if (done) done(std::move(outcome));
                      });
  };
  if (session_) {
    withToken(session_->refreshToken);
  } else {
    options_.tokenStore->load(std::move(withToken));
  }
}

void SupabaseClient::retryRefreshLater() {
  refreshTimer_ = scheduleTimeout(options_.refreshRetryDelay, [weak = weak_from_this()] {
    if (auto again = weak.lock()) again->refreshSession(nullptr);
    return false;
  });
}

void SupabaseClient::refuseSession() {
  clearSession(false);
  sessionRefused_ = true;
  authEvents_.add(AuthEvent{AuthEvent::Kind::sessionRefused, std::nullopt});
}

void SupabaseClient::setSession(BackendSession session, AuthEvent::Kind kind) {
  sessionRefused_ = false;
  session_ = std::move(session);
  if (options_.tokenStore) options_.tokenStore->save(session_->refreshToken);
  scheduleRefresh();
  if (realtime_) realtime_->updateAccessToken();
  authEvents_.add(AuthEvent{kind, session_});
}

void SupabaseClient::clearSession(bool announce) {
  refreshTimer_.reset();
  const bool had = session_.has_value();
  session_.reset();
  if (options_.tokenStore) options_.tokenStore->clear();
  if (realtime_ && had) realtime_->updateAccessToken();
  if (announce && had) authEvents_.add(AuthEvent{AuthEvent::Kind::signedOut, std::nullopt});
}

void SupabaseClient::scheduleRefresh() {
  if (!session_) return;
  const std::int64_t life = session_->expiresInSeconds;
  const std::int64_t margin = options_.refreshMargin.count();
  const std::int64_t afterMs = life > 2 * margin ? (life - margin) * 1000 : life * 500;
  refreshTimer_ = scheduleTimeout(std::chrono::milliseconds(std::max<std::int64_t>(afterMs, 100)),
                                  [weak = weak_from_this()] {
                                    if (auto self = weak.lock()) self->refreshSession(nullptr);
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
    realtime_ = RealtimeClient::create(
        options_.url, options_.key,
        [weak = weak_from_this()] {
          auto self = weak.lock();
          return self ? self->bearer() : std::string();
        },
        options_.realtime);
  }
  return realtime_;
}

std::shared_ptr<HostedBackendRealtimeChannel> SupabaseClient::channel(const std::string& topic) {
  return realtime()->channel(topic);
}

}  // namespace kestrune
