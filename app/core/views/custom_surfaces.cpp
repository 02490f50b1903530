/*
 * Builds and paints the kit's cards, status marks and quick-action tiles. Each class listens for
 * theme changes from its constructor to its destructor, because pixel sizes and colours are
 * written into the widgets and would otherwise stay as they were. The simple ones reapply their
 * values in place, while the slot card and the tile discard their children and run rebuild. For
 * the slot card, rebuild first computes model_ from the options and then creates the widgets that
 * read it, so the order matters. Text-only updates can bypass rebuild through the label pointers
 * it stored.
 */
#include "app/core/views/custom_surfaces.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "app/core/theme/kit_css_generator.h"
#include "core/src/common/ascii_number.h"
#include "app/core/views/adaptive_choice.h"
#include "app/core/views/small_views.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/wrap_box.h"
#include "app/core/theme/theme_controller.h"
#include "core/src/localization/app_string_accessors.h"
#include "core/src/theme/app_typography.h"

namespace kestrune {

namespace {

// The arguments follow the CSS shorthand, clockwise from the top: paddingCss(13, 14, 13, 14) gives
// 13 above and below and 14 at the sides.
std::string paddingCss(double top, double right, double bottom, double left) {
  return "padding: " + ascii::cssPx(top) + " " + ascii::cssPx(right) + " " + ascii::cssPx(bottom) + " " + ascii::cssPx(left) + ";";
}

// A short text on a rounded fill, padded the same above and below, left and right.
Gtk::Box* textPill(const char* name, Argb fill, double radius, double padV, double padH, Gtk::Label* text) {
  auto* pill = Gtk::make_managed<Gtk::Box>();
  pill->set_name(name);
  // Radius and padding arrive as design values and are scaled here, the vertical padding by h and
  // the horizontal by w. Callers multiply only by the card's own scale; a value already passed
  // through r, h or w would be scaled twice.
  overrideWidgetCss(*pill, "background-color: " + fill.css() + "; border-radius: " +
                               ascii::cssPx(NumericPaddingExtension::r(radius)) + "; " +
                               paddingCss(NumericPaddingExtension::h(padV), NumericPaddingExtension::w(padH),
                                          NumericPaddingExtension::h(padV), NumericPaddingExtension::w(padH)));
  pill->pack_start(*text, Gtk::PACK_SHRINK);
  return pill;
}

// A rounded, clipped fill with the content drawn inside the clip and the outline in front.
template <typename Between>
void paintFramed(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h, const CornerRadii& radius, Argb fill,
                 const BorderSpec& border, Between between) {
  // save and restore bracket the clip, so the outline below is stroked without it. The fill has to
  // come before between(), as it would otherwise cover the content.
  cr->save();
  roundedRectPath(cr, 0, 0, w, h, radius);
  cr->clip();
  setSourceArgb(cr, fill);
  cr->paint();
  between();
  cr->restore();
  setSourceArgb(cr, border.color);
  cr->set_line_width(border.width);
  // A stroke is centred on its path, so half the width is taken off each side. With a border of 2
  // in a frame 100 wide, the path runs from 1 to 99 and the stroke covers 0 to 2 and 98 to 100,
  // which stays inside the allocation.
  const double inset = border.width / 2;
  roundedRectPath(cr, inset, inset, w - 2 * inset, h - 2 * inset, radius);
  cr->stroke();
}

}  // namespace

Gtk::Label* styledLabel(const std::string& text, const TextStyle& style, double size, Argb color,
                        std::optional<int> weight) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  // The label starts as one ellipsized line; callers whose text must be readable whole change that
  // with wrapInsteadOfEllipsis or set_ellipsize.
  label->set_single_line_mode(true);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_xalign(0.0);
  // A given weight replaces the style's own. The colour declaration stands last, so it wins over
  // any colour the style text may contain.
  overrideWidgetCss(*label, textStyleCss(weight ? style.withWeight(*weight) : style, size) +
                                " color: " + color.css() + ";");
  return label;
}

CustomSurfaceCard::CustomSurfaceCard(Gtk::Widget& child, SurfaceCardOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), options_(options) {
  get_style_context()->add_class("kit-surface-card");
  pack_start(child, Gtk::PACK_EXPAND_WIDGET);
  applyOverrides();
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] { applyOverrides(); });
}

