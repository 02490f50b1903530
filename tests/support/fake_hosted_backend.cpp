/*
 * Requests are answered from in-memory maps: select, upsert and upload first record the call, then
 * report the failure set by the test or work on the stored data. The result is settled during the
 * call and only the callback goes to answer, which runs it at once or queues it. A reply played
 * later by runPending therefore carries the state as it was at the request. No lock guards any of
 * this, so calls from several threads would race.
 */
#include "tests/support/fake_hosted_backend.h"

#include <algorithm>

namespace kestrune::testing {
namespace {

using Json = nlohmann::ordered_json;

// Row order of one column: absent and null values last, others by the column's value.
bool before(const Json& a, const Json& b, const BackendOrder& order) {
  const Json* va = a.contains(order.column) && !a[order.column].is_null() ? &a[order.column] : nullptr;
  const Json* vb = b.contains(order.column) && !b[order.column].is_null() ? &b[order.column] : nullptr;
  // The direction of the sort has no say here, only nullsLast. Two missing values give false both
  // ways round and so count as a tie.
  if (!va || !vb) return order.nullsLast ? (va && !vb) : (!va && vb);
  if (*va == *vb) return false;
  return order.descending ? *vb < *va : *va < *vb;
}

}  // namespace

void FakeRealtimeChannel::onBroadcast(const std::string& event, Listener listener) {
  listeners_.emplace(event, std::move(listener));
}

void FakeRealtimeChannel::subscribe(std::function<void(BackendStatus)> done) {
  subscribed = true;
  // This bypasses answer, so it runs before subscribe returns even while the backend defers. The
  // flag is set first so that the callback already sees the channel as joined.
  if (done) done(std::nullopt);
}

void FakeRealtimeChannel::sendBroadcast(const std::string& event, const Json& payload,
                                        std::function<void(BackendStatus)> done) {
  sent.emplace_back(event, payload);
  if (done) done(std::nullopt);
}

void FakeRealtimeChannel::deliver(const std::string& event, const Json& payload) {
  // Listeners of one event run in the order they were added.
  auto [first, last] = listeners_.equal_range(event);
  for (auto it = first; it != last; ++it) it->second(payload);
}

void FakeHostedBackend::answer(std::function<void()> reply) {
  if (deferred) {
    pending_.push_back(std::move(reply));
  } else {
    reply();
  }
}

int FakeHostedBackend::runPending() {
  int ran = 0;
  while (!pending_.empty()) {
    // The reply leaves the queue before it runs because it may make a new request that queues
    // another. The loop then runs that one too and counts it.
    auto reply = std::move(pending_.front());
    pending_.pop_front();
    reply();
    ++ran;
  }
  return ran;
}

void FakeHostedBackend::select(const BackendSelectQuery& query,
                               std::function<void(BackendResult<std::vector<BackendRow>>)> done) {
  selects.push_back(query);
  if (failSelect) {
    answer([done, error = *failSelect] { done(BackendResult<std::vector<BackendRow>>::failure(error)); });
    return;
  }
  std::vector<BackendRow> rows;
  // Asking for an unknown table creates it empty, so the caller gets success with no rows.
  for (const auto& row : tables[query.table]) {
    // An empty column name means no filter. The contains check must come first, since a const
    // lookup needs the key to exist.
    if (!query.equalsColumn.empty() &&
        !(row.is_object() && row.contains(query.equalsColumn) && row[query.equalsColumn] == query.equalsValue)) {
      continue;
    }
    rows.push_back(row);
  }
  // Each column is asked in both directions, and only a tie moves on to the next. Rows tied on all
  // columns keep their table order, as they do when orderBy is empty.
  std::stable_sort(rows.begin(), rows.end(), [&query](const Json& a, const Json& b) {
    for (const auto& order : query.orderBy) {
      if (before(a, b, order)) return true;
      if (before(b, a, order)) return false;
    }
    return false;
  });
  answer([done, rows = std::move(rows)] { done(BackendResult<std::vector<BackendRow>>::success(rows)); });
}

void FakeHostedBackend::upsert(const std::string& table, const BackendRow& row, const std::string& conflictColumn,
                               std::function<void(BackendResult<BackendRow>)> done) {
  upserts.emplace_back(table, row);
  if (failUpsert) {
    answer([done, error = *failUpsert] { done(BackendResult<BackendRow>::failure(error)); });
    return;
  }
  auto& rows = tables[table];
  // Stored rows without the conflict column never match. The incoming row must have it, since a
  // const lookup cannot add it.
  auto existing = std::find_if(rows.begin(), rows.end(), [&](const Json& r) {
    return r.contains(conflictColumn) && r[conflictColumn] == row[conflictColumn];
  });
  Json stored = row;
  if (existing != rows.end()) {
    // The new row replaces the old one whole, except for these columns: a stored likes_count of 7
    // stays 7 even if the caller sends 0.
    for (const char* kept : {"id", "downloads_count", "likes_count"}) {
      if (existing->contains(kept)) stored[kept] = (*existing)[kept];
    }
    *existing = stored;
  } else {
    // The counter is shared by all tables, and an id sent by the caller is overwritten.
    stored["id"] = "row-" + std::to_string(nextId_++);
    stored["downloads_count"] = 0;
    stored["likes_count"] = 0;
    rows.push_back(stored);
  }
  answer([done, stored] { done(BackendResult<BackendRow>::success(stored)); });
}

void FakeHostedBackend::upload(const std::string& bucket, const std::string& path, std::vector<std::uint8_t> bytes,
                               const BackendUploadOptions& options, std::function<void(BackendStatus)> done) {
  // The record takes its own copy, because the bytes are moved into objects further down. A failed
  // upload is recorded but stores no object.
  uploads.push_back({bucket, path, bytes, options});
  if (failUpload) {
    answer([done, error = *failUpload] { done(error); });
    return;
  }
  objects[bucket + "/" + path] = std::move(bytes);
  answer([done] { done(std::nullopt); });
}

std::string FakeHostedBackend::publicUrl(const std::string& bucket, const std::string& path) const {
  return "http://127.0.0.1:54321/storage/v1/object/public/" + bucket + "/" + path;
}

std::shared_ptr<HostedBackendRealtimeChannel> FakeHostedBackend::channel(const std::string& topic) {
  // The reference points into the map, so a new channel is kept there and later calls for the
  // topic share its listeners.
  auto& channel = channels[topic];
  if (!channel) channel = std::make_shared<FakeRealtimeChannel>();
  return channel;
}

}  // namespace kestrune::testing
