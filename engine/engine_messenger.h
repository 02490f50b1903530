// The in-process messenger shared by the host and the application.
#pragma once

#include <glib.h>

#include <memory>
#include <string>

#include "engine/binary_messenger.h"

namespace kestrune::engine {

// One handler table for both sides of the process. Messages and replies are always delivered
// asynchronously, in the order they were sent, from an idle source on the main context that was
// the thread default when the messenger was made. After Shutdown() nothing is delivered any more:
// handlers are released, sends and replies are dropped and no pending reply callback runs.
// Main thread only.
class EngineMessenger : public BinaryMessenger {
 public:
  EngineMessenger();
  ~EngineMessenger() override;
  EngineMessenger(const EngineMessenger&) = delete;
  EngineMessenger& operator=(const EngineMessenger&) = delete;

  void Send(const std::string& channel, Bytes message,
            BinaryReplyCallback on_reply = nullptr) override;
  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

  void Shutdown();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrune::engine
