// The description pic::Open takes (image::Info), made from what a test, a
// fuzz target or a benchmark tells the writer directly, where no reader
// describes the image.
#pragma once

#include <cstdint>
#include <cstring>

#include "image/info.h"

namespace tovix::test {

// An image of width × height pixels at (x, y); nothing else described.
inline image::Info WriterImage(int16_t width, int16_t height, int16_t x = -1, int16_t y = -1) {
  image::Info info;
  info.width = width;
  info.height = height;
  info.xPos = x;
  info.yPos = y;
  return info;
}

// The entries of palette that a header of depth bits reads (2^depth of red,
// green, blue, up to 8 bits), copied; none where palette is null.
inline void GivePalette(image::Info& info, const uint8_t* palette, int16_t depth) {
  info.palette.clear();
  if (!palette || depth < 0 || depth > 8) return;
  info.palette.assign(palette, palette + (std::size_t(3) << depth));
}

// The comment up to its zero, copied; none where it is null.
inline void GiveComment(image::Info& info, const char* comment) {
  info.comment.clear();
  if (comment) info.comment.assign(comment, comment + std::strlen(comment) + 1);
}

// As much of the author's name as Info holds (more than the header takes),
// copied; none where it is null.
inline void GiveAuthor(image::Info& info, const char* author) {
  std::memset(info.author, 0, sizeof info.author);
  if (author) std::strncpy(info.author, author, sizeof info.author - 1);
}

}  // namespace tovix::test
