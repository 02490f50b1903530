/*
 * Shows the second-screen dialog and keeps it in step with the cubit. Controls call the cubit, its
 * listener runs apply(), and apply() updates the status and the preview in place but rebuilds the
 * window list, the settings rows and the footer buttons only when a text key made from the state
 * has changed. Preview frames take a path of their own, from the broadcast stream through an
 * asynchronous decode to the drawing area. Mapping and unmapping the content turns the desktop
 * preview on and off.
 */
#include "app/features/second_screen/second_screen_config_dialog.h"

#include <algorithm>
#include <utility>

#include "core/src/common/ascii_number.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/util/image_decode.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/custom_loading.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/phrase_lines.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {

// The row can mark a single choice, so an empty list and a list of several players both give 0,
// the value of its all-players segment: {3} gives 3, while {} and {2, 5} give 0.
int targetRowValue(const std::vector<int>& targets) { return targets.size() == 1 ? targets.front() : 0; }

double previewAspectRatio(SecondScreenAspectRatioPreset preset, int64_t windowWidth, int64_t windowHeight) {
  switch (preset) {
    case SecondScreenAspectRatioPreset::ratio4x3:
      return 4.0 / 3.0;
    case SecondScreenAspectRatioPreset::ratio16x9:
      return 16.0 / 9.0;
    default:
      // A window without a usable size gets 4:3, which also keeps a zero height out of the
      // division below.
      if (windowWidth < 1 || windowHeight < 1) return 4.0 / 3.0;
      // The limits keep the preview from turning into a sliver: 1920×1080 gives about 1.78 and
      // passes, 3440×1000 gives 3.44 and becomes 2.4, 600×1200 gives 0.5 and becomes 0.8.
      return std::clamp(static_cast<double>(windowWidth) / static_cast<double>(windowHeight), 0.8, 2.4);
  }
}

namespace {
// The whole desktop comes in the same list as ordinary windows and is told apart by this id alone;
// its title and owner are then taken from the app's strings.
bool isWholeDesktop(const CapturableWindowInfo& window) { return window.bundleOrExeId == "root_desktop"; }
}  // namespace

std::string shownWindowTitle(const CapturableWindowInfo& window) {
  return isWholeDesktop(window) ? AppStrings::secondScreenWholeDesktopTitle() : window.windowTitle;
}

std::string shownWindowOwner(const CapturableWindowInfo& window) {
  return isWholeDesktop(window) ? AppStrings::secondScreenWholeDesktopOwner() : window.ownerAppName;
}

SecondScreenPreviewPicture::SecondScreenPreviewPicture() {
  set_name("second_screen_preview_picture");
  // Only a height is requested. The width is left to the parent, and on_draw fits the picture into
  // whatever it is given.
  set_size_request(-1, static_cast<int>(Len::h(150).resolve()));
  set_hexpand(true);
}

// Takes the newest frame; null or empty bytes mean there is none. One decode runs at a time and
// one frame at most waits, so a fast stream cannot build up a backlog: if B and then C arrive
// while A is decoding, B is dropped and C follows A.
void SecondScreenPreviewPicture::setFrame(const std::shared_ptr<const std::vector<uint8_t>>& jpeg) {
  hasBytes_ = jpeg && !jpeg->empty();
  if (!hasBytes_) {
    // The share ended: a decode still running is of its last frame and is not shown.
    ++generation_;
    // The callback of the running decode would otherwise start on this frame under the new
    // generation, and a picture of the ended share would be stored as current.
    waiting_.reset();
    queue_draw();
    return;
  }
  if (decoding_) {
    waiting_ = jpeg;  // frames that come faster than they decode: only the latest is decoded next
    return;
  }
  decode(jpeg);
}