CustomSurfaceCard::~CustomSurfaceCard() { themeChanged_.disconnect(); }

// Only values set in the options are written; the rest stays with the kit-surface-card class. With
// just color set, the result is a lone background-color declaration, and with nothing set the card
// gets no CSS of its own.
void CustomSurfaceCard::applyOverrides() {
  std::string css;
  if (options_.padding) css += paddingCss(options_.padding->top, options_.padding->right, options_.padding->bottom, options_.padding->left);
  if (options_.color) css += " background-color: " + options_.color->css() + ";";
  if (options_.borderColor) css += " border-color: " + options_.borderColor->css() + ";";
  if (!css.empty()) overrideWidgetCss(*this, css);
}

HardwareStatusDot::HardwareStatusDot(Argb color) : color_(color) {
  get_style_context()->add_class("kit-status-dot");
  set_size_request(px(Len::r(6)), px(Len::r(6)));
  set_valign(Gtk::ALIGN_CENTER);
  // The request is in pixels, so it has to be computed anew when the theme signal comes; the
  // colour was given by the caller and stays.
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] {
    set_size_request(px(Len::r(6)), px(Len::r(6)));
  });
}

HardwareStatusDot::~HardwareStatusDot() { themeChanged_.disconnect(); }

bool HardwareStatusDot::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The smaller side sets the diameter, so the dot stays round in any allocation: 6 by 10 gives a
  // circle of 6 centred at (3, 5).
  const double d = std::min(get_allocated_width(), get_allocated_height());
  setSourceArgb(cr, color_);
  cr->arc(get_allocated_width() / 2.0, get_allocated_height() / 2.0, d / 2, 0, 2 * M_PI);
  cr->fill();
  return true;
}

CustomStatusLine::CustomStatusLine(const std::string& text, Argb dotColor, std::optional<Argb> textColor)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), dot_(dotColor), label_(text), textColor_(textColor) {
  get_style_context()->add_class("kit-status-line");
  label_.set_single_line_mode(true);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_xalign(0.0);
  pack_start(dot_, Gtk::PACK_SHRINK);
  pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  set_halign(Gtk::ALIGN_START);
  apply();
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] { apply(); });
}

CustomStatusLine::~CustomStatusLine() { themeChanged_.disconnect(); }

void CustomStatusLine::apply() {
  dot_.set_margin_end(px(Len::w(7)));
  // Without a text colour of its own the line takes the theme's secondary one, read again on each
  // call so that it follows a theme change. The dot keeps the colour it was built with.
  overrideWidgetCss(label_, "color: " + textColor_.value_or(ThemeController::instance().colors().textSecondary).css() + ";");
}

namespace {
constexpr int kStrangerBannerSide = 1024;
}  // namespace

