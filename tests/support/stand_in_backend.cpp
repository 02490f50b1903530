/*
 * Runs an HTTP and WebSocket server on a loopback port and answers auth, table, RPC, function,
 * storage and realtime calls from maps in memory. A request is recorded, then matched against the
 * scripted faults, and otherwise answered as a status with a JSON body or, for public objects, as
 * the stored bytes. Access and refresh tokens are tied together by a session number, and the same
 * access tokens decide who a caller is and who may join a realtime topic. Callbacks run from the
 * GLib main loop, so requests and timers only progress while a test iterates it.
 */
#include "tests/support/stand_in_backend.h"

#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace kestrune::testing {
namespace {

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char can
// hold.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// rfind with position 0 can match only at the start, so the rest of the text is not searched. An
// empty prefix matches every text.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Names and values come back percent-decoded, while a plus sign stays a plus. A query that cannot
// be parsed gives an empty map, the same as no query.
std::map<std::string, std::string> parseQuery(const std::string& query) {
  std::map<std::string, std::string> params;
  if (query.empty()) return params;
  // The length -1 means the text ends at its nul. The result is null for a malformed query, such
  // as a part without an equals sign.
  GHashTable* table = g_uri_parse_params(query.c_str(), -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (!table) return params;
  GHashTableIter iter;
  gpointer key = nullptr;
  gpointer value = nullptr;
  g_hash_table_iter_init(&iter, table);
  while (g_hash_table_iter_next(&iter, &key, &value)) {
    // The table owns both strings, so they are copied into the map before the table is released.
    params[static_cast<const char*>(key)] = static_cast<const char*>(value);
  }
  g_hash_table_unref(table);
  return params;
}

// Compares names only: an unknown name or a missing required one fails, but a required name sent
// as null counts as given. With p_background_id required, {} fails, {p_background_id: null} fits,
// and adding a further name fails again.
bool fitsSignature(const nlohmann::json& params, const StandInBackend::RpcSignature& signature) {
  for (const auto& [key, value] : params.items()) {
    if (!signature.required.count(key) && !signature.optional.count(key)) return false;
  }
  for (const auto& key : signature.required) {
    if (!params.contains(key)) return false;
  }
  return true;
}

// A string is taken bare because dump would put quotes around it and never match a query value.
// Other types use their JSON form, so 5 becomes 5 and true becomes true.
std::string filterText(const nlohmann::json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// A 204 or a null body sends the status alone, without a content type. Handlers return nullptr as
// the body to get this.
void respond(SoupServerMessage* msg, int status, const nlohmann::json& body) {
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  if (status == 204 || body.is_null()) return;
  const std::string text = body.dump();
  // The text is local to this function, so the message has to take its own copy.
  soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, text.data(), text.size());
}

}  // namespace

StandInBackend::StandInBackend() {
  server_ = soup_server_new(nullptr, nullptr);
  // A null path makes this the default handler, for paths that have no handler of their own.
  soup_server_add_handler(server_, nullptr, &StandInBackend::handleHttp, this, nullptr);
  // The handshake is seen by the plain handler first, so tests can script it (redirect, silence).
  soup_server_add_handler(server_, "/realtime/v1/websocket", &StandInBackend::handleHttp, this, nullptr);
  // Runs after the plain handler on the same path, and only if that one left the message without a
  // status. This is why dispatch returns untouched for a handshake.
  soup_server_add_websocket_handler(server_, "/realtime/v1/websocket", nullptr, nullptr, &StandInBackend::handleSocket,
                                    this, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 lets the system pick a free port, so several servers can run side by side. The chosen
  // port is known only after listening.
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GError* error = nullptr;
  // Without a listening socket there is no URL to give out, so the test program stops here instead
  // of failing later in each test.
  if (!soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &error)) {
    g_printerr("stand-in backend cannot listen: %s\n", error->message);
    std::abort();
  }
  g_object_unref(address);
  g_object_unref(loopback);
  GSList* uris = soup_server_get_uris(server_);
  gchar* text = g_uri_to_string(static_cast<GUri*>(uris->data));
  // The URL carries the real port. Its trailing slash is cut below, so that a path beginning with
  // a slash can be appended.
  url_ = text;
  g_free(text);
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  while (!url_.empty() && url_.back() == '/') url_.pop_back();

  // The account functions, as the backend's database defines them: their parameters first, then
  // their bodies.
  declareRpc("rpc_upsert_user_profile",
             {{"p_card_background_id"}, {"p_display_name", "p_avatar_url", "p_banner_url", "p_last_platform"}});
  // An empty signature accepts only an empty object; a call with a parameter is refused before the
  // handler runs.
  declareRpc("rpc_get_current_user_profile", {});
  declareRpc("rpc_list_profile_backgrounds", {});
  // The three names are required, so the handler below can read them without checking that they
  // are there.
  declareRpc("rpc_add_user_profile_background", {{"p_title", "p_image_url", "p_is_public"}, {}});
  declareRpc("rpc_delete_user_profile_background", {{"p_background_id"}, {}});
  declareRpc("rpc_delete_my_account", {});
  // Creates the caller's row on the first call and updates it later. The answer is the whole row,
  // including columns this call did not touch.
  onRpc("rpc_upsert_user_profile", [this](const nlohmann::json& params, const User* user) -> std::pair<int, nlohmann::json> {
    if (!user) return {401, {{"message", "not signed in"}}};
    // The lookup inserts a null for a user without a profile, which is what the next check
    // recognises as a first call. It is a reference, so the writes below go straight into the
    // stored profile.
    auto& row = profiles[user->id];
    if (row.is_null()) {
      row = {{"id", user->id}, {"email", user->email}, {"display_name", nullptr}, {"avatar_url", nullptr},
             {"banner_url", nullptr}, {"card_background_id", "cyber_nebula"}, {"last_platform", nullptr},
             {"created_at", "2026-01-02T03:04:05.678+00:00"}};
    }
    // Maps each parameter to its column. Only these five can be written by a call; id, email and
    // created_at stay as they were first set.
    const std::pair<const char*, const char*> columns[] = {{"p_display_name", "display_name"},
                                                           {"p_avatar_url", "avatar_url"},
                                                           {"p_banner_url", "banner_url"},
                                                           {"p_card_background_id", "card_background_id"},
                                                           {"p_last_platform", "last_platform"}};
    // A null keeps the stored value, as the backend's function does.
    for (const auto& [param, column] : columns) {
      // With a stored display_name of Ann, sending p_display_name as null or leaving it out keeps
      // Ann, and sending Bob replaces it.
      if (params.contains(param) && !params[param].is_null()) row[column] = params[param];
    }
    // Reached with null when the stored row has no background, for example one a test put into
    // profiles itself, and the call sent null too.
    if (row["card_background_id"].is_null()) row["card_background_id"] = "cyber_nebula";
    // Stamped with the backend's clock, as the table's trigger does.
    GDateTime* stamp = g_date_time_new_from_unix_utc(now());
    // Whole seconds in UTC, for example 2026-01-02T03:04:05Z. The time comes from now(), so a
    // shifted test clock shows up in the row.
    gchar* text = g_date_time_format(stamp, "%Y-%m-%dT%H:%M:%SZ");
    row["updated_at"] = text;
    g_free(text);
    g_date_time_unref(stamp);
    return {200, row};
  });
  // Uses find, so reading does not create a row. A user without a profile still gets 200, but only
  // with id and email, which lets a client tell the two cases apart.
  onRpc("rpc_get_current_user_profile", [this](const nlohmann::json&, const User* user) -> std::pair<int, nlohmann::json> {
    if (!user) return {401, {{"message", "not signed in"}}};
    const auto row = profiles.find(user->id);
    if (row == profiles.end()) return {200, {{"id", user->id}, {"email", user->email}}};
    return {200, row->second};
  });
  // params is const here, and its operator[] needs the key to exist. answer has already refused
  // calls that lack one of the three names.
  onRpc("rpc_add_user_profile_background", [this](const nlohmann::json& params, const User* user) -> std::pair<int, nlohmann::json> {
    if (!user) return {401, {{"message", "not signed in"}}};
    // The counter is shared with user, token and row ids, so the numbers are unique but not
    // consecutive within one kind.
    const std::string id = "bg-" + std::to_string(nextId_++);
    nlohmann::json row = {{"id", id}, {"slug", id}, {"title", params["p_title"]}, {"image_url", params["p_image_url"]},
                          {"owner_id", user->id}, {"is_official", false}, {"is_public", params["p_is_public"]},
                          {"sort_order", 100}};
    backgrounds.push_back(row);
    return {200, row};
  });
  // Both the id and the owner must match, so another user's background stays. No match is still a
  // 200, with deleted set to false because the size did not change.
  onRpc("rpc_delete_user_profile_background", [this](const nlohmann::json& params, const User* user) -> std::pair<int, nlohmann::json> {
    if (!user) return {401, {{"message", "not signed in"}}};
    const auto before = backgrounds.size();
    std::erase_if(backgrounds, [&](const nlohmann::json& row) {
      return row.value("id", "") == params.value("p_background_id", "") && row.value("owner_id", "") == user->id;
    });
    return {200, {{"deleted", backgrounds.size() != before}}};
  });
  // Of the functions registered here, this is the one that answers without a signed-in user.
  onRpc("rpc_list_profile_backgrounds", [this](const nlohmann::json&, const User*) -> std::pair<int, nlohmann::json> {
    return {200, nlohmann::json(backgrounds)};
  });
  // Removes the profile and the user but leaves the tokens. A token that is still live then finds
  // no user, which the user route reports as user_not_found.
  onRpc("rpc_delete_my_account", [this](const nlohmann::json&, const User* user) -> std::pair<int, nlohmann::json> {
    if (!user) return {401, {{"message", "not signed in"}}};
    // user points into users_, so the profile must go first, while the id can still be read.
    profiles.erase(user->id);
    users_.erase(user->id);
    return {200, nullptr};
  });
  // The same deletion, reached as a function with an action in the body. Functions have no
  // declared signature, so the handler checks the action itself.
  onFunction("account-webhook", [this](const nlohmann::json& body, const User* user) -> std::pair<int, nlohmann::json> {
    if (!user) return {401, {{"message", "not signed in"}}};
    if (body.value("action", "") != "delete_my_account") return {400, {{"message", "unknown action"}}};
    profiles.erase(user->id);
    users_.erase(user->id);
    return {200, {{"deleted", true}}};
  });
}

// Detaches what still hangs on the main loop before the members go away, since those callbacks
// hold pointers to this object or its sockets. Parked requests are released without an answer.
StandInBackend::~StandInBackend() {
  for (Parked& parked : parked_) g_object_unref(parked.msg);
  // Delayed answers that already went out have removed their own timers.
  for (guint id : timers_) {
    // The lookup gives null for a timer that has already ended. Destroying a live one also runs
    // its destroy callback, which drops the message reference and frees the timer's state.
    if (GSource* source = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(source);
  }
  // Two steps, because attaching a source takes a reference of its own: destroy detaches it, and
  // unref gives back the one kept since it was created.
  for (GSource* watch : heldWatches_) {
    g_source_destroy(watch);
    g_source_unref(watch);
  }
  for (Socket* socket : sockets_) {
    // The closed handler carries the socket as its data, so it is disconnected before the close
    // below and the delete.
    g_signal_handlers_disconnect_by_data(socket->connection, socket);
    if (soup_websocket_connection_get_state(socket->connection) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(socket->connection, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    }
    g_object_unref(socket->connection);
    delete socket;
  }
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

// Sends the parked answers in the order the requests arrived. The answers were worked out when the
// requests came in, so changes made by the test since then do not show in them.
void StandInBackend::releaseParked() {
  // The list is emptied first, so a request parked during the loop waits for the next release
  // instead of changing the list being walked.
  for (Parked& parked : std::exchange(parked_, {})) {
    respond(parked.msg, parked.status, parked.json);
    soup_server_message_unpause(parked.msg);
    // Gives back the reference taken when the request was parked; it kept the message alive until
    // here.
    g_object_unref(parked.msg);
  }
}

// Faults are tried in the order they were added, and the first whose prefix matches is used. A
// times of 0 or less never runs out, because only positive counts are counted down.
void StandInBackend::failNext(const std::string& pathPrefix, Fault fault, int times) {
  faults_.push_back({pathPrefix, std::move(fault), times});
}

// Does not look for an existing user with the same email; the signup route checks that before
// calling. The returned id is the key for users_ and profiles.
std::string StandInBackend::addUser(const std::string& email, const std::string& password,
                                    const std::string& displayName) {
  User user;
  user.id = "user-" + std::to_string(nextId_++);
  user.email = email;
  user.password = password;
  if (!displayName.empty()) user.metadata["display_name"] = displayName;
  users_[user.id] = user;
  return user.id;
}

// The comparison is exact, including upper and lower case. The pointer leads into users_, so it
// must not be used after that user is erased.
const StandInBackend::User* StandInBackend::userByEmail(const std::string& email) const {
  for (const auto& [id, user] : users_) {
    if (user.email == email) return &user;
  }
  return nullptr;
}

// Null means the user is gone, which the refresh route uses to refuse a token that outlived its
// account.
StandInBackend::User* StandInBackend::userById(const std::string& id) {
  auto it = users_.find(id);
  return it == users_.end() ? nullptr : &it->second;
}

// Returns copies in order of arrival. The query is not part of the path, so /auth/v1/token finds
// password and refresh calls alike.
std::vector<StandInBackend::Request> StandInBackend::requestsTo(const std::string& pathPrefix) const {
  std::vector<Request> found;
  for (const auto& request : requests) {
    if (startsWith(request.path, pathPrefix)) found.push_back(request);
  }
  return found;
}

// ---- HTTP ---------------------------------------------------------------------------------------

void StandInBackend::handleHttp(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  // The callback is static, so the object comes in through the data pointer given at registration.
  auto* self = static_cast<StandInBackend*>(data);
  Request request;
  request.method = soup_server_message_get_method(msg);
  request.path = path;
  GUri* uri = soup_server_message_get_uri(msg);
  if (const char* query = g_uri_get_query(uri)) request.query = query;
  // Names are stored in lower case so that later lookups do not depend on the client's spelling.
  // If a name is repeated, the last value stays.
  soup_message_headers_foreach(
      soup_server_message_get_request_headers(msg),
      [](const char* name, const char* value, gpointer headers) {
        (*static_cast<std::map<std::string, std::string>*>(headers))[lower(name)] = value;
      },
      &request.headers);
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  // The length is passed on, so an uploaded file with zero bytes in it is kept whole.
  if (body && body->length > 0) request.body.assign(body->data, static_cast<std::size_t>(body->length));
  // Recorded before dispatch, so requests that are refused, held or failed on purpose are found by
  // requestsTo as well.
  self->requests.push_back(request);
  self->dispatch(msg, request);
}

// Unix time in whole seconds plus the test's offset. An offset of 3600 ages tokens by an hour
// without waiting.
std::int64_t StandInBackend::now() const { return g_get_real_time() / G_USEC_PER_SEC + clockOffset_; }

// The server reads nothing more from a paused request's connection: its socket is watched here,
// and a read that finds the end (without taking anything) means the client closed it.
void StandInBackend::watchHeldConnection(SoupServerMessage* msg) {
  // There may be no socket to watch; the request is then still held, but its end is not counted.
  GSocket* socket = soup_server_message_get_socket(msg);
  if (!socket) return;
  GSource* watch = g_socket_create_source(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  g_source_set_callback(
      watch, G_SOURCE_FUNC(+[](GSocket* socket, GIOCondition, gpointer self) -> gboolean {
        char byte = 0;
        // Peeking leaves the byte in the socket for the server, and the non-blocking flag keeps
        // the main loop from stalling when there is nothing to read.
        const ssize_t peeked = recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked > 0) return G_SOURCE_CONTINUE;  // more of the request: still open
        // No data yet, or an interrupted call: neither says that the client left.
        if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return G_SOURCE_CONTINUE;
        // Reached when recv returns 0, an orderly close, or fails with another error such as a
        // reset. The watch then removes itself, so a request is counted once.
        ++static_cast<StandInBackend*>(self)->heldRequestsGivenUp;
        return G_SOURCE_REMOVE;
      }),
      this, nullptr);
  g_source_attach(watch, nullptr);
  // The reference from creation is kept even after the watch has removed itself, and the
  // destructor gives it back.
  heldWatches_.push_back(watch);
}

// Decides how a request is served: the first matching fault, then the WebSocket handler for a
// handshake, then public objects, then the JSON routes in answer. A fault on the handshake path
// sets a status or pauses the message, so it comes before the upgrade.
void StandInBackend::dispatch(SoupServerMessage* msg, const Request& request) {
  const bool handshake = startsWith(request.path, "/realtime/v1/websocket");
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!startsWith(request.path, it->prefix)) continue;
    // Copied because the erase on the next line ends the life of the entry it points to.
    Fault fault = it->fault;
    // With times 2, the first hit leaves 1 and the second reaches 0 and erases the entry, so the
    // third request is served normally.
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    switch (fault.kind) {
      case Fault::Kind::answer:
        // Set before the body: giving the message a body also sets its content type, which
        // replaces one named in these headers.
        for (const auto& [name, value] : fault.headers) {
          soup_message_headers_replace(soup_server_message_get_response_headers(msg), name.c_str(), value.c_str());
        }
        // A raw body goes out byte for byte with its own content type, so a test can send text
        // that is not JSON.
        if (fault.raw) {
          soup_server_message_set_status(msg, static_cast<guint>(fault.status), nullptr);
          soup_server_message_set_response(msg, fault.contentType.c_str(), SOUP_MEMORY_COPY, fault.raw->data(),
                                           fault.raw->size());
        } else {
          respond(msg, fault.status, fault.body);
        }
        return;
      case Fault::Kind::trickle: {
        // The normal answer, chunked, one byte at a time; given up when the client goes away.
        auto [status, json] = answer(request);
        // Belongs to the timer, whose destroy callback frees it. It holds a reference on the
        // message because the ticks come long after this function has returned.
        struct Trickle {
          SoupServerMessage* msg;
          std::string text;
          std::size_t sent = 0;
          bool ended = false;
        };
        auto* trickle = new Trickle{SOUP_SERVER_MESSAGE(g_object_ref(msg)), json.dump()};
        soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
        soup_message_headers_set_content_type(headers, "application/json", nullptr);
        // Chunked encoding lets the body be sent before its end is known; the client sees that end
        // only when the body is completed.
        soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
        // Only sets a flag: the timer still uses this state, so freeing it here would leave the
        // next tick with a dead pointer.
        g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                           static_cast<Trickle*>(data)->ended = true;
                         }),
                         trickle);
        // Nothing goes out before the first tick; each tick then resumes the message for the byte
        // it added.
        soup_server_message_pause(msg);
        timers_.push_back(g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(fault.delay.count()),
            [](gpointer data) {
              auto* trickle = static_cast<Trickle*>(data);
              if (trickle->ended) return G_SOURCE_REMOVE;
              SoupMessageBody* body = soup_server_message_get_response_body(trickle->msg);
              soup_message_body_append(body, SOUP_MEMORY_COPY, trickle->text.data() + trickle->sent, 1);
              // Completing the body with the last byte is what ends the answer. For the text {}
              // the first tick sends one byte and goes on, the second sends the other, completes
              // the body and stops.
              if (++trickle->sent == trickle->text.size()) soup_message_body_complete(body);
              soup_server_message_unpause(trickle->msg);
              return trickle->sent == trickle->text.size() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
            },
            trickle,
            [](gpointer data) {
              auto* trickle = static_cast<Trickle*>(data);
              // Runs when the timer ends by itself and also when the destructor removes it. The
              // signal is disconnected first, since the message may finish after this state is
              // freed.
              g_signal_handlers_disconnect_by_data(trickle->msg, trickle);
              g_object_unref(trickle->msg);
              delete trickle;
            }));
        return;
      }
      case Fault::Kind::huge: {
        // A text of the given size, in 1 MiB pieces of one blank buffer that is never copied (96 MiB
        // of copies cost a crowded runner's loop seconds before the first byte went out); what
        // reaches the socket is counted.
        soup_server_message_set_status(msg, 200, nullptr);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
        soup_message_headers_set_content_type(headers, "application/json", nullptr);
        // With a length the client can judge the size from the headers; without one it learns the
        // size only while reading.
        if (fault.withLength) {
          soup_message_headers_set_content_length(headers, static_cast<goffset>(fault.size));
        } else {
          soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
        }
        SoupMessageBody* body = soup_server_message_get_response_body(msg);
        constexpr std::size_t kPiece = 1u << 20;
        // The message keeps pointers into this buffer instead of copies, so it has to outlive the
        // answer, hence static.
        static const std::string filler(kPiece, ' ');
        // A size of 2.5 MiB gives two pieces of 1048576 bytes and a last one of 524288. A size of
        // 0 gives an empty, completed body.
        for (std::size_t sent = 0; sent < fault.size; sent += kPiece) {
          const std::size_t n = std::min(kPiece, fault.size - sent);
          soup_message_body_append(body, SOUP_MEMORY_STATIC, filler.data(), n);
        }
        soup_message_body_complete(body);
        // Counts as data is written, so a test can see how far the answer got before the client
        // stopped reading.
        g_signal_connect(msg, "wrote-body-data", G_CALLBACK(+[](SoupServerMessage*, guint size, gpointer self) {
                           static_cast<StandInBackend*>(self)->hugeBytesWritten += size;
                         }),
                         this);
        g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer self) {
                           ++static_cast<StandInBackend*>(self)->hugeAnswersEnded;
                         }),
                         this);
        return;
      }
      // Never answered: the message stays paused, and the watch counts the moment the client
      // closes the connection.
      case Fault::Kind::hang:
        soup_server_message_pause(msg);
        held_.push_back(msg);
        watchHeldConnection(msg);
        return;
      case Fault::Kind::park: {
        soup_server_message_pause(msg);
        // Worked out now, not on release: the effects of the call, such as a used refresh token,
        // are in place while the client is still waiting.
        auto [status, json] = answer(request);
        parked_.push_back({SOUP_SERVER_MESSAGE(g_object_ref(msg)), status, std::move(json)});
        return;
      }
      // The answer is worked out on arrival and only its sending is delayed, so a token that runs
      // out during the delay is still accepted.
      case Fault::Kind::delay: {
        soup_server_message_pause(msg);
        auto [status, json] = answer(request);
        struct Later {
          SoupServerMessage* msg;
          int status;
          nlohmann::json json;
        };
        auto* later = new Later{msg, status, std::move(json)};
        // The timer's reference, given back in its destroy callback whether the answer went out or
        // the destructor removed the timer.
        g_object_ref(msg);
        timers_.push_back(g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(fault.delay.count()),
            [](gpointer data) {
              auto* later = static_cast<Later*>(data);
              respond(later->msg, later->status, later->json);
              soup_server_message_unpause(later->msg);
              return G_SOURCE_REMOVE;
            },
            later,
            [](gpointer data) {
              auto* later = static_cast<Later*>(data);
              g_object_unref(later->msg);
              delete later;
            }));
        return;
      }
    }
  }
  if (handshake) return;  // the WebSocket handler takes it from here
  // Public storage objects come back as they were stored, typed by their file name.
  constexpr std::string_view kPublicObjects = "/storage/v1/object/public/";
  if (request.method == "GET" && startsWith(request.path, std::string(kPublicObjects))) {
    // For /storage/v1/object/public/profile-avatars/a.png this leaves profile-avatars/a.png, the
    // same form of key that an upload stores.
    const std::string wanted = request.path.substr(kPublicObjects.size());
    const std::string* body = nullptr;
    bool shared = false;  // the bytes of a folder: answered without a copy
    // An object stored under the exact name wins over a folder; among folders, the first one that
    // matches is taken.
    if (auto object = objects.find(wanted); object != objects.end()) body = &object->second;
    for (const auto& [folder, bytes] : objectsUnder) {
      if (!body && startsWith(wanted, folder)) {
        body = &bytes;
        shared = true;
      }
    }
    if (body) {
      const std::string& key = wanted;
      // Without a dot, find_last_of gives npos and adding 1 wraps to 0, so the whole key is
      // compared and falls through to octet-stream. The comparison is case-sensitive.
      const std::string extension = key.substr(key.find_last_of('.') + 1);
      const char* type = extension == "png"    ? "image/png"
                         : extension == "webp" ? "image/webp"
                         : extension == "jpg" || extension == "jpeg" ? "image/jpeg"
                                                                      : "application/octet-stream";
      soup_server_message_set_status(msg, 200, nullptr);
      soup_message_headers_set_content_type(soup_server_message_get_response_headers(msg), type, nullptr);
      // Folder bytes are only pointed to, so that entry of objectsUnder must stay unchanged until
      // the answer is written. A single object is copied and may be replaced meanwhile.
      GBytes* bytes = shared ? g_bytes_new_static(body->data(), body->size()) : g_bytes_new(body->data(), body->size());
      soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
      g_bytes_unref(bytes);
      // Fires once the body has been written, so the count and the callback mark answers that went
      // out, not requests that came in.
      g_signal_connect(msg, "wrote-body", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                         auto* self = static_cast<StandInBackend*>(data);
                         ++self->objectAnswersWritten;
                         if (self->onObjectAnswerWritten) self->onObjectAnswerWritten();
                       }),
                       this);
      return;
    }
  }
  // Also reached by a public GET that found no object; answer then asks for the key and ends in a
  // 404.
  auto [status, json] = answer(request);
  respond(msg, status, json);
}

