#undef G_LOG_DOMAIN  // GLib's default, when a unity batch or a precompiled header set it first
#define G_LOG_DOMAIN "kestrune-bridge"

#include "linux/runner/linux_bridge/x11_frame_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <glib.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>
#define XXH_STATIC_LINKING_ONLY  // XXH3_state_t on the stack
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <span>
#include <thread>

#include "linux/runner/linux_bridge/image_scaler.h"
#include "linux/runner/linux_bridge/jpeg_strip_stitcher.h"
#include "linux/runner/linux_bridge/pixel_hash.h"
#include "linux/runner/linux_bridge/strip_workers.h"
#include "linux/runner/linux_bridge/x11_display.h"

namespace kestrune_bridge {
namespace {

struct PixelLayout {
  int bits_per_pixel;
  int byte_order;
  unsigned long red_mask;
  TJPF format;
};

// How the window's pixels sit in memory, as the JPEG encoder names it. The common desktop case
// (32 bits, little-endian, red in the high byte) is BGRX in memory.
constexpr std::array<PixelLayout, 8> kPixelLayouts = {{
    {32, LSBFirst, 0xff0000, TJPF_BGRX},
    {32, MSBFirst, 0xff0000, TJPF_XRGB},
    {32, LSBFirst, 0x0000ff, TJPF_RGBX},
    {32, MSBFirst, 0x0000ff, TJPF_XBGR},
    {24, LSBFirst, 0xff0000, TJPF_BGR},
    {24, MSBFirst, 0xff0000, TJPF_RGB},
    {24, LSBFirst, 0x0000ff, TJPF_RGB},
    {24, MSBFirst, 0x0000ff, TJPF_BGR},
}};

std::optional<TJPF> FindPixelFormat(const XImage& image, const Visual* visual) {
  unsigned long red = image.red_mask;
  if (red == 0 && visual != nullptr) red = visual->red_mask;
  for (const PixelLayout& layout : kPixelLayouts) {
    if (layout.bits_per_pixel == image.bits_per_pixel && layout.byte_order == image.byte_order &&
        layout.red_mask == red) {
      return layout.format;
    }
  }
  return std::nullopt;
}

int64_t ClampValue(int64_t value, int64_t low, int64_t high) { return std::min(std::max(value, low), high); }

struct XImageDeleter {
  void operator()(XImage* image) const {
    if (image != nullptr) XDestroyImage(image);
  }
};
using XImagePtr = std::unique_ptr<XImage, XImageDeleter>;

// A System V shared-memory segment attached to the X server. Marked for removal as soon as both
// sides are attached, so a crash never leaks it.
class ShmSegment {
 public:
  ShmSegment() = default;
  ~ShmSegment() { Release(); }
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  bool Ensure(X11Display& x11, size_t bytes) {
    if (attached_ && size_ >= bytes) return true;
    Release();
    display_ = x11.get();
    info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info_.shmid < 0) return false;
    void* addr = shmat(info_.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(info_.shmid, IPC_RMID, nullptr);
      info_.shmid = -1;
      return false;
    }
    info_.shmaddr = static_cast<char*>(addr);
    info_.readOnly = False;
    const uint64_t errors_before = x11.error_count();
    const Bool ok = XShmAttach(display_, &info_);
    // A server on another machine refuses the segment only asynchronously.
    XSync(display_, False);
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (!ok || x11.error_count() != errors_before) {
      shmdt(info_.shmaddr);
      info_.shmaddr = nullptr;
      info_.shmid = -1;
      return false;
    }
    attached_ = true;
    size_ = bytes;
    return true;
  }

  void Release() {
    if (attached_) {
      XShmDetach(display_, &info_);
      XSync(display_, False);
      shmdt(info_.shmaddr);
    }
    attached_ = false;
    size_ = 0;
    info_ = {};
    info_.shmid = -1;
  }

  XShmSegmentInfo* info() { return &info_; }

