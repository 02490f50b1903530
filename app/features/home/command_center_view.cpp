#include "app/features/home/command_center_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "app/core/services/snackbar_service.h"
#include "app/core/theme/text_language.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/drag_picture.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/phrase_lines.h"
#include "app/core/views/small_views.h"
#include "app/features/home/home_styles.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {

using home_styles::setTextIfChanged;
using home_styles::styleLabel;

namespace {

constexpr int kCardRevealMs = 220;
constexpr int kCardRowGap = 10;
// The page the home was designed in: 800 high less the title bar and the page's margins.
constexpr double kDesignPageHeight = 748;
// The pairing code's side in that page.
constexpr double kDesignCodeSide = 152;
const char* const kBoardDragTarget = "application/x-kestrune-board";

std::vector<Gtk::TargetEntry> dragTargets() { return {Gtk::TargetEntry(kBoardDragTarget, Gtk::TARGET_SAME_APP)}; }

std::optional<std::string> bannerFor(const PlayerAppearanceStore* appearance, const std::optional<std::string>& id,
                                     const std::optional<std::string>& fallback) {
  if (id && appearance) return appearance->resolveBackgroundImageUrl(*id, fallback);
  return fallback;
}

// Who the card background `banner` a device's card shows is held to: the catalogue row's holder
// when the device's id resolved to a listed background (an official picture keeps the backend's
// rule), else the device's, which named the address itself.
std::optional<std::string> deviceBannerHolder(const PlayerAppearanceStore* appearance,
                                              const std::optional<std::string>& banner,
                                              const std::optional<std::string>& namedBy) {
  if (banner && namedBy && appearance && appearance->listsBackgroundPicture(*banner)) {
    return appearance->bannerHolder(*banner);
  }
  return cardBannerHolder(banner, namedBy);
}

}  // namespace

// ---- QR dock -----------------------------------------------------------------------------------

namespace {

// The address to type into a phone; on no network but loopback, that it reaches this computer only.
std::string dockAddressLine(const PairingRoomState& state) {
  if (state.isReachableFromLan() || state.manualPairingAddress.empty()) return state.manualPairingAddress;
  return AppStrings::desktopQrThisComputerOnly(state.manualPairingAddress);
}

}  // namespace

QrPairingDock::QrPairingDock(std::shared_ptr<PairingRoomCubit> room, std::shared_ptr<const Clock> clock,
                             std::shared_ptr<TimerScheduler> timers)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), room_(std::move(room)), clock_(std::move(clock)),
      qr_(room_->state().encryptedQrToken(), kDesignCodeSide, std::nullopt, /*zoomable=*/true) {
  set_name("qr_pairing_dock");
  followLanguage(title_, [] { return AppStrings::desktopPairWithPhone(); });
  styleLabel(title_, 13, &AppColors::textPrimary, 700);
  title_.set_xalign(0);
  countdown_.set_name("qr_dock_countdown");
  auto* refresh = Gtk::make_managed<CustomIconButtonGhost>(
      IconButtonOptions{.icon = MaterialIcons::g(0xE5D5),
                        .onPressed = [this] { room_->rotateRoomQrCode(); },
                        .tooltip = AppStrings::byKey("desktopShellMenu.refreshQr")});
  refresh->set_name("qr_dock_refresh");
  header_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  header_.pack_start(countdown_, Gtk::PACK_SHRINK);
  header_.pack_start(*refresh, Gtk::PACK_SHRINK);
  qr_.set_name("qr_dock_code");
  qr_.set_halign(Gtk::ALIGN_CENTER);
  address_.set_name("qr_dock_address");
  followLanguage(address_, [this] { return dockAddressLine(room_->state()); });
  styleLabel(address_, 12, &AppColors::textSecondary, 600);
  // With "this computer only" after it the line may be wider than the dock: it wraps instead of
  // widening the page.
  address_.set_line_wrap(true);
  address_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  address_.set_justify(Gtk::JUSTIFY_CENTER);
  followLanguage(hint_, [] { return AppStrings::desktopClickQrToEnlarge(); });
  styleLabel(hint_, 11, &AppColors::textMuted);
  noNetwork_.set_name("qr_dock_no_network");
  followLanguage(noNetwork_, [] { return AppStrings::desktopNoLanTitle(); });
  styleLabel(noNetwork_, 12, &AppColors::yellow, 700);
  noNetwork_.set_line_wrap(true);
  noNetwork_.set_xalign(0);
  noNetwork_.set_no_show_all(true);
  pack_start(header_, Gtk::PACK_SHRINK);
  pack_start(noNetwork_, Gtk::PACK_SHRINK);
  pack_start(qr_, Gtk::PACK_SHRINK);
  pack_start(address_, Gtk::PACK_SHRINK);
  pack_start(hint_, Gtk::PACK_SHRINK);
  apply(room_->state());
  tick();
  timer_ = timers->periodic(std::chrono::seconds(1), [this] { tick(); });
}

