// Byte identity of the output: every file of a fixed corpus must keep the
// SHA-256 digest recorded here, so that work on the encoder's speed cannot
// change a single bit of what it writes (nor of its traces, where a case
// includes them). The corpus is made by deterministic generators; the
// digests were taken from the straightforward encoder before any tuning.
//
// When a case fails, the test prints the digest it got. A changed digest is
// a changed output: never update one without knowing why the output changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "app/convert.h"
#include "app/report.h"
#include "common/mem.h"
#include "identity/sha256.h"
#include "pic/pic_writer.h"
#include "pic/row_fill.h"
#include "readers/src_image.h"
#include "support/bmp_file.h"
#include "support/row_source.h"
#include "support/test_support.h"
#include "support/writer_image.h"

namespace tovix {
namespace {

using test::Sha256Hex;
using test::TempDir;

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first padded block.
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// ---- Deterministic pictures ----

using test::Mix;

uint32_t Noise(uint32_t seed, int x, int y) { return Mix(seed * 0x9E3779B9u ^ Mix(uint32_t(y) * 65599u + uint32_t(x))); }

uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

uint32_t Grb(int g, int r, int b) { return uint32_t(Clamp(g)) << 16 | uint32_t(Clamp(r)) << 8 | Clamp(b); }

using Pixels = std::vector<uint32_t>;  // raster order: palette indexes or 0xGGRRBB

// Gradients with noise: nearly every run is one pixel, far more than 128 colours.
Pixels Photo(int w, int h, uint32_t seed) {
  Pixels px;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int n = int(Noise(seed, x, y) % 7) - 3;
      px.push_back(Grb(x * 200 / w + n + 20, (x + y) * 128 / (w + h) + 60 + n, y * 230 / h + (x * y) % 5));
    }
  }
  return px;
}

// Flat shapes on a background: rectangles, a disc with an antialiased rim,
// diagonal lines and a few colour pairs that differ in one low bit, so that
// depths 12 to 16 merge some of them.
Pixels Graphic(int w, int h, uint32_t seed) {
  const uint32_t kInk[] = {0xFFFFFF, 0x000000, 0x2080C0, 0xC02020, 0x20C021,
                           0x20C020, 0x808080, 0xF0E0A0, 0x102040, 0x604020};
  Pixels px;
  const int cx = w / 2, cy = h / 2, rad = (w < h ? w : h) / 3;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t c = 0xF0F0F0;
      int cell = int(Mix(seed + uint32_t(x / 23) * 31 + uint32_t(y / 17)) % 10);
      if (cell < 6) c = kInk[cell];
      int dx = x - cx, dy = y - cy, d2 = dx * dx + dy * dy;
      if (d2 < rad * rad) c = 0x3050A0;
      else if (d2 < (rad + 2) * (rad + 2)) c = Grb(0x30 + (d2 - rad * rad) / 3, 0x50, 0xA0);
      if ((x + 2 * y) % 41 == 0 || (3 * x - y + 1000) % 53 == 0) c = 0x000000;
      px.push_back(c);
    }
  }
  return px;
}

// Colours from a pool of 200 with a skewed choice, colour 0 among them and
// frequent at the start, in short runs, each row a shifted copy of the one
// above in places: cache hits at every index, evictions, and chains with
// every step.
Pixels Churn(int w, int h, uint32_t seed) {
  Pixels pool;
  for (int i = 0; i < 200; ++i) pool.push_back(i == 0 ? 0 : Mix(seed + uint32_t(i)) & 0xFFFFFF);
  Pixels px(std::size_t(w) * std::size_t(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w;) {
      uint32_t r = Noise(seed, x, y);
      int len = 1 + int(r % 4);
      if (y > 0 && r % 3 == 0) {
        int shift = int(r >> 8) % 5 - 2;
        for (int i = 0; i < len && x < w; ++i, ++x) {
          int sx = x + shift < 0 ? 0 : x + shift >= w ? w - 1 : x + shift;
          px[std::size_t(y) * w + x] = px[std::size_t(y - 1) * w + sx];
        }
        continue;
      }
      uint32_t pick = (r >> 4) % 1000;
      uint32_t c = (y * w + x < 300 && pick % 3 == 0) ? 0 : pool[pick * pick / 5000];
      for (int i = 0; i < len && x < w; ++i, ++x) px[std::size_t(y) * w + x] = c;
    }
  }
  return px;
}