 private:
  Display* display_ = nullptr;
  XShmSegmentInfo info_{};
  size_t size_ = 0;
  bool attached_ = false;
};

// A picture is hashed, scaled and encoded in at most this many strips, shared between the capture
// thread and its helpers; more strips than threads even out strips that take longer.
constexpr int kCaptureStrips = 12;
constexpr int kJpegMcuHeight = 16;  // 4:2:0 sampling
constexpr unsigned kMaxCaptureHelpers = 5;

// Rows of the scaled picture: 32-bit pictures through pixman, 24-bit ones through our own scaler.
bool ScaleCaptureRows(const PixelView& view, int width, int height, int first_row, int row_count, uint8_t* out,
                      std::vector<uint8_t>& scratch) {
  return view.channels == 4 ? ScaleBilinearRows32(view, width, height, first_row, row_count, out)
                            : ScaleBilinearRows(view, width, height, first_row, row_count, out, scratch);
}

// One helper fewer than the cores this process may run on (its affinity, else every core), at most
// kMaxCaptureHelpers.
int CaptureHelperCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  unsigned cores = std::thread::hardware_concurrency();
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    cores = static_cast<unsigned>(CPU_COUNT(&allowed));
  }
  return static_cast<int>(std::min(kMaxCaptureHelpers, cores > 1 ? cores - 1 : 0u));
}

// One strip's JPEG encoder, output buffer, scaled rows and scaling scratch, used by one thread at
// a time.
struct StripSlot {
  tjhandle encoder = nullptr;
  unsigned char* buffer = nullptr;
  unsigned long capacity = 0;
  unsigned long size = 0;
  std::vector<uint8_t> rows;
  std::vector<uint8_t> scratch;

  StripSlot() = default;
  StripSlot(const StripSlot&) = delete;
  StripSlot& operator=(const StripSlot&) = delete;
  ~StripSlot() {
    if (buffer != nullptr) tjFree(buffer);
    if (encoder != nullptr) tjDestroy(encoder);
  }

  bool Encode(const uint8_t* pixels, int width, size_t stride, int height, TJPF format, int quality) {
    size = 0;
    if (encoder == nullptr) encoder = tjInitCompress();
    if (encoder == nullptr) return false;
    const unsigned long needed = tjBufSize(width, height, TJSAMP_420);
    if (needed == static_cast<unsigned long>(-1)) return false;
    if (capacity < needed) {
      if (buffer != nullptr) tjFree(buffer);
      buffer = tjAlloc(static_cast<int>(needed));
      capacity = buffer != nullptr ? needed : 0;
      if (buffer == nullptr) return false;
    }
    unsigned long written = capacity;
    if (tjCompress2(encoder, pixels, width, static_cast<int>(stride), height, format, &buffer, &written, TJSAMP_420,
                    quality, TJFLAG_NOREALLOC) != 0) {
      return false;
    }
    size = written;
    return size > 0;
  }
};

}  // namespace

FrameCaptureRequest ClampFrameCaptureRequest(const FrameCaptureRequest& request) {
  FrameCaptureRequest out = request;
  out.target_width = ClampValue(request.target_width, kMinCaptureWidth, kMaxCaptureWidth);
  out.target_height = ClampValue(request.target_height, kMinCaptureHeight, kMaxCaptureHeight);
  out.jpeg_quality = ClampValue(request.jpeg_quality, kMinJpegQuality, kMaxJpegQuality);
  return out;
}

struct X11FrameCapturer::State {
  std::string display_name;
  std::unique_ptr<X11Display> x11;
  bool shm_usable = false;
  ShmSegment shm;  // declared after x11: released before the connection closes
  std::vector<uint8_t> canvas;
  std::vector<uint8_t> scaled;  // the whole scaled picture, for encoding it in one piece
  // Each strip's buffers twice: the second for the capture thread's run of a strip whose helper
  // lost its CPU (StripWorkers), while that helper may still be writing to the first.
  std::array<std::array<StripSlot, kCaptureStrips>, 2> strips;
  std::array<std::array<uint64_t, kCaptureStrips>, 2> strip_hashes{};
  bool last_picture_was_new = true;  // the last capture brought a new picture, not "unchanged"
  std::unique_ptr<StripWorkers> workers;  // last: its threads stop before the buffers go

  ~State() {
    workers.reset();
    shm.Release();
  }

  StripWorkers& Workers() {
    // A name of their own: a look at the program's threads tells the capture thread from its helpers.
    if (!workers) workers = std::make_unique<StripWorkers>(CaptureHelperCount(), "kestrune-strips");
    return *workers;
  }

