/*
 * Builds the quick-deck editor's page and keeps it in step with the room, the permission, the
 * theme and its own width. Room states arrive in render(), which sorts them into a body rebuild, a
 * toolbar rebuild or text updates on existing tiles. After the first build, requests go through
 * scheduleRebuild(), which merges them into one idle call and holds them back during a drag;
 * rebuild() then makes new widgets from the stored state, selection and arrangement. Size probes
 * can change the arrangement and so ask for another rebuild.
 */
#include "app/features/stream_deck/stream_deck_tab_page.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/core/theme/kit_css_generator.h"
#include "app/core/theme/text_language.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/app_icon.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/custom_hover.h"
#include "app/core/views/custom_inputs.h"
#include "app/core/views/drag_picture.h"
#include "app/core/views/kit_support.h"
#include "core/src/localization/app_strings.h"
#include "core/src/theme/app_icons.h"
#include "core/src/theme/app_typography.h"

namespace kestrune {
namespace {

using A = app::NativeDeckActionType;
using quick_deck_editor::DragPayload;
using quick_deck_editor::PanelArrangement;
namespace NPE = NumericPaddingExtension;

constexpr int kFoldDurationMs = 180;
constexpr double kTileDragOpacity = 0.35;
constexpr double kRowDragOpacity = 0.40;
constexpr double kDragIconAlpha = 0.94;
constexpr double kGridMaxWidth = 680;
// No drag data travels under this name: the payload sits in dragged_, and the target only lets the
// sources and the tiles of this application recognise each other.
const char* const kDeckDragTarget = "application/x-kestrune-quick-deck-item";

int roundPx(double v) { return static_cast<int>(std::lround(v)); }

// A box that reports its allocated size whenever it changes; the page re-arranges on the loop's
// next turn, never inside the allocation.
class AllocationProbe : public Gtk::Box {
 public:
  using Changed = std::function<void(int width, int height)>;
  AllocationProbe(Gtk::Orientation orientation, Changed changed)
      : Gtk::Box(orientation), changed_(std::move(changed)) {}

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override {
    Gtk::Box::on_size_allocate(allocation);
    // Ends the layout cycle: a rebuild causes new allocations, and without this test each pass at
    // an unchanged size would call back again. The start values of -1 make the first allocation
    // count as a change.
    if (allocation.get_width() == width_ && allocation.get_height() == height_) return;
    width_ = allocation.get_width();
    height_ = allocation.get_height();
    if (changed_) changed_(width_, height_);
  }