// The slot card's painted frame: rounded fill, the banner layer with its gradient, the content,
// then the outline in front.
class CustomSlotCard::Surface : public Gtk::Box {
 public:
  explicit Surface(CustomSlotCard& owner) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), owner_(owner) {
    get_style_context()->add_class("kit-slot-card");
    if (!owner_.model_.hasBanner) return;
    // When webImageAddress yields nothing, bannerAddress_ stays empty and no load starts, so the
    // card shows its fill under the gradient.
    if (auto address = webImageAddress(owner_.options_.bannerUrl)) {
      bannerAddress_ = *address;
      bannerRequest_.announcedBy = owner_.options_.bannerAnnouncedBy;
      bannerRequest_.own = owner_.options_.bannerOwn;
      // A card is far narrower than 1024 pixels: a stranger's banner (any but the user's own) is
      // kept no larger.
      if (!bannerRequest_.own) bannerRequest_.side = kStrangerBannerSide;
      askBanner();
    }
  }
  // Expires the weak pointers held by pending loads before the members go away.
  ~Surface() override { alive_.reset(); }

  void askBanner() {
    // A load can outlive this widget, for instance when rebuild replaces it. The callback
    // therefore holds a weak pointer and tests it before touching any member.
    std::weak_ptr<bool> alive = alive_;
    ImageCache::instance().load(bannerAddress_, [this, alive](Glib::RefPtr<Gdk::Pixbuf> picture) {
      if (alive.expired()) return;
      if (!picture) {
        // A failure that may pass: asked again when its wait is over.
        retry_ = ImageCache::instance().whenRetryDue(bannerAddress_, [this] { askBanner(); }, bannerRequest_);
        return;
      }
      banner_ = picture;
      queue_draw();
    }, bannerRequest_);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const auto& m = owner_.model_;
    const double w = get_allocated_width(), h = get_allocated_height();
    paintFramed(cr, w, h, CornerRadii::all(NumericPaddingExtension::r(14) * owner_.options_.scale), m.fill,
                m.outerBorder, [&] {
      if (m.hasBanner) {
        // The banner under a darkening gradient; until it arrives (or when it fails) the card's
        // fill is its fallback.
        if (banner_) KestruneCachedImage::paintCover(cr, banner_, 0, 0, w, h);
        // The shade is black whose opacity runs from bannerShade.left at x = 0 to
        // bannerShade.right at x = w; both y coordinates are equal, so it does not vary from top
        // to bottom.
        auto gradient = Cairo::LinearGradient::create(0, 0, w, 0);
        gradient->add_color_stop_rgba(0, 0, 0, 0, m.bannerShade.left);
        gradient->add_color_stop_rgba(1, 0, 0, 0, m.bannerShade.right);
        cr->set_source(gradient);
        cr->paint();
      }
      // The children are drawn last inside the clip, so the texts stand on the shaded banner and
      // the rounded corners cut them too.
      Gtk::Box::on_draw(cr);
    });
    return true;
  }

 private:
  CustomSlotCard& owner_;
  Glib::RefPtr<Gdk::Pixbuf> banner_;
  std::string bannerAddress_;
  PictureRequest bannerRequest_;
  ImageCache::RetryTicket retry_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The avatar's square with its own rounded fill and border. It clips its child to the corners, so
// a square picture needs no rounding of its own.
class CustomSlotCard::Avatar : public Gtk::Box {
 public:
  explicit Avatar(CustomSlotCard& owner) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), owner_(owner) {
    get_style_context()->add_class("kit-slot-avatar");
    // The same 46 times scale sizes the picture that rebuild puts inside; change both together, or
    // picture and frame no longer match.
    const int size = px(Len::r(46 * owner_.options_.scale));
    set_size_request(size, size);
    set_valign(Gtk::ALIGN_CENTER);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const auto& m = owner_.model_;
    paintFramed(cr, get_allocated_width(), get_allocated_height(),
                CornerRadii::all(NumericPaddingExtension::r(12) * owner_.options_.scale), m.avatarFill, m.avatarBorder,
                [&] { Gtk::Box::on_draw(cr); });
    return true;
  }

 private:
  CustomSlotCard& owner_;
};

CustomSlotCard::CustomSlotCard(SlotCardOptions options) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), options_(std::move(options)) {
  rebuild();
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] { rebuild(); });
}

CustomSlotCard::~CustomSlotCard() { themeChanged_.disconnect(); }

void CustomSlotCard::setOptions(SlotCardOptions options) {
  // The texts are changed in the existing labels, so the banner and avatar are not built and
  // requested again. The stored options are replaced first because the lines below read the new
  // texts from them.
  if (onlyTextsDiffer(options)) {
    options_ = std::move(options);
    if (title_->get_text() != options_.title) title_->set_text(options_.title);
    if (subtitle_->get_text() != options_.subtitle) subtitle_->set_text(options_.subtitle);
    if (meta_ && meta_->get_text() != *options_.meta) meta_->set_text(*options_.meta);
    return;
  }
  options_ = std::move(options);
  rebuild();
}

