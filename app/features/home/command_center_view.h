#pragma once
// The command center, the page of "/": the player-slot board with its cards, the second-port
// banner and the LAN radar, beside the dock with the pairing QR code and its countdown. Widgets
// are built once and follow each room state in place; the dock's one-second tick touches only
// its countdown.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/platform/clock.h"
#include "app/core/platform/timer_scheduler.h"
#include "app/core/views/custom_surfaces.h"
#include "app/core/views/hardware_qr_code_box.h"
#include "app/core/views/wrap_box.h"
#include "app/features/home/command_center_presenter.h"
#include "app/features/home/player_appearance_store.h"

namespace kestrune {

struct CommandCenterActions {
  // Opens the player-slot dialog for a connected slot.
  std::function<void(const RoomPlayerSlot& slot, int dsuServerPort)> openPlayerSlot;
  // Opens the second-screen dialog; none: no "2nd Screen" button.
  std::function<void()> openSecondScreen;
  // "Setup Guide": back into the first-run wizard.
  std::function<void()> openSetupGuide;
};

// What a drag on the board carries: a player number or a phone of the radar.
using BoardDragPayload = std::variant<int, LanDiscoveredDevice>;

class SlotCardCell;
class RadarPill;

class QrPairingDock : public Gtk::Box {
 public:
  QrPairingDock(std::shared_ptr<PairingRoomCubit> room, std::shared_ptr<const Clock> clock,
                std::shared_ptr<TimerScheduler> timers);
  void apply(const PairingRoomState& state);
  // One tick: the countdown, and a new code once this one has run out (paced by the backoff).
  void tick();
  // The pairing code, which the home sizes to the page.
  HardwareQrCodeBox& qr() { return qr_; }

 private:
  // The countdown's text and colour; the time left.
  std::chrono::milliseconds refreshCountdown();

  std::shared_ptr<PairingRoomCubit> room_;
  std::shared_ptr<const Clock> clock_;
  TimerHandle timer_;
  QrRotationBackoff backoff_;
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Label title_;
  Gtk::Label countdown_;
  HardwareQrCodeBox qr_;
  Gtk::Label address_;
  Gtk::Label hint_;
  // Shown above the code while no phone can reach the room (the machine is on no network): the
  // code then pairs only programs on this computer, and its address says so.
  Gtk::Label noNetwork_;
  std::optional<bool> warning_;
};

class CommandCenterView : public Gtk::Box {
 public:
  CommandCenterView(std::shared_ptr<PairingRoomCubit> room, std::shared_ptr<PlayerAppearanceStore> appearance,
                    std::shared_ptr<const Clock> clock, std::shared_ptr<TimerScheduler> timers,
                    std::optional<int> playerNumber, CommandCenterActions actions);
  ~CommandCenterView() override;

 protected:
  bool on_focus(Gtk::DirectionType direction) override;

 public:
  // The player whose card is highlighted when connected.
  void setInspectedPlayer(int playerNumber);

  // A drag payload dropped onto a card (what a drop does, also without the pointer).
  void dropOnCard(int playerNumber, const BoardDragPayload& payload);

  // A slot card no longer shows the picture at `address` (it was replaced): unless another card or
  // pill shows it, it leaves the picture cache once no view draws it.
  void letGoOfPicture(const std::string& address);

 protected:
  // The content is 960 design units wide (or three quarters of a larger page) and centred; the
  // board and the dock share it 7 : 3 after the gap, the dock 248 design units wide (more in a page
  // larger than the design's) and centred in its share. In a page larger than the design's the
  // slot cards stand taller, into the height the page leaves, at most three fifths as tall as wide.
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void apply(const PairingRoomState& state);
  void applyCards();
  void applyRadar(const PairingRoomState& state);
  // The slot cards grow into the height the rest of the board leaves free in the page.
  void fitCardsToHeight(int boardWidth, int pageHeight, double growth);
  LocalProfileView localProfile() const;

  std::shared_ptr<PairingRoomCubit> room_;
  std::shared_ptr<PlayerAppearanceStore> appearance_;
  CommandCenterActions actions_;
  int inspected_ = 1;
  SlotBoardLayout layout_;
  int cardHeight_ = -1;  // what the cards were last asked to stand
  int codeSide_ = -1;    // what the pairing code was last asked to be
  SlotCardShape cardShape_;  // the form the cards are (to be) built in
  sigc::connection cardShapeIdle_;
  // A card as the board would show it at scale 1, never shown: its height is what a card needs.
  CustomSlotCard flatCard_;

