// Pixel fetchers and colour writers: palette indexes as they are, full
// colours through the 128-entry cache of recent colours.
#include <cstring>

#include "common/mem.h"
#include "common/message.h"
#include "pic/pic_writer.h"

namespace tovix::pic {

// Picks by depth how a pixel is fetched from the line table and how its colour goes to the bit
// stream. Depths 4 and 8 write the value as it is; deeper ones use the cache, so InitColCache has
// to run before WrtColCache. The decoder rebuilds the same cache from the hits and misses, so both
// sides must update it alike.
Status InitWrtCol(Writer& w) {
  switch (w.depth) {
    case 4:
      w.getCol = GetCol4;
      w.wrtCol = WrtColRaw;
      break;
    case 8:
      w.getCol = GetCol8;
      w.wrtCol = WrtColRaw;
      break;
    case 12:
    case 15:
    case 16:
      w.getCol = GetCol16;
      w.wrtCol = WrtColCache;
      break;
    case 24:
      w.getCol = GetCol24;
      w.wrtCol = WrtColCache;
      break;
    default:
      return Failure(Fault::kProgramError, MessageId::kInitWrtColError);
  }
  return Ok();
}

Status InitColCache(Writer& w) {
  if (Status s = MemAllocArray(w.colCache, kColCacheSize); !s.ok()) return WithFault(Fault::kOutOfMemory, s);
  // All slots start with one colour, as in the decoder, so a hit can come before any miss.
  for (ColCacheEntry& e : w.colCache) e.col = pic_format::kColCacheStartColour;
  pic_format::CacheInit(ColCacheLinks{w.colCache.data()}, w.cacheHead);
  return Ok();
}

void WrtColRaw(Writer& w, uint32_t col) { PutBits(w, w.depth, col); }

void WrtColCache(Writer& w, uint32_t col) {
  std::vector<ColCacheEntry>& c = w.colCache;
  int16_t i = 0;
  while (i < kColCacheSize && c[i].col != col) ++i;

  if (i < kColCacheSize) {
    // The code carries the slot number, not the place in the recency order; moving to the front
    // changes only links.
    PutBits(w, pic_format::kCacheHitBits, pic_format::CacheHitCode(i));
    pic_format::CacheMoveToFront(ColCacheLinks{c.data()}, w.cacheHead, i);
    Trace(w, MessageId::kTraceCacheHit, static_cast<unsigned long>(col));
  } else {
    PutBit(w, pic_format::kCacheMiss);
    PutBits(w, w.depth, col);
    c[pic_format::CacheEvict(ColCacheLinks{c.data()}, w.cacheHead)].col = col;
    Trace(w, MessageId::kTraceCacheMiss, static_cast<unsigned long>(col));
  }
}

uint32_t GetCol4(Writer& w, int16_t x, int16_t y) {
  uint8_t b = w.lineTable[y][x / 2];
  // The left pixel is the high half: x = 5 reads the low half of byte 2.
  return (x & 1) ? b & 0x0F : b >> 4;
}

uint32_t GetCol8(Writer& w, int16_t x, int16_t y) { return w.lineTable[y][x]; }

uint32_t GetCol16(Writer& w, int16_t x, int16_t y) {
  uint16_t v;
  std::memcpy(&v, w.lineTable[y] + 2 * x, sizeof v);
  return v;
}

uint32_t GetCol24(Writer& w, int16_t x, int16_t y) {
  const uint8_t* p = w.lineTable[y] + 3 * x;
  // First byte highest: 0x12, 0x34, 0x56 give 0x123456.
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

}  // namespace tovix::pic
