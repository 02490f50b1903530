#include "engine/frame_bytes_shelf.h"

#include <deque>
#include <mutex>
#include <utility>

namespace kestrune::engine {
namespace {

struct CapturedFrameShelf {
  std::mutex lock;
  std::deque<std::pair<int64_t, std::vector<uint8_t>>> frames;  // oldest first
};

CapturedFrameShelf& capturedFrameShelf() {
  static CapturedFrameShelf shelf;
  return shelf;
}

}  // namespace

void ShelveCapturedFrameBytes(int64_t frameHash, std::vector<uint8_t> bytes) {
  std::vector<uint8_t> dropped;
  {
    CapturedFrameShelf& shelf = capturedFrameShelf();
    std::lock_guard hold(shelf.lock);
    std::erase_if(shelf.frames, [frameHash](const auto& frame) { return frame.first == frameHash; });
    if (shelf.frames.size() >= kShelvedFramesAtMost) {
      dropped = std::move(shelf.frames.front().second);
      shelf.frames.pop_front();
    }
    shelf.frames.emplace_back(frameHash, std::move(bytes));
  }
  // a dropped picture is freed outside the lock
}

std::optional<std::vector<uint8_t>> TakeShelvedFrameBytes(int64_t frameHash) {
  CapturedFrameShelf& shelf = capturedFrameShelf();
  std::lock_guard hold(shelf.lock);
  for (auto it = shelf.frames.begin(); it != shelf.frames.end(); ++it) {
    if (it->first != frameHash) continue;
    std::vector<uint8_t> bytes = std::move(it->second);
    shelf.frames.erase(it);
    return bytes;
  }
  return std::nullopt;
}

}  // namespace kestrune::engine
