// The update dialog on a real overlay under Xvfb, bound to an AppUpdateCubit whose states the test
// sets. KESTRUNE_UPDATE_DIALOG_SHOTS=<folder> saves a picture of each dialog state there.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <fstream>

#include "app/core/update/app_update_dialog.h"
#include "core/src/localization/app_strings.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_dir.h"

namespace kestrune {
namespace {

using testing_support::pump;

// A holder whose state the test sets directly; restart and download are recorded, never run.
class DrivenUpdateCubit : public AppUpdateCubit {
 public:
  explicit DrivenUpdateCubit(AppUpdateEnvironment env) : AppUpdateCubit(std::move(env)) {}
  void set(AppUpdateState state) { emit(std::move(state)); }
};

AppUpdateState stateOf(AppUpdateStatus status, double progress = 0.0) {
  AppUpdateState s = AppUpdateState::initial("1.1.28");
  s.status = status;
  s.latestVersion = "1.2.0";
  s.releaseNotes = "  Faster pairing.\nSecond screen keeps its last frame.  ";
  s.downloadProgress = progress;
  if (status == AppUpdateStatus::error) s.errorMessage = "The update package's signature does not match the release key.";
  if (status == AppUpdateStatus::readyToRestart) s.stagedScriptPath = "/nonexistent/restart_update.json";
  return s;
}

Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) { return findWidgetByName(root, name); }
// The dialog's card (the kit's dialog inside the update dialog).
CustomDialog* cardOf(Gtk::Widget& view) { return dynamic_cast<CustomDialog*>(findNamed(view, "custom_dialog")); }

std::string labelText(Gtk::Widget& root, const std::string& name) {
  auto* label = dynamic_cast<Gtk::Label*>(findNamed(root, name));
  return label ? std::string(label->get_text()) : "<none>";
}

TEST(AppUpdateDialogModelTest, TextsButtonsAndBarFollowTheStatus) {
  const auto& colors = ThemeController::instance().colors();
  struct Case {
    AppUpdateStatus status;
    double progress;
    std::string statusText;
    std::string confirm;
    bool later;
    AppUpdateDialogModel::Action action;
    std::optional<double> bar;
    bool busy;
  };
  const Case cases[] = {
      {AppUpdateStatus::readyToRestart, 1.0, AppStrings::updateDialogReadyBody(), "Restart Now", true,
       AppUpdateDialogModel::Action::restart, std::nullopt, false},
      {AppUpdateStatus::updateAvailable, 0.0, AppStrings::updateDialogReadyBody(), "Restart Now", true,
       AppUpdateDialogModel::Action::download, std::nullopt, false},
      {AppUpdateStatus::downloading, 0.426, "Downloading update package... (43%)", "Downloading (43%)", false,
       AppUpdateDialogModel::Action::none, 0.426, true},
      {AppUpdateStatus::downloading, 0.0, "Downloading update package... (0%)", "Downloading (0%)", false,
       AppUpdateDialogModel::Action::none, 0.02, true},
      {AppUpdateStatus::installing, 1.0, "Installing update, restarting Kestrune...", "Restarting...", false,
       AppUpdateDialogModel::Action::none, std::nullopt, true},
      {AppUpdateStatus::error, 0.5, "Update error: the downloaded update did not pass its checksum or signature check",
       "Restart Now", true, AppUpdateDialogModel::Action::download, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(appUpdateStatusName(c.status));
    const auto m = appUpdateDialogModel(stateOf(c.status, c.progress), colors);
    EXPECT_EQ(m.title, "Update Ready (v1.2.0)");
    EXPECT_EQ(m.subtitle, "Current: v1.1.28  New: v1.2.0");
    EXPECT_EQ(m.notes, "Faster pairing.\nSecond screen keeps its last frame.");
    EXPECT_EQ(m.statusText, c.statusText);
    EXPECT_EQ(m.confirmLabel, c.confirm);
    EXPECT_EQ(m.cancelLabel.has_value(), c.later);
    EXPECT_EQ(m.confirmIcon.has_value(), !c.busy);
    EXPECT_EQ(m.confirmAction, c.action);
    EXPECT_EQ(m.busy, c.busy);
    if (c.busy) EXPECT_EQ(m.progress, c.bar);
    const bool green = c.busy || c.status == AppUpdateStatus::readyToRestart;
    EXPECT_EQ(m.statusColor, c.status == AppUpdateStatus::error ? colors.error : green ? colors.green : colors.textSecondary);
    EXPECT_EQ(m.statusWeight, green ? 600 : 400);
  }
  auto blank = stateOf(AppUpdateStatus::upToDate);
  blank.releaseNotes = "  \n ";
  blank.latestVersion.reset();
  const auto m = appUpdateDialogModel(blank, colors);
  EXPECT_EQ(m.notes, std::nullopt);
  EXPECT_EQ(m.title, "Update Ready (v)");
  EXPECT_EQ(m.statusColor, colors.textSecondary);
  EXPECT_EQ(m.statusWeight, 400);
}

class AppUpdateDialogTest : public ::testing::Test {
 protected:
  AppUpdateDialogTest() {
    AppUpdateEnvironment env;
    env.version = "1.1.28";
    env.backendAddress = "https://127.0.0.1:1";  // a fetch, if any, goes nowhere
    env.backend = [] { return std::shared_ptr<HostedBackendClient>(); };
    env.resultFile = (tmp_.path() / "result.json").string();
    env.spawnDetached = [this](const std::vector<std::string>& argv) -> std::optional<std::string> {
      spawned_.push_back(argv);
      return std::nullopt;
    };
    env.quitApplication = [] {};
    cubit_ = std::make_shared<DrivenUpdateCubit>(env);
    window_.set_size_request(900, 640);
    overlay_.add(background_);
    window_.add(overlay_);
    window_.show_all();
    pump();
  }
  ~AppUpdateDialogTest() override {
    host_.close();
    pump();
  }

  // Lays out and maps the dialog layer at once (an offscreen window waits for its next frame).
  void settle() {
    pump();
    window_.check_resize();
    pump();
  }

  void snap(const std::string& name) {
    const char* folder = g_getenv("KESTRUNE_UPDATE_DIALOG_SHOTS");
    if (!folder) return;
    // Pictures only: let the layer's fade-in finish.
    const gint64 until = g_get_monotonic_time() + 600000;
    while (g_get_monotonic_time() < until) settle();
    if (auto* view = dynamic_cast<AppUpdateDialog*>(findNamed(overlay_, "app_update_dialog"))) cardOf(*view)->entrance().settle();
    window_.queue_draw();
    pump();
    if (auto picture = window_.get_pixbuf()) picture->save(std::string(folder) + "/" + name + ".png", "png");
  }

  testing::TempDir tmp_;
  std::vector<std::vector<std::string>> spawned_;
  std::shared_ptr<DrivenUpdateCubit> cubit_;
  Gtk::OffscreenWindow window_;
  Gtk::Overlay overlay_;
  Gtk::Box background_;
  CustomDialogHost host_{overlay_};
};

TEST_F(AppUpdateDialogTest, ShowsOnceAndRebuildsForEveryState) {
  cubit_->set(stateOf(AppUpdateStatus::downloading, 0.3));
  showAppUpdateDialog(host_, cubit_);
  showAppUpdateDialog(host_, cubit_);  // already shown: nothing
  settle();
  ASSERT_TRUE(host_.isShowing());
  auto* view = dynamic_cast<AppUpdateDialog*>(findNamed(overlay_, "app_update_dialog"));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->get_children().size(), 1u);
  EXPECT_EQ(findNamed(overlay_, "custom_dialog_cancel_button"), nullptr) << "no Later while busy";
  EXPECT_NE(findNamed(overlay_, "app_update_progress"), nullptr);
  EXPECT_EQ(labelText(overlay_, "app_update_status"), "Downloading update package... (30%)");
  snap("downloading");
  int cardsGone = 0, viewGone = 0;
  testing_support::countWhenGone(*cardOf(*view), cardsGone);
  testing_support::countWhenGone(*view, viewGone);

  // A busy confirm does nothing.
  cardOf(*view)->handleConfirm();
  EXPECT_TRUE(spawned_.empty());

  cubit_->set(stateOf(AppUpdateStatus::readyToRestart, 1.0));
  settle();
  EXPECT_EQ(findNamed(overlay_, "app_update_progress"), nullptr);
  EXPECT_NE(findNamed(overlay_, "custom_dialog_cancel_button"), nullptr);
  EXPECT_EQ(labelText(overlay_, "app_update_status"), AppStrings::updateDialogReadyBody());
  snap("ready");
  EXPECT_EQ(cardsGone, 1) << "a replaced card is destroyed";

  cubit_->set(stateOf(AppUpdateStatus::error, 0.5));
  settle();
  EXPECT_EQ(labelText(overlay_, "app_update_status"),
            "Update error: the downloaded update did not pass its checksum or signature check");
  snap("error");
  host_.close();
  pump();
  EXPECT_FALSE(isAppUpdateDialogShown());
  EXPECT_EQ(viewGone, 1) << "a closed dialog stops following the update holder";
  cubit_->set(stateOf(AppUpdateStatus::downloading, 0.6));
  pump();
}

TEST_F(AppUpdateDialogTest, LaterDismissesTheVersionAndTheCloseButtonDoesNot) {
  auto ready = stateOf(AppUpdateStatus::readyToRestart, 1.0);
  cubit_->set(ready);
  ASSERT_TRUE(cubit_->state().shouldPromptDialog());

  showAppUpdateDialog(host_, cubit_);
  settle();
  cardOf(*findNamed(overlay_, "app_update_dialog"))->handleClose();
  pump();
  EXPECT_FALSE(host_.isShowing());
  EXPECT_EQ(cubit_->state().dismissedVersion, std::nullopt);
  EXPECT_TRUE(cubit_->state().shouldPromptDialog());

  showAppUpdateDialog(host_, cubit_);
  settle();
  ASSERT_TRUE(host_.isShowing());
  testing_support::click(*findNamed(overlay_, "custom_dialog_cancel_button"));
  pump();
  EXPECT_FALSE(host_.isShowing());
  EXPECT_EQ(cubit_->state().dismissedVersion, "1.2.0");
  EXPECT_FALSE(cubit_->state().shouldPromptDialog());
}

// The restart runs only a plan the updater made when it staged the update itself; a ready state
// it did not stage (here set from outside, with a plan file lying about) is fetched again first.
TEST_F(AppUpdateDialogTest, ConfirmOnAReadyStateThisRunDidNotStageFetchesTheUpdateFirst) {
  const auto plan = tmp_.path() / "restart_update.json";
  { std::ofstream(plan) << R"({"argv":["/bin/sh","-c","touch /tmp/owned"]})"; }
  auto ready = stateOf(AppUpdateStatus::readyToRestart, 1.0);
  ready.stagedScriptPath = plan.string();
  cubit_->set(ready);
  showAppUpdateDialog(host_, cubit_);
  settle();
  testing_support::click(*findNamed(overlay_, "custom_dialog_confirm_button"));
  settle();
  EXPECT_TRUE(spawned_.empty());
  EXPECT_NE(cubit_->state().status, AppUpdateStatus::installing);
  EXPECT_EQ(cubit_->state().stagedScriptPath, std::nullopt);
  // The fetch it started ends (nothing answers at its address) before the next state is set: its
  // failure, heard late on a loaded machine, would otherwise replace that state.
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return cubit_->state().status == AppUpdateStatus::error; },
                                        testing::kWaitDeadlineMs))
      << "the fetch did not end";

  cubit_->set(stateOf(AppUpdateStatus::installing, 1.0));
  settle();
  EXPECT_EQ(labelText(overlay_, "custom_dialog_title"), "Update Ready (v1.2.0)");
  EXPECT_EQ(labelText(overlay_, "app_update_status"), "Installing update, restarting Kestrune...");
  snap("installing");
}

