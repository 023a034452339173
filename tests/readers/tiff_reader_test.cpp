// The TIFF reader on TIFF files written by PIL, ImageMagick and libtiff's
// own tools (tools/make_tiff_fixtures.sh): what each delivers is what the
// BMP beside it holds (PIL's image of the file, or tiff2rgba's for the
// photometrics read through the library's RGBA reader), its description is
// what the file holds, a damaged file is refused with the library's words
// or converted with its undecodable rows as zeros, and the library prints
// nothing of its own.
#include "readers/tiff_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/print.h"
#include "app/texts.h"
#include "common/mem.h"
#include "readers/bmp_reader.h"
#include "readers/reader_test_util.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Sjis;

const std::string kData = TOVIX_TIFF_DATA;

std::size_t RowBytes(const SrcImage& s) {
  return s.depth == 4 ? (std::size_t(s.width) + 1) / 2 : s.depth == 8 ? std::size_t(s.width) : 3 * std::size_t(s.width);
}

std::string Bytes(const uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// What is written on the process's standard error while it lives: the
// library's own handlers would print there.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()), saved_(dup(2)) {
    std::fflush(stderr);
    dup2(fileno(file_), 2);
  }
  ~StderrCapture() {
    Restore();
    std::fclose(file_);
  }
  std::string Text() {
    Restore();
    std::string out;
    std::rewind(file_);
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

// The library's words for a damaged file, as tiffinfo printed them (its
// first line, without the file's name where the library led with it).
std::string ToolReason(const std::string& reasonFile, const std::string& fileName) {
  std::string text = test::ReadFile(reasonFile);
  text = text.substr(0, text.find('\n'));
  if (text.starts_with(fileName + ": ")) text = text.substr(fileName.size() + 2);
  return text;
}

// The library's words with what differs between a reading by strips (as
// tiffinfo reads) and one by scanlines (as the reader reads a file of one
// plane) taken out: where the read was, and the scheme's word for it.
std::string WithoutReadKind(std::string text) {
  for (const char* kind : {"scanline decoding", "strip decoding"}) {
    if (const std::size_t at = text.find(kind); at != std::string::npos) text.replace(at, std::strlen(kind), "decoding");
  }
  for (const char* where : {" at scanline ", " on strip "}) {
    const std::size_t at = text.find(where), end = text.find("expected");
    if (at != std::string::npos && end != std::string::npos && end > at) text.erase(at, end - at);
  }
  return text;
}

std::string TiffReadError(const std::string& reason) {
  return Sjis("TIFF入力でエラー発生(" + reason + ")\n");
}

// ---- Every fixture: the BMP's depth, palette and rows, and the description ----

struct FixtureCase {
  std::string name;  // NAME.tif beside NAME.bmp
  int16_t depth;
  int32_t xPels = 0, yPels = 0;
  std::string comment = "";  // Shift-JIS, none when empty
  std::string author = "";
  int32_t moreImages = 0;    // the note: the images behind the first
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class TiffFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(TiffFixture, DeliversTheRowsAndPaletteOfItsBmpAndItsDescription) {
  const FixtureCase& c = GetParam();
  test::CaptureMessages capture;
  StderrCapture err;
  Opened<tiff::Reader> tif = tiff::Open(kData + "/" + c.name + ".tif");
  ASSERT_NE(tif.record, nullptr) << test::StatusText(tif.status);
  Opened<bmp::Reader> bmp = bmp::Open(kData + "/" + c.name + ".bmp");
  ASSERT_NE(bmp.record, nullptr) << test::StatusText(bmp.status);
  tiff::Reader& t = *tif.record;
  bmp::Reader& b = *bmp.record;

  EXPECT_EQ(t.depth, c.depth);
  EXPECT_EQ(t.depth, b.depth);
  EXPECT_EQ(t.width, b.width);
  EXPECT_EQ(t.height, b.height);
  if (t.depth <= 8) {
    EXPECT_EQ(t.palette, b.palette) << "256 entries, past the file's black";
  } else {
    EXPECT_TRUE(t.palette.empty());
  }
  EXPECT_EQ(test::FetchRows(t, RowBytes(t), t.height), test::FetchRows(b, RowBytes(b), b.height));
  EXPECT_EQ(t.xPelsPerMeter, c.xPels);
  EXPECT_EQ(t.yPelsPerMeter, c.yPels);
  EXPECT_EQ(t.xPos, -1);
  EXPECT_EQ(t.aspectX, 0);
  if (c.comment.empty()) {
    EXPECT_TRUE(t.comment.empty());
  } else {
    EXPECT_EQ(Bytes(t.comment.data(), t.comment.size()), c.comment + '\0');
  }
  EXPECT_EQ(std::string(t.author), c.author);
  EXPECT_EQ(t.shortRows, 0);
  if (c.moreImages == 0) {
    EXPECT_EQ(t.note.message.id, MessageId::kNone);
  } else {
    EXPECT_EQ(t.note.message.id, MessageId::kFirstImageOnly);
    EXPECT_EQ(t.note.message.args[0], c.moreImages);
    EXPECT_EQ(t.note.fault, Fault::kNone);
  }
  tif.record.reset();
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(err.Text(), "") << "the library printed";
}

FixtureCase Same(const std::string& name, int16_t depth) { return {name, depth}; }

INSTANTIATE_TEST_SUITE_P(
    Samples, TiffFixture,
    ::testing::Values(
        // Palettes: 1, 2 and 4 bits as 4-bit images, 8 bits as 8-bit.
        Same("pal1", 4), Same("pal2", 4), Same("pal4", 4), Same("pal8", 8),
        // Grey of every depth as the 256 greys; MinIsWhite as PIL shows it.
        Same("grey1", 8), Same("grey1_miniswhite", 8), Same("grey2", 8), Same("grey4", 8),
        Same("grey4_miniswhite", 8), Same("grey8", 8), Same("grey8_miniswhite", 8), Same("grey16", 8),
        Same("grey16_miniswhite", 8), Same("grey8_jpeg", 8),
        // Colour: top 8 bits of 16-bit samples, alpha over black.
        Same("rgb8", 24), Same("rgb16", 24), Same("rgba8_unassoc", 24), Same("rgba8_assoc", 24),
        Same("rgba16_unassoc", 24), Same("rgba16_assoc", 24)));

INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffFixture,
    ::testing::Values(Same("rgb8_none", 24), Same("rgb8_lzw", 24), Same("rgb8_zip", 24), Same("rgb8_packbits", 24),
                      Same("rgb8_tiled", 24), Same("pal4_tiled", 4), Same("grey1_tiled", 8),
                      Same("rgb8_separate", 24), Same("rgba16_separate", 24), Same("rgb16_tiled_separate", 24),
                      // The library's RGBA reader, by strips and by tiles.
                      Same("ycbcr_jpeg", 24), Same("cmyk8", 24), Same("cmyk8_tiled", 24)));

INSTANTIATE_TEST_SUITE_P(
    Orientation, TiffFixture,
    ::testing::Values(Same("rgb8_orient2", 24), Same("rgb8_orient3", 24), Same("rgb8_orient4", 24),
                      Same("rgb8_orient5", 24), Same("rgb8_orient6", 24), Same("rgb8_orient7", 24),
                      Same("rgb8_orient8", 24), Same("cmyk8_orient2", 24), Same("cmyk8_orient3", 24),
                      Same("cmyk8_orient4", 24), Same("cmyk8_orient5", 24), Same("cmyk8_orient6", 24),
                      Same("cmyk8_orient7", 24), Same("cmyk8_orient8", 24), Same("cmyk8_tiled_orient2", 24),
                      Same("cmyk8_tiled_orient3", 24), Same("cmyk8_tiled_orient4", 24),
                      Same("cmyk8_tiled_orient5", 24), Same("cmyk8_tiled_orient6", 24),
                      Same("cmyk8_tiled_orient7", 24), Same("cmyk8_tiled_orient8", 24), Same("pal4_orient6", 4),
                      Same("rgb8_separate_orient3", 24), Same("rgb8_tiled_orient4", 24)));

INSTANTIATE_TEST_SUITE_P(
    Description, TiffFixture,
    ::testing::Values(
        // 72 x 144 dpi, as pixels per metre; the UTF-8 texts in Shift-JIS,
        // the author cut to 19 bytes on a whole character.
        FixtureCase{"meta_inch", 24, 2835, 5669, Sjis("Caf? 漢字"), Sjis("Yamada 山田 Taro lo")},
        FixtureCase{"meta_cm", 24, 4000, 2000, "plain text"},
        // The first of three pages (grey, then a palette and RGB).
        FixtureCase{"multi3", 8, 0, 0, "", "", 2}));

// ---- Damaged files ----

class TiffDamaged : public ::testing::TestWithParam<const char*> {};

// A directory that cannot be read, a first strip past the end, a
// compression the library was built without: refused, in the words
// tiffinfo printed for the file (which reads by strips, where the reader
// reads these by scanlines).
TEST_P(TiffDamaged, IsRefusedWithTheLibrarysWords) {
  const std::string file = GetParam();
  StderrCapture err;
  Opened<tiff::Reader> tif = tiff::Open(kData + "/bad/" + file + ".tif");
  EXPECT_EQ(tif.record, nullptr);
  EXPECT_EQ(tif.status.fault, Fault::kRefused);
  EXPECT_EQ(tif.status.message.id, MessageId::kTiffReadError);
  EXPECT_EQ(WithoutReadKind(tif.status.message.detail),
            WithoutReadKind(ToolReason(kData + "/bad/" + file + ".reason", file + ".tif")));
  EXPECT_EQ(err.Text(), "");
}

INSTANTIATE_TEST_SUITE_P(Files, TiffDamaged,
                         ::testing::Values("bad_ifd_offset", "first_strip_past_end", "unknown_compression"));

struct NotTiffCase {
  const char* what;
  std::string bytes;
};

void PrintTo(const NotTiffCase& c, std::ostream* os) { *os << c.what; }

class TiffNotATiff : public ::testing::TestWithParam<NotTiffCase> {};

// What the library says of it, whatever it is: the reader adds nothing of its own.
TEST_P(TiffNotATiff, IsRefusedWithTheLibrarysWords) {
  test::TempDir dir;
  const std::string path = dir / "x.tif";
  test::WriteFile(path, GetParam().bytes);
  StderrCapture err;
  Opened<tiff::Reader> tif = tiff::Open(path);
  EXPECT_EQ(tif.record, nullptr);
  EXPECT_EQ(tif.status.fault, Fault::kRefused);
  EXPECT_EQ(tif.status.message.id, MessageId::kTiffReadError);
  const std::string text = test::StatusText(tif.status);
  EXPECT_GT(text.size(), TiffReadError("").size()) << "the library's reason";
  EXPECT_EQ(err.Text(), "");
}

INSTANTIATE_TEST_SUITE_P(Files, TiffNotATiff,
                         ::testing::Values(NotTiffCase{"empty", ""}, NotTiffCase{"bmp", "BM\x36\0\0\0\0\0\0\0"},
                                           NotTiffCase{"header_only", std::string("II*\0\x08\0\0\0", 8)},
                                           NotTiffCase{"big_endian_header_only", std::string("MM\0*\0\0\0\x08", 8)}),
                         [](const auto& info) { return std::string(info.param.what); });

struct ShortCase {
  const char* file;
  int firstMissing, lastMissing;  // the stored rows the library cannot decode
};

void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.file; }

