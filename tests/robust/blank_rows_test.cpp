// Inputs that end before their last rows: the rows past the end of the file
// are passed over, not fetched, and share one buffer of zeros, and their
// chain bits a byte each. The encoding must come out byte for byte as when
// every row is fetched and held, with the same rows counted as short, and a
// header that claims far more rows than the file holds must cost the memory
// of the file, not of the header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/report.h"
#include "common/mem.h"
#include "pic/pic_decode.h"
#include "pic/pic_writer.h"
#include "readers/formats.h"
#include "robust/robust_util.h"
#include "support/test_support.h"
#include "support/writer_image.h"

namespace tovix::test {
namespace {


// A reader seen through a counter of its GetLine calls. Shown blank rows,
// the encoder passes over them; hidden, it fetches every row, as it did
// before it knew of them.
struct Counted final : SrcImage {
  Counted(SrcImage& of, bool showBlank) : inner(of) {
    width = of.width;
    height = of.height;
    if (showBlank) {
      blankRows = of.blankRows;
      blankAtTop = of.blankAtTop;
    }
  }
  void GetLine(uint8_t* dst) override {
    inner.GetLine(dst);
    ++calls;
  }
  void SkipBlankRows() override { inner.SkipBlankRows(); }
  SrcImage& inner;
  int calls = 0;
};

struct Encoded {
  std::string pic;
  int height = 0;
  int calls = 0;
  int shortRows = 0;
  int blankRows = 0;
};

// The file opened with its format's reader and encoded at depth; ring > 0
// leaves the encoder that many row buffers.
Encoded Encode(const std::string& path, const char* format, int16_t depth, bool showBlank, pic::EncodeLoop loop,
               int ring) {
  Encoded e;
  Opened<SrcImage> opened = FindFormat(format).row->open(path);
  EXPECT_TRUE(opened.record);
  if (!opened.record) return e;
  SrcImage& src = *opened.record;
  e.blankRows = src.blankRows;
  e.height = src.height;
  Counted counted(src, showBlank);
  const std::string out = path + ".pic";
  CaptureMessages capture;
  const int16_t type0 = depth == 4 ? 1 : 0;  // TYPE 15 takes no 16-colour images
  image::Info image = test::WriterImage(src.width, src.height);
  test::GivePalette(image, PaletteData(src), depth);
  std::unique_ptr<pic::Writer> w =
      pic::Open(out, image, pic::Options{.depth = depth, .type0 = type0 != 0, .palBits = 8, .reporter = &PrintingReporter()}).record;
  EXPECT_TRUE(w);
  if (!w) return e;
  EXPECT_TRUE(pic::InitWrtCol(*w).ok());
  w->loop = loop;
  alloc_seam::Reset();
  // The cache, the chain bitmap and the two row tables, then the row buffers.
  if (ring) alloc_seam::FailAt(4 + ring + 1, true);
  EXPECT_TRUE(pic::Encode(*w, counted).ok());
  alloc_seam::Reset();
  w.reset();
  e.pic = ReadFile(out);
  e.calls = counted.calls;
  e.shortRows = src.shortRows;
  return e;
}

uint32_t Index8(int x, int y) { return PatternIndex(x, y, 8); }
// Mostly colour 0, often in the first columns, so that chains of colour 0
// run from the rows the file holds into the rows it does not, and back.
uint32_t ZeroEdges(int x, int y) { return (x < 3 && (y % 5) != 1) || (x * 7 + y * 3) % 11 < 6 ? 0u : 0x102030u * (1 + (x + y) % 5); }
uint32_t ZeroEdges8(int x, int y) { return ZeroEdges(x, y) ? uint32_t(1 + (x + y) % 200) : 0u; }
uint32_t ZeroEdges4(int x, int y) { return ZeroEdges(x, y) ? uint32_t(1 + (x + y) % 15) : 0u; }

struct BlankCase {
  const char* what;
  const char* name;
  const char* format;  // its name (FindFormat)
  std::function<std::string()> file;
  int16_t depth;  // of the PIC
  int blankRows;  // rows wholly past the end
  int shortRows;  // blankRows and the row cut inside, if any
  friend void PrintTo(const BlankCase& c, std::ostream* os) { *os << c.what; }
};

// A BMP of storedRows rows and extraBytes of the next (bottom row first: the
// missing rows are the top ones).
std::string CutBmp(int depth, int width, int height, int storedRows, int extraBytes, const PixelFn& px) {
  BmpSpec s;
  s.width = uint32_t(width);
  s.height = uint32_t(height);
  s.depth = uint16_t(depth);
  const std::string whole = BmpFile(s, px);
  const std::size_t pixelBytes = depth == 4 ? std::size_t(width + 1) / 2 : std::size_t(width) * (depth / 8);
  const std::size_t stride = (pixelBytes + 3) & ~std::size_t(3);
  const std::size_t rows = whole.size() - stride * std::size_t(height);
  return whole.substr(0, rows + stride * std::size_t(storedRows) + std::size_t(extraBytes));
}

std::vector<BlankCase> Cases() {
  PmtSpec pmt8;
  pmt8.width = 37;
  pmt8.height = 60;
  PmtSpec pmt24 = pmt8;
  pmt24.depth = 24;
  DjpSpec djp;
  djp.width = 29;
  djp.height = 50;
  return {
      {"bmp24_top_rows_past_the_end", "A.BMP", "BMP", [] { return CutBmp(24, 41, 70, 30, 0, ZeroEdges); }, 24, 40, 40},
      {"bmp24_cut_inside_a_row", "A.BMP", "BMP", [] { return CutBmp(24, 41, 70, 30, 50, ZeroEdges); }, 24, 39, 40},
      {"bmp24_as_16_bits", "A.BMP", "BMP", [] { return CutBmp(24, 41, 70, 30, 50, ZeroEdges); }, 16, 39, 40},
      {"bmp24_header_only", "A.BMP", "BMP", [] { return CutBmp(24, 300, 200, 0, 0, ZeroEdges); }, 24, 200, 200},
      {"bmp24_whole", "A.BMP", "BMP", [] { return CutBmp(24, 41, 70, 70, 0, ZeroEdges); }, 24, 0, 0},
      {"bmp8_top_rows_past_the_end", "A.BMP", "BMP", [] { return CutBmp(8, 33, 64, 20, 7, ZeroEdges8); }, 8, 43, 44},
      {"bmp4_top_rows_past_the_end", "A.BMP", "BMP", [] { return CutBmp(4, 31, 64, 20, 0, ZeroEdges4); }, 4, 44, 44},
      {"pmt8_bottom_rows_past_the_end", "A.PMT", "PMT",
       [pmt8] { return PmtFile(pmt8, ZeroEdges8).substr(0, 64 + 768 + 37 * 25 + 10); }, 8, 34, 35},
      {"pmt24_bottom_rows_past_the_end", "A.PMT", "PMT",
       [pmt24] { return PmtFile(pmt24, ZeroEdges).substr(0, 64 + 3 * 37 * 25); }, 24, 35, 35},
      {"djp_bottom_rows_past_the_end", "A.DJP", "DJP",
       [djp] { return DjpFile(djp, ZeroEdges8).substr(0, 12 + 768 + 29 * 21 + 1); }, 8, 28, 29},
      {"rgb_bottom_rows_past_the_end", "A.RGB", "RGB",
       [] { return RawRgbFile(640, 400, ZeroEdges).substr(0, 3 * 640 * 150 + 7); }, 24, 249, 250},
  };
}

class BlankRows : public ::testing::TestWithParam<BlankCase> {};

// Passed over or fetched, in the fast loop and the plain one, with every
// row in memory and with a ring of six: the same bytes, the same rows short.
// Where the file holds fewer rows than the ring, passing over the others
// leaves room for every row: the bytes are then those of the full memory.
TEST_P(BlankRows, EncodeAsWhenEveryRowIsFetched) {
  const BlankCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / c.name, c.file());
  for (pic::EncodeLoop loop : {pic::EncodeLoop::kFast, pic::EncodeLoop::kPlain}) {
    for (int ring : {0, 6}) {
      SCOPED_TRACE(std::string(loop == pic::EncodeLoop::kFast ? "fast" : "plain") + " loop, ring " + std::to_string(ring));
      const Encoded passed = Encode(dir / c.name, c.format, c.depth, true, loop, ring);
      const int buffers = passed.height - c.blankRows + (c.blankRows ? 1 : 0);
      const Encoded fetched = Encode(dir / c.name, c.format, c.depth, false, loop, buffers > ring ? ring : 0);
      ASSERT_FALSE(fetched.pic.empty());
      EXPECT_EQ(passed.pic, fetched.pic) << "the PIC bytes";
      EXPECT_EQ(passed.blankRows, c.blankRows);
      EXPECT_EQ(fetched.calls, fetched.height);
      EXPECT_EQ(passed.calls, fetched.height - c.blankRows) << "the blank rows are not fetched";
      EXPECT_EQ(passed.shortRows, c.shortRows);
      EXPECT_EQ(fetched.shortRows, c.shortRows);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BlankRows, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.what); });

// A header that claims many more rows than the file holds, through the
// binary: converted in the memory the rows it has take, all the rows it
// lacks named, and the rows decode as they should.
struct ClaimCase {
  const char* what;
  int depth, width, height, storedRows;
  long maxPeakKb;  // generous: the figures measured are a seventh of it or less
  friend void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.what; }
};

