#include "app/core/pictures/image_cache.h"

#include <fcntl.h>
#include <gio/gunixoutputstream.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <utime.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "core/src/common/ascii_number.h"
#include "app/core/cloud/backend_config.h"
#include "app/core/pictures/failure_wait.h"
#include "app/core/pictures/picture_address_rule.h"
#include "app/core/pictures/turn_order.h"
#include "app/core/util/device_fetch_address.h"
#include "app/core/util/image_decode.h"
#include "core/src/common/log_domains.h"

namespace kestrune {

namespace {
// Limits for pictures from web addresses: a banner or an avatar is never larger than this, so
// anything bigger is refused rather than fetched or decoded into memory.
constexpr gsize kMaxPictureBytes = 16 * 1024 * 1024;
// What a decode may cost (see ImageDecodeLimits): every format is read straight into the size it
// is kept at, so pixels bound only the work, the same for everybody (a 24-megapixel camera photo
// shows whoever named it). What a decoder holds for the whole picture at once (a progressive
// JPEG's coefficients) is bounded lower for strangers, whose decodes share one budget: a
// 12-megapixel progressive photo (36 MB of coefficients) passes, a 40-megapixel one does not. The
// user's own pictures may hold as much as a 24-megapixel progressive photo without subsampling.
constexpr std::int64_t kMaxPicturePixels = 40'000'000;
constexpr std::size_t kMaxStrangersHeldBytes = 40u * 1024 * 1024;
constexpr std::size_t kMaxOwnHeldBytes = 160u * 1024 * 1024;
constexpr gsize kPictureReadChunk = 64 * 1024;
constexpr int kMaxPictureRedirects = 5;
constexpr int kOwnPictureHelperCpuSeconds = 8;

// Pictures are kept in memory at the size the views that ask draw them (at most 2048 x 2048):
// a cache filled by whatever addresses phones announce must not grow by 160 MB per entry, nor
// hold two dozen backgrounds at 2048 x 2048 for tiles a hundred pixels wide.

}  // namespace

ImageDecodeLimits pictureDecodeLimits(const PictureRequest& request) {
  ImageDecodeLimits limits;
  limits.maxBytes = kMaxPictureBytes;
  limits.maxPixels = kMaxPicturePixels;
  limits.maxHeldBytes = request.own ? kMaxOwnHeldBytes : kMaxStrangersHeldBytes;
  // The user's own photo may take a slow computer several seconds to decode (a 24 Mpx progressive
  // JPEG takes about half a second of a fast core): it is charged to their own budget, and a
  // stranger's picture still gets the strangers' two seconds.
  if (request.own) limits.helperCpuSeconds = kOwnPictureHelperCpuSeconds;
  return limits;
}

namespace {

ImageDecodeLimits webPictureLimits(const PictureRequest& request) { return pictureDecodeLimits(request); }

int keptSide(const PictureRequest& request) { return keptPictureSide(request.thumbnail, request.side); }
ImageBox keptBox(const PictureRequest& request) { return {keptSide(request), keptSide(request)}; }

// How far into a stranger's answer its header is looked for: a picture whose header claims more
// pixels than its limit is refused there, before the rest of its body is read and held (an
// oversized upload padded to the byte cap cost 16 MB in the program and as much in its helper).
constexpr gsize kHeaderProbeBytes = 256 * 1024;
// What of an answer is held in memory while it is read: its first bytes, where the header is looked
// for. Past them (and a stranger's header found) the answer goes to a staged file beside its disk
// copy as it comes, so the program never holds a large picture's bytes beside its decoding helper.
constexpr gsize kHeldAnswerBytes = kHeaderProbeBytes;

// What the bytes so far at the start of a stranger's answer say of its header, read for the header
// alone (which takes no pixel memory: the pixels are the helper's).
enum class HeaderSoFar { notWhole, withinLimits, claimsTooMuch };
HeaderSoFar headerSoFar(const GByteArray* body, const PictureRequest& request) {
  // The first kHeaderProbeBytes only: a header past them is not looked for.
  const gsize looked = std::min<gsize>(body->len, kHeaderProbeBytes);
  const auto header = decodePicture(body->data, looked, webPictureLimits(request), std::nullopt, /*headerOnly=*/true);
  if (header) return HeaderSoFar::withinLimits;
  // The decoders' word for a header that claims more than the limits.
  return header.error == "The image is too large." ? HeaderSoFar::claimsTooMuch : HeaderSoFar::notWhole;
}

std::string memoryKey(const std::string& address, int side) { return std::to_string(side) + " " + address; }
// The address a memory key is for: a picture that failed at one size fails at every size.
std::string addressOfKey(const std::string& key) { return key.substr(key.find(' ') + 1); }

bool onBackendOrigin(const std::string& address) { return pictures::onBackendStorage(address); }

// The rule a hop to `url` is held to (the `announcedBy` of `mayFetchPictureFrom`), told by the hop's
// own address (see app/core/pictures/picture_address_rule.h).
std::optional<std::string> connectionRule(const std::string& url, const PictureRequest& request) {
  return pictures::hopRule(url, request.announcedBy);
}

// The request as the address makes it: whoever named it, an address off the backend's own origin
// is connected to under the strangers' rule (with no address of its own unless a device was heard
// naming it).
PictureRequest heldRequest(const std::string& address, const PictureRequest& asked) {
  PictureRequest request = asked;
  if (!request.announcedBy && pictures::isStrangersPicture(address, std::nullopt)) request.announcedBy = "";
  return request;
}

// Whom a stranger's picture is charged to: the account whose row named it, the device that named
// it, or else the host the picture is on (a device heard on the relay, a row that does not say whose
// it is); on the backend's own origin, which every account's uploads share, the picture's address.
std::string pictureSource(const std::string& address, const PictureRequest& request) {
  if (!request.account.empty()) return "account " + request.account;
  if (request.announcedBy && !request.announcedBy->empty()) return "device " + *request.announcedBy;
  if (onBackendOrigin(address)) return "address " + address;
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  if (uri) g_uri_unref(uri);
  for (char& c : host) c = g_ascii_tolower(c);
  return "host " + host;
}

// Strangers' pictures kept past this many bytes are let go (those no view draws, the least
// recently used first) before a new turn is given; past the budget's own bound, turns wait.
constexpr std::size_t kStrangerTrimBytes = 16u * 1024 * 1024;

// How many sources the queue remembers having served (the one served longest ago is forgotten).
constexpr std::size_t kMaxServedSources = 512;
constexpr guint kSlowTransferCheckMs = 250;

// Whether a host is written as this machine: a name under "localhost", or a loopback or
// unspecified address in any spelling (IPv4 written as IPv6 too: "::ffff:127.0.0.1"). What a name
// resolves to, and this machine's other addresses, are checked when connecting.
bool namesThisMachine(const std::string& host) {
  std::string lower = host;
  for (char& c : lower) c = g_ascii_tolower(c);
  while (!lower.empty() && lower.back() == '.') lower.pop_back();
  if (lower == "localhost" || lower.ends_with(".localhost")) return true;
  if (GInetAddress* ip = g_inet_address_new_from_string(lower.c_str())) {
    GInetAddress* plain = plainInetAddress(ip);
    const bool local = g_inet_address_get_is_loopback(plain) || g_inet_address_get_is_any(plain);
    g_object_unref(plain);
    g_object_unref(ip);
    return local;
  }
  return false;
}

// A host that is written as a number but not as a plain IPv4 or IPv6 address: resolvers read
// "2130706433" or "0x7f.1" as an address, so nothing can be told about where it leads.
bool isOddNumericHost(const std::string& host) {
  if (g_hostname_is_ip_address(host.c_str())) return false;
  const bool numeric = host.find_first_not_of("0123456789abcdefABCDEFxX.") == std::string::npos;
  return numeric && host.find_first_of("0123456789") != std::string::npos;
}

}  // namespace

bool mayFetchPictureFrom(const std::string& address, const std::optional<std::string>& announcedBy) {
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  const bool hasUserInfo = g_uri_get_userinfo(uri) != nullptr;
  g_uri_unref(uri);
  if (host.empty() || hasUserInfo || (scheme != "https" && scheme != "http")) return false;
  if (!announcedBy) return !checkBackendUrl(address);  // https, or plain http to this machine
  if (isOddNumericHost(host)) return false;
  const bool senderIsHere = namesThisMachine(*announcedBy);
  if (namesThisMachine(host)) return senderIsHere;
  if (scheme == "https") return true;
  return host == *announcedBy;
}

namespace {

// The disk copy of a picture, decoded (the helper reads the file); on a worker thread.
ValueOrError<DecodedPicture> decodeDiskCopy(const std::string& file, const PictureRequest& request, double* cpuSeconds) {
  auto decoded = decodePictureFileIsolated(file, webPictureLimits(request), keptBox(request), cpuSeconds);
  if (decoded) g_utime(file.c_str(), nullptr);  // used now: the pruning takes the oldest files first
  return decoded;
}

// What a file takes on disk, in whole blocks.
std::uint64_t diskSpace(std::uint64_t bytes) { return (bytes + 4095) / 4096 * 4096; }

// A cache file's name: the 64 hex digits of a SHA-256, or that with the temporary suffix a write
// that never finished left behind.
enum class CacheName { picture, leftover, foreign };
CacheName cacheNameKind(const std::string& name) {
  const bool hashed = name.size() >= 64 && name.find_first_not_of("0123456789abcdef") >= 64;
  if (!hashed) return CacheName::foreign;
  if (name.size() == 64) return CacheName::picture;
  return name[64] == '.' ? CacheName::leftover : CacheName::foreign;
}

}  // namespace

// The disk cache: its files, what they take and the budget. Used on the picture workers (one
// lock around every store and prune) and shared with the jobs that outlive a change of folder.
class ImageCache::Disk {
 public:
  Disk(std::string dir, std::uint64_t budget) : dir_(std::move(dir)), budget_(budget) {}

