#include "readers/formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "readers/reader_test_util.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Sjis;

// ---- Names and their rows ----

TEST(FindFormat, IgnoresCaseAndGivesTheNameAsTheRowSpellsIt) {
  for (const char* name : {"TIF", "tiff", "bmp", "Rgb", "q0", "PMT", "pmy", "dJp", "png", "Png"}) {
    const FormatChoice f = FindFormat(name);
    ASSERT_TRUE(f) << name;
    ASSERT_NE(f.name, nullptr) << name;
    EXPECT_TRUE(EqualIgnoringAsciiCase(f.name, name)) << name;
    EXPECT_TRUE(std::find(std::begin(f.row->names), std::end(f.row->names), f.name) != std::end(f.row->names)) << name;
  }
  EXPECT_STREQ(FindFormat("q0").name, "Q0");
  EXPECT_STREQ(FindFormat("pmy").name, "PMY");
  EXPECT_STREQ(FindFormat("Png").name, "PNG");
  EXPECT_STREQ(FindFormat("Tiff").name, "TIFF");
  EXPECT_FALSE(FindFormat("*")) << "the format of no extension is never found by name";
  EXPECT_FALSE(FindFormat(""));
  EXPECT_FALSE(FindFormat("BMPX"));
  EXPECT_FALSE(FindFormat("BM"));
  EXPECT_EQ(FindFormat("BM"), FormatChoice{});
}

TEST(FindFormat, FindsEveryNameOfTheRowsInOrder) {
  const std::vector<std::string> names = {"TIF", "TIFF", "BMP", "RGB", "Q0", "PMT", "PMY", "DJP", "PNG", "GIF", "WEBP", "JPG", "JPEG"};
  std::vector<std::string> found;
  for (const InputFormat& f : FormatTable.subspan(1)) {
    for (const char* s : f.names) {
      if (!s) continue;
      found.push_back(s);
      EXPECT_EQ(FindFormat(s), (FormatChoice{&f, s})) << s;
    }
  }
  EXPECT_EQ(found, names);
  EXPECT_EQ(NoExtensionFormat(), (FormatChoice{&FormatTable[0], FormatTable[0].names[0]}));
  EXPECT_STREQ(NoExtensionFormat().name, "*");
}

TEST(FindFormat, NamesOfOneReaderShareItsRow) {
  EXPECT_EQ(FindFormat("RGB").row, FindFormat("Q0").row);
  EXPECT_EQ(FindFormat("PMT").row, FindFormat("PMY").row);
  EXPECT_NE(FindFormat("BMP").row, FindFormat("DJP").row);
  EXPECT_NE(FindFormat("RGB").name, FindFormat("Q0").name) << "each keeps the name that chose it";
  EXPECT_EQ(NoExtensionFormat().row->open, nullptr) << "no extension: not converted";
  EXPECT_EQ(FindFormat("TIF").row, FindFormat("TIFF").row);
  EXPECT_NE(FindFormat("TIF").name, FindFormat("TIFF").name);
  for (const char* name : {"BMP", "RGB", "PMT", "DJP"}) {
    const InputFormat* row = FindFormat(name).row;
    ASSERT_NE(row, nullptr) << name;
    EXPECT_NE(row->open, nullptr) << name;
    EXPECT_NE(row->outDepth, nullptr) << name;
  }
  const InputFormat* png = FindFormat("PNG").row;
  ASSERT_NE(png, nullptr);
#if TOVIX_HAVE_PNG
  EXPECT_NE(png->open, nullptr) << "PNG is converted where the PNG library is there";
#else
  EXPECT_EQ(png->open, nullptr) << "PNG is recognised, not converted, without the PNG library";
#endif
  EXPECT_EQ(png->outDepth, FindFormat("BMP").row->outDepth) << "PNG depths follow BMP's rule";
  const InputFormat* gif = FindFormat("gif").row;
  ASSERT_NE(gif, nullptr);
#if TOVIX_HAVE_GIF
  EXPECT_NE(gif->open, nullptr) << "GIF is converted where the GIF library's header was there";
#else
  EXPECT_EQ(gif->open, nullptr) << "GIF is recognised, not converted, without the GIF library";
#endif
  EXPECT_EQ(gif->outDepth, FindFormat("BMP").row->outDepth) << "GIF depths follow BMP's rule";
  const InputFormat* jpeg = FindFormat("JPEG").row;
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(FindFormat("jpg").row, jpeg);
  EXPECT_STREQ(FindFormat("jpg").name, "JPG");
  EXPECT_STREQ(FindFormat("Jpeg").name, "JPEG");
#if TOVIX_HAVE_JPEG
  EXPECT_NE(jpeg->open, nullptr) << "JPEG is converted where the JPEG library is there";
  EXPECT_NE(jpeg->peekNeed, nullptr);
#else
  EXPECT_EQ(jpeg->open, nullptr) << "JPEG is recognised, not converted, without the JPEG library";
#endif
  EXPECT_EQ(jpeg->outDepth, FindFormat("BMP").row->outDepth) << "JPEG depths follow BMP's rule";
  const InputFormat* tif = FindFormat("TIF").row;
#if TOVIX_HAVE_TIFF
  EXPECT_NE(tif->open, nullptr) << "TIFF is converted where the TIFF library's headers were there";
  EXPECT_NE(tif->peekNeed, nullptr);
#else
  EXPECT_EQ(tif->open, nullptr) << "TIFF is recognised, not converted, without the TIFF library";
#endif
  EXPECT_EQ(tif->outDepth, FindFormat("BMP").row->outDepth) << "TIFF depths follow BMP's rule";
  std::size_t names = 0;
  for (const InputFormat& f : FormatTable) names += int(std::count_if(std::begin(f.names), std::end(f.names), [](const char* n) { return n != nullptr; }));
  EXPECT_EQ(names, 14u);
}