class ClaimedRows : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ClaimedRows, CostTheMemoryOfTheRowsTheFileHolds) {
  const ClaimCase& c = GetParam();
  // The sanitizer build checks the same path on fewer claimed rows: decoding
  // a thousand million pixels there takes minutes, and its memory figures
  // are not the program's anyway.
  const int height = kSanitized ? std::min(c.height, 2048) : c.height;
  TempDir dir;
  BmpSpec s;
  s.width = uint32_t(c.width);
  s.height = uint32_t(height);
  s.depth = uint16_t(c.depth);
  s.storedRows = c.storedRows;
  const PixelFn px = c.depth == 8 ? PixelFn(Index8) : PixelFn(PatternRgb);
  WriteFile(dir / "A.BMP", BmpFile(s, px));
  MeasuredRun run = RunTovixLimited({"-e", "-oOUT.PIC", "A.BMP"}, dir.path());
  std::printf("%s: peak %ld KB\n", c.what, run.peakRssKb);
  RecordProperty("peak_rss_kb", std::to_string(run.peakRssKb));
  EXPECT_EQ(run.result.exitCode, 1);
  const std::string tail = "\nA.BMP: " + Sjis("画像データが途中で終わっています(" +
                                                std::to_string(height - c.storedRows) + "行が欠けています)\n");
  ASSERT_GE(run.result.out.size(), tail.size());
  EXPECT_EQ(run.result.out.substr(run.result.out.size() - tail.size()), tail);
  if (!kSanitized) {
    EXPECT_LE(run.peakRssKb, c.maxPeakKb);
  }