// Null covers four cases: no bearer, an unknown token, an expired one, and a user deleted since.
// Callers that must tell them apart also use carriesExpiredToken.
const StandInBackend::User* StandInBackend::caller(const Request& request) const {
  const std::string bearer = request.header("authorization");
  if (!startsWith(bearer, "Bearer ")) return nullptr;
  auto it = accessTokens_.find(bearer.substr(7));
  // The expiry second itself is already too late: with expiresAt 1000, a call at 999 passes and
  // one at 1000 does not.
  if (it == accessTokens_.end() || now() >= it->second.expiresAt) return nullptr;
  auto user = users_.find(it->second.userId);
  return user == users_.end() ? nullptr : &user->second;
}

// True only for a token issued here that ran out. An unknown token gives false, and so does the
// public key sent as bearer, so such requests go on to their route.
bool StandInBackend::carriesExpiredToken(const Request& request) const {
  const std::string bearer = request.header("authorization");
  if (!startsWith(bearer, "Bearer ")) return false;
  auto it = accessTokens_.find(bearer.substr(7));
  return it != accessTokens_.end() && now() >= it->second.expiresAt;
}

// Picks status and body by path prefix, because a client has to recognise expiry in each form.
// Storage, for instance, answers 400 and carries 403 only as text in the body.
std::pair<int, nlohmann::json> StandInBackend::expiredTokenAnswer(const std::string& path) {
  if (startsWith(path, "/auth/v1/")) {
    return {403, {{"code", 403}, {"error_code", "bad_jwt"},
                  {"msg", "invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired"}}};
  }
  if (startsWith(path, "/rest/v1/")) {
    return {401, {{"code", "PGRST301"}, {"details", nullptr}, {"hint", nullptr}, {"message", "JWT expired"}}};
  }
  if (startsWith(path, "/storage/v1/")) {
    return {400, {{"statusCode", "403"}, {"error", "Unauthorized"}, {"message", "\"exp\" claim timestamp check failed"}}};
  }
  return {401, {{"code", 401}, {"message", "Invalid JWT"}}};
}