void QrPairingDock::apply(const PairingRoomState& state) {
  const auto& c = ThemeController::instance().colors();
  qr_.setData(state.encryptedQrToken());
  qr_.setBorderColor(state.connectedPlayerCount() > 0 ? c.green : c.border);
  setTextIfChanged(address_, dockAddressLine(state));
  address_.set_visible(!state.manualPairingAddress.empty());
  noNetwork_.set_visible(!state.isReachableFromLan());
  refreshCountdown();
}

std::chrono::milliseconds QrPairingDock::refreshCountdown() {
  const auto remaining = room_->state().sessionRemainingTime(clock_->wallMillisSinceEpoch());
  setTextIfChanged(countdown_, formatSessionRemaining(remaining));
  const bool warning = isSessionRemainingWarning(remaining);
  if (warning_ != warning) {
    warning_ = warning;
    styleLabel(countdown_, 12, warning ? &AppColors::yellow : &AppColors::textSecondary, 700);
  }
  return remaining;
}

void QrPairingDock::tick() {
  const auto remaining = refreshCountdown();
  // a room without a session is still starting; it makes its first code by itself
  if (!room_->state().session) return;
  if (backoff_.shouldRequest(remaining, clock_->monotonicMillis())) room_->rotateRoomQrCode();
}

// ---- pieces of the board ------------------------------------------------------------------------

std::optional<BoardDragPayload>& BoardDragItem::currentDrag() {
  static std::optional<BoardDragPayload> payload;
  return payload;
}

