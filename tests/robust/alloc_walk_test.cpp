// Every allocation of a whole conversion fails in turn, through the
// allocation seam: in each reader's open, in pic::Open, in the encoder and in
// the first row of the BMP, PMT, DJP and raw RGB readers (their block of rows).
// Each time the conversion must end as that allocation's failure calls for,
// with its messages, nothing left open, and no output file left, not even
// where the program ends while the output is being written.
// The sanitizer build checks that nothing leaks on any of these paths.
// Then the same for untovix writing a BMP: the window of the file (and the
// larger one a long header needs), the decoder's row and window of marks,
// the block of BMP rows.
#include <gtest/gtest.h>
#if TOVIX_HAVE_PNG
#include <spng.h>
#endif

#include <string>
#include <vector>

#include "app/convert.h"
#include "app/unpic.h"
#include "common/mem.h"
#include "app/print.h"
#include "app/texts.h"
#include "pic/pic_writer.h"
#include "readers/bmp_reader.h"
#include "readers/djp_reader.h"
#include "readers/pmt_reader.h"
#if TOVIX_HAVE_PNG
#include "readers/png_reader.h"
#endif
#include "readers/reader_test_util.h"
#include "readers/rgb_reader.h"
#include "robust/robust_util.h"
#include "support/test_support.h"

