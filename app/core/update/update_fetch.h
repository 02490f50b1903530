#pragma once
// One HTTP GET of the self-updater over libsoup, on the main loop: https only (plain http to a
// loopback host only when allowed, for tests), redirects held to the same rule, a time-out for the
// answer's headers, an idle time-out while the body streams, a size cap, and the body either kept
// in memory or streamed to a file, with its SHA-256 computed on the way.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune {

struct UpdateFetchOptions {
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::chrono::milliseconds connectTimeout{0};  // until the answer's headers arrive; 0 = none
  std::chrono::milliseconds idleTimeout{0};     // between two pieces of the body; 0 = none
  std::uint64_t maxBytes = 0;                   // 0 = no cap
  std::string targetFile = {};                  // empty: the body is kept in memory
  std::string caFile = {};                      // trust only this certificate authority (tests); empty = the system's
  bool allowLoopbackHttp = false;
};

struct UpdateFetchResult {
  unsigned status = 0;             // HTTP status; 0 when no answer came
  std::optional<std::string> error;  // why the transfer failed (no answer, time-out, cap, file)
  std::string body;                // in-memory fetches
  std::string sha256;              // lower-case hex of the whole body
  std::uint64_t received = 0;
};

class UpdateFetch : public std::enable_shared_from_this<UpdateFetch> {
 public:
  // `total` is the announced content length, 0 when the answer has none. Called after each piece.
  using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;
  using Done = std::function<void(UpdateFetchResult)>;

  // Starts the request; `done` runs exactly once, on the main loop, also after cancel(). A non-200
  // answer ends at once with its status and no body.
  static std::shared_ptr<UpdateFetch> start(const std::string& url, UpdateFetchOptions options, Progress progress, Done done);
  ~UpdateFetch();

  void cancel();

 private:
  struct Private;
  friend struct UpdateFetchSteps;
  explicit UpdateFetch(std::unique_ptr<Private> p);
  std::unique_ptr<Private> p_;
};

}  // namespace kestrune