BoardDragItem::BoardDragItem() {
  set_visible_window(false);
  // the piece takes the pointer above its content (drags start here)
  set_above_child(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  // Space and Enter are its tap, as a click is; the drag has no keyboard form.
  makeKeyboardControl(*this, [this] { tap(); }, CornerRadii::all(Len::r(12).resolve()));
}

void BoardDragItem::setDraggable(bool draggable) {
  if (draggable == draggable_) return;
  draggable_ = draggable;
  if (draggable) {
    drag_source_set(dragTargets(), Gdk::BUTTON1_MASK, Gdk::ACTION_MOVE);
  } else {
    drag_source_unset();
  }
}

void BoardDragItem::on_drag_begin(const Glib::RefPtr<Gdk::DragContext>& context) {
  currentDrag() = dragPayload();
  dragging_ = true;
  // The picture under the pointer while dragging: the card as it is, held at its corner.
  setDragPicture(dragPicture(), context, 0.94, 0, 0);
  set_opacity(0.35);
}

void BoardDragItem::on_drag_end(const Glib::RefPtr<Gdk::DragContext>&) {
  dragging_ = false;
  set_opacity(1.0);
  currentDrag().reset();
}

void BoardDragItem::on_drag_data_get(const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) {
  data.set(kBoardDragTarget, get_name());
}

bool BoardDragItem::on_button_press_event(GdkEventButton* event) {
  if (event->button == 1 && event->type == GDK_BUTTON_PRESS) pressed_ = true;
  return Gtk::EventBox::on_button_press_event(event);
}

bool BoardDragItem::on_button_release_event(GdkEventButton* event) {
  const bool isTap = pressed_ && !dragging_ && event->button == 1;
  pressed_ = false;
  if (isTap) tap();
  return Gtk::EventBox::on_button_release_event(event);
}

SlotCardCell::SlotCardCell(int playerNumber, CommandCenterView& owner)
    : playerNumber_(playerNumber), owner_(owner), card_(SlotCardOptions{}) {
  set_name("slot_card_" + std::to_string(playerNumber));
  add(card_);
  drag_dest_set(dragTargets(), Gtk::DEST_DEFAULT_HIGHLIGHT, Gdk::ACTION_MOVE);
}

void SlotCardCell::update(const RoomPlayerSlot& slot, int dsuServerPort, bool highlighted, const LocalProfileView& local,
                          const PlayerAppearanceStore* appearance, std::function<void()> onTap, SlotCardFacts facts) {
  slot_ = slot;
  port_ = dsuServerPort;
  highlighted_ = highlighted;
  facts_ = facts;
  local_ = local;
  appearance_ = appearance;
  onTap_ = std::move(onTap);
  set_can_focus(static_cast<bool>(onTap_));
  setDraggable(slot.isConnected);
  refresh();
}

void SlotCardCell::setShape(double scale, bool stacked) {
  if (scale == scale_ && stacked == stacked_) return;
  scale_ = scale;
  stacked_ = stacked;
  if (hasView_) refresh();
}

// The card is drawn larger in a large window (the scale follows the page's width); the least width
// it asks for stays the one of its own size, so a window made wide can be made small again.
void SlotCardCell::get_preferred_width_vfunc(int& minimum, int& natural) const {
  BoardDragItem::get_preferred_width_vfunc(minimum, natural);
  if (scale_ > 1.0) minimum = static_cast<int>(std::ceil(minimum / scale_));
  natural = std::max(natural, minimum);
}

std::optional<BoardDragPayload> SlotCardCell::dragPayload() const {
  if (!slot_.isConnected) return std::nullopt;
  return BoardDragPayload(playerNumber_);
}

void SlotCardCell::tap() {
  if (onTap_) onTap_();
}

void SlotCardCell::refresh() {
  const auto& colors = ThemeController::instance().colors();
  SlotCardView next = presentSlotCard(slot_, port_, highlighted_, dropHover_, local_, colors, facts_);
  // The same id may lead to another picture once the background catalogue has come.
  std::optional<std::string> banner = bannerFor(appearance_, next.cardBackgroundId, next.fallbackBannerUrl);
  if (hasView_ && next == view_ && banner == card_.options().bannerUrl && scale_ == card_.options().scale &&
      stacked_ == card_.options().stacked) {
    return;
  }
  if (appearance_ && next.cardBackgroundId && (!hasView_ || next.cardBackgroundId != view_.cardBackgroundId)) {
    appearance_->loadBackgroundCatalogue();
  }
  view_ = std::move(next);
  hasView_ = true;
  SlotCardOptions options;
  options.badge = view_.badge;
  options.title = view_.title;
  options.subtitle = view_.subtitle;
  options.isActive = view_.isActive;
  options.isHighlighted = view_.isHighlighted;
  options.isSelected = dropHover_;
  options.avatar = view_.avatarUrl;
  options.avatarAnnouncedBy = devicePictureHolder(view_.avatarUrl, view_.avatarAnnouncedBy);
  // The user's own card's avatar is theirs; its banner only when provably so (see `ownsBanner`).
  options.avatarOwn = view_.avatarUrl && !view_.avatarAnnouncedBy;
  if (view_.cardBackgroundNamedBy) {
    options.bannerAnnouncedBy = deviceBannerHolder(appearance_, banner, view_.cardBackgroundNamedBy);
  } else if (banner && appearance_) {
    options.bannerAnnouncedBy = appearance_->bannerHolder(*banner);  // the user's own card
    options.bannerOwn = appearance_->ownsBanner(*banner);
  }
  options.avatarOfAPlayer = view_.isActive;
  options.bannerUrl = std::move(banner);
  options.meta = view_.meta;
  options.accentColor = view_.accent;
  options.scale = scale_;
  options.stacked = stacked_;
  // no tap of the card's own: its hover window would cover the cell, which takes the pointer
  if (view_.isActive) options.trailingIcon = MaterialIcons::tune;
  // A picture the card showed and no longer shows (the phone named another, or left) is let go.
  const std::optional<std::string> shownAvatar = card_.options().avatar, shownBanner = card_.options().bannerUrl;
  card_.setOptions(std::move(options));
  for (const auto& shown : {shownAvatar, shownBanner}) {
    if (shown && !shown->empty() && shown != card_.options().avatar && shown != card_.options().bannerUrl) {
      owner_.letGoOfPicture(*shown);
    }
  }
  // Read as a whole: the player, the name and what the slot is doing, not only its badge.
  std::string name = view_.badge.empty() ? "P" + std::to_string(playerNumber_) : view_.badge;
  for (const std::string& part : {view_.title, view_.subtitle, view_.meta.value_or("")}) {
    if (!part.empty() && part != name) name += " · " + part;
  }
  nameForAssistiveTechnologies(*this, name);
}

bool SlotCardCell::accepts() const {
  const auto& payload = currentDrag();
  if (!payload) return false;
  if (const int* player = std::get_if<int>(&*payload)) return *player != playerNumber_;
  return true;
}

bool SlotCardCell::on_drag_motion(const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time) {
  const bool ok = accepts();
  context->drag_status(ok ? Gdk::ACTION_MOVE : Gdk::DragAction(0), time);
  if (dropHover_ != ok) {
    dropHover_ = ok;
    refresh();
  }
  return true;
}

void SlotCardCell::on_drag_leave(const Glib::RefPtr<Gdk::DragContext>&, guint) {
  if (!dropHover_) return;
  dropHover_ = false;
  refresh();
}

bool SlotCardCell::on_drag_drop(const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time) {
  const bool ok = accepts();
  std::optional<BoardDragPayload> payload = currentDrag();
  context->drag_finish(ok, false, time);
  if (dropHover_) {
    dropHover_ = false;
    refresh();
  }
  if (ok && payload) owner_.dropOnCard(playerNumber_, *payload);
  return true;
}

RadarPill::RadarPill(const LanDiscoveredDevice& device, std::shared_ptr<PairingRoomCubit> room,
                     const PlayerAppearanceStore* appearance)
    : device_(device), room_(std::move(room)), appearance_(appearance) {
  set_name("radar_pill_" + device.deviceId);
  const RadarPillView view = presentRadarPill(device);
  cardBackgroundId_ = view.cardBackgroundId;
  if (appearance_ && cardBackgroundId_) appearance_->loadBackgroundCatalogue();
  SlotCardOptions options;
  options.badge = view.badge;
  options.title = view.title;
  options.subtitle = view.subtitle;
  options.isActive = true;
  options.avatar = view.avatarUrl;
  options.avatarAnnouncedBy = devicePictureHolder(view.avatarUrl, view.avatarAnnouncedBy);
  options.bannerUrl = bannerFor(appearance, view.cardBackgroundId, std::nullopt);
  options.bannerAnnouncedBy = deviceBannerHolder(appearance, options.bannerUrl, view.avatarAnnouncedBy);
  options.meta = view.meta;
  options.accentColor = ThemeController::instance().colors().cyan;
  options.actionLabel = AppStrings::partyLobbyLanRadarConnectBtn();
  card_ = Gtk::make_managed<CustomSlotCard>(std::move(options));
  add(*card_);
  setDraggable(true);
  show_all();
}

const std::optional<std::string>& RadarPill::bannerUrl() const { return card_->options().bannerUrl; }

void RadarPill::followBackgroundCatalogue() {
  std::optional<std::string> banner = bannerFor(appearance_, cardBackgroundId_, std::nullopt);
  if (banner == card_->options().bannerUrl) return;
  SlotCardOptions options = card_->options();
  options.bannerAnnouncedBy = deviceBannerHolder(appearance_, banner, presentRadarPill(device_).avatarAnnouncedBy);
  options.bannerUrl = std::move(banner);
  card_->setOptions(std::move(options));
}

void RadarPill::invite() {
  room_->inviteDiscoveredDevice(device_);
  showInfoSnackbar(AppStrings::byKey("partyLobby.lanRadarInviteSentToast", {device_.effectiveDisplayName()}));
}

// ---- the view ----------------------------------------------------------------------------------

CommandCenterView::CommandCenterView(std::shared_ptr<PairingRoomCubit> room,
                                     std::shared_ptr<PlayerAppearanceStore> appearance,
                                     std::shared_ptr<const Clock> clock, std::shared_ptr<TimerScheduler> timers,
                                     std::optional<int> playerNumber, CommandCenterActions actions)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 18), room_(std::move(room)), appearance_(std::move(appearance)),
      actions_(std::move(actions)), inspected_(std::clamp(playerNumber.value_or(1), 1, 8)),
      flatCard_(SlotCardOptions{.badge = "P1", .title = "Player", .subtitle = "Port"}),
      status_("", ThemeController::instance().colors().textSecondary), dock_(room_, std::move(clock), std::move(timers)) {
  set_name("command_center");
  const auto& c = ThemeController::instance().colors();

  followLanguage(title_, [this] { return commandCenterHeadline(room_->state()); });
  title_.set_name("command_center_title");
  title_.set_xalign(0);
  // A long headline (German) takes more lines in a narrow window.
  title_.set_line_wrap(true);
  keepPhrasesWhole(title_);
  title_.set_max_width_chars(70);
  styleLabel(title_, 20, &AppColors::textPrimary, 800);
  followLanguage(subtitle_, [this] { return commandCenterSubtitle(room_->state()); });
  subtitle_.set_name("command_center_subtitle");
  subtitle_.set_xalign(0);
  subtitle_.set_line_wrap(true);
  keepPhrasesWhole(subtitle_);
  subtitle_.set_max_width_chars(70);
  styleLabel(subtitle_, 12.5, &AppColors::textSecondary);

  buttons_.set_name("command_center_buttons");
  auto addButton = [this](Gtk::Widget* button) { buttons_.append(*button); };
  if (actions_.openSecondScreen) {
    auto* button = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{
        AppStrings::desktopSecondScreenButton(), MaterialIcons::g(0xE307), {}, [this] { actions_.openSecondScreen(); }});
    button->set_name("command_center_second_screen");
    followLanguage(button->label(), [] { return AppStrings::desktopSecondScreenButton(); });
    addButton(button);
  }
  auto* guide = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{
      AppStrings::desktopSetupGuideButton(), MaterialIcons::g(0xE0F0), {}, [this] {
        if (actions_.openSetupGuide) actions_.openSetupGuide();
      }});
  followLanguage(guide->label(), [] { return AppStrings::desktopSetupGuideButton(); });
  addButton(guide);
  auto* demo = Gtk::make_managed<CustomElevatedButtonTonal>(ElevatedButtonOptions{
      AppStrings::desktopAddDemoPlayer(), MaterialIcons::add, {}, [this] { room_->simulateFriendScan(); }});
  demo->set_name("command_center_add_demo");
  followLanguage(demo->label(), [] { return AppStrings::desktopAddDemoPlayer(); });
  addButton(demo);

  slotsTitle_.set_xalign(0);
  styleLabel(slotsTitle_, 13, &AppColors::textPrimary, 700);
  countPill_.set_name("slot_count_pill");
  keepNumbersLeftToRight(countPill_);  // "0 / 8" in every language's direction
  slotsHeader_.pack_start(slotsTitle_, Gtk::PACK_EXPAND_WIDGET);
  slotsHeader_.pack_start(countPill_, Gtk::PACK_SHRINK);

  auto* bannerRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  bannerRow->pack_start(*Gtk::make_managed<AppIcon>(MaterialIcons::g(0xE9F4), Len::r(16), c.cyan), Gtk::PACK_SHRINK);
  bannerText_.set_xalign(0);
  // The address wraps under the title in a narrow board instead of making the window wider (a
  // hidden banner still counts its width).
  bannerText_.set_line_wrap(true);
  keepPhrasesWhole(bannerText_);
  bannerText_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  styleLabel(bannerText_, 12, &AppColors::textPrimary, 600);
  bannerRow->pack_start(bannerText_, Gtk::PACK_EXPAND_WIDGET);
  auto* copy = Gtk::make_managed<CustomIconButtonGhost>(IconButtonOptions{MaterialIcons::g(0xE14D), [this] {
    const std::string text = "127.0.0.1:" + std::to_string(room_->state().baseRelayPort + 1);
    Gtk::Clipboard::get()->set_text(text);
    showInfoSnackbar(text);
  }});
  bannerRow->pack_start(*copy, Gtk::PACK_SHRINK);
  auto* banner = Gtk::make_managed<CustomSurfaceCard>(*bannerRow);
  bannerRevealer_.set_name("second_port_banner");
  bannerRevealer_.add(*banner);

  grid_.set_column_homogeneous(true);
  grid_.set_column_spacing(10);
  grid_.set_row_spacing(0);
  for (int n = 1; n <= 8; ++n) {
    auto* cell = Gtk::make_managed<SlotCardCell>(n, *this);
    auto* revealer = Gtk::make_managed<Gtk::Revealer>();
    revealer->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    revealer->add(*cell);
    cell->set_margin_bottom(kCardRowGap);
    grid_.attach(*revealer, (n - 1) % 2, (n - 1) / 2);
    cells_.push_back(cell);
    cellRevealers_.push_back(revealer);
  }

  auto* radarBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  auto* radarHeader = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  radarHeader->pack_start(*Gtk::make_managed<AppIcon>(MaterialIcons::g(0xF04E), Len::r(16), c.cyan), Gtk::PACK_SHRINK);
  auto* radarTitle = Gtk::make_managed<Gtk::Label>();
  followLanguage(*radarTitle, [] { return AppStrings::byKey("partyLobby.lanRadarTitle"); });
  styleLabel(*radarTitle, 13, &AppColors::textPrimary, 700);
  radarHeader->pack_start(*radarTitle, Gtk::PACK_SHRINK);
  radarHeader->pack_start(radarCount_, Gtk::PACK_SHRINK);
  radarGrid_.set_column_homogeneous(true);
  radarGrid_.set_column_spacing(10);
  radarGrid_.set_row_spacing(10);
  radarBox->pack_start(*radarHeader, Gtk::PACK_SHRINK);
  radarBox->pack_start(radarGrid_, Gtk::PACK_SHRINK);
  radarRevealer_.set_name("lan_radar");
  radarRevealer_.add(*radarBox);

  board_.pack_start(status_, Gtk::PACK_SHRINK);
  board_.pack_start(title_, Gtk::PACK_SHRINK);
  board_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  board_.pack_start(buttons_, Gtk::PACK_SHRINK);
  board_.pack_start(slotsHeader_, Gtk::PACK_SHRINK);
  board_.pack_start(bannerRevealer_, Gtk::PACK_SHRINK);
  board_.pack_start(grid_, Gtk::PACK_SHRINK);
  board_.pack_start(radarRevealer_, Gtk::PACK_SHRINK);
  board_.set_margin_end(6);
  boardScroll_.set_name("command_center_board");
  boardScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  boardScroll_.add(board_);
  boardScroll_.set_hexpand(true);

  // 248 wide in the design's page (its code is 152), wider in a larger one; narrower windows get
  // a narrower dock
  dock_.set_size_request(200, -1);
  dock_.set_valign(Gtk::ALIGN_START);
  pack_start(boardScroll_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(dock_, Gtk::PACK_SHRINK);

  const int duration = ThemeController::instance().reducedMotion() ? 0 : kCardRevealMs;
  bannerRevealer_.set_transition_duration(duration);
  radarRevealer_.set_transition_duration(duration);
  for (auto* revealer : cellRevealers_) revealer->set_transition_duration(duration);

  show_all();
  apply(room_->state());
  subscription_ = room_->listen([this](const PairingRoomState& state) { apply(state); });
  if (appearance_) {
    appearanceChanged_ = appearance_->signal_changed().connect([this] {
      applyCards();
      for (RadarPill* pill : pills_) pill->followBackgroundCatalogue();
    });
  }
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] { apply(room_->state()); });
  languageChanged_ = signalLanguageChanged().connect([this] {
    for (RadarPill* pill : pills_) discardWidget(*pill);  // their texts come from the catalogue too
    pills_.clear();
    apply(room_->state());
  });
}