  const std::string file = ReadFile(dir / "OUT.PIC");
  pic::Decoder dec;
  Status error;
  ASSERT_TRUE(pic::DecodeStart(dec, reinterpret_cast<const uint8_t*>(file.data()), file.size(), error)) << error;
  ASSERT_EQ(dec.header.width, c.width);
  ASSERT_EQ(dec.header.height, height);
  const int from = height - c.storedRows;  // the first row the file holds
  for (int y = 0; y < height; ++y) {
    ASSERT_TRUE(pic::DecodeRow(dec, error)) << error;
    if (y < from) {
      ASSERT_TRUE(std::all_of(dec.row.begin(), dec.row.end(), [](uint32_t v) { return v == 0; })) << "row " << y;
    } else {
      for (int x = 0; x < c.width; ++x) ASSERT_EQ(dec.row[std::size_t(x)], PicValue(c.depth, px(x, y))) << x << "," << y;
    }
  }
  std::size_t extra = 0;
  EXPECT_TRUE(pic::DecodeEnd(dec, extra, error)) << error;
}

INSTANTIATE_TEST_SUITE_P(Headers, ClaimedRows,
                         ::testing::Values(ClaimCase{"bmp24_32767_square_of_54_bytes", 24, 32767, 32767, 0, 100 << 10},
                                           ClaimCase{"bmp8_32767_square_palette_only", 8, 32767, 32767, 0, 100 << 10},
                                           ClaimCase{"bmp24_32767_wide_100_rows_held", 24, 32767, 32767, 100,
                                                     100 << 10}),
                         [](const auto& info) { return std::string(info.param.what); });

// The decoder on such a PIC: a few hundred bytes that claim 32767 columns
// and a chain of colour 0 down every row. untovix holds the PIC, one row of
// values, the window of chain marks, a block of BMP rows and a list entry
// per chain step read: its peak is that of the PIC's bytes and one row, not
// of the image (measured: 5,948 KB for 32767 × 32767 from 8,221 bytes; here
// far less than the 200 MB the rows of the BMP take).
TEST(ClaimedRowsDecoded, TakeMemoryForTheFileAndOneRow) {
  TempDir dir;
  BmpSpec s;
  s.width = 32767;
  s.height = 2000;
  s.depth = 24;
  s.storedRows = 0;
  WriteFile(dir / "A.BMP", BmpFile(s, PatternRgb));
  ASSERT_EQ(RunTovix({"-e", "-oA.PIC", "A.BMP"}, dir.path()).exitCode, 1);
  const std::string pic = ReadFile(dir / "A.PIC");
  // The whole PIC, and the PIC cut inside its chain (the decoder stops there).
  WriteFile(dir / "B.PIC", pic.substr(0, pic.size() / 2));
  for (const char* name : {"A", "B"}) {
    SCOPED_TRACE(name);
    const std::string report = dir / "peak";
    const RunResult r = RunProgram(TOVIX_PEAK_RSS_BIN, {report, UNTOVIX_BIN, "-f", name}, dir.path());
    const long peakKb = std::stol(ReadFile(report));
    std::printf("untovix %s.PIC of %zu bytes, 32767 x 2000: peak %ld KB\n", name,
                name[0] == 'A' ? pic.size() : pic.size() / 2, peakKb);
    EXPECT_EQ(r.exitCode, name[0] == 'A' ? 0 : 1) << r.out;
    if (!kSanitized) {
      EXPECT_LE(peakKb, 50L << 10);
    }
  }
  // A.PIC came back as a BMP of every row (with -f, over the input of that name).
  EXPECT_EQ(std::filesystem::file_size(dir / "A.BMP"), 54u + 98304u * 2000u);
}

}  // namespace
}  // namespace tovix::test
