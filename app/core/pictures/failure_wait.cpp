/*
 * Computes retry waits without keeping state: the caller passes back the previous wait.
 */
#include "app/core/pictures/failure_wait.h"

#include <algorithm>

namespace kestrune::pictures {

std::chrono::milliseconds pictureWait(FetchFailure kind, std::optional<std::chrono::milliseconds> previous,
                                      const FailureWaits& waits) {
  if (kind == FetchFailure::refused) return waits.longest;
  if (!previous) return waits.first;
  // The max keeps clamp's bounds ordered; a `longest` below `first` would otherwise be undefined
  // behaviour.
  return std::clamp(*previous * 2, waits.first, std::max(waits.first, waits.longest));
}

bool chargesSource(FetchFailure kind) { return kind != FetchFailure::unreached; }

}  // namespace kestrune::pictures
