// The encoder's fast paths against the one-field-at-a-time routines they
// stand in for: the indexed colour cache against pic::WrtColCache, the 64-bit
// bit sink against pic::PutBits and pic::PutLen, the specialised run loops
// against the plain loop (which runs where the writer traces), and the BMP reader's
// block walk against the rows of the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "app/report.h"
#include "common/file_open.h"
#include "common/mem.h"
#include "pic/pic_fast.h"
#include "pic/pic_test_util.h"
#include "pic/pic_writer.h"
#include "readers/bmp_reader.h"
#include "support/bmp_file.h"
#include "support/row_source.h"
#include "support/test_support.h"
#include "support/writer_image.h"

namespace tovix {
namespace {

using test::TempDir;

// What the writer has put so far: the bytes in its buffer and the waiting bits.
std::string State(const pic::Writer& w) {
  std::string s(reinterpret_cast<const char*>(w.buf.data()), w.bufFill);
  return s + "|" + std::to_string(w.bitsLeft) + ":" + std::to_string(w.bitAcc);
}

void ExpectSameCache(const pic::Writer& a, const pic::Writer& b) {
  ASSERT_EQ(a.cacheHead, b.cacheHead);
  for (int i = 0; i < pic::kColCacheSize; ++i) {
    ASSERT_EQ(a.colCache[i].col, b.colCache[i].col) << i;
    ASSERT_EQ(a.colCache[i].next, b.colCache[i].next) << i;
    ASSERT_EQ(a.colCache[i].prev, b.colCache[i].prev) << i;
  }
}

// Colour sequences that keep initial zeros around, hit at every index,
// evict, and bring colour 0 back after its last initial entry is gone.
TEST(IndexedColourCache, WritesWhatTheScanWrites) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 rng(seed);
    const uint32_t pool = seed == 1 ? 40 : seed == 2 ? 130 : seed == 3 ? 400 : 5000;
    pic::Writer plain, fast;
    for (pic::Writer* w : {&plain, &fast}) {
      w->depth = 24;
      ASSERT_TRUE(pic::InitBuf(*w, pic::kPicBufSize).ok());
      ASSERT_TRUE(pic::InitColCache(*w).ok());
    }
    pic::fast::FastCache cache(fast);
    for (int n = 0; n < 3000; ++n) {
      uint32_t col = rng() % 7 == 0 ? 0 : (rng() % pool) * 0x010203u & 0xFFFFFF;
      pic::WrtColCache(plain, col);
      int bits = 0;
      const uint32_t code = cache.Code(col, fast.depth, bits);
      pic::PutBits(fast, int16_t(bits), code);
      cache.Store(fast);
      ASSERT_EQ(State(plain), State(fast)) << "seed " << seed << ", colour " << n;
      ExpectSameCache(plain, fast);
      if (plain.bufFill > 8000) {
        plain.bufFill = fast.bufFill = 0;
      }
    }
  }
}

// The index built from a cache in any state, duplicates of a colour included,
// finds the lowest entry holding each colour.
TEST(IndexedColourCache, BuildFindsTheLowestEntry) {
  std::vector<pic::ColCacheEntry> cache(pic::kColCacheSize);
  for (int i = 0; i < pic::kColCacheSize; ++i) cache[i].col = uint32_t(i % 5 == 0 ? 0 : (i * 7) % 50);
  pic::fast::ColIndex index;
  index.Build(cache);
  for (uint32_t col = 0; col < 60; ++col) {
    int lowest = -1;
    for (int i = 0; i < pic::kColCacheSize && lowest < 0; ++i) {
      if (cache[i].col == col) lowest = i;
    }
    EXPECT_EQ(index.Find(col), lowest) << col;
  }
}

