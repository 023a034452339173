#include "readers/djp_reader.h"

#include <algorithm>

#include "common/mem.h"
#include "common/messages.h"
#include "readers/reader_io.h"

namespace tovix {

uint8_t DJP_GetByte(std::FILE* fp) { return GetByteOrExit(fp, kDjpReadError); }
uint16_t DJP_GetWord(std::FILE* fp) { return GetWordOrExit(fp, kDjpReadError); }

namespace {

constexpr uint8_t kSignature[6] = {'D', 'J', '5', '0', '5', 'J'};

std::unique_ptr<DJP_Reader> Fail(std::unique_ptr<DJP_Reader> reader) {
  DJP_Close(std::move(reader));
  return nullptr;
}

}  // namespace

std::unique_ptr<DJP_Reader> DJP_Open(const std::string& name) {
  std::unique_ptr<DJP_Reader> r = MemAllocRecord<DJP_Reader>();
  if (!r) return nullptr;
  r->name = name;
  r->fp = FileOpen(name, "rb");
  if (!r->fp) return Fail(std::move(r));
  std::FILE* fp = r->fp.get();
  GiveStreamBuffer(fp, r->streamBuf);

  for (uint8_t& b : r->id) b = DJP_GetByte(fp);
  if (!std::equal(std::begin(r->id), std::end(r->id), kSignature)) {
    Print(kDjpBadId);
    return Fail(std::move(r));
  }
  r->width = int16_t(DJP_GetWord(fp));
  r->height = int16_t(DJP_GetWord(fp));
  if (r->width <= 0 || r->height <= 0) {
    Print(kBadImageSize, r->width, r->height);
    return Fail(std::move(r));
  }
  r->depth = int16_t(DJP_GetWord(fp));
  if (r->depth == 0) {
    r->palette = MemAlloc(256, 3);
    if (r->palette.empty()) return Fail(std::move(r));
    for (uint8_t& b : r->palette) b = DJP_GetByte(fp);
  }
  if (r->depth > 8) {
    r->lineSize = 3 * int32_t(r->width);
    r->lineBuf = MemAlloc(uint32_t(r->lineSize), 1);
    if (r->lineBuf.empty()) return Fail(std::move(r));
  }
  return r;
}

void DJP_GetLine(DJP_Reader& r, uint8_t* dst) {
  if (r.depth <= 8) {
    ReadRow(r.fp.get(), dst, std::size_t(r.width));
    return;
  }
  ReadRow(r.fp.get(), r.lineBuf.data(), std::size_t(r.lineSize));
  RgbToGrb(r.lineBuf.data(), dst, r.width);
}

void DJP_Reader::GetLine(uint8_t* dst) { DJP_GetLine(*this, dst); }

void DJP_Close(std::unique_ptr<DJP_Reader> reader) {
  if (!reader) return;
  reader->fp.reset();
  Release(reader->streamBuf);
  Release(reader->name);
  Release(reader->palette);
  Release(reader->lineBuf);
  reader.reset();
}

}  // namespace tovix
