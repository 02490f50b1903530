#pragma once
// How long a stranger's picture that did not come, and its source, wait before they are tried
// again. The kind of failure decides: a picture refused for what it is (over the limits, not a
// picture, its decoding helper killed) brings the same bytes when asked again and waits long; a
// passing one (an answer that was not the picture, such as a 404; out of time on a busy machine;
// cut for slowness while others waited) is tried again after a short wait that grows.

#include <chrono>
#include <cstdint>
#include <optional>

namespace kestrune::pictures {

enum class FetchFailure {
  unreached,  // refused before connecting, or nobody answered: it cost nothing
  passing,    // an answer that was not the picture, out of time, or cut for slowness
  refused,    // refused for what it is: asked again, the address gives the same
};

struct FailureWaits {
  std::chrono::milliseconds first;    // a passing failure's first wait
  std::chrono::milliseconds longest;  // what a refused picture waits, and where waits stop growing
};

// The wait after this failure of a picture, given the wait after its previous one (none: its first).
std::chrono::milliseconds pictureWait(FetchFailure kind, std::optional<std::chrono::milliseconds> previous,
                                      const FailureWaits& waits);

// Whether the failure is charged to its source (it then waits too, as `pictureWait` of a passing
// failure: a source that keeps failing gets ever fewer turns, whatever it names).
bool chargesSource(FetchFailure kind);

}  // namespace kestrune::pictures
