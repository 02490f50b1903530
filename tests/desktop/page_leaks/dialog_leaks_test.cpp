// Every dialog of the window under the whole-stack leak check. The dialogs open on clicks inside
// pages, which the page runs cannot reach from outside; so this program starts itself once per
// dialog (main.cpp, --show-dialog NAME) with the whole-stack check: the application composed in
// a window as the host composes it, the dialog opened as its page opens it, shown, closed, the
// application ended. Whatever the dialog leaked on the way fails that run's exit status (23), and
// the case names the dialog.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/app_entry.h"
#include "app/core/di/app_lifecycle.h"
#include "app/core/di/service_registry.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/second_screen/second_screen_cubit.h"
#include "app/core/update/app_update_dialog.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/hardware_qr_code_box.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/language_picker.h"
#include "app/core/views/root_navigator.h"
#include "app/features/cockpit_theme/cockpit_theme_studio_dialog.h"
#include "app/features/home/home_cubit.h"
#include "app/features/home/player_slot_dialog.h"
#include "app/features/layout/layout_editor_cubit.h"
#include "app/features/layout/layout_studio_panels.h"
#include "app/features/onboarding/onboarding_presenter.h"
#include "app/features/permissions/permission_cubit.h"
#include "app/features/profile/profile_section.h"
#include "app/features/second_screen/second_screen_config_dialog.h"
#include "app/shell/bootstrap.h"
#include "engine/engine_messenger.h"
#include "tests/desktop/desktop_process.h"
#include "tests/desktop/page_leaks/dialog_leaks.h"
#include "tests/support/main_loop.h"
#include "tests/support/widget_tree.h"

namespace kestrune::desktop_test {
namespace {

// The application in a window of this process, composed as the host composes it, in `home`.
class ComposedForLeaks {
 public:
  explicit ComposedForLeaks(const Home& home) {
    const std::string& h = home.path();
    setenv("HOME", h.c_str(), 1);
    setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (h + "/cache").c_str(), 1);
    application_ = gtk_application_new("io.kestrune.desktop.dialog_leaks", G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(application_), nullptr, nullptr);
    window_ = gtk_application_window_new(application_);
    g_object_ref_sink(window_);
    gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 800);
    container_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), container_);
    gtk_widget_show(container_);
    const char* bundle = g_getenv("KESTRUNE_BUNDLE_DIR");
    assets_ = std::string(bundle ? bundle : ".") + "/data/ui_assets";
    KestruneEngineContext context{};
    context.version = KESTRUNE_ENGINE_CONTEXT_VERSION;
    context.messenger = messenger_.get();
    context.argc = 0;
    context.argv = argv_;
    context.container = container_;
    context.assets_dir = assets_.c_str();
    started_ = kestrune_app_main(&context) == 0;
    gtk_widget_show(window_);
  }
  ~ComposedForLeaks() {
    resetBootstrap();
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    testing::DrainMainLoop();
    g_object_unref(application_);
  }
  bool started() const { return started_; }
  Gtk::Window& window() { return *Glib::wrap(GTK_WINDOW(window_)); }
  // A mapped widget of that name in the window, or nullptr once the time is up.
  Gtk::Widget* waitFor(const std::string& name) {
    Gtk::Widget* found = nullptr;
    testing::RunMainLoopUntil(
        [&] {
          found = findWidgetByName(window(), name);
          return found && found->get_mapped();
        },
        60000);
    return found && found->get_mapped() ? found : nullptr;
  }

 private:
  std::shared_ptr<engine::EngineMessenger> messenger_ = std::make_shared<engine::EngineMessenger>();
  const char* argv_[1] = {nullptr};
  std::string assets_;
  GtkApplication* application_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* container_ = nullptr;
  bool started_ = false;
};

bool dialogShowing() { return RootNavigator::dialogs() && RootNavigator::dialogs()->isShowing(); }
bool waitForDialog() { return testing::RunMainLoopUntil(dialogShowing, 60000); }

// A connected player in the room (a friend the room finds), or nullopt.
std::optional<RoomPlayerSlot> aPlayer() {
  auto room = getIt().get<PairingRoomCubit>();
  room->simulateFriendScan();
  testing::RunMainLoopUntil([&] { return room->state().connectedPlayerCount() >= 1; }, 60000);
  for (const RoomPlayerSlot& slot : room->state().players) {
    if (slot.isConnected) return slot;
  }
  return std::nullopt;
}

// The settings page's profile section (the dialogs of the account open from it).
ProfileSection* profileSection(ComposedForLeaks& app) {
  getIt().get<HomeCubit>()->selectSettingsCategory(SettingsCategory::profile);
  RootNavigator::go("/settings");
  if (!app.waitFor("settings_tab_page")) return nullptr;
  ProfileSection* found = nullptr;
  testing::RunMainLoopUntil(
      [&] {
        auto all = widget_tree::all<ProfileSection>(app.window());
        found = all.empty() ? nullptr : all.front();
        return found != nullptr;
      },
      60000);
  return found;
}

struct DialogOpening {
  const char* name;
  std::function<bool(ComposedForLeaks&)> open;  // true once the dialog shows
};

