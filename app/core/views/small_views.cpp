/*
 * Draws two kinds of picture: a language's flag, loaded once from a file and rendered on each
 * draw, and a web picture that arrives through the image cache. The web picture checks its
 * address, fills in a request and asks the cache. The answer either stores the picture and starts
 * a fade, or brings up the fallback and books another try through the same ask.
 */
#include "app/core/views/small_views.h"

#include <librsvg/rsvg.h>

#include <algorithm>

#include "app/core/theme/font_registry.h"
#include "app/core/theme/theme_controller.h"
#include "core/src/theme/app_icons.h"
#include "core/src/theme/kit_variants.h"
#include "core/src/common/log_domains.h"

namespace kestrune {

LanguageFlag::LanguageFlag(const std::string& code, int width, int height) {
  set_name("language_flag");
  set_size_request(width, height);
  // With no flag for the code, or an unreadable file, the handle stays null: the widget keeps its
  // requested size and draws nothing.
  if (auto key = flagAssetPathForCode(code)) {
    gchar* path = g_build_filename(bundleUiAssetsDir().c_str(), key->c_str(), nullptr);
    GError* error = nullptr;
    handle_ = rsvg_handle_new_from_file(path, &error);
    if (!handle_) {
      g_log(log_domain::kKit, G_LOG_LEVEL_WARNING, "flag picture unreadable: %s", error ? error->message : path);
      g_clear_error(&error);
    }
    g_free(path);
  }
}

LanguageFlag::~LanguageFlag() {
  if (handle_) g_object_unref(handle_);
}

bool LanguageFlag::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!handle_) return true;
  const double width = get_allocated_width(), height = get_allocated_height();
  const RsvgRectangle viewport{0, 0, width, height};
  // Contain, centred: rsvg keeps the picture's aspect ratio inside the viewport.
  rsvg_handle_render_document(handle_, cr->cobj(), &viewport, nullptr);
  // A hairline edge round the picture, as flags are printed: a white field (Japan's, Korea's)
  // would otherwise melt into a light page.
  double pictureWidth = width, pictureHeight = height;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle_, &pictureWidth, &pictureHeight) || pictureWidth <= 0 ||
      pictureHeight <= 0) {
    pictureWidth = width;
    pictureHeight = height;
  }
  // Repeats the fit of the rendering to find the picture's edge. A 20 by 10 picture in a 22 by 15
  // box scales by min(1.1, 1.5) = 1.1 to 22 by 11; the line starts at (0.5, 2.5) and measures 21
  // by 10, which keeps the one-pixel stroke inside the picture.
  const double scale = std::min(width / pictureWidth, height / pictureHeight);
  const double w = pictureWidth * scale, h = pictureHeight * scale;
  cr->rectangle((width - w) / 2 + 0.5, (height - h) / 2 + 0.5, w - 1, h - 1);
  cr->set_source_rgba(0, 0, 0, 0.28);
  cr->set_line_width(1);
  cr->stroke();
  return true;
}

KestruneCachedImage::KestruneCachedImage(const std::optional<std::string>& address, std::optional<int> width,
                                         std::optional<int> height, Gtk::Widget* fallback,
                                         std::optional<std::string> announcedBy, bool playing, bool own)
    : fallback_(fallback) {
  set_name("kestrune_cached_image");
  set_size_request(width.value_or(-1), height.value_or(-1));
  const auto web = webImageAddress(address);
  if (!web) {
    showFallback();
    return;
  }
  address_ = *web;
  request_.announcedBy = std::move(announcedBy);
  request_.playing = playing;
  request_.own = own;
  // Counts as a thumbnail just when both sides are given and neither exceeds the limit; with one
  // side missing, the request's side also stays at its default.
  request_.thumbnail = width && height && *width <= ImageCache::kThumbnailSide && *height <= ImageCache::kThumbnailSide;
  if (width && height) request_.side = std::max(*width, *height);
  ask();
}

void KestruneCachedImage::ask() {
  // The callback may outlive the view, so it carries a weak pointer, which the destructor lets
  // expire, and tests it before touching a member.
  std::weak_ptr<bool> alive = alive_;
  ImageCache::instance().load(address_, [this, alive](Glib::RefPtr<Gdk::Pixbuf> picture) {
    if (alive.expired()) return;  // the view went away while the picture was on its way
    if (!picture) {
      showFallback();
      // A failure that may pass: asked again when its wait is over.
      retry_ = ImageCache::instance().whenRetryDue(address_, [this] { ask(); }, request_);
      return;
    }
    retry_.reset();
    if (fallback_ && fallback_->get_parent() == this) fallback_->hide();  // the picture came after all
    picture_ = picture;
    const auto d = ThemeController::instance().reducedMotion() ? std::chrono::microseconds(0) : std::chrono::microseconds(160'000);
    fade_.start(*this, d, MotionCurve::easeInCubic, [this](double t) {
      opacity_ = t;
      queue_draw();
    });
    queue_draw();
  }, request_);
}

KestruneCachedImage::~KestruneCachedImage() { alive_.reset(); }

void KestruneCachedImage::showFallback() {
  if (!fallback_) return;
  // Packed once; a later failure finds it in place and just shows it again.
  if (fallback_->get_parent() != this) {
    fallback_->set_halign(Gtk::ALIGN_CENTER);
    fallback_->set_valign(Gtk::ALIGN_CENTER);
    pack_start(*fallback_, Gtk::PACK_EXPAND_WIDGET);
  }
  fallback_->show_all();
}

void KestruneCachedImage::paintCover(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Gdk::Pixbuf>& picture,
                                     double x, double y, double w, double h, double opacity) {
  if (!picture || w <= 0 || h <= 0) return;
  const double pw = picture->get_width(), ph = picture->get_height();
  // The larger ratio covers the rectangle and the clip cuts the rest: a 200 by 200 picture in 100
  // by 50 scales by 0.5 to 100 by 100, is shifted up by 25 and loses 25 at the top and at the
  // bottom.
  const double scale = std::max(w / pw, h / ph);
  cr->save();
  cr->rectangle(x, y, w, h);
  cr->clip();
  cr->translate(x + (w - pw * scale) / 2, y + (h - ph * scale) / 2);
  cr->scale(scale, scale);
  Gdk::Cairo::set_source_pixbuf(cr, picture, 0, 0);
  cr->paint_with_alpha(opacity);
  cr->restore();
}

bool KestruneCachedImage::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Painted before the box draws its children, so a visible fallback lies on top.
  if (picture_) paintCover(cr, picture_, 0, 0, get_allocated_width(), get_allocated_height(), opacity_);
  return Gtk::Box::on_draw(cr);
}

}  // namespace kestrune
