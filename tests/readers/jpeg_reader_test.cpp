// The JPEG reader on JPEG files written by cjpeg, wrjpgcom, ImageMagick and
// PIL (tools/make_jpeg_fixtures.sh): what each delivers is what PIL decodes
// of it (the BMP beside it, which PIL wrote: upright, CMYK as RGB, a file
// cut short with the library's grey), its description is what the file
// holds, and a file the library refuses is refused with the library's own
// words, as its djpeg gives them.
#include "readers/jpeg_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "app/print.h"
#include "common/mem.h"
#include "readers/bmp_reader.h"
#include "readers/reader_test_util.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Sjis;

const std::string kData = TOVIX_JPEG_DATA;

std::size_t RowBytes(const SrcImage& s) { return s.depth == 8 ? std::size_t(s.width) : 3 * std::size_t(s.width); }

std::string Bytes(const uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// ---- Every fixture: PIL's pixels and the file's description ----

struct FixtureCase {
  std::string jpg;
  int16_t depth = 24;
  uint8_t orientation = 1;
  int16_t aspectX = 1, aspectY = 1;  // cjpeg's and PIL's JFIF marker: 1:1 without a unit
  int32_t xPels = 0, yPels = 0;
  std::string comment = "";  // readable; none when empty
  std::string full = "";     // a file cut short: the whole file its rows are compared with
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.jpg; }

std::string Stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

class JpegFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(JpegFixture, DeliversWhatPilDecodesAndItsDescription) {
  const FixtureCase& c = GetParam();
  test::CaptureMessages capture;
  Opened<jpeg::Reader> jpg = jpeg::Open(kData + "/" + c.jpg);
  ASSERT_NE(jpg.record, nullptr) << test::StatusText(jpg.status);
  Opened<bmp::Reader> bmp = bmp::Open(kData + "/" + Stem(c.jpg) + ".bmp");
  ASSERT_NE(bmp.record, nullptr) << test::StatusText(bmp.status);
  jpeg::Reader& j = *jpg.record;
  bmp::Reader& b = *bmp.record;

  EXPECT_EQ(j.depth, c.depth);
  EXPECT_EQ(j.depth, b.depth);
  EXPECT_EQ(j.orientation, c.orientation);
  EXPECT_EQ(j.width, b.width);
  EXPECT_EQ(j.height, b.height);
  if (j.depth == 8) {
    EXPECT_EQ(j.palette, b.palette) << "the 256 greys";
  } else {
    EXPECT_TRUE(j.palette.empty());
  }
  // Rows in the stored order are decoded as they are asked for; the others
  // are decoded whole at open.
  EXPECT_EQ(j.pixels != nullptr, c.orientation >= 3);
  const std::vector<std::string> rows = test::FetchRows(j, RowBytes(j), j.height);
  EXPECT_EQ(rows, test::FetchRows(b, RowBytes(b), b.height));
  EXPECT_EQ(j.aspectX, c.aspectX);
  EXPECT_EQ(j.aspectY, c.aspectY);
  EXPECT_EQ(j.xPelsPerMeter, c.xPels);
  EXPECT_EQ(j.yPelsPerMeter, c.yPels);
  EXPECT_EQ(j.xPos, -1);
  EXPECT_EQ(j.yPos, -1);
  if (c.comment.empty()) {
    EXPECT_TRUE(j.comment.empty());
  } else {
    EXPECT_EQ(Bytes(j.comment.data(), j.comment.size()), Sjis(c.comment) + '\0');
  }
  EXPECT_STREQ(j.author, "");
  EXPECT_EQ(j.blankRows, 0);
  EXPECT_EQ(j.fileDate, 0);
  // The rows the file did not hold in full: those PIL's decoding of it
  // shows otherwise than that of the whole file.
  int32_t differ = 0;
  if (!c.full.empty()) {
    Opened<bmp::Reader> whole = bmp::Open(kData + "/" + Stem(c.full) + ".bmp");
    ASSERT_NE(whole.record, nullptr);
    const std::vector<std::string> wholeRows = test::FetchRows(*whole.record, RowBytes(j), j.height);
    for (std::size_t y = 0; y < rows.size(); ++y) differ += rows[y] != wholeRows[y];
  }
  EXPECT_EQ(j.shortRows, differ);
  EXPECT_EQ(j.decoder, nullptr) << "the library let go once the last row is out";
  EXPECT_EQ(capture.Text(), "");
}

FixtureCase Turned(int n) {
  return {.jpg = "orient" + std::to_string(n) + ".jpg", .orientation = uint8_t(n)};
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegFixture,
    ::testing::Values(
        FixtureCase{.jpg = "baseline420.jpg"}, FixtureCase{.jpg = "baseline422.jpg"},
        FixtureCase{.jpg = "baseline444.jpg"}, FixtureCase{.jpg = "grey.jpg", .depth = 8},
        FixtureCase{.jpg = "progressive.jpg"}, FixtureCase{.jpg = "progressive_grey.jpg", .depth = 8},
        FixtureCase{.jpg = "arithmetic.jpg"}, FixtureCase{.jpg = "arithmetic_progressive.jpg"},
        FixtureCase{.jpg = "restart.jpg"}, FixtureCase{.jpg = "optimized.jpg"},
        // ImageMagick's CMYK has no JFIF marker: no aspect.
        FixtureCase{.jpg = "cmyk.jpg", .aspectX = 0, .aspectY = 0},
        FixtureCase{.jpg = "ycck.jpg", .aspectX = 0, .aspectY = 0},
        FixtureCase{.jpg = "comment_utf8.jpg", .comment = "家の絵 house"},
        // Latin-1 text, of which Shift-JIS has no "é".
        FixtureCase{.jpg = "comment_latin1.jpg", .comment = "caf? au lait"},
        // 300 x 150 per inch: the densities per metre, and the ratio exactly.
        FixtureCase{.jpg = "dpi.jpg", .aspectX = 2, .aspectY = 1, .xPels = 11811, .yPels = 5906},
        FixtureCase{.jpg = "dpcm.jpg", .aspectX = 0, .aspectY = 0, .xPels = 4000, .yPels = 4000},
        FixtureCase{.jpg = "ratio_only.jpg", .aspectX = 2, .aspectY = 1}, Turned(1), Turned(2), Turned(3), Turned(4),
        Turned(5), Turned(6), Turned(7), Turned(8),
        // Exif's 72 x 216 per inch beside JFIF's ratio of no unit, turned a quarter.
        FixtureCase{.jpg = "exif_res.jpg", .orientation = 6, .aspectX = 3, .aspectY = 1, .xPels = 8504, .yPels = 2835},
        FixtureCase{.jpg = "orient8_progressive.jpg", .orientation = 8},
        FixtureCase{.jpg = "cut_baseline.jpg", .full = "baseline444.jpg"},
        FixtureCase{.jpg = "cut_progressive.jpg", .full = "progressive.jpg"},
        FixtureCase{.jpg = "cut_arithmetic.jpg", .full = "arithmetic.jpg"},
        FixtureCase{.jpg = "cut_orient3.jpg", .orientation = 3, .full = "orient3.jpg"},
        FixtureCase{.jpg = "cut_no_eoi.jpg", .full = "baseline420.jpg"}),
    [](const auto& info) { return Stem(info.param.jpg); });

// ---- What the library refuses, in its own words ----

// What djpeg, the library's own tool, says of a file: its last line, the
// error that stopped it (after any warnings).
std::string DjpegSays(const std::string& path) {
  test::TempDir dir;
  const test::RunResult r =
      test::RunProgram("/bin/sh", {"-c", "djpeg \"$0\" 2>&1 >/dev/null | tail -n 1", path}, dir.path());
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct RefusalCase {
  std::string what;
  std::string bytes = "";  // the file; none: the fixture named what
  Fault fault = Fault::kRefused;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }
};

class JpegRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(JpegRefusal, IsRefusedWithTheLibrarysReason) {
  const RefusalCase& c = GetParam();
  test::TempDir dir;
  std::string path = kData + "/" + c.what;
  if (!c.bytes.empty() || c.what == "empty.jpg") {
    path = dir / c.what;
    test::WriteFile(path, c.bytes);
  }
  const std::string reason = DjpegSays(path);
  ASSERT_FALSE(reason.empty()) << "djpeg takes " << c.what;
  test::CaptureMessages capture;
  const int fds = test::OpenFdCount();
  Opened<jpeg::Reader> o = jpeg::Open(path);
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, c.fault);
  EXPECT_EQ(test::StatusText(o.status), Sjis("JPEG入力でエラー発生(" + reason + ")\n"));
  EXPECT_EQ(test::OpenFdCount(), fds);
  EXPECT_EQ(capture.Text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegRefusal,
    ::testing::Values(RefusalCase{.what = "precision12.jpg"},  // 12-bit samples: this build of the library reads 8
                      RefusalCase{.what = "cut_header.jpg"}, RefusalCase{.what = "empty.jpg"},
                      RefusalCase{.what = "bmp.jpg", .bytes = std::string("BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00", 14)},
                      // The image begins, then no frame header.
                      RefusalCase{.what = "no_frame.jpg", .bytes = std::string("\xFF\xD8\xFF\xD9", 4)}),
    [](const auto& info) { return Stem(info.param.what); });

TEST(JpegOpen, RefusesASideAPicCannotHoldBeforeDecoding) {
  // baseline420.jpg with the frame header's height set to 40000.
  std::string file = test::ReadFile(kData + "/baseline420.jpg");
  const std::size_t sof = file.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  file[sof + 5] = char(40000 >> 8);
  file[sof + 6] = char(40000 & 0xFF);
  test::TempDir dir;
  test::WriteFile(dir / "tall.jpg", file);
  Opened<jpeg::Reader> o = jpeg::Open(dir / "tall.jpg");
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status, Failure(Fault::kRefused, MessageId::kBadImageSize, 45, 40000));
}