// Fields of every width and run lengths of every size through the sink give
// the same file as the stream routines, also with a buffer that fills every
// few bytes.
TEST(BitSink, WritesWhatPutBitsWrites) {
  for (uint16_t bufSize : {uint16_t(16384), uint16_t(5), uint16_t(1)}) {
    TempDir dir;
    std::string out[2];
    for (int fast = 0; fast < 2; ++fast) {
      std::mt19937 rng(bufSize);
      pic::Writer w;
      w.reporter = &PrintingReporter();
      const std::string path = dir / ("out" + std::to_string(fast));
      ASSERT_TRUE(FileOpen(w.fp, path, "wb").ok());
      ASSERT_TRUE(pic::InitBuf(w, bufSize).ok());
      pic::PutBits(w, 3, 5);  // bits waiting when the sink takes over
      {
        pic::fast::BitSink sink(w);
        for (int n = 0; n < 20000; ++n) {
          int kind = int(rng() % 4);
          if (kind == 0) {
            int bits = 1 + int(rng() % 32);
            uint32_t v = rng();
            fast ? sink.Put(bits, v) : pic::PutBits(w, int16_t(bits), v);
          } else if (kind == 3) {
            // A colour, the 0 bit of no chain and a length, as one field where it fits.
            int bits = 1 + int(rng() % 25);
            uint32_t v = rng() & ((1u << bits) - 1);
            int32_t len = rng() % 2 ? int32_t(1 + rng() % 70) : int32_t(1 + rng() % 0x7FFFFFFE);
            if (fast) {
              sink.PutFieldZeroLen(bits, v, len);
            } else {
              pic::PutBits(w, int16_t(bits), v);
              pic::PutBit(w, 0);
              pic::PutLen(w, len);
            }
          } else {
            int32_t len = kind == 1 ? int32_t(1 + rng() % 70) : int32_t(1 + rng() % 0x7FFFFFFE);
            int lead = int(rng() % 2);
            if (fast) {
              sink.PutLen(len, lead);
            } else {
              if (lead) pic::PutBit(w, 0);
              pic::PutLen(w, len);
            }
          }
        }
        if (fast) sink.Finish();
      }
      const std::string waiting = std::to_string(w.bitsLeft) + ":" + std::to_string(w.bitAcc);
      pic::PutBits(w, 7, 0);
      pic::EndStream(w);
      w.fp.reset();
      out[fast] = test::ReadFile(path) + "|" + waiting;
    }
    EXPECT_EQ(out[0].size(), out[1].size()) << bufSize;
    EXPECT_TRUE(out[0] == out[1]) << "buffer of " << bufSize << " bytes";
  }
}

// ---- The specialised run loops against the plain loop ----

using Source = test::RowSource;

// Pixels from a few colours in patches, so that runs, chains of every step
// and marked pixels of other colours all occur; the layout of depth.
Source RandomSource(std::mt19937& rng, int16_t depth, int w, int h, int colours) {
  const int layout = depth == 4 ? 4 : depth == 8 ? 8 : 24;
  std::vector<uint32_t> pool;
  const uint32_t mask = layout == 4 ? 0x0F : layout == 8 ? 0xFF : 0xFFFFFF;
  for (int i = 0; i < colours; ++i) pool.push_back(i == 0 ? 0 : rng() & mask);
  std::vector<uint32_t> px(std::size_t(w) * std::size_t(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t& p = px[std::size_t(y) * w + x];
      if (y > 0 && rng() % 3) {
        int sx = std::clamp(x + int(rng() % 5) - 2, 0, w - 1);
        p = px[std::size_t(y - 1) * w + sx];
      } else if (x > 0 && rng() % 2) {
        p = px[std::size_t(y) * w + x - 1];
      } else {
        p = pool[rng() % pool.size()];
      }
    }
  }
  return test::MakeImage(int16_t(layout), int16_t(w), int16_t(h), px);
}

struct Encoding {
  std::string file;
  std::string messages;
};

Encoding Encode(const std::string& path, Source& src, int16_t depth, int16_t level, int ring,
                pic::EncodeLoop loop = pic::EncodeLoop::kAuto) {
  src.next = 0;
  test::CaptureMessages capture;
  std::vector<uint8_t> palette(768, 0x40);
  image::Info image = test::WriterImage(src.width, src.height);
  test::GivePalette(image, palette.data(), depth);
  // TYPE 15 at depths 4 and 12 too.
  std::unique_ptr<pic::Writer> w = pic::Open(path, image, pic::Options{.depth = depth, .smallDepthsInType15 = true, .reporter = &PrintingReporter()}).record;
  EXPECT_TRUE(w);
  if (!w) return {};
  EXPECT_TRUE(pic::InitWrtCol(*w).ok());
  w->loop = loop;
  w->trace = level == 2;
  alloc_seam::Reset();
  // The cache, the chain bitmap and the two row tables, then the row buffers.
  if (ring) alloc_seam::FailAt(4 + ring + 1, true);
  EXPECT_TRUE(pic::Encode(*w, src).ok());
  alloc_seam::Reset();
  w.reset();
  return {test::ReadFile(path), capture.Text()};
}

