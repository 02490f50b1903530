#pragma once
// Images made for tests: a w x h picture of one colour, encoded by GdkPixbuf.

#include <gdkmm/pixbuf.h>

#include <cstdint>
#include <vector>

namespace kestrune::profile_test {

inline std::vector<std::uint8_t> encodedImage(int w, int h, bool alpha = false, guint32 rgba = 0x3366CCFF,
                                              const char* type = "png") {
  auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, alpha, 8, w, h);
  pixbuf->fill(rgba);
  gchar* buffer = nullptr;
  gsize size = 0;
  pixbuf->save_to_buffer(buffer, size, type);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  return out;
}

}  // namespace kestrune::profile_test