// A progressive file whose last scan comes again and again: the library
// reads over each repeat (a warning it keeps to itself), and past 1000
// scans the file is refused rather than read on.
TEST(JpegOpen, RefusesMoreThanAThousandScans) {
  const std::string file = test::ReadFile(kData + "/progressive.jpg");
  const std::size_t last = file.rfind("\xFF\xDA"), end = file.rfind("\xFF\xD9");
  ASSERT_NE(last, std::string::npos);
  ASSERT_EQ(end, file.size() - 2);
  const std::string scan = file.substr(last, end - last);
  test::TempDir dir;
  for (const int repeats : {10, 1000}) {
    SCOPED_TRACE(repeats);
    std::string many = file.substr(0, end);
    for (int i = 0; i < repeats; ++i) many += scan;
    test::WriteFile(dir / "many.jpg", many + "\xFF\xD9");
    Opened<jpeg::Reader> o = jpeg::Open(dir / "many.jpg");
    if (repeats == 10) {
      EXPECT_NE(o.record, nullptr) << test::StatusText(o.status);
      continue;
    }
    EXPECT_EQ(o.record, nullptr);
    EXPECT_EQ(o.status, FailureWith(Fault::kRefused, MessageId::kJpegReadError, "more than 1000 scans"));
  }
}

