#include "app/core/pairing/request_budget.h"

#include <algorithm>

namespace kestrune {

bool RequestBudget::take(Instant& fullAt, Instant now) {
  const Instant from = std::max(fullAt, now);
  if (from - now > kTolerance) return false;
  fullAt = from + kInterval;
  return true;
}

bool RequestBudget::admit(const std::string& address, Instant now) {
  if (const auto found = full_.find(address); found != full_.end()) return take(found->second, now);
  if (full_.size() >= kMaxAddresses && now - sweptAt_ >= kInterval * kBurst) {
    // An address whose bucket is full again is no different from one never heard: it goes. At most
    // once per refill, so a stream of new addresses does not make every datagram walk the table.
    sweptAt_ = now;
    std::erase_if(full_, [&](const auto& entry) { return entry.second <= now; });
  }
  if (full_.size() >= kMaxAddresses) return take(sharedFullAt_, now);
  Instant fullAt{0};
  const bool admitted = take(fullAt, now);
  full_.emplace(address, fullAt);
  return admitted;
}

}  // namespace kestrune
