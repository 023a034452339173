// What an image says about itself besides its pixels: its size and depth,
// and what its file records of it (position, aspect, densities, palette,
// comment, author, date). A reader fills one at open; the writer reads it
// for the header.
#pragma once

#include <cstdint>
#include <vector>

namespace tovix::image {

struct Info {
  int16_t depth{};                 // bits per pixel as the reader reports it, in its format's terms
  int16_t width{};                 // pixels per row, above 0 once a reader has opened the file
  int16_t height{};                // rows, above 0 once a reader has opened the file
  // What the file says about the image; a field the format lacks keeps its "none".
  int16_t xPos{-1};                // screen position of the top-left pixel; -1 = none
  int16_t yPos{-1};
  int16_t aspectX{};               // pixel aspect ratio, horizontal term; 0 = none
  int16_t aspectY{};               // pixel aspect ratio, vertical term; 0 = none
  int32_t xPelsPerMeter{};         // horizontal pixel density; 0 = none
  int32_t yPelsPerMeter{};         // vertical pixel density; 0 = none
  uint16_t fileTime{};             // MS-DOS packed time stored in the file
  uint16_t fileDate{};             // MS-DOS packed date stored in the file; 0 = none
  std::vector<uint8_t> palette;    // 256 × (red, green, blue); empty = none
  std::vector<uint8_t> comment;    // the text and its terminating zero; empty = none
  char author[20]{};               // zero-terminated; "" = none
  // Rows the file did not hold in full (it ended before them, or a read
  // failed): they were delivered as zeros. Counted by the reader as it
  // delivers them, so complete once the last row is out.
  int32_t shortRows{};
};

// The palette's entries, or null when the image has none.
inline const uint8_t* PaletteData(const Info& info) {
  return info.palette.empty() ? nullptr : info.palette.data();
}

// The comment as zero-terminated text, or null when the image has none.
inline const char* CommentText(const Info& info) {
  return info.comment.empty() ? nullptr : reinterpret_cast<const char*>(info.comment.data());
}

// The author's name, or null when the image has none.
inline const char* AuthorText(const Info& info) { return info.author[0] ? info.author : nullptr; }

}  // namespace tovix::image
