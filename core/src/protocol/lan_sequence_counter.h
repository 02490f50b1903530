// The desktop's one sequence counter for the LAN control messages that carry "seq" (joined
// notices, leaves, pushes, invites and the second-screen state all draw from it). Values run
// 1..2147483647 and wrap to 1: the phone treats 0 as "no seq".
#pragma once

#include <cstdint>

namespace kestrune {

class LanSequenceCounter {
 public:
  static constexpr std::int64_t kFirst = 1;
  static constexpr std::int64_t kMask = 0x7FFFFFFF;

  explicit LanSequenceCounter(std::int64_t start = kFirst) : value_(normalise(start)) {}

  // The value to write now; the counter moves on to the next one.
  std::int64_t next() {
    const std::int64_t current = value_;
    value_ = normalise(current + 1);
    return current;
  }

  // The process-wide counter the room and the second screen share. Main thread only.
  static LanSequenceCounter& shared();

 private:
  static std::int64_t normalise(std::int64_t value) {
    const std::int64_t masked = value & kMask;
    return masked == 0 ? kFirst : masked;
  }
  std::int64_t value_;
};

}  // namespace kestrune
