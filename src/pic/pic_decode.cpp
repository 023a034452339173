#include "pic/pic_decode.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "common/bytes.h"
#include "common/mem.h"
#include "common/messages.h"

namespace tovix {

namespace {

// Set in a row value while the pixel carries a chain mark and is not filled.
// Colour values use at most the low 24 bits.
constexpr uint32_t kMarked = 0x80000000u;
// Longest length code: a prefix of 29 ones closes at k = 30, lengths up to 2^31 - 2.
constexpr int kMaxLenBits = 30;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[256];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

bool IsDepth(int16_t depth) {
  return depth == 4 || depth == 8 || depth == 12 || depth == 15 || depth == 16 || depth == 24;
}

// ---- Bit stream ----

void Refill(PicBitReader& br) {
  while (br.accBits <= 56 && br.pos < br.size) {
    br.acc |= uint64_t(br.data[br.pos++]) << (56 - br.accBits);
    br.accBits += 8;
  }
}

// The next n bits (1 to 32), first bit highest. False at the end of the data.
inline bool GetBits(PicBitReader& br, int n, uint32_t& value) {
  if (br.accBits < n) {
    Refill(br);
    if (br.accBits < n) return false;
  }
  value = uint32_t(br.acc >> (64 - n));
  br.acc <<= n;
  br.accBits -= n;
  return true;
}

// Bits taken from the start of the data so far.
uint64_t BitsTaken(const PicBitReader& br) { return uint64_t(br.pos) * 8 - uint64_t(br.accBits); }

enum class LenResult { kOk, kShort, kTooLong };

// The length code: k - 1 ones and a zero, then k bits s; the length is s + 2^k - 1.
LenResult GetLen(PicBitReader& br, uint32_t& len) {
  int k = 1;
  for (;;) {
    uint32_t bit;
    if (!GetBits(br, 1, bit)) return LenResult::kShort;
    if (!bit) break;
    if (++k > kMaxLenBits) return LenResult::kTooLong;
  }
  uint32_t suffix;
  if (!GetBits(br, k, suffix)) return LenResult::kShort;
  len = suffix + ((uint32_t(1) << k) - 1);
  return LenResult::kOk;
}

// ---- Colour cache ----

void InitCache(PicColCache& c) {
  c.col.fill(0);
  for (int i = 0; i < 127; ++i) {
    c.next[i] = int16_t(i + 1);
    c.prev[i + 1] = int16_t(i);
  }
  c.prev[0] = 127;
  c.next[127] = 0;
  c.head = 0;
}

// A hit moves the entry directly after the head and makes it the head,
// with the same link updates as the writer.
uint32_t CacheHit(PicColCache& c, int16_t i) {
  if (i != c.head) {
    c.prev[c.next[i]] = c.prev[i];
    c.next[c.prev[i]] = c.next[i];
    c.prev[c.next[c.head]] = i;
    c.next[i] = c.next[c.head];
    c.next[c.head] = i;
    c.prev[i] = c.head;
    c.head = i;
  }
  return c.col[i];
}

// A miss reuses the least recently used entry, next of the head.
void CacheMiss(PicColCache& c, uint32_t col) {
  c.head = c.next[c.head];
  c.col[c.head] = col;
}

// ---- Header ----

bool ParseHeader(const uint8_t* data, std::size_t size, PicHeader& h, PicBitReader& br,
                 std::string& error) {
  static constexpr uint8_t kId[3] = {'P', 'I', 'C'};
  if (size > 0 && std::memcmp(data, kId, std::min<std::size_t>(size, 3)) != 0) {
    error = kPicBadId;
    return false;
  }
  if (size < 3) {
    error = kPicShortHeader;
    return false;
  }
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + 3, 0x1A, size - 3));
  if (!end) {
    error = kPicNoCommentEnd;
    return false;
  }
  std::size_t p = std::size_t(end - data);
  h.comment.assign(data + 3, end);
  if (p + 1 >= size) {
    error = kPicShortHeader;
    return false;
  }
  if (data[p + 1] != 0) {
    error = kPicNoHeaderZero;
    return false;
  }
  p += 2;
  if (size - p < 8) {
    error = kPicShortHeader;
    return false;
  }
  h.mode = LoadBe16(data + p);
  h.depth = int16_t(LoadBe16(data + p + 2));
  h.width = int16_t(LoadBe16(data + p + 4));
  h.height = int16_t(LoadBe16(data + p + 6));
  p += 8;
  int type = h.mode & 0x0F;
  if (type != 0 && type != 0x0F) {
    error = Format(kPicUnknownType, type, unsigned(h.mode));
    return false;
  }
  h.extended = type == 0x0F;
  if (!IsDepth(h.depth)) {
    error = Format(kPicUnknownDepth, int(h.depth));
    return false;
  }
  if (h.width <= 0 || h.height <= 0) {
    error = Format(kBadImageSize, int(h.width), int(h.height));
    return false;
  }
  std::size_t entries = h.depth <= 8 ? std::size_t(1) << h.depth : 0;
  if (h.extended) {
    if (size - p < 6) {
      error = kPicShortHeader;
      return false;
    }
    h.xPos = int16_t(LoadBe16(data + p));
    h.yPos = int16_t(LoadBe16(data + p + 2));
    h.aspectX = data[p + 4];
    h.aspectY = data[p + 5];
    p += 6;
    if (entries) {
      if (p >= size) {
        error = kPicShortHeader;
        return false;
      }
      h.palBits = data[p++];
      if (h.palBits < 1 || h.palBits > 8) {
        error = Format(kPicBadPalBits, int(h.palBits));
        return false;
      }
      if (uint64_t(size - p) * 8 < uint64_t(entries) * 3 * h.palBits) {
        error = kPicShortPalette;
        return false;
      }
    }
  } else if (entries) {
    if ((size - p) / 2 < entries) {
      error = kPicShortPalette;
      return false;
    }
    h.palette0.resize(entries);
    for (std::size_t i = 0; i < entries; ++i) h.palette0[i] = LoadBe16(data + p + 2 * i);
    p += 2 * entries;
  }
  br = PicBitReader{data, size, p, 0, 0};
  if (h.extended && entries) {
    h.palette15.resize(entries);
    for (auto& e : h.palette15) {
      for (auto& component : e) {
        uint32_t v = 0;
        GetBits(br, h.palBits, v);  // cannot fail: the length was checked above
        component = uint8_t(v);
      }
    }
  }
  return true;
}