  std::string pathFor(const std::string& address) const {
    gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, address.c_str(), -1);
    gchar* path = g_build_filename(dir_.c_str(), hash, nullptr);
    std::string out = path;
    g_free(path);
    g_free(hash);
    return out;
  }

  // Brings the folder within the budget (at start).
  void prune() {
    std::lock_guard lock(mutex_);
    pruneLocked(budget_);
  }

  // Writes a picture's bytes beside its disk copy (`file`), under a name of their own, before they
  // are known to be a picture: the helper decodes them from there, and the program need not hold
  // them meanwhile. They count against the budget like a kept file; the oldest files that would
  // take the folder over it go first. Empty when they could not be written (or are larger than
  // the whole budget).
  std::string stage(const std::string& file, const std::uint8_t* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    const std::uint64_t space = diskSpace(size);
    if (space > budget_) return {};
    if (!total_ || *total_ + space > budget_) pruneLocked(budget_ - space);
    g_mkdir_with_parents(dir_.c_str(), 0700);
    const std::string staged = file + ".staged-" + std::to_string(++stagedCount_);
    if (!g_file_set_contents(staged.c_str(), reinterpret_cast<const gchar*>(data), static_cast<gssize>(size), nullptr)) {
      return {};
    }
    *total_ += space;
    staged_[staged] = space;
    return staged;
  }

  // A staged file for bytes written as they come (an answer being read); its space is counted once it
  // is whole (`stagedWhole`). -1 when it cannot be made.
  int openStaged(const std::string& file, std::string* staged) {
    std::lock_guard lock(mutex_);
    g_mkdir_with_parents(dir_.c_str(), 0700);
    *staged = file + ".staged-" + std::to_string(++stagedCount_);
    const int fd = g_open(staged->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) staged_[*staged] = 0;
    return fd;
  }

  // The staged file holds all its bytes: they count against the budget, the oldest files that
  // would take the folder over it going first.
  void stagedWhole(const std::string& staged, std::size_t size) {
    std::lock_guard lock(mutex_);
    const auto it = staged_.find(staged);
    if (it == staged_.end()) return;
    const std::uint64_t space = diskSpace(size);
    if (!total_ || *total_ + space > budget_) pruneLocked(budget_ > space ? budget_ - space : 0);
    *total_ += space;
    it->second = space;
  }

  // The staged bytes were a picture: they become its disk copy.
  void keepStaged(const std::string& staged, const std::string& file) {
    std::lock_guard lock(mutex_);
    if (staged_.erase(staged) == 0) return;
    if (g_rename(staged.c_str(), file.c_str()) != 0) g_remove(staged.c_str());
  }

  // They were not: they go.
  void dropStaged(const std::string& staged) {
    std::lock_guard lock(mutex_);
    const auto it = staged_.find(staged);
    if (it == staged_.end()) return;
    if (g_remove(staged.c_str()) == 0 && total_) *total_ -= std::min(*total_, it->second);
    staged_.erase(it);
  }

 private:
  // Counts the folder's cache files and removes the least recently used until at most `target`
  // bytes are left (and every leftover of an unfinished write). Other files are left alone.
  void pruneLocked(std::uint64_t target) {
    struct File {
      std::string path;
      std::int64_t used;
      std::uint64_t space;
    };
    std::vector<File> files;
    std::uint64_t total = 0;
    if (GDir* dir = g_dir_open(dir_.c_str(), 0, nullptr)) {
      while (const char* name = g_dir_read_name(dir)) {
        const CacheName kind = cacheNameKind(name);
        if (kind == CacheName::foreign) continue;
        gchar* path = g_build_filename(dir_.c_str(), name, nullptr);
        GStatBuf info{};
        if (kind == CacheName::leftover) {
          // Bytes staged for a decode under way are counted and stay; other leftovers go.
          if (const auto staged = staged_.find(path); staged != staged_.end()) {
            total += staged->second;
          } else {
            g_remove(path);
          }
        } else if (g_lstat(path, &info) == 0 && S_ISREG(info.st_mode)) {
          files.push_back({path, static_cast<std::int64_t>(info.st_mtime), diskSpace(info.st_size)});
          total += files.back().space;
        }
        g_free(path);
      }
      g_dir_close(dir);
    }
    if (total > target) {
      std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.used < b.used; });
      for (const File& file : files) {
        if (total <= target) break;
        if (g_remove(file.path.c_str()) == 0) total -= file.space;
      }
    }
    total_ = total;
  }

  std::mutex mutex_;
  const std::string dir_;
  const std::uint64_t budget_;
  std::optional<std::uint64_t> total_;
  // Staged bytes (see `stage`) and the space each takes.
  std::map<std::string, std::uint64_t> staged_;
  std::uint64_t stagedCount_ = 0;
};

