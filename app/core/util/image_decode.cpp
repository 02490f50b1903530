#include "app/core/util/image_decode.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/core/util/picture_helper_answer.h"
#include "core/src/common/child_spawn.h"
#include "core/src/common/log_domains.h"

namespace kestrune {
namespace {

constexpr const char* kNoPicture = "The file is not an image.";
constexpr const char* kPictureTooLarge = "The image is too large.";
constexpr const char* kPictureFileTooLarge = "The image file is too large.";

// The workers: two threads, made on first use and kept for the whole run.
struct PictureJob {
  std::function<void()> work;
  std::function<void()> done;
  GMainContext* context;
};

gboolean deliver(gpointer data) {
  std::unique_ptr<PictureJob> job(static_cast<PictureJob*>(data));
  job->done();
  return G_SOURCE_REMOVE;
}

void runJob(gpointer data, gpointer) {
  auto* job = static_cast<PictureJob*>(data);
  job->work();
  // Always through a source: the context's own thread must run `done`, even when nobody is
  // iterating it right now (g_main_context_invoke would then run it here, on the worker).
  GMainContext* context = job->context;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &deliver, job, nullptr);
  g_source_attach(source, context);
  g_source_unref(source);
  g_main_context_unref(context);
}

GThreadPool* workers() {
  static GThreadPool* pool = g_thread_pool_new(&runJob, nullptr, 2, FALSE, nullptr);
  return pool;
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// The helper's answer, taken in as it comes: its header, then the kept picture's rows straight into
// the picture (or the short message saying why it is none), so that the program holds nothing of
// it but the picture. The helper has read a stranger's bytes, so nothing it says is taken on trust
// beyond what fits the request.
class HelperAnswer {
 public:
  explicit HelperAnswer(ImageBox kept) : kept_(kept) {}

  // False once the answer is more than its header announced, or its header does not fit the
  // request: nothing more of it is taken.
  bool take(const std::uint8_t* data, std::size_t size) {
    if (!problem_.empty()) return false;
    if (headerHave_ < sizeof header_) {
      const std::size_t n = std::min(size, sizeof header_ - headerHave_);
      std::memcpy(reinterpret_cast<std::uint8_t*>(&header_) + headerHave_, data, n);
      headerHave_ += n;
      data += n;
      size -= n;
      if (headerHave_ == sizeof header_ && !begin()) return false;
    }
    if (size == 0) return true;
    if (have_ + size > expected_) {
      problem_ = "the picture helper's answer was longer than the picture";
      tooLong_ = true;
      return false;
    }
    if (header_.decoded == 0) {
      message_.append(reinterpret_cast<const char*>(data), size);
      have_ += size;
      return true;
    }
    guchar* into = gdk_pixbuf_get_pixels(pixels_.get());
    const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixels_.get()));
    while (size > 0) {
      const std::size_t row = have_ / rowBytes_, at = have_ % rowBytes_;
      const std::size_t n = std::min(size, rowBytes_ - at);
      std::memcpy(into + row * stride + at, data, n);
      have_ += n;
      data += n;
      size -= n;
    }
    return true;
  }

  bool tooLong() const { return tooLong_; }

  // The picture, or why there is none; `refused` says the helper refused the bytes (its reason is
  // one of the decoders' own texts, which may be shown).
  ValueOrError<DecodedPicture> finish(bool* refused) {
    using Result = ValueOrError<DecodedPicture>;
    if (!problem_.empty()) return Result::failure(problem_);
    if (headerHave_ < sizeof header_) return Result::failure("the picture helper's answer was cut short");
    if (have_ != expected_) return Result::failure("the picture helper's answer was not understood");
    if (header_.decoded == 0) {
      *refused = true;
      const bool known = message_ == kPictureTooLarge || message_ == kPictureFileTooLarge;
      return Result::failure(known ? message_ : kNoPicture);
    }
    DecodedPicture out;
    out.format = static_cast<PictureFormat>(header_.format);
    out.sourceSize = {header_.sourceWidth, header_.sourceHeight};
    out.pixels = std::move(pixels_);
    return Result::success(std::move(out));
  }

