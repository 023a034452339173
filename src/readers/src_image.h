// What every reader record begins with: the image file, the image's size,
// what the file says about the image besides its pixels, and the row routine
// through which the writer pulls the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/mem.h"
#include "common/status.h"

namespace tovix {

// The leading part of every reader record (BMP_Reader, RGB_Reader, ...).
struct SrcImage {
  SrcImage() = default;
  SrcImage(SrcImage&&) = default;
  SrcImage& operator=(SrcImage&&) = default;
  virtual ~SrcImage() = default;

  // The reader's row routine (BMP_GetLine, ...): fills dst with the next row,
  // from the top down, in the reader's row layout: (width + 1) / 2 bytes of
  // nibble pairs (left pixel high), width palette indexes, or width pixels of
  // green, red, blue. Called exactly once per row, except that the blank
  // rows (below) may all be passed over with one SkipBlankRows; reports
  // nothing. Where the file ends before the row does, the row holds zeros.
  virtual void GetLine(uint8_t* dst) = 0;
  // Stands for the GetLine calls of all the blank rows, made where the first
  // of them would be fetched; the caller takes them as rows of zeros.
  virtual void SkipBlankRows() { shortRows += blankRows; }
  // Where the reader holds the whole image decoded: a place for row y, in
  // the reader's row layout, inside the reader's own memory, with
  // kHeldRowMargin bytes before and behind it that nothing writes once the
  // open is over. GetLine given the place of its next row converts that
  // row where it lies. Null where the reader has no such places; the
  // places last until the reader is closed.
  virtual uint8_t* HeldRow(int16_t) { return nullptr; }

  std::vector<uint8_t> streamBuf;  // buffer of fp where the reader gives one; outlives fp
  FilePtr fp;                      // the image file, opened for binary reading
  std::string name;                // copy of the name given to the open routine
  int16_t depth{};                 // bits per pixel as the reader reports it
  int16_t width{};                 // pixels per row, above 0 after a successful open
  int16_t height{};                // rows, above 0 after a successful open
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
  // failed): they were delivered as zeros. Counted by the reader.
  int32_t shortRows{};
  // Rows that lie wholly past the end of the file as it was when opened, so
  // that they read as zeros whoever fetches them: the top rows where
  // blankAtTop (a file that stores its bottom row first), else the bottom
  // rows. 0 where the length of the file cannot be known (a pipe).
  int16_t blankRows{};
  bool blankAtTop{};
  // What the front end tells of the file beside its summary once it is
  // converted: a message and its arguments as a Status gives them, its
  // fault kNone (a PNG's text chunks read over). No message, nothing told.
  Status note;
  // The reader holds the whole image decoded and gives its memory back as
  // the rows are fetched: the writer then makes its row buffers resident
  // only as they are filled, so that the two together stay near one image.
  bool heldDecoded{};
};

// Bytes before and behind every held row (SrcImage::HeldRow).
inline constexpr std::size_t kHeldRowMargin = 16;

// The first of the blank rows, top down; height where there are none.
inline int16_t FirstBlankRow(const SrcImage& src) {
  if (src.blankRows == 0) return src.height;
  return src.blankAtTop ? int16_t(0) : int16_t(src.height - src.blankRows);
}

// Whether row y is one of the blank rows.
inline bool IsBlankRow(const SrcImage& src, int y) {
  if (src.blankRows == 0) return false;
  return src.blankAtTop ? y < src.blankRows : y >= src.height - src.blankRows;
}

// The palette's entries, or null when the image has none.
inline const uint8_t* PaletteData(const SrcImage& src) {
  return src.palette.empty() ? nullptr : src.palette.data();
}

// The comment as zero-terminated text, or null when the image has none.
inline const char* CommentText(const SrcImage& src) {
  return src.comment.empty() ? nullptr : reinterpret_cast<const char*>(src.comment.data());
}

// The author's name, or null when the image has none.
inline const char* AuthorText(const SrcImage& src) { return src.author[0] ? src.author : nullptr; }

}  // namespace tovix
