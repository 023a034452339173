// Where the writer takes an image's rows from: one row at a time, top down,
// with the rows that are known to read as zeros (the blank rows) passed over
// at once, and, where the source holds its image decoded, the rows' places.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovix::image {

// Bytes before and behind every held row (RowSource::HeldRow).
inline constexpr std::size_t kHeldRowMargin = 16;

class RowSource {
 public:
  virtual ~RowSource();

  // Fills dst with the next row, from the top down, in the row layout of
  // the source's depth: (width + 1) / 2 bytes of nibble pairs (left pixel
  // high), width palette indexes, or width pixels of green, red, blue.
  // Called exactly once per row, except that the blank rows (below) may all
  // be passed over with one SkipBlankRows; reports nothing. Where the file
  // ends before the row does, the row holds zeros.
  virtual void GetLine(uint8_t* dst) = 0;
  // Stands for the GetLine calls of all the blank rows, made where the first
  // of them would be fetched; the caller takes them as rows of zeros.
  virtual void SkipBlankRows() = 0;
  // Where the source holds the whole image decoded: a place for row y, in
  // the source's row layout, inside the source's own memory, with
  // kHeldRowMargin bytes before and behind it that nothing writes once the
  // source is open. GetLine given the place of its next row converts that
  // row where it lies. Null where the source has no such places; the
  // places last as long as the source.
  virtual uint8_t* HeldRow(int16_t) { return nullptr; }

  // Rows that lie wholly past the end of the file as it was when opened, so
  // that they read as zeros whoever fetches them: the top rows where
  // blankAtTop (a file that stores its bottom row first), else the bottom
  // rows. 0 where the length of the file cannot be known (a pipe).
  int16_t blankRows{};
  bool blankAtTop{};
  // The source holds the whole image decoded and gives its memory back as
  // the rows are fetched: the writer then makes its row buffers resident
  // only as they are filled, so that the two together stay near one image.
  bool heldDecoded{};

 protected:
  // Copied or moved only as part of the source that derives from it.
  RowSource() = default;
  RowSource(const RowSource&) = default;
  RowSource(RowSource&&) = default;
  RowSource& operator=(const RowSource&) = default;
  RowSource& operator=(RowSource&&) = default;
};

// The first of the blank rows of an image of height rows, top down; height
// where there are none.
inline int16_t FirstBlankRow(const RowSource& src, int16_t height) {
  if (src.blankRows == 0) return height;
  return src.blankAtTop ? int16_t(0) : int16_t(height - src.blankRows);
}

// Whether row y of an image of height rows is one of the blank rows.
inline bool IsBlankRow(const RowSource& src, int16_t height, int y) {
  if (src.blankRows == 0) return false;
  return src.blankAtTop ? y < src.blankRows : y >= height - src.blankRows;
}

}  // namespace tovix::image
