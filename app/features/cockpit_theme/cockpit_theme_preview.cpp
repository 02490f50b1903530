/*
 * Paints a cockpit theme as it would look on a phone: gradient, background picture, dim, screen
 * frame, element shapes and labels, with a header above naming the theme and its styles. The card
 * hands each theme and layout to the canvas, which stores copies and queues a redraw; all painting
 * then works from those copies. A background picture is asked for during the paint itself, and if
 * it is not ready the paint goes on without it and the arrival callback queues another one. Local
 * files go through a small cache keyed by path and checked against size and modification time,
 * decoded on a worker. Each paint first sets the draw scale, which the later sizes, corners and
 * text limits depend on.
 */
#include "app/features/cockpit_theme/cockpit_theme_preview.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "core/src/common/ascii_number.h"
#include "app/core/theme/font_registry.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/util/image_decode.h"
#include "app/core/util/stranger_pictures.h"
#include "app/core/views/canvas_text.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/small_views.h"
#include "app/features/cockpit_theme/theme_inspector_column.h"
#include "app/features/cockpit_theme/theme_studio_files.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {
namespace {

// Used for the canvas border when the theme's accent hex cannot be parsed.
constexpr CockpitColor kFallbackAccent{0xFFE11D48u};
// A canvas whose longer side is shorter than this is painted at this size and scaled down: a
// phone's landscape canvas is about as wide.
constexpr double kPreviewReferenceLongSide = 640;
// Backgrounds are kept at most this large: the canvas is never drawn bigger.
constexpr ImageBox kKeptBackgroundBox{2048, 2048};

void setColor(const Cairo::RefPtr<Cairo::Context>& cr, CockpitColor c, double opacity = 1.0) {
  cr->set_source_rgba(c.red(), c.green(), c.blue(), c.alpha() * opacity);
}

// Starts a new path, so points left by an earlier drawing are not joined to this one. A negative
// radius, as a subtraction such as radius - 0.75 can give, becomes a square corner.
void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
  cr->begin_new_path();
  roundedRectPath(cr, x, y, w, h, CornerRadii::all(std::max(0.0, r)));
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii::toUpper);
  return out;
}

}  // namespace

// ---- decoded pictures -----------------------------------------------------------------------------

DecodedImageCache& DecodedImageCache::instance() {
  // Built at the first call and kept until the program ends, which is why the decode callback in
  // load may hold a plain this.
  static DecodedImageCache cache;
  return cache;
}