TEST(JpegOpen, MissingFileIsAnOpenFailure) {
  Opened<jpeg::Reader> o = jpeg::Open(kData + "/no-such-file.jpg");
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, Fault::kOpenFailed);
}

// ---- Memory: a few rows, or the picture where it is turned ----

TEST(JpegMemory, HoldsARowOnlyWhereTheRowsComeInTheirOrder) {
  struct Case {
    const char* jpg;
    std::size_t row;  // bytes of the reader's own row
    bool whole;       // the picture held, turned, in the reader layout
  };
  for (const Case& c : {Case{"orient1.jpg", 0, false}, Case{"orient2.jpg", 45 * 3, false},
                        Case{"cmyk.jpg", 45 * 4, false}, Case{"grey.jpg", 0, false}, Case{"orient3.jpg", 0, true},
                        Case{"orient6.jpg", 0, true}, Case{"orient8_progressive.jpg", 0, true}}) {
    SCOPED_TRACE(c.jpg);
    Opened<jpeg::Reader> o = jpeg::Open(kData + "/" + c.jpg);
    ASSERT_NE(o.record, nullptr) << test::StatusText(o.status);
    jpeg::Reader& j = *o.record;
    EXPECT_EQ(j.row.size(), c.row);
    EXPECT_EQ(j.pixels != nullptr, c.whole);
    EXPECT_EQ(j.heldDecoded, c.whole);
    // A turned picture is held decoded; the library is let go at once.
    EXPECT_EQ(j.decoder == nullptr, c.whole);
    if (!c.whole) {
      EXPECT_EQ(j.HeldRow(0), nullptr);
      continue;
    }
    // Each row with its margins, and no more.
    const std::size_t rowBytes = RowBytes(j);
    EXPECT_GE(j.stride, rowBytes + image::kHeldRowMargin);
    EXPECT_LT(j.stride, rowBytes + image::kHeldRowMargin + 16);
    EXPECT_EQ(j.pixelsSize, (std::size_t(j.height) + 1) * j.stride);
    EXPECT_EQ(j.HeldRow(int16_t(j.height)), nullptr);
  }
}