// The board and the dock are placed by hand (below), so the box's own frame is never laid out and
// drawing it draws an unallocated frame (GTK warns of negative dimensions on every redraw); the
// box has no look of its own, so only its two children are drawn.
bool CommandCenterView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  propagate_draw(boardScroll_, cr);
  propagate_draw(dock_, cr);
  return false;
}

void CommandCenterView::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const int gap = get_spacing();
  // The row is designed 960 wide; a large window gives it three quarters of the page, so the home
  // does not sit as a small island in the middle of a large screen.
  const int designRow = home_styles::px(Len::w(960));
  const int content = commandCenterRowWidth(allocation.get_width(), designRow);
  const int left = allocation.get_x() + (allocation.get_width() - content) / 2;
  const int shared = std::max(0, content - gap);
  // A page larger than the design's grows the dock and its code with it: a code on a large screen
  // is scanned from further away.
  const double growth =
      commandCenterGrowth(content, designRow, allocation.get_height(), home_styles::px(Len::h(kDesignPageHeight)));
  const int codeSide =
      growth > 1.0 ? std::max(static_cast<int>(kDesignCodeSide), dock_.qr().wholeModuleSide(kDesignCodeSide * growth))
                   : static_cast<int>(kDesignCodeSide);
  if (codeSide != codeSide_) {
    codeSide_ = codeSide;
    dock_.qr().setSize(codeSide);
  }
  int dockMin = 0, dockNat = 0;
  dock_.get_preferred_width(dockMin, dockNat);
  const int dockSlot = std::max(dockMin, shared * 3 / 10);
  const int boardWidth = std::max(0, shared - dockSlot);
  const int dockWidth =
      std::max(dockMin, std::min(dockSlot, static_cast<int>(std::lround(home_styles::px(Len::w(248)) * growth))));
  fitCardsToHeight(boardWidth, allocation.get_height(), growth);
  Gtk::Allocation board(left, allocation.get_y(), boardWidth, allocation.get_height());
  boardScroll_.size_allocate(board);
  int dockHeightMin = 0, dockHeightNat = 0;
  dock_.get_preferred_height_for_width(dockWidth, dockHeightMin, dockHeightNat);
  const int dockHeight = std::min(allocation.get_height(), std::max(dockHeightMin, dockHeightNat));
  // The dock stands beside the board's top, where the eye starts: centred in a tall window it
  // drifted half a screen away from the cards it pairs phones into.
  Gtk::Allocation dock(left + boardWidth + gap + (dockSlot - dockWidth) / 2, allocation.get_y(), dockWidth, dockHeight);
  dock_.size_allocate(dock);
}

