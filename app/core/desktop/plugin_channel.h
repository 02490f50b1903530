#pragma once
// The application's end of one desktop plugin: calls on the plugin's channel and, where the plugin
// reports events, a handler on its events channel. Without a messenger (no native host) every call
// fails at once with "no-host". Answers never reach an object that has gone away.

#include <functional>
#include <memory>
#include <string>

#include "engine/method_channel.h"

namespace kestrune {

class PluginChannel {
 public:
  using Result = engine::MethodResult;
  using EventHandler = std::function<void(const std::string& event, const engine::EncodableValue& arguments)>;

  PluginChannel(engine::BinaryMessenger* messenger, std::string channel, std::string eventsChannel = {});
  ~PluginChannel();
  PluginChannel(const PluginChannel&) = delete;
  PluginChannel& operator=(const PluginChannel&) = delete;

  void call(const std::string& method, engine::EncodableValue arguments = {},
            std::function<void(const Result&)> done = nullptr);
  // Replaces the handler of the plugin's events (null: none).
  void setEventHandler(EventHandler handler);
  bool hasHost() const { return messenger_ != nullptr; }

 private:
  engine::BinaryMessenger* messenger_;
  std::unique_ptr<engine::MethodChannel> channel_;
  std::unique_ptr<engine::MethodChannel> events_;
  EventHandler handler_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
