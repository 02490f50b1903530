#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/views/app_icon.h"
#include "app/core/views/custom_hover.h"
#include "core/src/theme/app_typography.h"
#include "core/src/theme/kit_variants.h"

namespace kestrune {

// A one-line label in a text style with colour and weight overrides, cut with an ellipsis (views
// that take per-instance colours cannot use the shared sheet for them).
Gtk::Label* styledLabel(const std::string& text, const TextStyle& style, double size, Argb color,
                        std::optional<int> weight = std::nullopt);

struct SurfaceCardOptions {
  std::optional<Insets> padding = {};  // default 14.w left/right, 12.h top/bottom
  std::optional<Argb> color = {};      // default surface
  std::optional<Argb> borderColor = {};  // default border
};

// The plain framed panel most screens group their content on (radius 12, 1-pixel border).
class CustomSurfaceCard : public Gtk::Box {
 public:
  explicit CustomSurfaceCard(Gtk::Widget& child, SurfaceCardOptions options = {});
  ~CustomSurfaceCard() override;

 private:
  void applyOverrides();
  SurfaceCardOptions options_;
  sigc::connection themeChanged_;
};

// A filled circle of diameter 6.r.
class HardwareStatusDot : public Gtk::DrawingArea {
 public:
  explicit HardwareStatusDot(Argb color);
  ~HardwareStatusDot() override;
  void setColor(Argb color) { color_ = color; queue_draw(); }
  Argb color() const { return color_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Argb color_;
  sigc::connection themeChanged_;
};

// A coloured status dot followed by one line of text, cut with an ellipsis.
class CustomStatusLine : public Gtk::Box {
 public:
  CustomStatusLine(const std::string& text, Argb dotColor, std::optional<Argb> textColor = std::nullopt);
  ~CustomStatusLine() override;
  Gtk::Label& label() { return label_; }
  HardwareStatusDot& dot() { return dot_; }

 private:
  void apply();
  HardwareStatusDot dot_;
  Gtk::Label label_;
  std::optional<Argb> textColor_;
  sigc::connection themeChanged_;
};

// One player slot or one found phone: avatar, banner, badge, status texts.
struct SlotCardOptions {
  std::string badge = {};
  std::string title = {};
  std::string subtitle = {};
  bool isActive = false;
  bool isHighlighted = false;
  bool isSelected = false;
  std::optional<std::string> bannerUrl = {};
  // Who the banner's address is held to (see `PictureRequest`): a device that named its card
  // background passes the stranger intake; none for the user's own.
  std::optional<std::string> bannerAnnouncedBy = {};
  std::optional<std::string> avatar = {};
  // The address of the device that announced an avatar address (none: the user's own).
  std::optional<std::string> avatarAnnouncedBy = {};
  // The phone holds a slot: its avatar is fetched before those of phones only heard.
  bool avatarOfAPlayer = false;
  // The user's own avatar and banner (see `PictureRequest::own`); any other is a stranger's.
  bool avatarOwn = false;
  bool bannerOwn = false;
  std::optional<std::string> meta = {};
  Argb accentColor{0xFFFF0032};
  std::optional<IconGlyph> trailingIcon = {};
  std::optional<std::string> actionLabel = {};
  std::function<void()> onTap = {};
  // The size of what the card shows, its padding and corners (a board in a large window grows its
  // cards by more than 1).
  double scale = 1.0;
  // The avatar above the texts, all centred, and the trailing mark in the top corner: a card
  // much taller than its content.
  bool stacked = false;
};

class CustomSlotCard : public Gtk::Box {
 public:
  explicit CustomSlotCard(SlotCardOptions options);
  ~CustomSlotCard() override;
  const SlotCardModel& model() const { return model_; }
  const SlotCardOptions& options() const { return options_; }
  // Shows new contents in the same card (boards that follow live state keep their cards). New
  // texts alone (a name, the line below it, the ping and battery) go into the card's labels as
  // they are; anything else builds the card's content again.
  void setOptions(SlotCardOptions options);

 private:
  class Surface;
  class Avatar;
  void rebuild();
  // Whether `next` differs from what the card shows in its texts alone, none of them coming or going.
  bool onlyTextsDiffer(const SlotCardOptions& next) const;
  SlotCardOptions options_;
  SlotCardModel model_;
  CustomHover* hover_ = nullptr;
  Gtk::Label* title_ = nullptr;
  Gtk::Label* subtitle_ = nullptr;
  Gtk::Label* meta_ = nullptr;
  sigc::connection themeChanged_;
};

// One quick-deck button in the deck grid editor.
struct QuickActionTileOptions {
  IconGlyph icon = {};
  std::string title = {};
  std::string subtitle = {};
  std::string shortcutBadge = {};
  std::string spanLabel = {};
  bool isWide = false;
  bool isSelected = false;
  bool isDropTarget = false;
  std::optional<double> width = {};  // +infinity fills the parent
  std::optional<double> height = {};
  std::function<void()> onTap = {};
  std::function<void()> onSpanTap = {};
  std::function<void()> onTrigger = {};
};

class CustomQuickActionTile : public CustomHover {
 public:
  explicit CustomQuickActionTile(QuickActionTileOptions options);
  ~CustomQuickActionTile() override;

  const QuickActionTileOptions& options() const { return options_; }
  // The drop-candidate look while a drag it would take hovers over it.
  void setDropTarget(bool isDropTarget);
  // A new live subtitle (the track playing, the volume, the load), set in place: the tile and the
  // controls in it stay as they are, and so does the focus.
  void setSubtitle(const std::string& subtitle);

 private:
  void rebuild();
  QuickActionTileOptions options_;
  std::vector<Gtk::Label*> subtitles_;
  sigc::connection themeChanged_;
};

}  // namespace kestrune