class TiffShort : public ::testing::TestWithParam<ShortCase> {};

// The rows of a strip the library cannot decode come as zeros and count as
// short; the others are those of the whole file.
TEST_P(TiffShort, DeliversZerosForTheRowsItCannotDecode) {
  const ShortCase& c = GetParam();
  StderrCapture err;
  Opened<tiff::Reader> good = tiff::Open(kData + "/bad/pattern.tif");
  Opened<tiff::Reader> bad = tiff::Open(kData + "/bad/" + c.file);
  ASSERT_NE(good.record, nullptr) << test::StatusText(good.status);
  ASSERT_NE(bad.record, nullptr) << test::StatusText(bad.status);
  std::vector<std::string> rows = test::FetchRows(*good.record, 36, 10);
  for (int y = c.firstMissing; y <= c.lastMissing; ++y) rows[std::size_t(y)] = std::string(36, '\0');
  EXPECT_EQ(test::FetchRows(*bad.record, 36, 10), rows);
  EXPECT_EQ(bad.record->shortRows, c.lastMissing - c.firstMissing + 1);
  EXPECT_EQ(good.record->shortRows, 0);
  EXPECT_EQ(err.Text(), "");
}

INSTANTIATE_TEST_SUITE_P(Files, TiffShort,
                         ::testing::Values(ShortCase{"cut_in_strips.tif", 4, 9}, ShortCase{"strip_past_end.tif", 6, 7}));