// The order counts: the key first, then an expired bearer, then the route. Handlers therefore do
// not run for an expired token, and a call refused that way changes no data.
std::pair<int, nlohmann::json> StandInBackend::answer(const Request& request) {
  if (request.header("apikey") != kKey) return {401, {{"message", "Invalid API key"}}};
  // The calls that start a session do not look at the bearer; every other one refuses a token
  // that ran out, each service in its own words.
  const bool startsSession = startsWith(request.path, "/auth/v1/token") || startsWith(request.path, "/auth/v1/signup") ||
                             startsWith(request.path, "/auth/v1/verify") || startsWith(request.path, "/auth/v1/recover");
  if (!startsSession && carriesExpiredToken(request)) {
    ++expiredTokenRefusals;
    return expiredTokenAnswer(request.path);
  }
  if (startsWith(request.path, "/auth/v1/")) return auth(request);
  // Must come before the plain /rest/v1/ test below, which would otherwise take the function name
  // for a table.
  if (startsWith(request.path, "/rest/v1/rpc/")) {
    // 13 is the length of /rest/v1/rpc/, so the rest is the bare function name.
    const std::string name = request.path.substr(13);
    const nlohmann::json params = request.json();
    auto it = rpcs_.find(name);
    auto signature = signatures_.find(name);
    // An unknown function, one without a declared signature, a body that is not an object and
    // wrong parameter names share one answer. Tests therefore need both declareRpc and onRpc for a
    // new function.
    if (it == rpcs_.end() || signature == signatures_.end() || !params.is_object() ||
        !fitsSignature(params, signature->second)) {
      std::string sent;
      if (params.is_object()) {
        for (const auto& [key, value] : params.items()) sent += (sent.empty() ? "" : ", ") + key;
      }
      // Kept as name(first, second), with the names that were sent, so a test can show which call
      // did not fit.
      refusedCalls.push_back(name + "(" + sent + ")");
      return {404, {{"code", "PGRST202"},
                    {"message", "Could not find the function public." + name + "(" + sent + ") in the schema cache"}}};
    }
    return it->second(params, caller(request));
  }
  if (startsWith(request.path, "/rest/v1/")) return rest(request);
  if (startsWith(request.path, "/functions/v1/")) {
    auto it = functions_.find(request.path.substr(14));
    if (it == functions_.end()) return {404, {{"message", "no such function"}}};
    return it->second(request.json(), caller(request));
  }
  if (startsWith(request.path, "/storage/v1/object/") && request.method == "POST") {
    const std::string key = request.path.substr(19);
    // The profile buckets' policy: a signed-in user writes only below their own folder.
    if (startsWith(key, "profile-backgrounds/") || startsWith(key, "profile-avatars/")) {
      const User* user = caller(request);
      // For profile-avatars/users/user-1/a.png this is users/user-1/a.png. The slash after the id
      // in the check below keeps user-1 out of the folder of user-10.
      const std::string folder = key.substr(key.find('/') + 1);
      if (!user || !startsWith(folder, "users/" + user->id + "/")) return {403, {{"message", "new row violates row-level security policy"}}};
    }
    // An existing object is replaced only if the header says true; otherwise the stored bytes stay
    // as they are.
    if (objects.count(key) && request.header("x-upsert") != "true") return {409, {{"message", "The resource already exists"}}};
    objects[key] = request.body;
    return {200, {{"Key", key}}};
  }
  return {404, {{"message", "not found"}}};
}

