#pragma once

#include <gtkmm.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/pictures/failure_wait.h"
#include "app/core/pictures/stranger_budget.h"
#include "app/core/pictures/turn_order.h"
#include "app/core/util/picture_decode.h"

typedef struct _SoupSession SoupSession;

// Pictures at web addresses: the one entry point every view asks (`ImageCache::load`). It holds
// the whole policy for them in one place: the address rule (`picture_address_rule.h`), the
// strangers' budget (`stranger_budget.h`), the failure waits (`failure_wait.h`), the fetch queue,
// the header check and the memory and disk caches.

namespace kestrune {


// Who named a picture's address and how it is drawn.
struct PictureRequest {
  // The address a device (a phone on the LAN) that announced the address was heard from, empty
  // for a stranger with no address of its own (the relay, another account's row); none when the
  // user, the catalogue or the backend named it. It decides only where the picture may be connected
  // to: an address off the backend's own origin is held to the strangers' rule (an empty
  // `announcedBy` when none is given), one on it to the backend's; what the picture may cost and
  // whose budget pays is told by `own`.
  std::optional<std::string> announcedBy;
  // The account whose row named the picture (another account's public row), when the row says it:
  // the picture is charged to that account. Empty: to the device that named it, else to the
  // picture's host (its address when that is the backend's own origin, shared by every account).
  std::string account;
  // Drawn small (avatars): kept at most kThumbnailSide pixels wide and high.
  bool thumbnail = false;
  // The largest width or height, in pixels, any view that asks draws the picture at; 0 when not
  // known. The picture is decoded and kept at the next of a few sizes at least this large (see
  // `keptPictureSide`), never larger than 2048.
  int side = 0;
  // Named by a phone that holds a slot (it plays): its picture goes before those of phones that are
  // only heard, and is charged to the players' budget (`ImageCacheSettings::playersBudget`). A
  // picture another view asked for first as a stranger's (the phone's radar pill) becomes a
  // playing phone's as soon as one view asks for it so.
  bool playing = false;
  // The user's own picture (their avatar, a background they added or uploaded): charged to a budget
  // of its own, so strangers never use it up, and decoded under the user's limits. Every other
  // picture fetched, wherever it is kept (the backend's storage too) and whatever a row claims of
  // it (official or not), is a stranger's: it takes turns and is charged to the strangers' budget.
  bool own = false;
};

// Whether a picture may be fetched from `address` (the first one and every redirect): https, or
// plain http to this machine. An address a device announced is held to more: plain http only to
// that device's own address, and this machine (by any scheme) only when the device is on it, so
// a device on the network can make this program send requests to nobody but itself and https
// servers elsewhere. This checks the text; a fetch a device named also checks every address it is
// about to connect to, at every hop (`mayConnectForDevice`): names that resolve to this machine, its
// own LAN addresses and link-local ones are refused there.
bool mayFetchPictureFrom(const std::string& address, const std::optional<std::string>& announcedBy);

// What decoding a picture asked for with `request` may cost (see ImageDecodeLimits): the user's own
// limits, or the strangers'.
ImageDecodeLimits pictureDecodeLimits(const PictureRequest& request);

// How an image cache is built: the shipped program's cache keeps these defaults.
struct ImageCacheSettings {
  static constexpr std::size_t kDefaultMemoryBudget = 32u * 1024 * 1024;
  static constexpr std::uint64_t kDefaultDiskBudget = 64u * 1024 * 1024;
  // Where the files are kept; empty for "kestrune/images" under the user's cache folder.
  std::string directory;
  std::size_t memoryBudget = kDefaultMemoryBudget;
  std::uint64_t diskBudget = kDefaultDiskBudget;
  // How long a fetch may take, all its hops and its whole answer.
  std::chrono::milliseconds fetchDeadline{20'000};
  // A stranger's picture that could not be fetched for a reason that may pass (nobody answered,
  // an answer that was not the picture, out of time, cut for slowness) is not tried again for this
  // long, twice as long after each failure that follows (up to kMaxFailedPictureWait): a phone, or
  // anyone on the relay, names it again with every beacon. One refused for what it is waits
  // kMaxFailedPictureWait at once. A source whose failure cost something gets no new fetch or
  // decode for a wait that grows the same way.
  std::chrono::milliseconds failedPictureWait{10'000};
  // While other strangers' pictures wait for a turn, a transfer that has held its turn this long
  // and brought less than kMinTransferRate on average is cut (and counts as a failure).
  std::chrono::milliseconds slowTransferGrace{2'000};
  // What strangers' pictures may cost together (see `StrangerBudget`).
  StrangerBudgetSettings strangerBudget{};
  // What the pictures of phones that hold a slot may cost together: a budget of their own, so the
  // strangers heard before them (the radar, the relay, other accounts' rows) never use it up. Room
  // for every slot's avatar at once beside one turn's reserve; a decode is held to the strangers'
  // limits all the same.
  StrangerBudgetSettings playersBudget{.cpuCapacity = 4.5};
};

// Pictures fetched from web addresses, kept in memory and in a disk cache under the user's cache
// folder (one file per address, named by its SHA-256). UI thread only; decoding and the disk run on
// the picture workers. Addresses come from phones, the catalogue and users, so a fetch goes only where
// `mayFetchPictureFrom` allows (redirects are followed by hand, at most five, each checked the same
// way), gives up when the answer has not come whole within 20 s (so a slow sender cannot hold a turn),
// takes only answers of an image type, stops reading past 16 MiB (refusing
// at once an answer that declares more) and decodes nothing whose header says it costs more than
// its limits (see ImageDecodeLimits: 40 megapixels of work; what the decoder holds for the whole
// picture at once, lower for strangers; a stranger's picture is refused as soon as the first bytes
// of its answer hold a header that says so, before the rest is read).
// Both caches are bounded in bytes: the pictures in memory least recently used go first, except those
// a view still draws; the disk cache loses its oldest files at start and whenever a new one would
// take it over its budget. An answer is held in memory only up to its first 256 KB: the rest goes
// to a file beside its disk copy as it comes, and the picture helper reads the picture from there
// (the program holds no large answer while it is decoded). Pictures devices announced are fetched
// at most two at a time; the others wait in a queue of at most 96, the one wanted longest ago
// dropped first (a picture wanted again while it waits goes to the back), and one let go before
// its turn is not fetched.
// Strangers' budgets are kept per source (the account whose row named a picture; the device that
// named it; else the picture's host, or its address on the backend's own origin): the queue serves
// playing phones' pictures first (charged to a budget of their own), then sources not yet served (the one that waited longest and the
// one come last in turn), then the others in turn (see `pictures::nextTurn`); a failed picture and its source wait as the
// failure's kind says (see `ImageCacheSettings::failedPictureWait`), and the views showing it ask
// again when the wait ends; while others wait, a transfer that brings too little is cut. Only the
// user's own pictures (`PictureRequest::own`) take no turn: they are charged to a budget of their
// own. Every other picture is a stranger's, on the backend's storage too; where it may be connected
// to is told by its address (see app/core/pictures/picture_address_rule.h).
// What strangers' pictures cost together is charged, whether they are valid or not (`StrangerBudget`:
// their helpers' CPU time as the kernel counts it, the bytes kept for them): while it is spent,
// their turns wait. Their decodes run one at a time, and one whose header is not within its first
// 256 KB is refused there. Every picture is decoded and kept at the size its views draw it
// (`PictureRequest::side`).
class ImageCache {
 public:
  using Done = std::function<void(Glib::RefPtr<Gdk::Pixbuf>)>;  // null on failure
  static constexpr int kThumbnailSide = 128;
  static constexpr int kAnnouncedFetchesAtOnce = 2;
  // More than the radar's devices and the slots show at once, so a flood drops only pictures that
  // newer ones already replaced.
  static constexpr std::size_t kMaxQueuedAnnouncedFetches = 96;
  // The longest a failed picture waits before it is tried again, and how many failed ones are
  // remembered (the one due soonest is forgotten first).
  static constexpr std::chrono::milliseconds kMaxFailedPictureWait{5 * 60'000};
  static constexpr std::size_t kMaxFailedPictures = 256;
  // The least a stranger's transfer brings on average, once past its grace, while others wait.
  static constexpr std::uint64_t kMinTransferRate = 32 * 1024;  // bytes a second
  // Past its deadline, a stranger's transfer goes on while nobody waits and it brings at least
  // kMinProgressRate, up to this long in all.
  static constexpr std::chrono::milliseconds kLongestTransfer{120'000};
  static constexpr std::uint64_t kMinProgressRate = 4 * 1024;  // bytes a second

  // Lives as long as the program: its fetches, decodes and timers refer to it.
  explicit ImageCache(ImageCacheSettings settings = {});
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The one the program's views draw from, built with the default settings.
  static ImageCache& instance();
  // Where the cache keeps its files (tests point it at a temporary folder); forgets what is in memory
  // and prunes the folder to the disk budget.
  void setDirectory(std::string dir);
  // Calls `done` with the picture (at once when it is known, else when the fetch ends).
  void load(const std::string& address, Done done, const PictureRequest& request = {});
  Glib::RefPtr<Gdk::Pixbuf> cached(const std::string& address, bool thumbnail = false) const;
  // Whether no picture is on its way: none loading from disk, fetched, decoded or waiting for its turn.
  bool idle() const { return waiting_.empty(); }
  // The picture as kept for a view that asks with `request` (at its size), when it is in memory.
  Glib::RefPtr<Gdk::Pixbuf> cached(const std::string& address, const PictureRequest& request) const;
  // A view that showed the picture let go of it (its device left): it leaves memory as soon as no
  // view draws it. A load under way goes on while more views wait on it than have let go.
  void release(const std::string& address);
  // A view that got no picture from `load` asks to be told when it may ask again: `ask` is called
  // once, when the waits of the picture and of its source are over, as long as the ticket is kept.
  // None when the picture does not wait (nothing will change by asking again).
  using RetryTicket = std::shared_ptr<std::function<void()>>;
  RetryTicket whenRetryDue(const std::string& address, std::function<void()> ask, const PictureRequest& request = {});

 private:
  struct Entry {
    Glib::RefPtr<Gdk::Pixbuf> picture;
    std::size_t bytes = 0;
    std::uint64_t lastUse = 0;
    bool released = false;
    bool stranger = false;  // a stranger's picture: its bytes count against the strangers' budget
  };
  class Disk;
  struct Fetch;
  struct FailedFetch {
    std::int64_t retryAtUs = 0;  // monotonic
    std::chrono::milliseconds wait{};
  };
  struct QueuedFetch {
    std::string key;
    std::string address;
    PictureRequest request;
    std::string source;
  };

  void fetch(const std::string& key, const std::string& address, const PictureRequest& request);
  void startQueuedFetches();
  // Its first hop, under the fetch deadline.
  void startFetch(std::string key, std::string address, PictureRequest request, std::string source = {});
  // Checks the hop's address and sends it (a name from a sender without an address is resolved
  // and checked first).
  void fetchHop(std::unique_ptr<Fetch> job);
  static void onHopNameResolved(GObject* resolver, GAsyncResult* result, gpointer fetch);
  void sendHop(std::unique_ptr<Fetch> job);
  static void onHeaders(GObject* source, GAsyncResult* result, gpointer fetch);
  static void onChunk(GObject* source, GAsyncResult* result, gpointer fetch);
  // A piece of the answer was written to its staged file: the next is read.
  static void onStaged(GObject* source, GAsyncResult* result, gpointer fetch);
  // The whole answer came: its picture is decoded (and kept on disk when it is one).
  void answerWhole(std::unique_ptr<Fetch> fetch);
  // A fetch is over (with its picture, or none): its turn goes to the next one waiting. A failed
  // picture, and its source when the failure cost something, wait as its kind says (see
  // app/core/pictures/failure_wait.h).
  void fetchEnded(const std::string& key, const std::string& source, const PictureRequest& request,
                  Glib::RefPtr<Gdk::Pixbuf> picture, pictures::FetchFailure failure);
  // The budget a picture asked for with `request` is charged to: the user's own, the players' or
  // the strangers'.
  StrangerBudget& budgetFor(const PictureRequest& request);
  void noteAnnouncedFetch(const std::string& key, const std::string& source, bool fetched, pictures::FetchFailure failure);
  // Whether a stranger's source failed lately and is not served yet.
  bool sourceWaits(const std::string& source) const;
  // When the picture under `key` (from `source`) may be fetched again; 0 when it may now.
  std::int64_t retryDueUs(const std::string& key, const std::string& source) const;
  void armRetry(const std::string& key, const std::string& source);
  // The fetch's deadline passed: it ends, unless it is a stranger's transfer that still brings its
  // bytes while nobody waits for its turn (then it goes on to its end, within kLongestTransfer).
  bool deadlinePassed(Fetch& fetch);
  // Cuts the transfers that bring too little while others wait; false when there is nothing to watch.
  bool cutSlowTransfers();
  void watchSlowTransfers();
  void finish(const std::string& key, Glib::RefPtr<Gdk::Pixbuf> picture);
  void keep(const std::string& key, Glib::RefPtr<Gdk::Pixbuf> picture);
  void trim();
  void trimSoon();
  // The bytes kept for strangers' pictures, after those no view draws were let go when they are
  // over the strangers' budget.
  std::size_t strangerBytes();
  // Starts the queue again once `budget` (the strangers' or the players') allows another turn.
  void waitForBudget(StrangerBudget& budget);

  std::string dir_;
  std::shared_ptr<Disk> disk_;
  SoupSession* session_ = nullptr;
  std::map<std::string, Entry> memory_;
  std::size_t memoryBytes_ = 0;
  const std::size_t memoryBudget_;
  const std::uint64_t diskBudget_;
  std::uint64_t useCounter_ = 0;
  bool trimQueued_ = false;
  bool memoryReturnQueued_ = false;
  std::map<std::string, std::vector<Done>> waiting_;
  // Loads let go of (`release`) before they ended, and how many times: one let go as many times
  // as views wait on it is not fetched when still queued, and kept only until the next trim when
  // it arrives. One that a view still waits on (another asked for it first and went) comes.
  std::map<std::string, std::size_t> releasedWhileLoading_;
  bool letGoByAll(const std::string& key) const;
  std::deque<QueuedFetch> announcedQueue_;
  int announcedRunning_ = 0;
  const std::chrono::milliseconds fetchDeadline_;
  const std::chrono::milliseconds failedPictureWait_;
  // Pictures devices named whose last fetch failed, by address (whatever size it was asked at): not fetched again before `retryAtUs`.
  std::map<std::string, FailedFetch> failedAnnounced_;
  // The same for their sources: no new fetch from one before its `retryAtUs`.
  std::map<std::string, FailedFetch> failedSources_;
  // When each source was last served (a turn count): the queue serves the one served longest ago.
  std::map<std::string, std::uint64_t> sourceServed_;
  std::uint64_t turnCounter_ = 0;
  // When each source not yet served was first named (a count): they take turns by it, before the
  // sources served already (see app/core/pictures/turn_order.h).
  std::map<std::string, std::uint64_t> sourceNamed_;
  std::uint64_t namingCounter_ = 0;
  // Whom the next turn goes to among the sources not served yet.
  pictures::TurnOrder turns_;
  // Views waiting to ask again for a picture (by key), and the keys whose wait has a timer.
  std::map<std::string, std::vector<std::weak_ptr<std::function<void()>>>> retryAsks_;
  std::set<std::string> retryArmed_;
  const std::chrono::milliseconds slowTransferGrace_;
  // Strangers' transfers under way (the answer not yet whole), watched while others wait.
  std::set<Fetch*> transfers_;
  guint slowWatch_ = 0;
  // What strangers' pictures cost together; the queue waits while it is spent.
  StrangerBudget budget_;
  guint budgetWait_ = 0;
  // What the user's own pictures cost: their decodes, one at a time, apart from the strangers'.
  StrangerBudget ownBudget_;
  // What the pictures of phones that hold a slot cost (their decodes wait in the strangers' line).
  StrangerBudget playersBudget_;
  // Pictures (by key) a playing phone's view asked for while they load: their fetch is a playing
  // phone's, whoever asked first.
  std::set<std::string> playingWanted_;
};

}  // namespace kestrune
