/*
 * Turns the update cubit's state into a dialog card and sends button presses back to the cubit.
 * appUpdateDialogModel reduces a state to plain values, and AppUpdateDialog::rebuild swaps in a
 * new card only when those values differ from the ones on screen. A press changes the cubit, whose
 * next state comes back through the subscription and leads to the next rebuild. AppUpdatePrompter
 * opens the dialog when the state begins to ask for it, by way of showAppUpdateDialog, which
 * consults the shared dialogShown flag first.
 */
#include "app/core/update/app_update_dialog.h"

#include <algorithm>
#include <cmath>

#include "app/core/theme/kit_css_generator.h"
#include "app/core/update/update_failure.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/custom_motion.h"
#include "app/core/views/custom_surfaces.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/phrase_lines.h"
#include "core/src/localization/app_strings.h"
#include "core/src/theme/app_typography.h"
#include "core/src/theme/numeric_padding_extension.h"

namespace kestrune {

namespace {

// Shared by all hosts. It is set before the view is built and cleared both when the layer hides
// and when the view is destroyed.
bool dialogShown = false;


// Missing notes and notes made only of whitespace both come back empty, which the model turns into
// no notes card. For " \n- Fix\n" the first kept index is 2 and the last is 6, so five characters,
// "- Fix", remain.
std::string trimmedNotes(const std::optional<std::string>& notes) {
  if (!notes) return {};
  const auto first = notes->find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return notes->substr(first, notes->find_last_not_of(" \t\r\n") - first + 1);
}

// A rounded bar of the download's progress; without a value a segment runs along the track.
class UpdateProgressBar : public Gtk::DrawingArea {
 public:
  // The value and colours are fixed for the bar's lifetime; rebuild makes a new bar for each new
  // progress value.
  UpdateProgressBar(std::optional<double> value, Argb track, Argb bar) : value_(value), track_(track), bar_(bar) {
    set_name("app_update_progress");
    set_size_request(-1, px(Len::h(7)));
    set_hexpand(true);
  }
  ~UpdateProgressBar() override {
    // The tick callback captures this, so it must not outlive the widget.
    if (tick_) remove_tick_callback(tick_);
  }

 protected:
  void on_map() override {
    Gtk::DrawingArea::on_map();
    if (!value_ && !tick_ && kitMotionEnabled(ThemeController::instance().durations().slow)) {
      tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
        // Frame time is in microseconds, so one run takes 1.2 seconds whatever the frame rate. At
        // 3,000,000 the quotient is 2.5 and the phase is 0.5.
        phase_ = std::fmod(static_cast<double>(clock->get_frame_time()) / 1.2e6, 1.0);
        queue_draw();
        return true;
      });
    }
  }
  void on_unmap() override {
    if (tick_) remove_tick_callback(tick_);
    // Zero lets the next on_map start the animation again and keeps the destructor from removing
    // the same callback twice.
    tick_ = 0;
    Gtk::DrawingArea::on_unmap();
  }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    const double radius = std::min(Len::r(6).resolve(), h / 2);
    roundedRectPath(cr, 0, 0, w, h, CornerRadii::all(radius));
    setSourceArgb(cr, track_);
    cr->fill();
    double x = 0;
    // The 2% floor leaves a sliver visible at the very start: 8 pixels on a track 400 wide.
    double length = w * std::clamp(value_.value_or(0.0), 0.02, 1.0);
    if (!value_) {
      length = w * 0.3;
      // The segment enters from beyond the left edge and leaves past the right one. With w = 200
      // its length is 60, so x goes from -60 at phase 0 through 70 at 0.5 towards 200.
      x = (w + length) * phase_ - length;
    }
    // Clipping to the track's shape keeps the bar inside the rounded ends, also while the moving
    // segment lies partly outside.
    cr->save();
    roundedRectPath(cr, 0, 0, w, h, CornerRadii::all(radius));
    cr->clip();
    roundedRectPath(cr, x, 0, length, h, CornerRadii::all(radius));
    setSourceArgb(cr, bar_);
    cr->fill();
    cr->restore();
    return true;
  }

 private:
  std::optional<double> value_;
  Argb track_, bar_;
  double phase_ = 0;
  guint tick_ = 0;
};

Gtk::Label* captionLabel(const std::string& text, const char* name, Argb color, int weight) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_name(name);
  label->set_xalign(0.0);
  label->set_line_wrap(true);
  keepPhrasesWhole(*label);
  const TextStyle style = AppTypography::captionSm(color).withWeight(weight);
  overrideWidgetCss(*label, textStyleCss(style, NumericPaddingExtension::spMin(style.size)) + " color: " + color.css() + ";");
  return label;
}

}  // namespace

