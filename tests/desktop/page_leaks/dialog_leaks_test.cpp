// Every dialog of the window under the whole-stack leak check. The dialogs open on clicks inside
// pages, which the page runs cannot reach from outside; so this program starts itself once per
// dialog (main.cpp, --show-dialog NAME; a few such runs side by side) with the whole-stack check:
// the application composed in a window as the host composes it, the dialog opened as its page
// opens it, shown, closed, the application ended. Whatever the dialog leaked on the way fails that
// run's exit status (23), and the case names the dialog.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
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

// The dialog runs, side by side. A whole-stack run spends most of its time starting the composed
// application, so one after another they took the program minutes; a few at once (half the cores,
// at least two) take about as long as the slowest. Each run has a network namespace of its own, as
// the room's default ports are one per namespace, and its own log; a case waits for its dialog's.
class DialogRuns {
 public:
  struct Run {
    std::string name;
    std::string log;
    GSubprocess* process = nullptr;
    gint64 startedAt = 0;
    bool ended = false;
  };
  // A whole-stack run starts about three times slower; a loaded machine slower still.
  static constexpr gint64 kRunDeadlineUs = gint64{300} * G_USEC_PER_SEC;

  static DialogRuns& instance() {
    static DialogRuns runs;
    return runs;
  }
  // The run of `name`, once it has ended or passed its deadline (then it is stopped: `ended` false).
  Run& awaitRun(const std::string& name) {
    Run* run = nullptr;
    for (Run& r : runs_) {
      if (r.name == name) run = &r;
    }
    if (run == nullptr) {  // a case this program did not plan (not in the filter it was given)
      runs_.push_back({name, home_.path() + "/" + name + ".log"});
      run = &runs_.back();
    }
    waitUntil(
        [&] {
          pump();
          return run->ended || (run->process != nullptr && g_get_monotonic_time() - run->startedAt > kRunDeadlineUs);
        },
        static_cast<int>(runs_.size()) * static_cast<int>(kRunDeadlineUs / 1000) + 60000);
    if (!run->ended && run->process != nullptr) g_subprocess_force_exit(run->process);
    return *run;
  }

 private:
  DialogRuns() {
    // The dialogs of the cases this run of the program holds (a filter may pick a few).
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    for (int i = 0; suite != nullptr && i < suite->total_test_count(); ++i) {
      const ::testing::TestInfo* info = suite->GetTestInfo(i);
      if (!info->should_run()) continue;
      const std::string test = info->name();
      const std::string name = test.substr(test.rfind('/') + 1);
      runs_.push_back({name, home_.path() + "/" + name + ".log"});
    }
    const char* source = g_getenv("KESTRUNE_SOURCE_DIR");
    inNetns_ = std::string(source ? source : ".") + "/scripts/in_netns.sh";
    gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    program_ = self ? self : "";
    g_free(self);
  }
  ~DialogRuns() {
    for (Run& r : runs_) {
      if (r.process != nullptr) {
        if (!r.ended) g_subprocess_force_exit(r.process);
        g_object_unref(r.process);
      }
    }
  }
  // Notes the runs that ended and starts waiting ones while fewer than the limit run.
  void pump() {
    int running = 0;
    for (Run& r : runs_) {
      if (r.process != nullptr && !r.ended) {
        if (g_subprocess_get_identifier(r.process) == nullptr) {
          g_subprocess_wait(r.process, nullptr, nullptr);
          r.ended = true;
        } else {
          ++running;
        }
      }
    }
    const int limit = std::max(2, static_cast<int>(g_get_num_processors()) / 2);
    for (Run& r : runs_) {
      if (running >= limit) break;
      if (r.process != nullptr) continue;
      start(r);
      ++running;
    }
  }
  void start(Run& run) {
    g_autoptr(GSubprocessLauncher) launcher =
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDERR_MERGE));
    g_subprocess_launcher_set_stdout_file_path(launcher, run.log.c_str());
    for (const auto& [name, value] : leakCheckedEnvironment()) {
      g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    }
    run.startedAt = g_get_monotonic_time();
    GError* error = nullptr;
    run.process = g_subprocess_launcher_spawn(launcher, &error, "bash", inNetns_.c_str(), "--fresh", program_.c_str(),
                                              kShowDialogArgument, run.name.c_str(), nullptr);
    if (run.process == nullptr) {
      std::fprintf(stderr, "the run with the %s dialog did not start: %s\n", run.name.c_str(), error->message);
      g_error_free(error);
      run.process = nullptr;
      run.ended = true;
    }
  }

  Home home_;  // the runs' logs
  std::string inNetns_;
  std::string program_;
  std::deque<Run> runs_;
};

class DialogLeaks : public ::testing::TestWithParam<DialogOpening> {};

TEST_P(DialogLeaks, ShowingTheDialogLeaksNothing) {
  const DialogOpening& dialog = GetParam();
  DialogRuns::Run& run = DialogRuns::instance().awaitRun(dialog.name);
  ASSERT_NE(run.process, nullptr) << "the run with the " << dialog.name << " dialog did not start";
  const std::string output = runTool({"cat", run.log});
  ASSERT_TRUE(run.ended) << "the run with the " << dialog.name << " dialog did not end: " << output;
  ASSERT_TRUE(g_subprocess_get_if_exited(run.process)) << output;
  const int status = g_subprocess_get_exit_status(run.process);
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