void SecondScreenPreviewPicture::decode(std::shared_ptr<const std::vector<uint8_t>> jpeg) {
  // Decoded on the picture workers, no larger than it is drawn (the JPEG decoder scales while
  // decoding): a 720p frame took the main loop about 10 ms ten times a second, and the phones'
  // frames waited behind it.
  std::optional<ImageBox> fit;
  // The allocation is in logical pixels and the decoded picture in device pixels: a width of 400
  // at scale 2 asks for 800.
  const int scale = get_scale_factor();
  const int maxWidth = get_allocated_width() * scale;
  const int maxHeight = get_allocated_height() * scale;
  if (maxWidth > 1 && maxHeight > 1) fit = ImageBox{maxWidth, maxHeight};
  // Set before the decode is started, so that setFrame queues any frame that arrives until the
  // callback clears it.
  decoding_ = true;
  // The callback holds the widget by a bare pointer, with a weak reference to alive_ to tell
  // whether it still exists. The generation is copied at the start, so a result that comes back
  // after the share ended can be recognised as stale.
  decodePictureAsync(std::move(jpeg), ImageDecodeLimits{}, fit,
                     [this, alive = std::weak_ptr<int>(alive_), generation = generation_](
                         ValueOrError<DecodedPicture> decoded) {
                       // Has to come first, as the lines below all use members of the widget.
                       if (alive.expired()) return;
                       // Cleared for stale and broken results too; otherwise setFrame would go on
                       // queueing and no frame would be decoded again.
                       decoding_ = false;
                       // A broken frame keeps the previous picture until the next good one.
                       if (generation == generation_ && decoded && decoded.value->pixels) {
                         picture_ = toPixbuf(decoded.value->pixels);
                         queue_draw();
                       }
                       // Runs even when the result was stale, because the waiting frame may be the
                       // first of a new share. The slot is emptied before the next decode begins,
                       // so that frame is decoded once and a newer one can take its place.
                       if (waiting_) decode(std::exchange(waiting_, nullptr));
                     });
}

void SecondScreenPreviewPicture::setAspectRatio(double ratio) {
  // update() passes the ratio with each state it is given, mostly unchanged, and the same inputs
  // give exactly the same double, so plain equality is enough to avoid needless redraws.
  if (ratio == ratio_) return;
  ratio_ = ratio;
  queue_draw();
}

bool SecondScreenPreviewPicture::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& c = ThemeController::instance().colors();
  const double w = get_allocated_width(), h = get_allocated_height();
  // The largest box of the wanted ratio that fits the widget, centred. At 16:9, 600×150 is limited
  // by its height and gives about 267×150, while 160×150 is limited by its width and gives 160×90.
  double boxW = std::min(w, h * ratio_);
  double boxH = boxW / ratio_;
  const double x = (w - boxW) / 2, y = (h - boxH) / 2;
  roundedRectPath(cr, x, y, boxW, boxH, CornerRadii::all(8));
  cr->save();
  cr->clip();
  setSourceArgb(cr, c.surfaceSunken);
  cr->paint();
  // picture_ is kept when a share ends, so hasBytes_ is needed as well, or the last frame would
  // stay on screen behind the capturing text.
  if (picture_ && hasBytes_) {
    // The smaller factor keeps the whole picture visible and leaves the sunken surface as bars:
    // 1280×720 in a 200×150 box scales by 0.156, not 0.208, and is drawn at 200×112.5.
    const double scale = std::min(boxW / picture_->get_width(), boxH / picture_->get_height());
    const double pw = picture_->get_width() * scale, ph = picture_->get_height() * scale;
    // Moved before scaling, so that the offset counts in widget units and does not shrink with the
    // picture.
    cr->translate(x + (boxW - pw) / 2, y + (boxH - ph) / 2);
    cr->scale(scale, scale);
    Gdk::Cairo::set_source_pixbuf(cr, picture_, 0, 0);
    // The filter belongs to the source pattern, so it can be set only after the pixbuf has become
    // the source. The fast one gives up smoothness for a cheaper redraw with each frame.
    cairo_pattern_set_filter(cr->get_source()->cobj(), CAIRO_FILTER_FAST);
    cr->paint();
  }
  // Ends both the clip and the picture's transform, so the text below is placed in plain widget
  // coordinates.
  cr->restore();
  if (!hasBytes_) {
    auto layout = create_pango_layout(AppStrings::secondScreenCapturingFrame());
    int tw = 0, th = 0;
    layout->get_pixel_size(tw, th);
    setSourceArgb(cr, c.textMuted);
    cr->move_to((w - tw) / 2, (h - th) / 2);
    layout->show_in_cairo_context(cr);
  }
  return true;
}