// ---- Output depth ----

struct DepthCase {
  const char* format;
  // A forceDepth of 0 stands for no -c option.
  int16_t depth, forceDepth;
  int16_t out;
};

void PrintTo(const DepthCase& c, std::ostream* os) {
  *os << c.format << " " << c.depth << " -c" << c.forceDepth;
}

class OutDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(OutDepth, FollowsTheFormatsRule) {
  const DepthCase& c = GetParam();
  const InputFormat* row = FindFormat(c.format).row;
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->outDepth(c.depth, c.forceDepth), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, OutDepth,
    ::testing::Values(
        // BMP and raw RGB: palette images as stored, full colour as stored or as -c says.
        DepthCase{"BMP", 4, 16, 4}, DepthCase{"BMP", 8, 15, 8}, DepthCase{"BMP", 24, 0, 24},
        DepthCase{"BMP", 24, 15, 15}, DepthCase{"RGB", 24, 0, 24}, DepthCase{"Q0", 24, 16, 16},
        // PMT: rounded up to a PIC depth; -c only above 11 bits.
        DepthCase{"PMT", 0, 0, 4}, DepthCase{"PMT", 4, 16, 4}, DepthCase{"PMT", 5, 0, 8},
        DepthCase{"PMT", 8, 24, 8}, DepthCase{"PMT", 9, 0, 15}, DepthCase{"PMT", 11, 16, 15},
        DepthCase{"PMT", 12, 0, 15}, DepthCase{"PMT", 12, 16, 16}, DepthCase{"PMY", 15, 0, 15},
        DepthCase{"PMT", 16, 0, 16}, DepthCase{"PMT", 18, 0, 16}, DepthCase{"PMT", 19, 0, 24},
        DepthCase{"PMT", 24, 15, 15}, DepthCase{"PMT", 255, 0, 24},
        // DJP: 8 bits up to 8 (the depth word is signed), else as stored or as -c says.
        DepthCase{"DJP", 0, 16, 8}, DepthCase{"DJP", -1, 0, 8}, DepthCase{"DJP", 8, 0, 8},
        DepthCase{"DJP", 9, 0, 9}, DepthCase{"DJP", 24, 0, 24}, DepthCase{"DJP", 24, 15, 15},
        // PNG: palette and grey images as delivered, truecolour as -c says.
        DepthCase{"PNG", 4, 15, 4}, DepthCase{"PNG", 8, 16, 8}, DepthCase{"PNG", 24, 0, 24},
        DepthCase{"PNG", 24, 16, 16},
        // GIF: 4 or 8 bits, as delivered whatever -c says.
        DepthCase{"GIF", 4, 16, 4}, DepthCase{"GIF", 8, 24, 8}));