// One fetch: the answer's body is read in chunks and given up as soon as it passes the cap. It
// grows in one buffer sized by the declared length when there is one, so an 11 MB answer takes
// 11 MB, not the 16 + 8 MB of a buffer doubling on the way.
struct ImageCache::Fetch {
  ImageCache* cache = {};
  std::string key = {};
  std::string address = {};  // the address asked for (the disk copy is kept under it)
  std::string url = {};      // where this hop goes
  PictureRequest request = {};
  int hops = 0;
  GByteArray* body = nullptr;
  GInputStream* stream = nullptr;
  // The hop's own session when a device named the picture: it connects only where the device may
  // send this program (see `deviceFetchConnectable`), and on a connection of its own.
  SoupSession* deviceSession = nullptr;
  // The address the hop's host name was resolved to and checked at, when it was checked before the
  // request (see `fetchHop`): the request goes there, also through a proxy.
  std::string checkedAddress = {};
  // Cancelled when the deadline passes: the request, or the read waiting for the next chunk, ends.
  GCancellable* cancel = g_cancellable_new();
  GSource* deadline = nullptr;
  // A stranger's transfer: whom it is charged to, and what it brought since its turn began (the
  // cache watches it while others wait).
  std::string source = {};
  bool watched = false;
  std::int64_t turnStartUs = 0;
  std::uint64_t received = 0;
  std::uint64_t receivedAtDeadline = 0;  // what it had brought when its deadline last passed
  goffset declaredLength = -1;           // the answer's, when it declared one
  // Past its first kHeaderProbeBytes the answer is not held in memory: it goes to a staged file
  // beside its disk copy as it comes (`staged`, in `stagedIn`), written by `staging`.
  std::shared_ptr<Disk> stagedIn = {};
  std::string staged = {};
  GOutputStream* staging = nullptr;
  GBytes* writing = nullptr;  // the piece being written
  bool answered = false;  // an answer's head came
  bool refused = false;   // refused for what the answer is (not an image, too large)
  bool headerChecked = false;  // a stranger's: the size its header announces is within the limit
  ~Fetch() {
    if (watched) cache->transfers_.erase(this);
    if (deadline) {
      g_source_destroy(deadline);
      g_source_unref(deadline);
    }
    g_object_unref(cancel);
    if (stream) g_object_unref(stream);
    if (deviceSession) g_object_unref(deviceSession);
    if (body) g_byte_array_unref(body);
    if (writing) g_bytes_unref(writing);
    if (staging) g_object_unref(staging);  // closes the file
    if (!staged.empty()) stagedIn->dropStaged(staged);
  }
  void startDeadline(std::chrono::milliseconds after) {
    deadline = g_timeout_source_new(static_cast<guint>(after.count()));
    // The source goes with the fetch (see the destructor), so it never outlives `this`.
    g_source_set_callback(
        deadline,
        [](gpointer data) -> gboolean {
          auto* fetch = static_cast<Fetch*>(data);
          if (fetch->cache->deadlinePassed(*fetch)) return G_SOURCE_CONTINUE;
          g_cancellable_cancel(fetch->cancel);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(deadline, g_main_context_get_thread_default());
  }
  // Over: the cache hands its turn on. Refused for what the answer is; else a passing failure when
  // it cost something (an answer that was not the picture came, or the transfer was cut or ran out
  // of time); one refused before a connection was made, or that found nobody to answer, cost nothing.
  void end(Glib::RefPtr<Gdk::Pixbuf> picture = {}) {
    using pictures::FetchFailure;
    const FetchFailure kind = refused                                             ? FetchFailure::refused
                              : answered || g_cancellable_is_cancelled(cancel) ? FetchFailure::passing
                                                                                : FetchFailure::unreached;
    cache->fetchEnded(key, source, request, picture, kind);
  }
};

ImageCache& ImageCache::instance() {
  static ImageCache cache;
  return cache;
}

ImageCache::ImageCache(ImageCacheSettings settings)
    : memoryBudget_(settings.memoryBudget),
      diskBudget_(settings.diskBudget),
      fetchDeadline_(settings.fetchDeadline),
      failedPictureWait_(settings.failedPictureWait),
      slowTransferGrace_(settings.slowTransferGrace),
      budget_(settings.strangerBudget),
      playersBudget_(settings.playersBudget) {
  std::string path = std::move(settings.directory);
  if (path.empty()) {
    gchar* dir = g_build_filename(g_get_user_cache_dir(), "kestrune", "images", nullptr);
    path = dir;
    g_free(dir);
  }
  session_ = soup_session_new_with_options("timeout", 20, "idle-timeout", 30, nullptr);
  setDirectory(std::move(path));
}

ImageCache::~ImageCache() {
  if (budgetWait_ != 0) g_source_remove(budgetWait_);
  if (slowWatch_ != 0) g_source_remove(slowWatch_);
  if (session_) g_object_unref(session_);
}

void ImageCache::setDirectory(std::string dir) {
  dir_ = std::move(dir);
  memory_.clear();
  memoryBytes_ = 0;
  disk_ = std::make_shared<Disk>(dir_, diskBudget_);
  // What earlier runs left is pruned off the UI thread.
  std::function<bool()> prune = [disk = disk_] {
    disk->prune();
    return true;
  };
  runOnPictureWorker(std::move(prune), std::function<void(bool)>([](bool) {}));
}

Glib::RefPtr<Gdk::Pixbuf> ImageCache::cached(const std::string& address, bool thumbnail) const {
  PictureRequest request;
  request.thumbnail = thumbnail;
  return cached(address, request);
}

Glib::RefPtr<Gdk::Pixbuf> ImageCache::cached(const std::string& address, const PictureRequest& request) const {
  auto it = memory_.find(memoryKey(address, keptSide(request)));
  return it == memory_.end() ? Glib::RefPtr<Gdk::Pixbuf>() : it->second.picture;
}

void ImageCache::release(const std::string& address) {
  bool any = false;
  for (int side : kKeptPictureSides) {
    const std::string key = memoryKey(address, side);
    if (auto it = memory_.find(key); it != memory_.end()) {
      it->second.released = true;
      any = true;
    }
    if (waiting_.contains(key)) ++releasedWhileLoading_[key];
  }
  if (any) trimSoon();
}

void ImageCache::keep(const std::string& key, Glib::RefPtr<Gdk::Pixbuf> picture) {
  auto& entry = memory_[key];
  memoryBytes_ -= entry.bytes;
  entry.picture = picture;
  entry.bytes = gdk_pixbuf_get_byte_length(picture->gobj());
  entry.lastUse = ++useCounter_;
  entry.released = false;
  memoryBytes_ += entry.bytes;
  trim();
}

void ImageCache::trim() {
  // A picture a view still holds is drawn: it stays whatever the budget says.
  const auto drawn = [](const Entry& entry) { return G_OBJECT(entry.picture->gobj())->ref_count > 1; };
  const auto drop = [this](std::map<std::string, Entry>::iterator it) {
    memoryBytes_ -= it->second.bytes;
    return memory_.erase(it);
  };
  for (auto it = memory_.begin(); it != memory_.end();) {
    it = it->second.released && !drawn(it->second) ? drop(it) : std::next(it);
  }
  while (memoryBytes_ > memoryBudget_) {
    auto oldest = memory_.end();
    for (auto it = memory_.begin(); it != memory_.end(); ++it) {
      if (!drawn(it->second) && (oldest == memory_.end() || it->second.lastUse < oldest->second.lastUse)) oldest = it;
    }
    if (oldest == memory_.end()) return;
    drop(oldest);
  }
}

std::size_t ImageCache::strangerBytes() {
  const auto total = [this] {
    std::size_t bytes = 0;
    for (const auto& [key, entry] : memory_) bytes += entry.stranger ? entry.bytes : 0;
    return bytes;
  };
  std::size_t bytes = total();
  if (bytes < kStrangerTrimBytes) return bytes;
  // Over: strangers' pictures no view draws go first, the least recently used first.
  std::vector<std::map<std::string, Entry>::iterator> idle;
  for (auto it = memory_.begin(); it != memory_.end(); ++it) {
    if (it->second.stranger && G_OBJECT(it->second.picture->gobj())->ref_count <= 1) idle.push_back(it);
  }
  std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) { return a->second.lastUse < b->second.lastUse; });
  for (auto it : idle) {
    if (bytes < kStrangerTrimBytes) break;
    bytes -= it->second.bytes;
    memoryBytes_ -= it->second.bytes;
    memory_.erase(it);
  }
  return bytes;
}

