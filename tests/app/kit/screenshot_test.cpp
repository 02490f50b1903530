// Screenshots of the kit gallery's pages compared with committed references, and pixel probes of token
// colours at known views. Set KESTRUNE_UPDATE_SCREENSHOTS=1 to rewrite the references (then look
// at them before committing).
#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <gtkmm.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/src/theme/app_colors.h"
#include "core/src/theme/kit_variants.h"

namespace kestrune {
namespace {

// Holds what one gallery run produced. After a failed run image is a null RefPtr and layout is
// JSON null; a layout file that does not parse leaves a discarded value. A test has to check each
// part before reading it.
struct Shot {
  Glib::RefPtr<Gdk::Pixbuf> image;
  nlohmann::json layout;
};

// g_getenv returns null for an unset variable; an empty string in its place lets callers join and
// compare the result directly.
std::string env(const char* name) {
  const char* v = g_getenv(name);
  return v ? v : "";
}

class GalleryScreenshots : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GLib replaces the X's with a unique name and returns an allocated string, which is copied
    // into tmp_ and then freed.
    gchar* dir = g_dir_make_tmp("kit_gallery_XXXXXX", nullptr);
    tmp_ = dir;
    g_free(dir);
  }

  static void TearDownTestSuite() {
    // A directory must be empty before g_rmdir can remove it, so the files go first. A path that a
    // failed run never wrote just gives an ignored error.
    for (const auto& f : files_) g_remove(f.c_str());
    g_rmdir(tmp_.c_str());
  }

  // Runs the gallery program once and loads the picture and widget layout it writes. File names
  // come from the arguments, such as components_dark_compact.png, so a second run with the same
  // arguments uses the same paths.
  Shot take(const std::string& theme, const std::string& density, const std::string& page = "components") {
    const std::string stem = tmp_ + "/" + page + "_" + theme + "_" + density;
    const std::string png = stem + ".png";
    const std::string json = stem + ".json";
    files_.push_back(png);
    files_.push_back(json);
    const std::string exe = env("KESTRUNE_BUILD_DIR") + "/tools/bin/kit_gallery";
    std::vector<std::string> argv{exe, "--page", page, "--theme", theme, "--density", density, "--screenshot", png, "--layout", json};
    int status = 0;
    std::string out, err;
    // Blocks until the child exits, so both files are finished before they are read. The arguments
    // go in as a vector with no shell, so paths need no quoting.
    Glib::spawn_sync("", argv, Glib::SPAWN_DEFAULT, {}, &out, &err, &status);
    // status is a raw wait status rather than an exit code; this call accepts a normal exit with
    // code 0 and nothing else.
    const bool ran = g_spawn_check_wait_status(status, nullptr);
    EXPECT_TRUE(ran) << err;
    Shot shot;
    // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // above and the null image tells the caller to stop.
    if (!ran) return shot;
    shot.image = Gdk::Pixbuf::create_from_file(png);
    std::ifstream in(json);
    // With exceptions turned off, malformed JSON gives a discarded value, for which is_array() is
    // false.
    shot.layout = nlohmann::json::parse(in, nullptr, false);
    return shot;
  }

  // Every page other than "components" gets the long-texts prefix, so a third page needs its own
  // branch here.
  static std::string referencePath(const std::string& theme, const std::string& density, const std::string& page) {
    const std::string prefix = page == "components" ? "gallery_" : "gallery_long_texts_";
    return env("KESTRUNE_SOURCE_DIR") + "/tests/app/kit/reference/" + prefix + theme + "_" + density + ".png";
  }

  // The first entry with the name wins; JSON null means there is none.
  static nlohmann::json find(const nlohmann::json& layout, const std::string& name) {
    for (const auto& w : layout)
      if (w.value("name", "") == name) return w;
    return {};
  }

  // Rows lie rowstride bytes apart, which may be more than width times channels because of
  // padding. Alpha is dropped, and x and y must lie inside the image.
  static Argb pixel(const Glib::RefPtr<Gdk::Pixbuf>& img, int x, int y) {
    const guint8* p = img->get_pixels() + y * img->get_rowstride() + x * img->get_n_channels();
    return Argb(0xFF000000u | (p[0] << 16) | (p[1] << 8) | p[2]);
  }

  // The worst channel decides, not the sum: differences of 2, 0 and 1 count as 2.
  static void expectColor(Argb got, Argb want, int tolerance, const std::string& what) {
    const int d = std::max({std::abs(got.r() - want.r()), std::abs(got.g() - want.g()), std::abs(got.b() - want.b())});
    EXPECT_LE(d, tolerance) << what << ": got " << got.css() << ", want " << want.css();
  }

  // Moves each channel from bottom towards top by alpha and rounds: white over black at 0.45 gives
  // 114.75, so 115.
  static Argb over(Argb top, double alpha, Argb bottom) {
    auto ch = [&](int t, int b) { return static_cast<std::uint32_t>(std::lround(b + (t - b) * alpha)); };
    return Argb(0xFF000000u | (ch(top.r(), bottom.r()) << 16) | (ch(top.g(), bottom.g()) << 8) | ch(top.b(), bottom.b()));
  }