// Issues a new pair of tokens. Session 0 opens a new session, as at sign-in; a refresh passes its
// old number, so the tokens that follow one another can be ended together.
nlohmann::json StandInBackend::sessionFor(const User& user, int session) {
  if (session == 0) session = nextSession_++;
  const std::string access = "access-" + std::to_string(nextId_++);
  const std::string refresh = "refresh-" + std::to_string(nextId_++);
  accessTokens_[access] = {user.id, now() + accessTokenLifetime, session};
  refreshTokens_[refresh] = user.id;
  // This entry stays when the token is used or its session ends, which lets a token that comes
  // back later be traced to its session.
  refreshSessions_[refresh] = session;
  return {{"access_token", access},
          {"token_type", "bearer"},
          {"expires_in", accessTokenLifetime},
          {"refresh_token", refresh},
          {"user", {{"id", user.id}, {"email", user.email}, {"user_metadata", user.metadata}}}};
}

// Removes the access and unused refresh tokens of one session. Used refresh tokens stay listed, so
// they still get the already-used answer instead of not-found.
void StandInBackend::endSession(int session) {
  std::erase_if(accessTokens_, [&](const auto& entry) { return entry.second.session == session; });
  std::erase_if(refreshTokens_, [&](const auto& entry) {
    const auto found = refreshSessions_.find(entry.first);
    return found != refreshSessions_.end() && found->second == session;
  });
}

