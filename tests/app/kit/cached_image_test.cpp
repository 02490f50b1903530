// Pictures from web addresses through a real HTTP server on 127.0.0.1.
#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <utime.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "app/core/pictures/turn_order.h"
#include "app/core/util/device_fetch_address.h"
#include "app/core/util/image_decode.h"
#include "app/core/views/small_views.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/support/dear_pictures.h"
#include "tests/support/main_loop.h"
#include "tests/support/network_traps.h"
#include "tests/support/picture_bombs.h"
#include "tests/support/picture_workers.h"
#include "tests/support/test_pictures.h"

namespace kestrune {
namespace {

using testing::inPrivateNetworkNamespace;
using testing::LoopbackAddress;
using testing::StandInNames;
using testing::TrapListener;

class PictureServer {
 public:
  // On 127.0.0.1, or on `ip` (an address of this machine).
  explicit PictureServer(const char* ip = nullptr) {
    auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 8, 4);
    pixbuf->fill(0x00F0FFFF);
    gchar* buffer = nullptr;
    gsize size = 0;
    pixbuf->save_to_buffer(buffer, size, "png");
    png_.assign(buffer, size);
    g_free(buffer);
    auto noise = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 64, 64);
    guint8* pixels = noise->get_pixels();
    guint32 state = 12345;
    for (int i = 0; i < noise->get_rowstride() * 64; ++i) {
      state = state * 1103515245u + 12345u;
      pixels[i] = static_cast<guint8>(state >> 24);
    }
    noise->save_to_buffer(buffer, size, "png");
    noise_.assign(buffer, size);
    g_free(buffer);
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &PictureServer::handle, this, nullptr);
    GError* error = nullptr;
    if (ip) {
      GSocketAddress* at = g_inet_socket_address_new_from_string(ip, 0);
      EXPECT_TRUE(soup_server_listen(server_, at, static_cast<SoupServerListenOptions>(0), &error)) << (error ? error->message : "");
      g_object_unref(at);
    } else {
      EXPECT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) << (error ? error->message : "");
    }
    g_clear_error(&error);
    GSList* uris = soup_server_get_uris(server_);
    gchar* base = g_uri_to_string(static_cast<GUri*>(uris->data));
    base_ = base;
    if (!base_.empty() && base_.back() == '/') base_.pop_back();
    g_free(base);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~PictureServer() { g_object_unref(server_); }
  std::string url(const std::string& path) const { return base_ + path; }
  int port() const { return std::stoi(base_.substr(base_.rfind(':') + 1)); }
  int requests = 0;
  std::vector<std::string> paths;                    // every request's path, in order
  std::map<std::string, std::string> redirects;      // path -> Location of a 302
  std::set<std::string> missingOnce;                  // paths answered 404 the first time only
  std::map<std::string, std::vector<std::uint8_t>> jpegs;  // path -> a JPEG answered there
  // Requests under /held/ wait for `answerHeld`; the most that ever waited at once.
  std::size_t heldNow() const { return held_.size(); }
  std::size_t mostHeld = 0;
  // Answers the oldest held request with the picture.
  void answerHeld() {
    ASSERT_FALSE(held_.empty());
    SoupServerMessage* msg = held_.front();
    held_.erase(held_.begin());
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, "image/png", SOUP_MEMORY_COPY, png_.data(), png_.size());
    soup_server_message_unpause(msg);
  }

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
    auto* me = static_cast<PictureServer*>(self);
    ++me->requests;
    const std::string p(path);
    me->paths.push_back(p);
    if (me->missingOnce.erase(p) > 0) {  // its app was still writing the picture
      soup_server_message_set_status(msg, 404, nullptr);
    } else if (auto to = me->redirects.find(p); to != me->redirects.end()) {
      soup_server_message_set_redirect(msg, 302, to->second.c_str());
    } else if (auto jpeg = me->jpegs.find(p); jpeg != me->jpegs.end()) {
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_set_response(msg, "image/jpeg", SOUP_MEMORY_COPY,
                                       reinterpret_cast<const char*>(jpeg->second.data()), jpeg->second.size());
    } else if (p.starts_with("/held/")) {
      soup_server_message_pause(msg);
      me->held_.push_back(msg);
      me->mostHeld = std::max(me->mostHeld, me->held_.size());
    } else if (p == "/pic.png" || p.starts_with("/pic/")) {
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_set_response(msg, "image/png", SOUP_MEMORY_COPY, me->png_.data(), me->png_.size());
    } else if (p.starts_with("/noise/")) {  // a picture that does not compress: its file takes room
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_set_response(msg, "image/png", SOUP_MEMORY_COPY, me->noise_.data(), me->noise_.size());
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
  std::vector<SoupServerMessage*> held_;
  std::string base_;
  std::string png_;
  std::string noise_;
};

// The program's backend is at `base` while this lives: addresses on its origin are the backend's
// own storage (the user's uploads, the official pictures); every other address is a stranger's.
class BackendAt {
 public:
  explicit BackendAt(const std::string& base) {
    if (const char* old = std::getenv("KESTRUNE_BACKEND_URL")) old_ = old;
    setenv("KESTRUNE_BACKEND_URL", base.c_str(), 1);
  }
  ~BackendAt() {
    if (old_) {
      setenv("KESTRUNE_BACKEND_URL", old_->c_str(), 1);
    } else {
      unsetenv("KESTRUNE_BACKEND_URL");
    }
  }
  BackendAt(const BackendAt&) = delete;
  BackendAt& operator=(const BackendAt&) = delete;

 private:
  std::optional<std::string> old_;
};

// Removes a folder of files (the caches' test folders).
void rmTree(const char* dir) {
  if (GDir* d = g_dir_open(dir, 0, nullptr)) {
    while (const char* name = g_dir_read_name(d)) {
      gchar* path = g_build_filename(dir, name, nullptr);
      g_remove(path);
      g_free(path);
    }
    g_dir_close(d);
  }
  g_rmdir(dir);
}

// A folder of its own for a test's picture files, removed with what it holds when the test ends.
struct TempFolder {
  TempFolder() {
    gchar* made = g_dir_make_tmp("kit_images_XXXXXX", nullptr);
    path = made ? made : "";
    g_free(made);
  }
  ~TempFolder() { rmTree(path.c_str()); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string path;
};

// The program's picture cache keeps its files in a folder of the test's own while this lives.
struct ProgramCacheFolder : TempFolder {
  ProgramCacheFolder() { ImageCache::instance().setDirectory(path); }
};

// Runs the loop until `done` holds or a generous bound passes (waiting on the server's reply).
template <typename F>
bool runUntil(F done, int timeoutMs = 10'000) {
  return testing::RunMainLoopUntil(done, timeoutMs);
}

// A picture view as a page holds it: laid out in a window, with a fallback label of its own.
struct ShownPicture {
  explicit ShownPicture(const std::optional<std::string>& address, int side = 40,
                        std::optional<std::string> announcedBy = std::nullopt)
      : fallback(Gtk::make_managed<Gtk::Label>("fallback")),
        view(*Gtk::make_managed<KestruneCachedImage>(address, side, side, fallback, std::move(announcedBy))),
        stage(view, side, side) {}
  ~ShownPicture() {
    if (!fallback->get_parent()) delete fallback;
  }
  // The view put its fallback label in, as it does for a picture it cannot show.
  bool showsFallback() const { return fallback->get_parent() == &view; }
  // The view draws the test server's picture: its cyan (0, 240, 255), at whatever opacity the
  // fade-in has reached.
  bool showsPicture() {
    const int w = view.get_allocated_width(), h = view.get_allocated_height();
    if (w <= 1 || h <= 1) return false;
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(GTK_WIDGET(view.gobj()), cr->cobj());
    surface->flush();
    const unsigned char* p = surface->get_data() + (h / 2) * surface->get_stride() + (w / 2) * 4;
    const int blue = p[0], green = p[1], red = p[2];  // premultiplied, little-endian ARGB
    return blue >= 16 && red * 4 < blue && green * 8 > blue * 7;
  }
  Gtk::Label* fallback;
  KestruneCachedImage& view;
  testing_support::Stage stage;
};

// A cache of the test's own, built with `settings`. Like the program's, it lives until the program
// ends: answers and decodes still on their way when a test ends land in it.
ImageCache& cacheWith(ImageCacheSettings settings) {
  static std::vector<std::unique_ptr<ImageCache>> caches;
  caches.push_back(std::make_unique<ImageCache>(std::move(settings)));
  return *caches.back();
}

TEST(KestruneCachedImage, FetchesCachesAndFallsBack) {
  const ProgramCacheFolder folder;
  const char* dir = folder.path.c_str();
  PictureServer server;
  const BackendAt backend(server.url(""));

  ShownPicture picture("  " + server.url("/pic.png") + " ");
  ASSERT_TRUE(runUntil([&] { return picture.showsPicture(); }));
  EXPECT_FALSE(picture.showsFallback());
  EXPECT_EQ(server.requests, 1);
  gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, server.url("/pic.png").c_str(), -1);
  gchar* path = g_build_filename(dir, hash, nullptr);
  const std::string file = path;
  g_free(path);
  g_free(hash);
  EXPECT_TRUE(g_file_test(file.c_str(), G_FILE_TEST_EXISTS));

  {  // from memory: with the disk copy out of the way, still no second request
    const std::string away = std::string(dir) + "/away";
    ASSERT_EQ(g_rename(file.c_str(), away.c_str()), 0);
    ShownPicture again(server.url("/pic.png"));
    ASSERT_TRUE(runUntil([&] { return again.showsPicture(); }));
    EXPECT_EQ(server.requests, 1);
    ASSERT_EQ(g_rename(away.c_str(), file.c_str()), 0);
  }

  ImageCache::instance().setDirectory(dir);  // memory forgotten: the disk copy answers, decoded off the loop
  ShownPicture fromDisk(server.url("/pic.png"));
  ASSERT_TRUE(runUntil([&] { return fromDisk.showsPicture(); }));
  EXPECT_EQ(server.requests, 1);

  ShownPicture upper("HTTP://127.0.0.1/pic.png");
  EXPECT_TRUE(upper.showsFallback());
  EXPECT_TRUE(upper.fallback->get_visible());
  EXPECT_EQ(server.requests, 1);

  ShownPicture missing(server.url("/missing.png"));
  ASSERT_TRUE(runUntil([&] { return missing.showsFallback(); }));
  EXPECT_FALSE(missing.showsPicture());
}

TEST(KestruneCachedImage, RefusesWhatIsNotASafeSmallPicture) {
  const ProgramCacheFolder folder;
  PictureServer server;
  const BackendAt backend(server.url(""));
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
    ShownPicture picture(row.address);
    ASSERT_TRUE(runUntil([&] { return picture.showsFallback(); }));
    EXPECT_FALSE(picture.showsPicture());
    EXPECT_EQ(server.requests, row.requests);
  }
  // Refusing the header bombs took no pixel memory (decoded as claimed, each would take 14 GB).
  EXPECT_LT(testing::peakMemoryKb() - peakBefore, 64 * 1024);
}

// ---- where a fetch may go ------------------------------------------------------------------------