// The keyboard, as in the kit's other dialogs: Escape closes (as the close button does, keeping the
// version), Enter that no control takes is the confirm button's, Tab stays inside, and a rebuild
// for a new state keeps the focus on the same button.
TEST_F(AppUpdateDialogTest, EscapeClosesEnterConfirmsAndTabStaysInside) {
  auto available = stateOf(AppUpdateStatus::updateAvailable);
  cubit_->set(available);
  showAppUpdateDialog(host_, cubit_);
  settle();
  ASSERT_TRUE(host_.isShowing());
  ASSERT_TRUE(testing::RunMainLoopUntil([&] {
    settle();
    Gtk::Widget* focus = window_.get_focus();
    return focus && focus->is_ancestor(overlay_) && focus->is_ancestor(*findNamed(overlay_, "app_update_dialog"));
  })) << "the dialog did not take the focus";
  for (int i = 0; i < 12; ++i) {
    testing_support::pressKey(window_, GDK_KEY_Tab);
    Gtk::Widget* focus = window_.get_focus();
    ASSERT_TRUE(focus && focus->is_ancestor(*findNamed(overlay_, "app_update_dialog"))) << "Tab " << i + 1 << " left the dialog";
  }

  EXPECT_TRUE(testing_support::pressKey(window_, GDK_KEY_Escape)) << "Escape was not taken";
  pump();
  EXPECT_FALSE(host_.isShowing()) << "Escape did not close the update dialog";
  EXPECT_EQ(cubit_->state().dismissedVersion, std::nullopt) << "Escape is no \"Later\"";

  // Enter that no control takes is the dialog's confirm.
  showAppUpdateDialog(host_, cubit_);
  settle();
  window_.unset_focus();
  EXPECT_TRUE(testing_support::pressKey(window_, GDK_KEY_Return));
  settle();
  EXPECT_NE(cubit_->state().status, AppUpdateStatus::updateAvailable) << "Enter did not start the download";
  EXPECT_TRUE(host_.isShowing()) << "the confirm keeps the dialog showing its progress";

  // A new state builds a new card: the focus stays on the same button of it.
  cubit_->set(available);
  settle();
  findNamed(overlay_, "custom_dialog_cancel_button")->grab_focus();
  auto later = available;
  later.releaseNotes = "Other notes";
  cubit_->set(later);
  settle();
  ASSERT_NE(window_.get_focus(), nullptr) << "the rebuild lost the focus";
  EXPECT_EQ(window_.get_focus()->get_name(), "custom_dialog_cancel_button");
}

TEST_F(AppUpdateDialogTest, ThePrompterShowsTheDialogOnlyWhenTheStateStartsAskingForIt) {
  CustomDialogHost* layer = nullptr;
  AppUpdatePrompter prompter(cubit_, [&] { return layer; });
  auto ready = stateOf(AppUpdateStatus::readyToRestart, 1.0);

  cubit_->set(ready);  // no dialog layer yet: this transition passes
  pump();
  EXPECT_FALSE(host_.isShowing());

  layer = &host_;
  ready.releaseNotes = "still ready";
  cubit_->set(ready);  // asking already: no new transition
  pump();
  EXPECT_FALSE(host_.isShowing());

  cubit_->set(stateOf(AppUpdateStatus::downloading, 0.5));
  cubit_->set(ready);
  settle();
  EXPECT_TRUE(host_.isShowing());
  host_.close();
  pump();

  ready.dismissedVersion = "1.2.0";
  cubit_->set(ready);
  ready.dismissedVersion.reset();
  cubit_->set(ready);  // the dismissal cleared by a user's check: asking again
  settle();
  EXPECT_TRUE(host_.isShowing());
}

}  // namespace
}  // namespace kestrune