// Tells whether next can be shown by changing label texts alone. Every option other than the three
// texts has to be compared here: one left out would be stored by setOptions without any effect on
// screen until the next rebuild.
bool CustomSlotCard::onlyTextsDiffer(const SlotCardOptions& next) const {
  const SlotCardOptions& now = options_;
  if (!title_ || !subtitle_) return false;
  // a card that takes taps holds its handler in its hover layer: a new one is built in
  if (now.onTap || next.onTap) return false;
  const auto metaShown = [](const std::optional<std::string>& meta) { return meta.has_value() && !meta->empty(); };
  // A meta text that appears or disappears changes the layout, so it needs a rebuild: "12 ms" to
  // "15 ms" stays in place, "12 ms" to empty does not. Null and empty count as the same.
  if (metaShown(now.meta) != metaShown(next.meta) || (metaShown(next.meta) && !meta_)) return false;
  return now.badge == next.badge && now.isActive == next.isActive && now.isHighlighted == next.isHighlighted &&
         now.isSelected == next.isSelected && now.bannerUrl == next.bannerUrl && now.avatar == next.avatar &&
         now.avatarAnnouncedBy == next.avatarAnnouncedBy && now.bannerAnnouncedBy == next.bannerAnnouncedBy &&
         now.avatarOfAPlayer == next.avatarOfAPlayer && now.avatarOwn == next.avatarOwn &&
         now.bannerOwn == next.bannerOwn &&
         now.accentColor == next.accentColor &&
         now.trailingIcon == next.trailingIcon && now.actionLabel == next.actionLabel && now.scale == next.scale && now.stacked == next.stacked;
}