TEST(PictureFetchRule, AnAnnouncedAddressLeadsOnlyToItsSenderOrToHttps) {
  const std::optional<std::string> user, lanPhone("192.168.1.20"), phoneHere("127.0.0.1");
  struct Row {
    const char* address;
    const std::optional<std::string>& announcedBy;
    bool allowed;
  };
  const Row rows[] = {
      // named by the user, the catalogue or the backend: https, or plain http to this machine
      {"https://cdn.example/a.png", user, true},
      {"http://127.0.0.1:8098/avatar.png", user, true},
      {"http://10.9.9.9:8099/internal-admin?action=reboot", user, false},
      {"ftp://127.0.0.1/a.png", user, false},
      {"https://someone@cdn.example/a.png", user, false},
      // named by a phone on the LAN: plain http only to the phone itself, never this machine
      {"http://192.168.1.20:8080/me.png", lanPhone, true},
      {"https://cdn.example/a.png", lanPhone, true},
      {"http://192.168.1.21/me.png", lanPhone, false},
      {"http://10.9.9.9:8099/internal-admin?action=reboot", lanPhone, false},
      {"http://127.0.0.1:8765/api/status", lanPhone, false},
      {"https://127.0.0.1:8765/api/status", lanPhone, false},
      {"http://localhost:8765/", lanPhone, false},
      {"https://LocalHost./", lanPhone, false},
      {"http://[::1]:8765/", lanPhone, false},
      {"https://0.0.0.0:8765/", lanPhone, false},
      {"https://2130706433:8765/", lanPhone, false},  // 127.0.0.1 to a resolver
      {"https://127.1:8765/", lanPhone, false},
      {"https://[::ffff:127.0.0.1]:8765/", lanPhone, false},  // IPv4 written as IPv6
      {"https://[::ffff:7f00:1]:8765/", lanPhone, false},
      {"https://[::127.0.0.1]:8765/", lanPhone, false},
      {"http://[::ffff:127.0.0.1]:8765/", lanPhone, false},
      {"https://[::ffff:0.0.0.0]:8765/", lanPhone, false},
      {"https://[::]:8765/", lanPhone, false},
      // named by a phone on this machine (a simulator): this machine is its own address
      {"http://127.0.0.1:8098/avatar.png", phoneHere, true},
      {"http://localhost:8098/avatar.png", phoneHere, true},
      {"http://192.168.1.20/me.png", phoneHere, false},
      {"http://127.1:8098/avatar.png", phoneHere, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(mayFetchPictureFrom(row.address, row.announcedBy), row.allowed)
        << row.address << " announced by " << row.announcedBy.value_or("nobody");
  }
}

// What a connection made for a device reaches, told by the address itself (every spelling of one)
// and by this machine's interfaces (loopback's here).
TEST(PictureFetchRule, EveryAddressConnectedToIsHeldToTheDevicesRule) {
  struct Row {
    const char* address;
    ConnectTarget target;
  };
  const Row targets[] = {
      {"127.0.0.1", ConnectTarget::thisMachine},       {"127.3.4.5", ConnectTarget::thisMachine},
      {"::ffff:127.0.0.1", ConnectTarget::thisMachine}, {"::ffff:7f00:1", ConnectTarget::thisMachine},
      {"::127.0.0.1", ConnectTarget::thisMachine},      {"::1", ConnectTarget::thisMachine},
      {"0.0.0.0", ConnectTarget::thisMachine},          {"::", ConnectTarget::thisMachine},
      {"::ffff:0.0.0.0", ConnectTarget::thisMachine},   {"0.1.2.3", ConnectTarget::thisMachine},
      {"169.254.10.1", ConnectTarget::linkLocal},       {"::ffff:169.254.10.1", ConnectTarget::linkLocal},
      {"fe80::1", ConnectTarget::linkLocal},            {"224.0.0.251", ConnectTarget::notAHost},
      {"255.255.255.255", ConnectTarget::notAHost},     {"ff02::1", ConnectTarget::notAHost},
      {"203.0.113.9", ConnectTarget::elsewhere},        {"::ffff:203.0.113.9", ConnectTarget::elsewhere},
      {"2001:db8::9", ConnectTarget::elsewhere},       {"10.1.2.3", ConnectTarget::privateNetwork},
      {"172.20.0.1", ConnectTarget::privateNetwork},    {"172.32.0.1", ConnectTarget::elsewhere},
      {"192.168.1.21", ConnectTarget::privateNetwork},  {"::ffff:192.168.1.21", ConnectTarget::privateNetwork},
      {"100.64.0.1", ConnectTarget::privateNetwork},    {"fd00::5", ConnectTarget::privateNetwork},
      {"fec0::5", ConnectTarget::privateNetwork},
  };
  for (const Row& row : targets) {
    GInetAddress* ip = g_inet_address_new_from_string(row.address);
    ASSERT_TRUE(ip) << row.address;
    EXPECT_EQ(connectTargetOf(ip), row.target) << row.address;
    g_object_unref(ip);
  }
  struct Allowed {
    const char* address;
    const char* sender;  // empty: heard through the relay, no address of its own
    bool allowed;
  };
  const Allowed rows[] = {
      {"203.0.113.9", "192.168.1.20", true},            // https elsewhere
      {"192.168.1.20", "192.168.1.20", true},           // the phone itself
      {"::ffff:192.168.1.20", "192.168.1.20", true},
      {"169.254.3.3", "169.254.3.3", true},             // a phone on a link-local network, itself
      {"169.254.3.4", "169.254.3.3", false},
      {"::ffff:127.0.0.1", "192.168.1.20", false},
      {"0.0.0.0", "192.168.1.20", false},
      {"fe80::1", "192.168.1.20", false},
      {"224.0.0.251", "192.168.1.20", false},
      {"127.0.0.1", "127.0.0.1", true},                  // a phone on this machine: this machine is its own
      {"::ffff:127.0.0.1", "127.0.0.1", true},
      {"::1", "127.0.0.1", true},
      {"169.254.3.3", "127.0.0.1", false},
      {"203.0.113.9", "", true},
      {"127.0.0.1", "", false},
      {"169.254.3.3", "", false},
      // other hosts on private networks: for no stranger, not even a phone on one of them
      {"192.168.1.21", "192.168.1.20", false},
      {"::ffff:10.0.0.5", "192.168.1.20", false},
      {"192.168.1.21", "", false},
      {"100.64.0.1", "", false},
      {"fd00::5", "", false},
      {"192.168.1.21", "127.0.0.1", false},
  };
  for (const Allowed& row : rows) {
    GInetAddress* ip = g_inet_address_new_from_string(row.address);
    ASSERT_TRUE(ip) << row.address;
    EXPECT_EQ(mayConnectForDevice(ip, row.sender), row.allowed) << row.address << " for a device at '" << row.sender << "'";
    g_object_unref(ip);
  }
}

// A phone on the LAN names pictures at every spelling of this machine's addresses, directly and
// through a redirect from its own picture server: none is connected to, while the phone's own
// http server still is. The trap's port listens on every local address; a phone on this machine
// (a simulator) reaches it, which shows the trap would see a connection.
TEST(KestruneCachedImage, NoSpellingOfThisMachineIsConnectedToForAPhone) {
  ASSERT_TRUE(inPrivateNetworkNamespace()) << "run inside scripts/in_netns.sh: the test gives loopback addresses";
  const LoopbackAddress desktopLan("192.168.77.10"), phoneAddress("192.168.77.20"), linkLocal("169.254.77.1");
  ASSERT_TRUE(desktopLan.added() && phoneAddress.added() && linkLocal.added());
  const ProgramCacheFolder folder;
  TrapListener trap;
  PictureServer phone("192.168.77.20"), simulator;
  const std::string p = trap.port();
  const std::string spellings[] = {
      "https://[::ffff:127.0.0.1]:" + p, "https://[::ffff:7f00:1]:" + p, "https://[::127.0.0.1]:" + p,
      "https://127.0.0.1:" + p,          "https://[::1]:" + p,            "https://localhost:" + p,
      "https://0.0.0.0:" + p,            "https://[::]:" + p,             "https://192.168.77.10:" + p,
      "https://[::ffff:192.168.77.10]:" + p, "https://[::ffff:c0a8:4d0a]:" + p, "http://192.168.77.10:" + p,
      "https://169.254.77.1:" + p,
  };
  struct Row {
    std::string address;
    std::optional<std::string> announcedBy;
    bool shown;
    int connections;  // what reaches the trap
  };
  std::vector<Row> rows;
  int n = 0;
  for (const std::string& spelling : spellings) {
    const std::string target = spelling + "/pic-" + std::to_string(++n) + ".png";
    rows.push_back({target, "192.168.77.20", false, 0});
    phone.redirects["/to/" + std::to_string(n)] = target;
    rows.push_back({phone.url("/to/" + std::to_string(n)), "192.168.77.20", false, 0});
    rows.push_back({target + "?relay", std::string(), false, 0});  // a relay device: no address of its own
  }
  phone.redirects["/to/own"] = "/pic.png";
  rows.push_back({phone.url("/pic.png"), "192.168.77.20", true, 0});
  rows.push_back({phone.url("/to/own"), "192.168.77.20", true, 0});
  // A phone on this machine may: the trap sees it.
  rows.push_back({"https://192.168.77.10:" + p + "/simulator.png", "127.0.0.1", false, 1});
  rows.push_back({"https://[::ffff:127.0.0.1]:" + p + "/simulator.png", "127.0.0.1", false, 1});
  simulator.redirects["/to/lan"] = "https://192.168.77.10:" + p + "/simulator-redirected.png";
  rows.push_back({simulator.url("/to/lan"), "127.0.0.1", false, 1});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address + " named by '" + row.announcedBy.value_or("the user") + "'");
    trap.accepted = 0;
    ShownPicture picture(row.address, 200, row.announcedBy);
    ASSERT_TRUE(runUntil([&] { return picture.showsPicture() || picture.showsFallback(); }));
    EXPECT_EQ(picture.showsPicture(), row.shown);
    ASSERT_TRUE(runUntil([&] { return trap.accepted >= row.connections; }, 2000));
    EXPECT_EQ(trap.accepted, row.connections);
  }
}

// A proxy on 127.0.0.1 that records what it is asked to reach (the host:port of a CONNECT, the
// address of a plain request) and answers every request with 502, connecting nowhere.
class RecordingProxy {
 public:
  RecordingProxy() {
    service_ = g_threaded_socket_service_new(4);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* at = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    GError* error = nullptr;
    EXPECT_TRUE(g_socket_listener_add_address(G_SOCKET_LISTENER(service_), at, G_SOCKET_TYPE_STREAM,
                                              G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error))
        << (error ? error->message : "");
    g_clear_error(&error);
    port_ = bound ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)) : 0;
    if (bound) g_object_unref(bound);
    g_object_unref(at);
    g_object_unref(loopback);
    g_signal_connect(service_, "run", G_CALLBACK(&RecordingProxy::serve), this);
    g_socket_service_start(G_SOCKET_SERVICE(service_));
  }
  ~RecordingProxy() {
    g_socket_service_stop(G_SOCKET_SERVICE(service_));
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  static gboolean serve(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
    auto* me = static_cast<RecordingProxy*>(self);
    GDataInputStream* in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
    g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(in), FALSE);
    gchar* line = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr);
    if (line) {
      gchar** words = g_strsplit(g_strstrip(line), " ", 3);
      if (words[0] && words[1]) {
        std::lock_guard lock(me->mutex_);
        me->asked_.push_back(words[1]);
      }
      g_strfreev(words);
      // The rest of the request's head, then the answer.
      for (gchar* more; (more = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr)) && *g_strstrip(more);) {
        g_free(more);
      }
      const char answer[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), answer, sizeof answer - 1,
                                nullptr, nullptr, nullptr);
    }
    g_free(line);
    g_object_unref(in);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
  }
  GSocketService* service_ = nullptr;
  guint16 port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