namespace {

// Makes `card` the kit's surface card framing `child`.
void frameAsSurfaceCard(Gtk::Box& card, Gtk::Widget& child) {
  card.get_style_context()->add_class("kit-surface-card");
  child.set_margin_start(12);
  child.set_margin_end(12);
  child.set_margin_top(10);
  child.set_margin_bottom(10);
  card.pack_start(child, Gtk::PACK_SHRINK);
}

// A framed panel (the kit's surface card, which wants its child at construction).
class CustomSurfaceCardHolder : public Gtk::Box {
 public:
  explicit CustomSurfaceCardHolder(Gtk::Widget& child) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    frameAsSurfaceCard(*this, child);
  }
};

void tint(Gtk::Label& label, Argb color, int size, int weight = 400) {
  overrideWidgetCss(label, "color: " + color.css() + "; font-size: " + ascii::cssPx(size) +
                               "; font-weight: " + std::to_string(weight) + ";");
}

}  // namespace

SecondScreenLivePreviewBox::SecondScreenLivePreviewBox(
    BroadcastStream<std::shared_ptr<const std::vector<uint8_t>>>& frames,
    std::shared_ptr<const std::vector<uint8_t>> latestFrame, std::function<void()> onStop)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), onStop_(std::move(onStop)) {
  set_name("second_screen_live_preview");
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  header->pack_start(*Gtk::make_managed<AppIcon>(MaterialIcons::g(0xE30C), Len::r(16),
                                                 ThemeController::instance().colors().textSecondary),
                     Gtk::PACK_SHRINK);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.set_xalign(0);
  header->pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  header->pack_start(viewers_, Gtk::PACK_SHRINK);
  auto* stop = Gtk::make_managed<CustomIconButtonGhost>(
      IconButtonOptions{.icon = MaterialIcons::close, .onPressed = [this] { if (onStop_) onStop_(); },
                        .tooltip = AppStrings::secondScreenStopSharing()});
  stop->set_name("second_screen_preview_stop_button");
  header->pack_start(*stop, Gtk::PACK_SHRINK);
  body_.pack_start(*header, Gtk::PACK_SHRINK);
  body_.pack_start(picture_, Gtk::PACK_SHRINK);
  frameAsSurfaceCard(*this, body_);
  // The dialog marks this box as no-show-all and toggles it with set_visible, which does not show
  // children, so they are shown here once.
  body_.show_all();
  // The frame already at hand is set before listening, so the picture need not wait for the next
  // one; a null frame leaves the capturing text.
  picture_.setFrame(latestFrame);
  frameChanges_ = frames.listen([this](const std::shared_ptr<const std::vector<uint8_t>>& frame) { picture_.setFrame(frame); });
}

void SecondScreenLivePreviewBox::update(const CapturableWindowInfo& w, SecondScreenAspectRatioPreset preset,
                                      int64_t viewers) {
  const auto& c = ThemeController::instance().colors();
  title_.set_text(shownWindowOwner(w) + " — " + shownWindowTitle(w) + " (" + std::to_string(w.width) + "×" +
                  std::to_string(w.height) + ")");
  tint(title_, c.textPrimary, 12, 600);
  // With no viewers the label says that this is the desktop's own preview, in cyan; from one
  // viewer on it gives their number, in green.
  const bool watching = viewers > 0;
  viewers_.set_text(watching ? AppStrings::secondScreenViewers(viewers) : AppStrings::secondScreenDesktopPreview());
  tint(viewers_, watching ? c.green : c.cyan, 11, 700);
  // The window's size counts only for the automatic preset; the two fixed ones ignore it.
  picture_.setAspectRatio(previewAspectRatio(preset, w.width, w.height));
}