// A session counts as live while it has an unused refresh token, whether or not its access token
// has expired. The set makes several tokens of one session count once.
int StandInBackend::liveSessions() const {
  std::set<int> live;
  for (const auto& [token, user] : refreshTokens_) {
    if (const auto found = refreshSessions_.find(token); found != refreshSessions_.end()) live.insert(found->second);
  }
  return static_cast<int>(live.size());
}

std::pair<int, nlohmann::json> StandInBackend::auth(const Request& request) {
  const auto body = request.json();
  const auto params = parseQuery(request.query);
  const std::string route = request.path.substr(9);
  // A missing field or a body that is not an object reads as empty text, so the routes need no
  // check of their own.
  const auto text = [&](const char* key) { return body.is_object() ? body.value(key, std::string()) : std::string(); };
  if (route == "token" && params.count("grant_type") && params.at("grant_type") == "password") {
    const User* user = userByEmail(text("email"));
    // An unknown email and a wrong password get the same answer. Confirmation is checked only
    // after the password was right.
    if (!user || user->password != text("password")) {
      return {400, {{"error", "invalid_grant"}, {"error_description", "Invalid login credentials"}}};
    }
    if (!user->confirmed) return {400, {{"error", "invalid_grant"}, {"error_description", "Email not confirmed"}}};
    return {200, sessionFor(*user)};
  }
  if (route == "token" && params.count("grant_type") && params.at("grant_type") == "refresh_token") {
    const std::string token = text("refresh_token");
    // A second use ends the whole session. If refresh-3 was exchanged for refresh-5 and refresh-3
    // comes again, refresh-5 and the session's access tokens stop working too.
    if (usedRefreshTokens_.count(token)) {
      ++reusedRefreshTokens;
      endSession(refreshSessions_[token]);
      return {400, {{"code", 400}, {"error_code", "refresh_token_already_used"},
                    {"msg", "Invalid Refresh Token: Already Used"}}};
    }
    auto it = refreshTokens_.find(token);
    if (it == refreshTokens_.end() || !userById(it->second)) {
      return {400, {{"error", "invalid_grant"}, {"error_description", "Invalid Refresh Token: Refresh Token Not Found"}}};
    }
    // Copied because erasing the entry destroys the string it points to.
    const std::string id = it->second;
    refreshTokens_.erase(it);  // each refresh token works once
    usedRefreshTokens_.insert(token);
    ++refreshCount;
    // Keeps the session number. The earlier access token is not withdrawn and works until it
    // expires.
    return {200, sessionFor(*userById(id), refreshSessions_[token])};
  }
  if (route == "signup") {
    if (userByEmail(text("email"))) return {422, {{"msg", "User already registered"}}};
    const std::string id = addUser(text("email"), text("password"));
    User& user = users_[id];
    // The data sent replaces the metadata as a whole, unlike the user route, which merges key by
    // key.
    if (body.contains("data") && body["data"].is_object()) user.metadata = body["data"];
    user.confirmed = !requireEmailConfirmation;
    const nlohmann::json record = {{"id", user.id}, {"email", user.email}, {"user_metadata", user.metadata}};
    // Without a confirmed email there is no session: the client gets the bare user record, with no
    // tokens in it.
    if (requireEmailConfirmation) return {200, record};
    return {200, sessionFor(user)};
  }
  if (route == "verify") {
    const User* found = userByEmail(text("email"));
    // An unknown email, a type that is not accepted and a wrong code share one answer. The code is
    // not used up, so it works again.
    if (!found || !acceptedOtpTypes.count(text("type")) || text("token") != otpCode) {
      return {403, {{"msg", "Token has expired or is invalid"}}};
    }
    User& user = users_[found->id];
    user.confirmed = true;
    return {200, sessionFor(user)};
  }
  // Answers the same whether or not the email is known.
  if (route == "recover") return {200, nlohmann::json::object()};
  if (route == "logout") {
    const User* user = caller(request);
    if (!user) return {401, {{"msg", "invalid token"}}};
    const std::string id = user->id;
    // caller has just accepted this header, so it has the Bearer prefix and the token is in the
    // map.
    const std::string bearer = request.header("authorization").substr(7);
    const int own = accessTokens_[bearer].session;
    // scope: global (the default) ends every session of the user, local only the caller's, others
    // every one but the caller's.
    const std::string scope = params.count("scope") ? params.at("scope") : "global";
    if (scope == "local") {
      endSession(own);
    } else {
      // The numbers are collected first because endSession erases from the two maps walked here.
      // Refresh tokens are included to find sessions whose access tokens are gone.
      std::set<int> sessions;
      for (const auto& [token, issued] : accessTokens_) {
        if (issued.userId == id) sessions.insert(issued.session);
      }
      for (const auto& [token, user] : refreshTokens_) {
        if (user == id) sessions.insert(refreshSessions_[token]);
      }
      for (const int session : sessions) {
        // With sessions 1, 2 and 3 and the caller in 2, others ends 1 and 3, while global ends all
        // three.
        if (scope != "others" || session != own) endSession(session);
      }
    }
    // Counts successful logout calls, not sessions: a global logout that ends three adds 1.
    ++sessionsEnded;
    return {204, nullptr};
  }
  if (route == "user") {
    const User* found = caller(request);
    if (!found && !carriesExpiredToken(request)) {
      const std::string bearer = request.header("authorization");
      if (startsWith(bearer, "Bearer ") && accessTokens_.count(bearer.substr(7))) {
        // A live token of a user deleted since.
        return {403, {{"code", 403}, {"error_code", "user_not_found"}, {"msg", "User from sub claim in JWT does not exist"}}};
      }
    }
    if (!found) return {401, {{"msg", "invalid token"}}};
    User& user = users_[found->id];
    if (request.method == "PUT") {
      if (body.contains("data") && body["data"].is_object()) {
        // Merges: keys that are not sent keep their value, and a key sent as null is stored as
        // null.
        for (auto& [key, value] : body["data"].items()) user.metadata[key] = value;
      }
      if (body.contains("password")) user.password = text("password");
    }
    return {200, {{"id", user.id}, {"email", user.email}, {"user_metadata", user.metadata}}};
  }
  return {404, {{"msg", "not found"}}};
}