// The proxy variables set for the test's length, as a user behind a proxy has them.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy) {
    for (const char* name : kNames) {
      const char* old = g_getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (std::strstr(name, "no_") || std::strstr(name, "NO_")) {
        g_unsetenv(name);
      } else {
        g_setenv(name, proxy.c_str(), TRUE);
      }
    }
  }
  ~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        g_setenv(name, value->c_str(), TRUE);
      } else {
        g_unsetenv(name);
      }
    }
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// With a proxy set, a device's picture named at this machine reaches it through the proxy unless
// the proxy is asked nothing: an address with a zone id and a name that resolves to this machine
// are refused before it is. A name that passes is handed to the proxy as the address it was
// checked at, never as the name: a rebinding name (first a public address, then this machine's)
// would otherwise lead the proxy's own lookup here. A phone on the LAN is fetched from directly,
// never through the proxy.
TEST(KestruneCachedImage, WithAProxySetNoSpellingOfThisMachineIsAskedFor) {
  ASSERT_TRUE(inPrivateNetworkNamespace()) << "run inside scripts/in_netns.sh: the test gives loopback addresses";
  const LoopbackAddress phoneAddress("192.168.77.30");
  ASSERT_TRUE(phoneAddress.added());
  const ProgramCacheFolder folder;
  RecordingProxy proxy;
  const ProxyEnvironment environment(proxy.url());
  TrapListener trap;
  PictureServer phone("192.168.77.30");
  const StandInNames names({{"rebound.test", {"203.0.113.5", "127.0.0.1"}},
                            {"v6-here.test", {"::1"}},
                            {"lan-alias.test", {"192.168.77.30"}},
                            {"far.test", {"192.0.2.8"}},
                            {"office-nas.test", {"10.1.2.3"}},
                            {"rebinding.test", {"198.51.100.9"}}},
                            {{"rebinding.test", "127.0.0.1"}});
  const std::string p = trap.port();
  struct Row {
    std::string address;
    std::string announcedBy;  // empty: a device heard on the relay
    bool shown;
    std::vector<std::string> proxyAsked;
  };
  const Row rows[] = {
      {"https://[::1%25lo]:" + p + "/zone.png", "", false, {}},
      {"https://[::1%25lo]:" + p + "/zone.png", "192.168.77.30", false, {}},
      {"https://[fe80::1%25lo]:" + p + "/zone.png", "", false, {}},
      {"https://rebound.test:" + p + "/name.png", "", false, {}},  // one of its addresses is here
      {"https://v6-here.test:" + p + "/name.png", "", false, {}},
      {"https://lan-alias.test:" + p + "/name.png", "", false, {}},
      {"https://rebound.test:" + p + "/name.png", "192.168.77.30", false, {}},
      {"https://127.0.0.1:" + p + "/ip.png", "", false, {}},
      {"https://[::ffff:127.0.0.1]:" + p + "/ip.png", "", false, {}},
      {"https://192.168.77.30:" + p + "/lan.png", "", false, {}},  // an address of this machine
      {"https://nowhere.invalid:" + p + "/unresolved.png", "", false, {}},
      // Another host on a private network (through the proxy it would be the proxy's LAN).
      {"https://10.1.2.3:" + p + "/private.png", "", false, {}},
      {"https://office-nas.test:" + p + "/private.png", "", false, {}},
      {"https://[fd00::7]:" + p + "/private.png", "", false, {}},
      // Elsewhere, for a device on the relay: through the proxy (which answers 502).
      {"https://192.0.2.7:" + p + "/far.png", "", false, {"192.0.2.7:" + p}},
      {"https://far.test:" + p + "/far.png", "", false, {"192.0.2.8:" + p}},
      {"https://rebinding.test:" + p + "/name.png", "", false, {"198.51.100.9:" + p}},
      // A phone on the LAN: its own server, directly.
      {phone.url("/pic.png"), "192.168.77.30", true, {}},
  };
  int n = 0;
  for (const Row& row : rows) {
    const std::string address = row.address + "?" + std::to_string(++n);
    SCOPED_TRACE(address + " named by '" + row.announcedBy + "'");
    const auto askedBefore = proxy.asked().size();
    trap.accepted = 0;
    ShownPicture picture(address, 200, row.announcedBy);
    ASSERT_TRUE(runUntil([&] { return picture.showsPicture() || picture.showsFallback(); }));
    EXPECT_EQ(picture.showsPicture(), row.shown);
    ASSERT_TRUE(runUntil([&] { return proxy.asked().size() >= askedBefore + row.proxyAsked.size(); }));
    const auto asked = proxy.asked();
    EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<long>(askedBefore), asked.end()), row.proxyAsked);
    EXPECT_EQ(trap.accepted, 0);
  }
}

TEST(KestruneCachedImage, EveryRedirectIsHeldToTheSameRule) {
  const ProgramCacheFolder folder;
  PictureServer first, other;  // two ports on loopback; the other records whether it was reached
  const BackendAt backend(first.url(""));  // the first is the backend's own storage
  first.redirects["/to-other"] = other.url("/pic.png");
  first.redirects["/to-numeric"] = "http://127.1:" + std::to_string(other.port()) + "/pic.png";
  first.redirects["/to-remote"] = "http://192.0.2.1/pic.png";
  first.redirects["/loop"] = "/loop";
  first.redirects["/relative"] = "/pic.png";
  struct Row {
    std::string path;
    std::optional<std::string> announcedBy;
    bool shown;
    int otherRequests;
  };
  const Row rows[] = {
      // off the backend's own origin, to this machine: a stranger's address, refused at that hop
      {"/to-other", std::nullopt, false, 0},
      {"/relative", std::nullopt, true, 0},  // staying on the backend's own origin
      {"/relative", std::string("127.0.0.1"), true, 0},
      {"/to-numeric", std::string("127.0.0.1"), false, 0},  // refused before connecting
      {"/to-remote", std::nullopt, false, 0},
      {"/loop", std::nullopt, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    first.paths.clear();
    other.requests = 0;
    ShownPicture picture(first.url(row.path), 200, row.announcedBy);
    ASSERT_TRUE(runUntil([&] { return picture.showsPicture() || picture.showsFallback(); }));
    EXPECT_EQ(picture.showsPicture(), row.shown);
    EXPECT_EQ(other.requests, row.otherRequests);
    EXPECT_LE(first.paths.size(), 6u) << "at most five redirects are followed";
  }
}

// ---- how much is kept ----------------------------------------------------------------------------

std::uint64_t folderBytes(const std::string& dir) {
  std::uint64_t total = 0;
  if (GDir* d = g_dir_open(dir.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(d)) {
      GStatBuf info{};
      gchar* path = g_build_filename(dir.c_str(), name, nullptr);
      if (g_stat(path, &info) == 0) total += static_cast<std::uint64_t>(info.st_size);
      g_free(path);
    }
    g_dir_close(d);
  }
  return total;
}

std::string cacheFile(const std::string& dir, const std::string& address) {
  gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, address.c_str(), -1);
  gchar* path = g_build_filename(dir.c_str(), hash, nullptr);
  std::string out = path;
  g_free(path);
  g_free(hash);
  return out;
}

class CacheBudgets : public ::testing::Test {
 protected:
  // A cache in the test's folder with the shipped settings but those `change` makes.
  ImageCache& makeCache(const std::function<void(ImageCacheSettings&)>& change = {}) {
    ImageCacheSettings settings;
    settings.directory = dir_;
    if (change) change(settings);
    return cacheWith(std::move(settings));
  }
  // One whose two turns are held as long as the test holds the answers: no transfer is cut for
  // slowness, and the strangers' budget lets every turn start (a hundred pictures in a row, each
  // decoded in a helper).
  ImageCache& makeCacheOfTwoTurns() {
    return makeCache([](ImageCacheSettings& s) {
      s.slowTransferGrace = std::chrono::minutes(10);
      s.strangerBudget.cpuCapacity = 1000;
      s.strangerBudget.cpuPerSecond = 1000;
    });
  }
  const TempFolder folder_;
  const std::string& dir_ = folder_.path;
};

// A picture a device at `sender` named (a stranger's), drawn small.
PictureRequest namedBy(const std::string& sender) {
  PictureRequest request;
  request.announcedBy = sender;
  request.thumbnail = true;
  return request;
}

// Loads `address` with `request` and waits for it; the picture, null when it failed.
Glib::RefPtr<Gdk::Pixbuf> loadWith(ImageCache& cache, const std::string& address, const PictureRequest& request,
                                   int timeoutMs = 10'000) {
  auto result = std::make_shared<std::optional<Glib::RefPtr<Gdk::Pixbuf>>>();
  cache.load(address, [result](Glib::RefPtr<Gdk::Pixbuf> picture) { *result = picture; }, request);
  EXPECT_TRUE(runUntil([&] { return result->has_value(); }, timeoutMs)) << address;
  auto picture = result->value_or(Glib::RefPtr<Gdk::Pixbuf>());
  result->reset();
  return picture;
}

// Loads a thumbnail the way a small view does and waits for it; the picture, null when it failed.
Glib::RefPtr<Gdk::Pixbuf> loadThumbnail(ImageCache& cache, const std::string& address) {
  PictureRequest request;
  request.thumbnail = true;
  return loadWith(cache, address, request);
}

TEST_F(CacheBudgets, MemoryKeepsTheLatestPicturesAndEveryOneThatIsDrawn) {
  PictureServer server;
  const BackendAt backend(server.url(""));
  // Room for three of the server's (equal) pictures.
  const auto probe = loadThumbnail(makeCache(), server.url("/pic/probe.png"));
  ASSERT_TRUE(probe);
  const std::size_t kPicture = gdk_pixbuf_get_byte_length(probe->gobj());
  auto& cache = makeCache([&](ImageCacheSettings& s) { s.memoryBudget = 3 * kPicture; });
  // A view drawing a picture holds it.
  auto drawn = loadThumbnail(cache, server.url("/pic/drawn.png"));
  ASSERT_TRUE(drawn);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(loadThumbnail(cache, server.url("/pic/" + std::to_string(i) + ".png")));
  int kept = cache.cached(server.url("/pic/drawn.png"), true) ? 1 : 0;
  for (int i = 0; i < 12; ++i) kept += cache.cached(server.url("/pic/" + std::to_string(i) + ".png"), true) ? 1 : 0;
  EXPECT_LE(kept, 3) << "more than the budget's worth of pictures in memory";
  EXPECT_TRUE(cache.cached(server.url("/pic/drawn.png"), true)) << "a picture on screen stays";
  EXPECT_TRUE(cache.cached(server.url("/pic/11.png"), true)) << "the latest stays";
  EXPECT_FALSE(cache.cached(server.url("/pic/0.png"), true)) << "the oldest went";

  // Its device left: the picture goes once nothing draws it any more.
  cache.release(server.url("/pic/drawn.png"));
  testing::RunMainLoopUntil([] { return false; }, 200);
  EXPECT_TRUE(cache.cached(server.url("/pic/drawn.png"), true));
  drawn.reset();
  cache.release(server.url("/pic/drawn.png"));
  EXPECT_TRUE(runUntil([&] { return !cache.cached(server.url("/pic/drawn.png"), true); }));
}

// Tells the runs of the budget tests apart within one program.
int testRun = 0;