// Tab reads the board (the headline's buttons, then the cards) before the pairing pane beside it:
// GTK orders the two by their middles, and the pane, shorter than the page, has the higher one.
bool CommandCenterView::on_focus(Gtk::DirectionType direction) {
  if (direction != Gtk::DIR_TAB_FORWARD && direction != Gtk::DIR_TAB_BACKWARD) return Gtk::Box::on_focus(direction);
  std::array<Gtk::Widget*, 2> order{&boardScroll_, &dock_};
  if (direction == Gtk::DIR_TAB_BACKWARD) std::swap(order[0], order[1]);
  for (size_t i = get_focus_child() == order[1] ? 1 : 0; i < order.size(); ++i) {
    if (order[i]->child_focus(direction)) return true;
  }
  return false;
}

void CommandCenterView::fitCardsToHeight(int boardWidth, int pageHeight, double growth) {
  // What the board needs besides its cards, at the width it gets: the grid's share of its height
  // comes off the board's.
  const int width = std::max(1, boardWidth - board_.get_margin_end());
  int boardMin = 0, boardNat = 0, gridMin = 0, gridNat = 0;
  board_.get_preferred_height_for_width(width, boardMin, boardNat);
  grid_.get_preferred_height_for_width(width, gridMin, gridNat);
  const int cardWidth = std::max(1, (width - static_cast<int>(grid_.get_column_spacing())) / 2);
  // the card's own height at scale 1 (the flat card is never grown nor stacked)
  int flatMin = 0, flatNat = 0;
  flatCard_.get_preferred_height_for_width(cardWidth, flatMin, flatNat);
  const int rows = (layout_.cardCount + 1) / 2;
  // a little room below the last row, so rounding never brings up a scroll bar
  const int free = pageHeight - (boardNat - gridNat) - kCardRowGap;
  const SlotCardShape shape = slotCardShape(free, rows, kCardRowGap, flatNat, cardWidth, growth);
  if (shape.height != cardHeight_) {
    cardHeight_ = shape.height;
    for (SlotCardCell* cell : cells_) cell->set_size_request(-1, shape.height);
  }
  // A new size or form builds each card's content again, which waits until this allocation is over.
  if (shape.scale != cardShape_.scale || shape.stacked != cardShape_.stacked) {
    cardShape_ = shape;
    cardShapeIdle_.disconnect();
    cardShapeIdle_ = Glib::signal_idle().connect([this] {
      for (SlotCardCell* cell : cells_) cell->setShape(cardShape_.scale, cardShape_.stacked);
      return false;
    });
  }
}

