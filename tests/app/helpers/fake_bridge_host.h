#pragma once
// A stand-in for the native host on the real in-process messenger: the test installs handlers on
// the host's channels, sees every request decoded, answers at once or holds replies to answer
// later, and sends the host's callbacks.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/bridge/bridge_message_codec.h"
#include "core/src/bridge/bridge_schema.h"
#include "engine/engine_messenger.h"
#include "tests/support/main_loop.h"

namespace kestrune::test {

class FakeBridgeHost {
 public:
  using Value = kestrune::engine::EncodableValue;
  using Args = kestrune::engine::EncodableList;
  // The reply to one request: a value answers [value]; nullopt holds the reply for later.
  using Handler = std::function<std::optional<Value>(const Args&)>;

  explicit FakeBridgeHost(kestrune::engine::EngineMessenger& messenger) : messenger_(messenger) {}
  ~FakeBridgeHost() {
    for (const auto& [method, channel] : channels_) messenger_.SetMessageHandler(channel, nullptr);
  }

  static std::string channelOf(std::string_view method) {
    namespace schema = kestrune::bridge;
    for (auto name : schema::kVirtualControllerHostApiMethods) {
      if (name == method) return schema::BridgeChannelName(schema::kVirtualControllerHostApiName, method);
    }
    for (auto name : schema::kHostSystemBridgeApiMethods) {
      if (name == method) return schema::BridgeChannelName(schema::kHostSystemBridgeApiName, method);
    }
    return schema::BridgeChannelName(schema::kVirtualControllerUiApiName, method);
  }

  void on(const std::string& method, Handler handler) {
    const std::string channel = channelOf(method);
    channels_[method] = channel;
    messenger_.SetMessageHandler(channel, [this, method, handler = std::move(handler)](
                                              const kestrune::engine::Bytes& message,
                                              kestrune::engine::BinaryReplyPtr reply) {
      Args args;
      if (!message.empty()) {
        auto decoded = codec().DecodeMessage(message);
        if (const auto* list = decoded ? decoded->GetIf<Args>() : nullptr) args = *list;
      }
      calls_[method].push_back(args);
      std::optional<Value> value = handler(args);
      if (value) {
        reply->Send(codec().EncodeMessage(Value(Args{*value})));
      } else {
        held_[method].push_back(std::move(reply));
      }
    });
  }
  // Always answers with `value`.
  void answer(const std::string& method, Value value) {
    on(method, [value](const Args&) { return std::optional<Value>(value); });
  }
  // Answers every request with an error reply.
  void fail(const std::string& method, const std::string& code = "host-error", Value details = Value()) {
    const std::string channel = channelOf(method);
    channels_[method] = channel;
    messenger_.SetMessageHandler(channel, [this, method, code, details](const kestrune::engine::Bytes&,
                                                                        kestrune::engine::BinaryReplyPtr reply) {
      calls_[method].emplace_back();
      reply->Send(codec().EncodeMessage(Value(Args{Value(code), Value(std::string("refused")), details})));
    });
  }
  // Holds every reply until release().
  void hold(const std::string& method) {
    on(method, [](const Args&) { return std::optional<Value>(); });
  }
  // Answers the oldest held reply of `method` with [value]; false when none is held.
  bool release(const std::string& method, Value value) {
    auto& queue = held_[method];
    if (queue.empty()) return false;
    auto reply = std::move(queue.front());
    queue.pop_front();
    reply->Send(codec().EncodeMessage(Value(Args{std::move(value)})));
    return true;
  }
  size_t heldCount(const std::string& method) { return held_[method].size(); }

  const std::vector<Args>& calls(const std::string& method) { return calls_[method]; }
  size_t callCount(const std::string& method) { return calls_[method].size(); }
  // The message argument of call `index` of `method`.
  template <typename M>
  M argument(const std::string& method, size_t index) {
    return *kestrune::app::MessageFromValue<M>(calls_[method].at(index).at(0));
  }

  // Sends one of the host's callbacks, as the host does: [event].
  void sendCallback(const std::string& method, Value event) {
    messenger_.Send(channelOf(method), codec().EncodeMessage(Value(Args{std::move(event)})),
                    [](const kestrune::engine::Bytes&) {});
  }

  static const kestrune::app::BridgeMessageCodec& codec() { return kestrune::app::BridgeMessageCodec::Instance(); }

 private:
  kestrune::engine::EngineMessenger& messenger_;
  std::map<std::string, std::string> channels_;
  std::map<std::string, std::vector<Args>> calls_;
  std::map<std::string, std::deque<kestrune::engine::BinaryReplyPtr>> held_;
};

// Runs the main loop until `flag` is set.
inline bool waitFor(const bool& flag) {
  return kestrune::testing::RunMainLoopUntil([&] { return flag; });
}

}  // namespace kestrune::test
