#pragma once

#include <gtkmm.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/core/services/snackbar_service.h"
#include "app/core/services/snackbar_stack_layout.h"
#include "app/core/views/toast_accessibility.h"
#include "core/src/theme/app_colors.h"

namespace kestrune {

// The blurred shapes of toast cards, one per card size. Blurring is the costly part of a shadow and
// a stack shows only a few sizes, while every frame of a glide draws all its cards again.
class CardShadowMasks {
 public:
  // How far the blur reaches past the card's edge: the padding around the card in a mask.
  static int reach();
  // The card's rounded shape of this size, blurred, as an A8 picture with reach() around it.
  Cairo::RefPtr<Cairo::ImageSurface> mask(double width, double height);

 private:
  static constexpr std::size_t kKept = 8;  // sizes kept, the least recently used goes first
  struct Entry {
    long width, height;  // in quarter pixels
    Cairo::RefPtr<Cairo::ImageSurface> surface;
  };
  std::vector<Entry> entries_;  // the most recently used last
};

// A card's shadow: its rounded shape, offset downwards and blurred (blur 12, offset 4), in `color`.
void paintCardShadow(const Cairo::RefPtr<Cairo::Context>& cr, CardShadowMasks& masks, double width, double height,
                     Argb color);
// Blurs an A8 picture in place with three box blurs approximating a Gaussian of `sigma`.
void boxBlurAlpha(unsigned char* data, int width, int height, int stride, double sigma);

// The texts of one toast card laid out at the card's width (custom_top_snackbar_host.cpp).
struct SnackbarCardText;

// The toast layer of the window's root overlay: a 340-wide stack at the top right, drawn with
// Cairo. Hovering pauses every countdown; the wheel, a downward drag or a tap on the tucked deck
// expands it; an upward drag collapses it (or, collapsed, dismisses the newest); a swipe to the
// right or the close button dismisses a toast. Cards slide in and out, glide to new places and the
// box's height follows, all on the frame clock over the theme's standard duration (no motion under
// reduced motion).
// The layer never takes a click meant for a control under it: its window takes no pointer input
// at all, and the pointer reaches it through the window's capture phase instead. A card takes the
// pointer on its own buttons (close, action, the "+N" pill) and where no control of the page or
// dialog lies under it; over a control everything else goes on to the control. Hovering a card
// holds it wherever it lies.
class CustomTopSnackbarHost : public Gtk::DrawingArea, public SnackbarOverlay {
 public:
  static constexpr double kWidth = 340;

  CustomTopSnackbarHost(SnackbarService& service, Gtk::Overlay& overlay);
  ~CustomTopSnackbarHost() override;

  // A widget the toasts must leave visible while it is on the screen (a pairing code a phone's
  // camera reads): a stack that would cover it stands to its left instead, or at the window's left
  // edge when there is no room there. Kept until the widget is destroyed.
  static void keepClearOf(Gtk::Widget& widget);
  // A dialog or overlay whose controls (what takes the focus in it) the toasts leave free while it
  // is on the screen: the stack stands beside or below them, or where it covers least of them.
  // Kept until the widget is destroyed.
  static void keepControlsClear(Gtk::Widget& layer);
  struct StackPlace {
    double left = 0, top = 0;
  };
  // Where such a stack stands (its cards' left edge and top) in a window so that it covers none of
  // `clear` (as stackLeftAvoiding and stackTopAvoiding place it) and none of `controls`: the first
  // free place from the usual one (at `top` or just below something in the way, at the right,
  // beside something or at the left edge, always inside the window); with none free, the one that
  // covers least of `clear`, then of `controls`.
  static StackPlace stackPlaceAvoiding(double windowWidth, double windowHeight, double top, double height,
                                       const std::vector<Gdk::Rectangle>& clear,
                                       const std::vector<Gdk::Rectangle>& controls);
  // Where the stack's cards (kWidth wide, `height` high from the box's top `top`) stand in a
  // window `windowWidth` wide so that they cover none of `clear` (in the window's coordinates):
  // the left edge of the cards. At the right (the usual place) when nothing is in the way.
  static double stackLeftAvoiding(double windowWidth, double top, double height,
                                  const std::vector<Gdk::Rectangle>& clear);
  // Where such a stack, its cards' left edge at `left`, starts: at `top` unless that covers some of
  // `clear` (no room beside a dialog's title and close button in a narrow window), then just below
  // the lowest of what it would cover, where the stack still ends inside a window `windowHeight`
  // high; else at `top`.
  static double stackTopAvoiding(double windowHeight, double left, double top, double height,
                                 const std::vector<Gdk::Rectangle>& clear);