// ---- Runs ----

bool ShortData(std::string& error) {
  error = kPicShortData;
  return false;
}

// Reads the colour, the chain and the length of the run that starts at
// (dec.x, y), and leaves the chain's marks in the rows below.
bool ReadRun(PicDecoder& dec, int16_t y, std::string& error) {
  PicBitReader& br = dec.bits;
  const PicHeader& h = dec.header;
  int16_t x = dec.x;
  if (dec.row[x] & kMarked) {
    error = Format(kPicRunOnChain, int(x), int(y));
    return false;
  }
  uint32_t col;
  if (h.depth <= 8) {
    if (!GetBits(br, h.depth, col)) return ShortData(error);
  } else {
    uint32_t hit;
    if (!GetBits(br, 1, hit)) return ShortData(error);
    if (hit) {
      uint32_t index;
      if (!GetBits(br, 7, index)) return ShortData(error);
      col = CacheHit(dec.cache, int16_t(index));
    } else {
      if (!GetBits(br, h.depth, col)) return ShortData(error);
      CacheMiss(dec.cache, col);
    }
  }

  uint32_t bit;
  if (!GetBits(br, 1, bit)) return ShortData(error);
  if (bit) {
    int steps = 0;
    int cx = x;
    int r = y;
    for (;;) {
      // Step codes: 10 straight down, 11 right, 01 left, 0011 two right,
      // 0010 two left, 000 the end. Every bit pattern is one of them.
      uint32_t code;
      if (!GetBits(br, 2, code)) return ShortData(error);
      int dx;
      if (code == 2) {
        dx = 0;
      } else if (code == 3) {
        dx = 1;
      } else if (code == 1) {
        dx = -1;
      } else {
        if (!GetBits(br, 1, bit)) return ShortData(error);
        if (!bit) break;
        if (!GetBits(br, 1, bit)) return ShortData(error);
        dx = bit ? 2 : -2;
      }
      cx += dx;
      ++r;
      if (cx < 0 || cx >= h.width || r >= h.height) {
        error = Format(kPicChainOutside, cx, r);
        return false;
      }
      std::size_t below = std::size_t(r - y - 1);
      if (dec.marks.size() <= below) dec.marks.resize(below + 1);
      dec.marks[below].push_back(PicChainMark{int16_t(cx), col});
      ++steps;
    }
    dec.maxChainSteps = std::max(dec.maxChainSteps, steps);
  }

  uint32_t len = 0;
  switch (GetLen(br, len)) {
    case LenResult::kOk:
      break;
    case LenResult::kShort:
      return ShortData(error);
    case LenResult::kTooLong:
      error = Format(kPicLenTooLong, int(x), int(y));
      return false;
  }
  if (len > dec.pixelsLeft) {
    error = Format(kPicRunTooLong, (unsigned long)len, (unsigned long)dec.pixelsLeft, int(x), int(y));
    return false;
  }
  dec.pixelsLeft -= len;
  dec.runLeft = len;
  dec.curCol = col;
  return true;
}

