#include "app/core/views/small_views.h"

#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>

#include "app/core/cloud/backend_config.h"
#include "app/core/theme/font_registry.h"
#include "app/core/util/image_decode.h"
#include "app/core/theme/theme_controller.h"
#include "core/src/theme/app_icons.h"
#include "core/src/theme/kit_variants.h"
#include "core/src/common/log_domains.h"

namespace kestrune {

namespace {
// Limits for pictures from web addresses: a banner or an avatar is never larger than this, so
// anything bigger is refused rather than fetched or decoded into memory.
constexpr gsize kMaxPictureBytes = 16 * 1024 * 1024;
constexpr std::int64_t kMaxPicturePixels = 40'000'000;
constexpr gsize kPictureReadChunk = 64 * 1024;

// Pictures are kept in memory at most this large: every place draws them smaller, and a cache
// filled by whatever addresses phones announce must not grow by 160 MB per entry.
constexpr ImageBox kKeptPictureBox{2048, 2048};

ImageDecodeLimits webPictureLimits() {
  ImageDecodeLimits limits;
  limits.maxBytes = kMaxPictureBytes;
  limits.maxPixels = kMaxPicturePixels;
  return limits;
}

// The disk copy of a picture, read up to the byte cap and decoded; on a worker thread.
ValueOrError<DecodedPicture> decodeDiskCopy(const std::string& file) {
  using Result = ValueOrError<DecodedPicture>;
  GStatBuf info{};
  if (g_stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return Result::failure("no disk copy");
  if (static_cast<std::uint64_t>(info.st_size) > kMaxPictureBytes) return Result::failure("The image file is too large.");
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(file.c_str(), &data, &size, nullptr)) return Result::failure("no disk copy");
  auto decoded = decodePicture(reinterpret_cast<const std::uint8_t*>(data), size, webPictureLimits(), kKeptPictureBox);
  g_free(data);
  return decoded;
}

// One fetch: the answer's body is read in chunks and given up as soon as it passes the cap.
struct Fetch {
  ImageCache* cache = {};
  std::string address = {};
  std::string file = {};
  std::string body = {};
  GInputStream* stream = nullptr;
  ~Fetch() {
    if (stream) g_object_unref(stream);
  }
};

}  // namespace

LanguageFlag::LanguageFlag(const std::string& code, int width, int height) {
  set_name("language_flag");
  set_size_request(width, height);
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
  const double scale = std::min(width / pictureWidth, height / pictureHeight);
  const double w = pictureWidth * scale, h = pictureHeight * scale;
  cr->rectangle((width - w) / 2 + 0.5, (height - h) / 2 + 0.5, w - 1, h - 1);
  cr->set_source_rgba(0, 0, 0, 0.28);
  cr->set_line_width(1);
  cr->stroke();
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
  auto& queue = waiting_[address];
  queue.push_back(std::move(done));
  if (queue.size() > 1) return;  // a load is already running
  // The disk copy first; read and decoded off the UI thread like everything from outside.
  const std::string file = fileFor(address);
  std::function<ValueOrError<DecodedPicture>()> work = [file] { return decodeDiskCopy(file); };
  runOnPictureWorker(std::move(work), std::function<void(ValueOrError<DecodedPicture>)>(
                                          [this, address, file](ValueOrError<DecodedPicture> decoded) {
                                            if (decoded) {
                                              finish(address, toPixbuf(decoded.value->pixels));
                                            } else {
                                              fetch(address, file);
                                            }
                                          }));
}

void ImageCache::fetch(const std::string& address, const std::string& file) {
  // Only secure addresses (plain http only to this machine), whatever phones or users hand us.
  SoupMessage* message = checkBackendUrl(address) ? nullptr : soup_message_new("GET", address.c_str());
  if (!message) {
    finish(address, {});
    return;
  }
  auto* job = new Fetch{this, address, file, {}, nullptr};
  soup_session_send_async(session_, message, G_PRIORITY_DEFAULT, nullptr, &ImageCache::onHeaders, job);
  g_object_unref(message);
}

void ImageCache::onHeaders(GObject* source, GAsyncResult* result, gpointer user) {
  std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(user));
  GError* error = nullptr;
  fetch->stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  SoupMessage* msg = soup_session_get_async_result_message(SOUP_SESSION(source), result);
  const guint status = msg ? soup_message_get_status(msg) : 0;
  const char* type = msg ? soup_message_headers_get_content_type(soup_message_get_response_headers(msg), nullptr) : nullptr;
  const goffset length = msg ? soup_message_headers_get_content_length(soup_message_get_response_headers(msg)) : 0;
  const bool acceptable = fetch->stream && status >= 200 && status < 300 && type &&
                          g_str_has_prefix(type, "image/") && length <= static_cast<goffset>(kMaxPictureBytes);
  if (error) g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture fetch failed: %s", error->message);
  g_clear_error(&error);
  if (!acceptable) {
    fetch->cache->finish(fetch->address, {});
    return;
  }
  // The stream is taken before the fetch is handed over: the order in which arguments are
  // evaluated is unspecified, and reading through `fetch` after its release reads a null pointer.
  GInputStream* stream = fetch->stream;
  g_input_stream_read_bytes_async(stream, kPictureReadChunk, G_PRIORITY_DEFAULT, nullptr, &ImageCache::onChunk,
                                  fetch.release());
}

void ImageCache::onChunk(GObject* source, GAsyncResult* result, gpointer user) {
  std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(user));
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!chunk) {
    g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture fetch failed: %s", error ? error->message : "no data");
    g_clear_error(&error);
    fetch->cache->finish(fetch->address, {});
    return;
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  const bool overCap = fetch->body.size() + size > kMaxPictureBytes;
  if (!overCap) fetch->body.append(data, size);
  g_bytes_unref(chunk);
  if (overCap) {
    g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture refused: larger than %zu bytes", static_cast<size_t>(kMaxPictureBytes));
    fetch->cache->finish(fetch->address, {});
    return;
  }
  if (size > 0) {
    GInputStream* stream = fetch->stream;
    g_input_stream_read_bytes_async(stream, kPictureReadChunk, G_PRIORITY_DEFAULT, nullptr, &ImageCache::onChunk,
                                    fetch.release());
    return;
  }
  // The whole body is here: decoded on a worker, and kept on disk only when it is a picture.
  auto body = std::make_shared<std::string>(std::move(fetch->body));
  ImageCache* cache = fetch->cache;
  std::function<ValueOrError<DecodedPicture>()> work = [body, dir = cache->dir_, file = fetch->file] {
    auto decoded = decodePicture(reinterpret_cast<const std::uint8_t*>(body->data()), body->size(),
                                 webPictureLimits(), kKeptPictureBox);
    if (decoded) {
      g_mkdir_with_parents(dir.c_str(), 0700);
      g_file_set_contents(file.c_str(), body->data(), static_cast<gssize>(body->size()), nullptr);
    } else {
      g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture refused: %s", decoded.error.c_str());
    }
    return decoded;
  };
  runOnPictureWorker(std::move(work), std::function<void(ValueOrError<DecodedPicture>)>(
                                          [cache, address = fetch->address](ValueOrError<DecodedPicture> decoded) {
                                            cache->finish(address, decoded ? toPixbuf(decoded.value->pixels)
                                                                           : Glib::RefPtr<Gdk::Pixbuf>());
                                          }));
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
