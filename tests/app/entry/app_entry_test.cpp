#include "app/app_entry.h"

#include <gtest/gtest.h>

#include "engine/engine_messenger.h"
#include "engine/method_channel.h"
#include "tests/support/main_loop.h"

namespace {

using kestrune::engine::EngineMessenger;
using kestrune::engine::MethodCall;
using kestrune::engine::MethodChannel;
using kestrune::engine::MethodResultSink;

// A window with a box, standing in for the engine's view.
struct FakeHost {
  FakeHost() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    container = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), container);
    gtk_widget_show(container);
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
  }
  ~FakeHost() { gtk_widget_destroy(window); }

  KestruneEngineContext Context(const std::vector<const char*>& argv) {
    KestruneEngineContext context{};
    context.version = KESTRUNE_ENGINE_CONTEXT_VERSION;
    context.messenger = &messenger;
    context.argc = static_cast<int>(argv.size()) - 1;
    context.argv = argv.data();
    context.container = container;
    context.assets_dir = "/nonexistent";
    return context;
  }

  EngineMessenger messenger;
  GtkWidget* window;
  GtkWidget* container;
};

TEST(AppEntry, KeepsArgumentsAndHidesTheSplashAfterItsFirstFrame) {
  FakeHost host;
  std::vector<std::string> calls;
  MethodChannel splash(&host.messenger, "kestrune/splash");
  splash.SetMethodCallHandler([&](const MethodCall& call, std::shared_ptr<MethodResultSink> result) {
    calls.push_back(call.method);
    result->Success();
  });
  std::vector<const char*> argv = {"--room-port", "27000", nullptr};
  KestruneEngineContext context = host.Context(argv);
  ASSERT_EQ(kestrune_app_main(&context), 0);
  EXPECT_EQ(kestrune::app::EntrypointArguments(), (std::vector<std::string>{"--room-port", "27000"}));

  GList* children = gtk_container_get_children(GTK_CONTAINER(host.container));
  EXPECT_EQ(g_list_length(children), 1u) << "the application builds its root into the container";
  g_list_free(children);

  kestrune::testing::DrainMainLoop();
  EXPECT_TRUE(calls.empty()) << "nothing is drawn before the window shows";
  gtk_widget_show(host.window);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !calls.empty(); }));
  kestrune::testing::DrainMainLoop();
  EXPECT_EQ(calls, std::vector<std::string>{"hide"}) << "once, at the first frame only";
}

TEST(AppEntry, AHostWithoutSplashIsFine) {
  FakeHost host;
  std::vector<const char*> argv = {nullptr};
  KestruneEngineContext context = host.Context(argv);
  ASSERT_EQ(kestrune_app_main(&context), 0);
  EXPECT_TRUE(kestrune::app::EntrypointArguments().empty());
  gtk_widget_show(host.window);
  kestrune::testing::RunMainLoopUntil([&] { return gtk_widget_get_mapped(host.window); });
  kestrune::testing::DrainMainLoop();  // the unanswered splash call must come back quietly
  context.version = KESTRUNE_ENGINE_CONTEXT_VERSION + 1;
  EXPECT_NE(kestrune_app_main(&context), 0);
}

}  // namespace