// Answers at once in every case and never waits for a decode. A first call, or one after the file
// changed, starts a decode and returns null; calls during the decode return null and join the
// waiting list; later calls return the picture, or null without calling back when the file did not
// decode.
Glib::RefPtr<Gdk::Pixbuf> DecodedImageCache::load(const std::string& path, std::function<void()> arrived) {
  struct stat info {};
  // A folder, pipe or device is turned away here as well as a missing file, so the worker is not
  // started for it.
  if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // Seconds and nanoseconds are joined into one number, so two saves within the same second still
  // differ: 12 s and 5 ns become 12000000005.
  const std::int64_t modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  auto it = entries_.find(path);
  if (it != entries_.end() && it->second.size == info.st_size && it->second.modified == modified) {
    it->second.lastUse = ++uses_;
    // A callback is kept only while a decode is running. Once it has ended nothing would call it,
    // and the returned value is already final.
    if (it->second.decoding && arrived) it->second.waiting.push_back(std::move(arrived));
    return it->second.picture;
  }
  // Room is made only for a path not held yet; a changed file takes over its own entry. With 8
  // entries held, the one with the smallest use counter goes, which is the one asked for longest
  // ago.
  if (entries_.size() >= kMaxEntries && it == entries_.end()) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
    entries_.erase(oldest);
  }
  // A file that is not a picture is remembered too, so it is not read again on every repaint.
  Entry& entry = entries_[path] = Entry{info.st_size, modified, {}, ++uses_, true, {}};
  if (arrived) entry.waiting.push_back(std::move(arrived));
  // A background from a theme package or a picked file is a stranger's and is decoded in the
  // picture helper; one of the bundle's own in this process.
  const std::string assets = bundleUiAssetsDir();
  // Without a bundle folder no path counts as the bundle's own, so every file then goes to the
  // picture helper.
  const bool own = !assets.empty() && theme_files::isInsideFolder(path, assets);
  // Runs on a worker, so it captures copies of the path and the flag and leaves entries_ alone,
  // which belongs to the UI thread. The byte limit applies twice, to the file being read and to
  // the decoder.
  std::function<ValueOrError<DecodedPicture>()> work = [path, own] {
    auto bytes = theme_files::readRegularFile(path, theme_files::kMaxBackgroundBytes);
    if (!bytes) return ValueOrError<DecodedPicture>::failure(bytes.error);
    ImageDecodeLimits limits;
    limits.maxBytes = theme_files::kMaxBackgroundBytes;
    if (own) return decodePicture(bytes.value->data(), bytes.value->size(), limits, kKeptBackgroundBox);
    return decodePictureIsolated(bytes.value->data(), bytes.value->size(), limits, kKeptBackgroundBox);
  };
  runOnPictureWorker(std::move(work), std::function<void(ValueOrError<DecodedPicture>)>(
                                          [this, path, size = info.st_size, modified](ValueOrError<DecodedPicture> decoded) {
                                            // The entry is looked up again by path instead of
                                            // being held by reference, since it may have been
                                            // dropped or replaced while the worker was busy.
                                            auto found = entries_.find(path);
                                            if (found == entries_.end() || found->second.size != size ||
                                                found->second.modified != modified) {
                                              return;  // the file changed meanwhile: a newer decode answers
                                            }
                                            // Cleared for a failed decode too. The entry then has
                                            // no picture and no decode running, which is how load
                                            // recognises a file that is not a picture and stops
                                            // retrying it.
                                            found->second.decoding = false;
                                            if (decoded) found->second.picture = toPixbuf(decoded.value->pixels);
                                            // Taken out of the entry before the calls, because a
                                            // callback may come back into load and change the map
                                            // or this very list.
                                            auto waiting = std::move(found->second.waiting);
                                            for (auto& done : waiting) done();
                                          }));
  return {};
}

// ---- canvas ---------------------------------------------------------------------------------------

CockpitThemePreviewCanvas::CockpitThemePreviewCanvas() {
  set_name("theme_preview_canvas");
  set_hexpand(true);
  set_vexpand(true);
  // Gives the canvas a layout for a paint that comes before the first show.
  layout_ = layoutToShow(theme_, std::nullopt);
}

// Picture callbacks hold alive_ weakly and check it before touching the canvas, so one that
// arrives after this point does nothing.
CockpitThemePreviewCanvas::~CockpitThemePreviewCanvas() { *alive_ = false; }

void CockpitThemePreviewCanvas::show(const CockpitThemeModel& theme,
                                     const std::optional<CockpitLayoutConfig>& studioLayout) {
  theme_ = theme;
  layout_ = layoutToShow(theme, studioLayout);
  queue_draw();
}

CockpitLayoutConfig CockpitThemePreviewCanvas::layoutToShow(const CockpitThemeModel& theme,
                                                            const std::optional<CockpitLayoutConfig>& studioLayout) {
  if (theme.embeddedLayout) return *theme.embeddedLayout;
  if (studioLayout) return *studioLayout;
  return CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::asymmetric);
}

// Fits the width first and falls back to the height when that is too tall. Portrait in 600 x 650:
// the width asks for a height of 1300, so the height becomes 650, the width 300 and the left edge
// 150.
PixelRect CockpitThemePreviewCanvas::canvasRect(double width, double height, CockpitOrientation orientation) {
  const double aspect = orientation == CockpitOrientation::portrait ? 6.0 / 13.0 : 13.0 / 6.0;
  double w = width, h = width / aspect;
  if (h > height) {
    h = height;
    w = height * aspect;
  }
  return {(width - w) / 2, (height - h) / 2, w, h};
}