CommandCenterView::~CommandCenterView() {
  cardShapeIdle_.disconnect();
  appearanceChanged_.disconnect();
  themeChanged_.disconnect();
  languageChanged_.disconnect();
}

LocalProfileView CommandCenterView::localProfile() const {
  LocalProfileView local;
  if (!appearance_) return local;
  const PlayerAppearance a = appearance_->playerAppearance();
  local.displayName = trimmed(a.displayName.value_or(""));
  local.avatarUrl = trimmed(a.avatarUrl.value_or(""));
  local.bannerUrl = trimmed(a.bannerUrl.value_or(""));
  local.cardBackgroundId = trimmed(a.cardBackgroundId);
  return local;
}

void CommandCenterView::setInspectedPlayer(int playerNumber) {
  playerNumber = std::clamp(playerNumber, 1, 8);
  if (playerNumber == inspected_) return;
  inspected_ = playerNumber;
  applyCards();
}

void CommandCenterView::dropOnCard(int playerNumber, const BoardDragPayload& payload) {
  if (const int* dragged = std::get_if<int>(&payload)) {
    if (*dragged == playerNumber) return;
    room_->swapPlayers(*dragged, playerNumber);
    setInspectedPlayer(playerNumber);
    return;
  }
  room_->inviteDiscoveredDevice(std::get<LanDiscoveredDevice>(payload), playerNumber);
}