  Gtk::ScrolledWindow boardScroll_;
  Gtk::Box board_{Gtk::ORIENTATION_VERTICAL, 10};
  CustomStatusLine status_;
  Gtk::Label title_;
  Gtk::Label subtitle_;
  WrapBox buttons_{8, 8};
  Gtk::Box slotsHeader_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label slotsTitle_;
  Gtk::Label countPill_;
  Gtk::Revealer bannerRevealer_;
  Gtk::Label bannerText_;
  Gtk::Grid grid_;
  std::vector<SlotCardCell*> cells_;
  std::vector<Gtk::Revealer*> cellRevealers_;
  Gtk::Revealer radarRevealer_;
  Gtk::Label radarCount_;
  Gtk::Grid radarGrid_;
  std::vector<RadarPill*> pills_;
  QrPairingDock dock_;
  StreamSubscription subscription_;
  sigc::connection appearanceChanged_;
  sigc::connection themeChanged_;
  sigc::connection languageChanged_;
};

// A piece of the board that takes the pointer itself: a click without a drag is its tap, a drag
// carries its payload (the piece fades while dragged, a copy follows the pointer).
class BoardDragItem : public Gtk::EventBox {
 protected:
  BoardDragItem();
  // What a drag of this piece carries; none: it cannot be dragged now.
  virtual std::optional<BoardDragPayload> dragPayload() const = 0;
  virtual void tap() = 0;
  // The picture that follows the pointer.
  virtual Gtk::Widget& dragPicture() = 0;
  // Offers or withdraws the drag (call when dragPayload() changes between some and none).
  void setDraggable(bool draggable);

  void on_drag_begin(const Glib::RefPtr<Gdk::DragContext>& context) override;
  void on_drag_end(const Glib::RefPtr<Gdk::DragContext>& context) override;
  void on_drag_data_get(const Glib::RefPtr<Gdk::DragContext>& context, Gtk::SelectionData& data, guint info,
                        guint time) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;

  // The payload of the drag in progress anywhere on the board (drags never leave the process).
  static std::optional<BoardDragPayload>& currentDrag();

 private:
  bool draggable_ = false;
  bool dragging_ = false;
  bool pressed_ = false;
};

// One slot card with its drag source (connected players) and drop target (every card).
class SlotCardCell : public BoardDragItem {
 public:
  SlotCardCell(int playerNumber, CommandCenterView& owner);
  void update(const RoomPlayerSlot& slot, int dsuServerPort, bool highlighted, const LocalProfileView& local,
              const PlayerAppearanceStore* appearance, std::function<void()> onTap, SlotCardFacts facts = {});
  // How large the card's content is drawn, and whether its avatar stands above its texts.
  void setShape(double scale, bool stacked);
  bool isDropHover() const { return dropHover_; }
  const SlotCardOptions& cardOptions() const { return card_.options(); }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  std::optional<BoardDragPayload> dragPayload() const override;
  void tap() override;
  Gtk::Widget& dragPicture() override { return card_; }
  bool on_drag_motion(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y, guint time) override;
  void on_drag_leave(const Glib::RefPtr<Gdk::DragContext>& context, guint time) override;
  bool on_drag_drop(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y, guint time) override;

 private:
  bool accepts() const;
  void refresh();

  int playerNumber_;
  CommandCenterView& owner_;
  CustomSlotCard card_;
  RoomPlayerSlot slot_;
  int port_ = 0;
  bool highlighted_ = false;
  SlotCardFacts facts_;
  LocalProfileView local_;
  const PlayerAppearanceStore* appearance_ = nullptr;
  std::function<void()> onTap_;
  SlotCardView view_;
  bool hasView_ = false;
  bool dropHover_ = false;
  double scale_ = 1.0;
  bool stacked_ = false;
};

// One phone of the LAN radar: a tap invites it, a drag onto a card invites it into that slot.
class RadarPill : public BoardDragItem {
 public:
  RadarPill(const LanDiscoveredDevice& device, std::shared_ptr<PairingRoomCubit> room,
            const PlayerAppearanceStore* appearance);
  const LanDiscoveredDevice& device() const { return device_; }
  // The picture its card shows behind it, when there is one.
  const std::optional<std::string>& bannerUrl() const;
  void invite();
  // Shows the picture the device's card background id leads to now (the catalogue may have come).
  void followBackgroundCatalogue();

 protected:
  std::optional<BoardDragPayload> dragPayload() const override { return BoardDragPayload(device_); }
  void tap() override { invite(); }
  Gtk::Widget& dragPicture() override { return *card_; }

 private:
  LanDiscoveredDevice device_;
  std::shared_ptr<PairingRoomCubit> room_;
  const PlayerAppearanceStore* appearance_ = nullptr;
  std::optional<std::string> cardBackgroundId_;
  CustomSlotCard* card_ = nullptr;
};

}  // namespace kestrune