// Whatever devices announce, at most two of their pictures are fetched (and their answers held) at
// a time; the rest wait in a bounded queue, and one let go before its turn is never fetched.
TEST_F(CacheBudgets, AnnouncedPicturesTakeTurnsInABoundedQueue) {
  auto& cache = makeCacheOfTwoTurns();
  PictureServer server;
  // Addresses of this run only (a later server may get an earlier one's port).
  const std::string run = std::to_string(++testRun);
  const auto address = [&](int i) { return server.url("/held/" + run + "-" + std::to_string(i) + ".png"); };
  const PictureRequest announced = namedBy("127.0.0.1");
  auto ended = std::make_shared<std::map<int, bool>>();  // picture index -> whether it came
  auto& results = *ended;
  const auto load = [&](int i) {
    cache.load(address(i), [ended, i](Glib::RefPtr<Gdk::Pixbuf> picture) { (*ended)[i] = static_cast<bool>(picture); },
               announced);
  };
  constexpr int kPictures = 12;
  for (int i = 0; i < kPictures; ++i) load(i);
  ASSERT_TRUE(runUntil([&] { return server.heldNow() == 2; }));
  // Each load first looks on disk: once those lookups are over, every picture took a turn or waits
  // for one, and still only two reached the server.
  ASSERT_TRUE(testing::DrainPictureWorkers());
  testing::RunMainLoopUntil([] { return false; }, 100);
  EXPECT_EQ(server.requests, 2);
  EXPECT_TRUE(results.empty());
  // Which two took the turns: those lookups may end in any order.
  std::vector<int> running;
  for (const std::string& path : server.paths) {
    for (int i = 0; i < kPictures; ++i) {
      if (server.url(path) == address(i)) running.push_back(i);
    }
  }
  ASSERT_EQ(running.size(), 2u);

  // A flood past the queue's bound: the oldest waiting ones are given up (without a picture).
  const int flood = static_cast<int>(ImageCache::kMaxQueuedAnnouncedFetches);
  for (int i = kPictures; i < kPictures + flood; ++i) load(i);
  ASSERT_TRUE(runUntil([&] { return results.size() == kPictures - 2; })) << results.size() << " ended";
  ASSERT_TRUE(testing::DrainPictureWorkers());
  EXPECT_EQ(results.size(), static_cast<size_t>(kPictures - 2)) << "the queue keeps all of the flood";
  for (int i = 0; i < kPictures; ++i) {
    const bool runs = i == running[0] || i == running[1];
    EXPECT_EQ(results.count(i), runs ? 0u : 1u) << "picture " << i;
    if (!runs && results.count(i)) EXPECT_FALSE(results.at(i)) << "picture " << i << " was dropped";
  }
  // Their devices left: one while its picture is fetched, one before its turn came.
  cache.release(address(running[1]));
  cache.release(address(kPictures));

  for (int answered = 0; answered < 2 + flood - 1; ++answered) {
    ASSERT_TRUE(runUntil([&] { return server.heldNow() > 0; })) << answered << " answered";
    server.answerHeld();
  }
  ASSERT_TRUE(runUntil([&] { return results.size() == static_cast<size_t>(kPictures + flood); }));
  EXPECT_EQ(server.mostHeld, 2u) << "never more than two at a time";
  EXPECT_EQ(server.requests, 2 + flood - 1) << "the one let go before its turn was not fetched";
  EXPECT_FALSE(results.at(kPictures));
  EXPECT_TRUE(results.at(running[0]));
  EXPECT_TRUE(results.at(kPictures + flood - 1));
  EXPECT_TRUE(cache.cached(address(running[0]), true));
  // The one let go while it ran arrived, and goes at the next trim: nothing shows it.
  EXPECT_TRUE(runUntil([&] { return !cache.cached(address(running[1]), true); }));
  EXPECT_TRUE(cache.cached(address(running[0]), true));
}

// A device that names a picture, moves on and comes back to it while the picture still waits for
// its turn wants it anew: the flood named in between is dropped before it, and it is fetched.
TEST_F(CacheBudgets, APictureWantedAgainWhileItWaitsGoesToTheBackOfTheQueue) {
  auto& cache = makeCacheOfTwoTurns();
  PictureServer server;
  const std::string run = std::to_string(++testRun);
  const auto address = [&](const std::string& name) { return server.url("/held/" + run + "-" + name + ".png"); };
  const PictureRequest announced = namedBy("127.0.0.1");
  auto ended = std::make_shared<std::map<std::string, bool>>();  // picture -> whether it came
  auto& results = *ended;
  const auto load = [&](const std::string& name) {
    cache.load(
        address(name), [ended, name](Glib::RefPtr<Gdk::Pixbuf> picture) { (*ended)[name] = static_cast<bool>(picture); },
        announced);
  };
  // Two pictures take the turns; the device's first picture and ten others wait behind them.
  load("turn-a");
  load("turn-b");
  ASSERT_TRUE(runUntil([&] { return server.heldNow() == 2; }));
  // (Each load looks on disk first, off the UI thread: one lookup done before the next begins.)
  load("first");
  ASSERT_TRUE(testing::DrainPictureWorkers());
  constexpr int kBetween = 10;
  for (int i = 0; i < kBetween; ++i) load("between-" + std::to_string(i));
  ASSERT_TRUE(testing::DrainPictureWorkers());
  // The device named another picture (its card let go of the first) and then the first again.
  cache.release(address("first"));
  load("first");
  // Eleven wait; this many newer ones take the queue past its bound by ten.
  const int flood = static_cast<int>(ImageCache::kMaxQueuedAnnouncedFetches) - 1;
  for (int i = 0; i < flood; ++i) load("flood-" + std::to_string(i));
  ASSERT_TRUE(testing::DrainPictureWorkers());
  ASSERT_TRUE(runUntil([&] { return results.size() == kBetween; })) << results.size() << " ended";
  EXPECT_EQ(results.count("first"), 0u) << "the picture wanted again was dropped for older wishes";
  for (int i = 0; i < kBetween; ++i) EXPECT_EQ(results.count("between-" + std::to_string(i)), 1u) << i;
  // Its turn comes, and it is fetched.
  for (int answered = 0; answered < 3 && !results.count("first"); ++answered) {
    ASSERT_TRUE(runUntil([&] { return server.heldNow() > 0; })) << answered << " answered";
    server.answerHeld();
    runUntil([&] { return results.count("first") > 0 || server.heldNow() == 2; });
  }
  ASSERT_TRUE(runUntil([&] { return results.count("first") > 0; }));
  EXPECT_TRUE(results.at("first")) << "the picture wanted again did not come";
}

// A sender that never finishes its answer holds a turn only until the deadline: the pictures
// waiting behind it are fetched then, and the turns are free again. (Each picture is named by a
// sender of its own, all on this machine: a sender that failed would get no new fetch for a while.)
TEST_F(CacheBudgets, AFetchThatTakesTooLongGivesUpItsTurn) {
  // The deadline holds for the quick picture too, from its turn to the end of its answer: on a
  // machine at three times its cores' load that passed 300 ms, so the deadline leaves it seconds.
  // Only the deadline ends the silent senders' turns (no cut for slowness while others wait).
  auto& cache = makeCache([](ImageCacheSettings& s) {
    s.fetchDeadline = std::chrono::seconds(2);
    s.slowTransferGrace = std::chrono::minutes(10);
  });
  PictureServer server;
  const std::string run = std::to_string(++testRun);
  auto ended = std::make_shared<std::map<std::string, bool>>();
  auto& results = *ended;
  int senders = 1;
  const auto load = [&](const std::string& path) {
    const PictureRequest announced = namedBy("127.0.0." + std::to_string(++senders));
    cache.load(server.url(path + "?run=" + run), [ended, path](Glib::RefPtr<Gdk::Pixbuf> picture) {
      (*ended)[path] = static_cast<bool>(picture);
    }, announced);
  };
  for (const char* path : {"/held/a.png", "/held/b.png", "/pic/c.png"}) load(path);
  // Two deadlines and a fetch, one after another (the strangers' budget gives one turn at a time).
  constexpr int kWaitMs = 30'000;
  ASSERT_TRUE(runUntil([&] { return results.size() == 3; }, kWaitMs)) << results.size() << " ended";
  EXPECT_FALSE(results["/held/a.png"]);
  EXPECT_FALSE(results["/held/b.png"]);
  EXPECT_TRUE(results["/pic/c.png"]) << "fetched once a turn was free";
  // Both turns are free: two more slow senders are asked at once.
  const int before = server.requests;
  load("/held/d.png");
  load("/held/e.png");
  EXPECT_TRUE(runUntil([&] { return server.requests == before + 2; }, kWaitMs)) << "a turn was still taken";
  ASSERT_TRUE(runUntil([&] { return results.size() == 5; }, kWaitMs));
}

// A device names its picture again with every beacon (a phone every second, anyone on the relay
// as often as they like): one that could not be fetched is not tried again at each, but after a
// wait that grows.
TEST_F(CacheBudgets, APictureThatFailedIsNotTriedAgainAtEveryBeacon) {
  // The wait is what keeps the beacons below from being fetched: it outlasts five beacons and their
  // answers on a crowded runner's loop (a second did not), and the test still waits it out once.
  auto& cache = makeCache([](ImageCacheSettings& s) { s.failedPictureWait = std::chrono::milliseconds(5000); });
  TrapListener trap;  // accepts and closes: every fetch fails
  const PictureRequest announced = namedBy("127.0.0.1");
  const std::string address = "https://127.0.0.1:" + trap.port() + "/me.png?run=" + std::to_string(++testRun);
  int named = 0, ended = 0, shown = 0;
  const auto beacon = [&] {
    ++named;
    cache.load(address, [&](Glib::RefPtr<Gdk::Pixbuf> picture) {
      ++ended;
      shown += picture ? 1 : 0;
    }, announced);
  };
  const auto beaconsAtOnce = [&](int count) {
    const int before = ended;
    for (int i = 0; i < count; ++i) beacon();
    return runUntil([&] { return ended == before + count; });
  };
  ASSERT_TRUE(beaconsAtOnce(1));
  ASSERT_TRUE(runUntil([&] { return trap.accepted == 1; }));
  ASSERT_TRUE(beaconsAtOnce(5));
  EXPECT_EQ(trap.accepted, 1) << "tried again at once";
  // Named again and again: after the wait it is tried once more.
  ASSERT_TRUE(runUntil([&] {
    beacon();
    return trap.accepted == 2;
  }));
  ASSERT_TRUE(runUntil([&] { return ended == named; }));
  ASSERT_TRUE(beaconsAtOnce(5));
  EXPECT_EQ(trap.accepted, 2) << "tried again at once after the second failure";
  EXPECT_EQ(shown, 0);
}

// A stranger's picture as a device names it: the result once it ended (whether it came).
struct NamedPicture {
  std::shared_ptr<std::optional<bool>> came = std::make_shared<std::optional<bool>>();
  NamedPicture(ImageCache& cache, const std::string& address, const std::string& sender, bool playing = false) {
    PictureRequest request = namedBy(sender);
    request.playing = playing;
    cache.load(address, [came = came](Glib::RefPtr<Gdk::Pixbuf> picture) { *came = static_cast<bool>(picture); },
               request);
  }
  bool ended() const { return came->has_value(); }
};

