#pragma once
// What the program and the picture helper (app/picture_helper) say to each other. The program
// starts the helper with the arguments below and the picture's bytes on its standard input (written
// by the program, or the file they are in);
// the helper answers on its standard output with one header, then either the kept picture's rows
// (tightly packed, `channels` bytes a pixel) or a short message saying why it is no picture.

#include <cstddef>
#include <cstdint>

namespace kestrune::picture_helper {

// argv[1..]: the number of bytes that follow on standard input, the kept size's width and height,
// the pixel limit, the bytes the decoder may hold for the whole picture (see ImageDecodeLimits),
// the address space it may take above what it holds at start (bytes), and its
// CPU seconds.
constexpr int kArgumentCount = 7;

constexpr char kAnswerMagic[4] = {'K', 'P', 'D', '1'};
constexpr std::size_t kMaxMessageBytes = 256;

struct AnswerHeader {
  char magic[4];
  std::uint32_t decoded;  // 1: pixels follow, 0: a message
  std::uint32_t format;   // a PictureFormat
  std::int32_t sourceWidth;
  std::int32_t sourceHeight;
  std::int32_t width;
  std::int32_t height;
  std::uint32_t channels;  // 3 or 4
  std::uint32_t messageBytes;
};

}  // namespace kestrune::picture_helper
