/*
 * Keeps a bucket of CPU seconds that turns reserve from and decodes are charged to, and a line
 * that runs one decode at a time. The bucket is filled lazily, from the times callers pass in. A
 * turn goes through mayStart, beginTurn, charge and endTurn: its reserve comes back whole, so only
 * the charge stays spent. The decode line is separate, and each decode run through it needs one
 * decodeEnded.
 */
#include "app/core/pictures/stranger_budget.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "core/src/common/ascii_number.h"
#include "core/src/common/log_domains.h"

namespace kestrune {

namespace {
// How many sources' charges are remembered (the smallest is forgotten first).
constexpr std::size_t kMaxChargedSources = 512;
}  // namespace

int keptPictureSide(bool thumbnail, int side) {
  if (thumbnail) return kKeptPictureSides[0];
  if (side <= 0) return kKeptPictureSides[std::size(kKeptPictureSides) - 1];
  for (int kept : kKeptPictureSides) {
    // The sides ascend, so the first large enough is the smallest: 300 gives 512, while 3000
    // passes them all and gets 2048.
    if (kept >= side) return kept;
  }
  return kKeptPictureSides[std::size(kKeptPictureSides) - 1];
}

StrangerBudget::StrangerBudget(StrangerBudgetSettings settings)
    : settings_(settings), balance_(settings.cpuCapacity) {}

void StrangerBudget::refill(std::int64_t nowUs) {
  if (refilledUs_ == 0) refilledUs_ = nowUs;
  const double seconds = static_cast<double>(std::max<std::int64_t>(nowUs - refilledUs_, 0)) / 1e6;
  refilledUs_ = nowUs;
  const double gained = seconds * settings_.cpuPerSecond;
  // What the bucket holds and what running turns reserved never pass its capacity together.
  const double room = settings_.cpuCapacity - settings_.cpuPerTurn * running_;
  // With the defaults and one turn running, room is 3.5 - 2.0 = 1.5. Charges may take the balance
  // below zero; it climbs back from there.
  if (balance_ < room) balance_ = std::min(balance_ + gained, room);
  // A source's charge fades as fast as the bucket fills.
  for (auto it = bySource_.begin(); it != bySource_.end();) {
    it->second -= gained;
    it = it->second <= 0 ? bySource_.erase(it) : std::next(it);
  }
}

double StrangerBudget::balance(std::int64_t nowUs) {
  refill(nowUs);
  return balance_;
}

bool StrangerBudget::mayStart(std::int64_t nowUs, std::size_t heldBytes) {
  if (heldBytes >= settings_.heldBytes) return false;
  refill(nowUs);
  // Every running turn still holds its reserve inside `balance_`.
  return balance_ >= settings_.cpuPerTurn;
}

// Looks at CPU only, so mayStart can still refuse over held bytes when this gives 0. With the
// defaults, a balance of 1.5 lacks 0.5, a wait of 0.5 / 0.08 = 6.25 s.
std::int64_t StrangerBudget::waitUs(std::int64_t nowUs) {
  refill(nowUs);
  if (balance_ >= settings_.cpuPerTurn) return 0;
  if (settings_.cpuPerSecond <= 0) return 60'000'000;
  return static_cast<std::int64_t>(std::ceil((settings_.cpuPerTurn - balance_) / settings_.cpuPerSecond * 1e6));
}

void StrangerBudget::beginTurn(std::int64_t nowUs) {
  refill(nowUs);
  balance_ -= settings_.cpuPerTurn;
  ++running_;
}

void StrangerBudget::endTurn(std::int64_t nowUs) {
  if (running_ == 0) return;
  // Refilled while the turn still counts as running, so the time gone by is capped by the room its
  // reserve left.
  refill(nowUs);
  --running_;
  balance_ += settings_.cpuPerTurn;
}

void StrangerBudget::charge(const std::string& source, double cpuSeconds, std::int64_t nowUs) {
  if (cpuSeconds <= 0) return;
  refill(nowUs);
  balance_ -= cpuSeconds;
  if (!bySource_.contains(source) && bySource_.size() >= kMaxChargedSources) {
    bySource_.erase(std::min_element(bySource_.begin(), bySource_.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  bySource_[source] += cpuSeconds;
  g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture cost %s s of CPU (%s, %s s lately); %s s left",
        ascii::fixed(cpuSeconds, 2).c_str(), source.c_str(), ascii::fixed(bySource_[source], 2).c_str(),
        ascii::fixed(balance_, 2).c_str());
}

double StrangerBudget::charged(const std::string& source) const {
  const auto it = bySource_.find(source);
  return it == bySource_.end() ? 0 : it->second;
}

void StrangerBudget::runDecode(std::function<void()> decode) {
  if (decoding_) {
    decodes_.push_back(std::move(decode));
    return;
  }
  decoding_ = true;
  decode();
}

void StrangerBudget::decodeEnded() {
  decoding_ = false;
  if (decodes_.empty()) return;
  // Taken off the line and marked as running before the call, so a decode that ends at once finds
  // the state in order.
  auto next = std::move(decodes_.front());
  decodes_.pop_front();
  decoding_ = true;
  next();
}

}  // namespace kestrune