TEST(FastRunLoops, WriteWhatThePlainLoopWrites) {
  std::mt19937 rng(7);
  TempDir dir;
  int cases = 0;
  for (int16_t depth : {4, 8, 12, 15, 16, 24}) {
    for (int colours : {2, 9, 300}) {
      for (int ring : {0, 4, 6}) {
        const int w = 1 + int(rng() % 70), h = 5 + int(rng() % 40);
        Source src = RandomSource(rng, depth, w, h, colours);
        const std::string fast = Encode(dir / "fast.pic", src, depth, 0, ring).file;
        const std::string plain = Encode(dir / "plain.pic", src, depth, 2, ring).file;
        ASSERT_FALSE(fast.empty());
        EXPECT_TRUE(fast == plain) << "depth " << depth << ", " << colours << " colours, ring " << ring
                                   << ", " << w << " x " << h;
        // The loops chosen by name, without traces: the same messages as well.
        const Encoding named[2] = {Encode(dir / "a.pic", src, depth, 0, ring, pic::EncodeLoop::kPlain),
                                   Encode(dir / "b.pic", src, depth, 0, ring, pic::EncodeLoop::kFast)};
        EXPECT_TRUE(named[0].file == plain && named[1].file == plain)
            << "depth " << depth << ", " << colours << " colours, ring " << ring;
        EXPECT_EQ(named[0].messages, named[1].messages) << "depth " << depth << ", ring " << ring;
        ++cases;
      }
    }
  }
  EXPECT_EQ(cases, 54);
}

// Where the writer traces the automatic choice is the plain loop; the
// fast loop, asked for by name, writes the same file without them.
TEST(FastRunLoops, TheLoopIsTheOneAskedFor) {
  std::mt19937 rng(5);
  TempDir dir;
  for (int16_t depth : {8, 24}) {
    Source src = RandomSource(rng, depth, 20, 12, 4);
    const Encoding automatic = Encode(dir / "auto.pic", src, depth, 2, 0);
    const Encoding plain = Encode(dir / "plain.pic", src, depth, 2, 0, pic::EncodeLoop::kPlain);
    const Encoding fast = Encode(dir / "fast.pic", src, depth, 2, 0, pic::EncodeLoop::kFast);
    const Encoding quiet = Encode(dir / "quiet.pic", src, depth, 0, 0, pic::EncodeLoop::kPlain);
    EXPECT_EQ(automatic.messages, plain.messages) << depth;
    EXPECT_NE(plain.messages.find("chainLine"), std::string::npos) << depth;
    EXPECT_EQ(fast.messages.find("chainLine"), std::string::npos) << depth;
    EXPECT_EQ(quiet.messages.find("chainLine"), std::string::npos) << depth;
    EXPECT_NE(fast.messages.find("\r[11]"), std::string::npos) << depth;
    EXPECT_TRUE(fast.file == automatic.file && plain.file == automatic.file && quiet.file == automatic.file)
        << depth;
  }
}

// What a conversion into path prints at level, encoded by the plain loop
// (plain) or the one the writer chooses, with ring row buffers where ring is
// nonzero; with the write error the front end prints after it where the
// encoding fails on a write. Into a file that takes everything, every row
// is fetched once.
std::string EncodingText(const std::string& path, Source& src, int16_t depth, int16_t level, bool plain,
                         int ring = 0) {
  src.next = 0;
  test::CaptureMessages capture;
  std::vector<uint8_t> palette(768, 0x40);
  image::Info image = test::WriterImage(src.width, src.height);
  test::GivePalette(image, palette.data(), depth);
  // TYPE 15 at depths 4 and 12 too.
  std::unique_ptr<pic::Writer> w = pic::Open(path, image, pic::Options{.depth = depth, .smallDepthsInType15 = true, .reporter = &PrintingReporter()}).record;
  EXPECT_TRUE(w);
  if (!w) return {};
  w->trace = level == 2;
  EXPECT_TRUE(pic::InitWrtCol(*w).ok());
  w->loop = plain ? pic::EncodeLoop::kPlain : pic::EncodeLoop::kFast;
  // The cache, the chain bitmap and the two row tables, then the row buffers.
  if (ring) alloc_seam::FailAt(4 + ring + 1, true);
  const Status s = pic::Encode(*w, src);
  alloc_seam::Reset();
  if (path == "/dev/full") {
    EXPECT_EQ(s.fault, Fault::kWriteFailed);
  } else {
    EXPECT_TRUE(s.ok());
    EXPECT_EQ(src.next, src.rows.size()) << "every row fetched once";
  }
  w.reset();
  return capture.Text() + test::StatusText(s);
}