void CommandCenterView::apply(const PairingRoomState& state) {
  const auto& c = ThemeController::instance().colors();
  layout_ = slotBoardLayout(state.players);
  const std::string summary = state.outputModeSummary();
  const bool dsuBlocked = state.isBaseDsuPortBlocked();
  if (dsuBlocked) {
    // Nothing is "ready" while emulators cannot hear the room, with or without phones.
    setTextIfChanged(status_.label(), AppStrings::desktopStatusDsuNotStartedLine(state.baseRelayPort));
    status_.dot().setColor(c.yellow);
  } else if (layout_.connectedCount > 0) {
    setTextIfChanged(status_.label(), AppStrings::desktopStatusConnected(layout_.connectedCount, summary));
    status_.dot().setColor(c.statusGreen);
  } else if (!state.isReachableFromLan()) {
    // Nothing is "ready to pair" where no phone can reach the room.
    setTextIfChanged(status_.label(), AppStrings::desktopStatusNoLanLine(summary));
    status_.dot().setColor(c.yellow);
  } else {
    setTextIfChanged(status_.label(), AppStrings::desktopStatusReadyLine(summary));
    status_.dot().setColor(c.textSecondary);
  }
  setTextIfChanged(title_, commandCenterHeadline(state));
  setTextIfChanged(subtitle_, commandCenterSubtitle(state));
  setTextIfChanged(slotsTitle_, dsuBlocked ? AppStrings::desktopPlayerSlotsHeaderDsuNotStarted(state.baseRelayPort)
                                           : AppStrings::desktopPlayerSlotsHeader(state.baseRelayPort));
  const std::string count = std::to_string(layout_.connectedCount) + " / 8";
  if (countPill_.get_text() != count) {
    countPill_.set_text(count);
    const bool any = layout_.connectedCount > 0;
    overrideWidgetCss(countPill_, [any](const AppColors& p) {
      return "color: " + (any ? p.background : p.textSecondary).css() + "; background-color: " +
             (any ? p.green : p.surfaceRaised).css() +
             "; border-radius: 999px; padding: 2px 9px; font-weight: 700; font-size: 11px;";
    });
  }
  const int port2 = state.baseRelayPort + 1;
  setTextIfChanged(bannerText_, AppStrings::byKey("partyLobby.secondDsuPortBannerTitle", {std::to_string(port2)}) +
                                    "  —  127.0.0.1:" + std::to_string(port2));
  if (bannerRevealer_.get_reveal_child() != layout_.showSecondPortBanner) {
    bannerRevealer_.set_reveal_child(layout_.showSecondPortBanner);
  }
  applyCards();
  applyRadar(state);
  dock_.apply(state);
}

void CommandCenterView::applyCards() {
  const PairingRoomState& state = room_->state();
  const LocalProfileView local = localProfile();
  const std::optional<int> highlighted = highlightedPlayerNumber(state.players, inspected_);
  for (size_t i = 0; i < cells_.size() && i < state.players.size(); ++i) {
    const RoomPlayerSlot& slot = state.players[i];
    const int port = dsuServerPortFor(static_cast<int>(i) + 1, state.baseRelayPort);
    std::function<void()> onTap;
    if (slot.isConnected && actions_.openPlayerSlot) {
      const int n = slot.playerNumber;
      onTap = [this, n, port] {
        const auto& players = room_->state().players;
        if (n >= 1 && n <= static_cast<int>(players.size())) actions_.openPlayerSlot(players[n - 1], port);
      };
    }
    const SlotCardFacts facts{.dsuPortBlocked = state.isDsuPortBlocked(port),
                              .layoutNotSent = state.isLayoutNotSent(slot.playerNumber),
                              .notHeard = state.isNotHeard(slot.playerNumber)};
    cells_[i]->update(slot, port, highlighted == slot.playerNumber, local, appearance_.get(), std::move(onTap), facts);
    const bool reveal = static_cast<int>(i) < layout_.cardCount;
    if (cellRevealers_[i]->get_reveal_child() != reveal) cellRevealers_[i]->set_reveal_child(reveal);
  }
}

