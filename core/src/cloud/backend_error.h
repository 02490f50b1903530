#pragma once
// What a call to the hosted backend answers: a value, or an error of a known class. Callers branch
// on the class: an authentication error (the backend refused the credentials, code or token and
// said why) is shown with the backend's own text, while the others (no network, a server fault,
// an answer of the wrong shape, no backend at all) get the caller's own wording.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kestrune {

// How the message of a request that ran past its deadline begins ("… within 20 s"), so callers
// that only keep the message can still tell a time-out.
inline constexpr char kBackendTimedOutMessage[] = "The backend did not answer within ";
inline bool saysTimedOut(const std::string& message) { return message.rfind(kBackendTimedOutMessage, 0) == 0; }

struct BackendError {
  enum class Kind {
    auth,           // a 4xx answer of the auth service, its own JSON error with its message
    network,        // no connection, a dropped connection or a time-out
    server,         // any other non-success answer
    decode,         // an answer that is not what the contract says
    notConfigured,  // there is no backend client
  };
  Kind kind = Kind::server;
  std::string message;
  int status = 0;  // HTTP status when there was an answer
  // The service's own error code when its answer gave one ("error_code", else "code" or "error"),
  // e.g. "refresh_token_not_found"; empty otherwise.
  std::string code = {};

  bool isAuth() const { return kind == Kind::auth; }
  bool timedOut() const { return kind == Kind::network && saysTimedOut(message); }
};

// The code of an answer not read because it was larger than the client reads.
inline constexpr char kAnswerTooLargeCode[] = "answer_too_large";

template <class T>
class BackendOutcome {
 public:
  static BackendOutcome success(T value) { return BackendOutcome(std::move(value)); }
  static BackendOutcome failure(BackendError error) { return BackendOutcome(std::move(error)); }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Asking an outcome for what it does not hold throws (std::bad_optional_access).
  const T& value() const { return value_.value(); }
  T& value() { return value_.value(); }
  const BackendError& error() const { return error_.value(); }

 private:
  explicit BackendOutcome(T value) : value_(std::move(value)) {}
  explicit BackendOutcome(BackendError error) : error_(std::move(error)) {}
  // Two optionals rather than a variant: gcc 12 cannot follow a copy of the variant's storage and
  // warns that the error's fields may be read uninitialized. Exactly one of them is set.
  std::optional<T> value_;
  std::optional<BackendError> error_;
};

using BackendDone = BackendOutcome<std::monostate>;

inline BackendError notConfiguredError() {
  // For the log only: screens show their own catalogue text for this class.
  return {BackendError::Kind::notConfigured, "no backend is configured in this build", 0};
}

}  // namespace kestrune