std::pair<int, nlohmann::json> StandInBackend::rest(const Request& request) {
  const std::string table = request.path.substr(9);
  auto params = parseQuery(request.query);
  // Creates an empty table for a name not seen before, so reading one gives an empty list instead
  // of an error.
  auto& rows = tables[table];
  if (request.method == "GET") {
    nlohmann::json result = nlohmann::json::array();
    for (const auto& row : rows) {
      bool keep = true;
      for (const auto& [key, value] : params) {
        // Only eq. conditions narrow the result. Other operators are passed over, and rows come
        // back in stored order whatever order asks for.
        if (key == "select" || key == "order" || !startsWith(value, "eq.")) continue;
        // For id=eq.row-7 the part after eq. is row-7. Conditions add up: a row that lacks one
        // column or differs in one is left out.
        if (!row.contains(key) || filterText(row[key]) != value.substr(3)) keep = false;
      }
      if (keep) result.push_back(row);
    }
    return {200, result};
  }
  if (request.method == "POST") {
    auto row = request.json();
    if (!row.is_object()) return {400, {{"message", "not an object"}}};
    // Names the column that decides whether the row replaces a stored one; without it that is id.
    const std::string conflict = params.count("on_conflict") ? params["on_conflict"] : "id";
    // Done before the search, so a row sent without an id gets a fresh one and, when id is the
    // deciding column, is added as new.
    if (!row.contains("id")) row["id"] = "row-" + std::to_string(nextId_++);
    auto same = std::find_if(rows.begin(), rows.end(), [&](const nlohmann::json& existing) {
      return existing.contains(conflict) && row.contains(conflict) && existing[conflict] == row[conflict];
    });
    if (same != rows.end()) {
      // The stored id survives, also over one sent by the client. The other columns are replaced
      // as a whole, so a column missing from the new row is gone afterwards.
      row["id"] = (*same)["id"];
      *same = row;
    } else {
      rows.push_back(row);
    }
    return {201, row};
  }
  return {405, {{"message", "method not allowed"}}};
}