void CommandCenterView::letGoOfPicture(const std::string& address) {
  const auto shows = [&](const std::optional<std::string>& avatar, const std::optional<std::string>& banner) {
    return avatar == address || banner == address;
  };
  for (const SlotCardCell* cell : cells_) {
    if (cell && shows(cell->cardOptions().avatar, cell->cardOptions().bannerUrl)) return;
  }
  for (const RadarPill* pill : pills_) {
    if (pill && shows(pill->device().avatarUrl, pill->bannerUrl())) return;
  }
  ImageCache::instance().release(trimmed(address));
}

void CommandCenterView::applyRadar(const PairingRoomState& state) {
  const auto& devices = state.discoveredDevices;
  // a beacon renews a device's last-seen time every second; only what a pill shows rebuilds it
  const auto shownAlike = [](const LanDiscoveredDevice& a, const LanDiscoveredDevice& b) {
    return a.deviceId == b.deviceId && a.playerName == b.playerName && a.deviceModelName == b.deviceModelName &&
           a.localAddress == b.localAddress && a.listeningPort == b.listeningPort && a.avatarUrl == b.avatarUrl &&
           a.cardBackgroundId == b.cardBackgroundId && a.batteryPercent == b.batteryPercent;
  };
  // A pill stays while its device shows the same; only the device that came, changed or left gets
  // a card built or taken away, so a flood of beacons naming new pictures costs one card each,
  // not the whole radar every time.
  std::vector<RadarPill*> earlier = std::move(pills_);
  pills_.assign(devices.size(), nullptr);
  std::vector<std::optional<size_t>> movedFrom(devices.size());
  for (size_t i = 0; i < devices.size(); ++i) {
    for (size_t j = 0; j < earlier.size(); ++j) {
      if (earlier[j] && shownAlike(earlier[j]->device(), devices[i])) {
        pills_[i] = std::exchange(earlier[j], nullptr);
        movedFrom[i] = j;
        break;
      }
    }
  }
  bool changed = false;
  // A device that left (or now shows another picture) lets go of its picture.
  std::vector<std::string> released;
  for (RadarPill* pill : earlier) {
    if (!pill) continue;
    changed = true;
    const auto& avatar = pill->device().avatarUrl;
    const bool stays = std::any_of(devices.begin(), devices.end(), [&](const LanDiscoveredDevice& d) {
      return d.avatarUrl == avatar;
    });
    if (avatar && !stays) released.push_back(*avatar);
    // Its card's background too, unless a device still shows it.
    const auto banner = pill->bannerUrl();
    const bool bannerStays = std::any_of(devices.begin(), devices.end(), [&](const LanDiscoveredDevice& d) {
      return bannerFor(appearance_.get(), d.cardBackgroundId, std::nullopt) == banner;
    });
    if (banner && !bannerStays) released.push_back(*banner);
    discardWidget(*pill);
  }
  // Unless a slot card shows it (the phone took a slot): its card waits on the same picture.
  for (const auto& address : released) letGoOfPicture(address);
  for (size_t i = 0; i < devices.size(); ++i) {
    const int column = static_cast<int>(i % 2), row = static_cast<int>(i / 2);
    if (!pills_[i]) {
      pills_[i] = Gtk::make_managed<RadarPill>(devices[i], room_, appearance_.get());
      radarGrid_.attach(*pills_[i], column, row);
      changed = true;
    } else if (movedFrom[i] != i) {
      gtk_container_child_set(GTK_CONTAINER(radarGrid_.gobj()), GTK_WIDGET(pills_[i]->gobj()), "left-attach", column,
                              "top-attach", row, nullptr);
      changed = true;
    }
  }
  if (changed) {
    const std::string count = std::to_string(devices.size());
    if (radarCount_.get_text() != count) {
      radarCount_.set_text(count);
      overrideWidgetCss(radarCount_, [](const AppColors& p) {
        return "color: " + p.cyan.css() + "; background-color: " + p.surfaceRaised.css() +
               "; border-radius: 999px; padding: 1px 8px; font-weight: 700; font-size: 11px;";
      });
    }
    radarGrid_.show_all();
  }
  const bool reveal = !devices.empty();
  if (radarRevealer_.get_reveal_child() != reveal) radarRevealer_.set_reveal_child(reveal);
}

}  // namespace kestrune