// What an encoding into a file that takes nothing prints: the row numbers
// up to the first write and the write error after them.
std::string FailedEncoding(Source& src, int16_t depth, bool plain) {
  return EncodingText("/dev/full", src, depth, 0, plain);
}

// The first full buffer ends anywhere in the stream: inside the colour of
// a row's last run among them, which the plain loop writes before that
// row's number.
TEST(FastRunLoops, AFailedWriteComesAmongTheRowNumbersWhereThePlainLoopHasIt) {
  std::mt19937 rng(11);
  int cases = 0;
  for (int16_t depth : {8, 16, 24}) {
    for (int w : {3, 7, 16, 29, 61}) {
      for (int colours : {9, 300}) {
        const int bytesPerRow = std::max(1, w * (depth == 8 ? 1 : depth / 8) / (colours > 100 ? 1 : 3));
        const int h = std::min(32000, 40000 / bytesPerRow + 20);
        Source src = RandomSource(rng, depth, w, h, colours);
        const std::string fast = FailedEncoding(src, depth, false);
        const std::string plain = FailedEncoding(src, depth, true);
        ASSERT_NE(plain.find("\r[0]"), std::string::npos);
        EXPECT_EQ(fast, plain) << "depth " << depth << ", " << w << " x " << h << ", " << colours << " colours";
        ++cases;
      }
    }
  }
  EXPECT_EQ(cases, 30);
}

// Where two long texts part: equal, or the offset and a little of each
// from there (a full difference of traces this long would take too long).
std::string FirstDifference(const std::string& got, const std::string& want) {
  if (got == want) return "equal";
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  const std::size_t from = i < 40 ? 0 : i - 40;
  return "at byte " + std::to_string(i) + " of " + std::to_string(got.size()) + " / " +
         std::to_string(want.size()) + ": got \"" + got.substr(from, 120) + "\", want \"" +
         want.substr(from, 120) + "\"";
}

// Into a file that takes nothing, a conversion prints what it prints into
// one that takes everything, up to and including the trace of its first
// write, which now took 0 bytes; then the write error, and nothing else. At
// DebugLevel 0 and 1 that is the messages and row numbers before that
// trace, whichever loop encodes. With a ring of row buffers, no row is
// fetched after the failure: the ring's first rows and one per row done.
TEST(FastRunLoops, AFailedWriteIsTheLastThingPrinted) {
  std::mt19937 rng(5);
  TempDir dir;
  const std::string error = test::Sjis("PIC出力で書込みエラー: No space left on device\n");
  int cases = 0;
  for (int16_t depth : {4, 8, 16, 24}) {
    for (int w : {5, 40, 300}) {
      for (int ring : {0, 6}) {
        const int h = depth == 4 ? 400 : 200;
        Source src = RandomSource(rng, depth, w, h, 300);
        const std::string whole = EncodingText(dir / "whole.pic", src, depth, 2, false, ring);
        const std::size_t write = whole.find("write ");
        ASSERT_NE(write, std::string::npos);
        const std::size_t arrow = whole.find("->", write);
        const std::size_t end = whole.find('\n', arrow);
        ASSERT_NE(end, std::string::npos);
        const std::string traced = whole.substr(0, arrow) + "->0\n" + error;
        std::string untraced;
        if (ring) untraced = test::Sjis("メモリが足りないので若干?圧縮率が落ちます(" + std::to_string(ring) + "行分確保)\n");
        int rowsDone = 0;
        const std::regex progress("\r\\[[0-9]+\\]");
        for (auto it = std::sregex_iterator(whole.begin(), whole.begin() + std::ptrdiff_t(write), progress);
             it != std::sregex_iterator(); ++it, ++rowsDone)
          untraced += it->str();
        untraced += error;
        SCOPED_TRACE("depth " + std::to_string(depth) + ", " + std::to_string(w) + " x " + std::to_string(h) +
                     ", ring " + std::to_string(ring) + ", " + whole.substr(write, end - write));
        const std::size_t fetched = ring ? std::size_t(std::min(h, ring + rowsDone)) : std::size_t(h);
        EXPECT_EQ(FirstDifference(EncodingText("/dev/full", src, depth, 2, false, ring), traced), "equal");
        EXPECT_EQ(src.next, fetched);
        for (int16_t level : {0, 1}) {
          for (bool plain : {false, true}) {
            EXPECT_EQ(FirstDifference(EncodingText("/dev/full", src, depth, level, plain, ring), untraced), "equal")
                << "level " << level << (plain ? ", plain loop" : ", fast loop");
            EXPECT_EQ(src.next, fetched) << "level " << level << (plain ? ", plain loop" : ", fast loop");
          }
        }
        ++cases;
      }
    }
  }
  EXPECT_EQ(cases, 24);
}

