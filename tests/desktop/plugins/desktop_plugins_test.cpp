// The host halves of the desktop plugins in this process, on a real window under Xvfb, called
// through their application halves over the messenger.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>

#include "app/core/desktop/desktop_services.h"
#include "engine/desktop_plugin_channels.h"
#include "engine/engine_messenger.h"
#include "engine/view.h"
#include "linux/runner/plugins/plugin_support.h"
#include "tests/support/main_loop.h"

namespace kestrune {
namespace {

using engine::MethodChannel;
using engine::MethodResult;

// A hidden window holding an engine view (never realized, so no application starts), with the
// plugins registered against it as the host does.
class PluginHost : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Project project = engine::Project::ForRunningExecutable();
    project.set_entrypoint_arguments({"--verbose", "kestrune://pair?token=abc", "kestrune://second"});
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = GTK_WIDGET(kestrune_engine_view_new(project));
    gtk_container_add(GTK_CONTAINER(window_), view_);
    store_ = std::make_shared<engine::PluginRegistrar::Store>();
    for (auto registration : {kestrune_plugins::RegisterDeepLinksPlugin, kestrune_plugins::RegisterFileChooserPlugin,
                              kestrune_plugins::RegisterScreenInfoPlugin, kestrune_plugins::RegisterUrlOpenerPlugin}) {
      registration(std::make_shared<engine::PluginRegistrar>("test", messenger_, view_, store_));
    }
  }
  void TearDown() override {
    store_->Close();
    gtk_widget_destroy(window_);
    testing::DrainMainLoop();
  }

  // A raw call on a plugin's channel, as any caller could make it.
  MethodResult call(const char* channel, const char* method, engine::EncodableValue arguments) {
    std::optional<MethodResult> result;
    MethodChannel(messenger_.get(), channel).InvokeMethod(method, std::move(arguments), [&](const MethodResult& r) {
      result = r;
    });
    EXPECT_TRUE(testing::RunMainLoopUntil([&] { return result.has_value(); }));
    return result.value_or(MethodResult{});
  }

  std::shared_ptr<engine::EngineMessenger> messenger_ = std::make_shared<engine::EngineMessenger>();
  std::shared_ptr<engine::PluginRegistrar::Store> store_;
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
};

TEST_F(PluginHost, UrlOpenerRefusesEveryOtherScheme) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "kestrune://pair", "ftp://example.org",
                          "/usr/bin/xterm", "smb://host/share", "https://"}) {
    SCOPED_TRACE(url);
    MethodResult raw = call(engine::plugins::kUrlOpenerChannel, "openUrl", url);
    EXPECT_EQ(raw.kind, MethodResult::Kind::kError);
    EXPECT_EQ(raw.code, "unsupported-url") << "refused by the host itself, whatever the caller checked";
    std::optional<bool> opened;
    UrlOpener(messenger_.get()).openUrl(url, [&](bool ok) { opened = ok; });
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return opened.has_value(); }));
    EXPECT_FALSE(*opened);
  }
  EXPECT_EQ(call(engine::plugins::kUrlOpenerChannel, "openUrl", 42).code, "unsupported-url");
}

TEST_F(PluginHost, FolderOpenerOpensNothingButAnExistingFolder) {
  g_autofree char* dir = g_dir_make_tmp("kestrune-open-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string folder = dir;
  const std::string file = folder + "/run-me.sh";
  std::ofstream(file) << "#!/bin/sh\n";
  for (const std::string& path : {file, folder + "/missing", std::string("relative/folder"), std::string("")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(call(engine::plugins::kUrlOpenerChannel, "openFolder", path).code, "not-a-folder");
  }
  EXPECT_EQ(call(engine::plugins::kUrlOpenerChannel, "openFolder", 42).code, "not-a-folder");
  std::optional<bool> opened;
  UrlOpener(messenger_.get()).openFolder("relative/folder", [&](bool ok) { opened = ok; });
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return opened.has_value(); }));
  EXPECT_FALSE(*opened) << "refused before anything is sent";
  g_remove(file.c_str());
  g_rmdir(dir);
}

// Finds the dialog the file chooser opened (without a portal it is a GTK dialog in this process).
GtkDialog* openDialog() {
  GtkDialog* found = nullptr;
  testing::RunMainLoopUntil([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_DIALOG(w->data);
    }
    g_list_free(windows);
    return found != nullptr;
  });
  return found;
}

