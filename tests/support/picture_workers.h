// Waiting for the picture workers from tests, without fixed sleeps.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/core/util/image_decode.h"
#include "tests/support/main_loop.h"

namespace kestrune::testing {

// Returns true once everything handed to the picture workers so far has run and its result has
// reached the loop: two jobs that wait for each other run only when both workers are free, and
// their results come after those of the jobs before them. False when that did not happen in time.
inline bool DrainPictureWorkers() {
  auto started = std::make_shared<std::atomic<int>>(0);
  auto met = std::make_shared<int>(0);
  auto done = std::make_shared<int>(0);
  for (int i = 0; i < 2; ++i) {
    runOnPictureWorker(std::function<bool()>([started] {
                         ++*started;
                         const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                         while (*started < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
                         return *started >= 2;
                       }),
                       std::function<void(bool)>([met, done](bool together) {
                         *met += together ? 1 : 0;
                         ++*done;
                       }));
  }
  return RunMainLoopUntil([done] { return *done == 2; }) && *met == 2;
}

}  // namespace kestrune::testing