// Rows delivered where the reader holds them (a writer keeping them there)
// are the rows delivered into a buffer of their own, and no byte around
// them changes.
TEST(JpegMemory, RowsDeliveredWhereTheyLieAreTheSameRows) {
  for (const char* name : {"orient3.jpg", "orient5.jpg", "orient8_progressive.jpg"}) {
    SCOPED_TRACE(name);
    Opened<jpeg::Reader> copied = jpeg::Open(kData + "/" + name);
    Opened<jpeg::Reader> held = jpeg::Open(kData + "/" + name);
    ASSERT_NE(copied.record, nullptr);
    ASSERT_NE(held.record, nullptr);
    jpeg::Reader& j = *held.record;
    const std::size_t n = RowBytes(j);
    std::vector<std::string> around, rows;
    for (int16_t y = 0; y < j.height; ++y) {
      const uint8_t* row = j.HeldRow(y);
      around.push_back(Bytes(row - image::kHeldRowMargin, image::kHeldRowMargin) + Bytes(row + n, image::kHeldRowMargin));
    }
    for (int16_t y = 0; y < j.height; ++y) {
      uint8_t* row = j.HeldRow(y);
      j.GetLine(row);
      rows.push_back(Bytes(row, n));
    }
    EXPECT_EQ(rows, test::FetchRows(*copied.record, n, copied.record->height));
    for (int16_t y = 0; y < j.height; ++y) {
      const uint8_t* row = j.HeldRow(y);
      EXPECT_EQ(Bytes(row - image::kHeldRowMargin, image::kHeldRowMargin) + Bytes(row + n, image::kHeldRowMargin),
                around[std::size_t(y)])
          << "the bytes around row " << y;
    }
    EXPECT_EQ(j.releasedTo, 0u) << "the rows stay where the writer keeps them";
  }
}

TEST(JpegMemory, EachAllocationOfTheOpenFailsInTurn) {
  struct Case {
    const char* jpg;
    std::vector<test::AllocOutcome> outcomes;
  };
  const test::AllocOutcome record{false, test::MemFailMessage(1, sizeof(jpeg::Reader))};
  const test::AllocOutcome buffer{false, test::MemFailMessage(1, 64 * 1024)};
  const test::AllocOutcome palette{false, test::MemFailMessage(256, 3)};
  // The decoder's record: its size is the library's and this file's business.
  const test::AllocOutcome decoder{false, ""};
  for (const Case& c : {Case{"grey.jpg", {record, decoder, buffer, palette}},
                        Case{"comment_utf8.jpg", {record, decoder, buffer, {false, test::MemFailMessage(13, 1)}}},
                        Case{"cmyk.jpg", {record, decoder, buffer, {false, test::MemFailMessage(1, 45 * 4)}}},
                        // Its row as stored, then 45 rows of 29 pixels turned, each
                        // in 16-byte steps with its margin, and one more.
                        Case{"orient6.jpg",
                             {record, decoder, buffer, {false, test::MemFailMessage(1, 45 * 3)},
                              {false, test::MemFailMessage(45 + 1, (29 * 3 + 16 + 15) / 16 * 16)}}}}) {
    SCOPED_TRACE(c.jpg);
    const std::string path = kData + "/" + c.jpg;
    std::vector<test::AllocOutcome> outcomes = c.outcomes;
    // The decoder's record, as its failure names it.
    {
      test::CaptureMessages capture;
      alloc_seam::FailAt(2);
      Opened<jpeg::Reader> o = jpeg::Open(path);
      alloc_seam::Reset();
      ASSERT_EQ(o.record, nullptr);
      outcomes[1].message = test::OpenText(o);
      EXPECT_NE(outcomes[1].message, "");
    }
    test::ExpectEachAllocationFailure(
        [&] {
          Opened<jpeg::Reader> o = jpeg::Open(path);
          const bool opened = o.record != nullptr;
          EXPECT_EQ(o.status.fault, opened ? Fault::kNone : Fault::kNoRecord);
          std::fputs(test::OpenText(o).c_str(), MsgOut());
          o.record.reset();
          return opened;
        },
        outcomes);
  }
}