// A sender whose picture failed (here: refused at its header) gets no new fetch for a while,
// whatever new addresses it names; another sender's pictures are fetched meanwhile. After the
// wait one more is tried.
TEST_F(CacheBudgets, ASourceWhosePictureFailedGetsNoNewFetchForAWhile) {
  auto& cache = makeCache([](ImageCacheSettings& s) { s.failedPictureWait = std::chrono::milliseconds(1000); });
  PictureServer server;
  const std::string run = std::to_string(++testRun);
  int n = 0;
  const auto bomb = [&] { return server.url("/bomb.png?run=" + run + "&n=" + std::to_string(++n)); };
  const auto outcome = [&](const std::string& address, const std::string& sender) {
    NamedPicture picture(cache, address, sender);
    EXPECT_TRUE(runUntil([&] { return picture.ended(); })) << address;
    return picture.came->value_or(true);
  };
  EXPECT_FALSE(outcome(bomb(), "127.0.0.2"));
  ASSERT_EQ(server.requests, 1);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(outcome(bomb(), "127.0.0.2"));
  EXPECT_EQ(server.requests, 1) << "a sender whose picture just failed had new addresses fetched";
  EXPECT_TRUE(outcome(server.url("/pic/other.png?run=" + run), "127.0.0.3")) << "another sender was held up";
  EXPECT_EQ(server.requests, 2);
  ASSERT_TRUE(runUntil([&] {
    outcome(bomb(), "127.0.0.2");
    return server.requests == 3;
  }));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(outcome(bomb(), "127.0.0.2"));
  EXPECT_EQ(server.requests, 3) << "fetched again at once after the second failure";
}

// Picture servers on loopback addresses of their own (`ips`, one server each) that answer every
// request with `answer`, `bytesPerSecond` of it a second, and close the connection once it is all
// sent. What is due is counted from when the request came, so a late tick on a busy machine does
// not slow the pace down.
class DrippingServers {
 public:
  DrippingServers(const std::vector<std::string>& ips, std::string answer, std::size_t bytesPerSecond)
      : answer_(std::move(answer)), bytesPerSecond_(bytesPerSecond) {
    service_ = g_socket_service_new();
    for (const std::string& ip : ips) {
      GSocketAddress* at = g_inet_socket_address_new_from_string(ip.c_str(), 0);
      GSocketAddress* bound = nullptr;
      GError* error = nullptr;
      EXPECT_TRUE(g_socket_listener_add_address(G_SOCKET_LISTENER(service_), at, G_SOCKET_TYPE_STREAM,
                                                G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error))
          << ip << ": " << (error ? error->message : "");
      g_clear_error(&error);
      const int port = bound ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)) : 0;
      senders_.push_back({ip, "http://" + ip + ":" + std::to_string(port)});
      if (bound) g_object_unref(bound);
      g_object_unref(at);
    }
    g_signal_connect(service_, "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer self) -> gboolean {
                       auto* me = static_cast<DrippingServers*>(self);
                       ++me->requests;
                       GSocketAddress* local = g_socket_connection_get_local_address(connection, nullptr);
                       if (local) {
                         gchar* ip = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(local)));
                         me->contacted_.insert(ip);
                         g_free(ip);
                         g_object_unref(local);
                       }
                       me->connections_.push_back({G_SOCKET_CONNECTION(g_object_ref(connection)), g_get_monotonic_time(), 0});
                       return TRUE;
                     }),
                     this);
    g_socket_service_start(service_);
    tick_ = g_timeout_add(250, [](gpointer self) -> gboolean {
      static_cast<DrippingServers*>(self)->sendWhatIsDue();
      return G_SOURCE_CONTINUE;
    }, this);
  }
  ~DrippingServers() {
    g_source_remove(tick_);
    for (auto& connection : connections_) {
      g_io_stream_close(G_IO_STREAM(connection.stream), nullptr, nullptr);
      g_object_unref(connection.stream);
    }
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  DrippingServers(const DrippingServers&) = delete;
  DrippingServers& operator=(const DrippingServers&) = delete;
  int count() const { return static_cast<int>(senders_.size()); }
  const std::string& ip(int i) const { return senders_[static_cast<std::size_t>(i)].ip; }
  std::string url(int i, const std::string& path) const { return senders_[static_cast<std::size_t>(i)].base + path; }
  // How many of them were connected to.
  std::size_t contacted() const { return contacted_.size(); }
  std::size_t answerBytes() const { return answer_.size(); }
  int requests = 0;  // connections, to any of them

 private:
  struct Sender {
    std::string ip;
    std::string base;
  };
  struct Connection {
    GSocketConnection* stream;
    std::int64_t sinceUs;
    std::size_t sent;
  };
  void sendWhatIsDue() {
    const std::int64_t now = g_get_monotonic_time();
    for (auto& connection : connections_) {
      GIOStream* stream = G_IO_STREAM(connection.stream);
      if (connection.sent >= answer_.size() || g_io_stream_is_closed(stream)) continue;
      const auto due = std::min<std::size_t>(
          answer_.size(), static_cast<std::size_t>((now - connection.sinceUs) / 1000) * bytesPerSecond_ / 1000);
      if (due <= connection.sent) continue;
      const gssize wrote = g_pollable_output_stream_write_nonblocking(
          G_POLLABLE_OUTPUT_STREAM(g_io_stream_get_output_stream(stream)), answer_.data() + connection.sent,
          due - connection.sent, nullptr, nullptr);
      if (wrote > 0) connection.sent += static_cast<std::size_t>(wrote);
      if (connection.sent >= answer_.size()) g_io_stream_close(stream, nullptr, nullptr);
    }
  }
  const std::string answer_;
  const std::size_t bytesPerSecond_;
  GSocketService* service_ = nullptr;
  guint tick_ = 0;
  std::vector<Sender> senders_;
  std::vector<Connection> connections_;
  std::set<std::string> contacted_;
};

// Strangers on loopback addresses of their own (127.0.0.<first>, <first + 1>, ...) who answer
// every request with an image's head and body a byte a second, as a stranger who wants to hold the
// program's turns would.
class SlowSenders : public DrippingServers {
 public:
  SlowSenders(int count, int first) : DrippingServers(addresses(count, first), kAnswer, 1) {}

 private:
  static inline const std::string kAnswer =
      "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'x');
  static std::vector<std::string> addresses(int count, int first) {
    std::vector<std::string> ips;
    for (int i = 0; i < count; ++i) ips.push_back("127.0.0." + std::to_string(first + i));
    return ips;
  }
};

// Each of `strangers` names a picture it serves; back once two of them took the turns and the
// others wait for theirs (every lookup on disk is over).
std::vector<std::unique_ptr<NamedPicture>> strangersNameTheirPictures(ImageCache& cache, const SlowSenders& strangers,
                                                                      const std::string& run) {
  std::vector<std::unique_ptr<NamedPicture>> named;
  for (int i = 0; i < strangers.count(); ++i) {
    named.push_back(std::make_unique<NamedPicture>(cache, strangers.url(i, "/me.png?run=" + run), strangers.ip(i)));
  }
  EXPECT_TRUE(runUntil([&] { return strangers.contacted() >= 2; })) << "no stranger's picture took a turn";
  EXPECT_TRUE(testing::DrainPictureWorkers());
  return named;
}