void CustomSlotCard::rebuild() {
  // The old children are handed to discardChildrenLater, because a rebuild can be set off from one
  // of their own event handlers. The stored pointers into them are cleared at once so that nothing
  // uses them again.
  discardChildrenLater(*this);
  hover_ = nullptr;
  title_ = subtitle_ = meta_ = nullptr;
  const auto& c = ThemeController::instance().colors();
  // The model turns options and current colours into finished choices, such as which avatar and
  // trailing mark to show; the code below follows them.
  model_ = slotCardModel(SlotCardInputs{options_.isActive, options_.isHighlighted, options_.isSelected,
                                        options_.bannerUrl, options_.avatar, options_.meta, options_.actionLabel,
                                        options_.trailingIcon.has_value(), options_.accentColor},
                         c);
  // k multiplies the design sizes before h, w or r is applied: at a scale of 0.8 the side padding
  // of 14 enters w as 11.2.
  const double k = options_.scale;
  auto* surface = Gtk::make_managed<Surface>(*this);
  overrideWidgetCss(*surface, paddingCss(NumericPaddingExtension::h(13 * k), NumericPaddingExtension::w(14 * k),
                                         NumericPaddingExtension::h(13 * k), NumericPaddingExtension::w(14 * k)));

  auto* avatar = Gtk::make_managed<Avatar>(*this);
  avatar->set_name("slot_card_avatar");
  switch (model_.avatarKind) {
    case SlotAvatarKind::image: {
      auto* fallback = Gtk::make_managed<AppIcon>(MaterialIcons::person, Len::r(22 * k), options_.accentColor);
      const int size = px(Len::r(46 * k));
      auto* picture =
          Gtk::make_managed<KestruneCachedImage>(model_.avatarText, size, size, fallback, options_.avatarAnnouncedBy,
                                                 options_.avatarOfAPlayer, options_.avatarOwn);
      picture->set_name("slot_card_avatar_image");
      avatar->pack_start(*picture, Gtk::PACK_EXPAND_WIDGET);
      break;
    }
    case SlotAvatarKind::person:
    case SlotAvatarKind::preset: {
      auto* glyph = Gtk::make_managed<AppIcon>(model_.avatarKind == SlotAvatarKind::preset ? model_.avatarGlyph
                                                                                          : MaterialIcons::person,
                                               Len::r(22 * k), options_.accentColor);
      glyph->set_name("slot_card_avatar_glyph");
      glyph->set_halign(Gtk::ALIGN_CENTER);
      glyph->set_valign(Gtk::ALIGN_CENTER);
      avatar->pack_start(*glyph, Gtk::PACK_EXPAND_WIDGET);
      break;
    }
    case SlotAvatarKind::badgeText: {
      auto* badge = styledLabel(options_.badge, AppTypography::bodyBase(c.textSecondary), 11.5 * k, c.textSecondary, 700);
      badge->set_xalign(0.5);
      avatar->pack_start(*badge, Gtk::PACK_EXPAND_WIDGET);
      break;
    }
  }
  const bool stacked = options_.stacked;
  // a stacked card's avatar and texts stand in a centred column of their own
  Gtk::Box* holder = surface;
  // Unstacked, holder is the surface itself, so avatar and texts become its direct children.
  // Stacked, it is a separate column, which is packed into the surface once it is filled; packing
  // the surface into itself would be an error.
  if (stacked) {
    holder = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, px(Len::h(10 * k)));
    holder->set_valign(Gtk::ALIGN_CENTER);
    avatar->set_halign(Gtk::ALIGN_CENTER);
  }
  holder->pack_start(*avatar, Gtk::PACK_SHRINK);
  // A stacked card shrinks its texts to their own size so that they stay close to the avatar and
  // the pill; side by side they take the spare width instead.
  const auto textPacking = stacked ? Gtk::PACK_SHRINK : Gtk::PACK_EXPAND_WIDGET;

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  if (!stacked) column->set_margin_start(px(Len::w(12 * k)));
  column->set_valign(Gtk::ALIGN_CENTER);
  auto* first = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  if (stacked) first->set_halign(Gtk::ALIGN_CENTER);
  if (options_.isActive) {
    auto* pill = textPill("slot_card_badge_pill", options_.accentColor, 6 * k, 2 * k, 6 * k,
                          styledLabel(options_.badge, AppTypography::telemetryMonoSm(model_.badgeTextColor),
                                      NumericPaddingExtension::r(10) * k, model_.badgeTextColor, 800));
    pill->set_margin_end(px(Len::w(6 * k)));
    pill->set_valign(Gtk::ALIGN_CENTER);
    first->pack_start(*pill, Gtk::PACK_SHRINK);
  }
  auto* title = styledLabel(options_.title, AppTypography::bodyBold(model_.titleColor), NumericPaddingExtension::r(13.5) * k,
                            model_.titleColor, model_.titleWeight);
  title->set_name("slot_card_title");
  title_ = title;
  // The name and the line below it take more lines in a narrow card rather than being cut.
  const Gtk::Justification textJustify = stacked ? Gtk::JUSTIFY_CENTER : Gtk::JUSTIFY_LEFT;
  wrapInsteadOfEllipsis(*title, textJustify);
  first->pack_start(*title, textPacking);
  column->pack_start(*first, Gtk::PACK_SHRINK);

  // The line below the name and the ping and battery beside it where both fit whole, else the
  // ping and battery on a line of their own: the text never has to break inside its words.
  auto* second = Gtk::make_managed<WrapBox>(px(Len::w(6 * k)), px(Len::h(2 * k)));
  second->setExpandingNeedNaturalWidth(true);
  second->set_margin_top(px(Len::h(3 * k)));
  if (stacked) second->setLineAlign(Gtk::ALIGN_CENTER);
  auto* subtitle = styledLabel(options_.subtitle, AppTypography::captionSm(model_.subtitleColor),
                               NumericPaddingExtension::r(11) * k, model_.subtitleColor);
  subtitle->set_name("slot_card_subtitle");
  subtitle_ = subtitle;
  wrapInsteadOfEllipsis(*subtitle, textJustify);
  subtitle->set_hexpand(!stacked);
  second->append(*subtitle);
  // meta_ stays null when the model hides the text, and setOptions tests for that. The dereference
  // relies on showMeta being set only when the option holds a text.
  if (model_.showMeta) {
    auto* meta = styledLabel(*options_.meta, AppTypography::telemetryMonoSm(model_.metaColor),
                             NumericPaddingExtension::r(10) * k, model_.metaColor, 600);
    // as the line beside it: more lines in a narrow card ("Réservé · Hors ligne"), never a wider card
    wrapInsteadOfEllipsis(*meta, textJustify);
    meta_ = meta;
    second->append(*meta);
  }
  column->pack_start(*second, Gtk::PACK_SHRINK);
  holder->pack_start(*column, textPacking);
  if (stacked) surface->pack_start(*holder, Gtk::PACK_EXPAND_WIDGET);
  // the trailing mark of a stacked card keeps to its top corner, out of the centred column's way
  const Gtk::Align trailingAlign = stacked ? Gtk::ALIGN_START : Gtk::ALIGN_CENTER;

  // At most one mark is shown, and any other value of trailing shows none. Both dereferences rely
  // on slotCardModel choosing a kind only when its option is set.
  if (model_.trailing == SlotTrailing::actionPill) {
    auto* pill = textPill("slot_card_action_pill", c.surfaceRaised, 8 * k, 5 * k, 9 * k,
                          styledLabel(*options_.actionLabel, AppTypography::telemetryMonoSm(options_.accentColor),
                                      NumericPaddingExtension::r(10.5) * k, options_.accentColor, 800));
    pill->set_margin_start(px(Len::w(8 * k)));
    pill->set_valign(trailingAlign);
    surface->pack_start(*pill, Gtk::PACK_SHRINK);
  } else if (model_.trailing == SlotTrailing::icon) {
    auto* icon = Gtk::make_managed<AppIcon>(*options_.trailingIcon, Len::r(16 * k), model_.trailingIconColor);
    icon->set_name("slot_card_trailing_icon");
    icon->set_margin_start(px(Len::w(8 * k)));
    icon->set_valign(trailingAlign);
    surface->pack_start(*icon, Gtk::PACK_SHRINK);
  }

  // Only a card with a handler gets the hover layer. Its radius repeats the one the surface is
  // painted with, so that both have the same corners.
  if (options_.onTap) {
    hover_ = Gtk::make_managed<CustomHover>(HoverOptions{options_.onTap, 1.2, false, std::nullopt, false, 1.0, 1.0,
                                                         CornerRadii::all(NumericPaddingExtension::r(14) * k)});
    hover_->add(*surface);
    pack_start(*hover_, Gtk::PACK_EXPAND_WIDGET);
  } else {
    pack_start(*surface, Gtk::PACK_EXPAND_WIDGET);
  }
  // New GTK 3 widgets start hidden, so each rebuild has to show them.
  show_all();
}

