#pragma once
// The update dialog: the kit's dialog card bound to an AppUpdateCubit, rebuilt whenever what it
// shows changes (texts, buttons, progress bar), offering the restart once an update is staged.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/state/stream_subscription.h"
#include "app/core/update/app_update_cubit.h"
#include "app/core/views/custom_dialog.h"
#include "core/src/theme/app_colors.h"
#include "core/src/theme/app_icons.h"

namespace kestrune {

// What the dialog shows for one state.
struct AppUpdateDialogModel {
  enum class Action { none, restart, download };
  std::string title;
  std::string subtitle;
  IconGlyph icon;
  std::optional<std::string> notes;  // trimmed, none when empty
  bool busy = false;
  std::optional<double> progress;    // busy only; none = endless (installing)
  std::string statusText;
  Argb statusColor;
  int statusWeight = 400;
  std::optional<std::string> cancelLabel;
  std::string confirmLabel;
  std::optional<IconGlyph> confirmIcon;
  Action confirmAction = Action::none;

  friend bool operator==(const AppUpdateDialogModel&, const AppUpdateDialogModel&) = default;
};

AppUpdateDialogModel appUpdateDialogModel(const AppUpdateState& state, const AppColors& colors);

// The dialog's content on a CustomDialogHost layer. "Later" dismisses the version and closes,
// the close button only closes; confirm restarts into a staged update or downloads it first.
class AppUpdateDialog : public Gtk::Box {
 public:
  AppUpdateDialog(CustomDialogHost& host, std::shared_ptr<AppUpdateCubit> cubit);
  ~AppUpdateDialog() override;

  const AppUpdateDialogModel& model() const { return model_; }

 private:
  void rebuild(const AppUpdateState& state);

  CustomDialogHost& host_;
  std::shared_ptr<AppUpdateCubit> cubit_;
  StreamSubscription subscription_;
  AppUpdateDialogModel model_;
  CustomDialog* card_ = nullptr;
};

// Shows the update dialog whenever the holder's state starts asking for it (shouldPromptDialog
// turns from false to true), on the dialog layer `dialogs` finds at that moment; with no layer yet
// that transition passes without a dialog.
class AppUpdatePrompter {
 public:
  AppUpdatePrompter(std::shared_ptr<AppUpdateCubit> cubit, std::function<CustomDialogHost*()> dialogs);

 private:
  std::shared_ptr<AppUpdateCubit> cubit_;
  std::function<CustomDialogHost*()> dialogs_;
  bool prompting_ = false;
  StreamSubscription subscription_;
};

// Shows the update dialog on `host` for `cubit`; does nothing while it is already shown.
void showAppUpdateDialog(CustomDialogHost& host, std::shared_ptr<AppUpdateCubit> cubit);
bool isAppUpdateDialogShown();

}  // namespace kestrune