// Depends only on its arguments and touches no widget, so two results can be compared to decide on
// a rebuild. A status without a branch of its own gets the download button, and so does an error,
// which makes that button a retry.
AppUpdateDialogModel appUpdateDialogModel(const AppUpdateState& state, const AppColors& colors) {
  AppUpdateDialogModel m;
  const bool installing = state.status == AppUpdateStatus::installing;
  const bool downloading = state.status == AppUpdateStatus::downloading;
  const bool ready = state.status == AppUpdateStatus::readyToRestart;
  m.busy = installing || downloading;
  // Rounded and clamped before the cast, so 0.456 gives 46 and 1.2 gives 100.
  const auto percent = static_cast<std::int64_t>(std::clamp(std::round(state.downloadProgress * 100.0), 0.0, 100.0));
  const std::string latest = state.latestVersion.value_or("");
  m.title = AppStrings::updateDialogTitle(latest);
  m.subtitle = AppStrings::updateDialogSubtitle(state.currentVersion, latest);
  m.icon = ready || installing ? MaterialIcons::restartAlt : MaterialIcons::systemUpdate;
  if (auto notes = trimmedNotes(state.releaseNotes); !notes.empty()) m.notes = notes;
  // Installing leaves progress unset, which the bar draws as a running segment. The floor also
  // makes 0.001 and 0.004 equal here, and both round to 0 percent, so such a step causes no
  // rebuild.
  if (m.busy && !installing) m.progress = std::clamp(state.downloadProgress, 0.02, 1.0);
  if (state.status == AppUpdateStatus::error) {
    m.statusText = AppStrings::updateDialogError(updateFailureReason(state.errorMessage.value_or("")));
  } else if (installing) {
    m.statusText = AppStrings::updateDialogInstalling();
  } else if (downloading) {
    m.statusText = AppStrings::updateDialogDownloading(percent);
  } else {
    m.statusText = AppStrings::updateDialogReadyBody();
  }
  m.statusColor = state.status == AppUpdateStatus::error ? colors.error : (m.busy || ready) ? colors.green : colors.textSecondary;
  m.statusWeight = m.busy || ready ? 600 : 400;
  if (!m.busy) m.cancelLabel = AppStrings::updateDialogLater();
  // While busy, confirmAction keeps its default of none, so pressing the confirm button does
  // nothing.
  if (installing) {
    m.confirmLabel = AppStrings::updateDialogRestartingBtn();
  } else if (downloading) {
    m.confirmLabel = AppStrings::updateDialogDownloadingBtn(percent);
  } else {
    m.confirmLabel = AppStrings::updateDialogConfirmBtn();
    m.confirmIcon = ready ? MaterialIcons::restartAlt : MaterialIcons::download;
    m.confirmAction = ready ? AppUpdateDialogModel::Action::restart : AppUpdateDialogModel::Action::download;
  }
  return m;
}

AppUpdateDialog::AppUpdateDialog(CustomDialogHost& host, std::shared_ptr<AppUpdateCubit> cubit)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), host_(host), cubit_(std::move(cubit)) {
  set_name("app_update_dialog");
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  // The first card is built directly from the current state, without waiting for a change to be
  // announced.
  rebuild(cubit_->state());
  subscription_ = cubit_->listen([this](const AppUpdateState& state) { rebuild(state); });
}

AppUpdateDialog::~AppUpdateDialog() {
  // The listener captures this, so it is cut off before the members it would use are destroyed.
  subscription_.cancel();
  dialogShown = false;
}

