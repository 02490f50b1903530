// Pictures from web addresses through a real HTTP server on 127.0.0.1.
#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include "app/core/views/small_views.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/support/test_pictures.h"

namespace kestrune {
namespace {

class PictureServer {
 public:
  PictureServer() {
    auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 8, 4);
    pixbuf->fill(0x00F0FFFF);
    gchar* buffer = nullptr;
    gsize size = 0;
    pixbuf->save_to_buffer(buffer, size, "png");
    png_.assign(buffer, size);
    g_free(buffer);
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &PictureServer::handle, this, nullptr);
    GError* error = nullptr;
    EXPECT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) << (error ? error->message : "");
    g_clear_error(&error);
    GSList* uris = soup_server_get_uris(server_);
    gchar* base = g_uri_to_string(static_cast<GUri*>(uris->data));
    base_ = base;
    if (!base_.empty() && base_.back() == '/') base_.pop_back();
    g_free(base);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~PictureServer() { g_object_unref(server_); }
  std::string url(const char* path) const { return base_ + path; }
  int requests = 0;

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
    auto* me = static_cast<PictureServer*>(self);
    ++me->requests;
    const std::string p(path);
    if (p == "/pic.png") {
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_set_response(msg, "image/png", SOUP_MEMORY_COPY, me->png_.data(), me->png_.size());
    } else if (p == "/page.html") {  // a picture's bytes under another type
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, me->png_.data(), me->png_.size());
    } else if (p == "/huge.png") {  // more bytes than any banner
      const std::string body(17 * 1024 * 1024, 'x');
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_set_response(msg, "image/png", SOUP_MEMORY_COPY, body.data(), body.size());
    } else if (p == "/bomb.png" || p == "/bomb.jpg") {  // a few hundred bytes claiming 60000 x 60000 pixels
      const auto bomb = p == "/bomb.png" ? testing::pngClaiming(60000, 60000) : testing::jpegClaiming(60000, 60000);
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_set_response(msg, p == "/bomb.png" ? "image/png" : "image/jpeg", SOUP_MEMORY_COPY,
                                       reinterpret_cast<const char*>(bomb.data()), bomb.size());
    } else {
      soup_server_message_set_status(msg, 404, nullptr);
    }
  }
  SoupServer* server_ = nullptr;
  std::string base_;
  std::string png_;
};

// Runs the loop until `done` holds or a generous bound passes (waiting on the server's reply).
template <typename F>
bool runUntil(F done) {
  const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
  return done();
}

TEST(KestruneCachedImage, FetchesCachesAndFallsBack) {
  gchar* dir = g_dir_make_tmp("kit_images_XXXXXX", nullptr);
  ImageCache::instance().setDirectory(dir);
  PictureServer server;

  KestruneCachedImage picture("  " + server.url("/pic.png") + " ", 40, 40, nullptr);
  ASSERT_TRUE(runUntil([&] { return picture.showsPicture(); }));
  EXPECT_EQ(server.requests, 1);
  gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, server.url("/pic.png").c_str(), -1);
  gchar* path = g_build_filename(dir, hash, nullptr);
  const std::string file = path;
  g_free(path);
  g_free(hash);
  EXPECT_TRUE(g_file_test(file.c_str(), G_FILE_TEST_EXISTS));

  KestruneCachedImage again(server.url("/pic.png"), 40, 40, nullptr);
  EXPECT_TRUE(again.showsPicture());  // from memory, no second request
  EXPECT_EQ(server.requests, 1);

  ImageCache::instance().setDirectory(dir);  // memory forgotten: the disk copy answers, decoded off the loop
  KestruneCachedImage fromDisk(server.url("/pic.png"), 40, 40, nullptr);
  ASSERT_TRUE(runUntil([&] { return fromDisk.showsPicture(); }));
  EXPECT_EQ(server.requests, 1);

  auto* fallback = Gtk::make_managed<Gtk::Label>("fallback");
  KestruneCachedImage upper("HTTP://127.0.0.1/pic.png", 40, 40, fallback);
  EXPECT_TRUE(upper.showsFallback());
  EXPECT_EQ(fallback->get_parent(), &upper);
  EXPECT_EQ(server.requests, 1);

  KestruneCachedImage missing(server.url("/missing.png"), 40, 40, Gtk::make_managed<Gtk::Label>("x"));
  ASSERT_TRUE(runUntil([&] { return missing.showsFallback(); }));
  EXPECT_FALSE(missing.showsPicture());
  g_remove(file.c_str());
  g_rmdir(dir);
  g_free(dir);
}