// ---- What the reader holds ----

struct HeldCase {
  const char* file;
  tiff::Fetch fetch;
  std::size_t bandRows;  // the rows of a band as the file stores them
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.file; }

class TiffHeld : public ::testing::TestWithParam<HeldCase> {};

// A band of the stored image at a time: a scanline where the strips of one
// plane come in order, else a strip or a row of tiles of every plane; the
// whole image only where its sides change places.
TEST_P(TiffHeld, IsABandOfTheImage) {
  const HeldCase& c = GetParam();
  Opened<tiff::Reader> tif = tiff::Open(kData + "/" + c.file);
  ASSERT_NE(tif.record, nullptr) << test::StatusText(tif.status);
  const tiff::Reader& t = *tif.record;
  EXPECT_EQ(t.fetch, c.fetch);
  EXPECT_EQ(t.bandRows, c.bandRows);
  const std::size_t band = std::size_t(t.fileWidth) * t.pixelBytes * (t.whole ? t.fileHeight : c.bandRows);
  EXPECT_EQ(t.rows.size(), band);
  EXPECT_LE(t.raw.size(), t.planeRowBytes * t.planes * c.bandRows);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TiffHeld,
    ::testing::Values(HeldCase{"rgb8_lzw.tif", tiff::Fetch::kScanline, 1},
                      HeldCase{"rgb8_separate.tif", tiff::Fetch::kStrip, 8},
                      HeldCase{"rgb8_orient3.tif", tiff::Fetch::kStrip, 8},
                      HeldCase{"rgb8_tiled.tif", tiff::Fetch::kTile, 16},
                      HeldCase{"ycbcr_jpeg.tif", tiff::Fetch::kRgbaStrip, 16},
                      HeldCase{"cmyk8_tiled.tif", tiff::Fetch::kRgbaTile, 16},
                      HeldCase{"rgb8_orient6.tif", tiff::Fetch::kScanline, 1}),
    [](const auto& info) {
      std::string n = info.param.file;
      return n.substr(0, n.find('.'));
    });

