// The pixel encoder: runs in raster order, each written as its colour, the
// chain code of the same-coloured left edges below it, and its length.
#include <cstring>
#include <vector>

#include "common/exit.h"
#include "common/globals.h"
#include "common/mem.h"
#include "common/messages.h"
#include "pic/pic_fast.h"
#include "pic/pic_writer.h"

namespace tovix {

namespace {

std::size_t RowBytes(const PIC_Writer& w) {
  switch (w.depth) {
    case 4:
      return std::size_t(w.width + 1) / 2;
    case 8:
      return std::size_t(w.width);
    case 12:
    case 15:
    case 16:
      return std::size_t(w.width) * 2;
    default:
      return std::size_t(w.width) * 3;
  }
}

std::size_t MapByte(const PIC_Writer& w, int x, int y) {
  return std::size_t(y) * std::size_t(w.mapRowBytes) + std::size_t(x) / 8;
}

bool IsMarked(const PIC_Writer& w, int x, int y) {
  return w.chainMap[MapByte(w, x, y)] & (0x80 >> (x % 8));
}

void Mark(PIC_Writer& w, int x, int y) { w.chainMap[MapByte(w, x, y)] |= uint8_t(0x80 >> (x % 8)); }

void PullRow(PIC_Writer& w, SrcImage& src, LineFetcher fetcher, int16_t j) {
  if (!w.convRow.empty()) {
    fetcher(src, w.convRow.data());
    PIC_ConvRow(w.depth, w.convRow.data(), w.lineTable[j], w.width);
  } else {
    fetcher(src, w.lineTable[j]);
  }
}

// Candidate columns of a chain step in the order tried, with their codes.
struct ChainStep {
  int dx;
  int16_t bits;
  uint32_t code;
};
constexpr ChainStep kChainSteps[] = {{0, 2, 2}, {1, 2, 3}, {-1, 2, 1}, {2, 4, 3}, {-2, 4, 2}};

}  // namespace

void chainLine(PIC_Writer& w, int16_t x, int16_t y, uint32_t col) {
  int steps = 0;
  int cx = x;
  for (int r = y + 1; steps < w.ringLines - 1 && r < w.height; ++r) {
    const ChainStep* taken = nullptr;
    int nx = 0;
    for (const ChainStep& s : kChainSteps) {
      nx = cx + s.dx;
      if (nx < 0 || nx >= w.width || IsMarked(w, nx, r)) continue;
      if (w.getCol(w, int16_t(nx), int16_t(r)) != col) continue;
      if (nx != 0 && w.getCol(w, int16_t(nx - 1), int16_t(r)) == col) continue;
      taken = &s;
      break;
    }
    if (!taken) break;
    if (steps == 0) PIC_PutBit(w, 1);
    Mark(w, nx, r);
    PIC_PutBits(w, taken->bits, taken->code);
    if (DebugLevel == 2) Print(kTraceChainStep, nx, r);
    ++steps;
    cx = nx;
  }
  if (DebugLevel == 2) Print(kTraceChainEnd, steps);
  if (steps > 0) {
    PIC_PutBits(w, 3, 0);
  } else {
    PIC_PutBit(w, 0);
  }
}

void PIC_ConvRow(int16_t depth, const uint8_t* from, uint8_t* to, int16_t count) {
  if (depth != 12 && depth != 15 && depth != 16) return;
  for (int i = 0; i < count; ++i, from += 3, to += 2) {
    unsigned g = from[0], r = from[1], b = from[2];
    uint16_t v;
    if (depth == 15) {
      v = uint16_t((g >> 3) << 10 | (r >> 3) << 5 | b >> 3);
    } else if (depth == 16) {
      v = uint16_t((g >> 3) << 11 | (r >> 3) << 6 | (b >> 3) << 1 | (g >> 2 & 1));
    } else {
      v = uint16_t((g >> 4) << 8 | (r >> 4) << 4 | b >> 4);
    }
    std::memcpy(to, &v, sizeof v);
  }
}

void PIC_Encode(PIC_Writer& w, SrcImage& src, LineFetcher fetcher) {
  PIC_InitColCache(w);

  w.mapRowBytes = int16_t((w.width + 7) / 8);
  w.chainMap = MemAlloc(uint32_t(w.mapRowBytes), uint32_t(w.height));
  w.lineTable = MemAllocArray<uint8_t*>(uint32_t(w.height));
  if (w.chainMap.empty() || w.lineTable.empty()) {
    Print(kOutOfMemory);
    ExitProgram(1);
  }

  const std::size_t rowBytes = RowBytes(w);
  std::vector<std::vector<uint8_t>> rows;  // the owners of the row buffers
  rows.reserve(std::size_t(w.height));
  w.ringLines = w.height;
  for (int16_t i = 0; i < w.height; ++i) {
    std::vector<uint8_t> row = PlainAlloc(rowBytes);
    if (row.empty()) {
      if (i <= 3) {
        Print(kOutOfMemory);
        ExitProgram(1);
      }
      Print(kRingFallback, int(i));
      w.ringLines = i;
      break;
    }
    rows.push_back(std::move(row));
    w.lineTable[i] = rows.back().data();
  }
  for (int i = w.ringLines; i < w.height; ++i) w.lineTable[i] = w.lineTable[i % w.ringLines];

  for (int16_t j = 0; j < w.ringLines; ++j) {
    PullRow(w, src, fetcher, j);
    if (DebugLevel == 2) Print(kTraceFill, int(j));
  }
  int16_t nextRow = w.ringLines;

  // The cache search through an index, except where the traces are wanted.
  const bool indexed = w.wrtCol == PIC_WrtColCache && DebugLevel != 2;
  pic_fast::ColIndex index;
  if (indexed) index.Build(w.colCache);
  auto putBits = [&w](int n, uint32_t v) { PIC_PutBits(w, int16_t(n), v); };

  int16_t x = 0, y = 0;
  PIC_PutLen(w, 1);
  bool finished = false;
  while (!finished) {
    uint32_t runCol = w.getCol(w, x, y);
    uint32_t curCol = runCol;
    if (indexed) {
      pic_fast::WrtColIndexed(w, index, runCol, putBits);
    } else {
      w.wrtCol(w, runCol);
    }
    chainLine(w, x, y, runCol);
    int32_t len = 0;
    for (;;) {
      ++len;
      ++x;
      if (x == w.width) {
        x = 0;
        Print(kProgress, int(y));
        ++y;
        if (y == w.height) {
          finished = true;
          break;
        }
        if (nextRow < w.height) {
          PullRow(w, src, fetcher, nextRow);
          if (DebugLevel == 2) Print(kTraceFetch, int(nextRow));
          ++nextRow;
        }
      }
      uint32_t t = w.getCol(w, x, y);
      if (t == curCol) continue;
      if (!IsMarked(w, x, y)) break;
      curCol = t;
      if (DebugLevel == 2) Print(kTraceMarked, static_cast<unsigned long>(curCol), int(x), int(y));
    }
    if (DebugLevel == 2) {
      Print(kTraceRunCol, static_cast<unsigned long>(runCol));
      Print(kTraceRunLen, long(len));
    }
    PIC_PutLen(w, len);
  }

  PIC_PutBits(w, 7, 0);
  PIC_EndStream(w);

  for (int i = 0; i < w.ringLines; ++i) w.lineTable[i] = nullptr;
  rows = {};
  w.lineTable = {};
  w.chainMap = {};
}

}  // namespace tovix
