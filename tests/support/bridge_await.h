// Waiting for the answer to one asynchronous call of the application's bridge clients.
#pragma once

#include <optional>
#include <utility>

#include "app/core/bridge/kestrune_native_bridge.h"
#include "tests/support/main_loop.h"

namespace kestrune::testing {

// Starts the call with a completion callback and runs the main loop until it completes; a call
// that never completes ends as a decode failure "no answer".
template <typename T, typename Start>
app::BridgeResult<T> AwaitBridgeCall(Start start) {
  std::optional<app::BridgeResult<T>> result;
  start([&result](app::BridgeResult<T> r) { result.emplace(std::move(r)); });
  if (!RunMainLoopUntil([&] { return result.has_value(); })) {
    return app::BridgeResult<T>::Failure(app::BridgeDecodeError{"no answer"});
  }
  return std::move(*result);
}

}  // namespace kestrune::testing