// Built once from its arguments and not updated afterwards: the dialog makes a new group instead.
// An empty list gives one card, with a spinner while a refresh runs; a list that has windows stays
// visible and usable during a refresh.
WindowPickerGroup::WindowPickerGroup(const std::vector<CapturableWindowInfo>& windows,
                                     std::optional<int64_t> selectedWindowId, bool isRefreshing,
                                     std::function<void(const CapturableWindowInfo&)> onChoose)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  set_name("second_screen_window_picker_group");
  const auto& c = ThemeController::instance().colors();
  if (windows.empty()) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    if (isRefreshing) {
      row->pack_start(*Gtk::make_managed<CustomLoadingIndicator>(Len::r(14), Len::r(14)), Gtk::PACK_SHRINK);
    }
    auto* text = Gtk::make_managed<Gtk::Label>(isRefreshing ? AppStrings::byKey("common.loading")
                                                            : AppStrings::secondScreenNoWindowsFound());
    tint(*text, c.textSecondary, 12);
    row->pack_start(*text, Gtk::PACK_SHRINK);
    row->set_name("second_screen_window_picker_empty");
    pack_start(*Gtk::make_managed<CustomSurfaceCardHolder>(*row), Gtk::PACK_SHRINK);
    return;
  }
  // The handlers of all rows share one copy of the callback, which lives as long as any of them
  // does.
  auto choose = std::make_shared<std::function<void(const CapturableWindowInfo&)>>(std::move(onChoose));
  std::vector<Gtk::Widget*> rows;
  // -1 stands for no selection and marks no row, on the condition that no window has that id.
  const int64_t selected = selectedWindowId.value_or(-1);
  for (const CapturableWindowInfo& w : windows) {
    const std::string title = shownWindowTitle(w), owner = shownWindowOwner(w);
    std::string subtitle = owner + "   " + std::to_string(w.width) + "×" + std::to_string(w.height);
    if (w.isEmulatorCandidate) subtitle += "   " + AppStrings::secondScreenEmulatorBadge();
    RowLeading leading{w.isEmulatorCandidate ? MaterialIcons::sportsEsports : MaterialIcons::g(0xE069),
                       w.isEmulatorCandidate ? c.accent : c.textMuted};
    // A window without a title is listed under its owner's name. The handler copies the window,
    // because the vector it comes from is only borrowed and may be gone when the row is clicked.
    auto* row = CustomGroupedListItem::radio<int64_t>(
        {title.empty() ? owner : title, subtitle, leading}, w.windowId, selected,
        [choose, w](const int64_t&) {
          if (*choose) (*choose)(w);
        },
        c.cyan);
    row->set_name("second_screen_window_" + std::to_string(w.windowId));
    rows.push_back(row);
  }
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_propagate_natural_height(true);
  // The list takes its natural height up to this limit and scrolls beyond it. The minimum set
  // below counts 56 a row and is capped by the same limit, as GTK refuses a minimum above the
  // maximum: with a limit of 165, two rows ask for 112 and three for 165 instead of 168.
  const int maxHeight = static_cast<int>(Len::h(165).resolve());
  scroll->set_max_content_height(maxHeight);
  // inside the dialog's own scrolling body the list would otherwise shrink to its first row
  scroll->set_min_content_height(std::min(maxHeight, static_cast<int>(rows.size()) * 56));
  scroll->add(*Gtk::make_managed<CustomGroupedList>(rows, GroupedListOptions{.radius = 12, .bordered = true}));
  scroll->set_name("second_screen_window_picker");
  pack_start(*scroll, Gtk::PACK_SHRINK);
}