// ---- Refusals ----

// A record of the given depth for the refusal checks.
struct Image : SrcImage {
  void GetLine(uint8_t*) override { ADD_FAILURE() << "no row is fetched for a refusal"; }
};

TEST(Refusal, NoFormatRefusesAnImageItOpened) {
  // BMP files of one bit were refused once; they convert as 4-bit images now.
  for (const char* name : {"BMP", "RGB", "PMT", "DJP", "PNG", "GIF", "WEBP", "JPG", "TIF"}) EXPECT_EQ(FindFormat(name).row->refuse, nullptr) << name;
}

// ---- Opening through the table ----

TEST(TableOpen, GivesTheGenericRecordWithItsRows) {
  test::TempDir dir;
  test::WriteFile(dir / "a.djp", "DJ505J" + test::Le16(3) + test::Le16(2) + test::Le16(8) + "abcdef");
  test::CaptureMessages capture;
  Opened<SrcImage> o = FindFormat("DJP").row->open(dir / "a.djp");
  ASSERT_NE(o.record, nullptr);
  EXPECT_TRUE(o.status.ok());
  EXPECT_EQ(o.record->width, 3);
  EXPECT_EQ(o.record->height, 2);
  EXPECT_EQ(o.record->xPos, 0);
  EXPECT_EQ(o.record->yPos, 0);
  EXPECT_EQ(test::FetchRows(*o.record, 3, 2), (std::vector<std::string>{"abc", "def"}));
  const int fds = test::OpenFdCount();
  o.record.reset();
  EXPECT_EQ(test::OpenFdCount(), fds - 1) << "the record closes its file when it goes";
  EXPECT_EQ(capture.Text(), "");
}

struct StatusCase {
  const char* what;
  const char* format;
  std::string name;   // the file opened
  std::string bytes;  // written under that name; none when empty
  std::string info;   // written to a.IPR where given
  Fault fault;
  const char* message;  // UTF-8, as PrintStatus prints it; after the file's path for kOpenFailed
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.what; }

class TableOpenStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(TableOpenStatus, PassesTheReadersStatusOn) {
  const StatusCase& c = GetParam();
  test::TempDir dir;
  if (!c.bytes.empty()) test::WriteFile(dir / c.name, c.bytes);
  if (!c.info.empty()) test::WriteFile(dir / "a.IPR", c.info);
  test::CaptureMessages capture;
  Opened<SrcImage> o = FindFormat(c.format).row->open(dir / c.name);
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, c.fault);
  EXPECT_EQ(capture.Text(), "") << "the open prints nothing";
  EXPECT_EQ(test::StatusText(o.status), (c.fault == Fault::kOpenFailed ? dir / c.name : "") + Sjis(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Readers, TableOpenStatus,
    ::testing::Values(StatusCase{"BMP cut short", "BMP", "a.bmp", "BM\x01", "", Fault::kShortHeader,
                                 "BMP入力でエラー発生\n"},
                      StatusCase{"BMP not one", "BMP", "a.bmp", "BA", "", Fault::kRefused,
                                 "ファイルの先頭(ID)が'BM'でない\n"},
                      StatusCase{"PMT cut short", "PMY", "a.pmy", "Pm\x08", "", Fault::kShortHeader,
                                 "PMT入力でエラー発生\n"},
                      StatusCase{"DJP cut short", "DJP", "a.djp", "DJ505", "", Fault::kShortHeader,
                                 "DJP入力でエラー発生\n"},
                      StatusCase{"DJP missing", "DJP", "none.djp", "", "", Fault::kOpenFailed,
                                 " をオープンできないよお(T^T): No such file or directory\n"},
                      StatusCase{"RGB impossible info", "Q0", "a.q0", "pixels", "0 1\n", Fault::kBadInfo,
                                 "情報ファイルの内容がおかしいです(0,1,0,0)\n"}
#if TOVIX_HAVE_PNG
                      ,
                      StatusCase{"PNG not one", "PNG", "a.png", std::string(64, 'B'), "", Fault::kRefused,
                                 "PNG入力でエラー発生(invalid signature)\n"},
                      StatusCase{"PNG missing", "PNG", "none.png", "", "", Fault::kOpenFailed,
                                 " をオープンできないよお(T^T): No such file or directory\n"}
#endif
#if TOVIX_HAVE_GIF
                      ,
                      StatusCase{"GIF not one", "GIF", "a.gif", std::string(64, 'B'), "", Fault::kRefused,
                                 "GIF入力でエラー発生(Data is not in GIF format)\n"},
                      StatusCase{"GIF missing", "GIF", "none.gif", "", "", Fault::kOpenFailed,
                                 " をオープンできないよお(T^T): No such file or directory\n"}
#endif
                      ));

// ---- What a file will hold, judged before it is opened ----

std::string Le16(int v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string Le32(int64_t v) { return Le16(int(v & 0xFFFF)) + Le16(int(v >> 16 & 0xFFFF)); }
std::string Be32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
}

std::string BmpHead(int64_t width, int64_t height, int bits) {
  std::string h = "BM" + std::string(16, '\0') + Le32(width) + Le32(height) + Le16(1) + Le16(bits);
  return h + std::string(32 - h.size(), '\0');
}
std::string PmtHead(int depth, int width, int height) {
  return "Pm" + std::string(1, char(depth)) + std::string(1, '\0') + Le16(width) + Le16(height) +
         std::string(24, '\0');
}
std::string DjpHead(int width, int height, int depthWord) {
  return "DJ505J" + Le16(width) + Le16(height) + Le16(depthWord) + std::string(20, '\0');
}
// A GIF's header and screen descriptor; with descriptor, the first image's
// right behind (no global colour table).
std::string GifHead(int width, int height, bool globalTable, std::string descriptor = "") {
  return "GIF89a" + Le16(width) + Le16(height) + std::string{char(globalTable ? 0xF7 : 0x00), 0, 0} + descriptor +
         std::string(32, '\0');
}
std::string GifImage(int width, int height, bool interlaced) {
  return "," + Le16(0) + Le16(0) + Le16(width) + Le16(height) + std::string(1, char(interlaced ? 0x40 : 0));
}
std::string PngHead(uint32_t width, uint32_t height, int bitDepth, int colourType) {
  return std::string("\x89PNG\r\n\x1A\n", 8) + Be32(13) + "IHDR" + Be32(width) + Be32(height) +
         std::string{char(bitDepth), char(colourType)} + std::string(6, '\0');
}

struct PeekCase {
  const char* label;
  const char* format;
  std::string head;
  uint64_t fileSize;
  MemoryNeed need;
};

void PrintTo(const PeekCase& c, std::ostream* os) { *os << c.label; }

class Peek : public ::testing::TestWithParam<PeekCase> {};

// Each row's peek reads its own header: the rows the writer will hold (no
// more than a file cut short has) and what the reader holds besides; bytes
// of another format, or sides no reader takes, tell nothing.
TEST_P(Peek, JudgesTheNeedFromTheHeaderAndTheSize) {
  const PeekCase& c = GetParam();
  const InputFormat* row = FindFormat(c.format).row;
  ASSERT_NE(row, nullptr);
  if (!row->open) GTEST_SKIP() << c.format << " is not converted in this build";
  ASSERT_NE(row->peekNeed, nullptr);
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.head.data());
  const MemoryNeed got = row->peekNeed(std::span<const uint8_t>(bytes, std::min(c.head.size(), kPeekBytes)), c.fileSize);
  EXPECT_EQ(got.width, c.need.width);
  EXPECT_EQ(got.rowsHeld, c.need.rowsHeld);
  EXPECT_EQ(got.readerBytes, c.need.readerBytes);
}

constexpr uint64_t kWhole24 = 54 + 1024 * 3072;  // a 1024 x 1024 BMP of 24 bits