 private:
  Changed changed_;
  int width_ = -1;
  int height_ = -1;
};

Gtk::Widget* divider() {
  auto* line = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
  line->get_style_context()->add_class("kit-divider");
  return line;
}

Gtk::Widget* card(Gtk::Widget& child) {
  auto* surface = Gtk::make_managed<CustomSurfaceCard>(child);
  surface->set_hexpand(true);
  surface->set_vexpand(true);
  return surface;
}

// A plain pixel count, used without the NPE scaling that other sizes on this page go through.
constexpr int kDeckPanelMinHeightStacked = 240;

// A homogeneous grid that shares its width (or height) out in the given proportions.
Gtk::Grid* flexLine(Gtk::Orientation orientation, const std::vector<std::pair<Gtk::Widget*, int>>& parts, int gap) {
  auto* grid = Gtk::make_managed<Gtk::Grid>();
  const bool row = orientation == Gtk::ORIENTATION_HORIZONTAL;
  if (row) {
    // Equal columns turn a span into a share. Parts of 3, 6 and 3 make 12 columns; at 1190 wide
    // with a gap of 10, each column is (1190 - 110) / 12 = 90, so the parts get 290, 590 and 290,
    // the gaps inside a span included.
    grid->set_column_homogeneous(true);
    grid->set_column_spacing(gap);
  } else {
    grid->set_row_homogeneous(true);
    grid->set_row_spacing(gap);
  }
  int at = 0;
  for (auto [widget, flex] : parts) {
    widget->set_hexpand(true);
    widget->set_vexpand(true);
    if (row) {
      grid->attach(*widget, at, 0, flex, 1);
    } else {
      grid->attach(*widget, 0, at, 1, flex);
    }
    at += flex;
  }
  return grid;
}

}  // namespace

// The room must not be null, as its state is read in the initialisers; the permission source may
// be null, which means no banner. The first build is made directly and before the subscriptions
// start, so a state change always finds widgets to work on.
StreamDeckTabPage::StreamDeckTabPage(std::shared_ptr<PairingRoomCubit> room,
                                     std::shared_ptr<AccessibilityPermissionSource> permission,
                                     std::optional<int> slotNumber)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      room_(std::move(room)),
      permission_(std::move(permission)),
      state_(room_->state()),
      slotNumber_(slotNumber),
      selected_(quick_deck_editor::selectionForSlot(slotNumber)) {
  set_name("stream_deck_tab");
  for (auto category : quick_deck_editor::initiallyUnfolded()) unfolded_.insert(category);
  // The page scrolls as a whole once the window is too low for the stacked grid and panel; taller
  // windows fill the height and never scroll.
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  content->set_spacing(roundPx(NPE::h(10)));
  content->set_border_width(static_cast<guint>(roundPx(NPE::r(10))));
  // This holder and the body's stay for the life of the page. A rebuild only replaces their
  // children, so the sizes the two probes remember carry over from one build to the next.
  toolbarHolder_ = Gtk::make_managed<AllocationProbe>(Gtk::ORIENTATION_VERTICAL,
                                                      [this](int width, int) { onToolbarAllocated(width); });
  content->pack_start(*toolbarHolder_, Gtk::PACK_SHRINK);
  bodyHolder_ = Gtk::make_managed<AllocationProbe>(Gtk::ORIENTATION_VERTICAL,
                                                   [this](int width, int height) { onBodyAllocated(width, height); });
  content->pack_start(*bodyHolder_, Gtk::PACK_EXPAND_WIDGET);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_name("stream_deck_scroll");
  // Without horizontal scrolling the content's minimum width becomes the page's minimum. The inner
  // scrollers use POLICY_EXTERNAL to keep wide tiles and rows out of that sum.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->add(*content);
  // GTK wraps a child that cannot scroll by itself in a Viewport, which brings a frame of its own;
  // the frame is removed here.
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(scroll->get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
  pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);

  rebuild();
  // The tiles show live media, volume and vitals.
  room_->setLiveValuesShown(true);
  roomSubscription_ = room_->listen([this](const PairingRoomState& state) { render(state); });
  if (permission_) permissionSubscription_ = permission_->listen([this](bool) { scheduleRebuild(); });
  // A new theme or language changes how much width the tiles need, so the learned stacking limit
  // is dropped and the arrangement is chosen from the width alone. If the tiles still do not fit,
  // onGridAreaAllocated() learns a new limit.
  auto measureAgain = [this] {
    sideBySideFrom_ = 0;
    if (bodyWidth_ > 0) arrangement_ = quick_deck_editor::arrangementFor(bodyWidth_);
    scheduleRebuild();
  };
  themeChanged_ = ThemeController::instance().signal_changed().connect(measureAgain);
  languageChanged_ = signalLanguageChanged().connect(measureAgain);
}

// Releasing alive_ first turns the calls queued by later() into no-ops. The request for live
// values made in the constructor is taken back, and the subscriptions, signals and pending idle
// call that captured `this` are ended before the members go.
StreamDeckTabPage::~StreamDeckTabPage() {
  alive_.reset();
  room_->setLiveValuesShown(false);
  roomSubscription_.cancel();
  permissionSubscription_.cancel();
  themeChanged_.disconnect();
  languageChanged_.disconnect();
  pendingRebuild_.disconnect();
}

// The old number is needed for the comparison, so the new one is stored last. Giving slot 2 twice
// leaves the user's own choice alone, while slot 4 after slot 2 selects index 3. An absent number
// is stored too, so the same slot counts as new after it.
void StreamDeckTabPage::setSlotNumber(std::optional<int> slotNumber) {
  if (auto moved = quick_deck_editor::selectionAfterSlotChange(slotNumber_, slotNumber)) select(*moved);
  slotNumber_ = slotNumber;
}

// Only the returned value is limited; selected_ keeps its value. Index 7 over a deck of six shows
// 5, and shows 7 again once the deck has eight buttons.
int StreamDeckTabPage::selectedIndex() const {
  return quick_deck_editor::shownSelection(selected_, state_.deckButtons.size());
}

// ---- state ----------------------------------------------------------------------------------------

void StreamDeckTabPage::render(const PairingRoomState& state) {
  // The room changes many times a second while phones play (their slots, links and pings), none of
  // which this page shows. Only the deck rebuilds the body and only the last action the toolbar;
  // live values (track, volume, load) change texts in place, so no control is replaced under the
  // focus.
  const PairingRoomState previous = std::exchange(state_, state);
  // A body rebuild remakes the toolbar as well, so a changed last action matters only when the
  // deck is the same.
  if (state_.deckButtons != previous.deckButtons) {
    scheduleRebuild();
  } else if (state_.lastTriggeredAction != previous.lastTriggeredAction) {
    scheduleRebuild(/*toolbarOnly=*/true);
  }
  // Done even when a rebuild has just been requested: that waits for the idle turn or the end of a
  // drag, and the present tiles stay on screen until then.
  if (!(state_.liveState == previous.liveState)) showLiveValues();
}

void StreamDeckTabPage::showLiveValues() {
  for (const DeckButtonItem& button : state_.deckButtons) {
    // Looked up by slot index because state_ may already hold a new deck while tiles_ still has
    // the widgets of the last build. A button without a tile is skipped.
    auto tile = tiles_.find(button.slotIndex);
    if (tile != tiles_.end()) tile->second->setSubtitle(quick_deck_editor::liveSubtitleFor(button, state_.liveState));
  }
  // The pointer is null while the compact panel shows the library. The deck is checked as well,
  // because selectedIndex() returns 0 for an empty deck, where there is no element to read.
  if (inspectorIdentity_ && !state_.deckButtons.empty()) {
    const DeckButtonItem& selected = state_.deckButtons[selectedIndex()];
    // Must be put together as in buildInspectorPanel(), or the line would change its form at the
    // first live update.
    inspectorIdentity_->setSubtitle(selected.shortcutBadge() + "   " +
                                    quick_deck_editor::liveSubtitleFor(selected, state_.liveState));
  }
}

void StreamDeckTabPage::select(int slotIndex) {
  if (slotIndex == selected_) return;
  selected_ = slotIndex;
  scheduleRebuild();
}

void StreamDeckTabPage::scheduleRebuild(bool toolbarOnly) {
  // Set before the early returns below, so that a body request arriving during a drag, or while a
  // toolbar rebuild is already queued, is not lost: the one rebuild that runs later sees the flag
  // and redoes the body too.
  if (!toolbarOnly) bodyStale_ = true;
  // A drag in flight keeps its source and targets; the page catches up when it ends.
  if (dragged_) {
    rebuildAfterDrag_ = true;
    return;
  }
  if (pendingRebuild_.connected()) return;
  // Never rebuilt inside a handler of one of the widgets it replaces.
  pendingRebuild_ = Glib::signal_idle().connect([this] {
    rebuild();
    return false;
  });
}

// Queues work for an idle turn. connect_once() returns no connection to cancel in the destructor,
// so the weak pointer does that job: if the page is gone by then, the work is dropped instead of
// running on a dead `this`.
void StreamDeckTabPage::later(std::function<void()> work) {
  Glib::signal_idle().connect_once([alive = std::weak_ptr<bool>(alive_), work = std::move(work)] {
    if (alive.lock()) work();
  });
}

void StreamDeckTabPage::onBodyAllocated(int width, int) {
  bodyWidth_ = width;
  auto next = quick_deck_editor::arrangementFor(width);
  // The limit is learned in onGridAreaAllocated(). With a limit of 821, a body 800 wide stacks
  // although 640 would be enough by width alone. Without this test the page would switch back to
  // side by side on the next allocation, find the tiles too wide and stack again.
  if (next == quick_deck_editor::PanelArrangement::sideBySide && width < sideBySideFrom_) {
    next = quick_deck_editor::PanelArrangement::stacked;
  }
  if (next == arrangement_) return;
  arrangement_ = next;
  scheduleRebuild();
}

void StreamDeckTabPage::onToolbarAllocated(int width) {
  // A width of 680 keeps one row and 679 stacks. Comparing with the present form means that
  // resizing rebuilds only when this limit is crossed.
  const bool stacked = quick_deck_editor::toolbarStacks(width);
  if (stacked == toolbarStacked_) return;
  toolbarStacked_ = stacked;
  scheduleRebuild();
}

void StreamDeckTabPage::onGridAreaAllocated(int width, int height) {
  // Beside the panel the grid's column may be narrower than its tiles need (Japanese in handheld
  // density, 900 to 916 wide): its last column was cut. From this body width on the panels stack,
  // and the grid takes the whole width.
  if (arrangement_ == quick_deck_editor::PanelArrangement::sideBySide && bodyHolder_) {
    if (auto* grid = dynamic_cast<Gtk::Container*>(findWidgetByName(*bodyHolder_, "stream_deck_grid"))) {
      int needed = 0;
      for (Gtk::Widget* line : grid->get_children()) {
        int least = 0, natural = 0;
        // The minimum width counts, not the natural one: tiles may be squeezed as far as GTK
        // allows, and the line with the largest minimum decides.
        line->get_preferred_width(least, natural);
        needed = std::max(needed, least);
      }
      if (needed > width) {
        // If the tiles need 460 and get 440 in a body of 800, the limit becomes 800 + 460 - 440 +
        // 1 = 821. The grid receives only part of any width the body gains, so a later try at 821
        // may still fall short and raise the limit again; the maximum keeps it from dropping.
        sideBySideFrom_ = std::max(sideBySideFrom_, bodyWidth_ + needed - width + 1);
        // Set here because the body itself has kept its size, so its probe would not report and
        // choose the new arrangement.
        arrangement_ = quick_deck_editor::PanelArrangement::stacked;
        scheduleRebuild();
        return;
      }
    }
  }
  // The grid's size feeds the tile height and the width request in buildGridRows(), so a new size
  // needs a new build. That build makes a new probe, which reports once even at an unchanged size,
  // and the cycle stops here.
  if (width == gridWidth_ && height == gridHeight_) return;
  gridWidth_ = width;
  gridHeight_ = height;
  scheduleRebuild();
}

void StreamDeckTabPage::toggleCategory(QuickDeckLibraryCategory category) {
  // A new set each time, as for any other change of the editor's state.
  std::set<QuickDeckLibraryCategory> next = unfolded_;
  // erase() returns the number of removed elements, so 0 means the category was folded and is now
  // added.
  if (!next.erase(category)) next.insert(category);
  unfolded_ = std::move(next);
  auto it = groups_.find(category);
  // The new fold state is kept even when the group has no view, as while the compact panel shows
  // the inspector; buildLibraryGroup() reads it next time.
  if (it == groups_.end()) return;
  const bool open = isUnfolded(category);
  const bool reduced = ThemeController::instance().reducedMotion();
  // The existing revealer is moved instead of scheduling a rebuild, which would make a new one
  // already in its final position and show no slide.
  it->second.body->set_transition_duration(reduced ? 0 : kFoldDurationMs);
  it->second.body->set_reveal_child(open);
  it->second.chevron->setGlyph(open ? MaterialIcons::expandMore : MaterialIcons::chevronRight);
}

// ---- building -------------------------------------------------------------------------------------

void StreamDeckTabPage::rebuild() {
  // A new deck, selection, width, theme or language: the control that had the focus (the sync
  // button, a tile, the grant, a library row) keeps it, built anew, and a Tab walk goes on from
  // there.
  FocusKeeper keep(*this);
  // From here on a new request queues its own idle call. Otherwise one made while building could
  // be taken for the call now running and be dropped.
  pendingRebuild_.disconnect();
  discardChildren(*toolbarHolder_);
  toolbarHolder_->pack_start(*buildToolbar(), Gtk::PACK_SHRINK);
  // A toolbar-only request ends here, and the tiles, groups and inspector stay the same widgets.
  if (!bodyStale_) {
    toolbarHolder_->show_all();
    return;
  }
  bodyStale_ = false;
  // These members point into the widgets about to be discarded. They are emptied first and filled
  // again by the build functions, so showLiveValues() and toggleCategory() never reach a widget
  // from an earlier build.
  tiles_.clear();
  groups_.clear();
  compactColumn_ = nullptr;
  inspectorIdentity_ = nullptr;
  discardChildren(*bodyHolder_);

  Gtk::Widget* body = nullptr;
  switch (arrangement_) {
    case PanelArrangement::threePanels:
      body = flexLine(Gtk::ORIENTATION_HORIZONTAL,
                      {{card(*buildLibraryPanel()), 3}, {buildGridCard(), 6}, {card(*buildInspectorPanel()), 3}},
                      roundPx(NPE::w(10)));
      break;
    case PanelArrangement::sideBySide:
      body = flexLine(Gtk::ORIENTATION_HORIZONTAL, {{buildCompactPanel(), 5}, {buildGridCard(), 7}}, 8);
      break;
    case PanelArrangement::stacked: {
      // Under each other, the grid keeps room for two rows of the smallest tiles and the panel for
      // a few rows; what the window has beyond that is shared (a low window scrolls the page).
      auto* stack = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
      Gtk::Widget* grid = buildGridCard();
      Gtk::Widget* panel = buildCompactPanel();
      panel->set_size_request(-1, kDeckPanelMinHeightStacked);
      stack->pack_start(*grid, Gtk::PACK_EXPAND_WIDGET);
      stack->pack_start(*panel, Gtk::PACK_EXPAND_WIDGET);
      body = stack;
      break;
    }
  }
  bodyHolder_->pack_start(*body, Gtk::PACK_EXPAND_WIDGET);
  // Widgets start hidden in GTK 3, so the new tree has to be shown. This covers the toolbar too,
  // which is why the early return above shows it separately.
  show_all();
}

Gtk::Widget* StreamDeckTabPage::buildToolbar() {
  const auto& c = ThemeController::instance().colors();
  auto* titleBlock = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  titleBlock->set_spacing(roundPx(NPE::w(10)));
  auto* icon = Gtk::make_managed<AppIcon>(MaterialIcons::gridView, Len::r(20), c.accent);
  icon->set_valign(Gtk::ALIGN_CENTER);
  titleBlock->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->pack_start(*styledLabel(AppStrings::desktopQuickActionsTitle(), AppTypography::titleMd(c.textPrimary),
                               NPE::spMin(15), c.textPrimary, 700),
                    Gtk::PACK_SHRINK);
  texts->pack_start(*styledLabel(AppStrings::desktopQuickActionsSub(), AppTypography::captionSm(c.textSecondary),
                               NPE::spMin(11), c.textSecondary),
                    Gtk::PACK_SHRINK);
  titleBlock->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  buttons->set_spacing(8);
  // Stacked under the title, the buttons share the full width.
  const Gtk::PackOptions buttonPacking = toolbarStacked_ ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK;
  if (auto text = quick_deck_editor::lastActionButtonText(state_.lastTriggeredAction)) {
    // Copied out of the state, so a press replays the action named on the button even if a newer
    // one has arrived and the toolbar is not yet rebuilt.
    const A action = *state_.lastTriggeredAction;
    auto* lastAction = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{
        .label = *text,
        .leadingIcon = MaterialIcons::bolt,
        .onPressed = [this, action] { room_->triggerDeckAction(action); },
        .expand = toolbarStacked_});
    lastAction->set_name("stream_deck_last_action");
    buttons->pack_start(*lastAction, buttonPacking);
  }
  auto* toolbarSync = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{
      .label = AppStrings::desktopSyncToPhoneBtn(),
      .leadingIcon = MaterialIcons::sync,
      .onPressed = [this] { room_->pushDeckConfigToPhones(); },
      .expand = toolbarStacked_});
  toolbarSync->set_name("stream_deck_sync");
  buttons->pack_start(*toolbarSync, buttonPacking);

  Gtk::Box* line = nullptr;
  if (toolbarStacked_) {
    line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    line->set_spacing(roundPx(NPE::h(6)));
    line->pack_start(*titleBlock, Gtk::PACK_SHRINK);
    // Gives both buttons the same width, however long their labels are; a sync button on its own
    // takes the whole line.
    buttons->set_homogeneous(true);
    line->pack_start(*buttons, Gtk::PACK_SHRINK);
  } else {
    line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    line->set_spacing(8);
    line->pack_start(*titleBlock, Gtk::PACK_EXPAND_WIDGET);
    buttons->set_valign(Gtk::ALIGN_CENTER);
    line->pack_start(*buttons, Gtk::PACK_SHRINK);
  }
  return Gtk::make_managed<CustomSurfaceCard>(*line);
}