void AppUpdateDialog::rebuild(const AppUpdateState& state) {
  const auto& colors = ThemeController::instance().colors();
  AppUpdateDialogModel next = appUpdateDialogModel(state, colors);
  // The card_ test lets the first build through even if its model happened to equal the default
  // one.
  if (card_ && next == model_) return;
  model_ = std::move(next);

  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  content->set_name("app_update_content");
  content->set_hexpand(true);
  if (model_.notes) {
    auto* notes = captionLabel(*model_.notes, "app_update_notes", colors.textSecondary, 400);
    notes->set_selectable(true);
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // Short notes take only the height they need; longer ones grow to the maximum set below and
    // then scroll.
    scroll->set_propagate_natural_height(true);
    scroll->set_max_content_height(px(Len::h(110)));
    scroll->add(*notes);
    const double pad = Len::r(10).resolve();
    auto* card = Gtk::make_managed<CustomSurfaceCard>(
        *scroll, SurfaceCardOptions{.padding = Insets{pad, pad, pad, pad}, .color = colors.background});
    card->set_name("app_update_notes_card");
    card->set_margin_bottom(px(Len::h(10)));
    content->pack_start(*card, Gtk::PACK_SHRINK);
  }
  if (model_.busy) {
    auto* bar = Gtk::make_managed<UpdateProgressBar>(model_.progress, colors.background, colors.green);
    bar->set_margin_bottom(px(Len::h(8)));
    content->pack_start(*bar, Gtk::PACK_SHRINK);
  }
  content->pack_start(*captionLabel(model_.statusText, "app_update_status", model_.statusColor, model_.statusWeight),
                      Gtk::PACK_SHRINK);

  // The callbacks hold the cubit weakly, so a card does not keep it alive. The action is copied
  // too, so a button does what its own card offered even after model_ has moved on.
  std::weak_ptr<AppUpdateCubit> weak = cubit_;
  const auto action = model_.confirmAction;
  DialogOptions options{
      .title = model_.title,
      .subtitle = model_.subtitle,
      .icon = model_.icon,
      .accentColor = colors.green,
      .content = content,
      .confirmLabel = model_.confirmLabel,
      .cancelLabel = model_.cancelLabel,
      .confirmIcon = model_.confirmIcon,
      .isDestructive = false,
      .onConfirm =
          [weak, action] {
            auto cubit = weak.lock();
            if (!cubit) return;
            if (action == AppUpdateDialogModel::Action::restart) cubit->restartToApplyUpdate();
            if (action == AppUpdateDialogModel::Action::download) cubit->downloadAndInstallUpdate(true);
          },
      .onCancel =
          [this, weak] {
            // The dismissal comes first because closing may start this dialog's removal; host_ is
            // the last member used here.
            if (auto cubit = weak.lock()) cubit->dismissUpdateDialog();
            host_.close();
          },
      .onClose = [this] { host_.close(); },
      .width = 440,
  };
  const bool first = card_ == nullptr;
  // The keyboard stays where it was: on the same button of the new card (or its first control).
  std::string focusedName;
  bool focusInside = false;
  // Focus has to be read before the old card is discarded. The cast covers a dialog not yet placed
  // in a window, where get_toplevel gives some other widget.
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()); window && card_) {
    if (Gtk::Widget* focus = window->get_focus(); focus && focus->is_ancestor(*card_)) {
      focusInside = true;
      focusedName = focus->get_name();
    }
  }
  // A button of the old card may have led here (its action changes the state this follows).
  if (card_) discardWidgetLater(*card_);
  card_ = Gtk::make_managed<CustomDialog>(std::move(options));
  pack_start(*card_, Gtk::PACK_SHRINK);
  card_->show();
  if (focusInside) {
    Gtk::Widget* same = focusedName.empty() ? nullptr : findWidgetByName(*card_, focusedName);
    // The same button may be missing or disabled on the new card, as "Later" is once a download
    // starts; focus then goes to the first control.
    if (same && same->get_can_focus() && same->is_sensitive()) same->grab_focus();
    else focusFirstControl(*card_);
  }
  // Only the first card makes an entrance; later rebuilds replace it in place.
  if (!first) card_->entrance().settle();
}

// prompting_ starts from the current state, so a state that already asks at construction opens
// nothing until it has dropped to false and risen again. The states false, true, true lead to one
// attempt.
AppUpdatePrompter::AppUpdatePrompter(std::shared_ptr<AppUpdateCubit> cubit, std::function<CustomDialogHost*()> dialogs)
    : cubit_(std::move(cubit)), dialogs_(std::move(dialogs)), prompting_(cubit_->state().shouldPromptDialog()) {
  subscription_ = cubit_->listen([this](const AppUpdateState& state) {
    const bool prompting = state.shouldPromptDialog();
    const bool edge = prompting && !prompting_;
    // Recorded before the early return and before the layer is looked up, so a rise that finds no
    // layer is used up and not retried on the next state.
    prompting_ = prompting;
    if (!edge) return;
    if (CustomDialogHost* host = dialogs_()) showAppUpdateDialog(*host, cubit_);
  });
}

void showAppUpdateDialog(CustomDialogHost& host, std::shared_ptr<AppUpdateCubit> cubit) {
  // A null cubit is turned away here because the dialog's constructor dereferences it.
  if (dialogShown || !cubit) return;
  dialogShown = true;
  auto* view = Gtk::make_managed<AppUpdateDialog>(host, std::move(cubit));
  // Escape (and a click beside the card) only closes, as the close button does; "Later" is the
  // one that dismisses the version.
  host.showContent(*view, [&host] { host.close(); });
  // The host hides its layer at once when the dialog closes (and frees it a moment later).
  if (auto* layer = view->get_parent()) layer->signal_hide().connect([] { dialogShown = false; });
}

bool isAppUpdateDialogShown() { return dialogShown; }

}  // namespace kestrune