// Sixty strangers on the LAN each name a picture they serve a byte a second; then a phone that
// plays names its own. It does not wait behind their turns: a slow transfer is cut once it has
// held its turn a short while with others waiting, and a playing phone's picture goes first. What
// counts is how many more strangers were connected to after the phone named its picture and before
// it was asked for (a turn freed while its lookup on disk ran, and one freed while it connected);
// the bound on the wait is the 30 s the phone may wait at most.
TEST_F(CacheBudgets, SlowStrangersDoNotHoldUpAPlayingPhonesPicture) {
  auto& cache = makeCache();
  SlowSenders strangers(60, 10);
  PictureServer phone("127.0.0.100");
  const std::string run = std::to_string(++testRun);
  const auto named = strangersNameTheirPictures(cache, strangers, run);
  ASSERT_FALSE(HasFailure());
  const std::size_t atNaming = strangers.contacted();
  NamedPicture player(cache, phone.url("/pic.png?run=" + run), "127.0.0.100", /*playing=*/true);
  ASSERT_TRUE(runUntil([&] { return phone.requests > 0; }, 30'000)) << "the phone's picture was not asked for in 30 s";
  const std::size_t before = strangers.contacted();
  ASSERT_TRUE(runUntil([&] { return player.ended(); }, 30'000));
  EXPECT_TRUE(player.came->value_or(false)) << "the phone's picture did not come";
  EXPECT_LE(before, atNaming + 2) << "strangers were served before the playing phone";
}

// Strangers' valid pictures that each cost 1.5 s of CPU, asked for without end, two turns at a time:
// the budget lets through no more than its capacity and what it gains in any 40 s, and some are
// still served all along. The kept sizes are a few steps up to 2048.
TEST(StrangerBudget, DearPicturesCostNoMoreThanTheBudgetInAnyFortySeconds) {
  const StrangerBudgetSettings settings;
  StrangerBudget budget(settings);
  constexpr std::int64_t kStep = 10'000, kTurn = 1'500'000, kEnd = 400'000'000, kWindow = 40'000'000;
  std::vector<std::int64_t> ends;  // each 1.5 s of CPU, spent by the time its turn ends
  std::vector<std::int64_t> running;
  for (std::int64_t now = 1; now < kEnd; now += kStep) {
    for (auto it = running.begin(); it != running.end();) {
      if (now - *it < kTurn) {
        ++it;
        continue;
      }
      budget.charge("device 192.168.1.9", 1.5, now);
      budget.endTurn(now);
      ends.push_back(now);
      it = running.erase(it);
    }
    while (running.size() < 2 && budget.mayStart(now, 0)) {
      budget.beginTurn(now);
      running.push_back(now);
    }
  }
  double most = 0;
  for (std::size_t first = 0; first < ends.size(); ++first) {
    std::size_t last = first;
    while (last < ends.size() && ends[last] - ends[first] <= kWindow) ++last;
    most = std::max(most, 1.5 * static_cast<double>(last - first));
  }
  // Counted when each turn ends: those that end within 40 s began at most a turn before.
  EXPECT_LE(most, settings.cpuCapacity + 41.5 * settings.cpuPerSecond + 1e-9) << "CPU spent in the busiest 40 s";
  EXPECT_GE(ends.size(), static_cast<std::size_t>(kEnd / kWindow)) << "dear pictures are still served, in turn";
  EXPECT_FALSE(budget.mayStart(1, settings.heldBytes)) << "the bytes kept for strangers are spent";

  const std::vector<std::pair<int, int>> sides = {{0, 2048}, {1, 128}, {128, 128}, {129, 256}, {200, 256},
                                                  {600, 1024}, {2048, 2048}, {5000, 2048}};
  for (const auto& [drawn, kept] : sides) EXPECT_EQ(keptPictureSide(false, drawn), kept) << drawn;
  EXPECT_EQ(keptPictureSide(true, 900), ImageCache::kThumbnailSide);
}

// What a stranger's picture cost its helper is charged, valid or not: once the strangers' CPU budget
// is spent, the next stranger's picture waits (it is not even asked for) until the budget allows
// it, also one on the backend's own storage that nobody in particular named (an official row's),
// while the user's own pictures are fetched as ever.
TEST_F(CacheBudgets, WhatStrangersPicturesCostIsChargedAndTheNextOneWaitsWhenItIsSpent) {
  // Room for one turn, and nothing gained back within the test.
  auto& cache = makeCache([](ImageCacheSettings& s) {
    s.strangerBudget.cpuCapacity = 0.5;
    s.strangerBudget.cpuPerTurn = 0.5;
    s.strangerBudget.cpuPerSecond = 0;
  });
  PictureServer server;
  // The pictures are on the backend's own storage (an address on this machine off it would not be
  // fetched for anyone).
  const BackendAt backend(server.url(""));
  const std::string run = std::to_string(++testRun);
  const PictureRequest stranger = namedBy("127.0.0.1");
  ASSERT_TRUE(loadWith(cache, server.url("/pic/first-" + run + ".png"), stranger)) << "the first one is decoded";
  const int before = server.requests;
  bool ended = false;
  cache.load(server.url("/pic/second-" + run + ".png"), [&](Glib::RefPtr<Gdk::Pixbuf>) { ended = true; }, stranger);
  ASSERT_TRUE(testing::DrainPictureWorkers());
  testing::RunMainLoopUntil([] { return false; }, 1000);
  EXPECT_EQ(server.requests, before) << "a stranger's picture was fetched with the budget spent";
  EXPECT_FALSE(ended);
  bool officialEnded = false;
  cache.load(server.url("/pic/official-" + run + ".png"), [&](Glib::RefPtr<Gdk::Pixbuf>) { officialEnded = true; },
             PictureRequest{});
  ASSERT_TRUE(testing::DrainPictureWorkers());
  testing::RunMainLoopUntil([] { return false; }, 1000);
  EXPECT_EQ(server.requests, before) << "a picture on the backend's storage skipped the strangers' budget";
  EXPECT_FALSE(officialEnded);
  // The user's own picture takes no turn and is charged to a budget of its own.
  PictureRequest own;
  own.own = true;
  EXPECT_TRUE(loadWith(cache, server.url("/pic/own-" + run + ".png"), own));
}

// A stranger's picture whose header is not within the first bytes read is refused there, before
// the rest is read or a helper decodes it; with the header within them it is decoded. And a
// picture is decoded and kept at the size its view draws it, whoever named it.
TEST_F(CacheBudgets, AStrangersHeaderComesFirstAndPicturesAreKeptAtTheSizeTheyAreDrawn) {
  auto& cache = makeCache();
  PictureServer server;
  const BackendAt backend(server.url(""));  // the user's own picture below is on the backend's storage
  const std::string run = std::to_string(++testRun);
  const std::vector<std::uint8_t> photo = testing::ordinaryPhotoJpeg(1024, 3);
  server.jpegs["/late-" + run + ".jpg"] = testing::jpegWithCommentsBeforeItsHeader(photo, 300 * 1024);
  server.jpegs["/soon-" + run + ".jpg"] = testing::jpegWithCommentsBeforeItsHeader(photo, 100 * 1024);
  server.jpegs["/photo-" + run + ".jpg"] = photo;
  PictureRequest stranger;
  stranger.announcedBy = "127.0.0.1";
  stranger.side = 200;
  EXPECT_FALSE(loadWith(cache, server.url("/late-" + run + ".jpg"), stranger)) << "its header came too late";
  stranger.account = "another-sender";  // the first one's source now waits a while
  const auto soon = loadWith(cache, server.url("/soon-" + run + ".jpg"), stranger);
  ASSERT_TRUE(soon) << "a header after a little metadata";
  EXPECT_LE(std::max(soon->get_width(), soon->get_height()), 256) << "kept larger than its tile";
  EXPECT_GE(std::max(soon->get_width(), soon->get_height()), 200) << "kept smaller than its tile";
  PictureRequest own;
  own.side = 600;
  const auto drawn = loadWith(cache, server.url("/photo-" + run + ".jpg"), own);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->get_width(), 1024) << "600 pixels wide is kept at the next size up, here the picture's own";
  own.side = 100;
  const auto small = loadWith(cache, server.url("/photo-" + run + ".jpg"), own);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->get_width(), 128);
}

// A valid picture that is dear to decode (noise in 97 arithmetic-coded progressive scans) named by
// a stranger is decoded, at the size it is drawn, and charged. 1024 x 1024: the sanitized helper
// takes close to its CPU limit for the 2048 x 2048 one the journeys send to the release bundle.
TEST_F(CacheBudgets, AStrangersDearValidPictureIsDecodedAtItsSize) {
  auto& cache = makeCache();
  PictureServer server;
  const std::string run = std::to_string(++testRun);
  server.jpegs["/dear-" + run + ".jpg"] = testing::dearNoiseJpeg(1024, 1);
  const PictureRequest stranger = namedBy("127.0.0.1");
  const auto picture = loadWith(cache, server.url("/dear-" + run + ".jpg"), stranger);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->get_width(), ImageCache::kThumbnailSide);
}

TEST_F(CacheBudgets, TheDiskCacheIsPrunedAtStartAndStaysWithinItsBudget) {
  constexpr std::uint64_t kBudget = 64 * 1024;
  const std::string block(12 * 1024, 'p');
  std::vector<std::string> earlier;
  for (int i = 0; i < 10; ++i) {  // an earlier run's files, each used a minute after the other
    earlier.push_back(cacheFile(dir_, "https://cdn.example/earlier/" + std::to_string(i)));
    ASSERT_TRUE(g_file_set_contents(earlier.back().c_str(), block.data(), static_cast<gssize>(block.size()), nullptr));
    struct utimbuf when{1'700'000'000 + 60 * i, 1'700'000'000 + 60 * i};
    g_utime(earlier.back().c_str(), &when);
  }
  const std::string foreign = dir_ + "/notes.txt";
  const std::string leftover = earlier[0] + ".A1B2C3";  // an unfinished write
  ASSERT_TRUE(g_file_set_contents(foreign.c_str(), block.data(), static_cast<gssize>(block.size()), nullptr));
  ASSERT_TRUE(g_file_set_contents(leftover.c_str(), "x", 1, nullptr));

  auto& cache = makeCache([&](ImageCacheSettings& s) { s.diskBudget = kBudget; });
  EXPECT_TRUE(runUntil([&] { return folderBytes(dir_) - block.size() <= kBudget; })) << "pruned at start";
  EXPECT_FALSE(g_file_test(earlier[0].c_str(), G_FILE_TEST_EXISTS)) << "the oldest went";
  EXPECT_TRUE(g_file_test(earlier[9].c_str(), G_FILE_TEST_EXISTS)) << "the newest stayed";
  EXPECT_TRUE(g_file_test(foreign.c_str(), G_FILE_TEST_EXISTS)) << "what is not the cache's stays";
  EXPECT_FALSE(g_file_test(leftover.c_str(), G_FILE_TEST_EXISTS));

  PictureServer server;
  const BackendAt backend(server.url(""));
  for (int i = 0; i < 12; ++i) {
    const std::string address = server.url("/noise/" + std::to_string(i) + ".png");
    auto result = std::make_shared<std::optional<bool>>();
    cache.load(address, [result](Glib::RefPtr<Gdk::Pixbuf> picture) { *result = static_cast<bool>(picture); });
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }));
    ASSERT_TRUE(**result);
    ASSERT_TRUE(runUntil([&] { return g_file_test(cacheFile(dir_, address).c_str(), G_FILE_TEST_EXISTS); }));
    EXPECT_LE(folderBytes(dir_) - block.size(), kBudget) << "after picture " << i;
  }
  EXPECT_FALSE(g_file_test(earlier[9].c_str(), G_FILE_TEST_EXISTS)) << "new pictures replace old ones";
  g_remove(foreign.c_str());
}

// A flag of `width` × `height` drawn onto a page: transparent, or white when `whitePage`.
Cairo::RefPtr<Cairo::ImageSurface> drawFlag(const char* code, int width, int height, bool whitePage) {
  Gtk::OffscreenWindow window;
  auto* flag = Gtk::make_managed<LanguageFlag>(code, width, height);
  window.add(*flag);
  window.show_all();
  testing_support::pump();
  auto surface = Cairo::ImageSurface::create(whitePage ? Cairo::FORMAT_RGB24 : Cairo::FORMAT_ARGB32, width, height);
  auto cr = Cairo::Context::create(surface);
  if (whitePage) {
    cr->set_source_rgb(1, 1, 1);
    cr->paint();
  }
  gtk_widget_draw(GTK_WIDGET(flag->gobj()), cr->cobj());
  surface->flush();
  return surface;
}

// How many of a flag's pixels are drawn on a transparent page.
int drawnPixels(const char* code) {
  const auto surface = drawFlag(code, 18, 12, /*whitePage=*/false);
  int drawn = 0;
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 18; ++x) drawn += surface->get_data()[y * surface->get_stride() + x * 4 + 3] > 0 ? 1 : 0;
  }
  return drawn;
}

TEST(LanguageFlag, EveryLanguageHasAPictureAndOthersAnEmptyBox) {
  for (const char* code : {"en", "GB", "de", "es", "fr", "br", "tr", "cn", "ja", "kr"}) {
    // The picture fills the box but for the margins of its aspect ratio.
    EXPECT_GE(drawnPixels(code), 18 * 12 / 2) << code;
  }
  EXPECT_EQ(drawnPixels("pt-BR"), 0);
}

