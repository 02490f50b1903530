#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/views/kit_support.h"

typedef struct _RsvgHandle RsvgHandle;
typedef struct _SoupSession SoupSession;

namespace kestrune {

// The flag picture of a language ("assets/flags/<code>.svg"), scaled to fit width x height;
// an empty box when the code has no flag or the picture cannot be read.
class LanguageFlag : public Gtk::DrawingArea {
 public:
  LanguageFlag(const std::string& code, int width, int height);
  ~LanguageFlag() override;
  bool hasPicture() const { return handle_ != nullptr; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  RsvgHandle* handle_ = nullptr;
};

// Pictures fetched from web addresses, kept in memory and in a disk cache under the user's cache
// folder (one file per address, named by its SHA-256). UI thread only; decoding runs on the
// picture workers. Addresses come from phones, the catalogue and users, so a fetch goes only to
// https (plain http only to this machine), gives up after 20 s, takes only answers of an image type,
// stops reading past 16 MiB and decodes nothing whose header claims more than 40 megapixels.
class ImageCache {
 public:
  using Done = std::function<void(Glib::RefPtr<Gdk::Pixbuf>)>;  // null on failure

  static ImageCache& instance();
  // Where the cache keeps its files (tests point it at a temporary folder).
  void setDirectory(std::string dir);
  // Calls `done` with the picture (at once when it is known, else when the fetch ends).
  void load(const std::string& address, Done done);
  Glib::RefPtr<Gdk::Pixbuf> cached(const std::string& address) const;

 private:
  ImageCache();
  ~ImageCache();
  std::string fileFor(const std::string& address) const;
  void fetch(const std::string& address, const std::string& file);
  static void onHeaders(GObject* source, GAsyncResult* result, gpointer fetch);
  static void onChunk(GObject* source, GAsyncResult* result, gpointer fetch);
  void finish(const std::string& address, Glib::RefPtr<Gdk::Pixbuf> picture);

  std::string dir_;
  SoupSession* session_ = nullptr;
  std::map<std::string, Glib::RefPtr<Gdk::Pixbuf>> memory_;
  std::map<std::string, std::vector<Done>> waiting_;
};

// A picture at a web address, cover-fitted and centred in width x height, fading in when it
// arrives; the fallback view (or an empty box) for anything that is not a web address or fails.
class KestruneCachedImage : public Gtk::Box {
 public:
  KestruneCachedImage(const std::optional<std::string>& address, std::optional<int> width, std::optional<int> height,
                      Gtk::Widget* fallback = nullptr);
  ~KestruneCachedImage() override;
  bool showsPicture() const { return static_cast<bool>(picture_); }
  bool showsFallback() const { return fallbackShown_; }
  // Draws the picture cover-fitted into a rectangle (also used by painted cards).
  static void paintCover(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Gdk::Pixbuf>& picture,
                         double x, double y, double w, double h, double opacity = 1.0);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void showFallback();
  Gtk::Widget* fallback_;
  bool fallbackShown_ = false;
  Glib::RefPtr<Gdk::Pixbuf> picture_;
  double opacity_ = 1.0;
  Tween fade_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
