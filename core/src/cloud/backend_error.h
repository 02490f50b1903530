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

struct BackendError {
  enum class Kind {
    auth,           // a 4xx answer of the auth service, with its message
    network,        // no connection, a dropped connection or a time-out
    server,         // any other non-success answer
    decode,         // an answer that is not what the contract says
    notConfigured,  // there is no backend client
  };
  Kind kind = Kind::server;
  std::string message;
  int status = 0;  // HTTP status when there was an answer

  bool isAuth() const { return kind == Kind::auth; }
};

template <class T>
class BackendOutcome {
 public:
  static BackendOutcome success(T value) { return BackendOutcome(std::move(value)); }
  static BackendOutcome failure(BackendError error) { return BackendOutcome(std::move(error)); }

  bool ok() const { return std::holds_alternative<T>(data_); }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<T>(data_); }
  T& value() { return std::get<T>(data_); }
  const BackendError& error() const { return std::get<BackendError>(data_); }

 private:
  explicit BackendOutcome(T value) : data_(std::move(value)) {}
  explicit BackendOutcome(BackendError error) : data_(std::move(error)) {}
  std::variant<T, BackendError> data_;
};

using BackendDone = BackendOutcome<std::monostate>;

inline BackendError notConfiguredError() {
  // For the log only: screens show their own catalogue text for this class.
  return {BackendError::Kind::notConfigured, "no backend is configured in this build", 0};
}

}  // namespace kestrune