// Palette indexes below 2^bits: ragged diagonal bands with ordered dithering.
Pixels Indexed(int w, int h, uint32_t seed, int bits) {
  static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  Pixels px;
  const uint32_t mask = (1u << bits) - 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int jitter = int(Noise(seed, x / 3, y) % 3) - 1;
      int level = (x * 3 + y * 2 + jitter * 4) / 24 + (kBayer[y & 3][x & 3] > ((x ^ y) & 15) ? 1 : 0);
      px.push_back(uint32_t(level) & mask);
    }
  }
  return px;
}

std::vector<uint8_t> Palette(uint32_t seed) {
  std::vector<uint8_t> p(768);
  for (int i = 0; i < 768; ++i) p[std::size_t(i)] = uint8_t(Mix(seed + uint32_t(i)));
  return p;
}

// ---- In-memory sources through the writer ----

using Source = test::RowSource;

// layout 4: nibble pairs, left pixel high; 8: one index per byte; 24: G, R, B.
Source MakeSource(int layout, int w, int h, const Pixels& px) {
  return test::MakeImage(int16_t(layout), int16_t(w), int16_t(h), px);
}

enum class Gen { kPhoto, kGraphic, kChurn, kIndexed };

struct EncodeCase {
  const char* name;
  const char* covers;
  int16_t depth;       // asked of pic::Open
  int16_t type0;
  int16_t debugLevel;  // 1 admits TYPE 15 at depths 4 and 12; 2 adds the traces to the digest
  int16_t palBits;
  Gen gen;
  int width, height;
  int ring;            // 0: every row in memory; else the row buffers the encoder gets
  const char* digest;  // of the file, then (DebugLevel 2) of everything printed
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

int LayoutOf(int16_t depth) { return depth == 4 ? 4 : depth == 8 ? 8 : 24; }

Pixels Make(const EncodeCase& c) {
  const uint32_t seed = uint32_t(c.width * 7 + c.height);
  switch (c.gen) {
    case Gen::kPhoto:
      return Photo(c.width, c.height, seed);
    case Gen::kGraphic:
      return Graphic(c.width, c.height, seed);
    case Gen::kChurn:
      return Churn(c.width, c.height, seed);
    default:
      return Indexed(c.width, c.height, seed, LayoutOf(c.depth));
  }
}

const EncodeCase kEncodeCases[] = {
    {"D4Type0OddWidth", "4 bits, TYPE 0 palette words, odd width (half-filled last byte)",
     4, 1, 0, 0, Gen::kIndexed, 37, 29, 0, "f04f9979b850bc8fd585073b59864b18176d7ae6e2bae2a8a39e7bc81412f49a"},
    {"D4Type15", "4 bits as TYPE 15 (DebugLevel 1), 3-bit palette fields",
     4, 0, 1, 3, Gen::kIndexed, 64, 40, 0, "f616d6064207ac01e161ea51b53fdfcb855f949625719b0df0da74f895401dfa"},
    {"D8Type0", "8 bits, TYPE 0, dithered bands, many chains",
     8, 1, 0, 0, Gen::kIndexed, 641, 97, 0, "a15ad2461420a745dbcd46a49b4c18198152c6dc7c09d5556420e67219eedd3c"},
    {"D8Type15Pal5", "8 bits, TYPE 15 with 5-bit palette fields, flat shapes",
     8, 0, 0, 5, Gen::kIndexed, 200, 150, 0, "ad8c3a1956743f4bf0c5eaf801ed810c2ae9d3819ced69149fe7236d67d92f9c"},
    {"D12Type15", "12 bits as TYPE 15 (DebugLevel 1), photo-like, cache of 12-bit values",
     12, 0, 1, 0, Gen::kPhoto, 123, 77, 0, "b14b9ab2bb2d1c19a4cf02bd9c4fb2c48c1da1f10934972757e4143d0768c3dc"},
    {"D12Type0As15", "12 bits asked of TYPE 0, written as 15",
     12, 1, 0, 0, Gen::kChurn, 90, 60, 0, "9e192bec99062c26f568c3a8c43d7135cfc5795ee4cef51302e13a30bebabc7d"},
    {"D15Type0Photo", "15 bits, TYPE 0, photo-like",
     15, 1, 0, 0, Gen::kPhoto, 160, 120, 0, "d537f46780768b51be75f61fe53c599b29c3b8c250ee497aa169d603f41af1aa"},
    {"D15Type15Churn", "15 bits, TYPE 15, more than 128 colours, odd size",
     15, 0, 0, 0, Gen::kChurn, 99, 101, 0, "652296029837705e088aecd1f86a93dd62746d2d1575ba6cfc96726d326425bb"},
    {"D16Type0Graphic", "16 bits, TYPE 0, colours merged by the packing",
     16, 1, 0, 0, Gen::kGraphic, 257, 130, 0, "1cd69ab8757e3437dc61f950251a09a36dbfeb936fa6609717ac382a29d1ebec"},
    {"D16Type15Photo", "16 bits, TYPE 15, photo-like",
     16, 0, 0, 0, Gen::kPhoto, 300, 200, 0, "d460eed9f0d7f72b027f1159172d4d795b11d438500728861e58126515f119f5"},
    {"D24Type0As16", "24 bits asked of TYPE 0, written as 16",
     24, 1, 0, 0, Gen::kGraphic, 160, 100, 0, "e0b464b2e50ed688ef40f200f7e618a70c902adb778ba955833aae6ad86d8ec0"},
    {"D24Type15Photo", "24 bits, TYPE 15, photo-like over many output buffers",
     24, 0, 0, 0, Gen::kPhoto, 511, 300, 0, "d30ae849fed6e980ababfed92940dc2bd3257206018a7a203614d4498d2bdfcd"},
    {"D24Type15Graphic", "24 bits, TYPE 15, flat shapes, long runs and chains",
     24, 0, 0, 0, Gen::kGraphic, 640, 400, 0, "464f1c783a3d5d26bac49864fe3ca8c4b2ad0579ec543a4aab1b965fe51a3cb7"},
    {"D24Type15Churn", "24 bits, cache hits at every index, evictions, initial zeros hit",
     24, 0, 0, 0, Gen::kChurn, 333, 211, 0, "242f86b293f09fe805c03fbef03654c7e215f0efc0e8fcb1d35ba2db142270d6"},
    {"D24Wide", "24 bits, rows wider than 4096 pixels",
     24, 0, 0, 0, Gen::kGraphic, 4103, 5, 0, "8602ce0fd4a23938232f38ac342cc069948b21f1f0eb99dbde2fc717249a5de0"},
    {"D24Ring4", "24 bits with a ring of 4 rows: chains of at most 3 steps",
     24, 0, 0, 0, Gen::kGraphic, 97, 60, 4, "7c3148cdf81aad888010b57d64b8882907c75d1604daa8309f44f85e3e1072f0"},
    {"D8Ring5", "8 bits with a ring of 5 rows",
     8, 0, 0, 0, Gen::kIndexed, 64, 50, 5, "d6508ed05cef2154f152192778f8e9811e50c988c5bbf7e3343d3b4d98325a9c"},
    {"D16Ring7", "16 bits with a ring of 7 rows",
     16, 0, 0, 0, Gen::kChurn, 70, 40, 7, "018ff614545449b1dbe66860b35cdb498bc33529ddd7ae99cd97898ef29d461b"},
    {"D24OneRow", "24 bits, one row: every chain code a single 0 bit",
     24, 0, 0, 0, Gen::kChurn, 1000, 1, 0, "45264def9cc31a14463ab7d9b6a820e09b426ce418bd95828a1c3ef359c7f20a"},
    {"D8OneRow", "8 bits, one row", 8, 1, 0, 0, Gen::kIndexed, 777, 1, 0, "874ffe3333687fdef409054c39279d3a593863eebdb51f6bcc81a2086490c9d4"},
    {"D24OneColumn", "24 bits, one column: straight-down steps only",
     24, 0, 0, 0, Gen::kChurn, 1, 500, 0, "cff6dffdfc3f2214986c18408bee07bb39ebb6d9a72b6f9a83c0a301f92c1876"},
    {"D4OneColumn", "4 bits, one column", 4, 1, 0, 0, Gen::kIndexed, 1, 300, 0, "65bfc886c9d91b23c1df10869dad0384445a36f864c9474d5d8a0523b67ffcc7"},
    {"D24TracesRing4", "24 bits at DebugLevel 2 with a ring of 4: file and every trace",
     24, 0, 2, 0, Gen::kChurn, 40, 30, 4, "35493e9cc18e644a4ea9110ead6725e9fe6a3587e35b9db6192828aa175e2815"},
    {"D8Traces", "8 bits at DebugLevel 2: file and every trace", 8, 1, 2, 0, Gen::kIndexed, 30, 20, 0, "019330dd17749e5803bcc4f6ed70cc1acda4abfbb321005796ce60dcf3105af4"},
    {"D16TracesFlushes", "16 bits at DebugLevel 2, several 16384-byte writes traced",
     16, 0, 2, 0, Gen::kPhoto, 200, 160, 0, "3c1a6b2d9f61a6413109259a5877f04ab046532e0b1fc19525a2438b9afe46d1"},
    {"D12Traces", "12 bits as TYPE 15 at DebugLevel 2", 12, 0, 2, 0, Gen::kChurn, 50, 30, 0, "7ed29b119f59d57276d8ccf67a9e602051eaf5725dc7ee7bea435b6ca4e35523"},
};

// What one encoding of a case gave.
struct CaseRun {
  std::string file;
  std::string messages;
  int16_t ringLines = 0;
  std::size_t fetched = 0;  // rows the fetcher delivered
  std::size_t inPlace = 0;  // of them, delivered into the source's own places
  bool converted = false;   // the writer converts every row (convRow, or 4-bit rows unpacked)
  // What the digest is taken of: the file, and what was printed where the
  // case's traces or ring warning are part of it.
  std::string Blob(const EncodeCase& c) const { return c.debugLevel == 2 || c.ring ? file + messages : file; }
};

// Encodes the case through the given loop, with the rows all read before
// the encoding or read on a thread of their own while it runs; held: the
// source holds its rows in places of its own, noise around them.
CaseRun RunCase(const EncodeCase& c, pic::EncodeLoop loop, bool ahead, bool held = false) {
  CaseRun run;
  TempDir dir;
  const std::string path = dir / "out.pic";
  const std::vector<uint8_t> palette = Palette(uint32_t(c.width));
  Source src = MakeSource(LayoutOf(c.depth), c.width, c.height, Make(c));
  if (held) src.HoldRows();

  test::CaptureMessages capture;
  image::Info image = test::WriterImage(int16_t(c.width), int16_t(c.height));
  test::GivePalette(image, palette.data(), c.depth);
  pic::Options options{.depth = c.depth, .type0 = c.type0 != 0, .palBits = c.palBits, .reporter = &PrintingReporter()};
  SetDebugLevel(options, c.debugLevel);
  std::unique_ptr<pic::Writer> w = pic::Open(path, image, options).record;
  EXPECT_TRUE(w);
  if (!w) return run;
  EXPECT_TRUE(pic::InitWrtCol(*w).ok());
  w->loop = loop;
  alloc_seam::Reset();
  // The encoder asks for the cache, the chain bitmap, the row table and the
  // chain bits' row table, then
  // one buffer per row.
  if (c.ring) alloc_seam::FailAt(4 + c.ring + 1, true);
  const std::size_t aheadMin = pic::RowFill::AheadMinBytes();
  pic::RowFill::AheadMinBytes() = ahead ? 0 : SIZE_MAX;
  EXPECT_TRUE(pic::Encode(*w, src).ok());
  pic::RowFill::AheadMinBytes() = aheadMin;
  alloc_seam::Reset();
  run.converted = !w->convRow.empty() || w->rowsUnpacked;
  run.ringLines = w->ringLines;
  w.reset();
  run.fetched = src.next;
  run.inPlace = src.inPlace;
  run.file = test::ReadFile(path);
  run.messages = capture.Text();
  return run;
}

class EncodeIdentity : public ::testing::TestWithParam<EncodeCase> {};

// Every case with the rows all read before the encoding, and read on a
// thread of their own while the encoding runs; each with row buffers of the
// encoder's own, and (but for the ring cases, whose buffers run out) with
// rows the source holds: the encoder keeps those where they are unless it
// converts them.
TEST_P(EncodeIdentity, DigestIsUnchanged) {
  const EncodeCase& c = GetParam();
  for (bool held : {false, true}) {
    if (held && c.ring) continue;
    for (bool ahead : {false, true}) {
      SCOPED_TRACE(std::string(ahead ? "rows read alongside" : "rows read first") +
                   (held ? ", held by the source" : ""));
      const CaseRun run = RunCase(c, pic::EncodeLoop::kAuto, ahead, held);
      if (c.ring) {
        EXPECT_EQ(run.ringLines, c.ring);
      }
      EXPECT_EQ(run.fetched, std::size_t(c.height));
      EXPECT_EQ(run.inPlace, held && !run.converted ? run.fetched : 0);
      const std::string blob = run.Blob(c);
      EXPECT_EQ(Sha256Hex(blob), c.digest) << c.covers << "; " << blob.size() << " bytes";
    }
  }
}

// Every case through each loop by name. The plain loop writes the recorded
// digest; so does the fast one, with the same messages, except at
// DebugLevel 2, where it prints no traces: there its file is the plain one's.
TEST_P(EncodeIdentity, PlainAndFastLoopsWriteIt) {
  const EncodeCase& c = GetParam();
  const CaseRun plain = RunCase(c, pic::EncodeLoop::kPlain, false);
  EXPECT_EQ(Sha256Hex(plain.Blob(c)), c.digest) << "plain loop; " << c.covers;
  if (!c.ring) {
    const CaseRun held = RunCase(c, pic::EncodeLoop::kPlain, false, true);
    EXPECT_TRUE(held.file == plain.file) << "plain loop, rows held by the source; " << c.covers;
  }
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "rows read alongside" : "rows read first");
    const CaseRun fast = RunCase(c, pic::EncodeLoop::kFast, ahead);
    ASSERT_FALSE(fast.file.empty());
    EXPECT_TRUE(fast.file == plain.file) << "fast loop; " << c.covers;
    if (c.debugLevel != 2) {
      EXPECT_EQ(fast.messages, plain.messages) << c.covers;
      EXPECT_EQ(Sha256Hex(fast.Blob(c)), c.digest) << "fast loop; " << c.covers;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, EncodeIdentity, ::testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- BMP files converted by the tovix binary ----

// A bottom-up BMP of 4, 8 or 24 bits; gap bytes between palette and pixels;
// cut > 0 drops that many bytes from the end of the file.
std::string MakeBmp(int depth, int w, int h, const Pixels& px, int gap, int cut, uint32_t xPels,
                    uint32_t yPels) {
  std::string palette;
  if (depth <= 8) palette = test::BmpPaletteBytes(1 << depth, [](int i) { return Mix(uint32_t(i) + 77); });
  palette.append(std::size_t(gap), '\x5A');
  test::BmpHeader head = test::BmpHeaderFor(depth, w, h, palette.size());
  head.xPels = xPels;
  head.yPels = yPels;
  const auto pixel = [&](int x, int y) {
    const uint32_t p = px[std::size_t(y) * std::size_t(w) + std::size_t(x)];
    // 0xGGRRBB to the 0xRRGGBB of a BMP pixel
    return depth == 24 ? (p >> 8 & 0xFF) << 16 | (p >> 16 & 0xFF) << 8 | (p & 0xFF) : p;
  };
  // Padding bytes that are not zero: the reader must not deliver them.
  std::string s = test::BmpHeaderBytes(head) + palette + test::BmpRows(depth, w, h, pixel, '\xA5');
  s.resize(s.size() - std::size_t(cut));
  return s;
}

struct BmpCase {
  const char* name;
  const char* covers;
  int depth;
  Gen gen;
  int width, height;
  int gap, cut;
  uint32_t xPels, yPels;
  std::vector<std::string> options;
  const char* digest;  // of the PIC file, then of standard output on a terminal (without the line break that ends the counter)
};

void PrintTo(const BmpCase& c, std::ostream* os) { *os << c.name; }

Pixels MakeBmpPixels(const BmpCase& c) {
  const uint32_t seed = uint32_t(c.width * 13 + c.height);
  switch (c.gen) {
    case Gen::kPhoto:
      return Photo(c.width, c.height, seed);
    case Gen::kGraphic:
      return Graphic(c.width, c.height, seed);
    case Gen::kChurn:
      return Churn(c.width, c.height, seed);
    default:
      return Indexed(c.width, c.height, seed, c.depth);
  }
}

const BmpCase kBmpCases[] = {
    {"Bmp24Type0", "24-bit BMP, odd width, TYPE 0 (written as 16 bits)",
     24, Gen::kPhoto, 101, 67, 0, 0, 2835, 2835, {}, "91c5e69183f6aeac4a97cfa9d0cf7a13f7b11710af0dca4b4f7fd5689ccd8883"},
    {"Bmp24Type15", "24-bit BMP as TYPE 15 at 24 bits", 24, Gen::kChurn, 101, 67, 0, 0, 0, 0, {"-e"}, "c57180056b44772026e38b1212ee6d361244bfafbbdca1d3142770dc9e3366c2"},
    {"Bmp24Type15C15", "24-bit BMP as TYPE 15 at 15 bits", 24, Gen::kGraphic, 203, 77, 0, 0, 0, 0, {"-e", "-c15"}, "bb73560887a711e4e0e77d74f08c792fca5605298ed6d6356cd7364296c2a7e1"},
    {"Bmp24Type15C16", "24-bit BMP as TYPE 15 at 16 bits, aspect 3:4 from the densities",
     24, Gen::kPhoto, 64, 48, 0, 0, 3780, 2835, {"-e", "-c16"}, "ee19c1f1f778ea8bf845742bc116dbeb77a80119a3f1163fbde522d15e088e66"},
    {"Bmp8Gap", "8-bit BMP with bytes between palette and pixels, TYPE 0",
     8, Gen::kIndexed, 333, 211, 10, 0, 0, 0, {}, "f8015439d9453ecef88f038872bccdee89c1307062ccf258e7abf05bbd9f36cf"},
    {"Bmp8Type15", "8-bit BMP as TYPE 15", 8, Gen::kIndexed, 98, 99, 0, 0, 0, 0, {"-e"}, "82f2f6b7a511118dfcddb38c51108e10ac8585f077e1c9caa7147286b4a009d0"},
    {"Bmp4OddWidth", "4-bit BMP, odd width, TYPE 0", 4, Gen::kIndexed, 75, 40, 0, 0, 0, 0, {}, "6820580e592db44e19253badab39f1fe5f30e30e313abf2b28186ff61155eed3"},
    {"Bmp24Truncated", "24-bit BMP that ends inside its pixel rows: the missing rows are zeros",
     24, Gen::kGraphic, 64, 64, 0, 5000, 0, 0, {"-e"}, "afbbac6a231e48fd12a3dc9d8e14b43b042faae5daf7b7221115db1d2172f479"},
    {"Bmp24Tall", "24-bit BMP of 1200 rows as TYPE 15", 24, Gen::kGraphic, 45, 1200, 0, 0, 0, 0, {"-e"}, "c82248574134bad2d804951fa140026b0b468055077df659c247deb0d516abf0"},
    {"Bmp24Wide", "24-bit BMP whose stride is 8196 bytes", 24, Gen::kPhoto, 2731, 5, 0, 0, 0, 0, {"-e"}, "2cce82e69241d2e52a29cdc921b1091721943e443da731e0d904ecaea37dcbf8"},
    {"Bmp24OneRow", "24-bit BMP of one row", 24, Gen::kChurn, 500, 1, 0, 0, 0, 0, {"-e"}, "be18a8edb5e2a04e1b31b969b39102b5d970d9e4ad912c25da1036e6e0e48cb5"},
    {"Bmp24OneColumn", "24-bit BMP of one column", 24, Gen::kChurn, 1, 300, 0, 0, 0, 0, {"-e"}, "b132228d25186d1876b6dbd440ad0687b94d9dc7c28c1f978dd6f83777700840"},
};

class BmpIdentity : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpIdentity, DigestIsUnchanged) {
  const BmpCase& c = GetParam();
  TempDir dir;
  test::WriteFile(dir / "in.bmp",
                  MakeBmp(c.depth, c.width, c.height, MakeBmpPixels(c), c.gap, c.cut, c.xPels, c.yPels));
  std::vector<std::string> args = c.options;
  args.push_back("-oout.pic");
  args.push_back("in.bmp");
  // On a terminal, where the row counter is shown. Its line is ended when
  // the file is done; the digest is of what came before that line break. A
  // cut file then has a line naming the rows it lacks (whole rows of
  // 3 × width bytes here), and its result is 1; the digest is taken over the
  // rest, which is as before.
  const test::RunResult r = test::RunOnTerminal(TOVIX_BIN, args, dir.path());
  std::string out = r.out;
  const int stride = (c.depth * c.width / 8 + 3) & ~3;
  const int missing = (c.cut + stride - 1) / stride;
  EXPECT_EQ(r.exitCode, missing ? 1 : 0) << r.out;
  if (missing) {
    const std::string line = "in.bmp: " + test::Sjis("画像データが途中で終わっています(" +
                                                      std::to_string(missing) + "行が欠けています)\n");
    ASSERT_GE(out.size(), line.size());
    EXPECT_EQ(out.substr(out.size() - line.size()), line);
    out.resize(out.size() - line.size());
  }
  ASSERT_TRUE(out.ends_with("]\n")) << r.out;
  const std::string blob = test::ReadFile(dir / "out.pic") + out.substr(0, out.size() - 1);
  EXPECT_EQ(Sha256Hex(blob), c.digest) << c.covers << "; " << blob.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Corpus, BmpIdentity, ::testing::ValuesIn(kBmpCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovix
