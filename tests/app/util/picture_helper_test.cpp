// Strangers' pictures are decoded in the picture helper, a process that limits its memory and CPU
// time and shuts itself in before it reads a byte; and the decoders themselves make the known bombs
// cheap: a PNG's text chunks are skipped unread, a JPEG's scans are capped.
#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/core/util/image_decode.h"
#include "app/picture_helper/picture_sandbox.h"
#include "tests/support/child_processes.h"
#include "tests/support/dear_pictures.h"
#include "tests/support/picture_bombs.h"
#include "tests/support/test_pictures.h"

namespace kestrune {
namespace {

using namespace kestrune::testing;

std::vector<int> channelsAt(GdkPixbuf* picture, int x, int y) {
  const guchar* p = gdk_pixbuf_get_pixels(picture) + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(picture) +
                    static_cast<size_t>(x) * gdk_pixbuf_get_n_channels(picture);
  return std::vector<int>(p, p + gdk_pixbuf_get_n_channels(picture));
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The two bombs that got past every limit before, each a small file: 40 text chunks that inflate
// to 8 MB each (320 MB kept by libpng before the pixels), and 3,000 scans of a 2048 x 2048 JPEG
// (an output pass after each through GdkPixbuf's loader). Read in this process, as the program
// reads its own pictures: the text is skipped unread, the scans past the cap end the picture.
TEST(PictureDecoders, KnownBombsAreCheap) {
  const PictureBytes textBomb = textBombPng(40, 8u << 20);
  ASSERT_LT(textBomb.size(), 512u * 1024);
  for (bool headerOnly : {true, false}) {
    SCOPED_TRACE(headerOnly ? "header" : "pixels");
    ASSERT_TRUE(resetPeakMemory());
    const long before = peakMemoryKb();
    auto decoded = decodePicture(textBomb.data(), textBomb.size(), ImageDecodeLimits{}, ImageBox{64, 64}, headerOnly);
    const long grown = peakMemoryKb() - before;
    ASSERT_TRUE(decoded) << decoded.error;
    EXPECT_EQ(decoded.value->sourceSize.width, 8);
    EXPECT_LT(grown, 4 * 1024) << "the text chunks took " << grown << " KiB";
  }

  const PictureBytes scanBomb = jpegWithScans(2048, 3000);
  ASSERT_FALSE(scanBomb.empty());
  ASSERT_LT(scanBomb.size(), 512u * 1024);
  const double cpuBefore = threadCpuSeconds();
  auto bomb = decodePicture(scanBomb.data(), scanBomb.size(), ImageDecodeLimits{}, ImageBox{64, 64});
  std::printf("[ MEASURED ] a 2048 x 2048 JPEG of 3000 scans, %zu KB: refused after %.3f s of CPU\n",
              scanBomb.size() / 1024, threadCpuSeconds() - cpuBefore);
  EXPECT_FALSE(bomb);
  EXPECT_EQ(bomb.error, "The file is not an image.");
  // Up to the cap a progressive picture is read, and drawn once.
  for (const auto& [scans, ok] : {std::pair{kMaxJpegScans, true}, std::pair{kMaxJpegScans + 1, false}}) {
    SCOPED_TRACE(scans);
    const PictureBytes jpeg = jpegWithScans(64, scans);
    ASSERT_FALSE(jpeg.empty());
    auto decoded = decodePicture(jpeg.data(), jpeg.size(), ImageDecodeLimits{}, ImageBox{32, 32});
    ASSERT_EQ(static_cast<bool>(decoded), ok) << decoded.error;
    if (ok) EXPECT_EQ(channelsAt(decoded.value->pixels.get(), 10, 10)[0], 0x70);
  }
}

// A PNG whose compressed stream goes on with gigabytes of zeros after its last row: the picture is
// read up to that row and no further. Inflating the rest costs seconds (a helper runs out of CPU
// time on it); the rows alone a small fraction of one.
TEST(PictureDecoders, APngIsReadNoFurtherThanItsLastRow) {
  constexpr int kZeroMegabytes = 6 * 1024;
  const PictureBytes bomb = pngWithZerosAfterItsRows(2048, kZeroMegabytes);
  ASSERT_LT(bomb.size(), 16u << 20);
  const PictureBytes plain = flatGreyPng(2048, 2048);
  const ImageDecodeLimits limits;
  double cpu[2] = {};
  for (int i = 0; i < 2; ++i) {
    const PictureBytes& bytes = i == 0 ? plain : bomb;
    const double before = threadCpuSeconds();
    auto decoded = decodePicture(bytes.data(), bytes.size(), limits, ImageBox{64, 64});
    cpu[i] = threadCpuSeconds() - before;
    ASSERT_TRUE(decoded) << decoded.error;
    EXPECT_EQ(decoded.value->sourceSize.width, 2048);
    EXPECT_EQ(channelsAt(decoded.value->pixels.get(), 32, 63), (std::vector<int>{0x80, 0x80, 0x80}));
  }
  std::printf("[ MEASURED ] a 2048 x 2048 PNG: %.3f s of CPU; with %d MiB of zeros after its rows (%zu KB): %.3f s\n",
              cpu[0], kZeroMegabytes, bomb.size() / 1024, cpu[1]);
  EXPECT_LT(cpu[1], cpu[0] + 1.0) << "the zeros after the last row were inflated";
  // In the helper, within its CPU time: a picture, not "used up its CPU time". The sanitized build
  // decodes the rows in about 0.75 s of CPU, and a machine at three times its cores' load makes
  // that several times more (shared caches), so the helper gets 8 s here: still far below what
  // inflating the zeros costs (about 18 s in this build).
  PictureHelperLimits helper = pictureHelperLimitsFor(bomb.size(), limits, ImageBox{64, 64});
  helper.cpuSeconds = 8;
  helper.deadline = std::chrono::seconds(60);
  auto isolated = decodePictureIsolated(bomb.data(), bomb.size(), limits, ImageBox{64, 64}, helper);
  ASSERT_TRUE(isolated) << isolated.error;
  EXPECT_EQ(channelsAt(isolated.value->pixels.get(), 0, 0), (std::vector<int>{0x80, 0x80, 0x80}));
}

// Every format comes back from the helper as the decoders draw it in this process; what is no
// picture, or claims too many pixels, is refused with the decoders' own words.
TEST(PictureHelper, DecodesAStrangersPictureAsTheDecodersDo) {
  ChildProcessWatch helpers(getpid(), "kestrune-picture-decode");
  for (const char* type : {"png", "jpeg", "gif", "webp"}) {
    SCOPED_TRACE(type);
    const std::string format = type;
    const PictureBytes bytes =
        format == "gif" ? gifClaiming(300, 200, 300, 200) : encodedPicture(type, 300, 200, format != "jpeg");
    auto here = decodePicture(bytes.data(), bytes.size(), ImageDecodeLimits{}, ImageBox{120, 120});
    auto there = decodePictureIsolated(bytes.data(), bytes.size(), ImageDecodeLimits{}, ImageBox{120, 120});
    ASSERT_TRUE(here) << here.error;
    ASSERT_TRUE(there) << there.error;
    EXPECT_EQ(there.value->format, here.value->format);
    EXPECT_EQ(there.value->sourceSize.width, 300);
    EXPECT_EQ(there.value->sourceSize.height, 200);
    GdkPixbuf* a = here.value->pixels.get();
    GdkPixbuf* b = there.value->pixels.get();
    ASSERT_EQ(gdk_pixbuf_get_width(b), gdk_pixbuf_get_width(a));
    ASSERT_EQ(gdk_pixbuf_get_height(b), gdk_pixbuf_get_height(a));
    ASSERT_EQ(gdk_pixbuf_get_n_channels(b), gdk_pixbuf_get_n_channels(a));
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{60, 40}, std::pair{119, 79}}) {
      EXPECT_EQ(channelsAt(b, x, y), channelsAt(a, x, y)) << x << "," << y;
    }
  }
  const PictureBytes claims = pngClaiming(60000, 60000);
  auto refused = decodePictureIsolated(claims.data(), claims.size(), ImageDecodeLimits{}, ImageBox{120, 120});
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error, "The image is too large.");
  const PictureBytes text = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_FALSE(decodePictureIsolated(text.data(), text.size(), ImageDecodeLimits{}, ImageBox{120, 120}));
  helpers.stop();
  EXPECT_GE(helpers.seen(), 4) << "each picture was decoded in a helper of its own";
}

