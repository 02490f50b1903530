#pragma once
// The one way pictures from outside (web addresses, LAN and relay devices, picked files, theme
// packages) are decoded: in the picture helper, a process of its own that limits its memory and
// CPU time and shuts itself off from files, sockets and programs before it reads a byte
// (`decodePictureIsolated`). The decoders themselves are in picture_decode.h; the program runs them
// in process only on its own pictures and for header probes, which take no pixel memory.
//
// `decodePicture` runs on any thread and uses only GdkPixbuf's C API; `decodePictureAsync` and
// `decodePictureIsolatedAsync` run on a small pool of worker threads and hand the result back on
// the caller's main loop.

#include <gdkmm/pixbuf.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/util/picture_decode.h"

namespace kestrune {

// The gdkmm view of a handle; UI thread only.
Glib::RefPtr<Gdk::Pixbuf> toPixbuf(const PixbufHandle& handle);

struct DecodedImage {
  ImageBox sourceSize;               // as the header announces it
  Glib::RefPtr<Gdk::Pixbuf> pixbuf;  // none when only the header was asked for
};

// What the picture helper may take: address space above what it holds when it starts, CPU seconds
// (it is stopped when they are used up) and the wall time the program waits for its answer before
// it kills it. The CPU seconds bound what a picture costs; the wall time only catches a helper that
// stopped answering, so it leaves room for a busy machine, where a decode well within its CPU
// seconds gets a third of a core or less (at 5 s, legitimate pictures were refused there).
struct PictureHelperLimits {
  std::size_t memoryBytes = 0;
  int cpuSeconds = 2;
  std::chrono::milliseconds deadline{15000};
};

// What the largest legitimate decode within these limits at this kept size takes: the bytes, the
// kept picture (twice, while it is handed over), a progressive JPEG's coefficients at the pixel
// limit, and room for the libraries.
PictureHelperLimits pictureHelperLimitsFor(std::size_t byteCount, const ImageDecodeLimits& limits, ImageBox kept);

// A stranger's picture, decoded in the picture helper at its size fitted into `kept`. A helper that
// could not start, refused the bytes, went over its limits or did not answer in time means "not a
// picture" (logged once with the reason), and is not tried again. What is plainly no picture (no
// known signature) or larger than the byte limit starts no helper. Any thread; the picture workers
// call it, so at most two helpers run at a time, and none while nothing is decoded.
// `cpuSeconds`, when given, gets the CPU time the kernel counted for the helper (0 when none ran).
ValueOrError<DecodedPicture> decodePictureIsolated(const std::uint8_t* data, std::size_t size,
                                                   const ImageDecodeLimits& limits, ImageBox kept,
                                                   double* cpuSeconds = nullptr);
ValueOrError<DecodedPicture> decodePictureIsolated(const std::uint8_t* data, std::size_t size,
                                                   const ImageDecodeLimits& limits, ImageBox kept,
                                                   const PictureHelperLimits& helper, double* cpuSeconds = nullptr);

// The same for a picture in a file (a disk copy), which the helper reads itself: the program reads
// no more of it than its signature. An error without starting a helper when there is no such file.
ValueOrError<DecodedPicture> decodePictureFileIsolated(const std::string& path, const ImageDecodeLimits& limits,
                                                       ImageBox kept, double* cpuSeconds = nullptr);

// The picture helper program: libexec/ beside this library's lib/ in the bundle.
std::string pictureHelperPath();

// The same, with the picture as a gdkmm object. UI thread only (meant for header probes and tests;
// pixels from outside are decoded through `decodePictureAsync`).
ValueOrError<DecodedImage> decodeImageWithin(const std::uint8_t* data, std::size_t size,
                                             const ImageDecodeLimits& limits,
                                             std::optional<ImageBox> fit = std::nullopt, bool headerOnly = false);

// Decodes (the program's own pictures) on a worker thread (at most two at a time, so that many pictures arriving together
// never hold more than two pictures' worth of pixel memory while decoding) and calls `done` with
// the result on the main context that was the thread's default when this was called.
void decodePictureAsync(std::shared_ptr<const std::vector<std::uint8_t>> bytes, ImageDecodeLimits limits,
                        std::optional<ImageBox> fit, std::function<void(ValueOrError<DecodedPicture>)> done);

// The same for a stranger's picture, decoded in the picture helper.
void decodePictureIsolatedAsync(std::shared_ptr<const std::vector<std::uint8_t>> bytes, ImageDecodeLimits limits,
                                ImageBox kept, std::function<void(ValueOrError<DecodedPicture>)> done);

// Runs `work` on the same workers and `done` with its result on the caller's main context; for
// work around a decode (reading a file first, encoding after).
template <typename T>
void runOnPictureWorker(std::function<T()> work, std::function<void(T)> done);

namespace picture_worker_detail {
void post(std::function<void()> work, std::function<void()> done);
}

template <typename T>
void runOnPictureWorker(std::function<T()> work, std::function<void(T)> done) {
  auto result = std::make_shared<std::optional<T>>();
  picture_worker_detail::post([work = std::move(work), result] { result->emplace(work()); },
                              [done = std::move(done), result] { done(std::move(**result)); });
}

}  // namespace kestrune