Gtk::Widget* StreamDeckTabPage::buildGridCard() {
  const auto& c = ThemeController::instance().colors();
  const int shown = selectedIndex();
  // With an empty deck selectedIndex() is 0, which must not be used as an index. A default item
  // takes the button's place, so the header still has something to name.
  const DeckButtonItem selected = state_.deckButtons.empty() ? DeckButtonItem{} : state_.deckButtons[shown];

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  column->set_spacing(roundPx(NPE::h(10)));
  // The grid's status over its hint, each wrapping: side by side in the card's width they cut each
  // other.
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  header->set_name("stream_deck_grid_header");
  header->set_spacing(roundPx(NPE::h(2)));
  auto* statusLine = Gtk::make_managed<CustomStatusLine>(quick_deck_editor::gridStatusText(selected), c.green);
  wrapInsteadOfEllipsis(statusLine->label(), Gtk::JUSTIFY_LEFT);
  header->pack_start(*statusLine, Gtk::PACK_SHRINK);
  auto* hint = styledLabel(AppStrings::desktopControlGridSub(), AppTypography::captionSm(c.textSecondary),
                         NPE::spMin(11), c.textSecondary);
  wrapInsteadOfEllipsis(*hint, Gtk::JUSTIFY_LEFT);
  header->pack_start(*hint, Gtk::PACK_SHRINK);
  column->pack_start(*header, Gtk::PACK_SHRINK);
  if (auto* banner = buildBanner()) column->pack_start(*banner, Gtk::PACK_SHRINK);

  // The probe sits around the scroller, not around the rows inside it, so it reports the space the
  // card gives the grid. buildGridRows() derives the tile height and the grid's width from that
  // report.
  auto* area = Gtk::make_managed<AllocationProbe>(
      Gtk::ORIENTATION_VERTICAL, [this](int width, int height) { onGridAreaAllocated(width, height); });
  // The panels' content never dictates the page's width: the width decides the arrangement.
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // Stacked, the page scrolls: the grid takes the height its tiles need (a narrow tile's texts may
  // take another line) instead of hiding tiles in a scrolling card of its own.
  const bool stacked = arrangement_ == quick_deck_editor::PanelArrangement::stacked;
  scroller->set_policy(Gtk::POLICY_EXTERNAL, stacked ? Gtk::POLICY_NEVER : Gtk::POLICY_AUTOMATIC);
  scroller->add(*buildGridRows());
  area->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  if (stacked) {
    // Two rows at the minimum of 88 plus the gap: 176 + 12 = 188 where the scale leaves 12
    // unchanged. The -1 puts no demand on the width.
    area->set_size_request(-1, roundPx(2 * quick_deck_editor::kTileMinHeight + NPE::h(12)));
  }
  column->pack_start(*area, Gtk::PACK_EXPAND_WIDGET);
  return card(*column);
}