  bool EnsureDisplay() {
    if (x11 && x11->valid()) return true;
    shm.Release();
    x11 = std::make_unique<X11Display>(display_name);
    if (!x11->valid()) {
      x11.reset();
      return false;
    }
    shm_usable = XShmQueryExtension(x11->get()) == True;
    return true;
  }

  XImagePtr GrabShm(Window window, const XWindowAttributes& attributes, int x, int y, int width, int height) {
    Display* display = x11->get();
    XImagePtr image(XShmCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap,
                                    nullptr, shm.info(), static_cast<unsigned>(width),
                                    static_cast<unsigned>(height)));
    if (!image) return nullptr;
    const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
    if (!shm.Ensure(*x11, bytes)) {
      shm_usable = false;
      image->data = nullptr;
      return nullptr;
    }
    image->data = shm.info()->shmaddr;
    image->obdata = reinterpret_cast<char*>(shm.info());
    if (!XShmGetImage(display, window, image.get(), x, y, AllPlanes)) {
      image->data = nullptr;
      return nullptr;
    }
    return image;
  }
};

X11FrameCapturer::X11FrameCapturer(std::string display_name) : state_(std::make_unique<State>()) {
  state_->display_name = std::move(display_name);
}

X11FrameCapturer::~X11FrameCapturer() = default;

bool X11FrameCapturer::using_shared_memory() const { return state_->x11 && state_->shm_usable; }