// ---- The peek ----

TEST(JpegPeek, IsNothingForAnotherFormat) {
  const std::string bmp = test::ReadFile(kData + "/grey.bmp");
  const auto* p = reinterpret_cast<const uint8_t*>(bmp.data());
  const MemoryNeed need = jpeg::Peek({p, kPeekBytes}, bmp.size());
  EXPECT_EQ(need.width, 0u);
  EXPECT_EQ(need.rowsHeld, 0u);
  EXPECT_EQ(need.readerBytes, 0u);
}

// The frame header lies beyond the first bytes of every fixture: the
// estimate from the file's size covers what the files hold.
TEST(JpegPeek, EstimatesNoLessThanTheFilesHold) {
  for (const char* name : {"baseline420.jpg", "progressive.jpg", "orient6.jpg", "arithmetic.jpg", "cmyk.jpg"}) {
    SCOPED_TRACE(name);
    const std::string file = test::ReadFile(kData + "/" + name);
    const auto* p = reinterpret_cast<const uint8_t*>(file.data());
    const MemoryNeed need = jpeg::Peek({p, kPeekBytes}, file.size());
    Opened<jpeg::Reader> o = jpeg::Open(kData + "/" + name);
    ASSERT_NE(o.record, nullptr);
    const uint64_t pixels = uint64_t(o.record->width) * uint64_t(o.record->height);
    EXPECT_GE(need.width * need.rowsHeld, pixels);
    EXPECT_GE(need.readerBytes, pixels * 3) << "a turned picture, or a progressive file's coefficients";
  }
}

// Where the first bytes reach the frame header (here moved up behind the
// start of the image), its sizes are taken: every row held by the writer,
// and the coefficients of a progressive file by the library.
TEST(JpegPeek, TakesTheFrameHeaderWhereTheBytesReachIt) {
  struct Case {
    const char* jpg;
    uint8_t marker;
    bool wholeCoefficients;
  };
  for (const Case& c : {Case{"baseline444.jpg", 0xC0, false}, Case{"progressive.jpg", 0xC2, true},
                        Case{"arithmetic_progressive.jpg", 0xCA, true}}) {
    SCOPED_TRACE(c.jpg);
    const std::string file = test::ReadFile(kData + "/" + c.jpg);
    const std::size_t sof = file.find(std::string("\xFF") + char(c.marker));
    ASSERT_NE(sof, std::string::npos);
    const std::string head = file.substr(0, 2) + file.substr(sof, kPeekBytes - 2);
    const MemoryNeed need = jpeg::Peek({reinterpret_cast<const uint8_t*>(head.data()), kPeekBytes}, file.size());
    EXPECT_EQ(need.width, 45u);
    EXPECT_EQ(need.rowsHeld, 29u);
    // The coefficients: 2 bytes for each of 64 per block, every block of 8 × 8.
    const uint64_t blocks420 = 6 * 4 * 3 / 2, blocks444 = 6 * 4 * 3;
    if (c.wholeCoefficients) {
      EXPECT_GE(need.readerBytes, blocks420 * 128);
      EXPECT_LE(need.readerBytes, blocks444 * 128);
    } else {
      EXPECT_LT(need.readerBytes, 45u * 29u * 3u) << "a few rows, not the picture";
    }
  }
}

}  // namespace
}  // namespace tovix