Gtk::Widget* StreamDeckTabPage::buildBanner() {
  // Before any answer, and where the permission does not apply, nothing is asked of the user.
  if (!permission_ || permission_->isGranted()) return nullptr;
  // The handler shares ownership of the permission source and does not capture the page. The
  // banner goes away when the permission listener asks for a rebuild and isGranted() has turned
  // true.
  auto* grant = Gtk::make_managed<CustomElevatedButtonFilled>(ElevatedButtonOptions{
      .label = AppStrings::desktopGrantBtn(), .onPressed = [permission = permission_] { permission->requestPermission(); }});
  grant->set_name("stream_deck_grant");
  auto* row = CustomGroupedListItem::standard(
      {.title = AppStrings::desktopAccessibilityReqTitle(),
       .subtitle = AppStrings::desktopAccessibilityReqSub(),
       .leading = {.glyph = MaterialIcons::accessibility, .glyphColor = ThemeController::instance().colors().yellow}},
      false, grant);
  auto* banner = Gtk::make_managed<CustomGroupedList>(std::vector<Gtk::Widget*>{row});
  banner->set_name("stream_deck_accessibility_banner");
  return banner;
}

Gtk::Widget* StreamDeckTabPage::buildGridRows() {
  const int shown = selectedIndex();
  const auto rows = quick_deck_layout::partitionIntoTwoRows(state_.deckButtons);
  const double rowGap = NPE::h(10);
  // Until a height is known, 2 * 148 + 12 = 308 is assumed. With an unscaled gap of 12 this gives
  // (308 - 12) / 2 = 148, the tallest tile; the probe's first report then brings the real height
  // and another build.
  const double height = quick_deck_editor::tileHeightFor(gridHeight_ > 0 ? gridHeight_ : 2 * 148 + 12,
                                                         NPE::h(12));
  auto* grid = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  grid->set_name("stream_deck_grid");
  grid->set_spacing(roundPx(rowGap));
  grid->set_halign(Gtk::ALIGN_CENTER);
  grid->set_valign(Gtk::ALIGN_START);
  const int maxWidth = roundPx(NPE::w(kGridMaxWidth));
  // Asks for the measured width up to the scaled maximum. Unscaled, an area of 500 gives a grid of
  // 500, while one of 900 gives 680, centred by the alignment above.
  grid->set_size_request(gridWidth_ > 0 ? std::min(gridWidth_, maxWidth) : maxWidth, -1);

  for (const auto* row : {&rows.first, &rows.second}) {
    // A short deck can leave a row without buttons, and an empty line would still take the box's
    // spacing.
    if (row->empty()) continue;
    auto* line = Gtk::make_managed<Gtk::Grid>();
    // Equal columns keep narrow tiles the same width within a row, and a tile attached across two
    // of them also covers the gap between.
    line->set_column_homogeneous(true);
    line->set_column_spacing(roundPx(NPE::w(10)));
    int column = 0;
    for (const DeckButtonItem& button : *row) {
      const bool wide = button.span == QuickDeckWidgetSpan::twoByOne;
      // Taken by value because the handlers below outlive `button`, which refers into the local
      // `rows`.
      const int slot = button.slotIndex;
      // The options are a snapshot of the button. Of its texts only the subtitle is updated in
      // place, by showLiveValues(); a change of title, span, height or selection shows after a
      // rebuild.
      auto* tile = Gtk::make_managed<CustomQuickActionTile>(QuickActionTileOptions{
          .icon = button.icon(),
          .title = wide ? button.title() : button.shortLabel(),
          .subtitle = quick_deck_editor::liveSubtitleFor(button, state_.liveState),
          .shortcutBadge = button.shortcutBadge(),
          .spanLabel = std::string(quick_deck_span::label(button.span)),
          .isWide = wide,
          .isSelected = slot == shown,
          .width = std::numeric_limits<double>::infinity(),
          .height = height,
          .onTap = [this, slot] { select(slot); },
          .onSpanTap =
              [this, slot, wide] {
                // `wide` is the span at build time, so a tap asks for the other one. The changed
                // deck then brings a new tile whose handler asks for the opposite.
                room_->setDeckWidgetSpan(slot, wide ? QuickDeckWidgetSpan::oneByOne : QuickDeckWidgetSpan::twoByOne);
              },
          .onTrigger = [this, action = button.actionType] { room_->triggerDeckAction(action); }});
      tile->set_name("stream_deck_tile_" + std::to_string(slot));
      makeDragSource(*tile, DragPayload{slot}, kTileDragOpacity);
      makeDropTarget(*tile, slot);
      // Recorded so that live values can reach the tile and the end of a drag can clear its drop
      // highlight.
      tiles_[slot] = tile;
      const int columns = quick_deck_span::columns(button.span);
      line->attach(*tile, column, 0, columns, 1);
      // Moves on by the tile's own span: after a tile two columns wide at column 0, the next one
      // is attached at column 2.
      column += columns;
    }
    grid->pack_start(*line, Gtk::PACK_SHRINK);
  }
  return grid;
}