namespace {

// Everything below the dialog's title; the picker and the rows are built again when what they
// show changes, the preview and the status follow in place.
class SecondScreenConfigDialog : public Gtk::Box {
 public:
  // The cubit must not be null, while the permissions may be, and then no warning card appears.
  // The stop callback given to the preview holds the cubit itself and does not depend on this
  // dialog.
  SecondScreenConfigDialog(CustomDialogHost& dialogs, std::shared_ptr<SecondScreenCubit> cubit,
                            std::shared_ptr<PermissionCubit> permissions)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), dialogs_(dialogs), cubit_(std::move(cubit)),
        permissions_(std::move(permissions)),
        preview_(cubit_->previewFrameChanges(), cubit_->previewFrame(), [cubit = cubit_] { cubit->stopSharing(); }) {
    set_name("second_screen_dialog_content");
    status_.set_name("second_screen_status");
    status_.set_xalign(0);
    status_.set_line_wrap(true);
    status_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    pack_start(status_, Gtk::PACK_SHRINK);
    pack_start(warnings_, Gtk::PACK_SHRINK);

    // rebuildSections() calls show_all(), which would bring up the preview with no window shared;
    // with this flag only apply() decides whether it is seen.
    preview_.set_no_show_all(true);
    pack_start(preview_, Gtk::PACK_SHRINK);

    auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* headingText = Gtk::make_managed<Gtk::Label>(AppStrings::secondScreenSelectWindow());
    headingText->set_xalign(0);
    tint(*headingText, ThemeController::instance().colors().textPrimary, 13, 700);
    heading->pack_start(*headingText, Gtk::PACK_EXPAND_WIDGET);
    // The heading is built once. Only the button in this slot is replaced, together with the
    // sections.
    heading->pack_start(refreshSlot_, Gtk::PACK_SHRINK);
    pack_start(*heading, Gtk::PACK_SHRINK);
    pack_start(sections_, Gtk::PACK_SHRINK);
    // The actions go below the dialog's scrolling body (see actions()), so they stay in view
    // however long the window list is.
    actions_.set_name("second_screen_actions");

    // The present state is applied before listening, so the content and its footer buttons are
    // complete when the dialog is put together.
    apply(cubit_->state());
    stateChanges_ = cubit_->listen([this](const SecondScreenState& state) { apply(state); });
    // A change of permission redoes the warnings alone. They depend on the touch mode too, so the
    // cubit's current state is passed along, and apply() calls the same method.
    if (permissions_) {
      permissionChanges_ = permissions_->listen([this](const PermissionState&) { applyWarnings(cubit_->state()); });
    }
    // the preview runs while the dialog is on screen: closing it (or hiding the window) ends it
    signal_map().connect([this] { cubit_->setDesktopPreviewOpen(true); });
    signal_unmap().connect([this] { cubit_->setDesktopPreviewOpen(false); });
  }


  SecondScreenPreviewPicture& picture() { return preview_.picture(); }

 private:

  // A yellow card for each missing permission the stream needs.
  void applyWarnings(const SecondScreenState& state) {
    std::string key;
    // Without a permission holder both flags stay false. Accessibility is asked for only while
    // touches become clicks in the window, so switching to dsuTouchOnly removes that card.
    const bool screen = permissions_ && !permissions_->state().isScreenRecordingGranted();
    const bool touch = permissions_ && !permissions_->state().isAccessibilityGranted() &&
                       state.snapshot.touchMode == SecondScreenTouchMode::windowStylusClick;
    // One digit for each flag: "10" is a missing screen permission alone, "01" a missing touch
    // permission alone. The stored key starts empty and so differs from any of these, which lets
    // the first call through.
    key = std::to_string(screen) + std::to_string(touch);
    if (key == warningsKey_) return;
    warningsKey_ = key;
    clear(warnings_);
    if (screen) {
      warnings_.pack_start(*warningCard(MaterialIcons::g(0xF0DC), AppStrings::secondScreenPermissionWarning(),
                                        AppPermissionType::screenRecording, "second_screen_screen_recording_warning"),
                           Gtk::PACK_SHRINK);
    }
    if (touch) {
      warnings_.pack_start(*warningCard(MaterialIcons::g(0xE913), permissionDescription(AppPermissionType::accessibility),
                                        AppPermissionType::accessibility, "second_screen_accessibility_warning"),
                           Gtk::PACK_SHRINK);
    }
    warnings_.show_all();
  }