namespace tovix::test {
namespace {

// What one failing allocation does to the conversion.
enum class Outcome {
  kSkipped,       // MemAlloc's message; the file is skipped (result 1), no output
  kSilent,        // nothing printed, the conversion goes on as if nothing happened
  kSilentSkip,    // nothing printed, the file is skipped
  kEndsAtOpen,    // MemAlloc's message; the program ends, the output just created removed
  kEndsEncoding,  // after the summary, MemAlloc's message (if any) and "メモリがたりません"; the program
                  // ends, the unfinished output removed
  kRing,          // after the summary, the ring warning; converted with fewer row buffers
  kLibrary,       // one of the PNG library's own: its "out of memory" in the PNG message; skipped, no output
};

struct Alloc {
  Outcome outcome;
  uint32_t n = 0, size = 0;  // what MemAlloc's message names
  bool outOfMemory = false;  // kEndsEncoding: the encoder's own message follows
  int rows = 0;              // kRing: the row buffers obtained
};

struct WalkCase {
  const char* what;
  std::string name;  // input file name
  std::string bytes;
  std::string info;  // raw RGB: the IPR file
  int16_t type0 = 1;
  int16_t forceDepth = 0;
  std::vector<Alloc> allocs;  // in the order the conversion makes them
  friend void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.what; }
};

// The encoder's allocations for an image of width × height: cache, chain
// bitmap, row table, the chain bits' row table, then one buffer per row,
// unless the source holds its rows where the encoder keeps them (ownRows).
std::vector<Alloc> EncoderAllocs(int width, int height, bool ownRows = true) {
  std::vector<Alloc> a = {
      {Outcome::kEndsEncoding, uint32_t(pic::kColCacheSize), uint32_t(sizeof(pic::ColCacheEntry))},
      {Outcome::kEndsEncoding, uint32_t((width + 7) / 8), uint32_t(height), true},
      {Outcome::kEndsEncoding, uint32_t(height), uint32_t(sizeof(uint8_t*)), true},
      {Outcome::kEndsEncoding, uint32_t(height), uint32_t(sizeof(uint8_t*)), true},
  };
  for (int i = 0; ownRows && i < height; ++i)
    a.push_back({i <= 3 ? Outcome::kEndsEncoding : Outcome::kRing, 0, 0, i <= 3, i});
  return a;
}

// pic::Open's allocations: the writer record and the output buffer, and the
// conversion row for 12 to 16 bits.
std::vector<Alloc> OpenAllocs(int width, bool convRow) {
  std::vector<Alloc> a = {{Outcome::kSkipped, 1, uint32_t(sizeof(pic::Writer))},
                          {Outcome::kEndsAtOpen, 1, pic::kPicBufSize}};
  if (convRow) a.push_back({Outcome::kEndsAtOpen, uint32_t(width), 3});
  return a;
}

#if TOVIX_HAVE_PNG
// What the PNG reader's open asks for, in order: the record; the library's
// allocations while it reads the chunks before the image (its context, its
// buffers, the text chunks it keeps); the decoded image (height rows of
// rowBytes); for 16-bit samples, the row they are decoded into before they
// are narrowed; the library's while it decodes (the zlib stream and window,
// its row buffers, and for an interlaced image one more); then the palette
// and, for an image with text, the list of its text chunks and the comment.
struct PngOpen {
  int libraryBefore;
  uint32_t height, rowBytes;
  int libraryDuring;
  bool palette = false;
  uint32_t texts = 0;        // text chunks
  uint32_t commentBytes = 0;  // the comment in Shift-JIS and its 00
  uint32_t wideRowBytes = 0;  // the decoded row of 16-bit samples, where rowBytes holds them narrowed
};

std::vector<Alloc> PngAllocs(const PngOpen& p) {
  std::vector<Alloc> a = {{Outcome::kSkipped, 1, uint32_t(sizeof(png::Reader))}};
  a.insert(a.end(), std::size_t(p.libraryBefore), Alloc{Outcome::kLibrary});
  a.push_back({Outcome::kSkipped, p.height, p.rowBytes});
  if (p.wideRowBytes) a.push_back({Outcome::kSkipped, 1, p.wideRowBytes});
  a.insert(a.end(), std::size_t(p.libraryDuring), Alloc{Outcome::kLibrary});
  if (p.palette) a.push_back({Outcome::kSkipped, 256, 3});
  if (p.texts) a.push_back({Outcome::kSkipped, p.texts, uint32_t(sizeof(spng_text))});
  if (p.commentBytes) a.push_back({Outcome::kSkipped, p.commentBytes, 1});
  return a;
}
#endif

std::vector<Alloc> Join(std::vector<std::vector<Alloc>> parts) {
  std::vector<Alloc> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

constexpr int kW = 9, kH = 6;

uint32_t Index8(int x, int y) { return PatternIndex(x, y, 8); }
uint32_t Index4(int x, int y) { return PatternIndex(x, y, 4); }

std::vector<WalkCase> Cases() {
  const uint32_t bmpRecord = sizeof(bmp::Reader), pmtRecord = sizeof(pmt::Reader);
  const uint32_t djpRecord = sizeof(djp::Reader), rgbRecord = sizeof(rgb::Reader);
  const Alloc streamBuf{Outcome::kSilent};
  // Without its block a reader reads the rows one by one: the same rows.
  const std::vector<Alloc> block = {{Outcome::kSilent}};
  std::vector<WalkCase> cases;

  BmpSpec bmp8;
  bmp8.width = kW;
  bmp8.height = kH;
  cases.push_back({"bmp8", "A.BMP", BmpFile(bmp8, Index8), "", 1, 0,
                   Join({{{Outcome::kSkipped, 1, bmpRecord}, {Outcome::kSkipped, 12, 1}, {Outcome::kSkipped, 256, 3}},
                         OpenAllocs(kW, false), EncoderAllocs(kW, kH), block})});
  BmpSpec bmp24 = bmp8;
  bmp24.depth = 24;
  cases.push_back({"bmp24_c15", "A.BMP", BmpFile(bmp24, PatternRgb), "", 1, 15,
                   Join({{{Outcome::kSkipped, 1, bmpRecord}, {Outcome::kSkipped, 28, 1}, {Outcome::kSkipped, 256, 3}},
                         OpenAllocs(kW, true), EncoderAllocs(kW, kH), block})});
  BmpSpec bmp4 = bmp8;
  bmp4.depth = 4;
  cases.push_back({"bmp4", "A.BMP", BmpFile(bmp4, Index4), "", 1, 0,
                   Join({{{Outcome::kSkipped, 1, bmpRecord}, {Outcome::kSkipped, 8, 1}, {Outcome::kSkipped, 256, 3}},
                         OpenAllocs(kW, false), EncoderAllocs(kW, kH), block})});

  cases.push_back({"rgb_type15", "A.RGB", RawRgbFile(kW, kH, PatternRgb), "9 6 0 0\n", 0, 0,
                   Join({{{Outcome::kSkipped, 1, rgbRecord}, streamBuf}, OpenAllocs(kW, false),
                         EncoderAllocs(kW, kH), block})});

  PmtSpec pmt8;
  pmt8.width = kW;
  pmt8.height = kH;
  pmt8.comment = "a comment";
  pmt8.author = "someone";
  cases.push_back({"pmt8_comment", "A.PMT", PmtFile(pmt8, Index8), "", 1, 0,
                   Join({{{Outcome::kSkipped, 1, pmtRecord}, streamBuf, {Outcome::kSilentSkip},
                          {Outcome::kSkipped, 256, 3}},
                         OpenAllocs(kW, false), EncoderAllocs(kW, kH), block})});
  PmtSpec pmt4 = pmt8;
  pmt4.depth = 4;
  pmt4.comment = "";
  cases.push_back({"pmt4", "A.PMT", PmtFile(pmt4, Index4), "", 1, 0,
                   Join({{{Outcome::kSkipped, 1, pmtRecord}, streamBuf, {Outcome::kSkipped, 256, 3},
                          {Outcome::kSkipped, kW, 1}},
                         OpenAllocs(kW, false), EncoderAllocs(kW, kH), block})});
  PmtSpec pmt24 = pmt4;
  pmt24.depth = 24;
  cases.push_back({"pmt24_type0", "A.PMT", PmtFile(pmt24, PatternRgb), "", 1, 0,
                   Join({{{Outcome::kSkipped, 1, pmtRecord}, streamBuf, {Outcome::kSkipped, 3 * kW, 1}},
                         OpenAllocs(kW, true), EncoderAllocs(kW, kH), block})});

  DjpSpec djp0;
  djp0.width = kW;
  djp0.height = kH;
  cases.push_back({"djp_palette", "A.DJP", DjpFile(djp0, Index8), "", 1, 0,
                   Join({{{Outcome::kSkipped, 1, djpRecord}, streamBuf, {Outcome::kSkipped, 256, 3}},
                         OpenAllocs(kW, false), EncoderAllocs(kW, kH), block})});
  DjpSpec djp24 = djp0;
  djp24.depth = 24;
  cases.push_back({"djp24_type15", "A.DJP", DjpFile(djp24, PatternRgb), "", 0, 0,
                   Join({{{Outcome::kSkipped, 1, djpRecord}, streamBuf, {Outcome::kSkipped, 3 * kW, 1}},
                         OpenAllocs(kW, false), EncoderAllocs(kW, kH), block})});

#if TOVIX_HAVE_PNG
  // Fixtures written by ImageMagick and PIL (tests/data/png/README.md), and
  // the library's allocations as libspng 0.7 makes them.
  auto png = [](const char* file) { return ReadFile(std::string(TOVIX_PNG_FIXTURES) + "/" + file); };
  // 17 × 9, 16 entries: 4 bits; tEXt Comment, iTXt Author, pHYs, oFFs. The
  // encoder spreads 4-bit rows to a pixel a byte, so it keeps rows of its own.
  cases.push_back({"png_palette4_text", "A.png", png("meta_all.png"), "", 1, 0,
                   Join({PngAllocs({6, 9, 9, 4, true, 2, 13}), OpenAllocs(17, false), EncoderAllocs(17, 9)})});
  // 40 × 24, 200 entries: 8 bits.
  cases.push_back({"png_palette8", "A.png", png("pal8_200.png"), "", 1, 0,
                   Join({PngAllocs({2, 24, 40, 4, true}), OpenAllocs(40, false), EncoderAllocs(40, 24, false)})});
  // 25 × 13 RGB of 16 bits: decoded rows of 150 bytes, held as rows of 75; TYPE 0 takes 15 bits
  // through the conversion row.
  cases.push_back({"png_rgb16", "A.png", png("rgb16.png"), "", 1, 0,
                   Join({PngAllocs({2, 13, 75, 4, false, 0, 0, 150}), OpenAllocs(25, true), EncoderAllocs(25, 13)})});
  // 27 × 13 RGBA, Adam7, over its bKGD.
  cases.push_back({"png_rgba8_interlaced", "A.png", png("rgba8_bkgd_adam7.png"), "", 1, 0,
                   Join({PngAllocs({2, 13, 108, 5}), OpenAllocs(27, true), EncoderAllocs(27, 13)})});
  // 23 × 13 RGB with compressed iTXt Comment and Author, which the library inflates.
  cases.push_back({"png_rgb8_zipped_text", "A.png", png("text_itxt_zip.png"), "", 0, 0,
                   Join({PngAllocs({12, 13, 69, 4, false, 2, 17}), OpenAllocs(23, false), EncoderAllocs(23, 13, false)})});
#endif
  return cases;
}

class AllocWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(AllocWalk, EveryAllocationFailsInTurnWithItsOutcome) {
  const WalkCase& c = GetParam();
  TempDir dir;
  const std::string in = dir / c.name;
  const std::string out = dir / "OUT.PIC";
  WriteFile(in, c.bytes);
  if (!c.info.empty()) WriteFile(dir / "A.IPR", c.info);
  const std::vector<std::string> inputs = ListDir(dir.path());
  // The counter on, as on a terminal: its rows are part of what a failure cuts short.
  const RunSettings settings{.type0 = c.type0 != 0, .forceDepth = c.forceDepth, .showCounter = true};
  auto convert = [&] { return ConvertFile(FileJob{in, out, settings}); };

  // The conversion with every allocation granted: its output and messages.
  std::string whole, wholeText;
  {
    CaptureMessages capture;
    ASSERT_EQ(CatchExit([&] { ASSERT_EQ(convert(), 0); }), std::nullopt);
    EXPECT_EQ(alloc_seam::Count(), long(c.allocs.size())) << "allocations of a whole conversion";
    wholeText = capture.Text();
    whole = ReadFile(out);
  }
  const std::size_t progress = wholeText.find("\r[0]");
  ASSERT_NE(progress, std::string::npos);
  const std::string announce = c.info.empty() ? "" : Sjis("RGB(Q0)情報ファイル:" + dir / "A.IPR" + "\n");
  const std::string summary = wholeText.substr(0, progress);
  // Every message about the file names it.
  const std::string lead = in + ": ";
  const std::string outOfMemory = lead + Sjis("メモリがたりません\n");

  for (std::size_t i = 0; i < c.allocs.size(); ++i) {
    const Alloc& a = c.allocs[i];
    SCOPED_TRACE("allocation " + std::to_string(i + 1) + " fails");
    std::remove(out.c_str());
    CaptureMessages capture;
    const int fds = OpenFdCount();
    int result = -1;
    alloc_seam::FailAt(long(i + 1));
    std::optional<int> exit = CatchExit([&] { result = convert(); });
    alloc_seam::Reset();
    const std::string text = capture.Text();
    EXPECT_EQ(OpenFdCount(), fds) << "a file was left open";
    const std::string mem = a.n ? lead + MemFailMessage(a.n, a.size) : "";
    const std::string opened = i == 0 ? "" : announce;  // the record comes first
    switch (a.outcome) {
      case Outcome::kLibrary:
#if TOVIX_HAVE_PNG
        EXPECT_EQ(exit, std::nullopt);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(text, lead + Sjis(std::string("PNG入力でエラー発生(") + spng_strerror(SPNG_EMEM) + ")\n"));
        EXPECT_FALSE(FileExists(out));
#endif
        break;
      case Outcome::kSkipped:
      case Outcome::kSilentSkip:
        EXPECT_EQ(exit, std::nullopt);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(text, opened + mem);
        EXPECT_FALSE(FileExists(out));
        break;
      case Outcome::kSilent:
        EXPECT_EQ(exit, std::nullopt);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(text, wholeText);
        EXPECT_EQ(ReadFile(out), whole);
        break;
      case Outcome::kEndsAtOpen:
        EXPECT_EQ(exit, 1);
        EXPECT_EQ(text, opened + mem);
        EXPECT_EQ(ListDir(dir.path()), inputs) << "no output, no temporary file";
        break;
      case Outcome::kEndsEncoding:
        EXPECT_EQ(exit, 1);
        EXPECT_EQ(text, summary + mem + (a.outOfMemory ? outOfMemory : ""));
        EXPECT_EQ(ListDir(dir.path()), inputs) << "no output, no temporary file";
        break;
      case Outcome::kRing: {
        EXPECT_EQ(exit, std::nullopt);
        EXPECT_EQ(result, 0);
        const int rows = a.rows;
        const std::string warning = lead + Sjis("メモリが足りないので若干?圧縮率が落ちます(" + std::to_string(rows) + "行分確保)\n");
        EXPECT_EQ(text, summary + warning + wholeText.substr(progress));
        // Only the chains may differ: the pixels are those of the whole conversion.
        const pic::Image ring = DecodePic(out);
        pic::Image full;
        Status error;
        ASSERT_TRUE(pic::DecodeImage(std::vector<uint8_t>(whole.begin(), whole.end()), full, error)) << error;
        EXPECT_EQ(ring.pixels, full.pixels);
        EXPECT_LE(ring.maxChainSteps, rows - 1);
        break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, AllocWalk, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- untovix ----

// Where a failing allocation of untovix's BMP output stops it.
enum class UnStage {
  kRead,     // the window of the file: MemAlloc's message alone
  kDecoder,  // the decoder's buffers: MemAlloc's message, then the file's "out of memory"
  kOutput,   // the BMP rows: after the summary, MemAlloc's message
};

struct UnAlloc {
  UnStage stage;
  uint32_t n, size;  // what MemAlloc's message names
};

struct UnWalkCase {
  const char* what;
  std::string bmp;            // what tovix converts
  int16_t type0, forceDepth;  // its options
  std::size_t commentBytes;   // put in front of the comment of the TYPE 15 PIC
  friend void PrintTo(const UnWalkCase& c, std::ostream* os) { *os << c.what; }
};

// The allocations of a w × h PIC, in order: the window of the file, twice
// as large while the header does not fit (headerBytes), the decoder's row
// and its window of marks (64 rows for a narrow image), the block of BMP
// rows (all of them for a small image).
std::vector<UnAlloc> UntovixAllocs(std::size_t headerBytes, int w, int h) {
  const uint32_t stride = (3 * uint32_t(w) + 3) & ~uint32_t(3);
  std::vector<UnAlloc> a;
  std::size_t window = untovix::Input::kWindowBytes;
  a.push_back({UnStage::kRead, uint32_t(window), 1});
  for (; window < headerBytes; window *= 2) a.push_back({UnStage::kRead, uint32_t(2 * window), 1});
  a.push_back({UnStage::kDecoder, uint32_t(w), 4});
  a.push_back({UnStage::kDecoder, 64 * uint32_t(w), 4});
  a.push_back({UnStage::kOutput, stride, uint32_t(h)});
  return a;
}

std::vector<UnWalkCase> UntovixCases() {
  BmpSpec bmp8;
  bmp8.width = kW;
  bmp8.height = kH;
  BmpSpec bmp24 = bmp8;
  bmp24.depth = 24;
  return {{"type15_depth24", BmpFile(bmp24, PatternRgb), 0, 0, 0},
          {"type0_depth16", BmpFile(bmp24, PatternRgb), 1, 0, 0},
          {"type0_depth8", BmpFile(bmp8, Index8), 1, 0, 0},
          // A comment of 600,000 bytes: the header needs a window of 1 MB.
          {"type15_long_comment", BmpFile(bmp24, PatternRgb), 0, 0, 600000}};
}

class UntovixAllocWalk : public ::testing::TestWithParam<UnWalkCase> {};

TEST_P(UntovixAllocWalk, EveryAllocationFailsInTurnWithItsMessage) {
  const UnWalkCase& c = GetParam();
  TempDir dir;
  const std::string src = dir / "src.bmp", in = dir / "A.PIC", out = dir / "A.BMP";
  WriteFile(src, c.bmp);
  {
    CaptureMessages quiet;
    ASSERT_EQ(ConvertFile(FileJob{src, in, RunSettings{.type0 = c.type0 != 0, .forceDepth = c.forceDepth}}), 0)
        << quiet.Text();
  }
  std::string pic = ReadFile(in);
  pic.insert(3, std::string(c.commentBytes, 'c'));
  WriteFile(in, pic);
  const std::vector<UnAlloc> allocs = UntovixAllocs(pic.find('\x1A') + 20, kW, kH);
  const std::vector<std::string> inputs = ListDir(dir.path());
  MessageSubject about(in.c_str());
  const std::string lead = in + ": ";

  // The conversion with every allocation granted: its BMP and summary.
  std::string whole, summary;
  {
    CaptureMessages capture;
    alloc_seam::Reset();
    ASSERT_EQ(untovix::Convert(in, out), 0) << capture.Text();
    EXPECT_EQ(alloc_seam::Count(), long(allocs.size())) << "allocations of a whole conversion";
    summary = capture.Text();
    whole = ReadFile(out);
  }
  ASSERT_EQ(whole.size(), 54 + allocs.back().n * allocs.back().size);
  std::remove(out.c_str());

  for (std::size_t i = 0; i < allocs.size(); ++i) {
    const UnAlloc& a = allocs[i];
    SCOPED_TRACE("allocation " + std::to_string(i + 1) + " fails");
    CaptureMessages capture;
    const int fds = OpenFdCount();
    alloc_seam::FailAt(long(i + 1));
    const int result = untovix::Convert(in, out);
    alloc_seam::Reset();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(OpenFdCount(), fds) << "a file was left open";
    const std::string mem = lead + MemFailMessage(a.n, a.size);
    switch (a.stage) {
      case UnStage::kRead:
        EXPECT_EQ(capture.Text(), mem);
        break;
      case UnStage::kDecoder:
        EXPECT_EQ(capture.Text(), mem + in + ": " + kOutOfMemory);
        break;
      case UnStage::kOutput:
        EXPECT_EQ(capture.Text(), summary + mem);
        break;
    }
    EXPECT_EQ(ListDir(dir.path()), inputs) << "no BMP, no temporary file";
  }
  // And granted again, the same BMP.
  {
    CaptureMessages capture;
    ASSERT_EQ(untovix::Convert(in, out), 0);
    EXPECT_EQ(ReadFile(out), whole);
  }
}

INSTANTIATE_TEST_SUITE_P(Pics, UntovixAllocWalk, ::testing::ValuesIn(UntovixCases()),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tovix::test