  // SnackbarOverlay
  void mount() override;
  void unmount() override;
  void afterNextFrame(std::function<void()> work) override;

  const SnackbarStackLayout& layout() const { return layout_; }
  bool hovered() const { return hovered_; }
  // The countdown's remaining fraction of a toast (1 when unknown).
  double remaining(const std::string& id) const;

  // What a card shows at kitNow(), with every running glide applied.
  struct CardFrame {
    double top = 0;          // in the box
    double height = 0;       // the card's own height, from its text
    double stackScale = 1;   // tucked cards shrink towards their bottom centre
    bool anchorBottom = false;
    double dx = 0, dy = 0;   // entry/exit offset, in pixels
    double scale = 1;        // entry/exit scale about the top right corner
    double opacity = 1;      // stack opacity times entry/exit opacity
  };
  std::optional<CardFrame> cardFrame(const std::string& id) const;
  // The stack box's height at kitNow(); what is outside it is not drawn.
  double boxHeight() const;

  // Where a shown toast's action button is (x, y, width, height in this widget), if it has one.
  std::optional<std::array<double, 4>> actionArea(const std::string& id);
  // The toast whose action button has the keyboard focus (Tab reaches the buttons of the shown
  // toasts, newest first, after the page's controls), if any.
  std::optional<std::string> focusedAction() const;

  // A pointer event of the display, before GTK dispatches it: true when the layer takes it (it goes
  // no further).
  bool takePointer(GdkEvent* event);

  // One step of the deck, limited to 0..hidden.
  void expandStep(int delta);
  // Advances countdowns to kitNow(); the frame clock calls it.
  void tick();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_style_updated() override;
  void on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) override;
  bool on_focus(Gtk::DirectionType direction) override;
  bool on_key_press_event(GdkEventKey* event) override;
  void on_grab_focus() override;
  bool on_focus_out_event(GdkEventFocus* event) override;

 private:
  struct Countdown {
    std::int64_t lengthUs = 0;
    std::int64_t elapsedUs = 0;
    bool finished = false;
  };

  struct Motion {
    SnackbarGlide top, stackScale, stackOpacity, dx, dy, scale, opacity;
    bool anchorBottom = false;
    double height = 0;
    std::uint64_t bornFrame = 0;
  };

  // A card's texts laid out at the card's width, kept while its texts, the "+N" beside them and the
  // room they may take stay the same: laying out text is most of what a frame of the stack costs.
  struct KeptCardTexts;
  const SnackbarCardText& cardTexts(size_t index, int behind);
  // What changes in this frame: the whole stack while anything glides (and once more as it comes
  // to rest), else only the countdown strips that moved, so the page under the stack is not
  // painted again with every frame of a countdown.
  void queueFrameDraw(std::int64_t nowUs);
  bool gliding(std::int64_t nowUs) const;

  // Follows the pointer in the window the layer is in (from mount on): the display's pointer
  // events come to takePointer before GTK dispatches them.
  void followWindowPointer();
  void stopFollowingWindowPointer();
  // Where the event's pointer is in the window followed, if the event has one there.
  std::optional<std::pair<double, double>> pointerInWindow(const GdkEvent* event) const;
  // That point in this widget, while it is in the window.
  std::optional<std::pair<double, double>> pointerInLayer(const std::pair<double, double>& inWindow);
  // Whether a card takes the pointer at (x, y) of this widget ((windowX, windowY) in the window):
  // on its own buttons, and wherever no control lies under it.
  bool cardTakes(GdkEvent* event, double x, double y, double windowX, double windowY);
  void setHovered(bool hovered);
  // Whether the point (in this widget) is on a button of the card at `index`: its close button,
  // its action's button or its "+N" pill.
  bool onOwnButton(int index, double x, double y);
  bool onPill(int index, double x, double y);
  void pointerPressed(double x, double y);
  void pointerMoved(double x, double y);
  void pointerReleased(double x, double y);
  void wheel(double dy);