  Gtk::Widget* warningCard(IconGlyph icon, const std::string& text, AppPermissionType type, const char* name) {
    const auto& c = ThemeController::instance().colors();
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    row->pack_start(*Gtk::make_managed<AppIcon>(icon, Len::r(18), c.yellow), Gtk::PACK_SHRINK);
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_line_wrap(true);
    keepPhrasesWhole(*label);
    label->set_xalign(0);
    tint(*label, c.yellow, 12, 600);
    row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    // A card is made only when one of the flags is set, which needs a permission holder, so the
    // handler calls it without a null check.
    auto* grant = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{
        .label = AppStrings::secondScreenGrantPermission(),
        .onPressed = [permissions = permissions_, type] { permissions->requestPermission(type); }});
    grant->set_name("second_screen_grant_permission");
    grant->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*grant, Gtk::PACK_SHRINK);
    auto* card = Gtk::make_managed<CustomSurfaceCardHolder>(*row);
    card->set_name(name);
    overrideWidgetCss(*card, "border-color: " + c.yellow.css() + ";");
    return card;
  }

  void apply(const SecondScreenState& state) {
    applyWarnings(state);
    const auto& c = ThemeController::instance().colors();
    const SecondScreenSnapshot& s = state.snapshot;
    std::string status;
    Argb statusColor = c.textMuted;
    // The first match wins. The title of a closed window counts only while nothing is selected, so
    // choosing another window replaces that message even if the title is still in the snapshot.
    if (!s.selectedWindow && !s.closedSharedWindowTitle.empty()) {
      status = AppStrings::secondScreenSharedWindowClosed(s.closedSharedWindowTitle);
      statusColor = c.yellow;
    } else if (!s.selectedWindow) {
      status = AppStrings::secondScreenStatusIdle();
    } else if (!s.isActivelyCapturing) {
      status = AppStrings::secondScreenStatusHibernating();
      statusColor = c.cyan;
    } else {
      status = AppStrings::secondScreenStreamingStatus(s.encodedFps, static_cast<int64_t>(s.activeViewerSlots.size()));
      statusColor = c.green;
    }
    // Setting a label's text makes it lay itself out again, so an unchanged status is left alone.
    if (status_.get_text() != status) status_.set_text(status);
    tint(status_, statusColor, 12, 600);

    preview_.set_visible(s.selectedWindow.has_value());
    if (s.selectedWindow) {
      preview_.update(*s.selectedWindow, s.aspectRatioPreset, static_cast<int64_t>(s.activeViewerSlots.size()));
    }

    // States that differ only in frame rate or viewers give the same key and leave the controls
    // under the user's hand untouched. A value newly shown by rebuildSections() has to be added
    // here, or its change will not appear. Without a refresh, with window 42 selected, setting
    // values 1, 0 and 0 and player 3, the key begins "0|42|100|3"; -1 stands for no window.
    std::string key = std::to_string(state.isRefreshingWindows) + "|" +
                      std::to_string(s.selectedWindow ? s.selectedWindow->windowId : -1) + "|" +
                      std::to_string(static_cast<int>(static_cast<SecondScreenQualityProfile::Value>(s.qualityProfile))) +
                      std::to_string(static_cast<int>(static_cast<SecondScreenAspectRatioPreset::Value>(s.aspectRatioPreset))) +
                      std::to_string(static_cast<int>(s.touchMode)) + "|" + std::to_string(targetRowValue(s.targetPlayerNumbers));
    // Title and size are included beside the id, so a renamed or resized window gets a new row:
    // window 7, "Map", at 800×600 adds "|7Map800x600".
    for (const auto& w : s.availableWindows) key += "|" + std::to_string(w.windowId) + w.windowTitle + std::to_string(w.width) + "x" + std::to_string(w.height);
    if (key == sectionsKey_) return;
    sectionsKey_ = key;
    rebuildSections(state);
  }

  // The change may come from inside a control being replaced (a choice made from the keyboard):
  // the old controls go once that has returned.
  void clear(Gtk::Box& box) { discardChildrenLater(box); }

  // Refills three boxes that themselves stay in place: the refresh slot, the sections and the
  // footer actions. The choices shown are read from the state, and the settings handlers only call
  // the cubit, so a new choice comes back through apply().
  void rebuildSections(const SecondScreenState& state) {
    // The focus stays on the control that had it (a quality, an aspect, a window), built anew.
    FocusKeeper keep(*this);
    const SecondScreenSnapshot& s = state.snapshot;
    clear(refreshSlot_);
    // While a refresh runs the button gets an empty handler, so it cannot start a second one. The
    // refreshing flag is part of the key, which brings a working button back when the refresh
    // ends.
    auto* refresh = Gtk::make_managed<CustomTextButtonMuted>(TextButtonOptions{
        MaterialIcons::g(0xE5D5), AppStrings::secondScreenRefreshWindows(),
        state.isRefreshingWindows ? std::function<void()>() : [this] { cubit_->refreshAvailableWindows(); }});
    refresh->set_name("second_screen_refresh_windows");
    refreshSlot_.pack_start(*refresh, Gtk::PACK_SHRINK);

    clear(sections_);
    std::optional<int64_t> selected;
    if (s.selectedWindow) selected = s.selectedWindow->windowId;
    // Choosing the window that is already shared stops the share, so its row works as a switch.
    // The handler compares with the selection these rows were built for; a different selection
    // changes the key and brings new handlers.
    sections_.pack_start(*Gtk::make_managed<WindowPickerGroup>(s.availableWindows, selected, state.isRefreshingWindows,
                                                               [this, selected](const CapturableWindowInfo& w) {
                                                                 if (selected && w.windowId == *selected) {
                                                                   cubit_->stopSharing();
                                                                 } else {
                                                                   cubit_->selectWindow(w);
                                                                 }
                                                               }),
                         Gtk::PACK_SHRINK);

    // the four settings rows
    using Q = SecondScreenQualityProfile::Value;
    using A = SecondScreenAspectRatioPreset::Value;
    std::vector<Gtk::Widget*> settings;
    settings.push_back(CustomGroupedListItem::segmented<Q>(
        {AppStrings::secondScreenQualitySection()},
        {{Q::eco20Fps, AppStrings::secondScreenQualityEco()},
         {Q::balanced30Fps, AppStrings::secondScreenQualityBalanced()},
         {Q::smooth60Fps, AppStrings::secondScreenQualitySmooth()}},
        static_cast<Q>(s.qualityProfile), [this](const Q& q) { cubit_->setQualityProfile(q); }, true));
    settings.push_back(CustomGroupedListItem::segmented<A>(
        {AppStrings::secondScreenAspectSection()},
        {{A::autoAspect, AppStrings::secondScreenAspectAuto()},
         {A::ratio4x3, AppStrings::secondScreenAspect4x3()},
         {A::ratio16x9, AppStrings::secondScreenAspect16x9()}},
        static_cast<A>(s.aspectRatioPreset), [this](const A& a) { cubit_->setAspectRatioPreset(a); }, true));
    settings.push_back(CustomGroupedListItem::segmented<SecondScreenTouchMode>(
        {AppStrings::secondScreenTouchModeSection()},
        {{SecondScreenTouchMode::windowStylusClick, AppStrings::secondScreenTouchStylus()},
         {SecondScreenTouchMode::dsuTouchOnly, AppStrings::secondScreenTouchDsuOnly()}},
        s.touchMode, [this](const SecondScreenTouchMode& m) { cubit_->setTouchMode(m); }, true));
    // 0 is the all-players value that targetRowValue() gives, and the others are the player
    // numbers themselves, so the two have to agree.
    std::vector<CustomSegmentOption<int>> targets{{0, AppStrings::secondScreenTargetAllPlayers()}};
    for (int n = 1; n <= 8; ++n) targets.push_back({n, "P" + std::to_string(n)});
    // The handler reverses targetRowValue(): 0 is stored as an empty list and 3 as {3}. Choosing a
    // segment replaces the whole list, also one that named several players.
    settings.push_back(CustomGroupedListItem::segmented<int>(
        {AppStrings::secondScreenTargetPlayersSection()}, targets, targetRowValue(s.targetPlayerNumbers),
        [this](const int& n) { cubit_->setTargetPlayerNumbers(n == 0 ? std::vector<int>{} : std::vector<int>{n}); },
        true));
    sections_.pack_start(*Gtk::make_managed<CustomGroupedList>(settings, GroupedListOptions{.radius = 12, .bordered = true}),
                         Gtk::PACK_SHRINK);

    // Closing is no step forward, so it is not drawn as the primary action. "Refresh Windows" sits
    // beside the list's heading already: the row below has only stopping a share beside "Close".
    clear(actions_);
    actions_.set_spacing(10);
    // Without a shared window there is nothing to stop, and the close button fills the row alone.
    // The selected id is in the key, so the row follows each start and end of a share.
    if (s.selectedWindow) {
      auto* stop = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{
          .label = AppStrings::secondScreenStopSharing(), .onPressed = [this] { cubit_->stopSharing(); }, .expand = true});
      stop->set_name("custom_dialog_cancel_button");
      actions_.pack_start(*stop, Gtk::PACK_EXPAND_WIDGET);
    }
    auto* close = Gtk::make_managed<CustomElevatedButtonOutlined>(
        ElevatedButtonOptions{.label = AppStrings::byKey("common.close"), .onPressed = [this] { dialogs_.close(); }, .expand = true});
    close->set_name("custom_dialog_confirm_button");
    actions_.pack_start(*close, Gtk::PACK_EXPAND_WIDGET);
    // This call reaches only what is packed in this box. The actions sit in the dialog's footer,
    // outside it, so their new buttons need the second call.
    show_all();
    actions_.show_all();
  }

 public:
  // The row of actions, shown by the dialog in its footer.
  Gtk::Box& actions() { return actions_; }

 private:
  // Only referenced, so the host has to outlive this content.
  CustomDialogHost& dialogs_;
  // Has to stay declared above preview_, which is built from it: members are initialised in the
  // order of their declaration.
  std::shared_ptr<SecondScreenCubit> cubit_;
  std::shared_ptr<PermissionCubit> permissions_;
  Gtk::Label status_;
  Gtk::Box warnings_{Gtk::ORIENTATION_VERTICAL, 8};
  std::string warningsKey_;
  SecondScreenLivePreviewBox preview_;
  Gtk::Box refreshSlot_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box sections_{Gtk::ORIENTATION_VERTICAL, 10};
  // Owned here but displayed by the dialog's footer, so it must not be packed into this box as
  // well.
  Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL};
  // Empty until the first apply(), and no key built there is empty, so the sections are built at
  // least once.
  std::string sectionsKey_;
  // The listeners use this object and its widgets. Declared last, the subscriptions are the first
  // members to be destroyed, before the widgets.
  StreamSubscription stateChanges_, permissionChanges_;
};

}  // namespace

