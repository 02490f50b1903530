#pragma once
// Which stranger's picture gets the next turn, by how long each source waited, fairly whatever
// strangers name before or after an honest source: a playing phone's picture first; then sources
// not served yet before those served before. Among sources not served yet, turns alternate between
// the one that waited longest (a stream of newcomers never starves a phone that came before them)
// and the one come last (a phone just come is not behind a backlog of strangers named before it),
// so each gets every other turn. Among sources served before, the one served longest ago first
// (each in turn, so one naming many pictures does not hold the queue); among one source's
// pictures, the one queued first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrune::pictures {

struct TurnCandidate {
  bool playing = false;
  // When its source last had a turn (a count that grows with every turn); none when never.
  std::optional<std::uint64_t> sourceServed;
  // When its source, not served yet, first named a picture (a count that grows with every source
  // named); 0 when not known.
  std::uint64_t sourceNamed = 0;
};

// The index in `queue` (in the order the pictures were queued) of the one to serve next; 0 for an
// empty queue. `newestFirst`: this turn goes to the source not served yet that came last.
std::size_t nextTurn(const std::vector<TurnCandidate>& queue, bool newestFirst);

// The turns as they are given, one after another: among sources not served yet, the one come last
// and the one that waited longest in turn.
class TurnOrder {
 public:
  // The index in `queue` of the one to serve now (see `nextTurn`).
  std::size_t next(const std::vector<TurnCandidate>& queue) {
    const std::size_t chosen = nextTurn(queue, newestFirst_);
    newestFirst_ = !newestFirst_;
    return chosen;
  }

 private:
  bool newestFirst_ = true;
};

}  // namespace kestrune::pictures
