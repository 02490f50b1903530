#pragma once

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/pictures/image_cache.h"
#include "app/core/views/kit_support.h"

typedef struct _RsvgHandle RsvgHandle;

namespace kestrune {

// The flag picture of a language ("assets/flags/<code>.svg"), scaled to fit width x height;
// an empty box when the code has no flag or the picture cannot be read.
class LanguageFlag : public Gtk::DrawingArea {
 public:
  LanguageFlag(const std::string& code, int width, int height);
  ~LanguageFlag() override;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  RsvgHandle* handle_ = nullptr;
};

// A picture at a web address, cover-fitted and centred in width x height, fading in when it
// arrives; the fallback view (or an empty box) for anything that is not a web address or fails.
class KestruneCachedImage : public Gtk::Box {
 public:
  // `announcedBy`: the address of the device that named the picture (see `PictureRequest`). A picture
  // drawn no larger than the thumbnail side is kept at that size.
  // `playing`: the device holds a slot; `own`: the user's own picture (see `PictureRequest`).
  KestruneCachedImage(const std::optional<std::string>& address, std::optional<int> width, std::optional<int> height,
                      Gtk::Widget* fallback = nullptr, std::optional<std::string> announcedBy = std::nullopt,
                      bool playing = false, bool own = false);
  ~KestruneCachedImage() override;
  // Draws the picture cover-fitted into a rectangle (also used by painted cards).
  static void paintCover(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Gdk::Pixbuf>& picture,
                         double x, double y, double w, double h, double opacity = 1.0);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void showFallback();
  void ask();
  std::string address_;
  PictureRequest request_;
  ImageCache::RetryTicket retry_;
  Gtk::Widget* fallback_;
  Glib::RefPtr<Gdk::Pixbuf> picture_;
  double opacity_ = 1.0;
  Tween fade_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