// ---- The BMP reader's block walk ----

// A 24-, 8- or 4-bit BMP with rows of recognisable bytes; cut bytes dropped
// from the end of the file.
std::string BmpFile(int depth, int w, int h, std::size_t cut, std::vector<std::string>& rowsTopDown) {
  const int rowBytes = int(test::BmpRowBytes(depth, w));
  const int stride = int(test::BmpStride(depth, w));
  const std::string palette = depth <= 8 ? test::BmpPaletteBytes(1 << depth, [](int) { return 0x111111u; }, 0x11) : "";
  test::BmpHeader head = test::BmpHeaderFor(depth, w, h, palette.size());
  head.imageSize = 0;
  std::string s = test::BmpHeaderBytes(head) + palette;
  const std::size_t pixels = s.size();
  std::vector<std::string> stored;
  for (int sy = 0; sy < h; ++sy) {
    std::string row(std::size_t(stride), '\xEE');
    for (int i = 0; i < rowBytes; ++i) row[std::size_t(i)] = char((sy * 131 + i * 7) & 0xFF);
    stored.push_back(row);
    s += row;
  }
  s.resize(s.size() - cut);
  // What each row should deliver, top down: the file's bytes, zeros past its end.
  rowsTopDown.clear();
  for (int y = 0; y < h; ++y) {
    const int sy = h - 1 - y;
    std::string raw = stored[std::size_t(sy)];
    const std::size_t at = pixels + std::size_t(sy) * std::size_t(stride);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (at + i >= s.size()) raw[i] = '\0';
    }
    std::string row;
    if (depth == 24) {
      for (int x = 0; x < w; ++x) {
        row += raw[std::size_t(3 * x + 1)];
        row += raw[std::size_t(3 * x + 2)];
        row += raw[std::size_t(3 * x)];
      }
    } else {
      row = raw.substr(0, std::size_t(rowBytes));
    }
    rowsTopDown.push_back(row);
  }
  return s;
}

struct BlockCase {
  int depth, width, height;
  std::size_t cut;
};

TEST(BmpBlockWalk, RowsOfManyBlocksAndOfACutFile) {
  // Rows of 2100 and 12 bytes: a 256 KB block holds 124 or 21845 of them.
  const BlockCase kCases[] = {
      {24, 700, 400, 0},         {24, 700, 400, 2100 * 130 + 77}, {24, 700, 400, 2100 * 399},
      {24, 700, 400, 2100 * 400}, {8, 3001, 300, 1000},            {4, 4097, 200, 5},
      {24, 4, 30000, 12 * 25000 + 3}, {24, 1, 3, 0},
  };
  for (const BlockCase& c : kCases) {
    TempDir dir;
    std::vector<std::string> want;
    test::WriteFile(dir / "a.bmp", BmpFile(c.depth, c.width, c.height, c.cut, want));
    std::unique_ptr<bmp::Reader> r = bmp::Open(dir / "a.bmp").record;
    ASSERT_TRUE(r);
    const std::size_t size = want[0].size();
    std::vector<uint8_t> row(size + 1);
    for (int y = 0; y < c.height; ++y) {
      row.back() = 0xC3;
      r->GetLine(row.data());
      ASSERT_EQ(std::string(row.begin(), row.end() - 1), want[std::size_t(y)])
          << c.depth << " bits, " << c.width << " x " << c.height << ", cut " << c.cut << ", row " << y;
      ASSERT_EQ(row.back(), 0xC3) << "nothing is written past the row";
    }
    r.reset();
  }
}