StrangerBudget& ImageCache::budgetFor(const PictureRequest& request) {
  if (request.own) return ownBudget_;
  return request.playing ? playersBudget_ : budget_;
}

void ImageCache::waitForBudget(StrangerBudget& budget) {
  if (budgetWait_ != 0) return;
  const std::int64_t waitUs = budget.waitUs(g_get_monotonic_time());
  // The CPU bucket's wait, or (when the bytes kept are what stops it) a look again in a while.
  const guint ms = static_cast<guint>(std::clamp<std::int64_t>(waitUs / 1000 + 1, 250, 60'000));
  budgetWait_ = g_timeout_add(ms, [](gpointer self) -> gboolean {
    auto* cache = static_cast<ImageCache*>(self);
    cache->budgetWait_ = 0;
    cache->startQueuedFetches();
    cache->watchSlowTransfers();
    return G_SOURCE_REMOVE;
  }, this);
}

void ImageCache::trimSoon() {
  if (trimQueued_) return;
  trimQueued_ = true;
  // After the views that were let go are gone (they go at idle priority).
  Glib::signal_idle().connect_once(
      [this] {
        trimQueued_ = false;
        trim();
      },
      Glib::PRIORITY_LOW);
}

bool ImageCache::letGoByAll(const std::string& key) const {
  const auto released = releasedWhileLoading_.find(key);
  if (released == releasedWhileLoading_.end()) return false;
  const auto waiting = waiting_.find(key);
  return waiting == waiting_.end() || released->second >= waiting->second.size();
}

void ImageCache::finish(const std::string& key, Glib::RefPtr<Gdk::Pixbuf> picture) {
  const bool released = letGoByAll(key);
  releasedWhileLoading_.erase(key);
  if (picture) {
    keep(key, picture);
    // Nothing shows it any more: it goes once the views it was handed to are gone.
    if (auto it = memory_.find(key); released && it != memory_.end()) {
      it->second.released = true;
      trimSoon();
    }
  }
  // Reading and decoding leave freed small blocks in the main heap and the workers' heaps (large
  // ones go back at once, see main); the allocator keeps those pages unless asked.
  if (!memoryReturnQueued_) {
    memoryReturnQueued_ = true;
    Glib::signal_timeout().connect_once(
        [this] {
          memoryReturnQueued_ = false;
          malloc_trim(0);
        },
        1000);
  }
  playingWanted_.erase(key);
  auto waiters = std::move(waiting_[key]);
  waiting_.erase(key);
  for (auto& done : waiters) done(picture);
}

void ImageCache::load(const std::string& address, Done done, const PictureRequest& asked) {
  const PictureRequest request = heldRequest(address, asked);
  if (!mayFetchPictureFrom(address, connectionRule(address, request))) {
    done({});
    return;
  }
  const std::string key = memoryKey(address, keptSide(request));
  if (auto it = memory_.find(key); it != memory_.end()) {
    it->second.lastUse = ++useCounter_;
    it->second.released = false;
    done(it->second.picture);
    return;
  }
  if (!request.own) {
    const auto failed = failedAnnounced_.find(address);
    if ((failed != failedAnnounced_.end() && g_get_monotonic_time() < failed->second.retryAtUs) ||
        sourceWaits(pictureSource(address, request))) {
      done({});  // failed lately, or its source did: not tried (or looked up on disk) yet
      return;
    }
  }
  releasedWhileLoading_.erase(key);  // wanted again
  auto& queue = waiting_[key];
  queue.push_back(std::move(done));
  // A playing phone's view waits on it: its fetch is a playing phone's from now on, also when a
  // radar pill asked for it first as a stranger's.
  if (request.playing && !request.own) playingWanted_.insert(key);
  if (queue.size() > 1) {
    // A load is already running. If it still waits for its turn, it is the newest wish now: a device
    // back on a picture it named before keeps it through the flood of those named since.
    const auto queued = std::find_if(announcedQueue_.begin(), announcedQueue_.end(),
                                     [&](const QueuedFetch& f) { return f.key == key; });
    if (queued != announcedQueue_.end()) {
      QueuedFetch again = std::move(*queued);
      announcedQueue_.erase(queued);
      announcedQueue_.push_back(std::move(again));
      // Now a playing phone's, on the players' budget: its turn need not wait for the strangers'.
      if (request.playing && !request.own) {
        startQueuedFetches();
        watchSlowTransfers();
      }
    }
    return;
  }
  // The disk copy first; read and decoded off the UI thread like everything from outside.
  // A stranger's disk copy is decoded in a helper too: what it costs is charged to its source.
  auto cost = std::make_shared<double>(0);
  std::function<ValueOrError<DecodedPicture>()> work = [file = disk_->pathFor(address), request, cost] {
    return decodeDiskCopy(file, request, cost.get());
  };
  runOnPictureWorker(std::move(work), std::function<void(ValueOrError<DecodedPicture>)>(
                                          [this, key, address, request, cost](ValueOrError<DecodedPicture> decoded) {
                                            PictureRequest chargedAs = request;
                                            chargedAs.playing = request.playing || playingWanted_.contains(key);
                                            budgetFor(chargedAs).charge(pictureSource(address, request), *cost, g_get_monotonic_time());
                                            if (decoded) {
                                              finish(key, toPixbuf(decoded.value->pixels));
                                              if (auto it = memory_.find(key); it != memory_.end()) {
                                                it->second.stranger = !request.own;
                                              }
                                            } else {
                                              fetch(key, address, request);
                                            }
                                          }));
}

void ImageCache::fetch(const std::string& key, const std::string& address, const PictureRequest& request) {
  if (!request.own) {
    // Whether it is a playing phone's is told when its turn comes (`playingWanted_`).
    // Strangers name these, as many as they like: they take turns.
    announcedQueue_.push_back({key, address, request, pictureSource(address, request)});
    const std::string& source = announcedQueue_.back().source;
    if (!sourceServed_.contains(source) && !sourceNamed_.contains(source)) {
      sourceNamed_[source] = ++namingCounter_;
      if (sourceNamed_.size() > kMaxServedSources) {
        sourceNamed_.erase(std::min_element(sourceNamed_.begin(), sourceNamed_.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; }));
      }
    }
    if (announcedQueue_.size() > kMaxQueuedAnnouncedFetches) {
      const std::string dropped = std::move(announcedQueue_.front().key);
      announcedQueue_.pop_front();
      g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture fetch dropped: too many waiting");
      finish(dropped, {});
    }
    startQueuedFetches();
    watchSlowTransfers();
    return;
  }
  startFetch(key, address, request);
}

void ImageCache::startFetch(std::string key, std::string address, PictureRequest request, std::string source) {
  auto job = std::make_unique<Fetch>();
  job->cache = this;
  job->key = std::move(key);
  job->url = address;
  job->address = std::move(address);
  job->request = std::move(request);
  job->startDeadline(fetchDeadline_);
  if (!job->request.own) {
    job->source = std::move(source);
    job->watched = true;
    job->turnStartUs = g_get_monotonic_time();
    transfers_.insert(job.get());
  }
  fetchHop(std::move(job));
}

void ImageCache::startQueuedFetches() {
  while (announcedRunning_ < kAnnouncedFetchesAtOnce && !announcedQueue_.empty()) {
    // A picture a playing phone's view waits on is a playing phone's, whoever asked for it first.
    bool playerWaits = false;
    for (QueuedFetch& queued : announcedQueue_) {
      queued.request.playing = queued.request.playing || playingWanted_.contains(queued.key);
      playerWaits = playerWaits || queued.request.playing;
    }
    // Playing phones' pictures go first, on their own budget; the others on the strangers'. When
    // the budget of those whose turn it is is spent, they wait for it.
    StrangerBudget& budget = playerWaits ? playersBudget_ : budget_;
    if (!budget.mayStart(g_get_monotonic_time(), strangerBytes())) {
      waitForBudget(budget);
      break;
    }
    // Who waited longest (see app/core/pictures/turn_order.h).
    std::vector<pictures::TurnCandidate> candidates;
    candidates.reserve(announcedQueue_.size());
    for (const QueuedFetch& queued : announcedQueue_) {
      pictures::TurnCandidate candidate;
      candidate.playing = queued.request.playing;
      if (const auto served = sourceServed_.find(queued.source); served != sourceServed_.end()) {
        candidate.sourceServed = served->second;
      } else if (const auto named = sourceNamed_.find(queued.source); named != sourceNamed_.end()) {
        candidate.sourceNamed = named->second;
      }
      candidates.push_back(candidate);
    }
    const auto next = announcedQueue_.begin() + static_cast<std::ptrdiff_t>(turns_.next(candidates));
    QueuedFetch fetch = std::move(*next);
    announcedQueue_.erase(next);
    if (letGoByAll(fetch.key)) {
      finish(fetch.key, {});  // let go of before its turn by every view that asked: nobody shows it
      continue;
    }
    if (sourceWaits(fetch.source)) {
      finish(fetch.key, {});  // its source failed since it was named
      continue;
    }
    sourceServed_[fetch.source] = ++turnCounter_;
    sourceNamed_.erase(fetch.source);
    if (sourceServed_.size() > kMaxServedSources) {
      sourceServed_.erase(std::min_element(sourceServed_.begin(), sourceServed_.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    ++announcedRunning_;
    budget.beginTurn(g_get_monotonic_time());
    startFetch(std::move(fetch.key), std::move(fetch.address), std::move(fetch.request), std::move(fetch.source));
  }
}

namespace {

// Notes one more failure in a table of failed pictures or sources: not tried again for a wait that
// doubles with each failure that follows. A full table forgets the entry due soonest.
template <typename Table>
void noteFailure(Table& table, const std::string& key, pictures::FetchFailure kind, const pictures::FailureWaits& waits,
                 std::size_t most) {
  const std::int64_t now = g_get_monotonic_time();
  auto it = table.find(key);
  if (it == table.end()) {
    if (table.size() >= most) {
      table.erase(std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
        return a.second.retryAtUs < b.second.retryAtUs;
      }));
    }
    it = table.emplace(key, typename Table::mapped_type{0, pictures::pictureWait(kind, std::nullopt, waits)}).first;
  } else {
    it->second.wait = pictures::pictureWait(kind, it->second.wait, waits);
  }
  it->second.retryAtUs = now + std::chrono::duration_cast<std::chrono::microseconds>(it->second.wait).count();
}

}  // namespace

void ImageCache::noteAnnouncedFetch(const std::string& key, const std::string& source, bool fetched,
                                    pictures::FetchFailure failure) {
  if (fetched) {
    failedAnnounced_.erase(addressOfKey(key));
    failedSources_.erase(source);
    return;
  }
  // Not fetched again at the next visit, renewal or beacon before its wait is over: a picture
  // refused for what it is waits long, one whose failure may pass (on a busy machine a turn can
  // pass before the first byte) a short while that grows. The views that show it ask again then.
  const pictures::FailureWaits waits{failedPictureWait_,
                                     std::chrono::duration_cast<std::chrono::milliseconds>(kMaxFailedPictureWait)};
  noteFailure(failedAnnounced_, addressOfKey(key), failure, waits, kMaxFailedPictures);
  if (pictures::chargesSource(failure)) {
    noteFailure(failedSources_, source, pictures::FetchFailure::passing, waits, kMaxFailedPictures);
  }
}

bool ImageCache::sourceWaits(const std::string& source) const {
  const auto failed = failedSources_.find(source);
  return failed != failedSources_.end() && g_get_monotonic_time() < failed->second.retryAtUs;
}

std::int64_t ImageCache::retryDueUs(const std::string& key, const std::string& source) const {
  std::int64_t due = 0;
  if (const auto failed = failedAnnounced_.find(addressOfKey(key)); failed != failedAnnounced_.end()) due = failed->second.retryAtUs;
  if (const auto failed = failedSources_.find(source); failed != failedSources_.end()) {
    due = std::max(due, failed->second.retryAtUs);
  }
  return due > g_get_monotonic_time() ? due : 0;
}

ImageCache::RetryTicket ImageCache::whenRetryDue(const std::string& address, std::function<void()> ask,
                                                 const PictureRequest& asked) {
  const PictureRequest request = heldRequest(address, asked);
  if (request.own) return nullptr;
  const std::string key = memoryKey(address, keptSide(request));
  const std::string source = pictureSource(address, request);
  if (!retryDueUs(key, source)) return nullptr;
  auto ticket = std::make_shared<std::function<void()>>(std::move(ask));
  retryAsks_[key].push_back(ticket);
  armRetry(key, source);
  return ticket;
}

void ImageCache::armRetry(const std::string& key, const std::string& source) {
  if (retryArmed_.contains(key)) return;
  const std::int64_t due = retryDueUs(key, source);
  const auto asks = retryAsks_.find(key);
  if (asks == retryAsks_.end()) return;
  if (!due) {
    // The wait is over (or was forgotten): every view still waiting asks again.
    auto waiting = std::move(asks->second);
    retryAsks_.erase(asks);
    for (const auto& weak : waiting) {
      if (auto ask = weak.lock()) (*ask)();
    }
    return;
  }
  retryArmed_.insert(key);
  const auto afterMs = static_cast<unsigned>((due - g_get_monotonic_time()) / 1000 + 1);
  Glib::signal_timeout().connect_once(
      [this, key, source] {
        retryArmed_.erase(key);
        armRetry(key, source);
      },
      afterMs);
}

bool ImageCache::deadlinePassed(Fetch& fetch) {
  // Only a stranger's answer under way, while nobody waits for a turn, and not past the longest.
  if (!fetch.watched || (!fetch.body && !fetch.staging) || !announcedQueue_.empty()) return false;
  const std::int64_t heldUs = g_get_monotonic_time() - fetch.turnStartUs;
  if (heldUs >= std::chrono::duration_cast<std::chrono::microseconds>(kLongestTransfer).count()) return false;
  const auto periodMs = static_cast<std::uint64_t>(fetchDeadline_.count());
  if (fetch.received - fetch.receivedAtDeadline < kMinProgressRate * periodMs / 1000) return false;
  fetch.receivedAtDeadline = fetch.received;
  return true;
}

bool ImageCache::cutSlowTransfers() {
  if (transfers_.empty() || announcedQueue_.empty()) return false;
  const std::int64_t now = g_get_monotonic_time();
  const std::int64_t graceUs = std::chrono::duration_cast<std::chrono::microseconds>(slowTransferGrace_).count();
  // Cancelled after the look: a cancelled fetch may end (and leave `transfers_`) at once.
  std::vector<GCancellable*> cut;
  for (Fetch* transfer : transfers_) {
    const std::int64_t heldUs = now - transfer->turnStartUs;
    const double rate = static_cast<double>(transfer->received) * 1e6 / static_cast<double>(std::max<std::int64_t>(heldUs, 1));
    // One that brings its declared answer within the deadline at the pace it keeps is let end.
    const double restUs = transfer->declaredLength < 0 || rate < static_cast<double>(kMinProgressRate)
                              ? HUGE_VAL
                              : static_cast<double>(transfer->declaredLength - static_cast<goffset>(transfer->received)) /
                                    rate * 1e6;
    const double deadlineUs = static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(fetchDeadline_).count());
    const bool slow = heldUs >= graceUs && rate < static_cast<double>(kMinTransferRate) &&
                      static_cast<double>(heldUs) + restUs > deadlineUs;
    if (!slow || g_cancellable_is_cancelled(transfer->cancel)) continue;
    g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture fetch cut: %llu bytes in %s s while others wait",
          static_cast<unsigned long long>(transfer->received), ascii::fixed(static_cast<double>(heldUs) / 1e6, 1).c_str());
    cut.push_back(G_CANCELLABLE(g_object_ref(transfer->cancel)));
  }
  for (GCancellable* cancel : cut) {
    g_cancellable_cancel(cancel);  // its read or request ends, and with it the turn
    g_object_unref(cancel);
  }
  return true;
}