// ---- realtime -----------------------------------------------------------------------------------

void StandInBackend::handleSocket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection,
                                  gpointer data) {
  auto* self = static_cast<StandInBackend*>(data);
  // Holds its own reference on the connection. The entry stays in sockets_ after the connection
  // closes and is freed in the destructor, so loops over sockets_ have to check the state or the
  // joined topics.
  auto* socket = new Socket{SOUP_WEBSOCKET_CONNECTION(g_object_ref(connection)), {}};
  self->sockets_.push_back(socket);
  // The message handler needs both pointers but gets only one data argument. The closure's destroy
  // callback deletes the pair when the handler goes away.
  struct Link {
    StandInBackend* self;
    Socket* socket;
  };
  g_signal_connect_data(
      connection, "message",
      G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* bytes, gpointer data) {
        auto* link = static_cast<Link*>(data);
        gsize size = 0;
        const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // The bytes are not promised to end in a nul, so the size is used; an empty message may
        // come with a null pointer.
        link->self->onSocketText(link->socket, std::string(text ? text : "", size));
      }),
      new Link{self, socket}, [](gpointer data, GClosure*) { delete static_cast<Link*>(data); },
      static_cast<GConnectFlags>(0));
  g_signal_connect(connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
                     // Without topics the closed socket is passed over by broadcasts.
                     static_cast<Socket*>(data)->joined.clear();
                   }),
                   socket);
}

