/*
 * Remembers, per sender, the trimmed addresses named lately and when. A call drops expired
 * entries, then renews a known address or admits a new one while there is room; blank ones touch
 * no state.
 */
#include "app/core/pairing/announced_picture_limit.h"

#include <algorithm>

#include "core/src/common/text_sanitize.h"

namespace kestrune {

std::optional<std::string> AnnouncedPictureLimit::admit(const std::string& sender,
                                                        const std::optional<std::string>& address, Instant now) {
  if (!address) return address;
  const std::string wanted = text::trimmedAscii(*address);
  if (wanted.empty()) return address;

  auto found = senders_.find(sender);
  if (found == senders_.end()) {
    if (senders_.size() >= kMaxSenders) {
      // The sender heard from least recently makes room (a stranger cycling through names gains
      // nothing: a new sender starts with the same small allowance).
      senders_.erase(std::min_element(senders_.begin(), senders_.end(), [](const auto& a, const auto& b) {
        return a.second.lastSeen < b.second.lastSeen;
      }));
    }
    found = senders_.emplace(sender, Sender{}).first;
  }
  Sender& entry = found->second;
  entry.lastSeen = now;
  std::erase_if(entry.named, [&](const auto& named) { return now - named.second >= kWindow; });
  const auto same = std::find_if(entry.named.begin(), entry.named.end(),
                                 [&](const auto& named) { return named.first == wanted; });
  if (same != entry.named.end()) {
    same->second = now;
    return address;
  }
  // A refused address is not recorded, so retrying does not prolong the wait: with six named at 0
  // to 5 s, a seventh is refused at 30 s and admitted at 60 s, when the first expires.
  if (entry.named.size() >= kAddressesPerWindow) return std::nullopt;
  entry.named.emplace_back(wanted, now);
  return address;
}

}  // namespace kestrune