Gtk::Widget* StreamDeckTabPage::buildLibraryPanel() {
  const int shown = selectedIndex();
  // The rows carry the slot of the button selected now, and a click assigns to that slot. A
  // changed selection therefore has to rebuild this panel, as select() does.
  const int slotIndex = state_.deckButtons.empty() ? 0 : state_.deckButtons[shown].slotIndex;
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  column->set_spacing(roundPx(NPE::h(10)));
  for (const auto& group : quick_deck_editor::libraryGroups(slotIndex)) {
    column->pack_start(*buildLibraryGroup(group), Gtk::PACK_SHRINK);
  }
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_name("stream_deck_library");
  scroller->set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_AUTOMATIC);
  scroller->set_vexpand(true);
  scroller->add(*column);
  return scroller;
}

Gtk::Widget* StreamDeckTabPage::buildLibraryGroup(const quick_deck_editor::LibraryGroup& group) {
  const auto& c = ThemeController::instance().colors();
  const int shown = selectedIndex();
  // A flag and a value, not an optional: gcc 12 loses track of the optional's flag in the loop below
  // and warns that its value may be read uninitialized.
  const bool hasSelection = !state_.deckButtons.empty();
  const A selectedAction = hasSelection ? state_.deckButtons[shown].actionType : A{};
  const bool open = isUnfolded(group.category);

  auto* section = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  overrideWidgetCss(*section, "background-color: " + c.surfaceRaised.css() + "; border: 1px solid " + c.border.css() +
                                  "; border-radius: 10px;");

  auto* headerLine = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  headerLine->set_spacing(roundPx(NPE::w(8)));
  headerLine->set_border_width(static_cast<guint>(roundPx(NPE::r(9))));
  headerLine->pack_start(*Gtk::make_managed<AppIcon>(group.icon, Len::r(16), c.textSecondary), Gtk::PACK_SHRINK);
  auto* groupTitle = styledLabel(group.title, AppTypography::bodyBold(c.textPrimary), NPE::spMin(12), c.textPrimary, 700);
  wrapInsteadOfEllipsis(*groupTitle, Gtk::JUSTIFY_LEFT);  // whole in a narrow library
  headerLine->pack_start(*groupTitle, Gtk::PACK_EXPAND_WIDGET);
  auto* count = styledLabel(std::to_string(group.items.size()), AppTypography::telemetryMonoSm(c.textSecondary),
                          NPE::spMin(10), c.textSecondary, 600);
  count->set_name("stream_deck_group_count");
  auto* pill = Gtk::make_managed<Gtk::Box>();
  overrideWidgetCss(*pill, "background-color: " + c.background.css() + "; border: 1px solid " + c.borderSubtle.css() +
                               "; border-radius: 8px; padding: 1px 7px;");
  pill->pack_start(*count, Gtk::PACK_SHRINK);
  pill->set_valign(Gtk::ALIGN_CENTER);
  headerLine->pack_start(*pill, Gtk::PACK_SHRINK);
  // The same pair of glyphs as in toggleCategory(), which swaps them without a rebuild; the two
  // places must agree.
  auto* chevron = Gtk::make_managed<AppIcon>(open ? MaterialIcons::expandMore : MaterialIcons::chevronRight, Len::r(16),
                                             c.textSecondary);
  headerLine->pack_start(*chevron, Gtk::PACK_SHRINK);
  // The category is copied into the handler because `group` belongs to a list that lives only as
  // long as the loop in buildLibraryPanel().
  auto* header = Gtk::make_managed<CustomHover>(
      HoverOptions{.onTap = [this, category = group.category] { toggleCategory(category); },
                   .borderRadius = CornerRadii::all(10)});
  header->set_name("stream_deck_group_header");
  header->add(*headerLine);
  section->pack_start(*header, Gtk::PACK_SHRINK);

  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  body->pack_start(*divider(), Gtk::PACK_SHRINK);
  // One divider separates the header from the rows and one goes before each row but the first, so
  // none follows the last.
  bool first = true;
  for (const DeckButtonItem& entry : group.items) {
    if (!first) body->pack_start(*divider(), Gtk::PACK_SHRINK);
    first = false;
    // hasSelection is tested first, because the filler value of selectedAction could equal a real
    // action and mark a row although the deck is empty.
    body->pack_start(*buildLibraryRow(entry, hasSelection && selectedAction == entry.actionType), Gtk::PACK_SHRINK);
  }
  auto* revealer = Gtk::make_managed<Gtk::Revealer>();
  revealer->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  revealer->set_transition_duration(ThemeController::instance().reducedMotion() ? 0 : kFoldDurationMs);
  revealer->set_reveal_child(open);
  // The rows sit in a view of their own inside the revealer (which has a window of its own): GTK's
  // accessibility judges whether a control shows, and where, against the nearest view around it, in
  // the coordinates of the nearest window; measured against the page's scrolled view, a row in plain
  // view was told not showing, with no place on the screen, once the page had scrolled.
  auto* rowsView = Gtk::make_managed<Gtk::Viewport>(Glib::RefPtr<Gtk::Adjustment>(), Glib::RefPtr<Gtk::Adjustment>());
  rowsView->set_shadow_type(Gtk::SHADOW_NONE);
  rowsView->add(*body);
  revealer->add(*rowsView);
  section->pack_start(*revealer, Gtk::PACK_SHRINK);
  // Lets toggleCategory() find the parts it moves. Only groups that are built at the moment have
  // an entry.
  groups_[group.category] = LibraryGroupView{header, revealer, chevron};
  return section;
}