CustomQuickActionTile::CustomQuickActionTile(QuickActionTileOptions options) : options_(std::move(options)) {
  rebuild();
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] { rebuild(); });
}

CustomQuickActionTile::~CustomQuickActionTile() { themeChanged_.disconnect(); }

void CustomQuickActionTile::setDropTarget(bool isDropTarget) {
  if (options_.isDropTarget == isDropTarget) return;
  options_.isDropTarget = isDropTarget;
  rebuild();
}

void CustomQuickActionTile::setSubtitle(const std::string& subtitle) {
  if (options_.subtitle == subtitle) return;
  options_.subtitle = subtitle;
  // Two labels carry the subtitle, one in each arrangement of the bottom line, and either may be
  // on show, so both are updated.
  for (auto* label : subtitles_) label->set_text(subtitle);
}

void CustomQuickActionTile::rebuild() {
  // There is no child yet on the first call. The label pointers are cleared with the old tile
  // because they point into it.
  if (auto* old = get_child()) discardWidgetLater(*old);
  subtitles_.clear();
  const auto& c = ThemeController::instance().colors();
  const auto& o = options_;
  setOnTap(o.onTap);
  setPressDepth(1.2);
  setBorderRadius(CornerRadii::all(NumericPaddingExtension::r(12)));

  auto* tile = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  tile->get_style_context()->add_class("kit-quick-action-tile");
  // Being a drop target outranks being selected: a tile that is both gets the sunken fill and the
  // cyan border. The icon badge further down looks at isSelected alone, so its accent stays during
  // a drag.
  const Argb fill = o.isDropTarget ? c.surfaceSunken : (o.isSelected ? c.surfaceRaised : c.surface);
  const Argb border = o.isDropTarget ? c.cyan : (o.isSelected ? c.accent : c.border);
  const double borderWidth = (o.isSelected || o.isDropTarget) ? 1.5 : 1.0;
  overrideWidgetCss(*tile, "background-color: " + fill.css() + "; border: " + ascii::cssPx(borderWidth) + " solid " + border.css() +
                               "; border-radius: " + ascii::cssPx(NumericPaddingExtension::r(12)) + "; " +
                               paddingCss(NumericPaddingExtension::h(10), NumericPaddingExtension::w(12),
                                          NumericPaddingExtension::h(10), NumericPaddingExtension::w(12)));
  const double width = quickActionTileWidth(o.width, o.isWide, NumericPaddingExtension::w(148), NumericPaddingExtension::w(10));
  // The height is a minimum request, so longer texts can still make the tile taller.
  const double height = o.height.value_or(NumericPaddingExtension::h(108));
  // An infinite width means that the tile fills its parent: it expands and requests no width of
  // its own. A finite one is rounded and the tile kept at the start, so 148.6 becomes 149.
  if (std::isinf(width)) {
    set_hexpand(true);
    set_halign(Gtk::ALIGN_FILL);
    tile->set_size_request(-1, static_cast<int>(std::lround(height)));
  } else {
    set_halign(Gtk::ALIGN_START);
    tile->set_size_request(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
  }

  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  auto* badge = Gtk::make_managed<Gtk::Box>();
  const int badgeSize = px(Len::r(28));
  badge->set_size_request(badgeSize, badgeSize);
  // The selected badge keeps a border of 1px, only transparent, so the icon has the same room in
  // both states.
  overrideWidgetCss(*badge, "border-radius: " + ascii::cssPx(NumericPaddingExtension::r(7)) + "; background-color: " +
                                (o.isSelected ? c.accent : c.surfaceRaised).css() + "; border: 1px solid " +
                                (o.isSelected ? Argb(0) : c.borderSubtle).css() + ";");
  auto* icon = Gtk::make_managed<AppIcon>(o.icon, Len::r(15), o.isSelected ? c.white : c.textPrimary);
  icon->set_halign(Gtk::ALIGN_CENTER);
  icon->set_valign(Gtk::ALIGN_CENTER);
  badge->pack_start(*icon, Gtk::PACK_EXPAND_WIDGET);
  badge->set_valign(Gtk::ALIGN_START);
  top->pack_start(*badge, Gtk::PACK_SHRINK);

  auto pillCss = [&](double padV, double padH, double radius) {
    return "background-color: " + c.background.css() + "; border: 1px solid " + c.borderSubtle.css() +
           "; border-radius: " + ascii::cssPx(NumericPaddingExtension::r(radius)) + "; " +
           paddingCss(NumericPaddingExtension::h(padV), NumericPaddingExtension::w(padH), NumericPaddingExtension::h(padV),
                      NumericPaddingExtension::w(padH));
  };
  auto* right = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  right->set_halign(Gtk::ALIGN_END);
  right->set_valign(Gtk::ALIGN_START);
  if (o.onSpanTap) {
    auto* span = Gtk::make_managed<CustomHover>(HoverOptions{o.onSpanTap, 1.0, false, std::nullopt, false, 1.0, 1.0,
                                                             CornerRadii::all(NumericPaddingExtension::r(5))});
    span->set_name("quick_action_span_pill");
    auto* pill = Gtk::make_managed<Gtk::Box>();
    overrideWidgetCss(*pill, pillCss(2.5, 6, 5));
    const Argb spanColor = o.isSelected ? c.accent : c.textSecondary;
    auto* spanText = styledLabel(o.spanLabel, AppTypography::telemetryMonoSm(spanColor), NumericPaddingExtension::spMin(9), spanColor, 600);
    // "2×1" reads left to right in a right-to-left language too.
    keepNumbersLeftToRight(*spanText);
    pill->pack_start(*spanText, Gtk::PACK_SHRINK);
    span->add(*pill);
    right->pack_start(*span, Gtk::PACK_SHRINK);
  }
  if (o.onTrigger) {
    auto* trigger = Gtk::make_managed<CustomHover>(HoverOptions{o.onTrigger, 1.0, false, std::nullopt, false, 1.0, 1.0,
                                                                CornerRadii::all(NumericPaddingExtension::r(5))});
    trigger->set_name("quick_action_trigger");
    // A glyph alone says nothing: the tooltip and a screen reader name what it does.
    trigger->set_tooltip_text(AppStringAccessors::desktopTriggerBtn());
    nameForAssistiveTechnologies(*trigger, AppStringAccessors::desktopTriggerBtn());
    auto* box = Gtk::make_managed<Gtk::Box>();
    // The padding added at the end overrides the zero padding from pillCss, as the later of two
    // declarations wins; it is equal on all four sides through r, where pillCss would use h and w.
    overrideWidgetCss(*box, pillCss(0, 0, 5) + " padding: " + ascii::cssPx(NumericPaddingExtension::r(4)) + ";");
    box->pack_start(*Gtk::make_managed<AppIcon>(MaterialIcons::playArrow, Len::r(12), c.textSecondary), Gtk::PACK_SHRINK);
    trigger->add(*box);
    trigger->set_margin_start(px(Len::w(4)));
    right->pack_start(*trigger, Gtk::PACK_SHRINK);
  }
  top->pack_end(*right, Gtk::PACK_SHRINK);
  tile->pack_start(*top, Gtk::PACK_SHRINK);

  auto* bottom = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  bottom->set_valign(Gtk::ALIGN_END);
  auto* title = styledLabel(o.title, AppTypography::bodyBase(c.textPrimary), 11.5, c.textPrimary, 600);
  title->set_name("quick_action_title");
  // A narrow (one-cell) tile gives its title more lines (and grows) rather than cutting it.
  wrapInsteadOfEllipsis(*title, Gtk::JUSTIFY_LEFT);
  bottom->pack_start(*title, Gtk::PACK_SHRINK);
  // The description and the shortcut side by side where both fit whole; else the description over
  // the shortcut, each taking the tile's width (and a second line) rather than cutting the other.
  auto subtitle = [&](bool stacked) {
    auto* label = styledLabel(o.subtitle, AppTypography::captionSm(c.textSecondary), NumericPaddingExtension::spMin(10),
                              c.textSecondary);
    label->set_name("quick_action_subtitle");
    subtitles_.push_back(label);
    if (stacked) {
      wrapInsteadOfEllipsis(*label, Gtk::JUSTIFY_LEFT);
    } else {
      // Without an ellipsis a single-line label cannot shrink below its text, so the row's minimum
      // width tells whether the text fits whole.
      label->set_ellipsize(Pango::ELLIPSIZE_NONE);
    }
    return label;
  };
  auto shortcut = [&](bool stacked) {
    auto* pill = Gtk::make_managed<Gtk::Box>();
    pill->set_name("quick_action_shortcut_pill");
    overrideWidgetCss(*pill, pillCss(1.5, 5, 4));
    auto* text = styledLabel(o.shortcutBadge, AppTypography::telemetryMonoSm(c.textSecondary),
                             NumericPaddingExtension::spMin(8.5), c.textSecondary);
    if (stacked) {
      wrapInsteadOfEllipsis(*text, Gtk::JUSTIFY_LEFT);
    } else {
      text->set_ellipsize(Pango::ELLIPSIZE_NONE);
    }
    pill->pack_start(*text, Gtk::PACK_SHRINK);
    pill->set_valign(Gtk::ALIGN_CENTER);
    return pill;
  };
  // A GTK widget has one parent at a time, so the two arrangements need labels and pills of their
  // own rather than sharing them.
  auto* beside = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  beside->pack_start(*subtitle(false), Gtk::PACK_EXPAND_WIDGET);
  auto* besidePill = shortcut(false);
  besidePill->set_margin_start(px(Len::w(6)));
  beside->pack_start(*besidePill, Gtk::PACK_SHRINK);
  auto* stacked = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, px(Len::h(2)));
  stacked->pack_start(*subtitle(true), Gtk::PACK_SHRINK);
  auto* stackedPill = shortcut(true);
  stackedPill->set_halign(Gtk::ALIGN_START);
  stacked->pack_start(*stackedPill, Gtk::PACK_SHRINK);
  auto* line = Gtk::make_managed<AdaptiveChoice>();
  line->set_name("quick_action_line");
  line->set_margin_top(px(Len::h(2)));
  line->add(*beside);
  line->add(*stacked);
  bottom->pack_start(*line, Gtk::PACK_SHRINK);
  // The bottom block is packed from the end, so spare height gathers between it and the icon row:
  // with a scaled 108 requested and texts that need less, they still sit at the lower edge.
  tile->pack_end(*bottom, Gtk::PACK_SHRINK);

  add(*tile);
  show_all();
}

}  // namespace kestrune