// The helper reads a JPEG as it decodes it, whether the program writes the bytes to it or it reads
// them from a file: a picture whose 12 MB of comment segments come before its frame is drawn by a
// helper that may take 8 MB (one that read the whole file first ran out of memory), and its size
// on disk costs the program nothing to read.
TEST(PictureHelper, AJpegIsReadAsItIsDecodedFromTheProgramOrFromAFile) {
  const PictureBytes padded = jpegWithCommentsBeforeItsHeader(greyProgressiveJpeg(256), 12u << 20);
  PictureHelperLimits tight;
  tight.memoryBytes = 8u << 20;
  tight.deadline = std::chrono::seconds(60);
  auto written = decodePictureIsolated(padded.data(), padded.size(), ImageDecodeLimits{}, ImageBox{64, 64}, tight);
  ASSERT_TRUE(written) << written.error;
  EXPECT_EQ(written.value->sourceSize.width, 256);
  EXPECT_EQ(channelsAt(written.value->pixels.get(), 32, 32), (std::vector<int>{0x70, 0x70, 0x70}));

  gchar* path = nullptr;
  const int fd = g_file_open_tmp("picture-helper-XXXXXX.jpg", &path, nullptr);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(g_file_set_contents(path, reinterpret_cast<const gchar*>(padded.data()), static_cast<gssize>(padded.size()), nullptr));
  ASSERT_TRUE(resetPeakMemory());
  const long before = peakMemoryKb();
  auto read = decodePictureFileIsolated(path, ImageDecodeLimits{}, ImageBox{64, 64});
  const long grown = peakMemoryKb() - before;
  g_remove(path);
  g_free(path);
  ASSERT_TRUE(read) << read.error;
  EXPECT_EQ(channelsAt(read.value->pixels.get(), 32, 32), (std::vector<int>{0x70, 0x70, 0x70}));
  EXPECT_LT(grown, 4 * 1024) << "the program grew by " << grown << " KiB";
  EXPECT_FALSE(decodePictureFileIsolated("/nonexistent/picture.jpg", ImageDecodeLimits{}, ImageBox{64, 64}));
}