Gtk::Widget* StreamDeckTabPage::buildLibraryRow(const DeckButtonItem& entry, bool isSelectedAction) {
  const auto& c = ThemeController::instance().colors();
  const A action = entry.actionType;
  auto* trailing = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  trailing->set_spacing(4);
  // Triggers the action without touching the deck, while the callback of the row itself assigns
  // the action to the selected button.
  auto* trigger = Gtk::make_managed<CustomIconButtonGhost>(IconButtonOptions{
      .icon = MaterialIcons::playArrow, .onPressed = [this, action] { room_->triggerDeckAction(action); },
      .tooltip = AppStrings::desktopTriggerBtn()});
  trigger->set_name("stream_deck_library_trigger");
  trailing->pack_start(*trigger, Gtk::PACK_SHRINK);
  auto* mark = Gtk::make_managed<AppIcon>(isSelectedAction ? MaterialIcons::check : MaterialIcons::add, Len::r(16),
                                          isSelectedAction ? c.accent : c.textSecondary);
  mark->set_name(isSelectedAction ? "stream_deck_library_check" : "stream_deck_library_add");
  mark->set_valign(Gtk::ALIGN_CENTER);
  trailing->pack_start(*mark, Gtk::PACK_SHRINK);

  const int slotIndex = entry.slotIndex;
  auto* row = CustomGroupedListItem::standard(
      {.title = entry.title(),
       .subtitle = entry.shortcutBadge() + "   " + std::string(quick_deck_span::label(entry.span)),
       .leading = {.glyph = entry.icon(),
                   .glyphColor = isSelectedAction ? std::optional<Argb>(c.accent) : std::nullopt}},
      isSelectedAction, trailing,
      [this, slotIndex, action] { quick_deck_editor::assignFromLibrary(*room_, slotIndex, action); });
  row->set_name("stream_deck_library_row");
  // The hover area, where the row has one, becomes the drag source, and so it is also the widget
  // pictured under the pointer and faded during the drag.
  makeDragSource(row->hover() ? static_cast<Gtk::Widget&>(*row->hover()) : *row, DragPayload{action}, kRowDragOpacity);
  return row;
}