void ImageCache::watchSlowTransfers() {
  if (slowWatch_ != 0 || transfers_.empty() || announcedQueue_.empty()) return;
  slowWatch_ = g_timeout_add(kSlowTransferCheckMs, [](gpointer self) -> gboolean {
    auto* cache = static_cast<ImageCache*>(self);
    if (cache->cutSlowTransfers()) return G_SOURCE_CONTINUE;
    cache->slowWatch_ = 0;
    return G_SOURCE_REMOVE;
  }, this);
}

void ImageCache::fetchEnded(const std::string& key, const std::string& source, const PictureRequest& request,
                            Glib::RefPtr<Gdk::Pixbuf> picture, pictures::FetchFailure failure) {
  const bool announced = !request.own;
  if (announced) noteAnnouncedFetch(key, source, static_cast<bool>(picture), failure);
  const bool kept = static_cast<bool>(picture);
  finish(key, std::move(picture));
  if (!announced) return;
  if (auto it = memory_.find(key); kept && it != memory_.end()) it->second.stranger = true;
  --announcedRunning_;
  budgetFor(request).endTurn(g_get_monotonic_time());
  startQueuedFetches();
  watchSlowTransfers();
}

void ImageCache::fetchHop(std::unique_ptr<Fetch> job) {
  // Every hop is held to the rule the first address passed (`load` checked that one): a redirect
  // is followed here, never by the session, so a refused one is never connected to.
  const std::optional<std::string> rule = connectionRule(job->url, job->request);
  GUri* uri = mayFetchPictureFrom(job->url, rule) ? g_uri_parse(job->url.c_str(), G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (!uri) {
    g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture fetch refused: %s", job->url.c_str());
    job->end();
    return;
  }
  const std::string host = g_uri_get_host(uri);
  g_uri_unref(uri);
  job->checkedAddress.clear();
  if (rule && rule->empty() && !g_hostname_is_ip_address(host.c_str())) {
    // A name from a sender with no address of its own, which may be fetched through a proxy: it is
    // resolved and checked here, and the request goes to the address checked. (A proxy handed the
    // name would resolve it again, and a name can lead elsewhere the second time.)
    GResolver* resolver = g_resolver_get_default();
    GCancellable* cancel = job->cancel;
    g_resolver_lookup_by_name_async(resolver, host.c_str(), cancel, &ImageCache::onHopNameResolved, job.release());
    g_object_unref(resolver);
    return;
  }
  sendHop(std::move(job));
}

void ImageCache::onHopNameResolved(GObject* resolver, GAsyncResult* result, gpointer user) {
  std::unique_ptr<Fetch> job(static_cast<Fetch*>(user));
  GList* addresses = g_resolver_lookup_by_name_finish(G_RESOLVER(resolver), result, nullptr);
  std::string refused = addresses ? "" : "no address";
  for (GList* at = addresses; at && refused.empty(); at = at->next) {
    if (mayConnectForDevice(G_INET_ADDRESS(at->data), connectionRule(job->url, job->request).value_or(""))) continue;
    gchar* text = g_inet_address_to_string(G_INET_ADDRESS(at->data));
    refused = text;
    g_free(text);
  }
  if (refused.empty()) {
    gchar* text = g_inet_address_to_string(G_INET_ADDRESS(addresses->data));
    job->checkedAddress = text;
    g_free(text);
  }
  g_resolver_free_addresses(addresses);
  if (!refused.empty()) {
    g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture fetch refused: %s leads to %s", job->url.c_str(),
          refused.c_str());
    job->end();
    return;
  }
  ImageCache* cache = job->cache;
  cache->sendHop(std::move(job));
}

