/*
 * Passes one frame's bytes between threads through a single process-wide slot guarded by a mutex;
 * storing overwrites the slot, and taking empties it only when the hash matches.
 */
#include "engine/frame_bytes_shelf.h"

#include <mutex>
#include <utility>

namespace kestrune::engine {
namespace {

struct CapturedFrameShelf {
  std::mutex lock;
  std::optional<std::pair<int64_t, std::vector<uint8_t>>> frame;
};

CapturedFrameShelf& capturedFrameShelf() {
  static CapturedFrameShelf shelf;
  return shelf;
}

}  // namespace

void ShelveCapturedFrameBytes(int64_t frameHash, std::vector<uint8_t> bytes) {
  std::optional<std::pair<int64_t, std::vector<uint8_t>>> replaced;
  {
    CapturedFrameShelf& shelf = capturedFrameShelf();
    std::lock_guard hold(shelf.lock);
    replaced = std::exchange(shelf.frame, std::pair(frameHash, std::move(bytes)));
  }
  // a replaced frame is freed outside the lock
}

std::optional<std::vector<uint8_t>> TakeShelvedFrameBytes(int64_t frameHash) {
  CapturedFrameShelf& shelf = capturedFrameShelf();
  std::lock_guard hold(shelf.lock);
  if (!shelf.frame || shelf.frame->first != frameHash) return std::nullopt;
  std::vector<uint8_t> bytes = std::move(shelf.frame->second);
  // Moving the vector out leaves the optional engaged; without this reset a second take of the
  // same hash would return moved-from bytes as if they were the frame.
  shelf.frame.reset();
  return bytes;
}

}  // namespace kestrune::engine