CockpitThemePreviewCanvas::BackgroundSource CockpitThemePreviewCanvas::backgroundSource(
    const CockpitCanvasBackgroundStyle& background) {
  BackgroundSource source;
  if (background.localImagePath && !background.localImagePath->empty()) {
    struct stat info {};
    // Asks only whether the path exists. Whether it is a regular file holding a picture is settled
    // later, in DecodedImageCache::load. A path that is gone falls through to the web address.
    if (stat(background.localImagePath->c_str(), &info) == 0) {
      source.localPath = background.localImagePath;
      return source;
    }
  }
  // The prefix covers both http and https; any other scheme leaves the source empty, and only the
  // gradient shows.
  if (background.imageUrl && background.imageUrl->starts_with("http")) source.address = background.imageUrl;
  return source;
}

std::optional<std::string> CockpitThemePreviewCanvas::backgroundHolder(const CockpitThemeModel& theme) {
  return intake::pictureHolder(theme.sharedByAnotherAccount ? intake::Door::cockpitThemeRow : intake::Door::themePackage);
}

PixelRect CockpitThemePreviewCanvas::canvasRectNow() const {
  return canvasRect(get_allocated_width(), get_allocated_height(), layout_.orientation);
}

// Called on every paint, so it has to be cheap and may return null. The redraw queued on arrival
// calls it again and then finds the picture in the cache.
Glib::RefPtr<Gdk::Pixbuf> CockpitThemePreviewCanvas::backgroundPicture() {
  const BackgroundSource source = backgroundSource(theme_.background);
  if (source.localPath) {
    return DecodedImageCache::instance().load(*source.localPath, [this, alive = std::weak_ptr<bool>(alive_)] {
      // Also runs after a failed decode. That costs one more paint and no more, since load then
      // returns null without keeping the callback.
      if (!alive.expired()) queue_draw();
    });
  }
  // Lets go of the picture held for an earlier address, so it does not stay in memory when the
  // theme no longer names one.
  webBackground_.reset();
  if (!source.address) return {};
  auto& cache = ImageCache::instance();
  if (auto picture = cache.cached(*source.address)) {
    webBackground_ = picture;
    return picture;
  }
  PictureRequest request;
  request.announcedBy = backgroundHolder(theme_);
  cache.load(*source.address, [this, alive = std::weak_ptr<bool>(alive_)](Glib::RefPtr<Gdk::Pixbuf> picture) {
    // A failed load asks for no redraw: the redraw would request the same address again and could
    // go round without end.
    if (!alive.expired() && picture) queue_draw();
  }, request);
  return {};
}

bool CockpitThemePreviewCanvas::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const PixelRect rect = canvasRectNow();
  // A widget without an area would make the draw scale 0, and the sizes below are divided by it.
  if (rect.width <= 0 || rect.height <= 0) return true;
  cr->save();
  cr->translate(rect.left, rect.top);
  roundedRect(cr, 0, 0, rect.width, rect.height, Len::r(20).resolve());
  cr->clip();
  // A canvas 320 long gets scale 0.5 and is painted as if it were 640 long; one of 640 or more is
  // painted at 1. The value must be set before paintCanvas, whose corners and text sizes read it.
  drawScale_ = std::min(1.0, std::max(rect.width, rect.height) / kPreviewReferenceLongSide);
  cr->scale(drawScale_, drawScale_);
  paintCanvas(cr, rect.width / drawScale_, rect.height / drawScale_);
  cr->restore();
  return true;
}