// ---- Allocation failures ----

// Each of the reader's own buffers, failing, refuses the file with its
// message; the library's own allocations are not the seam's.
TEST(TiffAllocation, EachBufferThatCannotBeHadRefusesTheFile) {
  for (const char* file : {"rgb8_tiled.tif", "pal4.tif", "cmyk8.tif", "meta_inch.tif"}) {
    SCOPED_TRACE(file);
    alloc_seam::Reset();
    {
      Opened<tiff::Reader> tif = tiff::Open(kData + "/" + file);
      ASSERT_NE(tif.record, nullptr);
    }
    const long count = alloc_seam::Count();
    ASSERT_GT(count, 2);
    for (long nth = 1; nth <= count; ++nth) {
      alloc_seam::Reset();
      alloc_seam::FailAt(nth);
      Opened<tiff::Reader> tif = tiff::Open(kData + "/" + file);
      EXPECT_EQ(tif.record, nullptr) << "allocation " << nth;
      EXPECT_EQ(tif.status.fault, Fault::kNoRecord) << "allocation " << nth;
      EXPECT_EQ(tif.status.message.id, MessageId::kMemAllocFailed) << "allocation " << nth;
    }
    alloc_seam::Reset();
  }
}

}  // namespace
}  // namespace tovix

namespace tovix {
namespace {

// ---- The peek ----

std::span<const uint8_t> Head(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The first directory lies anywhere in the file: the need comes from the
// size of a file that begins as a TIFF does, little- or big-endian,
// classic or BigTIFF, and from nothing else.
TEST(TiffPeek, JudgesATiffByItsSize) {
  const std::string rgb8 = test::ReadFile(kData + "/rgb8.tif").substr(0, kPeekBytes);
  for (const std::string& head : {rgb8, std::string("MM\0*\0\0\0\x08", 8), std::string("II+\0\x08\0\0\0", 8)}) {
    const MemoryNeed small = tiff::Peek(Head(head), 4096);
    const MemoryNeed large = tiff::Peek(Head(head), uint64_t(48) << 20);
    EXPECT_GT(small.width, 0u);
    EXPECT_GT(small.rowsHeld, 0u);
    EXPECT_GT(large.width * large.rowsHeld * 3, uint64_t(48) << 20) << "as many pixels as the file has bytes";
    EXPECT_GT(large.readerBytes, small.readerBytes);
    EXPECT_LE(large.width, 32767u);
  }
  for (const std::string& other : {std::string("BM\x36\0\0\0\0\0", 8), std::string("II*", 3), std::string("MM*\0", 4), std::string()}) {
    const MemoryNeed n = tiff::Peek(Head(other), 4096);
    EXPECT_EQ(n.width, 0u);
    EXPECT_EQ(n.rowsHeld, 0u);
    EXPECT_EQ(n.readerBytes, 0u);
  }
}

}  // namespace
}  // namespace tovix