bool DecodeRowBody(PicDecoder& dec, std::string& error) {
  const int16_t width = dec.header.width;
  int16_t y = int16_t(dec.rowIndex + 1);
  uint32_t* row = dec.row.data();
  std::fill(dec.row.begin(), dec.row.end(), 0);
  // Every chain that reaches this row started in a row above, so its marks
  // are all known by now.
  if (!dec.marks.empty()) {
    for (const PicChainMark& m : dec.marks.front()) {
      if (row[m.x] & kMarked) {
        error = Format(kPicChainOverlap, int(m.x), int(y));
        return false;
      }
      row[m.x] = kMarked | m.col;
    }
    dec.marks.pop_front();
  }
  dec.x = 0;
  while (dec.x < width) {
    if (dec.runLeft == 0 && !ReadRun(dec, y, error)) return false;
    uint32_t n = std::min<uint32_t>(dec.runLeft, uint32_t(width - dec.x));
    uint32_t cur = dec.curCol;
    uint32_t* p = row + dec.x;
    for (uint32_t i = 0; i < n; ++i) {
      // A marked pixel keeps its chain's colour, which the run then carries on.
      if (p[i] & kMarked) cur = p[i] & ~kMarked;
      p[i] = cur;
    }
    dec.curCol = cur;
    dec.x = int16_t(dec.x + n);
    dec.runLeft -= n;
  }
  dec.rowIndex = y;
  return true;
}

}  // namespace

// ---- Row by row ----

bool PIC_DecodeStart(PicDecoder& dec, const uint8_t* data, std::size_t size, std::string& error) {
  dec = PicDecoder{};
  try {
    if (!ParseHeader(data, size, dec.header, dec.bits, error)) return false;
    dec.row = MemAllocArray<uint32_t>(uint32_t(dec.header.width));
  } catch (const std::bad_alloc&) {
    dec.row.clear();
  }
  if (dec.row.empty()) {
    error = kOutOfMemory;
    return false;
  }
  InitCache(dec.cache);
  dec.pixelsLeft = uint64_t(dec.header.width) * uint64_t(dec.header.height);
  uint32_t len = 0;
  switch (GetLen(dec.bits, len)) {
    case LenResult::kOk:
      if (len == 1) return true;
      break;
    case LenResult::kShort:
      return ShortData(error);
    case LenResult::kTooLong:
      break;
  }
  error = kPicBadStart;
  return false;
}

bool PIC_DecodeRow(PicDecoder& dec, std::string& error) {
  if (dec.row.empty() || dec.rowIndex + 1 >= dec.header.height) return ShortData(error);
  try {
    return DecodeRowBody(dec, error);
  } catch (const std::bad_alloc&) {
    error = kOutOfMemory;
    return false;
  }
}

bool PIC_DecodeEnd(PicDecoder& dec, std::size_t& extraBytes, std::string& error) {
  if (dec.row.empty() || dec.rowIndex + 1 != dec.header.height) return ShortData(error);
  const PicBitReader& br = dec.bits;
  uint64_t taken = BitsTaken(br);
  std::size_t next = std::size_t((taken + 7) / 8);  // first byte after the last pixel bit
  if (unsigned used = unsigned(taken % 8)) {
    if (br.data[next - 1] & ((1u << (8 - used)) - 1)) {
      error = kPicBadPadding;
      return false;
    }
  }
  if (next >= br.size || br.data[next] != 0) {
    error = kPicNoEndByte;
    return false;
  }
  extraBytes = br.size - next - 1;
  return true;
}

// ---- Whole images ----

bool PIC_DecodeImage(const std::vector<uint8_t>& file, PicImage& image, std::string& error,
                     uint64_t maxPixels) {
  image = PicImage{};
  PicDecoder dec;
  if (!PIC_DecodeStart(dec, file.data(), file.size(), error)) return false;
  const PicHeader& h = dec.header;
  if (uint64_t(h.width) * uint64_t(h.height) > maxPixels) {
    error = Format(kPicTooLarge, int(h.width), int(h.height));
    return false;
  }
  // The pixels grow with the rows decoded, never ahead of what the data hold.
  std::vector<uint32_t> pixels;
  try {
    for (int16_t y = 0; y < h.height; ++y) {
      if (!PIC_DecodeRow(dec, error)) return false;
      pixels.insert(pixels.end(), dec.row.begin(), dec.row.end());
    }
  } catch (const std::bad_alloc&) {
    error = kOutOfMemory;
    return false;
  }
  std::size_t extraBytes = 0;
  if (!PIC_DecodeEnd(dec, extraBytes, error)) return false;
  image.header = std::move(dec.header);
  image.pixels = std::move(pixels);
  image.maxChainSteps = dec.maxChainSteps;
  image.extraBytes = extraBytes;
  return true;
}

bool PIC_DecodeImage(const std::vector<uint8_t>& file, PicImage& image, std::string& error) {
  return PIC_DecodeImage(file, image, error, UINT64_MAX);
}

