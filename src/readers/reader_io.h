// Input helpers the readers share: the byte getters' common core, the row
// read, the block of rows, the stream buffer and the release step of the
// close routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace tovix {

// Size of the stream buffer of the readers that read front to back.
inline constexpr std::size_t kStreamBufSize = 16384;

// Bytes of pixel rows read at once: several rows per read, and still a small
// part of a large image.
inline constexpr std::size_t kRowBlockBytes = 256 * 1024;

// One byte of a header or palette (0 to 255); 0 at the end of the file or
// after a read error, which leave the stream's end or error indicator set.
uint8_t GetByteOrZero(std::FILE* fp);
// Two bytes, little-endian, under the rule of GetByteOrZero.
uint16_t GetWordOrZero(std::FILE* fp);
// Two words, little-endian, under the rule of GetByteOrZero.
uint32_t GetDwordOrZero(std::FILE* fp);

// True once a read of fp has met the end of the file or an error (the
// stream's own indicators, which only a seek or a rewind clears).
inline bool ReadFailed(std::FILE* fp) { return std::feof(fp) || std::ferror(fp); }

// One block read of size bytes into dst. What the file does not supply is
// filled with zeros, so that a short file yields rows of zeros rather than
// stale bytes. Returns the count actually read.
std::size_t ReadRow(std::FILE* fp, uint8_t* dst, std::size_t size);

// Of count rows of rowBytes bytes each stored from byte dataStart of fp on,
// how many at the end of the run begin at or past the end of the file: they
// read as zeros. 0 when fp is not a regular file.
int16_t RowsPastEnd(std::FILE* fp, uint64_t dataStart, uint64_t rowBytes, int16_t count);

// Rows stored one after the other from the stream's position on, the top
// row first, read a block of rows at a time and handed out in turn.
struct RowBlock {
  // The rows read at once. Taken (silently, through PlainAlloc) when the
  // first row is asked for; empty before, and when it could not be had.
  std::vector<uint8_t> bytes;
  bool asked{};           // bytes has been asked for
  int32_t rowsUnread{};   // rows of the image not yet read into bytes
  std::size_t next{};     // offset in bytes of the next row to hand out
  std::size_t end{};      // bytes of rows the last read asked for
  std::size_t got{};      // bytes of them the file supplied; zeros behind them
};

// The next row of rowBytes bytes of an image of rows rows, inside the block;
// when the block is used up, it is filled with the rows that follow (as many
// as it holds and the image has left), zeros where the file ends. The block
// is asked for at the first call, for the rows of one read or the whole
// image if smaller; null when it could not be had, and the caller reads the
// rows one by one from where the first row begins. cut tells whether the
// file did not supply the whole row.
const uint8_t* NextBlockRow(std::FILE* fp, RowBlock& block, std::size_t rowBytes, int32_t rows, bool& cut);

// count pixels stored red, green, blue into green, red, blue; rgb and grb
// are the same place or do not overlap.
void RgbToGrb(const uint8_t* rgb, uint8_t* grb, int count);

// Gives fp a fully buffered stream buffer of kStreamBufSize bytes held in buf.
// The buffer comes from PlainAlloc; when it cannot be had, the stream keeps
// its default buffering and nothing is printed. buf must outlive the stream.
void GiveStreamBuffer(std::FILE* fp, std::vector<uint8_t>& buf);

// Releases a buffer's memory (a close routine's "release, if present").
template <class V>
void Release(V& v) {
  V().swap(v);
}

}  // namespace tovix
