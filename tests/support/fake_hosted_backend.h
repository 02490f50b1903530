// An in-process stand-in for the hosted backend: tables of JSON rows with the filter, order and
// upsert the callers use, a bucket store that records uploads, a signed-in user and broadcast
// channels. Answers at once, or (deferred) when the test says so.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/src/cloud/hosted_backend.h"

namespace kestrune::testing {

class FakeRealtimeChannel : public HostedBackendRealtimeChannel {
 public:
  void onBroadcast(const std::string& event, Listener listener) override;
  void subscribe(std::function<void(BackendStatus)> done) override;
  bool isJoinedOrJoining() const override { return subscribed; }
  void sendBroadcast(const std::string& event, const nlohmann::ordered_json& payload,
                     std::function<void(BackendStatus)> done) override;
  // Hands a payload to the listeners of `event`, as another subscriber's broadcast would arrive.
  void deliver(const std::string& event, const nlohmann::ordered_json& payload);

  bool subscribed = false;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> sent;

 private:
  std::multimap<std::string, Listener> listeners_;
};

class FakeHostedBackend : public HostedBackendClient {
 public:
  struct Upload {
    std::string bucket;
    std::string path;
    std::vector<std::uint8_t> bytes;
    BackendUploadOptions options;
  };

  void select(const BackendSelectQuery& query,
              std::function<void(BackendResult<std::vector<BackendRow>>)> done) override;
  void upsert(const std::string& table, const BackendRow& row, const std::string& conflictColumn,
              std::function<void(BackendResult<BackendRow>)> done) override;
  void upload(const std::string& bucket, const std::string& path, std::vector<std::uint8_t> bytes,
              const BackendUploadOptions& options, std::function<void(BackendStatus)> done) override;
  std::string publicUrl(const std::string& bucket, const std::string& path) const override;
  std::optional<std::string> currentUserId() const override { return userId; }
  std::shared_ptr<HostedBackendRealtimeChannel> channel(const std::string& topic) override;

  // Runs the answers held back while `deferred` is set, in order. Returns how many ran.
  int runPending();

  std::map<std::string, std::vector<BackendRow>> tables;
  std::map<std::string, std::vector<std::uint8_t>> objects;  // "bucket/path" -> bytes
  std::optional<std::string> userId;
  std::optional<std::string> failSelect;  // error text of every select
  std::optional<std::string> failUpload;
  std::optional<std::string> failUpsert;
  bool deferred = false;

  std::vector<BackendSelectQuery> selects;
  std::vector<Upload> uploads;
  std::vector<std::pair<std::string, BackendRow>> upserts;  // table, row as sent
  std::map<std::string, std::shared_ptr<FakeRealtimeChannel>> channels;

 private:
  void answer(std::function<void()> reply);
  std::deque<std::function<void()>> pending_;
  int nextId_ = 1;
};

}  // namespace kestrune::testing
