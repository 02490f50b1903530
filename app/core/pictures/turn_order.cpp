/*
 * Ranks each candidate by a tuple, smallest first: playing, then never served, then its count,
 * negated when the newest source should win.
 */
#include "app/core/pictures/turn_order.h"

#include <tuple>

namespace kestrune::pictures {

std::size_t nextTurn(const std::vector<TurnCandidate>& queue, bool newestFirst) {
  const auto rank = [newestFirst](const TurnCandidate& c) {
    const std::int64_t named = static_cast<std::int64_t>(c.sourceNamed);
    const std::int64_t waited = c.sourceServed ? static_cast<std::int64_t>(*c.sourceServed) : (newestFirst ? -named : named);
    return std::make_tuple(c.playing ? 0 : 1, c.sourceServed ? 1 : 0, waited);
  };
  std::size_t best = 0;
  for (std::size_t i = 1; i < queue.size(); ++i) {
    // Strictly less, so on a tie the picture queued first stays chosen.
    if (rank(queue[i]) < rank(queue[best])) best = i;
  }
  return best;
}

}  // namespace kestrune::pictures