 private:
  // The header is whole: what follows it is known (and the picture made to take it).
  bool begin() {
    if (std::memcmp(header_.magic, picture_helper::kAnswerMagic, sizeof header_.magic) != 0) {
      problem_ = "the picture helper's answer was not understood";
      return false;
    }
    if (header_.decoded == 0) {
      if (header_.messageBytes > picture_helper::kMaxMessageBytes) {
        problem_ = "the picture helper's answer was not understood";
        return false;
      }
      expected_ = header_.messageBytes;
      return true;
    }
    const bool fits = header_.width >= 1 && header_.height >= 1 && header_.width <= kept_.width &&
                      header_.height <= kept_.height && (header_.channels == 3 || header_.channels == 4) &&
                      header_.format <= static_cast<std::uint32_t>(PictureFormat::webp) && header_.sourceWidth >= 1 &&
                      header_.sourceHeight >= 1;
    if (!fits) {
      problem_ = "the picture helper's answer was not understood";
      return false;
    }
    pixels_ = adoptPixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, header_.channels == 4, 8, header_.width, header_.height));
    if (!pixels_) {
      problem_ = kPictureTooLarge;
      return false;
    }
    rowBytes_ = static_cast<std::size_t>(header_.width) * header_.channels;
    expected_ = rowBytes_ * static_cast<std::size_t>(header_.height);
    return true;
  }

  const ImageBox kept_;
  picture_helper::AnswerHeader header_{};
  std::size_t headerHave_ = 0;
  std::string message_;
  PixbufHandle pixels_;
  std::size_t rowBytes_ = 0;
  std::size_t expected_ = 0;  // the bytes after the header
  std::size_t have_ = 0;
  std::string problem_;
  bool tooLong_ = false;
};

// What the helper reads: bytes in memory, written to it as it takes them, or a file it reads itself.
struct HelperInput {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  int file = -1;
};

// The helper's run, from start to end: how it ended (its answer went to a `HelperAnswer`).
struct HelperRun {
  bool started = false;
  bool killedAtDeadline = false;
  bool answerTooLong = false;
  int status = 0;  // as waitpid gives it
  double cpuSeconds = 0;  // what the kernel counted for it, user and system
  std::string startError;
};