TEST(KestruneCachedImage, RefusesWhatIsNotASafeSmallPicture) {
  gchar* dir = g_dir_make_tmp("kit_images_XXXXXX", nullptr);
  ImageCache::instance().setDirectory(dir);
  PictureServer server;
  ASSERT_TRUE(testing::resetPeakMemory());
  const long peakBefore = testing::peakMemoryKb();
  struct Row {
    std::string address;
    int requests;  // what reaches the server
  };
  for (const Row& row : std::vector<Row>{{"http://192.0.2.1/remote.png", 0},  // plain http off this machine
                                         {"ftp://127.0.0.1/pic.png", 0},
                                         {server.url("/page.html"), 1},
                                         {server.url("/huge.png"), 1},
                                         {server.url("/bomb.png"), 1},
                                         {server.url("/bomb.jpg"), 1}}) {
    SCOPED_TRACE(row.address);
    server.requests = 0;
    KestruneCachedImage picture(row.address, 40, 40, Gtk::make_managed<Gtk::Label>("x"));
    ASSERT_TRUE(runUntil([&] { return picture.showsFallback(); }));
    EXPECT_FALSE(picture.showsPicture());
    EXPECT_EQ(server.requests, row.requests);
  }
  // Refusing the header bombs took no pixel memory (decoded as claimed, each would take 14 GB).
  EXPECT_LT(testing::peakMemoryKb() - peakBefore, 64 * 1024);
  g_rmdir(dir);
  g_free(dir);
}

TEST(LanguageFlag, EveryLanguageHasAPictureAndOthersAnEmptyBox) {
  for (const char* code : {"en", "GB", "de", "es", "fr", "br", "tr", "cn", "ja", "kr"}) {
    LanguageFlag flag(code, 18, 12);
    EXPECT_TRUE(flag.hasPicture()) << code;
  }
}

// The flags with a white field (Japan's and Korea's, drawn 3:2 and so filling the box) keep their
// edge on a white page.
TEST(LanguageFlag, WhiteFieldsKeepTheirEdgeOnAWhitePage) {
  for (const char* code : {"ja", "ko"}) {
    SCOPED_TRACE(code);
    Gtk::OffscreenWindow window;
    auto* flag = Gtk::make_managed<LanguageFlag>(code, 30, 20);
    window.add(*flag);
    window.show_all();
    testing_support::pump();
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, 30, 20);
    auto cr = Cairo::Context::create(surface);
    cr->set_source_rgb(1, 1, 1);
    cr->paint();
    gtk_widget_draw(GTK_WIDGET(flag->gobj()), cr->cobj());
    surface->flush();
    const unsigned char* data = surface->get_data();
    // The pixel in the middle of the left edge, and one in from the top left corner.
    for (auto [x, y] : {std::pair{0, 10}, std::pair{15, 0}}) {
      const unsigned char* p = data + y * surface->get_stride() + x * 4;
      EXPECT_LT(p[0] + p[1] + p[2], 3 * 235) << "the edge at " << x << "," << y << " is page-white";
    }
  }
}

TEST(LanguageFlag, UnknownCodeIsAnEmptyBoxOfTheSize) {
  LanguageFlag flag("pt-BR", 18, 12);
  EXPECT_FALSE(flag.hasPicture());
  int w = 0, h = 0;
  flag.get_size_request(w, h);
  EXPECT_EQ(w, 18);
  EXPECT_EQ(h, 12);
}

}  // namespace
}  // namespace kestrune
