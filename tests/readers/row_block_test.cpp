// The PMT, DJP and raw RGB / Q0 readers take their rows from a block of rows
// read at once. Over their depths and over widths around the steps of the
// reorders (five and sixteen pixels, thirty-two stored nibbles), whole files
// and files cut short at every place that matters to the block (before the
// first row, inside it, inside a block, on either side of a block's end,
// inside the last row): the rows must be the file's bytes in the reader's
// layout, zeros where the file ends, nothing written behind a row, the same
// rows counted short, and the same rows read one by one where the block
// cannot be had; the PIC files made both ways must be the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/report.h"
#include "common/mem.h"
#include "pic/pic_writer.h"
#include "readers/djp_reader.h"
#include "readers/pmt_reader.h"
#include "readers/reader_io.h"
#include "readers/reader_test_util.h"
#include "readers/rgb_reader.h"
#include "support/test_support.h"
#include "support/writer_image.h"

namespace tovix {
namespace {

using test::Le16;
using test::TempDir;

enum class Format { kPmt, kDjp, kRgb };

struct Layout {
  const char* what;
  Format format;
  uint16_t depth;  // PMT depth byte, DJP depth word; 24 for raw RGB
};

const Layout kPmt4{"pmt4", Format::kPmt, 4};
const Layout kPmt1{"pmt1", Format::kPmt, 1};
const Layout kPmt8{"pmt8", Format::kPmt, 8};
const Layout kPmt24{"pmt24", Format::kPmt, 24};
const Layout kDjp0{"djp0", Format::kDjp, 0};
const Layout kDjp8{"djp8", Format::kDjp, 8};
const Layout kDjp24{"djp24", Format::kDjp, 24};
const Layout kRgb{"rgb", Format::kRgb, 24};

bool Indexed(const Layout& l) { return int16_t(l.depth) <= 8; }

// Bytes per stored row: one per index, three per full-colour pixel.
std::size_t StoredBytes(const Layout& l, int width) { return (Indexed(l) ? 1 : 3) * std::size_t(width); }

// Bytes per delivered row: nibble pairs for PMT up to 4 bits.
std::size_t RowBytes(const Layout& l, int width) {
  if (l.format == Format::kPmt && l.depth <= 4) return (std::size_t(width) + 1) / 2;
  return StoredBytes(l, width);
}

std::string Header(const Layout& l, int width, int height) {
  const std::string palette(768, '\x5A');
  switch (l.format) {
    case Format::kPmt: {
      std::string h = "Pm";
      h += char(l.depth);
      h += '\0';
      h += Le16(uint16_t(width)) + Le16(uint16_t(height));
      h.resize(64, '\0');  // no position, aspect, comment, author or date
      return h + (Indexed(l) ? palette : "");
    }
    case Format::kDjp:
      return "DJ505J" + Le16(uint16_t(width)) + Le16(uint16_t(height)) + Le16(l.depth) + (l.depth == 0 ? palette : "");
    case Format::kRgb:
      break;
  }
  return "";
}

// The stored bytes of row y: every value in turn, high nibbles included.
std::string StoredRow(const Layout& l, int width, int y) {
  std::string row(StoredBytes(l, width), '\0');
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = char((std::size_t(y) * 131 + i * 7 + (i >> 8)) & 0xFF);
  return row;
}

// What the reader delivers for stored bytes raw, written without the reader's code.
std::string Delivered(const Layout& l, int width, const std::string& raw) {
  if (l.format == Format::kPmt && l.depth <= 4) {
    std::string row;
    for (int x = 0; x < width; x += 2) {
      const int right = x + 1 < width ? raw[std::size_t(x) + 1] & 0x0F : 0;
      row += char((raw[std::size_t(x)] & 0x0F) << 4 | right);
    }
    return row;
  }
  if (Indexed(l)) return raw;
  std::string row = raw;
  for (std::size_t i = 0; i < row.size(); i += 3) std::swap(row[i], row[i + 1]);
  return row;
}

struct Image {
  std::string file;                // the whole file
  std::vector<std::string> rows;  // what each row delivers, cut or not
  int shortRows = 0;              // rows the file does not hold in full
};

// A file of the layout with keep bytes of its pixel data (all when keep is
// past their end).
Image MakeImage(const Layout& l, int width, int height, std::size_t keep) {
  Image img;
  img.file = Header(l, width, height);
  const std::size_t stored = StoredBytes(l, width);
  for (int y = 0; y < height; ++y) {
    std::string raw = StoredRow(l, width, y);
    const std::size_t at = std::size_t(y) * stored;
    const std::size_t held = keep > at ? std::min(stored, keep - at) : 0;
    img.file += raw.substr(0, held);
    if (held < stored) ++img.shortRows;
    std::fill(raw.begin() + std::ptrdiff_t(held), raw.end(), '\0');
    img.rows.push_back(Delivered(l, width, raw));
  }
  return img;
}

// The reader of the layout, with its block, opened on path (an info file
// beside a raw RGB file).
struct WithBlock {
  std::unique_ptr<SrcImage> src;
  RowBlock* block = nullptr;
};

WithBlock Open(const Layout& l, const std::string& path) {
  WithBlock o;
  switch (l.format) {
    case Format::kPmt: {
      std::unique_ptr<pmt::Reader> r = pmt::Open(path).record;
      if (r) o.block = &r->block;
      o.src = std::move(r);
      break;
    }
    case Format::kDjp: {
      std::unique_ptr<djp::Reader> r = djp::Open(path).record;
      if (r) o.block = &r->block;
      o.src = std::move(r);
      break;
    }
    case Format::kRgb: {
      std::unique_ptr<rgb::Reader> r = rgb::Open(path).record;
      if (r) o.block = &r->block;
      o.src = std::move(r);
      break;
    }
  }
  return o;
}

// Writes the image as a.pmt, a.djp or a.rgb (with a.ipr) and returns its path.
std::string WriteImage(const TempDir& dir, const Layout& l, int width, int height, const std::string& file) {
  const char* name = l.format == Format::kPmt ? "a.pmt" : l.format == Format::kDjp ? "a.djp" : "a.rgb";
  if (l.format == Format::kRgb)
    test::WriteFile(dir / "a.ipr", std::to_string(width) + " " + std::to_string(height) + " 0 0\n");
  test::WriteFile(dir / name, file);
  return dir / name;
}

// Rows of stored bytes a block holds.
int BlockRows(const Layout& l, int width) {
  return int(std::max<std::size_t>(1, kRowBlockBytes / StoredBytes(l, width)));
}

// Pixel bytes to keep: all, and the cuts that matter for the block walk.
std::vector<std::size_t> Cuts(const Layout& l, int width, int height) {
  const std::size_t stored = StoredBytes(l, width), all = stored * std::size_t(height);
  const std::size_t block = stored * std::size_t(BlockRows(l, width));
  std::vector<std::size_t> cuts = {all, 0, stored / 2 + 1, all - 1};
  if (block < all) {
    cuts.push_back(block / 2 + stored / 3);  // inside the first block
    cuts.push_back(block - 1);
    cuts.push_back(block);
    cuts.push_back(block + 1);
    cuts.push_back(block + stored);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

struct WalkCase {
  Layout layout;
  int width, height;
  friend void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.layout.what << " " << c.width << " x " << c.height;
  }
};

class BlockWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(BlockWalk, RowsAsStoredWithAndWithoutTheBlock) {
  const WalkCase& c = GetParam();
  const Layout& l = c.layout;
  const std::size_t rowBytes = RowBytes(l, c.width);
  constexpr std::size_t kGuard = 8;
  for (std::size_t keep : Cuts(l, c.width, c.height)) {
    SCOPED_TRACE("pixel bytes kept: " + std::to_string(keep));
    TempDir dir;
    const Image img = MakeImage(l, c.width, c.height, keep);
    const std::string path = WriteImage(dir, l, c.width, c.height, img.file);
    for (bool refused : {false, true}) {
      SCOPED_TRACE(refused ? "rows one by one" : "rows from the block");
      test::CaptureMessages quiet;  // the raw RGB reader names its info file
      WithBlock o = Open(l, path);
      ASSERT_TRUE(o.src);
      alloc_seam::Reset();
      if (refused) alloc_seam::FailAt(1);  // the block, asked for with the first row
      std::vector<uint8_t> row(rowBytes + kGuard);
      for (int y = 0; y < c.height; ++y) {
        std::fill(row.begin(), row.end(), uint8_t(0xC3));
        o.src->GetLine(row.data());
        ASSERT_EQ(std::string(row.begin(), row.begin() + std::ptrdiff_t(rowBytes)), img.rows[std::size_t(y)])
            << "row " << y;
        for (std::size_t i = rowBytes; i < row.size(); ++i)
          ASSERT_EQ(row[i], 0xC3) << "row " << y << " wrote past its " << rowBytes << " bytes";
      }
      EXPECT_EQ(alloc_seam::Count(), 1) << "the block is asked for once";
      alloc_seam::Reset();
      EXPECT_EQ(o.src->shortRows, img.shortRows);
      const std::size_t blockBytes =
          std::size_t(std::min(BlockRows(l, c.width), c.height)) * StoredBytes(l, c.width);
      EXPECT_EQ(o.block->bytes.size(), refused ? 0 : blockBytes);
    }
  }
}

// Widths around the reorders' steps, rows wider than one block can hold
// twice, and images of two blocks and a part of one.
std::vector<WalkCase> WalkCases() {
  std::vector<WalkCase> cases;
  for (const Layout& l : {kPmt24, kDjp24, kRgb}) {
    for (int w : {1, 2, 5, 6, 10, 11, 15, 16, 17, 21, 31, 32, 33, 47, 48, 49, 63, 64, 65, 101})
      cases.push_back({l, w, 3});
    cases.push_back({l, 700, 251});     // rows of 2100 bytes: 124 to a block
    cases.push_back({l, 32767, 5});     // two rows to a block
    cases.push_back({l, 16, 11000});    // 5461 rows to a block
  }
  for (const Layout& l : {kPmt1, kPmt4}) {
    for (int w : {1, 2, 3, 15, 16, 17, 31, 32, 33, 34, 63, 64, 65, 66, 97})
      cases.push_back({l, w, 3});
    cases.push_back({l, 2101, 251});  // 124 rows to a block
  }
  for (const Layout& l : {kPmt8, kDjp0, kDjp8}) {
    for (int w : {1, 2, 17, 33}) cases.push_back({l, w, 3});
    cases.push_back({l, 2100, 251});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Readers, BlockWalk, ::testing::ValuesIn(WalkCases()), [](const auto& info) {
  return std::string(info.param.layout.what) + "_" + std::to_string(info.param.width) + "x" +
         std::to_string(info.param.height);
});

// The PIC file of an input, its rows read with the block or, where the
// block is refused, one by one. allocs: the conversion's allocations,
// counted with the block; the block is the last of them.
std::string Encode(const Layout& l, const std::string& in, const std::string& out, bool refuseBlock, long& allocs) {
  test::CaptureMessages quiet;
  WithBlock o = Open(l, in);
  EXPECT_TRUE(o.src);
  if (!o.src) return {};
  const SrcImage& src = *o.src;
  const int16_t depth = Indexed(l) ? int16_t(l.format == Format::kPmt && l.depth <= 4 ? 4 : 8) : int16_t(24);
  image::Info image = test::WriterImage(src.width, src.height);
  test::GivePalette(image, PaletteData(src), depth);
  std::unique_ptr<pic::Writer> w =
      pic::Open(out, image, pic::Options{.depth = depth, .type0 = depth == 4, .palBits = 8, .reporter = &PrintingReporter()}).record;
  EXPECT_TRUE(w);
  if (!w) return {};
  EXPECT_TRUE(pic::InitWrtCol(*w).ok());
  alloc_seam::Reset();
  if (refuseBlock) alloc_seam::FailAt(allocs);
  EXPECT_TRUE(pic::Encode(*w, *o.src).ok());
  if (!refuseBlock) allocs = alloc_seam::Count();
  alloc_seam::Reset();
  EXPECT_EQ(o.block->bytes.empty(), refuseBlock) << "the refused allocation is the block";
  w.reset();
  return test::ReadFile(out);
}

TEST(BlockWalkEncoding, SamePicWithAndWithoutTheBlock) {
  const WalkCase kCases[] = {{kPmt24, 700, 251}, {kDjp24, 700, 251}, {kRgb, 700, 251},
                             {kPmt4, 2101, 251}, {kPmt8, 2100, 251}, {kDjp0, 2100, 251}};
  for (const WalkCase& c : kCases) {
    const std::size_t stored = StoredBytes(c.layout, c.width);
    for (std::size_t keep : {stored * 251, stored * 124, stored * 130 + 77}) {
      SCOPED_TRACE(std::string(c.layout.what) + ", pixel bytes kept: " + std::to_string(keep));
      TempDir dir;
      const Image img = MakeImage(c.layout, c.width, c.height, keep);
      const std::string path = WriteImage(dir, c.layout, c.width, c.height, img.file);
      long allocs = 0;
      const std::string withBlock = Encode(c.layout, path, dir / "block.pic", false, allocs);
      const std::string byRow = Encode(c.layout, path, dir / "rows.pic", true, allocs);
      ASSERT_FALSE(withBlock.empty());
      EXPECT_TRUE(withBlock == byRow) << withBlock.size() << " against " << byRow.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace tovix
