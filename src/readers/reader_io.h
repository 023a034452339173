// Input helpers the readers share: the byte getters' common core, the row
// read, the stream buffer and the release step of the close routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace tovix {

// Size of the stream buffer of the readers that read front to back.
inline constexpr std::size_t kStreamBufSize = 16384;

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