Gtk::Widget* StreamDeckTabPage::buildInspectorPanel() {
  const auto& c = ThemeController::instance().colors();
  const int shown = selectedIndex();
  const DeckButtonItem selected = state_.deckButtons.empty() ? DeckButtonItem{} : state_.deckButtons[shown];
  // The header counts from 1, so index 0 is shown as slot 1.
  const std::string inspectorHeader = AppStrings::desktopSelectedSlotInspector(shown + 1, selected.title());

  auto* identity = CustomGroupedListItem::standard(
      {.title = selected.title(),
       .subtitle = selected.shortcutBadge() + "   " + quick_deck_editor::liveSubtitleFor(selected, state_.liveState),
       .leading = {.glyph = selected.icon(), .glyphColor = c.accent}});
  // Kept so that showLiveValues() can rewrite the subtitle in place; it is set to null again
  // before the widget is discarded.
  inspectorIdentity_ = identity;
  // A choice goes straight to the room and is not stored here. The control starts from the
  // button's span at build time and is made anew when the room's deck changes.
  auto* span = CustomGroupedListItem::segmented<QuickDeckWidgetSpan>(
      {.title = AppStrings::desktopTileSpanTitle(), .subtitle = AppStrings::desktopTileSpanSub()},
      {{QuickDeckWidgetSpan::oneByOne, AppStrings::desktopSpan1x1()},
       {QuickDeckWidgetSpan::twoByOne, AppStrings::desktopSpan2x1()}},
      selected.span, [this, shown](const QuickDeckWidgetSpan& choice) { room_->setDeckWidgetSpan(shown, choice); });
  span->set_name("stream_deck_span_choice");
  auto* list = Gtk::make_managed<CustomGroupedList>(std::vector<Gtk::Widget*>{identity, span},
                                                    GroupedListOptions{.title = inspectorHeader, .icon = MaterialIcons::tune});
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_AUTOMATIC);
  scroller->add(*list);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  column->set_name("stream_deck_inspector");
  column->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  auto* inspectorTrigger = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{
      .label = AppStrings::desktopTriggerBtn(), .leadingIcon = MaterialIcons::playArrow,
      .onPressed = [this, action = selected.actionType] { room_->triggerDeckAction(action); }, .expand = true});
  inspectorTrigger->set_margin_top(roundPx(NPE::h(10)));
  // Packed below the scroller and not inside it, so the button stays in view however far the list
  // is scrolled.
  column->pack_start(*inspectorTrigger, Gtk::PACK_SHRINK);
  return column;
}

// Makes the column and its card only. The content comes from fillCompactPanel(), which can later
// replace it without touching the grid beside or above it.
Gtk::Widget* StreamDeckTabPage::buildCompactPanel() {
  compactColumn_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  compactColumn_->set_name("stream_deck_compact_panel");
  fillCompactPanel();
  return card(*compactColumn_);
}