  static inline std::string tmp_;
  static inline std::vector<std::string> files_;
};

TEST_F(GalleryScreenshots, MatchReferencesWithinTolerance) {
  const bool update = env("KESTRUNE_UPDATE_SCREENSHOTS") == "1";
  struct Variant {
    const char* page;
    const char* theme;
    const char* density;
  };
  for (auto [page, theme, density] : {Variant{"components", "dark", "compact"}, Variant{"components", "light", "comfortable"},
                                      Variant{"components", "dark", "handheld"}, Variant{"long-texts", "dark", "compact"}}) {
    SCOPED_TRACE(std::string(page) + " " + theme + " " + density);
    const auto shot = take(theme, density, page);
    ASSERT_TRUE(shot.image);
    // The window keeps the size it was asked for (the default 1280 x 800); larger pages scroll.
    EXPECT_EQ(shot.image->get_width(), 1280);
    EXPECT_EQ(shot.image->get_height(), 800);
    const auto ref = referencePath(theme, density, page);
    if (update) {
      shot.image->save(ref, "png");
      continue;
    }
    auto expected = Gdk::Pixbuf::create_from_file(ref);
    // The loop reads both images at the same coordinates, so unequal sizes would read outside the
    // smaller one.
    ASSERT_EQ(shot.image->get_width(), expected->get_width());
    ASSERT_EQ(shot.image->get_height(), expected->get_height());
    // Two measures work together. At 1280 x 800 up to 5120 pixels may differ by more than 48, and
    // the mean may reach 1.5, which catches a faint shift spread over the whole page.
    long differing = 0;
    double total = 0;
    const int w = expected->get_width(), h = expected->get_height();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Argb a = pixel(shot.image, x, y), b = pixel(expected, x, y);
        const int d = std::max({std::abs(a.r() - b.r()), std::abs(a.g() - b.g()), std::abs(a.b() - b.b())});
        total += d;
        if (d > 48) ++differing;
      }
    // Font rasterisation may move a few edge pixels; the picture itself must not change.
    EXPECT_LE(differing, static_cast<long>(w) * h / 200) << "pixels that differ clearly";
    EXPECT_LE(total / (double(w) * h), 1.5) << "mean difference";
  }
}

TEST_F(GalleryScreenshots, TokenColoursAtKnownViews) {
  for (bool light : {false, true}) {
    SCOPED_TRACE(light ? "light" : "dark");
    const auto& c = light ? AppColors::light() : AppColors::dark();
    const auto shot = take(light ? "light" : "dark", "compact");
    ASSERT_TRUE(shot.image);
    ASSERT_TRUE(shot.layout.is_array());
    expectColor(pixel(shot.image, 3, 3), c.background, 0, "window background");

    // Reads the middle of a widget's width, three pixels below its top: x 100, w 80 and y 50 give
    // (140, 53). The ASSERT returns from this lambda alone, so the other probes still run.
    auto probeTop = [&](const char* name, Argb want, int tolerance = 0) {
      const auto w = find(shot.layout, name);
      ASSERT_FALSE(w.is_null()) << name;
      expectColor(pixel(shot.image, w["x"].get<int>() + w["w"].get<int>() / 2, w["y"].get<int>() + 3), want, tolerance, name);
    };
    // Fills under white text: the palette's accent and error, deepened where white would not read.
    const Argb filledFill = *elevatedButtonColors(ElevatedVariant::filled, c).fill;
    probeTop("gallery_filled", filledFill);
    probeTop("gallery_destructive", *elevatedButtonColors(ElevatedVariant::destructive, c).fill);
    probeTop("gallery_contrast", c.textPrimary);
    probeTop("gallery_tonal", c.surfaceRaised);
    probeTop("gallery_surface_card", c.surface);
    probeTop("hardware_header_bar", c.panel);
    probeTop("custom_navigation_rail", c.surface);
    // A disabled control is drawn at 0.45 opacity over what lies below it.
    probeTop("gallery_filled_disabled", over(filledFill, 0.45, c.background), 2);

    const auto filled = find(shot.layout, "gallery_filled");
    const int fx = filled["x"].get<int>() + filled["w"].get<int>() / 2;
    // This is the last row but one: y 50 and h 30 cover rows 50 to 79, and row 78 is read.
    const int fy = filled["y"].get<int>() + filled["h"].get<int>() - 2;
    expectColor(pixel(shot.image, fx, fy), c.accentDark, 0, "depth edge under the filled button");

    const auto bar = find(shot.layout, "hardware_header_bar");
    EXPECT_EQ(bar["h"].get<int>(), 30);
    // Offset 29 is the bottom row of a bar 30 high, so this probe depends on the height checked
    // above.
    expectColor(pixel(shot.image, bar["x"].get<int>() + bar["w"].get<int>() / 2, bar["y"].get<int>() + 29), c.borderSubtle, 0,
                "header bar bottom line");
    EXPECT_NEAR(find(shot.layout, "gallery_filled_disabled")["opacity"].get<double>(), 0.45, 0.005);
  }
}

}  // namespace
}  // namespace kestrune