// The flags with a white field (Japan's and Korea's, drawn 3:2 and so filling the box) keep their
// edge on a white page.
TEST(LanguageFlag, WhiteFieldsKeepTheirEdgeOnAWhitePage) {
  for (const char* code : {"ja", "ko"}) {
    SCOPED_TRACE(code);
    const auto surface = drawFlag(code, 30, 20, /*whitePage=*/true);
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
  int w = 0, h = 0;
  flag.get_size_request(w, h);
  EXPECT_EQ(w, 18);
  EXPECT_EQ(h, 12);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// ---- an address is judged by itself ------------------------------------------------------------

// Whoever named it (the user's own settings keeping another account's address after its row was
// deleted, a row claiming to be official, the catalogue), an address off the backend's own origin
// is a stranger's: nothing on this machine is connected to, not directly and not through a redirect
// from the backend's own storage. The backend's own pictures still come, also by a redirect that
// stays on its origin.
TEST(PictureAddressRule, AnAddressOffTheBackendsOriginIsAStrangersWhoeverNamedIt) {
  const ProgramCacheFolder folder;
  PictureServer storage;
  const BackendAt backend(storage.url(""));
  TrapListener trap;
  const std::string run = std::to_string(g_get_monotonic_time());
  storage.redirects["/storage/moved.png"] = "http://127.0.0.1:" + trap.port() + "/moved.png";
  storage.redirects["/storage/renamed.png"] = "/pic.png";
  struct Row {
    std::string address;
    bool shown;
  };
  const Row rows[] = {
      {"http://127.0.0.1:" + trap.port() + "/kept-in-settings.png?run=" + run, false},
      {"http://localhost:" + trap.port() + "/official-claim.png?run=" + run, false},
      {"https://127.0.0.1:" + trap.port() + "/banner.png?run=" + run, false},
      {storage.url("/storage/moved.png"), false},
      {storage.url("/storage/renamed.png"), true},
      {storage.url("/pic.png"), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    ShownPicture picture(row.address);  // named by nobody in particular: no device, no account
    ASSERT_TRUE(runUntil([&] { return picture.showsPicture() || picture.showsFallback(); }));
    EXPECT_EQ(picture.showsPicture(), row.shown);
  }
  EXPECT_EQ(trap.accepted, 0) << "connections to this machine for an address off the backend's origin";
}

// ---- a failure's kind decides its wait ---------------------------------------------------------

// A phone whose picture server answers 404 once (its app was still writing the picture): the view
// showing it asks again once the short wait of a passing failure is over, and the picture comes.
TEST(PictureFailureWait, APhonesPictureMissingOnceIsShownWhenItsWaitEnds) {
  const ProgramCacheFolder folder;
  PictureServer phone;
  const std::string path = "/pic/late-" + std::to_string(g_get_monotonic_time()) + ".png";
  phone.missingOnce.insert(path);
  ShownPicture picture(phone.url(path), 40, std::string("127.0.0.1"));
  ASSERT_TRUE(runUntil([&] { return picture.showsFallback(); })) << "the first answer was a 404";
  EXPECT_TRUE(runUntil([&] { return picture.showsPicture(); }, 90'000))
      << "the picture was not shown within 90 s of a single 404 (" << phone.requests << " requests)";
  EXPECT_EQ(phone.requests, 2);
}

// A phone on weak Wi-Fi that serves its picture (about 390 KB, a cyan middle in noise) at 24 KB/s,
// from its own loopback address, answering every request.
class SlowLinkPhone : public DrippingServers {
 public:
  explicit SlowLinkPhone(const std::string& ip) : DrippingServers({ip}, answer(), 24 * 1024) {}
  std::string url(const std::string& path) const { return DrippingServers::url(0, path); }

 private:
  static std::string answer() {
    constexpr int kSide = 370;
    auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, kSide, kSide);
    guint8* pixels = pixbuf->get_pixels();
    guint32 state = 777;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        guint8* p = pixels + y * pixbuf->get_rowstride() + x * 3;
        const bool middle = std::abs(x - kSide / 2) < 45 && std::abs(y - kSide / 2) < 45;
        for (int c = 0; c < 3; ++c) {
          state = state * 1103515245u + 12345u;
          p[c] = middle ? (c == 0 ? 0 : c == 1 ? 240 : 255) : static_cast<guint8>(state >> 24);
        }
      }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    pixbuf->save_to_buffer(buffer, size, "png");
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(size) + "\r\n\r\n" + std::string(buffer, size);
    g_free(buffer);
    return answer;
  }
};

// The phone on weak Wi-Fi names its picture beside six strangers on the LAN whose pictures drip a
// byte a second. The picture must come whole from its first request, within 90 s (alone it takes
// about 16 s): a transfer that keeps its pace is not cut while the strangers wait, and past its
// deadline it runs on to its end once nobody waits. The cache's settings are the knobs.
class SlowLinkBesideStrangers : public CacheBudgets {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inPrivateNetworkNamespace()) << "run inside scripts/in_netns.sh: the test gives loopback addresses";
  }
  // Each stranger names a new picture.
  void strangersBeacon(ImageCache& cache) {
    ++beacons_;
    for (int i = 0; i < strangers_.count(); ++i) {
      named_.push_back(std::make_unique<NamedPicture>(
          cache, strangers_.url(i, "/me-" + std::to_string(beacons_) + ".png?run=" + run_), strangers_.ip(i)));
    }
  }
  // Runs the loop until `done` holds (or `timeoutMs` passes), the strangers naming a new picture each
  // every second meanwhile, as their beacons do.
  template <typename F>
  bool whileStrangersBeacon(ImageCache& cache, F done, int timeoutMs) {
    std::int64_t next = g_get_monotonic_time();
    return runUntil([&] {
      if (g_get_monotonic_time() >= next) {
        strangersBeacon(cache);
        next += 1'000'000;
      }
      return done();
    }, timeoutMs);
  }
  // The strangers' pictures not ended: still waiting for a turn (none of them comes).
  int strangersWaiting() const {
    return static_cast<int>(std::count_if(named_.begin(), named_.end(), [](const auto& n) { return !n->ended(); }));
  }
  // The phone names its picture.
  NamedPicture phonesPicture(ImageCache& cache) const {
    return NamedPicture(cache, phone_.url("/me.png?run=" + run_), phone_.ip(0));
  }
  std::string failure(const char* what) const {
    return "the phone's " + std::to_string(phone_.answerBytes()) + "-byte picture at 24 KB/s " + what + " (" +
           std::to_string(phone_.requests) + " requests)";
  }

  SlowSenders strangers_{6, 40};
  SlowLinkPhone phone_{"127.0.0.101"};
  const std::string run_ = std::to_string(++testRun);
  std::vector<std::unique_ptr<NamedPicture>> named_;
  int beacons_ = 0;
};

// The strangers' pictures wait for their turn all through the phone's transfer (one stranger holds
// the turn when the phone names its picture, and they name more every second). At the pace it
// keeps, the phone's transfer brings the answer it declared within the deadline, so it is not cut.
// The deadline is longer than the shipped one (20 s) so that late reads on a loaded machine do not
// make the pace seem to miss it.
TEST_F(SlowLinkBesideStrangers, ItsTransferIsNotCutWhileStrangersWaitWhenItsPaceEndsItInTime) {
  auto& cache = makeCache([](ImageCacheSettings& s) { s.fetchDeadline = std::chrono::seconds(30); });
  strangersBeacon(cache);
  ASSERT_TRUE(testing::DrainPictureWorkers());  // one stranger's picture holds the turn, the others wait
  const NamedPicture picture = phonesPicture(cache);
  ASSERT_TRUE(whileStrangersBeacon(cache, [&] { return picture.ended(); }, 90'000)) << failure("did not end within 90 s");
  EXPECT_TRUE(**picture.came) << failure("was cut while the strangers waited");
  EXPECT_EQ(phone_.requests, 1);
  EXPECT_GT(strangersWaiting(), 0) << "no stranger's picture waited for a turn while the phone's came";
}

// Past its deadline (here a quarter of what the transfer takes) the phone's transfer runs on to its
// end while nobody waits for a turn: each stranger's picture was cut (at its grace while others
// waited, or at its deadline, as a byte a second is no progress), and their sources wait after
// that failure, here longer than the test, whatever they name meanwhile.
TEST_F(SlowLinkBesideStrangers, ItsTransferRunsPastTheDeadlineToItsEndOnceNobodyWaits) {
  auto& cache = makeCache([](ImageCacheSettings& s) {
    s.fetchDeadline = std::chrono::seconds(4);
    s.failedPictureWait = std::chrono::minutes(5);
  });
  strangersBeacon(cache);
  ASSERT_TRUE(runUntil([&] { return strangersWaiting() == 0; }, 60'000))
      << strangersWaiting() << " strangers' pictures held or waited for their turn for a minute";
  for (const auto& picture : named_) EXPECT_FALSE(picture->came->value_or(true));
  const NamedPicture picture = phonesPicture(cache);
  ASSERT_TRUE(whileStrangersBeacon(cache, [&] { return picture.ended(); }, 90'000)) << failure("did not end within 90 s");
  EXPECT_TRUE(**picture.came) << failure("was cut at its deadline while nobody waited");
  EXPECT_EQ(phone_.requests, 1);
}

// Sixty strangers on the LAN each name a picture they serve a byte a second; then a phone that
// does not play names its own. A source not served yet goes before those served, the one named
// last first: the phone's picture is asked for within 30 s.
TEST_F(CacheBudgets, SlowStrangersDelayAPhoneThatDoesNotPlayByLessThanThirtySeconds) {
  auto& cache = makeCache();
  SlowSenders strangers(60, 110);
  PictureServer phone("127.0.0.99");
  const std::string run = std::to_string(++testRun);
  const auto named = strangersNameTheirPictures(cache, strangers, run);
  ASSERT_FALSE(HasFailure());
  NamedPicture player(cache, phone.url("/pic.png?run=" + run), "127.0.0.99");
  EXPECT_TRUE(runUntil([&] { return phone.requests > 0; }, 30'000))
      << "the phone's picture was not asked for within 30 s; strangers connected to meanwhile: "
      << strangers.contacted();
  ASSERT_TRUE(runUntil([&] { return player.ended(); }, 30'000));
  EXPECT_TRUE(player.came->value_or(false)) << "the phone's picture did not come";
}


// A `w` x `h` camera-like JPEG (soft fields, 4:2:0, quality 90), baseline or progressive; or, with
// `cmyk`, an Adobe CMYK one (no subsampling) as print software and some devices write.
std::vector<std::uint8_t> cameraJpeg(int w, int h, bool progressive, bool cmyk = false) {
  const int channels = cmyk ? 4 : 3;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * channels);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = &pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * channels];
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = row + static_cast<std::size_t>(x) * channels;
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = 128;
      // Adobe's inverted inks: 255 is none. The left half has none (white), the right a gradient.
      if (cmyk && x < w / 2) p[0] = p[1] = p[2] = 255;
      if (cmyk) p[3] = 255;
    }
  }
  tjhandle encoder = tjInitCompress();
  unsigned char* encoded = nullptr;
  unsigned long size = 0;
  const int done = tjCompress2(encoder, pixels.data(), w, w * channels, h, cmyk ? TJPF_CMYK : TJPF_RGB, &encoded, &size,
                               cmyk ? TJSAMP_444 : TJSAMP_420, 90, progressive ? TJFLAG_PROGRESSIVE : 0);
  EXPECT_EQ(done, 0) << tjGetErrorStr2(encoder);
  std::vector<std::uint8_t> jpeg(encoded, encoded + size);
  tjFree(encoded);
  tjDestroy(encoder);
  return jpeg;
}

// What a decode may cost is judged by what it holds, not by one pixel count: a baseline camera
// photo of any ordinary size costs little (it is drawn a row of blocks at a time, at 1/2 to 1/8
// scale), a progressive or arithmetic one holds two bytes of coefficients per pixel and component.
// The strangers' limits take a 12-megapixel progressive photo, not a 24-megapixel one; the user's
// own take that too. A dear arithmetic JPEG of 2048 x 2048 is within both (its CPU is what the
// budget charges); a 40-megapixel grey progressive bomb is not within the strangers' limits.
TEST(PictureCost, ADecodeIsJudgedByWhatItHoldsNotByItsPixelCount) {
  PictureRequest own;
  own.own = true;
  const PictureRequest stranger;
  struct Row {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool forStrangers;
    bool forTheUser;
  };
  const std::vector<Row> rows = {
      {"baseline 4000 x 3000", cameraJpeg(4000, 3000, false), true, true},
      {"baseline 6000 x 4000", cameraJpeg(6000, 4000, false), true, true},
      {"progressive 4000 x 3000", cameraJpeg(4000, 3000, true), true, true},
      {"progressive 6000 x 4000", cameraJpeg(6000, 4000, true), false, true},
      {"CMYK progressive 2048 x 2048", cameraJpeg(2048, 2048, true, true), true, true},
      {"dear arithmetic 2048 x 2048", testing::dearNoiseJpeg(2048, 7), true, true},
      {"grey progressive 6320 x 6320", testing::greyProgressiveJpeg(6320), false, true},
      {"claiming 60000 x 60000", testing::jpegClaiming(60000, 60000), false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto forStrangers = decodePicture(row.bytes.data(), row.bytes.size(), pictureDecodeLimits(stranger),
                                            std::nullopt, /*headerOnly=*/true);
    const auto forTheUser = decodePicture(row.bytes.data(), row.bytes.size(), pictureDecodeLimits(own), std::nullopt,
                                          /*headerOnly=*/true);
    EXPECT_EQ(static_cast<bool>(forStrangers), row.forStrangers) << (forStrangers ? "" : forStrangers.error);
    EXPECT_EQ(static_cast<bool>(forTheUser), row.forTheUser) << (forTheUser ? "" : forTheUser.error);
  }
}

// The user's own camera photos (4000 x 3000 and 6000 x 4000, baseline and progressive) show at the
// size they are drawn, decoded in the picture helper; a stranger's do as far as the strangers'
// limits go, and a CMYK JPEG from a device is a picture like any other.
TEST_F(CacheBudgets, CameraPhotosAndCmykJpegsShow) {
  auto& cache = makeCacheOfTwoTurns();  // what they cost is not what this is about
  PictureServer server;
  const BackendAt backend(server.url(""));  // the user's own pictures are on the backend's storage
  const std::string run = std::to_string(++testRun);
  struct Row {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool own;
    bool shows;
  };
  std::vector<Row> rows;
  rows.push_back({"the user's baseline 4000 x 3000", cameraJpeg(4000, 3000, false), true, true});
  rows.push_back({"the user's progressive 4000 x 3000", cameraJpeg(4000, 3000, true), true, true});
  rows.push_back({"the user's baseline 6000 x 4000", cameraJpeg(6000, 4000, false), true, true});
  rows.push_back({"the user's progressive 6000 x 4000", cameraJpeg(6000, 4000, true), true, true});
  rows.push_back({"a stranger's baseline 6000 x 4000", cameraJpeg(6000, 4000, false), false, true});
  rows.push_back({"a stranger's progressive 4000 x 3000", cameraJpeg(4000, 3000, true), false, true});
  rows.push_back({"a stranger's progressive 6000 x 4000", cameraJpeg(6000, 4000, true), false, false});
  rows.push_back({"a device's CMYK JPEG", cameraJpeg(2048, 2048, true, true), false, true});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string path = "/photo-" + run + "-" + std::to_string(i) + ".jpg";
    server.jpegs[path] = rows[i].bytes;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    PictureRequest request;
    request.own = rows[i].own;
    request.announcedBy = rows[i].own ? std::nullopt : std::optional<std::string>("127.0.0.1");
    // Each stranger's row from an account of its own: one refused does not make the next wait.
    if (!rows[i].own) request.account = "account-" + std::to_string(i);
    request.side = 1000;
    const auto picture = loadWith(cache, server.url("/photo-" + run + "-" + std::to_string(i) + ".jpg"), request, 60'000);
    EXPECT_EQ(static_cast<bool>(picture), rows[i].shows);
    if (!picture) continue;
    EXPECT_EQ(std::max(picture->get_width(), picture->get_height()), 1024) << "kept at the size it is drawn";
  }
  // The CMYK picture's colours: its first pixel (no ink) is white, not black or inverted.
  PictureRequest device;
  device.announcedBy = "127.0.0.1";
  device.account = "account-" + std::to_string(rows.size() - 1);
  device.side = 1000;
  const auto cmyk = cache.cached(server.url("/photo-" + run + "-" + std::to_string(rows.size() - 1) + ".jpg"), device);
  ASSERT_TRUE(cmyk);
  EXPECT_GT(cmyk->get_pixels()[0], 200);
}

// A fetch that two views wait on (a phone's radar pill and then its slot card) goes on when the
// first lets go of it: the second gets the picture. One that every view asking let go of before
// its turn is not fetched.
TEST_F(CacheBudgets, AFetchAnotherViewWaitsOnStaysWhenTheFirstLetsGo) {
  auto& cache = makeCacheOfTwoTurns();
  PictureServer server;
  const std::string run = std::to_string(++testRun);
  // Two fetches held: the next ones wait for a turn.
  int heldEnded = 0;
  for (int i = 0; i < 2; ++i) {
    cache.load(server.url("/held/" + run + "-" + std::to_string(i) + ".png"), [&](Glib::RefPtr<Gdk::Pixbuf>) { ++heldEnded; },
               namedBy("127.0.0.1"));
  }
  ASSERT_TRUE(runUntil([&] { return server.heldNow() == 2; }));
  const std::string shared = server.url("/pic/shared-" + run + ".png");
  const std::string dropped = server.url("/pic/dropped-" + run + ".png");
  std::optional<bool> pill, card, gone;
  cache.load(shared, [&](Glib::RefPtr<Gdk::Pixbuf> p) { pill = static_cast<bool>(p); }, namedBy("127.0.0.1"));
  cache.load(shared, [&](Glib::RefPtr<Gdk::Pixbuf> p) { card = static_cast<bool>(p); }, namedBy("127.0.0.1"));
  cache.load(dropped, [&](Glib::RefPtr<Gdk::Pixbuf> p) { gone = static_cast<bool>(p); }, namedBy("127.0.0.1"));
  cache.release(shared);   // the pill went; the card still waits
  cache.release(dropped);  // its only view went
  server.answerHeld();
  server.answerHeld();
  ASSERT_TRUE(runUntil([&] { return card.has_value() && gone.has_value(); }));
  EXPECT_TRUE(*card) << "the card did not get the picture the pill asked for first";
  const auto asked = [&](const std::string& address) {
    const std::string path = address.substr(server.url("").size());
    return std::count(server.paths.begin(), server.paths.end(), path);
  };
  EXPECT_EQ(asked(shared), 1);
  EXPECT_EQ(asked(dropped), 0) << "a picture every view let go of before its turn was fetched";
  EXPECT_FALSE(*gone);
  EXPECT_TRUE(runUntil([&] { return heldEnded == 2; }));
}

// Eight phones name their avatars in their beacons, so their radar pills ask first (as strangers'
// pictures, on the strangers' budget, which the radar spent: they wait in the queue); then all
// eight take slots at once and their cards ask for the same pictures as playing phones' while the
// pills let go. Every card gets
// its picture within 10 s on the players' own budget (the shipped one), while a stranger's picture
// still waits for the strangers' budget.
TEST_F(CacheBudgets, PhonesThatTakeTheirSlotsTogetherAllGetTheirAvatars) {
  // The strangers' budget: room for one turn (whatever the radar's first picture costs, a turn's
  // reserve is no longer there), and nothing gained back within the test.
  auto& cache = makeCache([](ImageCacheSettings& s) {
    s.strangerBudget.cpuCapacity = 2.0;
    s.strangerBudget.cpuPerTurn = 2.0;
    s.strangerBudget.cpuPerSecond = 0;
  });
  PictureServer server;
  const std::string run = std::to_string(++testRun);
  ASSERT_TRUE(loadWith(cache, server.url("/pic/radar-" + run + ".png"), namedBy("127.0.0.1"))) << "the radar's first";
  constexpr int kPhones = 8;
  std::vector<std::string> addresses;
  for (int i = 0; i < kPhones; ++i) addresses.push_back(server.url("/pic/avatar-" + run + "-" + std::to_string(i) + ".png"));
  for (const auto& address : addresses) cache.load(address, [](Glib::RefPtr<Gdk::Pixbuf>) {}, namedBy("127.0.0.1"));
  // The pills' pictures wait in the queue for the strangers' budget.
  ASSERT_TRUE(testing::DrainPictureWorkers());
  testing::RunMainLoopUntil([] { return false; }, 500);
  ASSERT_EQ(server.requests, 1) << "the pills' pictures were fetched with the strangers' budget spent";
  std::vector<std::optional<bool>> cards(kPhones);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    PictureRequest card = namedBy("127.0.0.1");
    card.playing = true;
    cache.load(addresses[i], [&cards, i](Glib::RefPtr<Gdk::Pixbuf> p) { cards[i] = static_cast<bool>(p); }, card);
    cache.release(addresses[i]);  // the pill gave way to the card
  }
  const auto shown = [&] { return std::count(cards.begin(), cards.end(), std::optional<bool>(true)); };
  runUntil([&] { return shown() == kPhones; }, 10'000);
  EXPECT_EQ(shown(), kPhones) << "avatars missing on the slot cards (" << server.requests << " fetched)";
  // The strangers' budget still holds for a stranger's picture.
  const int before = server.requests;
  bool ended = false;
  cache.load(server.url("/pic/stranger-" + run + ".png"), [&](Glib::RefPtr<Gdk::Pixbuf>) { ended = true; },
             namedBy("127.0.0.1"));
  ASSERT_TRUE(testing::DrainPictureWorkers());
  testing::RunMainLoopUntil([] { return false; }, 1000);
  EXPECT_EQ(server.requests, before) << "a stranger's picture was fetched with the strangers' budget spent";
  EXPECT_FALSE(ended);
}

// Which source's picture goes next, by how long each waited: a playing phone first; sources never
// served before those served; of those never served, the one that came first and the one that came
// last in turn; then the one served longest ago.
TEST(PictureTurns, TheSourceThatWaitedLongestGoesNext) {
  using pictures::TurnCandidate;
  const TurnCandidate servedAt1{false, 1, 0}, servedAt5{false, 5, 0}, namedAt3{false, std::nullopt, 3},
      namedAt9{false, std::nullopt, 9}, playingServed{true, 7, 0};
  struct Row {
    const char* what;
    std::vector<TurnCandidate> queue;
    bool newestFirst;
    std::size_t next;
  };
  const std::vector<Row> rows = {
      {"a source never served before those served", {servedAt1, namedAt9}, false, 1},
      {"of sources never served, the one that came first", {namedAt9, namedAt3}, false, 1},
      {"of sources never served, the one that came last on the other turns", {namedAt3, namedAt9}, true, 1},
      {"of sources served, the one served longest ago", {servedAt5, servedAt1}, true, 1},
      {"a playing phone before all", {namedAt3, servedAt1, playingServed}, false, 2},
      {"of one source's pictures, the one queued first", {servedAt1, servedAt1}, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(pictures::nextTurn(row.queue, row.newestFirst), row.next);
  }
}

// A phone that named its picture before a stream of strangers (one new every 5 s, a turn every
// 11 s as a spent budget gives them) gets its turn within 30 s, counted on a clock of the test's:
// the newcomers that keep coming never go before it every time (never, when the one come last
// always went first). Beside them strangers served before keep naming pictures.
TEST(PictureTurns, AStreamOfNewStrangersDoesNotStarveAPhoneThatCameBefore) {
  struct Queued {
    std::string source;
  };
  std::vector<Queued> queue;
  std::map<std::string, std::uint64_t> named, served;
  std::uint64_t namings = 0, turns = 0;
  const auto name = [&](const std::string& source) {
    if (!named.contains(source) && !served.contains(source)) named[source] = ++namings;
    queue.push_back({source});
  };
  // Strangers already served keep naming pictures; then the phone; then a new stranger every 5 s.
  for (int i = 0; i < 6; ++i) {
    name("old-" + std::to_string(i));
    served["old-" + std::to_string(i)] = ++turns;
    named.erase("old-" + std::to_string(i));
    name("old-" + std::to_string(i));
  }
  name("phone");
  std::optional<int> phoneServedAt;
  pictures::TurnOrder order;
  for (int second = 0; second <= 120 && !phoneServedAt; ++second) {
    if (second % 5 == 0) name("new-" + std::to_string(second));
    if (second % 11 != 0 || queue.empty()) continue;
    std::vector<pictures::TurnCandidate> candidates;
    for (const Queued& q : queue) {
      pictures::TurnCandidate c;
      if (served.contains(q.source)) c.sourceServed = served[q.source];
      else c.sourceNamed = named[q.source];
      candidates.push_back(c);
    }
    const std::size_t next = order.next(candidates);
    const std::string source = queue[next].source;
    queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(next));
    served[source] = ++turns;
    named.erase(source);
    if (source == "phone") phoneServedAt = second;
  }
  ASSERT_TRUE(phoneServedAt) << "the phone was not served in 120 s";
  EXPECT_LE(*phoneServedAt, 30);
}

}  // namespace
}  // namespace kestrune