INSTANTIATE_TEST_SUITE_P(
    Formats, Peek,
    ::testing::Values(
        PeekCase{"BmpWhole", "BMP", BmpHead(1024, 1024, 24), kWhole24, {1024, 1024, 0}},
        PeekCase{"BmpTopDown", "BMP", BmpHead(1024, -1024, 24), kWhole24, {1024, 1024, 0}},
        PeekCase{"BmpCutShort", "BMP", BmpHead(1024, 1024, 24), 54 + 8 * 3072, {1024, 9, 0}},
        PeekCase{"BmpFourBits", "BMP", BmpHead(1000, 10, 4), 1 << 20, {1000, 10, 0}},
        PeekCase{"BmpNotBm", "BMP", "XX" + BmpHead(1024, 1024, 24).substr(2), kWhole24, {}},
        PeekCase{"BmpHeaderCut", "BMP", BmpHead(1024, 1024, 24).substr(0, 29), 29, {}},
        PeekCase{"BmpTooWide", "BMP", BmpHead(32768, 2, 24), kWhole24, {}},
        PeekCase{"BmpNoRows", "BMP", BmpHead(16, 0, 24), kWhole24, {}},
        PeekCase{"PmtPalette", "PMT", PmtHead(8, 640, 400), 1 << 20, {640, 400, 0}},
        PeekCase{"PmtFullColourCut", "PMY", PmtHead(24, 640, 400), 64 + 10 * 1920, {640, 11, 0}},
        PeekCase{"PmtNotPm", "PMT", "Px" + PmtHead(8, 640, 400).substr(2), 1 << 20, {}},
        PeekCase{"DjpPalette", "DJP", DjpHead(512, 256, 0), 1 << 20, {512, 256, 0}},
        PeekCase{"DjpFullColourCut", "DJP", DjpHead(512, 256, 1), 12 + 1536 * 3, {512, 4, 0}},
        PeekCase{"DjpNotDj", "DJP", "DJ505X" + DjpHead(512, 256, 0).substr(6), 1 << 20, {}},
        PeekCase{"PngRgba8WholeImageDecoded", "PNG", PngHead(100, 50, 8, 6), 300, {100, 50, 50 * (400 + 32)}},
        PeekCase{"PngGrey16", "PNG", PngHead(100, 50, 16, 0), 300, {100, 50, 50 * (200 + 32)}},
        PeekCase{"PngPalette1", "PNG", PngHead(9, 2, 1, 3), 300, {9, 2, 2 * (2 + 32)}},
        PeekCase{"PngTooTall", "PNG", PngHead(10, 40000, 8, 2), 300, {}},
        PeekCase{"PngNotPng", "PNG", BmpHead(10, 10, 24), 300, {}},
        // A GIF's image may be interlaced, and so held whole, unless its
        // descriptor lies in the bytes given: rows of a byte a pixel.
        PeekCase{"GifScreenMayBeHeld", "GIF", GifHead(100, 50, true), 300, {100, 50, 16 + 50 * 128}},
        PeekCase{"GifImageNotInterlaced", "GIF", GifHead(100, 50, false, GifImage(30, 20, false)), 300, {30, 20, 30}},
        PeekCase{"GifImageInterlaced", "GIF", GifHead(100, 50, false, GifImage(30, 20, true)), 300, {30, 20, 16 + 20 * 48}},
        PeekCase{"GifTooWide", "GIF", GifHead(40000, 5, true), 300, {}},
        PeekCase{"GifNotGif", "GIF", PngHead(10, 10, 8, 2), 300, {}},
        PeekCase{"RgbIsItsSize", "Q0", std::string(32, 'x'), 12345, {0, 0, 2 * 12345}}),
    [](const auto& info) { return std::string(info.param.label); });

// Only the formats that are converted have a peek.
TEST(Peek, OnlyConvertedFormatsHaveOne) {
  for (const InputFormat& row : FormatTable) EXPECT_EQ(row.peekNeed != nullptr, row.open != nullptr) << row.names[0];
}

}  // namespace
}  // namespace tovix