void ImageCache::sendHop(std::unique_ptr<Fetch> job) {
  SoupMessage* message = soup_message_new("GET", job->url.c_str());
  const std::string host = message ? g_uri_get_host(soup_message_get_uri(message)) : "";
  if (message && !job->checkedAddress.empty()) {
    // To the address checked, under the name: the Host header, and the name a TLS certificate is
    // checked against (the connectable's), stay what was asked for.
    GUri* uri = soup_message_get_uri(message);
    GUri* checked = g_uri_build(g_uri_get_flags(uri), g_uri_get_scheme(uri), nullptr, job->checkedAddress.c_str(),
                                g_uri_get_port(uri), g_uri_get_path(uri), g_uri_get_query(uri), nullptr);
    const std::string hostHeader = g_uri_get_port(uri) > 0 ? host + ":" + std::to_string(g_uri_get_port(uri)) : host;
    soup_message_set_uri(message, checked);
    g_uri_unref(checked);
    soup_message_headers_replace(soup_message_get_request_headers(message), "Host", hostHeader.c_str());
  }
  if (!message) {
    g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture fetch refused: %s", job->url.c_str());
    job->end();
    return;
  }
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  SoupSession* session = session_;
  if (const auto rule = connectionRule(job->url, job->request)) {
    // The text of the address passed; where it leads is checked at every address connected to.
    GUri* uri = soup_message_get_uri(message);
    const std::string scheme = g_uri_get_scheme(uri);
    const int port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : (scheme == "https" ? 443 : 80);
    GSocketConnectable* connectable = deviceFetchConnectable(host, static_cast<guint16>(port), scheme,
                                                             *rule, job->checkedAddress);
    if (job->deviceSession) g_object_unref(job->deviceSession);
    job->deviceSession = soup_session_new_with_options("timeout", 20, "remote-connectable", connectable, nullptr);
    g_object_unref(connectable);
    session = job->deviceSession;
  }
  GCancellable* cancel = job->cancel;
  soup_session_send_async(session, message, G_PRIORITY_DEFAULT, cancel, &ImageCache::onHeaders, job.release());
  g_object_unref(message);
}

