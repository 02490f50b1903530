#include "app/core/views/small_views.h"

#include <libsoup/soup.h>
#include <librsvg/rsvg.h>

#include <cmath>

#include "app/core/theme/font_registry.h"
#include "app/core/theme/theme_controller.h"
#include "core/src/theme/app_icons.h"
#include "core/src/theme/kit_variants.h"

namespace kestrune {

namespace {
constexpr const char* kLogDomain = "kestrune-kit";
// A picture larger than this is not a banner or an avatar; refuse it rather than fill memory.
constexpr gsize kMaxPictureBytes = 16 * 1024 * 1024;

Glib::RefPtr<Gdk::Pixbuf> decode(const guint8* data, gsize size) {
  if (size == 0 || size > kMaxPictureBytes) return {};
  try {
    auto loader = Gdk::PixbufLoader::create();
    loader->write(data, size);
    loader->close();
    return loader->get_pixbuf();
  } catch (const Glib::Error&) {
    return {};
  }
}
}  // namespace

LanguageFlag::LanguageFlag(const std::string& code, int width, int height) {
  set_name("language_flag");
  set_size_request(width, height);
  if (auto key = flagAssetPathForCode(code)) {
    gchar* path = g_build_filename(bundleUiAssetsDir().c_str(), key->c_str(), nullptr);
    GError* error = nullptr;
    handle_ = rsvg_handle_new_from_file(path, &error);
    if (!handle_) {
      g_log(kLogDomain, G_LOG_LEVEL_WARNING, "flag picture unreadable: %s", error ? error->message : path);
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
  const RsvgRectangle viewport{0, 0, double(get_allocated_width()), double(get_allocated_height())};
  // Contain, centred: rsvg keeps the picture's aspect ratio inside the viewport.
  rsvg_handle_render_document(handle_, cr->cobj(), &viewport, nullptr);
  return true;
}

ImageCache& ImageCache::instance() {
  static ImageCache cache;
  return cache;
}

ImageCache::ImageCache() {
  gchar* dir = g_build_filename(g_get_user_cache_dir(), "kestrune", "images", nullptr);
  dir_ = dir;
  g_free(dir);
  session_ = soup_session_new_with_options("timeout", 20, "idle-timeout", 30, nullptr);
}

ImageCache::~ImageCache() {
  if (session_) g_object_unref(session_);
}

void ImageCache::setDirectory(std::string dir) {
  dir_ = std::move(dir);
  memory_.clear();
}

std::string ImageCache::fileFor(const std::string& address) const {
  gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, address.c_str(), -1);
  gchar* path = g_build_filename(dir_.c_str(), hash, nullptr);
  std::string out = path;
  g_free(path);
  g_free(hash);
  return out;
}

Glib::RefPtr<Gdk::Pixbuf> ImageCache::cached(const std::string& address) const {
  auto it = memory_.find(address);
  return it == memory_.end() ? Glib::RefPtr<Gdk::Pixbuf>() : it->second;
}

void ImageCache::finish(const std::string& address, Glib::RefPtr<Gdk::Pixbuf> picture) {
  if (picture) memory_[address] = picture;
  auto waiters = std::move(waiting_[address]);
  waiting_.erase(address);
  for (auto& done : waiters) done(picture);
}

void ImageCache::load(const std::string& address, Done done) {
  if (auto hit = cached(address)) {
    done(hit);
    return;
  }
  // The disk copy first.
  const std::string file = fileFor(address);
  gchar* data = nullptr;
  gsize size = 0;
  if (g_file_get_contents(file.c_str(), &data, &size, nullptr)) {
    auto picture = decode(reinterpret_cast<const guint8*>(data), size);
    g_free(data);
    if (picture) {
      memory_[address] = picture;
      done(picture);
      return;
    }
  }
  auto& queue = waiting_[address];
  queue.push_back(std::move(done));
  if (queue.size() > 1) return;  // a fetch is already running

  SoupMessage* message = soup_message_new("GET", address.c_str());
  if (!message) {
    finish(address, {});
    return;
  }
  struct Request { ImageCache* cache; std::string address; std::string file; };
  auto* request = new Request{this, address, file};
  soup_session_send_and_read_async(
      session_, message, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer user) {
        std::unique_ptr<Request> req(static_cast<Request*>(user));
        GError* error = nullptr;
        GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
        SoupMessage* msg = soup_session_get_async_result_message(SOUP_SESSION(source), result);
        Glib::RefPtr<Gdk::Pixbuf> picture;
        const guint status = msg ? soup_message_get_status(msg) : 0;
        if (bytes && status >= 200 && status < 300) {
          gsize size = 0;
          const auto* data = static_cast<const guint8*>(g_bytes_get_data(bytes, &size));
          picture = decode(data, size);
          if (picture) {
            g_mkdir_with_parents(req->cache->dir_.c_str(), 0700);
            g_file_set_contents(req->file.c_str(), reinterpret_cast<const gchar*>(data), static_cast<gssize>(size), nullptr);
          }
        } else if (error) {
          g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "picture fetch failed: %s", error->message);
        }
        g_clear_error(&error);
        if (bytes) g_bytes_unref(bytes);
        req->cache->finish(req->address, picture);
      },
      request);
  g_object_unref(message);
}

KestruneCachedImage::KestruneCachedImage(const std::optional<std::string>& address, std::optional<int> width,
                                         std::optional<int> height, Gtk::Widget* fallback)
    : fallback_(fallback) {
  set_name("kestrune_cached_image");
  set_size_request(width.value_or(-1), height.value_or(-1));
  const auto web = webImageAddress(address);
  if (!web) {
    showFallback();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  ImageCache::instance().load(*web, [this, alive](Glib::RefPtr<Gdk::Pixbuf> picture) {
    if (alive.expired()) return;  // the view went away while the picture was on its way
    if (!picture) {
      showFallback();
      return;
    }
    picture_ = picture;
    const auto d = ThemeController::instance().reducedMotion() ? std::chrono::microseconds(0) : std::chrono::microseconds(160'000);
    fade_.start(*this, d, MotionCurve::easeInCubic, [this](double t) {
      opacity_ = t;
      queue_draw();
    });
    queue_draw();
  });
}

KestruneCachedImage::~KestruneCachedImage() { alive_.reset(); }

void KestruneCachedImage::showFallback() {
  if (fallbackShown_ || !fallback_) {
    fallbackShown_ = true;
    return;
  }
  fallbackShown_ = true;
  fallback_->set_halign(Gtk::ALIGN_CENTER);
  fallback_->set_valign(Gtk::ALIGN_CENTER);
  pack_start(*fallback_, Gtk::PACK_EXPAND_WIDGET);
  fallback_->show_all();
}

void KestruneCachedImage::paintCover(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Gdk::Pixbuf>& picture,
                                     double x, double y, double w, double h, double opacity) {
  if (!picture || w <= 0 || h <= 0) return;
  const double pw = picture->get_width(), ph = picture->get_height();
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
  if (picture_) paintCover(cr, picture_, 0, 0, get_allocated_width(), get_allocated_height(), opacity_);
  return Gtk::Box::on_draw(cr);
}

}  // namespace kestrune