// Layers go from back to front, so their order decides what covers what. Here w and h are in
// painted units, which are larger than screen pixels when the draw scale is below 1.
void CockpitThemePreviewCanvas::paintCanvas(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) {
  const auto& background = theme_.background;
  const double radius = Len::r(20).resolve() / drawScale_;  // the clip's corners, at the painted scale
  // Base gradient, corner to corner.
  auto gradient = Cairo::LinearGradient::create(0, 0, w, h);
  const CockpitColor from = background.primaryColor(), to = background.secondaryColor();
  gradient->add_color_stop_rgba(0, from.red(), from.green(), from.blue(), from.alpha());
  gradient->add_color_stop_rgba(1, to.red(), to.green(), to.blue(), to.alpha());
  cr->set_source(gradient);
  cr->paint();

  if (auto picture = backgroundPicture()) KestruneCachedImage::paintCover(cr, picture, 0, 0, w, h);

  if (background.dimOpacity > 0) {
    // The dim stops at 0.9, so a theme asking for 1.0 still lets a tenth of its background
    // through.
    cr->set_source_rgba(0, 0, 0, std::clamp(background.dimOpacity, 0.0, 0.9));
    cr->paint();
  }

  if (background.shellScreenFrame) paintFrame(cr, w, h);

  for (CockpitElementId id : cockpit_element::all()) {
    const CockpitElementPlacement placement = layout_.touchpadLayout.placementOf(id);
    if (!placement.visible) continue;
    paintElement(cr, id, placement.resolveRect(id, CanvasSize{w, h}, true));
  }

  // The border, over everything.
  roundedRect(cr, 0.75, 0.75, w - 1.5, h - 1.5, radius - 0.75);
  setColor(cr, parseCockpitHexColor(theme_.primaryAccentColorHex, kFallbackAccent), 0.55);
  // The path above is inset by 0.75, half this width, so the outer half of the stroke is not cut
  // off by the clip.
  cr->set_line_width(1.5);
  cr->stroke();
}

// The caller must have checked that the theme has a screen frame, since it is dereferenced here
// unasked.
void CockpitThemePreviewCanvas::paintFrame(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) {
  const CockpitShellScreenFrame& frame = *theme_.background.shellScreenFrame;
  const PixelRect box = frame.resolveRect(w, h);
  roundedRect(cr, box.left, box.top, box.width, box.height, frame.borderRadius);
  setColor(cr, parseCockpitHexColor(frame.bezelColorHex, CockpitColor{0xFF111622u}));
  cr->fill_preserve();
  setColor(cr, parseCockpitHexColor(frame.borderColorHex, CockpitColor{0xFF2A3448u}));
  cr->set_line_width(2);
  cr->stroke();
  // Leaves a bezel of 8 on each side. In a frame 16 or less in either direction the inner screen
  // is left out, while the badge is still attempted.
  const double innerW = box.width - 16, innerH = box.height - 16;
  if (innerW > 0 && innerH > 0) {
    // The inner corner is 5 tighter than the outer one but at least 4: an outer radius of 12 gives
    // 7, and one of 6 gives 4.
    roundedRect(cr, box.left + 8, box.top + 8, innerW, innerH, std::max(frame.borderRadius - 5, 4.0));
    setColor(cr, parseCockpitHexColor(frame.innerFillColorHex, CockpitColor{0xFF070A10u}));
    cr->fill();
  }
  // The standard text replaces only an unset label; a label set to an empty text stays empty.
  const std::string badge = frame.badgeLabel.value_or(AppStrings::cockpitThemesShellFrameBadge());
  paintText(cr, badge, box.left + box.width / 2, box.top + box.height / 2, 11, 800, theme_.primaryAccentColor(),
            std::max(0.0, innerW), 1.1);
}