void ImageCache::onHeaders(GObject* source, GAsyncResult* result, gpointer user) {
  std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(user));
  GError* error = nullptr;
  fetch->stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  SoupMessage* msg = soup_session_get_async_result_message(SOUP_SESSION(source), result);
  const guint status = msg ? soup_message_get_status(msg) : 0;
  SoupMessageHeaders* headers = msg ? soup_message_get_response_headers(msg) : nullptr;
  if (fetch->stream && SOUP_STATUS_IS_REDIRECTION(status) && headers) {
    const char* location = soup_message_headers_get_one(headers, "Location");
    GUri* next = location && fetch->hops < kMaxPictureRedirects
                     ? g_uri_parse_relative(soup_message_get_uri(msg), location, G_URI_FLAGS_NONE, nullptr)
                     : nullptr;
    if (!next) {
      fetch->end();
      return;
    }
    gchar* text = g_uri_to_string(next);
    fetch->url = text;
    g_free(text);
    g_uri_unref(next);
    g_object_unref(fetch->stream);
    fetch->stream = nullptr;
    ++fetch->hops;
    ImageCache* cache = fetch->cache;
    cache->fetchHop(std::move(fetch));
    return;
  }
  fetch->answered = status != 0;  // not a redirect: the answer itself
  const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  const bool declared = headers && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH;
  const goffset length = declared ? soup_message_headers_get_content_length(headers) : 0;
  if (declared) fetch->declaredLength = length;
  const bool acceptable = fetch->stream && status >= 200 && status < 300 && type &&
                          g_str_has_prefix(type, "image/") && length <= static_cast<goffset>(kMaxPictureBytes);
  if (error) g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture fetch failed: %s", error->message);
  g_clear_error(&error);
  if (!acceptable) {
    // An image answer refused for what it is: asked again, the address gives the same.
    fetch->refused = fetch->stream && status >= 200 && status < 300 &&
                     (!type || !g_str_has_prefix(type, "image/") || length > static_cast<goffset>(kMaxPictureBytes));
    if (length > static_cast<goffset>(kMaxPictureBytes)) {
      g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture refused: declares %lld bytes", static_cast<long long>(length));
    }
    fetch->end();
    return;
  }
  // Sized by the declared length up to what is held in memory before the rest goes to disk.
  fetch->body = g_byte_array_sized_new(static_cast<guint>(std::min<goffset>(length, kHeldAnswerBytes + kPictureReadChunk)));
  // The stream is taken before the fetch is handed over: the order in which arguments are
  // evaluated is unspecified, and reading through `fetch` after its release reads a null pointer.
  GInputStream* stream = fetch->stream;
  GCancellable* cancel = fetch->cancel;
  g_input_stream_read_bytes_async(stream, kPictureReadChunk, G_PRIORITY_DEFAULT, cancel, &ImageCache::onChunk,
                                  fetch.release());
}

