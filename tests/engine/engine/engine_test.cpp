/*
 * The tests cover how a project derives its paths from the executable, how a failed start is
 * reported, and what happens when an engine is destroyed. None of them starts an application: Run
 * is called only where it must fail, and the shutdown test works on an engine that never ran.
 * There, plugins and handlers record their own release, so the order can be read afterwards.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include "tests/support/main_loop.h"

namespace kestrune::engine {
namespace {

TEST(Project, FindsLibrariesAndAssetsBesideTheExecutable) {
  // Dropping the file name leaves /opt/kestrune, and the library and data paths are built from
  // that.
  Project project = Project::ForExecutable("/opt/kestrune/kestrune_desktop");
  EXPECT_EQ(project.bundle_dir(), "/opt/kestrune");
  EXPECT_EQ(project.lib_dir(), "/opt/kestrune/lib");
  EXPECT_EQ(project.app_library_path(), "/opt/kestrune/lib/libkestrune_app.so");
  EXPECT_EQ(project.data_dir(), "/opt/kestrune/data");
  EXPECT_EQ(project.assets_dir(), "/opt/kestrune/data/ui_assets");
  // the test program itself stands in for the host here
  std::optional<std::string> self = Project::RunningExecutable();
  ASSERT_TRUE(self.has_value());
  // The substring keeps its final slash, so one is added to the bundle directory before comparing.
  EXPECT_EQ(Project::ForRunningExecutable().bundle_dir() + "/", self->substr(0, self->rfind('/') + 1));
}

TEST(Engine, ReportsWhyTheApplicationCouldNotBeLoaded) {
  Project project = Project::ForExecutable("/nonexistent/kestrune_desktop");
  Engine engine(project, nullptr);
  std::string error;
  EXPECT_FALSE(engine.Run(nullptr, &error));
  EXPECT_FALSE(engine.running());
  EXPECT_NE(error.find("/nonexistent/lib/libkestrune_app.so"), std::string::npos) << error;

  // a library without the entry point is refused too
  project.set_app_library_path("libgtk-3.so.0");
  Engine other(project, nullptr);
  EXPECT_FALSE(other.Run(nullptr, &error));
  // Naming the missing symbol tells this failure apart from a library that could not be opened.
  EXPECT_NE(error.find("kestrune_app_main"), std::string::npos) << error;
}

TEST(Engine, ShutdownReleasesPluginsNewestFirstThenStopsTheMessenger) {
  auto engine = std::make_unique<Engine>(Project::ForExecutable("/x/kestrune_desktop"), nullptr);
  std::vector<std::string> released;
  // The destructor writes the name, so the log lists plugins in order of destruction. The log must
  // outlive each plugin that points to it.
  struct Plugin {
    Plugin(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
    ~Plugin() { log->push_back(name); }
    std::vector<std::string>* log;
    std::string name;
  };
  std::shared_ptr<PluginRegistrar> late;
  int handlersReleased = 0;
  for (const char* name : {"deep_links", "tray", "window_manager"}) {
    std::shared_ptr<PluginRegistrar> registrar = engine->GetRegistrarForPlugin(name);
    EXPECT_EQ(registrar->plugin_name(), name);
    EXPECT_EQ(registrar->messenger(), engine->messenger().get());
    // The registrar receives the only reference, so the plugin dies when the registrar lets it go.
    registrar->KeepAlive(std::make_shared<Plugin>(&released, name));
    // Each handler holds a piece that counts its release.
    auto held = std::shared_ptr<int>(new int(0), [&handlersReleased](int* p) {
      ++handlersReleased;
      delete p;
    });
    registrar->messenger()->SetMessageHandler(name, [held](const Bytes&, BinaryReplyPtr) {});
    late = registrar;
  }
  // Two of the three registrars are no longer referenced by the test, yet no plugin has gone, so
  // the engine itself keeps them.
  EXPECT_TRUE(released.empty());
  // This reference keeps the messenger alive past the engine. The handler count of 3 below
  // therefore comes from stopping the messenger, not from destroying it.
  std::shared_ptr<EngineMessenger> messenger = engine->messenger();
  engine.reset();
  EXPECT_EQ(released, (std::vector<std::string>{"window_manager", "tray", "deep_links"}));
  EXPECT_EQ(handlersReleased, 3) << "the messenger let its handlers go";

  // a registrar kept past shutdown refuses new plugins and its messenger drops messages
  late->KeepAlive(std::make_shared<Plugin>(&released, "late"));
  EXPECT_EQ(released.back(), "late");
  bool replied = false;
  // "tray" had a handler before shutdown. Now the sender does not even get the empty answer of an
  // unhandled channel.
  late->messenger()->Send("tray", Bytes{1}, [&](const Bytes&) { replied = true; });
  kestrune::testing::DrainMainLoop();
  EXPECT_FALSE(replied);
}

}  // namespace
}  // namespace kestrune::engine