// Frames for a connection that is closing or closed are dropped, which can happen when a held join
// is answered late.
void StandInBackend::sendFrame(Socket* socket, const nlohmann::json& frame) {
  if (soup_websocket_connection_get_state(socket->connection) != SOUP_WEBSOCKET_STATE_OPEN) return;
  soup_websocket_connection_send_text(socket->connection, frame.dump().c_str());
}

void StandInBackend::onSocketText(Socket* socket, const std::string& text) {
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object and is
  // ignored on the next line.
  auto frame = nlohmann::json::parse(text, nullptr, false);
  if (!frame.is_object()) return;
  realtimeFrames.push_back(frame);
  // The frame is already recorded, so joinsReceived counts held joins, and a test can wait for one
  // before it releases it.
  if (holdJoins && frame.value("event", "") == "phx_join") {
    heldJoins_.emplace_back(socket, frame);
    return;
  }
  onSocketFrame(socket, frame);
}

void StandInBackend::answerHeldJoins() {
  // Goes straight to onSocketFrame, so the joins are neither recorded twice nor held again while
  // holdJoins is still set. The list is emptied before the first answer.
  for (const auto& [socket, frame] : std::exchange(heldJoins_, {})) onSocketFrame(socket, frame);
}

void StandInBackend::onSocketFrame(Socket* socket, const nlohmann::json& frame) {
  const std::string topic = frame.value("topic", "");
  const std::string event = frame.value("event", "");
  // Sent back exactly as it came, number or text, because the client matches replies to its
  // requests by it.
  const nlohmann::json ref = frame.contains("ref") ? frame["ref"] : nlohmann::json();
  const auto reply = [&](const std::string& status, nlohmann::json response = nlohmann::json::object()) {
    sendFrame(socket, {{"topic", topic}, {"event", "phx_reply"},
                       {"payload", {{"status", status}, {"response", std::move(response)}}},
                       {"ref", ref}, {"join_ref", frame.contains("join_ref") ? frame["join_ref"] : nlohmann::json()}});
  };
  if (topic == "phoenix" && event == "heartbeat") {
    // Left unanswered if the test says so, but the heartbeat still counts as received.
    if (answerHeartbeats) reply("ok");
    return;
  }
  if (event == "phx_join") {
    // A silent join also leaves the topic out of joined, so this socket gets no broadcasts for it.
    if (!answerJoins) return;
    // The public key joins as nobody; any other token must be a live access token.
    const auto payload = frame.contains("payload") && frame["payload"].is_object() ? frame["payload"] : nlohmann::json::object();
    const std::string token = payload.value("access_token", std::string());
    const auto issued = accessTokens_.find(token);
    if (issued != accessTokens_.end() && now() >= issued->second.expiresAt) {
      ++expiredTokenRefusals;
      // With an expiry at 1000 and the clock at 1030 the reason reads 30 seconds ago.
      reply("error", {{"reason", "Token has expired " + std::to_string(now() - issued->second.expiresAt) + " seconds ago"}});
      return;
    }
    // An empty token passes like the public key. Tokens that were never issued or whose session
    // has ended are refused here.
    if (!token.empty() && token != kKey && issued == accessTokens_.end()) {
      reply("error", {{"reason", "jwt expired"}});
      return;
    }
    socket->joined[topic] = ref.is_string() ? ref.get<std::string>() : ref.dump();
    reply("ok");
    return;
  }
  if (event == "phx_leave") {
    socket->joined.erase(topic);
    reply("ok");
    return;
  }
  // Relayed only if the sender joined the topic, and not echoed to the sender. The null ref marks
  // a pushed message, as opposed to a reply.
  if (event == "broadcast" && socket->joined.count(topic)) {
    for (Socket* other : sockets_) {
      if (other == socket || !other->joined.count(topic)) continue;
      sendFrame(other, {{"topic", topic}, {"event", "broadcast"}, {"payload", frame["payload"]}, {"ref", nullptr}});
    }
  }
}

void StandInBackend::dropSockets() {
  for (Socket* socket : sockets_) {
    // Cleared at once because the closing handshake ends later; until then a broadcast could still
    // pick this socket. The server keeps listening, so clients can connect again.
    socket->joined.clear();
    if (soup_websocket_connection_get_state(socket->connection) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(socket->connection, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    }
  }
}

// Asks each connection for its state, since closed sockets remain in the list.
int StandInBackend::openSockets() const {
  int open = 0;
  for (const Socket* socket : sockets_) {
    if (soup_websocket_connection_get_state(socket->connection) == SOUP_WEBSOCKET_STATE_OPEN) ++open;
  }
  return open;
}

// Counts over all connections since the start, including heartbeats left unanswered.
int StandInBackend::heartbeatsReceived() const {
  return static_cast<int>(std::count_if(realtimeFrames.begin(), realtimeFrames.end(), [](const nlohmann::json& frame) {
    return frame.value("topic", "") == "phoenix" && frame.value("event", "") == "heartbeat";
  }));
}

// Counts join attempts, not joined topics: refused, held and unanswered joins are included, and a
// rejoin counts again.
int StandInBackend::joinsReceived() const {
  return static_cast<int>(std::count_if(realtimeFrames.begin(), realtimeFrames.end(), [](const nlohmann::json& frame) {
    return frame.value("event", "") == "phx_join";
  }));
}

}  // namespace kestrune::testing