TEST_F(PluginHost, FileChooserAnswersNothingOnCancelAndThePathOnAccept) {
  FileChooser chooser(messenger_.get());
  bool answered = false;
  std::optional<std::string> path = "unset";
  chooser.openFile({.title = "Import Theme", .extensions = {"kttheme"}}, [&](std::optional<std::string> p) {
    path = p;
    answered = true;
  });
  GtkDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Import Theme");
  gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return answered; }));
  EXPECT_EQ(path, std::nullopt);

  gchar* dir = g_dir_make_tmp("kestrune-chooser-XXXXXX", nullptr);
  answered = false;
  chooser.saveFile({.title = "Export Theme", .initialDirectory = dir, .suggestedName = "neon.kttheme"},
                   [&](std::optional<std::string> p) {
                     path = p;
                     answered = true;
                   });
  dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  // the dialog reads its folder in the background; answering before that would save elsewhere
  ASSERT_TRUE(testing::RunMainLoopUntil([&] {
    g_autofree gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    return g_strcmp0(folder, dir) == 0;
  }));
  gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return answered; }));
  EXPECT_EQ(path, std::string(dir) + "/neon.kttheme");
  g_rmdir(dir);
  g_free(dir);
}

TEST_F(PluginHost, ScreenAndStartLink) {
  std::optional<ScreenInfo> screen;
  bool answered = false;
  ScreenInfoReader reader(messenger_.get());
  reader.getWindowScreen([&](std::optional<ScreenInfo> s) {
    screen = s;
    answered = true;
  });
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return answered; }));
  ASSERT_TRUE(screen.has_value());
  GdkRectangle geometry;
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &geometry);
  EXPECT_EQ(screen->frame.width, geometry.width);
  EXPECT_EQ(screen->frame.height, geometry.height);
  EXPECT_GE(screen->scaleFactor, 1);

  std::optional<std::string> link;
  answered = false;
  DeepLinks links(messenger_.get());
  links.getInitialLink([&](std::optional<std::string> l) {
    link = l;
    answered = true;
  });
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return answered; }));
  EXPECT_EQ(link, "kestrune://pair?token=abc") << "the first of the program's own links it was started with";
}

// The view is the application's container, never a focus stop of its own: Tab from one control of
// the application reaches the next one (a focusable container would take the focus itself and
// the keys typed after Tab would go nowhere), and giving the view the focus gives it to the
// application's first control.
TEST(EngineView, TabMovesBetweenTheApplicationsControlsAndNeverStopsOnTheView) {
  // A shown window (focus moves only between mapped controls); the view finds no application
  // library beside this test program, so nothing starts in it.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = GTK_WIDGET(kestrune_engine_view_new(engine::Project::ForRunningExecutable()));
  gtk_container_add(GTK_CONTAINER(window), view);
  GtkWidget* container = kestrune_engine_view_get_container(KESTRUNE_ENGINE_VIEW(view));
  GtkWidget* email = gtk_entry_new();
  GtkWidget* password = gtk_entry_new();
  gtk_box_pack_start(GTK_BOX(container), email, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(container), password, FALSE, FALSE, 0);
  gtk_widget_show_all(window);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return gtk_widget_get_mapped(password) != FALSE; }));
  EXPECT_FALSE(gtk_widget_get_can_focus(view));

  gtk_window_set_focus(GTK_WINDOW(window), nullptr);
  gtk_widget_grab_focus(view);
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), email) << "the view kept the focus for itself";
  // Tab and Shift+Tab, as the window's key bindings move the focus.
  g_signal_emit_by_name(window, "move-focus", GTK_DIR_TAB_FORWARD);
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), password) << "Tab from the first field";
  g_signal_emit_by_name(window, "move-focus", GTK_DIR_TAB_BACKWARD);
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), email) << "Shift+Tab from the second field";
  gtk_widget_grab_focus(view);
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), email) << "the focus inside the view stays where it is";
  gtk_widget_destroy(window);
  testing::DrainMainLoop();
}

TEST(PluginsWithoutHost, EveryCallFailsQuietly) {
  bool opened = true;
  UrlOpener(nullptr).openUrl("https://example.org", [&](bool ok) { opened = ok; });
  EXPECT_FALSE(opened);
  std::optional<std::string> path = "unset";
  FileChooser(nullptr).openFile({}, [&](std::optional<std::string> p) { path = p; });
  EXPECT_EQ(path, std::nullopt);
}

}  // namespace
}  // namespace kestrune
