/*
 * Wraps a method channel for calls and an optional second one for events, tying both to the life
 * of this object. A shared flag guards late replies, while the event handler holds a bare this and
 * has to be removed in the destructor.
 */
#include "app/core/desktop/plugin_channel.h"

namespace kestrune {

PluginChannel::PluginChannel(engine::BinaryMessenger* messenger, std::string channel, std::string eventsChannel)
    : messenger_(messenger) {
  if (!messenger_) return;
  channel_ = std::make_unique<engine::MethodChannel>(messenger_, std::move(channel));
  if (!eventsChannel.empty()) events_ = std::make_unique<engine::MethodChannel>(messenger_, std::move(eventsChannel));
}

PluginChannel::~PluginChannel() {
  *alive_ = false;
  if (events_ && handler_) events_->SetMethodCallHandler(nullptr);
}

void PluginChannel::call(const std::string& method, engine::EncodableValue arguments,
                         std::function<void(const Result&)> done) {
  if (!channel_) {
    if (done) done(Result::Error("no-host", "No native host is running."));
    return;
  }
  if (!done) {
    channel_->InvokeMethod(method, std::move(arguments));
    return;
  }
  channel_->InvokeMethod(method, std::move(arguments),
                         [alive = std::weak_ptr<bool>(alive_), done = std::move(done)](const Result& result) {
                           // The weak pointer does not keep the flag alive: once the object is
                           // gone the lock fails, and done is dropped, not called with an error.
                           if (auto a = alive.lock(); a && *a) done(result);
                         });
}

void PluginChannel::setEventHandler(EventHandler handler) {
  handler_ = std::move(handler);
  if (!events_) return;
  if (!handler_) {
    events_->SetMethodCallHandler(nullptr);
    return;
  }
  events_->SetMethodCallHandler(
      [this](const engine::MethodCall& call, std::shared_ptr<engine::MethodResultSink> result) {
        // The host gets its reply before the handler runs, so the handler's work cannot delay or
        // change it.
        result->Success();
        if (handler_) handler_(call.method, call.arguments);
      });
}

}  // namespace kestrune