HelperRun runHelper(const std::vector<std::string>& arguments, const HelperInput& input, HelperAnswer& answer,
                    std::chrono::milliseconds deadline) {
  HelperRun run;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    run.startError = std::strerror(errno);
    return run;
  }
  Descriptor ours{pair[0]};
  Descriptor theirs{pair[1]};
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Started with posix_spawn, as the program starts every outside program: a fork would stall the
  // program's other threads (the room's among them) on page faults while its tables are copied.
  // The bytes go in on its standard input (one socket with its standard output, or the file they
  // are in) and the answer comes back on its standard output; standard error goes nowhere, and no
  // other descriptor of ours reaches it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.file >= 0 ? input.file : theirs.fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, theirs.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  setPlainChildSignals(attributes, {SIGPIPE, SIGXCPU});
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  theirs.reset();
  if (failed != 0) {
    run.startError = std::strerror(failed);
    return run;
  }
  run.started = true;
  const auto until = std::chrono::steady_clock::now() + deadline;
  const std::size_t size = input.file >= 0 ? 0 : input.size;
  std::size_t written = 0;
  bool writing = true;
  bool ended = false;
  std::uint8_t chunk[64 * 1024];
  while (!ended) {
    if (writing && written == size) {
      shutdown(ours.fd, SHUT_WR);
      writing = false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.killedAtDeadline = true;
      break;
    }
    pollfd wait{ours.fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    const int ready = poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (writing && (wait.revents & POLLOUT)) {
      const ssize_t n = send(ours.fd, input.data + written, std::min<std::size_t>(size - written, sizeof chunk),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) writing = false;  // it stopped reading
    }
    if (wait.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = recv(ours.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        if (!answer.take(chunk, static_cast<std::size_t>(n))) {
          run.answerTooLong = answer.tooLong();
          break;
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        ended = true;
      }
    }
  }
  // Once its answer has ended it is on its way out (and the kernel stops it at its hard CPU limit
  // whatever it does); otherwise it is stopped here.
  if (!ended) kill(pid, SIGKILL);
  rusage usage{};
  while (wait4(pid, &run.status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return run;
}

std::string endedHow(const HelperRun& run) {
  if (!run.started) return "the picture helper could not be started: " + run.startError;
  if (run.killedAtDeadline) return "the picture helper gave no answer in time and was stopped";
  if (run.answerTooLong) return "the picture helper's answer was longer than the picture";
  if (WIFSIGNALED(run.status)) {
    const int signal = WTERMSIG(run.status);
    if (signal == SIGXCPU || signal == SIGKILL) return "the picture helper used up its CPU time";
    return "the picture helper stopped with signal " + std::to_string(signal);
  }
  if (WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0) {
    return "the picture helper ended with status " + std::to_string(WEXITSTATUS(run.status)) +
           " (out of memory or broken)";
  }
  return {};
}

// The helper run on `input`: its picture, its refusal, or (logged) "not a picture".
ValueOrError<DecodedPicture> decodeInHelper(const HelperInput& input, std::size_t size, const ImageDecodeLimits& limits,
                                            ImageBox kept, const PictureHelperLimits& helper, double* cpuSeconds) {
  using Result = ValueOrError<DecodedPicture>;
  const std::vector<std::string> arguments{pictureHelperPath(),
                                           std::to_string(size),
                                           std::to_string(kept.width),
                                           std::to_string(kept.height),
                                           std::to_string(limits.maxPixels),
                                           std::to_string(limits.maxHeldBytes),
                                           std::to_string(helper.memoryBytes),
                                           std::to_string(helper.cpuSeconds)};
  HelperAnswer answer(kept);
  const HelperRun run = runHelper(arguments, input, answer, helper.deadline);
  if (cpuSeconds) *cpuSeconds = run.cpuSeconds;
  std::string failure = endedHow(run);
  if (failure.empty()) {
    bool refused = false;
    auto decoded = answer.finish(&refused);
    if (decoded || refused) return decoded;
    failure = decoded.error;
  }
  g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture not decoded: %s", failure.c_str());
  return Result::failure(kNoPicture);
}

}  // namespace

Glib::RefPtr<Gdk::Pixbuf> toPixbuf(const PixbufHandle& handle) {
  if (!handle) return {};
  return Glib::wrap(handle.get(), true);
}

std::string pictureHelperPath() {
  // This library's own file lies in the bundle's lib/; the helper in libexec/ beside it.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&pictureHelperPath), &info) || info.dli_fname == nullptr) return {};
  gchar* libDir = g_path_get_dirname(info.dli_fname);
  gchar* path = g_build_filename(libDir, "..", "libexec", "kestrune-picture-decode", nullptr);
  std::string out = path;
  g_free(path);
  g_free(libDir);
  return out;
}

PictureHelperLimits pictureHelperLimitsFor(std::size_t byteCount, const ImageDecodeLimits& limits, ImageBox kept) {
  PictureHelperLimits helper;
  const std::size_t keptBytes = static_cast<std::size_t>(std::max(kept.width, 1)) * static_cast<std::size_t>(std::max(kept.height, 1)) * 4;
  helper.memoryBytes = (48u << 20) + byteCount + 2 * keptBytes + limits.maxHeldBytes;
  helper.cpuSeconds = limits.helperCpuSeconds;
  return helper;
}

ValueOrError<DecodedPicture> decodePictureIsolated(const std::uint8_t* data, std::size_t size,
                                                   const ImageDecodeLimits& limits, ImageBox kept, double* cpuSeconds) {
  return decodePictureIsolated(data, size, limits, kept, pictureHelperLimitsFor(size, limits, kept), cpuSeconds);
}

ValueOrError<DecodedPicture> decodePictureIsolated(const std::uint8_t* data, std::size_t size,
                                                   const ImageDecodeLimits& limits, ImageBox kept,
                                                   const PictureHelperLimits& helper, double* cpuSeconds) {
  using Result = ValueOrError<DecodedPicture>;
  if (cpuSeconds) *cpuSeconds = 0;
  // What is plainly no picture, or too large to be one, never starts a helper.
  if (size == 0 || data == nullptr || !pictureFormatOf(data, size)) return Result::failure(kNoPicture);
  if (size > limits.maxBytes) return Result::failure(kPictureFileTooLarge);
  if (kept.width < 1 || kept.height < 1) return Result::failure(kNoPicture);
  return decodeInHelper(HelperInput{data, size, -1}, size, limits, kept, helper, cpuSeconds);
}

ValueOrError<DecodedPicture> decodePictureFileIsolated(const std::string& path, const ImageDecodeLimits& limits,
                                                       ImageBox kept, double* cpuSeconds) {
  using Result = ValueOrError<DecodedPicture>;
  if (cpuSeconds) *cpuSeconds = 0;
  Descriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  struct stat info {};
  if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return Result::failure("no such file");
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size > limits.maxBytes) return Result::failure(kPictureFileTooLarge);
  // Its signature, read here: what is plainly no picture starts no helper.
  std::uint8_t head[16];
  const ssize_t got = pread(file.fd, head, sizeof head, 0);
  if (got <= 0 || !pictureFormatOf(head, static_cast<std::size_t>(got))) return Result::failure(kNoPicture);
  if (kept.width < 1 || kept.height < 1) return Result::failure(kNoPicture);
  return decodeInHelper(HelperInput{nullptr, size, file.fd}, size, limits, kept,
                        pictureHelperLimitsFor(size, limits, kept), cpuSeconds);
}

ValueOrError<DecodedImage> decodeImageWithin(const std::uint8_t* data, std::size_t size,
                                             const ImageDecodeLimits& limits, std::optional<ImageBox> fit,
                                             bool headerOnly) {
  auto decoded = decodePicture(data, size, limits, fit, headerOnly);
  if (!decoded) return ValueOrError<DecodedImage>::failure(decoded.error);
  return ValueOrError<DecodedImage>::success({decoded.value->sourceSize, toPixbuf(decoded.value->pixels)});
}

namespace picture_worker_detail {

void post(std::function<void()> work, std::function<void()> done) {
  auto* job = new PictureJob{std::move(work), std::move(done), g_main_context_ref_thread_default()};
  g_thread_pool_push(workers(), job, nullptr);
}

}  // namespace picture_worker_detail

void decodePictureAsync(std::shared_ptr<const std::vector<std::uint8_t>> bytes, ImageDecodeLimits limits,
                        std::optional<ImageBox> fit, std::function<void(ValueOrError<DecodedPicture>)> done) {
  std::function<ValueOrError<DecodedPicture>()> work = [bytes = std::move(bytes), limits, fit] {
    if (!bytes) return ValueOrError<DecodedPicture>::failure(kNoPicture);
    return decodePicture(bytes->data(), bytes->size(), limits, fit);
  };
  runOnPictureWorker(std::move(work), std::move(done));
}

void decodePictureIsolatedAsync(std::shared_ptr<const std::vector<std::uint8_t>> bytes, ImageDecodeLimits limits,
                                ImageBox kept, std::function<void(ValueOrError<DecodedPicture>)> done) {
  std::function<ValueOrError<DecodedPicture>()> work = [bytes = std::move(bytes), limits, kept] {
    if (!bytes) return ValueOrError<DecodedPicture>::failure(kNoPicture);
    return decodePictureIsolated(bytes->data(), bytes->size(), limits, kept);
  };
  runOnPictureWorker(std::move(work), std::move(done));
}

}  // namespace kestrune
