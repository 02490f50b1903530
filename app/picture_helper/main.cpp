// kestrune-picture-decode: decodes one picture that came from outside the program, in a process
// of its own. Before it reads a byte of the picture it limits its address space, its CPU time and
// its files, and shuts itself in with a seccomp filter that allows reading, writing, memory and
// exit and refuses everything else (opening files, sockets, starting programs) with EPERM. A
// picture made to take more than that ends this process, never the program.
//
// Arguments and answer: app/core/util/picture_helper_answer.h.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "app/core/util/picture_decode.h"
#include "app/core/util/picture_helper_answer.h"
#include "app/picture_helper/picture_sandbox.h"

namespace {

using kestrune::picture_helper::AnswerHeader;

// Exit statuses besides 0 (an answer was written, a picture or a refusal).
constexpr int kBadArguments = 64;
constexpr int kNotShutIn = 70;
constexpr int kOutOfMemory = 71;
constexpr int kCutShort = 72;

bool parseCount(const char* text, unsigned long long max, unsigned long long* out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0' || value > max) return false;
  *out = value;
  return true;
}

bool writeAll(const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

AnswerHeader headerOf(std::uint32_t decoded) {
  AnswerHeader header{};
  std::memcpy(header.magic, kestrune::picture_helper::kAnswerMagic, sizeof header.magic);
  header.decoded = decoded;
  return header;
}

int answerRefusal(const std::string& why) {
  AnswerHeader header = headerOf(0);
  const std::size_t length = std::min(why.size(), kestrune::picture_helper::kMaxMessageBytes);
  header.messageBytes = static_cast<std::uint32_t>(length);
  return writeAll(&header, sizeof header) && writeAll(why.data(), length) ? 0 : kCutShort;
}

int answerPicture(const kestrune::DecodedPicture& picture) {
  GdkPixbuf* pixels = picture.pixels.get();
  AnswerHeader header = headerOf(1);
  header.format = static_cast<std::uint32_t>(picture.format);
  header.sourceWidth = picture.sourceSize.width;
  header.sourceHeight = picture.sourceSize.height;
  header.width = gdk_pixbuf_get_width(pixels);
  header.height = gdk_pixbuf_get_height(pixels);
  header.channels = static_cast<std::uint32_t>(gdk_pixbuf_get_n_channels(pixels));
  if (!writeAll(&header, sizeof header)) return kCutShort;
  const std::size_t rowBytes = static_cast<std::size_t>(header.width) * header.channels;
  const guchar* rows = gdk_pixbuf_read_pixels(pixels);
  const int stride = gdk_pixbuf_get_rowstride(pixels);
  for (int y = 0; y < header.height; ++y) {
    if (!writeAll(rows + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), rowBytes)) return kCutShort;
  }
  return 0;
}

// Reads from standard input into `into`, up to `size` bytes; 0 at its end (or when it failed).
std::size_t readSome(std::uint8_t* into, std::size_t size) {
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, into, size);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

// The picture is read as it is decoded: a JPEG a piece at a time (its bytes are never all held here
// beside a progressive picture's coefficients), the other formats whole.
int decodeStandardInput(std::size_t byteCount, kestrune::ImageBox kept, std::int64_t maxPixels, std::size_t maxHeldBytes) {
  constexpr std::size_t kHeadBytes = 64 * 1024;
  std::vector<std::uint8_t> head(std::min(byteCount, kHeadBytes));
  std::size_t have = 0;
  while (have < head.size()) {
    const std::size_t n = readSome(head.data() + have, head.size() - have);
    if (n == 0) return kCutShort;
    have += n;
  }
  kestrune::ImageDecodeLimits limits;
  limits.maxBytes = byteCount;
  limits.maxPixels = maxPixels;
  limits.maxHeldBytes = maxHeldBytes;
  bool cutShort = false;
  auto decoded = kestrune::decodePictureStream(head.data(), head.size(), &readSome, byteCount, limits, kept, &cutShort);
  std::vector<std::uint8_t>().swap(head);
  if (cutShort) return kCutShort;
  if (!decoded || !decoded.value->pixels) return answerRefusal(decoded ? "The file is not an image." : decoded.error);
  return answerPicture(*decoded.value);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long byteCount = 0, width = 0, height = 0, maxPixels = 0, maxHeldBytes = 0, memoryBytes = 0,
                     cpuSeconds = 0;
  if (argc != 1 + kestrune::picture_helper::kArgumentCount || !parseCount(argv[1], 1ull << 32, &byteCount) ||
      !parseCount(argv[2], 1 << 16, &width) || !parseCount(argv[3], 1 << 16, &height) ||
      !parseCount(argv[4], 1ull << 40, &maxPixels) || !parseCount(argv[5], 1ull << 40, &maxHeldBytes) ||
      !parseCount(argv[6], 1ull << 40, &memoryBytes) || !parseCount(argv[7], 60, &cpuSeconds) || width == 0 || height == 0 || cpuSeconds == 0) {
    return kBadArguments;
  }
  // GdkPixbuf's type is registered before the filter is on (it reads nothing from outside).
  g_object_unref(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1));
  if (!kestrune::shutInForDecoding(memoryBytes, cpuSeconds)) _exit(kNotShutIn);
  int status = kOutOfMemory;
  try {
    status = decodeStandardInput(static_cast<std::size_t>(byteCount),
                                 {static_cast<int>(width), static_cast<int>(height)},
                                 static_cast<std::int64_t>(maxPixels), static_cast<std::size_t>(maxHeldBytes));
  } catch (const std::bad_alloc&) {
    status = kOutOfMemory;
  }
  // Straight out: nothing at exit is worth running in here.
  _exit(status);
}