  void onItems(const std::vector<SnackbarService::Item>& items);
  void relayout();
  // Keeps the widget as tall as the box will be at any point of its running glide.
  void applySize(std::int64_t nowUs);
  int hitToast(double x, double y) const;
  bool hitClose(int index, double x, double y) const;
  bool hitAction(int index, double x, double y);
  double cardHeight(size_t index) const;
  // The overlay's height (the window's), or the smallest window's before it is allocated.
  double overlayHeight() const;
  // The most a card may take of the window's height.
  double cardRoom() const;
  // Where the tucked card at `index` starts to show: at the bottom of the card in front of it.
  double tuckedVisibleTop(size_t index) const;

  // The toasts whose action buttons the keyboard reaches: shown in full (not tucked behind the
  // front card, not leaving), newest first.
  std::vector<std::string> keyboardActions() const;
  // Takes the focus while a toast offers its button; gives it back when the last one goes.
  void followKeyboardActions();
  // Runs the toast's action, as a tap on its button does.
  void runAction(int index);
  void nameFocusedAction();
  // Keeps track of the control that had the focus last, for the focus to go back to, and answers
  // Ctrl+Z in the window for a shown toast whose button undoes (SnackbarAction::answersUndoKey).
  void followWindowFocus();
  bool answerUndoKey(GdkEventKey* event);

  // The overlay's placement of this layer: right-aligned, or beside what it must keep clear.
  bool placeInOverlay(Gtk::Widget* child, Gdk::Rectangle& allocation);
  // What the last placement was asked (the window's size, the stack's height, what to keep clear
  // and the controls in view) and where it put the stack.
  struct PlaceQuestion {
    int width = 0, height = 0, stackHeight = 0;
    std::vector<Gdk::Rectangle> clear, controls;
    bool operator==(const PlaceQuestion& other) const {
      const auto same = [](const std::vector<Gdk::Rectangle>& a, const std::vector<Gdk::Rectangle>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Gdk::Rectangle& x, const Gdk::Rectangle& y) {
          return x.get_x() == y.get_x() && x.get_y() == y.get_y() && x.get_width() == y.get_width() &&
                 x.get_height() == y.get_height();
        });
      };
      return width == other.width && height == other.height && stackHeight == other.stackHeight &&
             same(clear, other.clear) && same(controls, other.controls);
    }
  };
  std::optional<std::pair<PlaceQuestion, StackPlace>> lastPlace_;

  SnackbarService& service_;
  Gtk::Overlay& overlay_;
  sigc::connection placement_;
  int listenerId_ = 0;
  bool mounted_ = false;
  std::vector<SnackbarService::Item> items_;
  SnackbarStackLayout layout_;
  int expanded_ = 0;
  bool hovered_ = false;
  double scrollAccumulator_ = 0;
  std::map<std::string, Countdown> countdowns_;
  std::map<std::string, Motion> motion_;
  SnackbarGlide box_;
  std::uint64_t frame_ = 0;  // ticks of the frame clock so far
  std::uint64_t boxBornFrame_ = 0;
  int sizedHeight_ = -1;
  double laidOutRoom_ = 0;  // the card room of the last layout
  bool relayoutQueued_ = false;
  std::int64_t lastTickUs_ = 0;
  guint tickId_ = 0;
  std::vector<std::function<void()>> afterFrame_;
  CardShadowMasks shadows_;
  std::unique_ptr<KeptCardTexts> texts_;
  bool glidedLastFrame_ = false;
  sigc::connection themeChanged_, languageChanged_;
  // the window whose pointer events the layer sees (weak), and its controllers there
  GtkWidget* pointerWindow_ = nullptr;
  // a press the layer took, until its release: every pointer event until then is the layer's
  bool taking_ = false;
  // a drag in progress
  bool pressed_ = false;
  int pressedToast_ = -1;
  double pressX_ = 0, pressY_ = 0, lastX_ = 0, lastY_ = 0;
  bool dragged_ = false;
  // keyboard
  std::string focusedAction_;           // the toast whose button holds the focus while this has it
  GtkWidget* focusCameFrom_ = nullptr;  // the control before this one (weak)
  sigc::connection windowFocus_, windowKeys_;
  // Toasts whose button took the focus as they appeared (SnackbarAction::takesFocus): once each.
  std::set<std::string> focusGiven_;
  // Each live toast as an alert or notification for assistive technologies.
  std::unique_ptr<ToastAccessibles> accessibles_;
};

}  // namespace kestrune
