#pragma once
// The theme studio's live preview: the edited cockpit theme painted on a phone-shaped canvas with
// the elements of a cockpit layout, and the header naming the theme and its styles.

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/src/cockpit_theme/cockpit_theme_models.h"

namespace kestrune {

// Pictures decoded from local files, kept while the file keeps its size and modification time, so
// that a preview repainted on every slider step decodes its background once. The files can come
// from imported theme packages, so they are decoded through the bounded decoder on the picture
// workers, never on the UI thread. UI thread only.
class DecodedImageCache {
 public:
  static DecodedImageCache& instance();
  // The picture of a regular file that decodes as an image; null while it is being decoded (then
  // `arrived` is called once it is ready, whatever came of it) and when it is not a picture.
  Glib::RefPtr<Gdk::Pixbuf> load(const std::string& path, std::function<void()> arrived = {});

 private:
  struct Entry {
    std::int64_t size = 0;
    std::int64_t modified = 0;
    Glib::RefPtr<Gdk::Pixbuf> picture;
    std::uint64_t lastUse = 0;
    bool decoding = false;
    std::vector<std::function<void()>> waiting;
  };
  static constexpr std::size_t kMaxEntries = 8;
  std::map<std::string, Entry> entries_;
  std::uint64_t uses_ = 0;
};

// The canvas: gradient, cover image, dim, screen frame and the layout's element glyphs.
class CockpitThemePreviewCanvas : public Gtk::DrawingArea {
 public:
  CockpitThemePreviewCanvas();
  ~CockpitThemePreviewCanvas() override;

  void show(const CockpitThemeModel& theme, const std::optional<CockpitLayoutConfig>& studioLayout);

  // The theme's embedded layout, else the studio's, else the asymmetric preset.
  static CockpitLayoutConfig layoutToShow(const CockpitThemeModel& theme,
                                          const std::optional<CockpitLayoutConfig>& studioLayout);
  // The largest 6:13 (portrait) or 13:6 (landscape) box centred in width x height.
  static PixelRect canvasRect(double width, double height, CockpitOrientation orientation);
  // What the background layer shows: a local file when it exists, else an "http" address.
  struct BackgroundSource {
    std::optional<std::string> localPath;
    std::optional<std::string> address;
  };
  static BackgroundSource backgroundSource(const CockpitCanvasBackgroundStyle& background);
  // Who the web background of `theme` is held to (the `announcedBy` of its request). No built-in
  // theme names a web picture: it came with another account's row or a package (or was typed in
  // the studio), so it passes the stranger intake.
  static std::optional<std::string> backgroundHolder(const CockpitThemeModel& theme);

  const CockpitThemeModel& theme() const { return theme_; }
  PixelRect canvasRectNow() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void paintCanvas(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h);
  void paintFrame(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h);
  void paintElement(const Cairo::RefPtr<Cairo::Context>& cr, CockpitElementId id, const PixelRect& rect);
  void paintText(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text, double cx, double cy,
                 double size, int weight, CockpitColor color, double maxWidth = 0, double letterSpacing = 0,
                 double maxHeight = 0);
  Glib::RefPtr<Gdk::Pixbuf> backgroundPicture();

  CockpitThemeModel theme_;
  CockpitLayoutConfig layout_;
  // A small canvas is painted as a larger one scaled down (so its elements keep their proportions
  // instead of meeting their least sizes and overlapping): the scale of this paint.
  double drawScale_ = 1.0;
  // The web background being drawn, held so that the picture cache keeps it while it is shown.
  Glib::RefPtr<Gdk::Pixbuf> webBackground_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The preview column: header row and canvas.
class ThemeLivePreviewCard : public Gtk::Box {
 public:
  ThemeLivePreviewCard();
  void update(const CockpitThemeModel& theme, const std::optional<CockpitLayoutConfig>& studioLayout);
  Gtk::Label& title() { return title_; }
  Gtk::Label& specs() { return specs_; }

 private:
  Gtk::Box header_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label title_;
  Gtk::Label specs_;
  std::string specsCss_;
  CockpitThemePreviewCanvas canvas_;
};

}  // namespace kestrune
