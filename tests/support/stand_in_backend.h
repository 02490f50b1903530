// A stand-in for the hosted backend on 127.0.0.1: the same public REST contract the client speaks
// (auth, tables and functions, storage, edge functions) and the realtime WebSocket, keeping users,
// rows, files and channel members in memory. Tests script faults (an auth error, a 500, an answer
// held past the client's time-out, a wrong shape, a proxy's HTML page, an answer trickled byte by
// byte, a realtime handshake that never ends, dropped sockets), move its clock (access tokens run
// out in its time, and are then refused the way each service refuses them) and read back every
// request.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::testing {

class StandInBackend {
 public:
  static constexpr const char* kKey = "stand-in-public-key";

  struct Request {
    std::string method;
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
  };

  struct Fault {
    // huge: a 200 answer of `size` bytes, chunked unless `withLength`.
    // trickle: the normal answer, one byte every `delay`.
    // park: the request is carried out at once (a refresh token is used up) and its answer is held
    // until releaseParked() (an answer still on its way to the client).
    enum class Kind { answer, hang, delay, huge, trickle, park };
    Kind kind = Kind::answer;
    int status = 500;
    nlohmann::json body = nlohmann::json::object();
    std::chrono::milliseconds delay{0};  // delay: the normal answer comes after it
    std::map<std::string, std::string> headers = {};
    std::size_t size = 0;
    bool withLength = false;
    // answer: this text, of `contentType`, instead of the JSON `body` (a proxy's page, an empty body).
    std::optional<std::string> raw = {};
    std::string contentType = "text/html";
  };
  static Fault authError(const std::string& message, int status = 400) {
    return {Fault::Kind::answer, status, {{"msg", message}}, {}};
  }
  static Fault serverError() { return {Fault::Kind::answer, 500, {{"message", "internal error"}}, {}}; }
  static Fault wrongShape(nlohmann::json body) { return {Fault::Kind::answer, 200, std::move(body), {}}; }
  static Fault hang() { return {Fault::Kind::hang, 0, nullptr, {}}; }
  static Fault delayed(std::chrono::milliseconds by) { return {Fault::Kind::delay, 0, nullptr, by}; }
  static Fault redirect(const std::string& location, int status = 307) {
    return {Fault::Kind::answer, status, nullptr, {}, {{"Location", location}}};
  }
  static Fault huge(std::size_t size, bool withLength = false) {
    return {Fault::Kind::huge, 200, nullptr, {}, {}, size, withLength};
  }
  // A page of a proxy in front of the backend, or an empty body (`page` empty).
  static Fault page(int status, std::string page, std::string contentType = "text/html") {
    Fault fault{Fault::Kind::answer, status, nullptr};
    fault.raw = std::move(page);
    fault.contentType = std::move(contentType);
    return fault;
  }
  static Fault trickle(std::chrono::milliseconds perByte) { return {Fault::Kind::trickle, 200, nullptr, perByte}; }
  static Fault parked() { return {Fault::Kind::park, 0, nullptr, {}}; }
  // Answers parked so far and not yet released.
  int parkedAnswers() const { return static_cast<int>(parked_.size()); }
  // Sends every parked answer.
  void releaseParked();
  // Bytes of huge answers that went out to the socket so far.
  std::size_t hugeBytesWritten = 0;
  // Huge answers the server is done with: written whole, or given up when the client went away.
  std::size_t hugeAnswersEnded = 0;
  // Requests held without an answer (hang) whose client closed the connection.
  int heldRequestsGivenUp = 0;

  struct User {
    std::string id;
    std::string email;
    std::string password;
    nlohmann::json metadata = nlohmann::json::object();
    bool confirmed = true;
  };

  using RpcHandler = std::function<std::pair<int, nlohmann::json>(const nlohmann::json& params, const User* caller)>;

  // The parameters a database function declares: those without a default must be sent, those with
  // one may be left out, and any other key makes the call name a function that does not exist.
  struct RpcSignature {
    std::set<std::string> required;
    std::set<std::string> optional;
  };

  StandInBackend();
  ~StandInBackend();
  StandInBackend(const StandInBackend&) = delete;
  StandInBackend& operator=(const StandInBackend&) = delete;

  std::string url() const { return url_; }

  // The next `times` requests whose path starts with `pathPrefix` get `fault` (-1: all of them).
  void failNext(const std::string& pathPrefix, Fault fault, int times = 1);
  void clearFaults() { faults_.clear(); }

  std::string addUser(const std::string& email, const std::string& password, const std::string& displayName = {});
  const User* userByEmail(const std::string& email) const;
  bool requireEmailConfirmation = false;
  std::string otpCode = "123456";
  std::set<std::string> acceptedOtpTypes = {"signup", "email", "recovery"};
  int accessTokenLifetime = 3600;  // seconds
  // Every access token handed out so far stops working (as when they expire while a laptop
  // sleeps); refresh tokens still renew. A join that carries one is refused.
  void expireAccessTokens() { accessTokens_.clear(); }
  int refreshCount = 0;
  // Renewals with a refresh token that was used already. Like the real backend, such a reuse is
  // taken as a stolen token: it is refused ("refresh_token_already_used") and the whole session it
  // belongs to is revoked.
  int reusedRefreshTokens = 0;
  // Sessions (sign-ins, and the renewals that continue them) alive now: a token of each still works.
  int liveSessions() const;
  // Logouts that ended a user's sessions (every one of that user's tokens stops working).
  int sessionsEnded = 0;
  // The backend's clock, in seconds since the epoch: the machine's, moved on by advanceClock. An
  // access token runs out `accessTokenLifetime` after it was handed out, in this time.
  std::int64_t now() const;
  void advanceClock(std::chrono::seconds by) { clockOffset_ += by.count(); }
  // Requests refused because their access token had run out.
  int expiredTokenRefusals = 0;