void showSecondScreenConfigDialog(CustomDialogHost& dialogs, std::shared_ptr<SecondScreenCubit> cubit,
                                  std::shared_ptr<PermissionCubit> permissions,
                                  std::optional<int> initialTargetPlayerNumber) {
  // A reference into the cubit's state, read only before the calls that may change it.
  const SecondScreenSnapshot& snapshot = cubit->state().snapshot;
  // The suggested player is taken only when nothing is shared and no target is set, so opening the
  // dialog for player 2 leaves a running share or an existing target list alone.
  if (initialTargetPlayerNumber && !snapshot.selectedWindow && snapshot.targetPlayerNumbers.empty()) {
    cubit->setTargetPlayerNumbers({*initialTargetPlayerNumber});
  }
  // Both calls come before the content is built, so its first apply() already works on the state
  // they leave. The map handler asks for the preview again when the dialog appears.
  cubit->setDesktopPreviewOpen(true);
  cubit->refreshAvailableWindows();
  DialogOptions options;
  options.title = AppStrings::secondScreenTitle();
  options.subtitle = AppStrings::secondScreenSubtitle();
  options.icon = MaterialIcons::g(0xE308);
  auto* content = Gtk::make_managed<SecondScreenConfigDialog>(dialogs, cubit, std::move(permissions));
  options.content = content;
  // The footer is a member of the content, so the two belong in the same dialog and the content
  // must live as long as the footer is shown.
  options.footer = &content->actions();
  options.width = 640;
  auto* dialog = Gtk::make_managed<CustomDialog>(std::move(options));
  dialog->set_name("second_screen_dialog");
  dialogs.show(*dialog);
}

}  // namespace kestrune
