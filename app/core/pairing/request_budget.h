#pragma once
// How many DSU requests one sender address may have the room's network thread serve: a token
// bucket per address (kept as the time its bucket is full again). A request beyond it is dropped
// before it is parsed, so a flood costs the thread the reading of its datagrams and little else,
// however many ports or request kinds it uses. The DSU server's replies and subscriptions are
// bounded beside it (see RoomFramePath).

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace kestrune {

class RequestBudget {
 public:
  using Instant = std::chrono::microseconds;  // monotonic time

  // An emulator asks about once a second per pad (and for controller information as often); one
  // that asks again after every packet it gets asks as often as the room sends to it: its pad's
  // frames (60-250 a second from a phone) and the immediate replies, which the 5 ms rule holds to
  // 200 a second per pad. Two of those reading a pad each from one machine stay below the rate.
  static constexpr int kRequestsPerSecond = 1'000;
  // Emulators starting together (version, controller information and pad data for each pad).
  static constexpr int kBurst = 100;
  // Addresses tracked at once; beyond them new addresses share one bucket, so a sender cycling
  // through addresses gains nothing and the table stays small.
  static constexpr std::size_t kMaxAddresses = 256;

  // Whether a request from `address` at `now` is served; takes one from its bucket when it is.
  bool admit(const std::string& address, Instant now);

 private:
  static constexpr Instant kInterval{1'000'000 / kRequestsPerSecond};
  static constexpr Instant kTolerance{kInterval * (kBurst - 1)};

  // When the bucket is full again: every admitted request moves it one interval on.
  static bool take(Instant& fullAt, Instant now);

  std::unordered_map<std::string, Instant> full_;
  Instant sharedFullAt_{0};  // the bucket of addresses beyond the table
  Instant sweptAt_{-kInterval * kBurst};
};

}  // namespace kestrune