bool PIC_DecodeHeader(const std::vector<uint8_t>& file, PicHeader& header, std::string& error) {
  header = PicHeader{};
  PicBitReader br;
  try {
    return ParseHeader(file.data(), file.size(), header, br, error);
  } catch (const std::bad_alloc&) {
    error = kOutOfMemory;
    return false;
  }
}

// ---- Tags ----

PicTags PIC_ParseTags(const std::vector<uint8_t>& comment) {
  const std::size_t n = comment.size();
  auto at = [&](std::size_t p, std::string_view s) {
    return p <= n && n - p >= s.size() && std::memcmp(comment.data() + p, s.data(), s.size()) == 0;
  };
  auto digits = [&](std::size_t p, int16_t& v) {
    int value = 0;
    for (std::size_t i = p; i < p + 4; ++i) {
      if (comment[i] < '0' || comment[i] > '9') return false;
      value = value * 10 + (comment[i] - '0');
    }
    v = int16_t(value);
    return true;
  };
  auto find = [&](std::size_t from, std::string_view s) {
    for (std::size_t p = from; p + s.size() <= n; ++p)
      if (at(p, s)) return p;
    return n;
  };

  PicTags t;
  if (!at(0, "/MM")) {
    t.text = comment;
    return t;
  }
  t.names.push_back("/MM");
  std::size_t p = 3;
  for (;;) {
    if (p >= n) break;
    if (at(p, "/:")) {
      t.names.push_back("/:");
      t.present = true;
      p += 2;
      break;
    }
    if (at(p, "/XY") && n - p >= 11 && digits(p + 3, t.xPos) && digits(p + 7, t.yPos)) {
      t.names.push_back("/XY");
      t.hasPos = true;
      p += 11;
    } else if (at(p, "/XSS") || at(p, "/XSN")) {
      t.aspect.assign(reinterpret_cast<const char*>(comment.data() + p), 4);
      t.names.push_back(t.aspect);
      p += 4;
    } else if (at(p, "/MY")) {
      t.aspect = "/MY";
      t.names.push_back(t.aspect);
      p += 3;
    } else if (at(p, "/AU")) {
      // The author may hold any printable byte, "/" included; it runs to
      // the end of the block.
      std::size_t close = find(p + 3, "/:");
      if (close == n) break;
      t.author.assign(reinterpret_cast<const char*>(comment.data() + p + 3), close - p - 3);
      t.names.push_back("/AU");
      p = close;
    } else if (comment[p] == '/') {
      std::size_t q = p + 1;
      while (q < n && comment[q] != '/') ++q;
      t.unknown.append(reinterpret_cast<const char*>(comment.data() + p), q - p);
      p = q;
    } else {
      break;
    }
  }
  if (!t.present) {
    // Not a complete tag block: the whole area is comment text.
    PicTags plain;
    plain.text = comment;
    return plain;
  }
  t.text.assign(comment.begin() + std::ptrdiff_t(p), comment.end());
  return t;
}

// ---- Colours ----

uint8_t PIC_ExpandBits(uint32_t value, int bits) {
  value &= (uint32_t(1) << bits) - 1;
  uint32_t acc = value;
  int have = bits;
  while (have < 8) {
    acc = acc << bits | value;
    have += bits;
  }
  return uint8_t(acc >> (have - 8));
}

PicRgb PIC_ExpandColour(const PicHeader& h, uint32_t col) {
  switch (h.depth) {
    case 4:
    case 8:
      if (h.extended) {
        if (col >= h.palette15.size()) return {0, 0, 0};
        const auto& e = h.palette15[col];
        return {PIC_ExpandBits(e[1], h.palBits), PIC_ExpandBits(e[0], h.palBits),
                PIC_ExpandBits(e[2], h.palBits)};
      } else {
        if (col >= h.palette0.size()) return {0, 0, 0};
        uint16_t w = h.palette0[col];
        return {PIC_ExpandBits(w >> 6, 5), PIC_ExpandBits(w >> 11, 5), PIC_ExpandBits(w >> 1, 5)};
      }
    case 12:
      return {PIC_ExpandBits(col >> 4, 4), PIC_ExpandBits(col >> 8, 4), PIC_ExpandBits(col, 4)};
    case 15:
      return {PIC_ExpandBits(col >> 5, 5), PIC_ExpandBits(col >> 10, 5), PIC_ExpandBits(col, 5)};
    case 16:
      return {PIC_ExpandBits(col >> 6, 5), PIC_ExpandBits((col >> 10 & 0x3E) | (col & 1), 6),
              PIC_ExpandBits(col >> 1, 5)};
    default:
      return {uint8_t(col >> 8), uint8_t(col >> 16), uint8_t(col)};
  }
}

}  // namespace tovix
