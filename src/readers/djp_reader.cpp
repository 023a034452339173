/*
 * Reads the header in file order, then the palette where there is one, and hands out the rows one
 * at a time. Open leaves the stream on the first stored row and GetLine goes on from there, so
 * nothing else may move the stream in between. The header getters give zero once the file has
 * ended, so Open asks ReadFailed before it uses what they returned. Peek works from the header
 * bytes alone.
 */
#include "readers/djp_reader.h"

#include <sys/types.h>

#include <algorithm>

#include "common/bytes.h"
#include "common/file_open.h"
#include "common/mem.h"
#include "common/message.h"
#include "readers/reader_io.h"

namespace tovix::djp {

uint8_t GetByte(std::FILE* fp) { return GetByteOrZero(fp); }
uint16_t GetWord(std::FILE* fp) { return GetWordOrZero(fp); }

namespace {

constexpr uint8_t kSignature[6] = {'D', 'J', '5', '0', '5', 'J'};

// Closes the half-built record. It is taken by reference so that the
// status, which may name the record's fields, is made before it goes.
Opened<Reader> Fail(std::unique_ptr<Reader>& reader, Status status) {
  reader.reset();
  return {nullptr, status};
}

Status ShortHeader() { return Failure(Fault::kShortHeader, MessageId::kDjpReadError); }

}  // namespace

Opened<Reader> Open(const PathAt& name) {
  std::unique_ptr<Reader> r;
  if (Status s = MemAllocRecord(r); !s.ok()) return {nullptr, s};
  r->name = name.path;
  r->xPos = r->yPos = 0;
  if (Status s = FileOpen(r->fp, name, "rb"); !s.ok()) return Fail(r, s);
  std::FILE* fp = r->fp.get();
  GiveStreamBuffer(fp, r->streamBuf);

  for (uint8_t& b : r->id) b = GetByte(fp);
  if (ReadFailed(fp)) return Fail(r, ShortHeader());
  if (!std::equal(std::begin(r->id), std::end(r->id), kSignature))
    return Fail(r, Failure(Fault::kRefused, MessageId::kDjpBadId));
  // Taken as signed: a word of 0x8000 becomes -32768 and is refused below, so the largest side is
  // 32767.
  r->width = int16_t(GetWord(fp));
  r->height = int16_t(GetWord(fp));
  if (ReadFailed(fp)) return Fail(r, ShortHeader());
  if (r->width <= 0 || r->height <= 0)
    return Fail(r, Failure(Fault::kRefused, MessageId::kBadImageSize, r->width, r->height));
  r->depth = int16_t(GetWord(fp));
  if (ReadFailed(fp)) return Fail(r, ShortHeader());
  if (r->depth == 0) {
    if (Status s = MemAlloc(r->palette, 256, 3); !s.ok()) return Fail(r, s);
    for (uint8_t& b : r->palette) b = GetByte(fp);
    if (ReadFailed(fp)) return Fail(r, ShortHeader());
  }
  if (r->depth > 8) {
    r->lineSize = 3 * int32_t(r->width);
    if (Status s = MemAlloc(r->lineBuf, uint32_t(r->lineSize), 1); !s.ok()) return Fail(r, s);
  }
  const uint64_t rowBytes = r->depth <= 8 ? uint64_t(r->width) : 3 * uint64_t(r->width);
  // The stream now stands on the first row: offset 12, or 780 behind a palette of 768 bytes.
  r->blankRows = RowsPastEnd(fp, uint64_t(ftello(fp)), rowBytes, r->height);
  return {std::move(r), Ok()};
}

void Reader::GetLine(uint8_t* dst) {
  const std::size_t rowBytes = depth <= 8 ? std::size_t(width) : std::size_t(lineSize);
  bool cut = false;
  if (const uint8_t* row = NextBlockRow(fp.get(), block, rowBytes, height, cut)) {
    if (cut) ++shortRows;
    if (depth <= 8) {
      std::copy_n(row, rowBytes, dst);
    } else {
      RgbToGrb(row, dst, width);
    }
    return;
  }
  // Without the block, index rows need no reordering and go straight into dst; lineBuf was not
  // allocated for them.
  if (depth <= 8) {
    if (ReadRow(fp.get(), dst, std::size_t(width)) < std::size_t(width)) ++shortRows;
    return;
  }
  if (ReadRow(fp.get(), lineBuf.data(), std::size_t(lineSize)) < std::size_t(lineSize)) ++shortRows;
  RgbToGrb(lineBuf.data(), dst, width);
}

MemoryNeed Peek(std::span<const uint8_t> h, uint64_t fileSize) {
  // The size test comes first: the depth word fills bytes 10 and 11, so a shorter head could not
  // be loaded.
  if (h.size() < 12 || !std::equal(h.begin(), h.begin() + 6, "DJ505J")) return {};
  return RowsNeed(LoadLe16(h.data() + 6), LoadLe16(h.data() + 8), LoadLe16(h.data() + 10) == 0 ? 8 : 24, fileSize);
}

}  // namespace tovix::djp
