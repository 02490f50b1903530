// Kit gallery: shows every component of the view kit in one window.
//   kit_gallery [--page components|long-texts] [--theme light|dark]
//               [--density compact|comfortable|handheld] [--motion] [--locale CODE]
//               [--size WxH] [--screenshot out.png] [--layout out.json] [--zoom N]
//               [--crop x,y,w,h]
// With --screenshot the window is painted once into a PNG and the program exits; --layout writes
// the allocation of every named widget so tests can probe pixels of known views.
#include <gtkmm.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "app/core/theme/font_registry.h"
#include "core/src/common/ascii_number.h"
#include "app/core/theme/text_language.h"
#include "app/core/theme/theme_controller.h"
#include "tools/kit_gallery/gallery.h"

namespace {

struct Args {
  bool light = false;
  kestrune::AppUiDensity density = kestrune::AppUiDensity::compact;
  bool motion = false;
  kestrune::gallery::GalleryPage page = kestrune::gallery::GalleryPage::components;
  std::string locale = "en";
  int width = 1280, height = 800;
  double zoom = 1.0;
  int cropX = 0, cropY = 0, cropW = 0, cropH = 0;
  std::string screenshot, layout;
};

std::string jsonEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

void collectNamed(Gtk::Widget& w, Gtk::Widget& root, std::string& out) {
  const std::string name = w.get_name();
  if (w.get_mapped() && !name.empty() && name.rfind("Gtk", 0) != 0 && name.rfind("gtkmm", 0) != 0 &&
      name.rfind("Kestrune", 0) != 0) {
    int x = 0, y = 0;
    w.translate_coordinates(root, 0, 0, x, y);
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s{\"name\":\"%s\",\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"opacity\":%s}",
                  out.size() > 1 ? "," : "", jsonEscape(name).c_str(), x, y, w.get_allocated_width(),
                  w.get_allocated_height(), kestrune::ascii::fixed(w.get_opacity(), 3).c_str());
    out += buf;
  }
  if (auto* c = dynamic_cast<Gtk::Container*>(&w))
    for (auto* child : c->get_children()) collectNamed(*child, root, out);
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--theme") args.light = next() == "light";
    else if (a == "--density") args.density = kestrune::densityFromName(next());
    else if (a == "--motion") args.motion = true;
    else if (a == "--page") args.page = next() == "long-texts" ? kestrune::gallery::GalleryPage::longTexts
                                                               : kestrune::gallery::GalleryPage::components;
    else if (a == "--locale") args.locale = next();
    else if (a == "--size") std::sscanf(next().c_str(), "%dx%d", &args.width, &args.height);
    else if (a == "--screenshot") args.screenshot = next();
    else if (a == "--layout") args.layout = next();
    else if (a == "--zoom") args.zoom = kestrune::ascii::parseDouble(next()).value_or(0);
    else if (a == "--crop") std::sscanf(next().c_str(), "%d,%d,%d,%d", &args.cropX, &args.cropY, &args.cropW, &args.cropH);
  }

  kestrune::preloadFonts();
  int gtkArgc = 1;
  gtk_init(&gtkArgc, &argv);
  Gtk::Main::init_gtkmm_internals();

  auto& theme = kestrune::ThemeController::instance();
  theme.setTheme(args.light ? kestrune::AppTheme::makeLight(!args.motion, args.density)
                            : kestrune::AppTheme::makeDark(!args.motion, args.density));
  theme.setWindowMetrics(kestrune::WindowMetrics{double(args.width), double(args.height), 1.0});
  theme.install();
  // A steady caret keeps screenshots of a focused field reproducible.
  Gtk::Settings::get_default()->property_gtk_cursor_blink() = false;
  kestrune::setTextLanguage(args.locale);

  Gtk::Window window;
  window.set_title("Kit gallery");
  window.get_style_context()->add_class("kit-window");
  window.set_default_size(args.width, args.height);
  window.set_resizable(false);
  window.set_size_request(args.width, args.height);
  window.add(*kestrune::gallery::buildGallery(args.page));
  window.signal_hide().connect([] { gtk_main_quit(); });
  window.show_all();

  int status = 0;
  if (!args.screenshot.empty()) {
    // The pointer rests in the screen's far corner, outside the window: no view shows a hover,
    // and without a window manager the keyboard focus (which follows the pointer) stays out too,
    // whatever the display did before.
    auto screen = window.get_screen();
    if (auto seat = window.get_display()->get_default_seat())
      if (auto pointer = seat->get_pointer()) pointer->warp(screen, screen->get_width() - 1, screen->get_height() - 1);
    // Paint once the window has been laid out and drawn for the first time; then leave. (No timer:
    // a loaded machine may take long for the first frame.)
    auto shoot = [&] {
      window.check_resize();
      const int w = args.cropW > 0 ? args.cropW : window.get_allocated_width();
      const int h = args.cropH > 0 ? args.cropH : window.get_allocated_height();
      auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, int(w * args.zoom), int(h * args.zoom));
      auto cr = Cairo::Context::create(surface);
      cr->scale(args.zoom, args.zoom);
      cr->translate(-args.cropX, -args.cropY);
      gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
      surface->flush();
      surface->write_to_png(args.screenshot);
      if (!args.layout.empty()) {
        std::string json = "[";
        collectNamed(window, window, json);
        json += "]\n";
        std::ofstream(args.layout) << json;
      }
      window.hide();
    };
    auto shot = std::make_shared<bool>(false);
    window.signal_draw().connect_notify([shoot, shot](const Cairo::RefPtr<Cairo::Context>&) {
      if (*shot) return;
      *shot = true;
      Glib::signal_idle().connect_once(shoot, Glib::PRIORITY_LOW);
    }, true);
  }
  gtk_main();
  return status;
}