void StreamDeckTabPage::fillCompactPanel() {
  // A refill queued by the switch below may run after a rebuild has gone over to three panels,
  // where there is no compact column.
  if (!compactColumn_) return;
  discardChildren(*compactColumn_);
  // Group views and the inspector row lived in the column just emptied. Only the view built below
  // registers itself again, so the members of the other one stay empty.
  groups_.clear();
  inspectorIdentity_ = nullptr;

  auto* choice = Gtk::make_managed<CustomSegmentedControl<bool>>(
      std::vector<CustomSegmentOption<bool>>{
          {false, AppStrings::desktopQuickActionsTitle(), nullptr, MaterialIcons::apps},
          {true, AppStrings::layoutStudioInspectorTitle(), nullptr, MaterialIcons::tune}},
      compactInspector_,
      [this](const bool& inspector) {
        // Choosing the view already shown would otherwise replace the whole panel for nothing.
        if (inspector == compactInspector_) return;
        compactInspector_ = inspector;
        // Only this panel follows the switch, on the next turn (the choice is replaced too).
        later([this] { fillCompactPanel(); });
      },
      /*wrap=*/true, true);  // the two names stay whole in a narrow panel ("Selected Element Inspector")
  compactColumn_->pack_start(*choice, Gtk::PACK_SHRINK);
  // The choice is a member of the page and not of the control, so it survives rebuilds and a spell
  // in the three-panel arrangement.
  auto* content = compactInspector_ ? buildInspectorPanel() : buildLibraryPanel();
  content->set_margin_top(roundPx(NPE::h(10)));
  compactColumn_->pack_start(*content, Gtk::PACK_EXPAND_WIDGET);
  compactColumn_->show_all();
}

// ---- drag and drop --------------------------------------------------------------------------------

void StreamDeckTabPage::makeDragSource(Gtk::Widget& source, DragPayload payload, double opacityWhileDragged) {
  source.drag_source_set({Gtk::TargetEntry(kDeckDragTarget, Gtk::TARGET_SAME_APP, 0)}, Gdk::BUTTON1_MASK,
                         Gdk::ACTION_MOVE | Gdk::ACTION_COPY);
  source.signal_drag_begin().connect([this, &source, payload, opacityWhileDragged](const Glib::RefPtr<Gdk::DragContext>& context) {
    // Doubles as the sign that a drag is running: scheduleRebuild() holds back while it is set,
    // and the tiles judge the payload from here.
    dragged_ = payload;
    // The pointer carries a picture of the view, held where it was grabbed.
    if (source.get_allocated_width() > 0 && source.get_allocated_height() > 0) {
      // The centre is only a starting value; get_pointer() replaces it with the pointer's position
      // inside the widget.
      int x = source.get_allocated_width() / 2, y = source.get_allocated_height() / 2;
      source.get_pointer(x, y);
      setDragPicture(source, context, kDragIconAlpha, x, y);
    }
    // Faded only after the picture is taken, so the picture shows the view as it looked before the
    // drag.
    source.set_opacity(opacityWhileDragged);
  });
  source.signal_drag_end().connect([this, &source](const Glib::RefPtr<Gdk::DragContext>&) {
    source.set_opacity(1.0);
    // Must come before scheduleRebuild() below, which would otherwise still see a drag and put the
    // rebuild off again.
    dragged_.reset();
    // Clears the highlight on all tiles, whether the drag ended in a drop or was cancelled.
    for (auto& [slot, tile] : tiles_) tile->setDropTarget(false);
    if (rebuildAfterDrag_) {
      rebuildAfterDrag_ = false;
      // Asks for the body as well, even if only the toolbar was waiting, since the held-back
      // requests are remembered in a single flag.
      scheduleRebuild();
    }
  });
}

void StreamDeckTabPage::makeDropTarget(CustomQuickActionTile& tile, int slotIndex) {
  // With no default behaviour switched on, GTK leaves the status, the highlight and the finish to
  // the handlers below, which lets a tile refuse its own payload.
  tile.drag_dest_set({Gtk::TargetEntry(kDeckDragTarget, Gtk::TARGET_SAME_APP, 0)}, Gtk::DestDefaults(0),
                     Gdk::ACTION_MOVE | Gdk::ACTION_COPY);
  // Evaluated at each motion and again at the drop, so the answer follows the present payload.
  // Without a drag started on this page it is false.
  auto accepts = [this, slotIndex] { return dragged_ && quick_deck_editor::tileAccepts(slotIndex, *dragged_); };
  tile.signal_drag_motion().connect(
      [&tile, accepts](const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time) {
        const bool ok = accepts();
        tile.setDropTarget(ok);
        // An action of 0 tells the source that a drop here is refused. The handler still returns
        // true, which in GTK marks the tile as a drop zone, so the refusal rests on the action
        // alone.
        context->drag_status(ok ? Gdk::ACTION_MOVE : Gdk::DragAction(0), time);
        return true;
      },
      false);
  tile.signal_drag_leave().connect([&tile](const Glib::RefPtr<Gdk::DragContext>&, guint) { tile.setDropTarget(false); });
  tile.signal_drag_drop().connect(
      [this, slotIndex, accepts](const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time) {
        const bool ok = accepts();
        // Copied now because the end of the drag clears dragged_, which may happen before the
        // queued work runs.
        const std::optional<DragPayload> payload = dragged_;
        // The second argument would ask the source to delete its data after a move; it is false
        // because the room does the swapping.
        context->drag_finish(ok, false, time);
        if (ok && payload) {
          // Applied after the drag has wound down: the room's answer rebuilds the tiles.
          later([this, slotIndex, payload = *payload] {
            // An assigned action can ask for a rebuild twice, once through the selection and once
            // through the changed deck; scheduleRebuild() merges the two. A swap leaves the
            // selected index where it was.
            quick_deck_editor::dropOnTile(*room_, slotIndex, payload, [this](int slot) { select(slot); });
          });
        }
        return true;
      },
      false);
}

}  // namespace kestrune