// The lines the picture code logs, while it is alive.
class KitLog {
 public:
  KitLog() {
    id_ = g_log_set_handler("kestrune-kit", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK),
                            [](const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
                              static_cast<KitLog*>(self)->lines.emplace_back(message);
                            },
                            this);
  }
  ~KitLog() { g_log_remove_handler("kestrune-kit", id_); }
  std::vector<std::string> lines;

 private:
  guint id_ = 0;
};

// A picture that needs more than the helper may take is stopped there and is no picture, with one
// line saying why; the program only ever holds the answer. The large picture decodes within a
// roomy budget, so it is the limit that stopped it.
TEST(PictureHelper, APictureOverTheHelpersLimitsIsStoppedAndIsNoPicture) {
  // 48 MB of pixels kept at their own size, for a helper that may take 16 MB.
  const PictureBytes large = flatGreyPng(4000, 4000);
  // 400 million pixels drawn 64 x 64: seconds of inflating and averaging, little memory.
  const PictureBytes slow = flatGreyPng(20000, 20000);
  ASSERT_LT(slow.size(), 1024u * 1024);
  ImageDecodeLimits many;
  many.maxPixels = 400'000'000;
  PictureHelperLimits roomy;
  roomy.memoryBytes = 256u << 20;
  roomy.cpuSeconds = 30;
  // The wall time a loaded runner needs for those 30 s of CPU: only the limits above stop it.
  roomy.deadline = std::chrono::seconds(180);
  struct Row {
    const char* what;
    const PictureBytes* bytes;
    ImageBox kept;
    std::size_t memoryBytes;
    int cpuSeconds;
    std::chrono::milliseconds deadline;
    const char* logged;  // what the one line says; none when the helper itself refused
  };
  const std::vector<Row> rows = {
      {"over its memory", &large, {4000, 4000}, 16u << 20, 30, std::chrono::seconds(60), nullptr},
      {"over its CPU time", &slow, {64, 64}, 256u << 20, 1, std::chrono::seconds(60), "used up its CPU time"},
      {"past the wall deadline", &slow, {64, 64}, 256u << 20, 30, std::chrono::milliseconds(300),
       "gave no answer in time"},
  };
  ASSERT_TRUE(resetPeakMemory());
  const long before = peakMemoryKb();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    KitLog log;
    const PictureHelperLimits limits{row.memoryBytes, row.cpuSeconds, row.deadline};
    const auto started = std::chrono::steady_clock::now();
    auto stopped = decodePictureIsolated(row.bytes->data(), row.bytes->size(), many, row.kept, limits);
    std::printf("[ MEASURED ] %s: answered after %.2f s\n", row.what,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    EXPECT_FALSE(stopped);
    if (row.logged) {
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_NE(log.lines[0].find(row.logged), std::string::npos) << log.lines[0];
    }
  }
  const long grown = peakMemoryKb() - before;
  EXPECT_LT(grown, 8 * 1024) << "the program grew by " << grown << " KiB";
  auto decoded = decodePictureIsolated(large.data(), large.size(), many, {4000, 4000}, roomy);
  ASSERT_TRUE(decoded) << decoded.error;
  EXPECT_EQ(gdk_pixbuf_get_width(decoded.value->pixels.get()), 4000);
}

// Once shut in, a process can read and write what it was given and take memory within its budget,
// but opens no file, makes no socket and starts no program.
TEST(PictureHelper, AShutInProcessOpensNothing) {
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    if (!shutInForDecoding(64u << 20, 2)) _exit(10);
    // Each answer is one byte: 1 when the call was refused with EPERM.
    const auto refused = [](int result) { return static_cast<char>(result < 0 && errno == EPERM ? 1 : 0); };
    char answers[4];
    answers[0] = refused(open("/proc/self/status", O_RDONLY));
    answers[1] = refused(socket(AF_INET, SOCK_STREAM, 0));
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    answers[2] = refused(execv("/bin/true", argv));
    answers[3] = refused(openat(AT_FDCWD, "picture-helper-probe", O_WRONLY | O_CREAT, 0600));
    _exit(write(channel[1], answers, sizeof answers) == static_cast<ssize_t>(sizeof answers) ? 0 : 11);
  }
  close(channel[1]);
  char answers[4] = {};
  const ssize_t got = read(channel[0], answers, sizeof answers);
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(got, 4);
  EXPECT_EQ(answers[0], 1) << "opening a file";
  EXPECT_EQ(answers[1], 1) << "making a socket";
  EXPECT_EQ(answers[2], 1) << "starting a program";
  EXPECT_EQ(answers[3], 1) << "creating a file";
}

}  // namespace
}  // namespace kestrune
