#include "app/core/util/image_decode.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

// The helper's run, from start to end: its answer's bytes and how it ended.
struct HelperRun {
  std::vector<std::uint8_t> answer;
  bool started = false;
  bool killedAtDeadline = false;
  bool answerTooLong = false;
  int status = 0;  // as waitpid gives it
  double cpuSeconds = 0;  // what the kernel counted for it, user and system
  std::string startError;
};

HelperRun runHelper(const std::vector<std::string>& arguments, const std::uint8_t* data, std::size_t size,
                    std::size_t maxAnswer, std::chrono::milliseconds deadline) {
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
  // The bytes go in on its standard input and the answer comes back on its standard output, both
  // one socket; standard error goes nowhere, and no other descriptor of ours reaches it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.fd, STDIN_FILENO);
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
      const ssize_t n = send(ours.fd, data + written, std::min<std::size_t>(size - written, sizeof chunk),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) writing = false;  // it stopped reading
    }
    if (wait.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = recv(ours.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        if (run.answer.size() + static_cast<std::size_t>(n) > maxAnswer) {
          run.answerTooLong = true;
          break;
        }
        run.answer.insert(run.answer.end(), chunk, chunk + n);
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

// The answer, read and checked: the helper has read a stranger's bytes, so nothing it says is
// taken on trust beyond what fits the request.
// A refusal's reason is one of the decoders' own texts (it may be shown); `refused` says it was one.
ValueOrError<DecodedPicture> readAnswer(const std::vector<std::uint8_t>& answer, ImageBox kept, bool* refused) {
  using Result = ValueOrError<DecodedPicture>;
  picture_helper::AnswerHeader header{};
  if (answer.size() < sizeof header) return Result::failure("the picture helper's answer was cut short");
  std::memcpy(&header, answer.data(), sizeof header);
  if (std::memcmp(header.magic, picture_helper::kAnswerMagic, sizeof header.magic) != 0) {
    return Result::failure("the picture helper's answer was not understood");
  }
  const std::size_t rest = answer.size() - sizeof header;
  if (header.decoded == 0) {
    if (header.messageBytes > picture_helper::kMaxMessageBytes || header.messageBytes != rest) {
      return Result::failure("the picture helper's answer was not understood");
    }
    const std::string message(reinterpret_cast<const char*>(answer.data() + sizeof header), rest);
    *refused = true;
    const bool known = message == kPictureTooLarge || message == kPictureFileTooLarge;
    return Result::failure(known ? message : kNoPicture);
  }
  const bool fits = header.width >= 1 && header.height >= 1 && header.width <= kept.width &&
                    header.height <= kept.height && (header.channels == 3 || header.channels == 4) &&
                    header.format <= static_cast<std::uint32_t>(PictureFormat::webp) && header.sourceWidth >= 1 &&
                    header.sourceHeight >= 1;
  const std::size_t rowBytes = fits ? static_cast<std::size_t>(header.width) * header.channels : 0;
  if (!fits || rest != rowBytes * static_cast<std::size_t>(header.height)) {
    return Result::failure("the picture helper's answer was not understood");
  }
  PixbufHandle pixels =
      adoptPixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, header.channels == 4, 8, header.width, header.height));
  if (!pixels) return Result::failure(kPictureTooLarge);
  guchar* into = gdk_pixbuf_get_pixels(pixels.get());
  const int stride = gdk_pixbuf_get_rowstride(pixels.get());
  for (int y = 0; y < header.height; ++y) {
    std::memcpy(into + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                answer.data() + sizeof header + rowBytes * static_cast<std::size_t>(y), rowBytes);
  }
  DecodedPicture out;
  out.format = static_cast<PictureFormat>(header.format);
  out.sourceSize = {header.sourceWidth, header.sourceHeight};
  out.pixels = std::move(pixels);
  return Result::success(std::move(out));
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
  helper.memoryBytes = (48u << 20) + byteCount + 2 * keptBytes + static_cast<std::size_t>(std::max<std::int64_t>(limits.maxPixels, 0)) * 6;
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
  const std::vector<std::string> arguments{pictureHelperPath(),
                                           std::to_string(size),
                                           std::to_string(kept.width),
                                           std::to_string(kept.height),
                                           std::to_string(limits.maxPixels),
                                           std::to_string(helper.memoryBytes),
                                           std::to_string(helper.cpuSeconds)};
  const std::size_t maxAnswer = sizeof(picture_helper::AnswerHeader) +
                                std::max<std::size_t>(static_cast<std::size_t>(kept.width) * static_cast<std::size_t>(kept.height) * 4,
                                                      picture_helper::kMaxMessageBytes);
  const HelperRun run = runHelper(arguments, data, size, maxAnswer, helper.deadline);
  if (cpuSeconds) *cpuSeconds = run.cpuSeconds;
  std::string failure = endedHow(run);
  if (failure.empty()) {
    bool refused = false;
    auto answer = readAnswer(run.answer, kept, &refused);
    if (answer || refused) return answer;
    failure = answer.error;
  }
  g_log(log_domain::kKit, G_LOG_LEVEL_DEBUG, "picture not decoded: %s", failure.c_str());
  return Result::failure(kNoPicture);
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