std::optional<CapturedFrame> X11FrameCapturer::Capture(const FrameCaptureRequest& raw_request) {
  const FrameCaptureRequest request = ClampFrameCaptureRequest(raw_request);
  State& s = *state_;
  // A helper's late run of a strip of the last capture still reads the shared-memory picture and
  // writes its strip's buffers; both are reused from here on.
  if (s.workers) s.workers->WaitForStragglers();
  if (!s.EnsureDisplay()) return std::nullopt;
  Display* display = s.x11->get();
  const Window window = static_cast<Window>(request.window_id);

  CapturedFrame frame;
  frame.window_id = request.window_id;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable ||
      attributes.width < 1 || attributes.height < 1) {
    frame.is_window_closed = true;
    return frame;
  }

  // The server only hands out pixels that are on the screen, so a window hanging over an edge is
  // read clipped and the rest of its picture stays black; the picture keeps the window's size so
  // that touch positions still map onto the window.
  int origin_x = 0;
  int origin_y = 0;
  Window child = None;
  const Window root = s.x11->root();
  if (window != root && !XTranslateCoordinates(display, window, root, 0, 0, &origin_x, &origin_y, &child)) {
    return std::nullopt;
  }
  XWindowAttributes root_attributes{};
  if (XGetWindowAttributes(display, root, &root_attributes) == 0) return std::nullopt;
  const int clip_x = std::max(0, -origin_x);
  const int clip_y = std::max(0, -origin_y);
  const int clip_right = std::min(attributes.width, root_attributes.width - origin_x);
  const int clip_bottom = std::min(attributes.height, root_attributes.height - origin_y);
  if (clip_right <= clip_x || clip_bottom <= clip_y) return std::nullopt;
  const int clip_width = clip_right - clip_x;
  const int clip_height = clip_bottom - clip_y;

  XImagePtr image;
  bool shared = false;
  if (s.shm_usable) {
    image = s.GrabShm(window, attributes, clip_x, clip_y, clip_width, clip_height);
    shared = image != nullptr;
  }
  if (!image) {
    image.reset(XGetImage(display, window, clip_x, clip_y, static_cast<unsigned>(clip_width),
                          static_cast<unsigned>(clip_height), AllPlanes, ZPixmap));
  }
  // The segment stays ours; only the image header is freed with the image.
  struct DetachShmData {
    XImage* image;
    bool shared;
    ~DetachShmData() {
      if (shared && image != nullptr) image->data = nullptr;
    }
  } detach{image.get(), shared};
  if (!image || image->data == nullptr) return std::nullopt;

  const std::optional<TJPF> format = FindPixelFormat(*image, attributes.visual);
  if (!format) return std::nullopt;
  const int channels = image->bits_per_pixel / 8;
  const size_t row_bytes = static_cast<size_t>(clip_width) * static_cast<size_t>(channels);
  const size_t stride = static_cast<size_t>(image->bytes_per_line);
  const auto* pixels = reinterpret_cast<const uint8_t*>(image->data);

  // Every byte counts, so any change of the picture changes the hash; the encoding settings count
  // too, so a new size or quality brings a new picture even of a still window. The picture is cut
  // into horizontal strips (whole JPEG MCU rows of the target); each strip's share of the window's
  // rows is hashed on its own, side by side, and the hash is that of the strips' hashes.
  const int target_width = static_cast<int>(request.target_width);
  const int target_height = static_cast<int>(request.target_height);
  const int strip_rows = JpegStripRows(target_height, kCaptureStrips, kJpegMcuHeight);
  const int strips = (target_height + strip_rows - 1) / strip_rows;
  const int quality = static_cast<int>(request.jpeg_quality);
  const int64_t settings[] = {attributes.width, attributes.height, clip_x,   clip_y, clip_width,
                              clip_height,      request.target_width, request.target_height,
                              request.jpeg_quality, static_cast<int64_t>(*format)};
  constexpr size_t kSettingWords = sizeof(settings) / sizeof(uint64_t);
  std::array<uint64_t, kSettingWords + kCaptureStrips> hash_input{};
  std::memcpy(hash_input.data(), settings, sizeof(settings));

  // A new picture is scaled and encoded in the same strips, joined into one JPEG with a restart
  // marker between strips. A window already at the target size is encoded as it is. A window
  // hanging over a screen edge is first copied onto a canvas of its whole size.
  const bool clipped = clip_width != attributes.width || clip_height != attributes.height;
  PixelView view{pixels, clip_width, clip_height, stride, channels};
  if (clipped) view = PixelView{nullptr, attributes.width, attributes.height, 0, channels};
  const auto fill_canvas = [&] {
    if (!clipped) return;
    const size_t canvas_stride = static_cast<size_t>(attributes.width) * static_cast<size_t>(channels);
    s.canvas.assign(canvas_stride * static_cast<size_t>(attributes.height), 0);
    for (int y = 0; y < clip_height; ++y) {
      std::memcpy(s.canvas.data() + static_cast<size_t>(clip_y + y) * canvas_stride +
                      static_cast<size_t>(clip_x) * static_cast<size_t>(channels),
                  pixels + static_cast<size_t>(y) * stride, row_bytes);
    }
    view = PixelView{s.canvas.data(), attributes.width, attributes.height, canvas_stride, channels};
  };
  const bool same_size = view.width == target_width && view.height == target_height;
  const size_t target_stride = static_cast<size_t>(target_width) * static_cast<size_t>(channels);
  const TJPF pixel_format = *format;

  // The strips' tasks hold what they read by value (copied when a round starts, so a canvas filled
  // just before is what they read) and write only to the State's buffers of their strip and run: a
  // run the round no longer waits for may outlast this call (StripWorkers).
  auto* strip_hashes = &s.strip_hashes;
  auto* slots = &s.strips;
  const auto strip_task = [&](bool hash, bool encode) {
    return [=](int strip, bool spare) {
      const size_t copy = spare ? 1 : 0;
      if (hash) {
        const int first =
            strip == 0 ? 0 : static_cast<int>(int64_t{clip_height} * strip * strip_rows / target_height);
        const int end = strip + 1 == strips
                            ? clip_height
                            : static_cast<int>(int64_t{clip_height} * (strip + 1) * strip_rows / target_height);
        uint64_t strip_hash = 0;
        if (stride == row_bytes) {
          strip_hash = HashPixelBytes(pixels + static_cast<size_t>(first) * stride,
                                      row_bytes * static_cast<size_t>(end - first));
        } else {
          XXH3_state_t state;
          XXH3_INITSTATE(&state);
          XXH3_64bits_reset(&state);
          for (int y = first; y < end; ++y) {
            XXH3_64bits_update(&state, pixels + static_cast<size_t>(y) * stride, row_bytes);
          }
          strip_hash = XXH3_64bits_digest(&state);
        }
        (*strip_hashes)[copy][static_cast<size_t>(strip)] = strip_hash;
      }
      if (!encode) return;
      StripSlot& slot = (*slots)[copy][static_cast<size_t>(strip)];
      const int first = strip * strip_rows;
      const int rows = std::min(strip_rows, target_height - first);
      slot.size = 0;
      const uint8_t* encode_from = view.data + static_cast<size_t>(first) * view.stride;
      size_t encode_stride = view.stride;
      if (!same_size) {
        slot.rows.resize(target_stride * static_cast<size_t>(rows));
        if (!ScaleCaptureRows(view, target_width, target_height, first, rows, slot.rows.data(), slot.scratch)) {
          return;
        }  // joins nothing: the picture is then encoded in one piece
        encode_from = slot.rows.data();
        encode_stride = target_stride;
      }
      slot.Encode(encode_from, target_width, encode_stride, rows, pixel_format, quality);
    };
  };

  // While the window keeps changing, each strip is scaled and encoded right after its rows are
  // hashed, in one round: the capture waits for its helpers once, not twice. After an unchanged
  // picture the rows are hashed first, so a still window costs no more than the hash.
  const bool encode_with_hash = request.previous_frame_hash == 0 || s.last_picture_was_new;
  if (encode_with_hash) fill_canvas();
  std::vector<bool> hash_spare_won;
  s.Workers().Run(strips, strip_task(true, encode_with_hash), &hash_spare_won);
  std::vector<bool> spare_won = hash_spare_won;
  for (int i = 0; i < strips; ++i) {
    hash_input[kSettingWords + static_cast<size_t>(i)] =
        s.strip_hashes[hash_spare_won[static_cast<size_t>(i)] ? 1 : 0][static_cast<size_t>(i)];
  }
  uint64_t hash = XXH3_64bits(hash_input.data(), (kSettingWords + static_cast<size_t>(strips)) * sizeof(uint64_t));
  if (hash == 0) hash = 1;  // 0 means "no picture" to the phone

  frame.source_width = attributes.width;
  frame.source_height = attributes.height;
  frame.encoded_width = request.target_width;
  frame.encoded_height = request.target_height;
  frame.frame_hash = hash;
  s.last_picture_was_new = !(request.previous_frame_hash != 0 && request.previous_frame_hash == hash);
  if (!s.last_picture_was_new) {
    frame.is_unchanged = true;
    return frame;
  }
  if (!encode_with_hash) {
    fill_canvas();
    s.Workers().Run(strips, strip_task(false, true), &spare_won);
  }

  const auto winner = [&](int strip) -> StripSlot& {
    return s.strips[spare_won[static_cast<size_t>(strip)] ? 1 : 0][static_cast<size_t>(strip)];
  };
  std::array<std::span<const uint8_t>, kCaptureStrips> pieces;
  bool encoded = true;
  for (int i = 0; i < strips; ++i) {
    const StripSlot& slot = winner(i);
    encoded = encoded && slot.size > 0;
    if (encoded) pieces[static_cast<size_t>(i)] = std::span<const uint8_t>(slot.buffer, slot.size);
  }
  if (encoded && StitchJpegStrips(std::span(pieces.data(), static_cast<size_t>(strips)), frame.jpeg_bytes)) {
    return frame;
  }
  // Strips that do not join (an encoder set up differently from its defaults, e.g. through its
  // environment) or a failed strip: the whole picture in one piece, here on the capture thread.
  const uint8_t* whole_from = view.data;
  size_t whole_stride = view.stride;
  if (!same_size) {
    s.scaled.resize(target_stride * static_cast<size_t>(target_height));
    std::vector<uint8_t> scratch;
    if (!ScaleCaptureRows(view, target_width, target_height, 0, target_height, s.scaled.data(), scratch)) {
      return std::nullopt;
    }
    whole_from = s.scaled.data();
    whole_stride = target_stride;
  }
  StripSlot& whole = winner(0);
  if (!whole.Encode(whole_from, target_width, whole_stride, target_height, pixel_format, quality)) {
    g_warning("JPEG encoding of a window picture failed");
    return std::nullopt;
  }
  frame.jpeg_bytes.assign(whole.buffer, whole.buffer + whole.size);
  return frame;
}

}  // namespace kestrune_bridge
