#pragma once

#include <chrono>
#include <cstdint>

namespace kestrune {

// Time as services see it. Monotonic time measures intervals (time-outs, rates); wall time is what
// is shown or stored. Services take it as a seam, so time can be moved by hand instead of waited for.
class Clock {
 public:
  virtual ~Clock() = default;
  // Time since an arbitrary fixed start; never goes backwards.
  virtual std::chrono::microseconds monotonicNow() const = 0;
  virtual std::chrono::system_clock::time_point wallNow() const = 0;

  std::chrono::milliseconds monotonicMillis() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(monotonicNow());
  }
  // Milliseconds since the Unix epoch, the form the phones and stored records use.
  int64_t wallMillisSinceEpoch() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(wallNow().time_since_epoch()).count();
  }
};

// The machine's clocks (GLib's monotonic clock and the real-time clock).
class SystemClock final : public Clock {
 public:
  std::chrono::microseconds monotonicNow() const override;
  std::chrono::system_clock::time_point wallNow() const override;
};

}  // namespace kestrune