// The PIC file of a BMP file, its rows read with the block or, where the
// block is refused, one by one. allocs: the encoding's allocations, counted
// with the block; refusing the last of them refuses the block.
std::string EncodeBmp(const std::string& in, const std::string& out, bool refuseBlock, long& allocs) {
  std::unique_ptr<bmp::Reader> r = bmp::Open(in).record;
  EXPECT_TRUE(r);
  if (!r) return {};
  test::CaptureMessages quiet;
  image::Info image = test::WriterImage(r->width, r->height);
  test::GivePalette(image, PaletteData(*r), r->depth);
  std::unique_ptr<pic::Writer> w = pic::Open(out, image, pic::Options{.depth = r->depth, .type0 = true, .reporter = &PrintingReporter()}).record;
  EXPECT_TRUE(w);
  if (!w) return {};
  EXPECT_TRUE(pic::InitWrtCol(*w).ok());
  alloc_seam::Reset();
  if (refuseBlock) alloc_seam::FailAt(allocs);
  EXPECT_TRUE(pic::Encode(*w, *r).ok());
  if (!refuseBlock) allocs = alloc_seam::Count();
  alloc_seam::Reset();
  EXPECT_EQ(r->block.empty(), refuseBlock) << "the refused allocation is the block";
  w.reset();
  r.reset();
  return test::ReadFile(out);
}

// Where the block of rows cannot be had, the rows are read one by one into
// the row buffer: the same rows, zeros past the end of a cut file, and the
// same PIC file.
TEST(BmpBlockWalk, WithoutTheBlockTheRowsAreReadOneByOne) {
  const BlockCase kCases[] = {
      {24, 700, 400, 0}, {24, 700, 400, 2100 * 130 + 77}, {24, 9, 6, 0}, {8, 3001, 300, 1000},
      {8, 9, 6, 0},      {4, 4097, 200, 5},               {4, 9, 6, 7},  {24, 1, 3, 0},
  };
  for (const BlockCase& c : kCases) {
    SCOPED_TRACE(std::to_string(c.depth) + " bits, " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                 ", cut " + std::to_string(c.cut));
    TempDir dir;
    std::vector<std::string> want;
    test::WriteFile(dir / "a.bmp", BmpFile(c.depth, c.width, c.height, c.cut, want));
    std::unique_ptr<bmp::Reader> r = bmp::Open(dir / "a.bmp").record;
    ASSERT_TRUE(r);
    alloc_seam::FailAt(1);  // the block, asked for with the first row
    std::vector<uint8_t> row(want[0].size() + 1);
    for (int y = 0; y < c.height; ++y) {
      row.back() = 0xC3;
      r->GetLine(row.data());
      ASSERT_EQ(std::string(row.begin(), row.end() - 1), want[std::size_t(y)]) << "row " << y;
      ASSERT_EQ(row.back(), 0xC3) << "nothing is written past the row";
    }
    EXPECT_EQ(alloc_seam::Count(), 1) << "the block is asked for once";
    alloc_seam::Reset();
    EXPECT_TRUE(r->block.empty());
    r.reset();

    long allocs = 0;
    const std::string withBlock = EncodeBmp(dir / "a.bmp", dir / "block.pic", false, allocs);
    const std::string byRow = EncodeBmp(dir / "a.bmp", dir / "rows.pic", true, allocs);
    ASSERT_FALSE(withBlock.empty());
    EXPECT_TRUE(withBlock == byRow) << withBlock.size() << " against " << byRow.size() << " bytes";
  }
}

}  // namespace
}  // namespace tovix
