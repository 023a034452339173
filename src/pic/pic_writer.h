// The PIC writer: one Writer per output file, from Open until it goes.
// pic/pic_format.h describes the file it writes.
//
// Calling order for one file:
//   Open -> InitWrtCol -> Encode -> (date copy by the caller)
// and the record let go, which closes the file (ignoring the result).
// A caller that checks the close itself moves fp out of the writer first.
//
// Colour values (what getCol returns and wrtCol writes), unsigned 32-bit:
// the palette index at depths 4 and 8, else the packed colour of
// pic_format.h (at depth 24 G<<16 | R<<8 | B). At 12, 15 and 16 bits the
// rows are held as one native 16-bit value per pixel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/file_open.h"
#include "common/mem.h"
#include "common/reporter.h"
#include "common/status.h"
#include "image/info.h"
#include "image/row_source.h"
#include "pic/pic_format.h"

namespace tovix::pic {

struct Writer;

// One entry of the 128-entry colour cache, a circular doubly linked list in
// order of use: next of cacheHead is the least recently used entry.
struct ColCacheEntry {
  uint32_t col{};
  int16_t prev{};
  int16_t next{};
};

using pic_format::kColCacheSize;

// The links of the writer's cache entries, for the cache routines of
// pic_format.h.
struct ColCacheLinks {
  ColCacheEntry* entries;
  int16_t& Next(int e) const { return entries[e].next; }
  int16_t& Prev(int e) const { return entries[e].prev; }
};
inline constexpr uint16_t kPicBufSize = 16384;

using WrtColFn = void (*)(Writer& w, uint32_t col);
using GetColFn = uint32_t (*)(Writer& w, int16_t x, int16_t y);

// The run loop Encode takes. Both write the same bytes and print the
// same row numbers and messages; only the plain loop prints the traces.
enum class EncodeLoop : uint8_t {
  kAuto,   // the specialised loop for the depth, the plain one where the writer traces
  kPlain,  // one pixel test at a time through getCol and wrtCol, with every trace
  kFast,   // the specialised loop for the depth, also where the writer traces
};

// What the writer is told besides the image's own description (image::Info).
struct Options {
  // The depth asked of the header: the format's rule for the image's depth
  // under -cN (image::Info::depth is the file's own). A TYPE 0 header
  // narrows it further: above 16 to 16, 9 to 14 to 15.
  int16_t depth{};
  bool type0{};        // a TYPE 0 header, else TYPE 15
  int16_t palBits{};   // bits per component of a TYPE 15 palette, 1 to 8; any other value means 8
  // The pixel aspect ratio the header records, as the conversion settles it
  // (the command line's, else what the image gives); 0 in either term: 1:1.
  int16_t aspectX{};
  int16_t aspectY{};
  // -z: TYPE 15 may hold 4- and 12-bit images too (other readers of TYPE 15
  // may not expect them).
  bool smallDepthsInType15{};
  // -z2: the writer tells its traces, and EncodeLoop::kAuto takes the
  // plain loop, whose traces are complete.
  bool trace{};
  // The row counter as the rows are done: for a person at a terminal; off
  // where the messages go into a file or a pipe.
  bool progress = true;
  // Where the writer's notes (no palette, fewer rows held), traces and row
  // counter go; none: nowhere.
  Reporter* reporter{};
};

struct Writer {
  FilePtr fp;                    // the output file, owned; unbuffered, so each flush is one write
  int16_t width{};
  int16_t height{};
  int16_t xPos{};                // as the caller passed it; -1 or 0 when there is none
  int16_t yPos{};
  int16_t depth{};               // as written to the header: 4, 8, 12, 15, 16 or 24
  int16_t aspectX{};             // pixel aspect ratio aspectX:aspectY, 1:1 when none was given
  int16_t aspectY{};
  uint16_t mode{};               // 0 for TYPE 0; 15, 31 or 255 for TYPE 15
  // Borrowed from the image while Open writes the header, null after:
  // 2^depth entries of red, green, blue; null for none.
  const uint8_t* palette{};
  int16_t mapRowBytes{};         // bytes per chainMap row, (width + 7) / 8
  int16_t bitsLeft{};            // free bit positions in bitAcc, 1..8; 8 = empty
  uint8_t bitAcc{};              // the bits collected so far, right-aligned
  uint16_t bufFill{};            // bytes held in buf
  uint16_t bufSize{};            // capacity of buf
  std::vector<uint8_t> buf;      // the output buffer
  std::vector<uint8_t> chainMap; // one bit per pixel, leftmost pixel in the top bit; Encode only
  // Row y -> its mapRowBytes bytes of chainMap; where it is empty, row y's
  // bits are row y of chainMap. Encode only.
  std::vector<uint8_t*> mapTable;
  std::vector<uint8_t*> lineTable;  // row y -> the buffer holding row y; Encode only
  // The one buffer of zeros that every blank row of the source (image::RowSource)
  // shares; null when there is none, or where the rows go round a ring.
  const uint8_t* blankRow{};
  std::vector<uint8_t> convRow;  // one 24-bit row (G, R, B), present for depths 12 to 16
  // 4-bit rows held a pixel a byte, for the 8-bit run loop, rather than two
  // a byte as getCol reads them; set by Encode for that loop only.
  bool rowsUnpacked{};
  int16_t ringLines{};           // distinct row buffers in lineTable
  int16_t cacheHead{};           // most recently used colCache entry
  std::vector<ColCacheEntry> colCache;
  WrtColFn wrtCol{};
  GetColFn getCol{};
  EncodeLoop loop{};             // set by the caller before Encode
  bool trace{};                  // Options::trace
  bool progress = true;          // Options::progress
  Reporter* reporter{};          // Options::reporter
  Status error;                  // the first write that failed; nothing is written after it
};

// ---- Output stream and bit writer ----

// Empties the bit accumulator and allocates a buffer of size bytes; out of
// memory (with MemAlloc's message) when it cannot be allocated.
[[nodiscard]] Status InitBuf(Writer& w, uint16_t size);
// Writes the first n bytes of buf in one write and empties the buffer. Traces
// "write n->k" at DebugLevel 2; a short write sets error, and once error is
// set nothing more is written.
void Flush(Writer& w, uint16_t n);
// Appends the low 8 bits of b; a full buffer is written out at once.
void PutByte(Writer& w, uint16_t b);
// Appends v high byte first.
void PutWord(Writer& w, uint16_t v);
// Appends the closing 00 byte and writes out the rest of the buffer, making
// sure it has reached the file (error set when it has not). Waiting
// accumulator bits are dropped.
void EndStream(Writer& w);
// Appends one bit: 1 when flag is set.
void PutBit(Writer& w, bool flag);
// Appends the low n bits of value (n 0..32), most significant first.
void PutBits(Writer& w, int16_t n, uint32_t value);
// Appends a run length (1 .. 2^31 - 2) in the PIC length code.
void PutLen(Writer& w, int32_t a);
// Tells that row y is done (the row counter), where the counter is shown and
// no write has failed.
void Progress(const Writer& w, int y);
// Tells a trace at -z2, unless a write has failed: the failed write's own
// trace is the writer's last.
template <class... Numbers>
void Trace(const Writer& w, MessageId trace, Numbers... numbers) {
  if (w.trace && w.reporter && w.error.ok()) w.reporter->Trace(Message(trace, {int64_t(numbers)...}));
}
// Tells a note about the file (a message on a line of its own), unless a
// write has failed.
void Note(const Writer& w, Message message);

// ---- Header and writer lifetime ----

// Creates the writer and the file and writes the whole header: size,
// position, palette (2^depth entries of red, green, blue), comment and
// author as the image describes itself, the depth, the kind of header and
// the aspect ratio as options says. image is read while Open runs only.
// Without a record, the reason: refused (kRefused with its message) when the
// header kind cannot carry the image (TYPE 15 at depth 4 or 12 unless
// DebugLevel is nonzero, TYPE 0 with more than 512 rows); kNoRecord or
// kOpenFailed (already printed) when the record cannot be allocated or the
// file cannot be opened; kOutOfMemory (already printed) when the output
// buffer or the conversion row cannot be, and kWriteFailed when the header
// cannot be written, the file then keeping what was written.
[[nodiscard]] Opened<Writer> Open(const std::string& name, const image::Info& image,
                                          const Options& options);
// The same through a stream already open for writing, which the writer then
// owns (on a refusal or failure it is closed with the record).
[[nodiscard]] Opened<Writer> Open(FilePtr stream, const image::Info& image, const Options& options);
// Open's refusals on their own, for a caller that opens the file first:
// kRefused with its message when the header kind cannot carry the image.
[[nodiscard]] Status CheckKind(int16_t depth, int16_t height, bool type0, bool smallDepthsInType15);
// Writes the tag block: "/MM", position, aspect and author tags, "/:".
void WriteTags(Writer& w, bool type0, const char* author);

// ---- Colour coding ----

// Chooses getCol and wrtCol for the depth; any depth but 4, 8, 12, 15, 16
// and 24 is a program error ("PRGERR:PIC_InitWrtCol").
[[nodiscard]] Status InitWrtCol(Writer& w);
// A fresh cache: all colours 0, entry 0 the head, entries 1..127 next in line.
// Out of memory (with MemAlloc's message) when it cannot be allocated.
[[nodiscard]] Status InitColCache(Writer& w);
// The colour in depth bits, no cache (depths 4 and 8).
void WrtColRaw(Writer& w, uint32_t col);
// A hit as 1 and the 7-bit index, a miss as 0 and depth bits of the colour.
void WrtColCache(Writer& w, uint32_t col);
// The colour of pixel (x, y) from the row buffer of row y.
uint32_t GetCol4(Writer& w, int16_t x, int16_t y);
uint32_t GetCol8(Writer& w, int16_t x, int16_t y);
uint32_t GetCol16(Writer& w, int16_t x, int16_t y);
uint32_t GetCol24(Writer& w, int16_t x, int16_t y);

// ---- Pixel encoder ----

// Pulls every row through GetLine (one call per row, top down; the source's
// blank rows with one SkipBlankRows instead) and writes the pixel data, then
// ends the stream. Prints the counter (Progress) after each row. The blank rows share one
// buffer of zeros, and their chain bits take a byte each: what the encoding
// takes grows with the rows the file holds, not the rows its header claims.
// Falls back to a ring of at least four row buffers when memory runs short;
// with fewer, or without room for the cache, the chain bitmap or the tables,
// out of memory (kOutOfMemory's message, after MemAlloc's where it printed
// one; for the cache MemAlloc's alone). A failed write stops the encoding at
// the end of its row, before the row's number and any later fetch:
// kWriteFailed with the write error, the file keeping what was written.
[[nodiscard]] Status Encode(Writer& w, image::RowSource& src);
// Writes the chain code of the run starting at (x, y) and marks its pixels.
void chainLine(Writer& w, int16_t x, int16_t y, uint32_t col);
// Packs count pixels of G, R, B bytes into native 16-bit values for depths
// 12, 15 and 16 (the packings of pic_format.h); does nothing at any other depth.
void ConvRow(int16_t depth, const uint8_t* from, uint8_t* to, int16_t count);
// Spreads count 4-bit pixels, packed two a byte (the left one in the high
// half) from the start of row, to one a byte in the same place: row holds
// count bytes.
void UnpackRow4(uint8_t* row, int16_t count);

}  // namespace tovix::pic
