// Pixel fetchers and colour writers: palette indexes as they are, full
// colours through the 128-entry cache of recent colours.
#include <cstring>

#include "common/mem.h"
#include "common/messages.h"
#include "pic/pic_writer.h"

namespace tovix {

Status PIC_InitWrtCol(PIC_Writer& w) {
  switch (w.depth) {
    case 4:
      w.getCol = PIC_GetCol4;
      w.wrtCol = PIC_WrtColRaw;
      break;
    case 8:
      w.getCol = PIC_GetCol8;
      w.wrtCol = PIC_WrtColRaw;
      break;
    case 12:
    case 15:
    case 16:
      w.getCol = PIC_GetCol16;
      w.wrtCol = PIC_WrtColCache;
      break;
    case 24:
      w.getCol = PIC_GetCol24;
      w.wrtCol = PIC_WrtColCache;
      break;
    default:
      return Failure(Fault::kProgramError, kInitWrtColError);
  }
  return kOk;
}

Status PIC_InitColCache(PIC_Writer& w) {
  w.colCache = MemAllocArray<ColCacheEntry>(kColCacheSize);
  if (w.colCache.empty()) return Failure(Fault::kOutOfMemory);
  for (ColCacheEntry& e : w.colCache) e.col = pic_format::kColCacheStartColour;
  pic_format::CacheInit(ColCacheLinks{w.colCache.data()}, w.cacheHead);
  return kOk;
}

void PIC_WrtColRaw(PIC_Writer& w, uint32_t col) { PIC_PutBits(w, w.depth, col); }

void PIC_WrtColCache(PIC_Writer& w, uint32_t col) {
  std::vector<ColCacheEntry>& c = w.colCache;
  int16_t i = 0;
  while (i < kColCacheSize && c[i].col != col) ++i;

  if (i < kColCacheSize) {
    PIC_PutBits(w, pic_format::kCacheHitBits, pic_format::CacheHitCode(i));
    pic_format::CacheMoveToFront(ColCacheLinks{c.data()}, w.cacheHead, i);
    PIC_Trace(w, kTraceCacheHit, static_cast<unsigned long>(col));
  } else {
    PIC_PutBit(w, pic_format::kCacheMiss);
    PIC_PutBits(w, w.depth, col);
    c[pic_format::CacheEvict(ColCacheLinks{c.data()}, w.cacheHead)].col = col;
    PIC_Trace(w, kTraceCacheMiss, static_cast<unsigned long>(col));
  }
}

uint32_t PIC_GetCol4(PIC_Writer& w, int16_t x, int16_t y) {
  uint8_t b = w.lineTable[y][x / 2];
  return (x & 1) ? b & 0x0F : b >> 4;
}

uint32_t PIC_GetCol8(PIC_Writer& w, int16_t x, int16_t y) { return w.lineTable[y][x]; }

uint32_t PIC_GetCol16(PIC_Writer& w, int16_t x, int16_t y) {
  uint16_t v;
  std::memcpy(&v, w.lineTable[y] + 2 * x, sizeof v);
  return v;
}

uint32_t PIC_GetCol24(PIC_Writer& w, int16_t x, int16_t y) {
  const uint8_t* p = w.lineTable[y] + 3 * x;
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

}  // namespace tovix