void ImageCache::onChunk(GObject* source, GAsyncResult* result, gpointer user) {
  std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(user));
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!chunk) {
    g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture fetch failed: %s", error ? error->message : "no data");
    g_clear_error(&error);
    fetch->end();
    return;
  }
  gsize size = 0;
  const auto* data = static_cast<const guint8*>(g_bytes_get_data(chunk, &size));
  const bool overCap = fetch->received + size > kMaxPictureBytes;
  fetch->received += size;
  if (overCap) {
    g_bytes_unref(chunk);
    g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture refused: larger than %zu bytes", static_cast<size_t>(kMaxPictureBytes));
    fetch->refused = true;
    fetch->end();
    return;
  }
  if (fetch->staging && size > 0) {
    // Past the first bytes: to the staged file, and the next piece read once it is written.
    fetch->writing = chunk;
    GOutputStream* out = fetch->staging;
    GCancellable* cancel = fetch->cancel;
    g_output_stream_write_all_async(out, data, size, G_PRIORITY_DEFAULT, cancel, &ImageCache::onStaged, fetch.release());
    return;
  }
  if (fetch->body) g_byte_array_append(fetch->body, data, static_cast<guint>(size));
  g_bytes_unref(chunk);
  if (fetch->staging) {
    fetch->cache->answerWhole(std::move(fetch));  // the end of a staged answer
    return;
  }
  // Looked for in the first kHeaderProbeBytes only.
  if (!fetch->request.own && !fetch->headerChecked && fetch->body->len - size <= kHeaderProbeBytes) {
    const HeaderSoFar header = headerSoFar(fetch->body, fetch->request);
    if (header == HeaderSoFar::claimsTooMuch) {
      g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture refused: its header claims too many pixels");
      fetch->refused = true;
      fetch->end();
      return;
    }
    fetch->headerChecked = header == HeaderSoFar::withinLimits;
    if (!fetch->headerChecked && fetch->body->len > kHeaderProbeBytes) {
      // A picture's header comes first (after a little metadata): one padded out before it would
      // be read whole, and handed to a helper, before its size were known.
      g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture refused: no header within its first %zu bytes",
            static_cast<size_t>(kHeaderProbeBytes));
      fetch->refused = true;
      fetch->end();
      return;
    }
  }
  if (size > 0 && fetch->body->len >= kHeldAnswerBytes && (fetch->request.own || fetch->headerChecked)) {
    // More than a small picture: what came so far goes to a staged file, and the rest after it.
    const int fd = fetch->cache->disk_->openStaged(fetch->cache->disk_->pathFor(fetch->address), &fetch->staged);
    if (fd >= 0) {
      fetch->stagedIn = fetch->cache->disk_;
      fetch->staging = g_unix_output_stream_new(fd, TRUE);
      fetch->writing = g_byte_array_free_to_bytes(std::exchange(fetch->body, nullptr));
      gsize length = 0;
      const void* held = g_bytes_get_data(fetch->writing, &length);
      GOutputStream* out = fetch->staging;
      GCancellable* cancel = fetch->cancel;
      g_output_stream_write_all_async(out, held, length, G_PRIORITY_DEFAULT, cancel, &ImageCache::onStaged,
                                      fetch.release());
      return;
    }
    fetch->staged.clear();  // none could be made: the answer is held in memory
  }
  if (size > 0) {
    GInputStream* stream = fetch->stream;
    GCancellable* cancel = fetch->cancel;
    g_input_stream_read_bytes_async(stream, kPictureReadChunk, G_PRIORITY_DEFAULT, cancel, &ImageCache::onChunk,
                                    fetch.release());
    return;
  }
  fetch->cache->answerWhole(std::move(fetch));
}

void ImageCache::onStaged(GObject* source, GAsyncResult* result, gpointer user) {
  std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(user));
  GError* error = nullptr;
  const bool written = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
  g_bytes_unref(std::exchange(fetch->writing, nullptr));
  if (!written) {
    g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture fetch failed: %s", error ? error->message : "not written");
    g_clear_error(&error);
    fetch->end();
    return;
  }
  GInputStream* stream = fetch->stream;
  GCancellable* cancel = fetch->cancel;
  g_input_stream_read_bytes_async(stream, kPictureReadChunk, G_PRIORITY_DEFAULT, cancel, &ImageCache::onChunk,
                                  fetch.release());
}

void ImageCache::answerWhole(std::unique_ptr<Fetch> fetch) {
  // The whole answer is here: decoded on a worker, and kept on disk only when it is a picture. The
  // fetch's turn lasts until then. An answer held in memory is written beside its disk copy there
  // and let go of: the helper reads the file, so the program does not hold the answer while its
  // picture is decoded. Where nothing can be written, the helper is handed the answer itself (and
  // there is no disk copy).
  std::shared_ptr<GByteArray> body(std::exchange(fetch->body, nullptr), [](GByteArray* b) {
    if (b) g_byte_array_unref(b);
  });
  std::string staged = std::exchange(fetch->staged, {});
  if (fetch->staging) g_clear_object(&fetch->staging);  // closes the file: it holds the whole answer
  ImageCache* cache = this;
  // What the helper took, charged to the picture's source (a stranger's).
  auto cost = std::make_shared<double>(0);
  std::function<ValueOrError<DecodedPicture>()> work = [body, staged, size = fetch->received, disk = cache->disk_,
                                                        file = cache->disk_->pathFor(fetch->address),
                                                        request = fetch->request, cost]() mutable {
    if (!staged.empty()) {
      disk->stagedWhole(staged, static_cast<std::size_t>(size));
    } else {
      staged = disk->stage(file, body->data, body->len);
      if (!staged.empty()) body.reset();  // let go here, on the worker
    }
    auto decoded = staged.empty() ? decodePictureIsolated(body->data, body->len, webPictureLimits(request),
                                                          keptBox(request), cost.get())
                                  : decodePictureFileIsolated(staged, webPictureLimits(request), keptBox(request),
                                                              cost.get());
    body.reset();
    if (!staged.empty() && decoded) {
      disk->keepStaged(staged, file);
    } else if (!staged.empty()) {
      disk->dropStaged(staged);
    }
    if (!decoded) g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture refused: %s", decoded.error.c_str());
    return decoded;
  };
  const bool stranger = !fetch->request.own;
  // Strangers' pictures are decoded one at a time and charged to their budget (see
  // `StrangerBudget`); the user's own the same way on a budget of their own.
  // A playing phone's is charged to the players' budget and decoded in the strangers' line.
  StrangerBudget* line = stranger ? &cache->budget_ : &cache->ownBudget_;
  StrangerBudget* charged = &cache->budgetFor(fetch->request);
  std::function<void(ValueOrError<DecodedPicture>)> done = [cache, key = fetch->key, source = fetch->source,
                                                            request = fetch->request, line, charged,
                                                            cost](ValueOrError<DecodedPicture> decoded) {
    charged->charge(source.empty() ? "own" : source, *cost, g_get_monotonic_time());
    line->decodeEnded();
    cache->fetchEnded(key, source, request, decoded ? toPixbuf(decoded.value->pixels) : Glib::RefPtr<Gdk::Pixbuf>(),
                      pictures::FetchFailure::refused);
  };
  line->runDecode([work = std::move(work), done = std::move(done)]() mutable {
    runOnPictureWorker(std::move(work), std::move(done));
  });
}

}  // namespace kestrune