// Paints one of three shapes: the four face buttons, a stick as two ellipses, or a labelled
// rounded box for everything else. Colours, shape and border come from the theme's resolved
// visuals, while the four letters and their outlines use the theme's own button colours.
void CockpitThemePreviewCanvas::paintElement(const Cairo::RefPtr<Cairo::Context>& cr, CockpitElementId id,
                                             const PixelRect& r) {
  const ResolvedCockpitElementVisuals look = theme_.resolveElementVisuals(id);
  if (id == CockpitElementId::faceButtons) {
    // One button is about a third of the element's shorter side, within 16 to 44. An element of
    // 100 x 120 gives 34; one of 40 x 40 would give 13.6 and is raised to 16.
    const double s = std::clamp(0.34 * std::min(r.width, r.height), 16.0, 44.0);
    const double cx = r.left + r.width / 2, cy = r.top + r.height / 2;
    struct Mini {
      const char* letter;
      double x, y;  // centre
      CockpitColor color;
    };
    // Each centre lies half a button inside its edge, so unrotated buttons touch the element's
    // edges from within.
    const Mini minis[] = {
        {"Y", cx, r.top + s / 2, theme_.northButtonColor()},
        {"X", r.left + s / 2, cy, theme_.westButtonColor()},
        {"B", r.right() - s / 2, cy, theme_.eastButtonColor()},
        {"A", cx, r.bottom() - s / 2, theme_.southButtonColor()},
    };
    const bool circle = look.shape == CockpitButtonShape::circle;
    const bool diamond = look.shape == CockpitButtonShape::diamond;
    const double radius = circle ? 999 : std::clamp(look.borderRadius, 2.0, 32.0);
    for (const Mini& m : minis) {
      cr->save();
      cr->translate(m.x, m.y);
      // The origin was moved to the button's centre first, so the square turns in place.
      if (diamond) cr->rotate(M_PI / 4);
      roundedRect(cr, -s / 2, -s / 2, s, s, radius);
      setColor(cr, look.fillColor);
      cr->fill_preserve();
      setColor(cr, m.color);
      cr->set_line_width(1.5);
      cr->stroke();
      cr->restore();  // the letter stays upright
      paintText(cr, m.letter, m.x, m.y, 0.44 * s, 900, m.color);
    }
    return;
  }
  if (id == CockpitElementId::leftStick || id == CockpitElementId::rightStick) {
    const double cx = r.left + r.width / 2, cy = r.top + r.height / 2;
    cr->begin_new_path();
    // The scale turns a unit circle into an ellipse filling the rectangle. It is restored before
    // the stroke, as otherwise the line would be stretched as well, thicker along the longer side.
    cr->save();
    cr->translate(cx, cy);
    cr->scale(r.width / 2, r.height / 2);
    cr->arc(0, 0, 1, 0, 2 * M_PI);
    cr->restore();
    setColor(cr, look.fillColor, 0.88);
    cr->fill_preserve();
    setColor(cr, look.borderColor);
    cr->set_line_width(look.borderWidth);
    cr->stroke();
    cr->begin_new_path();
    cr->save();
    cr->translate(cx, cy);
    // These are half axes: a stick 100 wide gets a knob 52 wide.
    cr->scale(0.26 * r.width, 0.26 * r.height);
    cr->arc(0, 0, 1, 0, 2 * M_PI);
    cr->restore();
    setColor(cr, look.glowColor);
    cr->fill();
    paintText(cr, id == CockpitElementId::leftStick ? "LS" : "RS", cx, cy, 9, 900, CockpitColor{0xFFFFFFFFu});
    return;
  }
  roundedRect(cr, r.left, r.top, r.width, r.height, std::clamp(look.borderRadius, 2.0, 999.0));
  setColor(cr, look.fillColor, std::clamp(look.opacity, 0.0, 1.0));
  cr->fill_preserve();
  setColor(cr, look.borderColor);
  cr->set_line_width(look.borderWidth);
  cr->stroke();
  // The label keeps 3 free on each side within the box; paintText shrinks or omits it when it does
  // not fit.
  paintText(cr, upper(cockpit_element::name(id)), r.left + r.width / 2, r.top + r.height / 2, 9, 800, look.labelColor,
            std::max(0.0, r.width - 6), 0, std::max(0.0, r.height - 6));
}

