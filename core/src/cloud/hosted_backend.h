#pragma once
// The hosted backend as the catalogues and the room use it: table queries and upserts, file
// storage with public addresses, the signed-in user and realtime broadcast channels. The
// application installs one process-wide client at start-up when a backend is configured; when none
// is (no address or key, or its start failed), every caller takes its own fallback: catalogues
// list their built-in and local entries, publishing fails with a clear error and the room simply
// runs without the relay. Results arrive through callbacks on the caller's main loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/common/value_or_error.h"

namespace kestrune {

using BackendRow = nlohmann::ordered_json;

// A value, or the backend's error text.
template <typename T>
using BackendResult = ValueOrError<T>;

// Completion without a value: empty on success, else the error text.
using BackendStatus = std::optional<std::string>;

struct BackendOrder {
  std::string column;
  bool descending = true;
  bool nullsLast = true;
};

// All columns of `table`, only rows whose `equalsColumn` equals `equalsValue` (no filter when the
// column is empty), sorted by `orderBy` in turn.
struct BackendSelectQuery {
  std::string table = {};
  std::string equalsColumn = {};
  nlohmann::ordered_json equalsValue = {};
  std::vector<BackendOrder> orderBy = {};
};

struct BackendUploadOptions {
  std::string contentType;
  std::string cacheControl = "3600";
  bool overwrite = true;
};

// A broadcast channel for one topic. Listeners are registered before subscribing. A holder keeps
// its channel for the whole run: after a refused or timed-out join it subscribes the same channel
// again (its listeners stay).
class HostedBackendRealtimeChannel {
 public:
  using Listener = std::function<void(const nlohmann::ordered_json& payload)>;
  virtual ~HostedBackendRealtimeChannel() = default;
  virtual void onBroadcast(const std::string& event, Listener listener) = 0;
  virtual void subscribe(std::function<void(BackendStatus)> done) = 0;
  // Joined, or a join (or a rejoin after a lost connection) is under way. False once a join was
  // refused or timed out: the holder subscribes again when it sees fit.
  virtual bool isJoinedOrJoining() const = 0;
  virtual void sendBroadcast(const std::string& event, const nlohmann::ordered_json& payload,
                             std::function<void(BackendStatus)> done) = 0;
};

class HostedBackendClient {
 public:
  virtual ~HostedBackendClient() = default;

  virtual void select(const BackendSelectQuery& query,
                      std::function<void(BackendResult<std::vector<BackendRow>>)> done) = 0;
  // Writes one row, replacing the row that has the same `conflictColumn`; answers the row as stored,
  // with the columns the backend fills (id, counters).
  virtual void upsert(const std::string& table, const BackendRow& row, const std::string& conflictColumn,
                      std::function<void(BackendResult<BackendRow>)> done) = 0;
  virtual void upload(const std::string& bucket, const std::string& path, std::vector<std::uint8_t> bytes,
                      const BackendUploadOptions& options, std::function<void(BackendStatus)> done) = 0;
  // Derived from bucket and path; asks nothing of the network.
  virtual std::string publicUrl(const std::string& bucket, const std::string& path) const = 0;
  // The signed-in user's id, or nothing when nobody is signed in.
  virtual std::optional<std::string> currentUserId() const = 0;
  virtual std::shared_ptr<HostedBackendRealtimeChannel> channel(const std::string& topic) = 0;
};

// The process-wide client. Holding none is the ordinary "no backend configured" state.
class HostedBackend {
 public:
  // The installed client, or nullptr when no backend is configured. Asking never fails.
  static std::shared_ptr<HostedBackendClient> client();
  static bool isConfigured() { return client() != nullptr; }
  // Installs the client (nullptr removes it). Main thread only.
  static void install(std::shared_ptr<HostedBackendClient> client);
};

}  // namespace kestrune