const std::vector<DialogOpening>& dialogOpenings() {
  static const std::vector<DialogOpening> openings = {
      {"PlayerSlot",
       [](ComposedForLeaks&) {
         auto player = aPlayer();
         if (!player) return false;
         auto room = getIt().get<PairingRoomCubit>();
         PlayerSlotDialogActions actions;
         actions.openSecondScreen = [](int) {};
         actions.openLayoutStudio = [](int) {};
         actions.openThemeStudio = [](int) {};
         actions.localUserName = [] { return std::string(); };
         showPlayerSlotDialog(*RootNavigator::dialogs(), room, *player, room->state().baseRelayPort, actions);
         return waitForDialog();
       }},
      {"SecondScreen",
       [](ComposedForLeaks&) {
         std::shared_ptr<PermissionCubit> permissions =
             getIt().isRegistered<PermissionCubit>() ? getIt().get<PermissionCubit>() : nullptr;
         showSecondScreenConfigDialog(*RootNavigator::dialogs(), getIt().get<SecondScreenCubit>(), permissions);
         return waitForDialog();
       }},
      {"ThemeStudio", [](ComposedForLeaks&) { return showCockpitThemeStudio(1) != nullptr && waitForDialog(); }},
      {"ThemeStudioImport",
       [](ComposedForLeaks& app) {
         CockpitThemeStudioDialog* studio = showCockpitThemeStudio(1);
         if (!studio || !waitForDialog()) return false;
         studio->openImportPrompt();
         return app.waitFor("theme_import_prompt") != nullptr;
       }},
      {"LanguagePicker",
       [](ComposedForLeaks&) {
         showLanguagePicker(languagePickerEntries(), "en", [](const std::string&) {});
         return waitForDialog();
       }},
      {"AppUpdate",
       [](ComposedForLeaks&) {
         auto updates = currentAppUpdate();
         if (!updates) return false;
         showAppUpdateDialog(*RootNavigator::dialogs(), updates);
         return waitForDialog();
       }},
      {"SaveTemplate",
       [](ComposedForLeaks&) {
         showSaveTemplateDialogOn(*RootNavigator::dialogs(), getIt().get<LayoutEditorCubit>(), /*isPublic=*/false);
         return waitForDialog();
       }},
      {"QrCodeZoomed",
       [](ComposedForLeaks&) {
         HardwareQrCodeBox::showZoomed("kestrune://pair?code=123456");
         return waitForDialog();
       }},
      {"EditProfile",
       [](ComposedForLeaks& app) {
         ProfileSection* section = profileSection(app);
         if (!section) return false;
         section->openEditProfileDialog();
         return waitForDialog();
       }},
      {"AddBackground",
       [](ComposedForLeaks& app) {
         ProfileSection* section = profileSection(app);
         if (!section) return false;
         section->openAddBackgroundDialog();
         return waitForDialog();
       }},
      {"DeleteAccount",
       [](ComposedForLeaks& app) {
         ProfileSection* section = profileSection(app);
         if (!section) return false;
         section->openDeleteAccountDialog();
         return waitForDialog();
       }},
  };
  return openings;
}

void PrintTo(const DialogOpening& dialog, std::ostream* out) { *out << dialog.name; }

class DialogLeaks : public ::testing::TestWithParam<DialogOpening> {};

TEST_P(DialogLeaks, ShowingTheDialogLeaksNothing) {
  const DialogOpening& dialog = GetParam();
  Home home;
  std::vector<std::pair<std::string, std::string>> env = leakCheckedEnvironment();
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  ASSERT_NE(self, nullptr);
  const std::string program = self;
  g_free(self);
  const std::string log = home.path() + "/" + dialog.name + ".log";
  g_autoptr(GSubprocessLauncher) launcher =
      g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDERR_MERGE));
  g_subprocess_launcher_set_stdout_file_path(launcher, log.c_str());
  for (const auto& [name, value] : env) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  g_autoptr(GSubprocess) run =
      g_subprocess_launcher_spawn(launcher, nullptr, program.c_str(), kShowDialogArgument, dialog.name, nullptr);
  ASSERT_NE(run, nullptr);
  // A whole-stack run starts about three times slower; a loaded machine slower still.
  ASSERT_TRUE(waitUntil([&] { return g_subprocess_get_identifier(run) == nullptr; }, 300000))
      << "the run with the " << dialog.name << " dialog did not end";
  g_subprocess_wait(run, nullptr, nullptr);
  std::string output = runTool({"cat", log});
  ASSERT_TRUE(g_subprocess_get_if_exited(run)) << output;
  const int status = g_subprocess_get_exit_status(run);
  const bool leaked = output.find("LeakSanitizer: detected memory leaks") != std::string::npos;
  EXPECT_FALSE(leaked) << "the " << dialog.name << " dialog leaked (LeakSanitizer's report): " << output;
  EXPECT_NE(status, 3) << "the " << dialog.name << " dialog did not show: " << output;
  if (!leaked && status != 3) EXPECT_EQ(status, 0) << "the run with the " << dialog.name << " dialog: " << output;
}

INSTANTIATE_TEST_SUITE_P(Window, DialogLeaks, ::testing::ValuesIn(dialogOpenings()),
                         [](const ::testing::TestParamInfo<DialogOpening>& info) { return std::string(info.param.name); });

}  // namespace

int showDialogAndEnd(const std::string& name) {
  const DialogOpening* opening = nullptr;
  for (const DialogOpening& o : dialogOpenings()) {
    if (name == o.name) opening = &o;
  }
  if (!opening) {
    std::fprintf(stderr, "no dialog named %s\n", name.c_str());
    return 2;
  }
  gtk_init(nullptr, nullptr);
  int status = 0;
  {
    Home home;
    ComposedForLeaks app(home);
    if (!app.started() || !app.waitFor("home_header_bar")) {
      std::fprintf(stderr, "the application did not show its home page\n");
      status = 4;
    } else if (!opening->open(app)) {
      status = 3;
    } else {
      std::printf("shown: the %s dialog\n", name.c_str());
      for (int i = 0; i < 5 && dialogShowing(); ++i) {
        RootNavigator::dialogs()->close();
        testing::RunMainLoopUntil([] { return !dialogShowing(); }, 10000);
      }
      testing::DrainMainLoop();
    }
  }
  testing::DrainMainLoop();
  return status;
}

}  // namespace kestrune::desktop_test