// Draws the text centred on (cx, cy) and leaves no path behind, whether or not it was drawn. Sizes
// and limits come in painted units and are turned into screen pixels only for the decision on
// fitting.
void CockpitThemePreviewCanvas::paintText(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text, double cx,
                                          double cy, double size, int weight, CockpitColor color, double maxWidth,
                                          double letterSpacing, double maxHeight) {
  // A text is drawn at 9 pixels or more, or not at all: shrunk further to fit a small element it
  // cannot be read, and neighbouring labels run into each other.
  size = std::max(size, kMinCanvasTextPx / drawScale_);
  auto layout = create_pango_layout(text);
  Pango::FontDescription font = get_style_context()->get_font();
  // Pango counts 1024 units to a pixel, and an absolute size is not changed by the screen's DPI
  // setting. At draw scale 0.5 the minimum of 9 screen pixels becomes 18 here, so 18432 units.
  font.set_absolute_size(size * PANGO_SCALE);
  font.set_weight(static_cast<Pango::Weight>(weight));
  layout->set_font_description(font);
  if (letterSpacing > 0) {
    Pango::AttrList attributes;
    auto spacing = Pango::Attribute::create_attr_letter_spacing(static_cast<int>(letterSpacing * PANGO_SCALE));
    attributes.insert(spacing);
    layout->set_attributes(attributes);
  }
  int tw = 0, th = 0;
  layout->get_pixel_size(tw, th);
  // Shrunk to fit, never enlarged; left out below the least readable size.
  const double d = drawScale_;  // what the text measures on the screen
  // Everything is multiplied by the draw scale, since legibility depends on the size on screen: a
  // text of 18 painted at 0.5 is judged as 9.
  const double scale = canvasTextScale(size * d, tw * d, th * d, maxWidth * d, maxHeight * d);
  if (scale <= 0) {
    cr->begin_new_path();
    return;
  }
  cr->save();
  cr->translate(cx, cy);
  cr->scale(scale, scale);
  // Half the unscaled size is right here because the context is already scaled: a text 40 wide
  // starts at -20, and its middle lands on cx at any scale.
  cr->move_to(-tw / 2.0, -th / 2.0);
  setColor(cr, color);
  layout->show_in_cairo_context(cr);
  cr->restore();
  // Showing the layout leaves a current point, which a later arc would be joined to by a line.
  cr->begin_new_path();
}

// ---- card -----------------------------------------------------------------------------------------

ThemeLivePreviewCard::ThemeLivePreviewCard() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  set_name("theme_live_preview");
  set_spacing(8);
  // The theme's name over its three styles, each wrapping in a narrow column: neither is cut.
  title_.set_name("theme_preview_title");
  wrapInsteadOfEllipsis(title_, Gtk::JUSTIFY_LEFT);
  addClasses(title_, {"kit-title-small"});
  specs_.set_name("theme_preview_specs");
  wrapInsteadOfEllipsis(specs_, Gtk::JUSTIFY_LEFT);
  header_.set_spacing(2);
  header_.pack_start(title_, Gtk::PACK_SHRINK);
  header_.pack_start(specs_, Gtk::PACK_SHRINK);
  pack_start(header_, Gtk::PACK_SHRINK);
  // The header keeps its natural height and the canvas takes all that is left.
  pack_start(canvas_, Gtk::PACK_EXPAND_WIDGET);
}

void ThemeLivePreviewCard::update(const CockpitThemeModel& theme, const std::optional<CockpitLayoutConfig>& studioLayout) {
  title_.set_text(AppStrings::themeStudioLivePreviewTitle(theme.localizedTitle()));
  specs_.set_text(AppStrings::themeStudioLivePreviewSpecs(themeStyleName(theme.surfaceStyle),
                                                         themeStyleName(theme.faceButtonShape),
                                                         themeStyleName(theme.dpadStyle)));
  const CockpitColor accent = theme.primaryAccentColor();
  // Channels run from 0 to 1 and are cut, not rounded, to whole numbers: 0.5 gives 127. The alpha
  // is written with three decimals.
  const std::string css = "color: rgba(" + std::to_string(static_cast<int>(accent.red() * 255)) + "," +
                          std::to_string(static_cast<int>(accent.green() * 255)) + "," +
                          std::to_string(static_cast<int>(accent.blue() * 255)) + "," + ascii::fixed(accent.alpha(), 3) +
                          "); font-size: 11px; font-weight: 700;";
  // Updates can come with every slider step, so the label is restyled only when the accent really
  // changed.
  if (css != specsCss_) {
    specsCss_ = css;
    overrideWidgetCss(specs_, css);
  }
  canvas_.show(theme, studioLayout);
}

}  // namespace kestrune
