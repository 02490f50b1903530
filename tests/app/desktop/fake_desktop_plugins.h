/*
 * Plays the native side of the window manager and the system tray, so tests can drive the app's
 * plugin clients without a desktop. Each fake answers calls on one channel and logs the method
 * name before it picks a reply, so a refused call is counted too. Events go the other way on a
 * second channel, and the main loop is drained after sending so that the receiver can run before
 * the helper returns. The messenger is passed by address and has to outlive the fake, whose
 * destructor still uses the channel.
 */
#pragma once
// Stand-ins for the host halves of the window manager and tray plugins on the real in-process
// messenger: they record the calls, answer from fields the test sets, and send events.

#include <map>
#include <string>
#include <vector>

#include "engine/desktop_plugin_channels.h"
#include "engine/engine_messenger.h"
#include "engine/method_channel.h"
#include "tests/support/main_loop.h"

namespace kestrune::test {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

class FakeWindowPlugin {
 public:
  explicit FakeWindowPlugin(engine::EngineMessenger& messenger)
      : channel_(&messenger, engine::plugins::kWindowManagerChannel),
        events_(&messenger, engine::plugins::kWindowManagerEventsChannel) {
    // The handler captures this object, which is why the destructor has to remove it. Only the two
    // state queries return data; any other method succeeds with an empty reply.
    channel_.SetMethodCallHandler([this](const engine::MethodCall& call, std::shared_ptr<engine::MethodResultSink> r) {
      calls.push_back(call.method);
      if (call.method == "getState") {
        r->Success(EncodableValue(EncodableMap{{"isMaximized", maximized},
                                               {"isMinimized", minimized},
                                               {"isFullScreen", fullScreen},
                                               {"isAlwaysOnTop", alwaysOnTop},
                                               {"isFocused", true},
                                               {"isPreventClose", false},
                                               {"width", width},
                                               {"height", height}}));
      } else if (call.method == "isMaximized") {
        r->Success(maximized);
      } else {
        // The new value is remembered, so a later state query reports it. The argument has to be a
        // bool, since the pointer is used without a check.
        if (call.method == "setAlwaysOnTop") alwaysOnTop = *call.arguments.GetIf<bool>();
        r->Success();
      }
    });
  }
  ~FakeWindowPlugin() { channel_.SetMethodCallHandler(nullptr); }

  void send(const char* event) {
    events_.InvokeMethod(event);
    testing::DrainMainLoop();
  }
  size_t count(const std::string& method) const {
    size_t n = 0;
    // The comparison yields 0 or 1, which is added to the total.
    for (const auto& c : calls) n += c == method;
    return n;
  }

  bool maximized = false, minimized = false, fullScreen = false, alwaysOnTop = false;
  int64_t width = 1080, height = 680;
  std::vector<std::string> calls;

 private:
  engine::MethodChannel channel_;
  engine::MethodChannel events_;
};

class FakeTrayPlugin {
 public:
  explicit FakeTrayPlugin(engine::EngineMessenger& messenger)
      : channel_(&messenger, engine::plugins::kSystemTrayChannel),
        events_(&messenger, engine::plugins::kSystemTrayEventsChannel) {
    channel_.SetMethodCallHandler([this](const engine::MethodCall& call, std::shared_ptr<engine::MethodResultSink> r) {
      calls.push_back(call.method);
      // Being in the map is enough to fail a method: an entry set to false fails it as well, so it
      // has to be erased to make the method work again.
      if (failing.count(call.method)) {
        r->Error("tray-error", "no tray here");
        return;
      }
      if (call.method == "setContextMenu") {
        std::vector<std::string> labels;
        // The menu has to arrive as a list, because the pointer is used without a check. Items
        // lacking a type or label read as an empty string.
        for (const auto& item : *call.arguments.GetIf<EncodableList>()) {
          labels.push_back(engine::plugins::EntryOr<std::string>(item, "type", "") == "separator"
                               ? "---"
                               : engine::plugins::EntryOr<std::string>(item, "label", ""));
        }
        // Menus are appended and never replaced, so a test can count the rebuilds and compare
        // older ones.
        menus.push_back(labels);
      }
      r->Success();
    });
  }
  ~FakeTrayPlugin() { channel_.SetMethodCallHandler(nullptr); }

  void click(const std::string& key) {
    events_.InvokeMethod("onTrayMenuItemClick", EncodableValue(EncodableMap{{"key", key}}));
    testing::DrainMainLoop();
  }

  std::vector<std::string> calls;
  std::vector<std::vector<std::string>> menus;  // labels of every menu set, separators as "---"
  std::map<std::string, bool> failing;

 private:
  engine::MethodChannel channel_;
  engine::MethodChannel events_;
};

}  // namespace kestrune::test