  // Replaces the body of a function; its declared parameters stay as the backend defines them.
  void onRpc(const std::string& name, RpcHandler handler) { rpcs_[name] = std::move(handler); }
  // Declares a function's parameters. Like the real backend, which finds a function by its name and
  // the names of the parameters sent, a call whose keys do not fit answers 404.
  void declareRpc(const std::string& name, RpcSignature signature) { signatures_[name] = std::move(signature); }
  // Every function call answered "no such function", as "name(key, …)" with the keys sent.
  std::vector<std::string> refusedCalls;
  void onFunction(const std::string& name, RpcHandler handler) { functions_[name] = std::move(handler); }

  std::map<std::string, nlohmann::json> profiles;                  // user id -> profile row
  std::vector<nlohmann::json> backgrounds;                          // rpc_list_profile_backgrounds
  std::map<std::string, std::vector<nlohmann::json>> tables;        // REST tables
  std::map<std::string, std::string> objects;                       // "bucket/path" -> bytes
  // Public objects under a folder ("bucket/folder/" -> bytes): every path under it answers these
  // same bytes, so many large pictures take the memory of one. Not changed while answers go out.
  std::map<std::string, std::string> objectsUnder;
  // Public object answers written whole, and what runs each time one is.
  int objectAnswersWritten = 0;
  std::function<void()> onObjectAnswerWritten;

  std::vector<Request> requests;
  std::vector<Request> requestsTo(const std::string& pathPrefix) const;

  // ---- realtime ----
  // Closes every realtime socket from the server's side.
  void dropSockets();
  int openSockets() const;
  bool answerHeartbeats = true;
  bool answerJoins = true;  // false: joins are received and never answered
  bool holdJoins = false;   // true: joins are received and answered only by answerHeldJoins()
  void answerHeldJoins();
  std::vector<nlohmann::json> realtimeFrames;  // every frame received, in order
  int heartbeatsReceived() const;
  int joinsReceived() const;  // "phx_join" frames, on any topic

 private:
  struct Socket {
    SoupWebsocketConnection* connection = nullptr;
    std::map<std::string, std::string> joined;  // topic -> join ref
  };

  static void handleHttp(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self);
  static void handleSocket(SoupServer*, SoupServerMessage* msg, const char* path, SoupWebsocketConnection* connection,
                           gpointer self);
  void dispatch(SoupServerMessage* msg, const Request& request);
  std::pair<int, nlohmann::json> answer(const Request& request);
  std::pair<int, nlohmann::json> auth(const Request& request);
  std::pair<int, nlohmann::json> rest(const Request& request);
  // A new session of `user`, or the next tokens of session `session` (a renewal).
  nlohmann::json sessionFor(const User& user, int session = 0);
  // Revokes every token of one session.
  void endSession(int session);
  // The signed-in user a request's live access token names; none for the public key, an unknown
  // token or one that ran out.
  const User* caller(const Request& request) const;
  // The request carries an access token of this backend that ran out.
  bool carriesExpiredToken(const Request& request) const;
  // What each service answers a token that ran out.
  static std::pair<int, nlohmann::json> expiredTokenAnswer(const std::string& path);
  User* userById(const std::string& id);
  void onSocketText(Socket* socket, const std::string& text);
  void onSocketFrame(Socket* socket, const nlohmann::json& frame);
  void sendFrame(Socket* socket, const nlohmann::json& frame);

  SoupServer* server_ = nullptr;
  std::string url_;
  struct Scripted {
    std::string prefix;
    Fault fault;
    int times;
  };
  std::vector<Scripted> faults_;
  std::map<std::string, User> users_;  // by id
  struct Issued {
    std::string userId;
    std::int64_t expiresAt = 0;
    int session = 0;
  };
  std::map<std::string, Issued> accessTokens_;        // token -> user and expiry
  std::int64_t clockOffset_ = 0;
  std::map<std::string, std::string> refreshTokens_;  // token -> user id
  std::map<std::string, int> refreshSessions_;        // refresh token (live or used) -> session
  std::set<std::string> usedRefreshTokens_;
  int nextSession_ = 1;
  std::map<std::string, RpcHandler> rpcs_;
  std::map<std::string, RpcSignature> signatures_;
  std::map<std::string, RpcHandler> functions_;
  std::vector<Socket*> sockets_;
  std::vector<std::pair<Socket*, nlohmann::json>> heldJoins_;
  std::vector<SoupServerMessage*> held_;
  struct Parked {
    SoupServerMessage* msg;
    int status;
    nlohmann::json json;
  };
  std::vector<Parked> parked_;
  // Watches on the connections of held requests (see heldRequestsGivenUp).
  std::vector<GSource*> heldWatches_;
  void watchHeldConnection(SoupServerMessage* msg);
  std::vector<guint> timers_;
  int nextId_ = 1;
};

}  // namespace kestrune::testing
