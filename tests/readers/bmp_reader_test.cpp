/*
 * Builds BMP files byte by byte, opens them with bmp::Open and compares the record, its palette
 * and its rows with worked-out values. An open gives either a record or a status whose text the
 * caller prints; the reader itself must print nothing. Head, Palette, Stored and File make files
 * with the 40-byte header, VariantFile those with other header sizes and with masks. Rows are
 * expected from the top down, pixels above 8 bits as green, red, blue, and 1- and 2-bit indexes
 * widened to nibbles. The last tests cover the memory estimate of bmp::Peek and the failure of
 * each allocation.
 */
#include "readers/bmp_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "common/mem.h"
#include "readers/reader_test_util.h"
#include "support/bmp_file.h"
#include "app/print.h"
#include "app/texts.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Bytes;
using test::Sjis;

// Defaults describe an uncompressed 8-bit image of one pixel, so a test sets only the fields it is
// about. The sizes are unsigned as stored; a top-down height of -3 is given as uint32_t(-3).
struct BmpHeader {
  std::string id = "BM";
  uint32_t dataOffset = 0;  // 0: right behind the header and the palette
  uint32_t headerSize = 40;
  uint32_t width = 1;
  uint32_t height = 1;
  uint16_t planes = 1;
  uint16_t bitCount = 8;
  uint32_t compression = 0;
  uint32_t xPels = 0;
  uint32_t yPels = 0;
  uint32_t colorsUsed = 0;
};

// The 54 bytes of both headers, with a file size the reader never looks at;
// paletteBytes only places the default data offset.
std::string Head(const BmpHeader& h, std::size_t paletteBytes) {
  test::BmpHeader f;
  f.id = h.id;
  f.fileSize = 0x1234;
  // For an 8-bit image with 1024 palette bytes the default is 54 + 1024 = 1078. Since 0 selects
  // this default, a stored offset of 0 cannot be made here.
  f.dataOffset = h.dataOffset ? h.dataOffset : uint32_t(54 + paletteBytes);
  f.infoSize = h.headerSize;
  f.width = h.width;
  f.height = h.height;
  f.planes = h.planes;
  f.depth = h.bitCount;
  f.compression = h.compression;
  f.xPels = h.xPels;
  f.yPels = h.yPels;
  f.coloursUsed = h.colorsUsed;
  return test::BmpHeaderBytes(f);
}

// Palette entries as stored: blue, green, red, 0x55; entry i is (i, 2i, 3i) in red, green, blue.
std::string Palette(int entries) {
  // Packed as red, green, blue from the high byte down. The channels differ in their factor, so
  // swapped channels show; entry 200 is (200, 144, 88) after the cut to 8 bits.
  return test::BmpPaletteBytes(entries, [](int i) { return uint32_t(i << 16 | (2 * i & 0xFF) << 8 | (3 * i & 0xFF)); },
                               0x55);
}

// Rows given from the top down, each padded to stride and stored bottom row first.
std::string Stored(const std::vector<std::string>& rows, std::size_t stride) {
  std::string s;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    std::string row = *it;
    // The padding is not zero, so a reader that delivers padding as pixels fails the comparison.
    row.resize(stride, '\x77');
    s += row;
  }
  return s;
}

// The palette has 2 to the power of the bit count entries whatever colorsUsed says. At 4 bits that
// is 16 entries or 64 bytes, and the pixels start at 118.
std::string File(const BmpHeader& h, const std::vector<std::string>& rows, std::size_t stride) {
  int entries = h.bitCount <= 8 ? 1 << h.bitCount : 0;
  return Head(h, 4 * std::size_t(entries)) + Palette(entries) + Stored(rows, stride);
}

class BmpTest : public ::testing::Test {
 protected:
  // Each call writes to the same path, so a test has to be done with one file before it writes the
  // next.
  std::string Write(const std::string& bytes) {
    std::string path = dir_ / "a.bmp";
    test::WriteFile(path, bytes);
    return path;
  }
  test::TempDir dir_;
};

// ---- Header checks ----

struct RefusalCase {
  const char* what;
  std::string file;
  // The test converts this text with Sjis before comparing, since the status text is in Shift-JIS.
  const char* messages;  // UTF-8
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

// The change runs after the 4 by 2 size is set, so a case can replace the size as well.
BmpHeader With(std::function<void(BmpHeader&)> change) {
  BmpHeader h;
  h.width = 4;
  h.height = 2;
  change(h);
  return h;
}

// A file that is in order except for what the change does to its header. The pixel rows stay the
// same 8 bytes even if the header then names another size, which is enough for files refused on
// their header.
std::string Valid(std::function<void(BmpHeader&)> change) {
  BmpHeader h = With(change);
  return File(h, {"abcd", "efgh"}, 4);
}

class BmpRefusal : public BmpTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BmpRefusal, ReturnsItsMessagesAndLeavesNothingOpen) {
  const RefusalCase& c = GetParam();
  std::string path = Write(c.file);
  test::CaptureMessages capture;
  // Counted before the open and again after it, so a refusal that leaves the stream open is
  // noticed.
  int fds = test::OpenFdCount();
  Opened<bmp::Reader> o = bmp::Open(path);
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, Fault::kRefused);
  EXPECT_EQ(capture.Text(), "") << "the reader prints nothing";
  EXPECT_EQ(test::StatusText(o.status), Sjis(c.messages));
  EXPECT_EQ(test::OpenFdCount(), fds);
}

// A bad bit count gives this line alone; the header size, plane and compression checks put a line
// of their own before it.
const char kUnsupported[] = "対応していないヘッダです\n";

// The size message prints the low 16 bits as a signed number, though the check uses the full
// value: 32768 appears as -32768 and 65537 as 1. The cut files end right behind the field in
// question: 18 bytes reach past the header size, 26 past the height, 28 past the planes and 34
// past the compression.
INSTANTIATE_TEST_SUITE_P(
    Checks, BmpRefusal,
    ::testing::Values(
        RefusalCase{"signature BA", Valid([](BmpHeader& h) { h.id = "BA"; }),
                    "ファイルの先頭(ID)が'BM'でない\n"},
        RefusalCase{"signature bm", Valid([](BmpHeader& h) { h.id = "bm"; }),
                    "ファイルの先頭(ID)が'BM'でない\n"},
        // Sizes of no header it knows (12, 16, 40, 52, 56, 64, 108 and 124 it reads).
        RefusalCase{"66-byte header", Valid([](BmpHeader& h) { h.headerSize = 66; }),
                    "ヘッダ・サイズが40バイトでない\n対応していないヘッダです\n"},
        RefusalCase{"20-byte header", Valid([](BmpHeader& h) { h.headerSize = 20; }),
                    "ヘッダ・サイズが40バイトでない\n対応していないヘッダです\n"},
        RefusalCase{"0-byte header", Valid([](BmpHeader& h) { h.headerSize = 0; }),
                    "ヘッダ・サイズが40バイトでない\n対応していないヘッダです\n"},
        RefusalCase{"top-down height beyond 16 bits", Valid([](BmpHeader& h) { h.height = uint32_t(-32768); }),
                    "画像サイズがおかしいです(4*-32768)\n"},
        // RLE data paint from the bottom row up: a top-down RLE file has no order.
        RefusalCase{"top-down RLE8", Valid([](BmpHeader& h) { h.height = uint32_t(-2); h.compression = 1; }),
                    "画像サイズがおかしいです(4*-2)\n"},
        RefusalCase{"width 0", Valid([](BmpHeader& h) { h.width = 0; }), "画像サイズがおかしいです(0*2)\n"},
        RefusalCase{"height 0", Valid([](BmpHeader& h) { h.height = 0; }), "画像サイズがおかしいです(4*0)\n"},
        RefusalCase{"width 32768", Valid([](BmpHeader& h) { h.width = 32768; }),
                    "画像サイズがおかしいです(-32768*2)\n"},
        // Values the 16-bit fields cannot hold are not read as their low bits.
        RefusalCase{"width 65537", Valid([](BmpHeader& h) { h.width = 65537; }),
                    "画像サイズがおかしいです(1*2)\n"},
        RefusalCase{"height 65538", Valid([](BmpHeader& h) { h.height = 65538; }),
                    "画像サイズがおかしいです(4*2)\n"},
        RefusalCase{"height -65534", Valid([](BmpHeader& h) { h.height = uint32_t(-65534); }),
                    "画像サイズがおかしいです(4*2)\n"},
        RefusalCase{"2 planes", Valid([](BmpHeader& h) { h.planes = 2; }),
                    "プレーン数が１でない\n対応していないヘッダです\n"},
        // An embedded JPEG or PNG, and compressions that do not go with the bit count.
        RefusalCase{"JPEG", Valid([](BmpHeader& h) { h.compression = 4; h.bitCount = 0; }),
                    "圧縮bmpです\n対応していないヘッダです\n"},
        RefusalCase{"PNG", Valid([](BmpHeader& h) { h.compression = 5; h.bitCount = 0; }),
                    "圧縮bmpです\n対応していないヘッダです\n"},
        RefusalCase{"RLE8 at 4 bits", Valid([](BmpHeader& h) { h.compression = 1; h.bitCount = 4; }),
                    "圧縮bmpです\n対応していないヘッダです\n"},
        RefusalCase{"RLE4 at 8 bits", Valid([](BmpHeader& h) { h.compression = 2; }),
                    "圧縮bmpです\n対応していないヘッダです\n"},
        RefusalCase{"bit fields at 8 bits", Valid([](BmpHeader& h) { h.compression = 3; }),
                    "圧縮bmpです\n対応していないヘッダです\n"},
        RefusalCase{"compression 7", Valid([](BmpHeader& h) { h.compression = 7; h.bitCount = 24; }),
                    "圧縮bmpです\n対応していないヘッダです\n"},
        RefusalCase{"64 bits", Valid([](BmpHeader& h) { h.bitCount = 64; }), kUnsupported},
        RefusalCase{"3 bits", Valid([](BmpHeader& h) { h.bitCount = 3; }), kUnsupported},
        RefusalCase{"12 bits", Valid([](BmpHeader& h) { h.bitCount = 12; }), kUnsupported},
        RefusalCase{"0 bits", Valid([](BmpHeader& h) { h.bitCount = 0; }), kUnsupported},
        RefusalCase{"bits 0xFFFF", Valid([](BmpHeader& h) { h.bitCount = 0xFFFF; }), kUnsupported},
        // Only the first failed check speaks.
        RefusalCase{"header size before size", Valid([](BmpHeader& h) { h.headerSize = 66; h.width = 0; }),
                    "ヘッダ・サイズが40バイトでない\n対応していないヘッダです\n"},
        RefusalCase{"size before planes", Valid([](BmpHeader& h) { h.planes = 0; h.width = 0; }),
                    "画像サイズがおかしいです(0*2)\n"},
        RefusalCase{"planes before compression", Valid([](BmpHeader& h) { h.planes = 3; h.compression = 2; }),
                    "プレーン数が１でない\n対応していないヘッダです\n"},
        RefusalCase{"compression before bit count", Valid([](BmpHeader& h) { h.compression = 2; h.bitCount = 32; }),
                    "圧縮bmpです\n対応していないヘッダです\n"},
        // A check whose fields are all there speaks, though the file ends right behind them.
        RefusalCase{"signature BA, then the end", "BA", "ファイルの先頭(ID)が'BM'でない\n"},
        RefusalCase{"66-byte header, then the end", Valid([](BmpHeader& h) { h.headerSize = 66; }).substr(0, 18),
                    "ヘッダ・サイズが40バイトでない\n対応していないヘッダです\n"},
        RefusalCase{"width 0, then the end", Valid([](BmpHeader& h) { h.width = 0; }).substr(0, 26),
                    "画像サイズがおかしいです(0*2)\n"},
        RefusalCase{"2 planes, then the end", Valid([](BmpHeader& h) { h.planes = 2; }).substr(0, 28),
                    "プレーン数が１でない\n対応していないヘッダです\n"},
        RefusalCase{"JPEG, then the end", Valid([](BmpHeader& h) { h.compression = 4; }).substr(0, 34),
                    "圧縮bmpです\n対応していないヘッダです\n"},
        RefusalCase{"64 bits, then the end", Valid([](BmpHeader& h) { h.bitCount = 64; }).substr(0, 54),
                    kUnsupported}));

TEST_F(BmpTest, MissingFileGivesTheOpenMessage) {
  test::CaptureMessages capture;
  std::string path = dir_ / "none.bmp";
  Opened<bmp::Reader> o = bmp::Open(path);
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, Fault::kOpenFailed);
  EXPECT_EQ(capture.Text(), "") << "the open prints nothing";
  // The path stands in the message as given; only the text behind it is converted to Shift-JIS
  // before the comparison.
  EXPECT_EQ(test::StatusText(o.status), path + Sjis(" をオープンできないよお(T^T): No such file or directory\n"));
}

// ---- End of file inside the headers or the palette ----

TEST_F(BmpTest, FileEndingBeforeThePaletteIsDoneIsAShortHeader) {
  BmpHeader h;
  h.width = 5;
  h.height = 1;
  h.bitCount = 4;
  // Five pixels of 4 bits take 3 bytes, padded to 4; with 54 header bytes and 16 entries of 4
  // bytes the file has 122 bytes.
  std::string whole = File(h, {"\x12\x34\x50"}, 4);
  ASSERT_EQ(whole.size(), 54u + 64u + 4u);
  // Runs through the lengths 0 to 117, thus through a cut inside each header field and each
  // palette entry.
  for (std::size_t cut = 0; cut < 54 + 64; ++cut) {
    SCOPED_TRACE("file cut to " + std::to_string(cut) + " bytes");
    std::string path = Write(whole.substr(0, cut));
    test::CaptureMessages capture;
    int fds = test::OpenFdCount();
    Opened<bmp::Reader> o;
    // The open has to return with a status; an exit of the process would show here as a value.
    EXPECT_EQ(test::CatchExit([&] { o = bmp::Open(path); }), std::nullopt);
    EXPECT_EQ(o.record, nullptr);
    EXPECT_EQ(o.status.fault, Fault::kShortHeader);
    EXPECT_EQ(capture.Text(), "") << "the reader prints nothing";
    EXPECT_EQ(test::StatusText(o.status), Sjis("BMP入力でエラー発生\n"));
    EXPECT_EQ(test::OpenFdCount(), fds);
  }
  // With 118 bytes the palette is complete and not one pixel is there. Missing pixels are no fault
  // of the open.
  std::string path = Write(whole.substr(0, 54 + 64));
  Opened<bmp::Reader> o = bmp::Open(path);
  EXPECT_NE(o.record, nullptr) << "a file that ends at the pixel data opens";
  EXPECT_TRUE(o.status.ok());
}

// ---- Rows ----

TEST_F(BmpTest, TwentyFourBitRowsComeTopDownAsGreenRedBlue) {
  BmpHeader h;
  h.width = 3;
  h.height = 2;
  h.bitCount = 24;
  h.xPels = 3780;
  // The resolution fields are signed, so a negative value must come back negative.
  h.yPels = uint32_t(-2835);
  // Each row holds three pixels as blue, green, red in 9 bytes and is padded to 12. The first
  // pixel, 10 20 30, is therefore expected as 20 30 10.
  std::vector<std::string> rows = {Bytes({0x10, 0x20, 0x30, 1, 2, 3, 4, 5, 6}),
                                   Bytes({7, 8, 9, 10, 11, 12, 13, 14, 15})};
  std::string path = Write(File(h, rows, 12));
  auto r = bmp::Open(path).record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->depth, 24);
  EXPECT_EQ(r->width, 3);
  EXPECT_EQ(r->height, 2);
  EXPECT_EQ(r->stride, 12);
  EXPECT_EQ(r->dataOffset, 54u);
  EXPECT_EQ(r->xPelsPerMeter, 3780);
  EXPECT_EQ(r->yPelsPerMeter, -2835);
  EXPECT_EQ(r->name, path);
  // The palette has room for 256 entries of 3 bytes at any depth, so its size does not tell how
  // many were read.
  ASSERT_EQ(r->palette.size(), 768u);
  EXPECT_EQ(r->palette, std::vector<uint8_t>(768, 0)) << "no palette above 8 bits";
  EXPECT_EQ(ftello(r->fp.get()), 54 + 12) << "on the top row, stored last";
  EXPECT_EQ(test::FetchRows(*r, 9, 2),
            (std::vector<std::string>{Bytes({0x20, 0x30, 0x10, 2, 3, 1, 5, 6, 4}),
                                      Bytes({8, 9, 7, 11, 12, 10, 14, 15, 13})}));
  r.reset();
}

TEST_F(BmpTest, FourBitRowsKeepTheirNibblesAndDropThePadding) {
  BmpHeader h;
  h.width = 5;
  h.height = 3;
  h.bitCount = 4;
  // Five pixels leave the low nibble of the third byte unused. The fourth stored byte is padding
  // and must not reach the fetched rows.
  std::vector<std::string> rows = {Bytes({0x12, 0x34, 0x50}), Bytes({0xAB, 0xCD, 0xE0}),
                                   Bytes({0xFE, 0xDC, 0xB0})};
  auto r = bmp::Open(Write(File(h, rows, 4))).record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->stride, 4);
  EXPECT_EQ(r->palette[3 * 15 + 0], 15);
  EXPECT_EQ(r->palette[3 * 15 + 1], 30);
  EXPECT_EQ(r->palette[3 * 15 + 2], 45);
  EXPECT_EQ(r->palette[3 * 16], 0) << "entries past 2^depth stay 0";
  EXPECT_EQ(test::FetchRows(*r, 3, 3), rows);
}

TEST_F(BmpTest, EightBitRowsAndThePaletteOfTwoHundredFiftySixEntries) {
  BmpHeader h;
  h.width = 6;
  h.height = 2;
  std::vector<std::string> rows = {"ABCDEF", "GHIJKL"};
  auto r = bmp::Open(Write(File(h, rows, 8))).record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->stride, 8);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(r->palette[3 * i + 0], i);
    // The product is taken before the mask, so entry 200 is expected with green 400 & 0xFF = 144.
    EXPECT_EQ(r->palette[3 * i + 1], 2 * i & 0xFF);
    EXPECT_EQ(r->palette[3 * i + 2], 3 * i & 0xFF);
  }
  EXPECT_EQ(test::FetchRows(*r, 6, 2), rows);
}

TEST_F(BmpTest, PaletteHasTheEntriesItsHeaderNamesAndRowsComeFromTheDataOffset) {
  // An 8-bit file whose colours-used field says 16: the palette takes 16
  // entries from offset 54, the others are black; the rows come from the
  // data offset, though more bytes lie between.
  BmpHeader h;
  h.width = 2;
  h.height = 1;
  h.colorsUsed = 16;
  // The pixels start at 1078, where they would be behind a full palette, although the 16 entries
  // end at 118.
  h.dataOffset = 54 + 1024;
  std::string file = Head(h, 0) + Palette(16);
  std::string rest;
  // Fills the 960 bytes between the palette and the pixels with values from 0x80 to 0xBF. As none
  // is zero, a reader that takes more than 16 entries gives colours where black is expected.
  for (int i = 0; i < 1024 - 64; ++i) rest += char(0x80 + i % 64);
  file += rest + Bytes({0x10, 0x11, 0, 0});
  auto r = bmp::Open(Write(file)).record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->palette[3 * 15], 15);
  EXPECT_EQ(r->palette[3 * 15 + 2], 45);
  for (int i = 16 * 3; i < 768; ++i) ASSERT_EQ(r->palette[std::size_t(i)], 0) << "entry " << i / 3;
  EXPECT_EQ(test::FetchRows(*r, 2, 1), std::vector<std::string>{Bytes({0x10, 0x11})});
}

TEST_F(BmpTest, PaletteEndsWhereThePixelsBegin) {
  // No colours-used count, and the data offset inside the 256 entries: the
  // pixels are no colours.
  BmpHeader h;
  h.width = 2;
  h.height = 1;
  // Room for three entries, 0 to 2; the pixels start at 66.
  h.dataOffset = 54 + 4 * 3;
  auto r = bmp::Open(Write(Head(h, 0) + Palette(3) + Bytes({2, 1, 0, 0}))).record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->palette[3 * 2 + 2], 6);
  EXPECT_EQ(r->palette[3 * 3], 0) << "the pixel bytes are not entry 3";
  EXPECT_EQ(test::FetchRows(*r, 2, 1), std::vector<std::string>{Bytes({2, 1})});
}

TEST_F(BmpTest, PaletteLargerThanTheFileIsAShortHeader) {
  BmpHeader h;
  h.width = 2;
  h.height = 1;
  // That many entries would take 1,200,000 bytes, while the file has 1,082. The result is the same
  // as for a file cut inside its palette.
  h.colorsUsed = 300000;
  test::CaptureMessages capture;
  Opened<bmp::Reader> o = bmp::Open(Write(File(h, {"ab"}, 4)));
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, Fault::kShortHeader);
  EXPECT_EQ(test::StatusText(o.status), Sjis("BMP入力でエラー発生\n"));
}

TEST_F(BmpTest, DataOffsetFarBehindThePalette) {
  BmpHeader h;
  h.width = 3;
  h.height = 2;
  h.bitCount = 24;
  h.dataOffset = 300;
  std::string file = Head(h, 0);
  // Fills the gap from 54 to 300 with bytes that would show up in the rows if the reader started
  // right behind the header.
  file.resize(300, '\x99');
  file += Stored({"abcdefghi", "jklmnopqr"}, 12);
  auto r = bmp::Open(Write(file)).record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(test::FetchRows(*r, 9, 2), (std::vector<std::string>{"bcaefdhig", "kljnomqrp"}));
}

TEST_F(BmpTest, OneAndTwoBitImagesComeAsFourBitsWithTheirEntries) {
  // Once refused as two-colour images, they convert: their indexes as
  // nibbles, their entries, then black.
  struct Case {
    uint16_t bits;
    uint32_t width;
    std::string stored;  // the one row as stored, padded
    std::string nibbles;
  };
  // The bits of A5 and the first three of 60 are 1 0 1 0 0 1 0 1 0 1 1, one nibble each, with a
  // zero nibble to fill the sixth byte. At 2 bits, 1B is 0 1 2 3 and the top of 80 is 2, which
  // gives 01 23 20.
  for (const Case& c : {Case{1, 11, Bytes({0xA5, 0x60, 0, 0}), Bytes({0x10, 0x10, 0x01, 0x01, 0x01, 0x10})},
                        Case{2, 5, Bytes({0x1B, 0x80, 0, 0}), Bytes({0x01, 0x23, 0x20})}}) {
    SCOPED_TRACE(c.bits);
    BmpHeader h;
    h.width = c.width;
    h.height = 1;
    h.bitCount = c.bits;
    const int entries = 1 << c.bits;
    auto r = bmp::Open(Write(Head(h, 4 * std::size_t(entries)) + Palette(entries) + c.stored)).record;
    ASSERT_NE(r, nullptr);
    // The record states two depths: depth is that of the delivered rows, bitCount that of the
    // file.
    EXPECT_EQ(r->depth, 4);
    EXPECT_EQ(r->bitCount, c.bits);
    EXPECT_EQ(r->palette[3 * (entries - 1) + 2], 3 * (entries - 1));
    for (std::size_t i = 3 * std::size_t(entries); i < 768; ++i) ASSERT_EQ(r->palette[i], 0) << i;
    // Two pixels share a byte: 11 pixels give 6 bytes and 5 pixels give 3.
    EXPECT_EQ(test::FetchRows(*r, (c.width + 1) / 2, 1), std::vector<std::string>{c.nibbles});
  }
}

TEST_F(BmpTest, ShortPixelDataGivesZerosWhereTheFileEnds) {
  // Stored bottom first: the bottom row is whole, the middle one half there,
  // the top one missing. Each row keeps its place in the image.
  BmpHeader h;
  h.width = 4;
  h.height = 3;
  std::string file = Head(h, 1024) + Palette(256) + "BOTT" + "MI";
  auto r = bmp::Open(Write(file)).record;
  ASSERT_NE(r, nullptr);
  // The lengths are given because the expected rows hold NUL bytes, at which a plain literal would
  // end.
  EXPECT_EQ(test::FetchRows(*r, 4, 3),
            (std::vector<std::string>{std::string(4, '\0'), std::string("MI\0\0", 4), "BOTT"}));
}

TEST_F(BmpTest, WideRowsAreWalkedCorrectly) {
  // Row sizes and backward steps beyond 16 bits: 12,000 and 32,767 pixels of 24 bits.
  for (uint32_t width : {12000u, 32767u}) {
    SCOPED_TRACE(width);
    BmpHeader h;
    h.width = width;
    h.height = 3;
    h.bitCount = 24;
    // Rounded up to a multiple of 4: 32,767 pixels take 98,301 bytes and a stride of 98,304.
    std::size_t stride = (3 * width + 3) / 4 * 4;
    std::vector<std::string> rows;
    for (int y = 0; y < 3; ++y) {
      std::string row;
      // Blue and green hold the low and high byte of the column and red holds the row, so a pixel
      // taken from a wrong place differs from the expected one.
      for (uint32_t x = 0; x < width; ++x) row += Bytes({int(x & 0xFF), int(x >> 8 & 0xFF), 0x40 + y});
      rows.push_back(row);
    }
    auto r = bmp::Open(Write(File(h, rows, stride))).record;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->stride, int32_t(stride));
    std::vector<std::string> got = test::FetchRows(*r, 3 * width, 3);
    for (int y = 0; y < 3; ++y) {
      std::string want;
      for (uint32_t x = 0; x < width; ++x) want += Bytes({int(x >> 8 & 0xFF), 0x40 + y, int(x & 0xFF)});
      // Compared as a truth value, so a failure names the row without printing strings of up to
      // 98,301 bytes.
      EXPECT_TRUE(got[y] == want) << "row " << y;
    }
  }
}

TEST_F(BmpTest, SeekFailureIsReported) {
  // A pipe delivers the headers and the palette but cannot seek.
  std::string fifo = dir_ / "pipe.bmp";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  BmpHeader h;
  h.width = 2;
  h.height = 2;
  h.bitCount = 24;
  std::string file = File(h, {"abcdef", "ghijkl"}, 8);
  // Opening a FIFO for writing waits until someone opens it for reading, so the writer needs a
  // thread of its own while bmp::Open runs here.
  std::thread feeder([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    ssize_t ignored = write(fd, file.data(), file.size());
    (void)ignored;
    close(fd);
  });
  test::CaptureMessages capture;
  int fds = test::OpenFdCount();
  Opened<bmp::Reader> o = bmp::Open(fifo);
  // Joined before the descriptors are counted, as the writer's end is one of this process too and
  // could still be open.
  feeder.join();
  EXPECT_EQ(o.record, nullptr);
  // A failed seek counts as a refusal, unlike a file that ends inside its headers.
  EXPECT_EQ(o.status.fault, Fault::kRefused);
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(test::StatusText(o.status), Sjis("シーク・エラー\n"));
  EXPECT_EQ(test::OpenFdCount(), fds);
}

// ---- Other headers, bit fields, top-down rows ----

// A file with an information header of size bytes (12: the core header's
// 16-bit sizes; 16: cut after the bit count), masks in the header from 52
// bytes on, behind a 40-byte one where afterHeader holds them, then the
// palette entries (entryBytes each: 3 for the core header) and the data.
struct Variant {
  // Unlike File, the data are written exactly as given: the caller puts the rows in stored order
  // and adds their padding. For sizes 12 and 16 the compression is not written, as those headers
  // end before that field.
  uint32_t size = 40;
  int32_t width = 2, height = 1;
  uint16_t bits = 8;
  uint32_t compression = 0;
  uint32_t masks[4] = {};
  std::string afterHeader;
  int entries = 0;
  std::string data;
};

std::string VariantFile(const Variant& v) {
  std::string info;
  if (v.size == 12) {
    // The core header is 4 bytes of size and four 16-bit fields, 12 bytes in all; the casts keep
    // the low 16 bits.
    info = test::Le32(12) + test::Le16(uint16_t(v.width)) + test::Le16(uint16_t(v.height)) + test::Le16(1) +
           test::Le16(v.bits);
  } else {
    info = test::Le32(v.size) + test::Le32(uint32_t(v.width)) + test::Le32(uint32_t(v.height)) + test::Le16(1) +
           test::Le16(v.bits);
    if (v.size > 16) {
      // Six fields of 4 bytes bring the 16 bytes up to the 40 of the usual header: compression,
      // data size, both resolutions, colours used and important colours.
      info += test::Le32(v.compression) + test::Le32(uint32_t(v.data.size())) + test::Le32(2835) +
              test::Le32(2835) + test::Le32(uint32_t(v.entries)) + test::Le32(0);
    }
    // Three masks end at 40 + 12 = 52 and a fourth at 56. The 64-byte header has other fields in
    // that place, so it gets no masks.
    if (v.size >= 52 && v.size != 64)
      for (int i = 0; i < (v.size >= 56 ? 4 : 3); ++i) info += test::Le32(v.masks[i]);
    // Does nothing for 16, 40, 52 and 56 bytes, which are complete by now; a 124-byte header gets
    // 68 filler bytes.
    info.resize(v.size, '\x5A');  // the colour space, or the OS/2 fields: not looked at
  }
  std::string palette;
  for (int i = 0; i < v.entries; ++i) {
    palette += Bytes({3 * i & 0xFF, 2 * i & 0xFF, i & 0xFF});
    // Core palette entries have 3 bytes, the others a fourth one. A reader using the wrong entry
    // size drifts off by one byte per entry.
    if (v.size != 12) palette += '\0';
  }
  // Has to add up the same parts as are joined below, in front of the data. With 256 entries it is
  // 14 + 12 + 768 = 794 for the core header and 14 + 40 + 1024 = 1078 for the 40-byte one.
  const uint32_t offset = uint32_t(14 + info.size() + v.afterHeader.size() + palette.size());
  return "BM" + test::Le32(uint32_t(offset + v.data.size())) + test::Le32(0) + test::Le32(offset) + info +
         v.afterHeader + palette + v.data;
}

TEST_F(BmpTest, EveryHeaderGivesTheSameImage) {
  // Two rows of 3 pixels at 8 bits, indexes 1 2 3 over 4 5 6, from every header it reads.
  for (uint32_t size : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    SCOPED_TRACE(size);
    Variant v;
    v.size = size;
    v.width = 3;
    v.height = 2;
    v.entries = 256;
    // The bottom row comes first, each row with one byte of padding, so the fetched rows appear in
    // the other order.
    v.data = Bytes({4, 5, 6, 0, 1, 2, 3, 0});
    auto r = bmp::Open(Write(VariantFile(v))).record;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->depth, 8);
    EXPECT_EQ(r->width, 3);
    EXPECT_EQ(r->height, 2);
    // Entry 200 lies far enough in to show a wrong entry size: it must be (200, 144, 88).
    EXPECT_EQ(r->palette[3 * 200], 200);
    EXPECT_EQ(r->palette[3 * 200 + 1], 2 * 200 & 0xFF);
    EXPECT_EQ(r->palette[3 * 200 + 2], 3 * 200 & 0xFF);
    // Headers of 12 and 16 bytes end before the resolution fields, so the record has 0 there.
    EXPECT_EQ(r->xPelsPerMeter, size > 16 ? 2835 : 0);
    EXPECT_EQ(test::FetchRows(*r, 3, 2), (std::vector<std::string>{Bytes({1, 2, 3}), Bytes({4, 5, 6})}));
  }
}

TEST_F(BmpTest, CoreHeaderSizesAreUnsignedWords) {
  Variant v;
  v.size = 12;
  v.width = 2;
  // Taken as a signed word this would be -1, a top-down image of one row. As 65535 it is out of
  // range, and the message prints it as -1 because it shows signed 16-bit numbers.
  v.height = 0xFFFF;  // 65535 rows, not -1
  v.entries = 256;
  test::CaptureMessages capture;
  Opened<bmp::Reader> o = bmp::Open(Write(VariantFile(v)));
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(test::StatusText(o.status), Sjis("画像サイズがおかしいです(2*-1)\n"));
}

// A pixel through its masks: each field v of n bits as v × 255 / (2^n - 1),
// rounded down (as PIL scales 5- and 6-bit fields); with an alpha field the
// colour over black, rounded to nearest.
struct MaskCase {
  const char* what;
  uint16_t bits;
  uint32_t size;         // header size
  uint32_t compression;  // 0, 3 or 6
  uint32_t masks[4];     // red, green, blue, alpha (as the file gives them)
  // Only the low 2, 3 or 4 bytes are stored, according to the bit count, lowest byte first.
  uint32_t pixel;        // one stored pixel
  uint8_t red, green, blue;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.what; }

class BmpMasks : public BmpTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(BmpMasks, EachFieldIsScaledToEightBits) {
  const MaskCase& c = GetParam();
  Variant v;
  v.size = c.size;
  v.width = 1;
  v.bits = c.bits;
  v.compression = c.compression;
  std::copy(std::begin(c.masks), std::end(c.masks), v.masks);
  // A 40-byte header has no room for masks, so they follow it: three for compression 3, four for
  // 6. For longer headers VariantFile writes them into the header itself.
  if (c.size == 40 && c.compression != 0)
    for (int i = 0; i < (c.compression == 6 ? 4 : 3); ++i) v.afterHeader += test::Le32(c.masks[i]);
  // A 16-bit pixel 0x0820 becomes the bytes 20 08, then zeros up to the 4-byte row.
  v.data = test::Le32(c.pixel).substr(0, c.bits / 8);
  v.data.resize(4, '\0');
  auto r = bmp::Open(Write(VariantFile(v))).record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->depth, 24);
  EXPECT_EQ(test::FetchRows(*r, 3, 1), std::vector<std::string>{Bytes({c.green, c.red, c.blue})});
}

// For RGB231 the pixel 0x25 has the fields 2, 2 and 1: 2 × 255 / 3 = 170, 2 × 255 / 7 = 72 and
// 255. For ARGB4444 the pixel 0x8F80 has alpha 8 of 15, which is 136; green is 136 too, and 136 ×
// 136 / 255 = 72.5 is rounded to 73. So the scaling rounds down and the blending to nearest.
INSTANTIATE_TEST_SUITE_P(
    Fields, BmpMasks,
    ::testing::Values(
        // 16 bits without masks: 5 bits each, the top bit unused.
        MaskCase{"16 BI_RGB", 16, 40, 0, {}, 0xFC1F, 255, 0, 255},
        MaskCase{"16 BI_RGB mid", 16, 40, 0, {}, 0x4210, 131, 131, 131},  // 16 × 255 / 31 = 131
        MaskCase{"RGB565", 16, 40, 3, {0xF800, 0x07E0, 0x001F}, 0x0820, 8, 4, 0},  // 1/31, 1/63
        MaskCase{"RGB565 white", 16, 40, 3, {0xF800, 0x07E0, 0x001F}, 0xFFFF, 255, 255, 255},
        MaskCase{"RGB555 in a V5 header", 16, 124, 3, {0x7C00, 0x03E0, 0x001F, 0}, 0x7FFF, 255, 255, 255},
        // Odd fields: 2, 3 and 1 bits; 3, 10 and 3 bits.
        MaskCase{"RGB231", 16, 40, 3, {0x0030, 0x000E, 0x0001}, 0x0025, 170, 72, 255},
        MaskCase{"RGB3-10-3", 16, 40, 3, {0xE000, 0x1FF8, 0x0007}, 0x2A05, 36, 79, 182},
        // 32 bits: BI_RGB's fourth byte is no alpha; bit fields in any order.
        MaskCase{"32 BI_RGB", 32, 40, 0, {}, 0xFF102030, 0x10, 0x20, 0x30},
        MaskCase{"32 BI_RGB in a V5 header with an alpha mask", 32, 124, 0, {0, 0, 0, 0xFF000000}, 0x80102030,
                 0x10, 0x20, 0x30},
        MaskCase{"XBGR", 32, 40, 3, {0x000000FF, 0x0000FF00, 0x00FF0000}, 0x00302010, 0x10, 0x20, 0x30},
        MaskCase{"high bits", 32, 124, 3, {0xFF000000, 0x00FF0000, 0x0000FF00, 0}, 0x10203000, 0x10, 0x20, 0x30},
        MaskCase{"10-11-11", 32, 40, 3, {0xFFE00000, 0x001FFC00, 0x000003FF}, 0x80100200, 127, 127, 127},
        MaskCase{"7-18-7", 32, 40, 3, {0xFE000000, 0x01FFFF80, 0x0000007F}, 0xFE00007F, 255, 0, 255},
        // Alpha from a V3, V4 or V5 header or BI_ALPHABITFIELDS, over black.
        MaskCase{"ARGB V5", 32, 124, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0x80FF4000, 128, 32, 0},
        MaskCase{"ARGB V4 opaque", 32, 108, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0xFF123456, 0x12, 0x34, 0x56},
        MaskCase{"ARGB V4 clear", 32, 108, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0x00123456, 0, 0, 0},
        MaskCase{"56-byte header", 32, 56, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0x80FF4000, 128, 32, 0},
        MaskCase{"BI_ALPHABITFIELDS", 32, 40, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0x80FF4000, 128, 32, 0},
        MaskCase{"ARGB4444", 16, 124, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, 0x8F80, 136, 73, 0},
        MaskCase{"ARGB1555 clear", 16, 124, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}, 0x7FFF, 0, 0, 0},
        // A 40- or 52-byte header with BI_BITFIELDS has no alpha.
        MaskCase{"52-byte header", 32, 52, 3, {0x00FF0000, 0x0000FF00, 0x000000FF}, 0x00102030, 0x10, 0x20, 0x30},
        // 24 bits through masks.
        MaskCase{"24 bit fields", 24, 40, 3, {0x0000FF, 0x00FF00, 0xFF0000}, 0x302010, 0x10, 0x20, 0x30}));

TEST_F(BmpTest, MasksItCannotUseAreRefused) {
  struct Case {
    const char* what;
    uint16_t bits;
    uint32_t masks[3];
  };
  // F00F has two separate runs of set bits, and 1F0000 lies above the 16 bits of a pixel. A
  // missing colour mask is refused also when the other two are usable.
  for (const Case& c : {Case{"blue mask 0", 16, {0xFF00, 0x00FF, 0}}, Case{"all 0", 32, {0, 0, 0}},
                        Case{"not contiguous", 16, {0xF00F, 0x0F00, 0x00F0}},
                        Case{"beyond 16 bits", 16, {0x1F0000, 0x07E0, 0x001F}}}) {
    SCOPED_TRACE(c.what);
    Variant v;
    v.width = 1;
    v.bits = c.bits;
    v.compression = 3;
    // The header has 40 bytes here, so the masks go behind it.
    for (uint32_t m : c.masks) v.afterHeader += test::Le32(m);
    v.data = std::string(4, '\x11');
    test::CaptureMessages capture;
    Opened<bmp::Reader> o = bmp::Open(Write(VariantFile(v)));
    EXPECT_EQ(o.record, nullptr);
    EXPECT_EQ(o.status.fault, Fault::kRefused);
    // Unusable masks give the same text as a compression that does not go with the bit count.
    EXPECT_EQ(test::StatusText(o.status), Sjis("圧縮bmpです\n対応していないヘッダです\n"));
  }
}

TEST_F(BmpTest, TopDownRowsComeInTheirStoredOrder) {
  for (uint16_t bits : {8, 24, 32}) {
    SCOPED_TRACE(bits);
    BmpHeader h;
    h.width = 3;
    h.height = uint32_t(-3);
    h.bitCount = bits;
    // Three pixels give strides of 4, 12 and 12 bytes for 8, 24 and 32 bits.
    const std::size_t pixel = bits / 8, stride = (3 * pixel + 3) / 4 * 4;
    std::string data;
    for (int y = 0; y < 3; ++y) {
      std::string row;
      // Each byte tells its row, column and place in the pixel: row 2, column 1 has blue 21, green
      // 121 and red 221. The fourth byte at 32 bits may wrap, which does no harm as it is not
      // delivered.
      for (int x = 0; x < 3; ++x)
        for (std::size_t i = 0; i < pixel; ++i) row += char(10 * y + x + 100 * int(i));
      row.resize(stride, '\0');
      data += row;
    }
    const int entries = bits <= 8 ? 256 : 0;
    // The file ends inside the last (bottom) row: a short row.
    std::string file = Head(h, 4 * std::size_t(entries)) + Palette(entries) + data;
    // Takes off the last row with its padding and puts back the length of one pixel. At 24 bits 12
    // bytes go and 3 stay.
    file.resize(file.size() - stride + pixel);
    auto r = bmp::Open(Write(file)).record;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->height, 3);
    EXPECT_FALSE(r->blankAtTop);
    const std::vector<std::string> rows = test::FetchRows(*r, 3 * (bits == 8 ? 1 : 3), 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 3; ++x) {
        const int base = 10 * y + x;
        // Of the bottom row only the first pixel is in the file; the other two must be zero.
        const bool there = y < 2 || x == 0;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(rows[y].data());
        if (bits == 8) {
          EXPECT_EQ(p[x], there ? base : 0) << x << "," << y;
        } else {  // blue base, green base + 100, red base + 200
          EXPECT_EQ(p[3 * x], there ? base + 100 : 0) << x << "," << y;
          EXPECT_EQ(p[3 * x + 1], there ? base + 200 : 0) << x << "," << y;
          EXPECT_EQ(p[3 * x + 2], there ? base : 0) << x << "," << y;
        }
      }
    }
    // Looked at after the fetch, once the incomplete row has been read.
    EXPECT_EQ(r->shortRows, 1);
  }
}

TEST_F(BmpTest, TopDownRowsPastTheEndAreTheBottomBlankRows) {
  BmpHeader h;
  h.width = 4;
  h.height = uint32_t(-5);
  auto r = bmp::Open(Write(Head(h, 1024) + Palette(256) + "ROW0" + "ROW1")).record;
  ASSERT_NE(r, nullptr);
  // Five rows are named and two are stored. The count is there right after the open, before a row
  // is fetched.
  EXPECT_EQ(r->blankRows, 3);
  EXPECT_FALSE(r->blankAtTop);
  EXPECT_EQ(test::FetchRows(*r, 4, 2), (std::vector<std::string>{"ROW0", "ROW1"}));
  // The fetch above took only the two stored rows; skipping the three others adds them to the
  // short rows.
  r->SkipBlankRows();
  EXPECT_EQ(r->shortRows, 3);
}

// ---- RLE ----

struct RleCase {
  const char* what;
  uint16_t bits;  // 8: RLE8, 4: RLE4
  int32_t width, height;
  std::string codes;
  std::vector<std::string> rows;  // top row first, in the delivered layout
  // Rows the file ends inside or before. Rows left blank by an early end code are not counted.
  int shortRows = 0;
};

void PrintTo(const RleCase& c, std::ostream* os) { *os << c.what; }

class BmpRle : public BmpTest, public ::testing::WithParamInterface<RleCase> {};

TEST_P(BmpRle, DecodesWhatTheCodesPaint) {
  const RleCase& c = GetParam();
  // Compression 1 is RLE8 and 2 is RLE4; the palette has the full 256 or 16 entries.
  const std::string file =
      test::BmpFileWith(c.bits, c.width, c.height, c.bits == 8 ? 1 : 2, "", 1 << c.bits, c.codes);
  test::CaptureMessages capture;
  Opened<bmp::Reader> o = bmp::Open(Write(file));
  ASSERT_NE(o.record, nullptr) << test::StatusText(o.status);
  EXPECT_EQ(o.record->depth, c.bits);
  EXPECT_EQ(o.record->blankRows, 0);
  // An RLE4 row has two pixels in a byte, so a width of 5 gives 3 bytes.
  EXPECT_EQ(test::FetchRows(*o.record, c.bits == 8 ? std::size_t(c.width) : std::size_t(c.width + 1) / 2, c.height),
            c.rows);
  // Compared after the rows have been fetched, in the same order as in the tests of uncompressed
  // files.
  EXPECT_EQ(o.record->shortRows, c.shortRows);
}

// A pair is a count and a value; after a zero, 0 ends the line, 1 ends the bitmap, 2 moves by the
// next two bytes and a larger number announces that many literal pixels, padded to an even byte
// count. In the delta case one pixel is painted, then 2 right and 1 up lead to column 3 of the
// middle row, where the 6 goes. In the last case A B C and the run 4 5 4 join to AB C4 54.
INSTANTIATE_TEST_SUITE_P(
    Codes, BmpRle,
    ::testing::Values(
        RleCase{"runs and absolute", 8, 5, 2, Bytes({2, 7, 0, 3, 1, 2, 3, 0, 0, 0, 5, 9, 0, 1}),
                {Bytes({9, 9, 9, 9, 9}), Bytes({7, 7, 1, 2, 3})}},
        RleCase{"early end of line and bitmap: the rest is index 0", 8, 4, 3, Bytes({1, 5, 0, 0, 2, 6, 0, 1}),
                {Bytes({0, 0, 0, 0}), Bytes({6, 6, 0, 0}), Bytes({5, 0, 0, 0})}},
        RleCase{"delta right and up", 8, 4, 3, Bytes({1, 5, 0, 2, 2, 1, 1, 6, 0, 1}),
                {Bytes({0, 0, 0, 0}), Bytes({0, 0, 0, 6}), Bytes({5, 0, 0, 0})}},
        RleCase{"delta to the end of the image", 8, 2, 2, Bytes({2, 4, 0, 2, 0, 2, 0, 1}),
                {Bytes({0, 0}), Bytes({4, 4})}},
        RleCase{"the file ends inside the second row", 8, 3, 3, Bytes({3, 1, 0, 0, 2, 2}),
                {Bytes({0, 0, 0}), Bytes({2, 2, 0}), Bytes({1, 1, 1})}, 2},
        RleCase{"the file ends after the last pixel", 8, 2, 1, Bytes({2, 3}), {Bytes({3, 3})}, 0},
        // Pixels past the end of a row are dropped (ImageMagick pads its rows so).
        RleCase{"run past the row", 8, 3, 2, Bytes({5, 1, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1}),
                {Bytes({1, 2, 3}), Bytes({1, 1, 1})}},
        RleCase{"RLE4 runs alternate the two nibbles", 4, 5, 1, Bytes({5, 0x12, 0, 1}), {Bytes({0x12, 0x12, 0x10})}},
        RleCase{"RLE4 absolute of an odd count, padded", 4, 6, 2,
                Bytes({0, 3, 0xAB, 0xC0, 3, 0x45, 0, 0, 6, 0x77, 0, 1}),
                {Bytes({0x77, 0x77, 0x77}), Bytes({0xAB, 0xC4, 0x54})}}));

TEST_F(BmpTest, RleThatPaintsAboveTheImageOrMovesOutsideItIsRefused) {
  struct Case {
    const char* what;
    uint16_t bits;
    std::string codes;
  };
  // The image is 4 by 2, so two line ends, or a move up by 2, lead just above it. That position
  // alone is allowed; painting there is refused. A move by 3 up or 5 to the right is refused at
  // once. The long runs show that pixels dropped at the side do not carry over into the next row.
  for (const Case& c : {Case{"run above the top", 8, Bytes({0, 0, 0, 0, 1, 1, 0, 1})},
                        Case{"absolute above the top", 8, Bytes({0, 0, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1})},
                        Case{"a long run, then above the top", 8, Bytes({200, 1, 0, 0, 200, 1, 0, 0, 1, 1})},
                        Case{"delta past the side", 8, Bytes({0, 2, 5, 0, 0, 1})},
                        Case{"delta above the top", 8, Bytes({0, 2, 0, 3, 0, 1})},
                        Case{"RLE4 above the top", 4, Bytes({0, 2, 0, 2, 1, 0x11, 0, 1})}}) {
    SCOPED_TRACE(c.what);
    test::CaptureMessages capture;
    Opened<bmp::Reader> o =
        bmp::Open(Write(test::BmpFileWith(c.bits, 4, 2, c.bits == 8 ? 1 : 2, "", 1 << c.bits, c.codes)));
    EXPECT_EQ(o.record, nullptr);
    // The message is the one for a short header, but the fault is a refusal, so a caller can tell
    // the two apart.
    EXPECT_EQ(o.status.fault, Fault::kRefused);
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(test::StatusText(o.status), Sjis("BMP入力でエラー発生\n"));
  }
}

TEST_F(BmpTest, RleImageIsOneAllocationAndPeekCountsIt) {
  // The codes are just the end of the bitmap: 2 bytes of data for an image of 60,000 pixels.
  const std::string file = test::BmpFileWith(8, 300, 200, 1, "", 256, Bytes({0, 1}));
  const std::string path = Write(file);
  // The list gives the allocations in the order of the open: the record, the palette, the decoded
  // image. A new allocation in the reader, or another order, has to be entered here.
  test::ExpectEachAllocationFailure(
      [&] {
        Opened<bmp::Reader> o = bmp::Open(path);
        bool opened = o.record != nullptr;
        std::fputs(test::OpenText(o).c_str(), MsgOut());
        return opened;
      },
      {{false, test::MemFailMessage(1, sizeof(bmp::Reader))},
       {false, test::MemFailMessage(256, 3)},
       {false, test::MemFailMessage(300, 200)}});
  // Peek gets only the start of the file, so the file built here has to be at least kPeekBytes
  // long.
  const auto head = std::span(reinterpret_cast<const uint8_t*>(file.data()), kPeekBytes);
  const MemoryNeed need = bmp::Peek(head, file.size());
  EXPECT_EQ(need.width, 300u);
  EXPECT_EQ(need.rowsHeld, 200u) << "every row, though the file is small";
  EXPECT_EQ(need.readerBytes, 300u * 200u);
  // Two pixels share a byte, so 301 pixels take 151 bytes a row and the 20 rows 3,020 bytes.
  const std::string rle4 = test::BmpFileWith(4, 301, 20, 2, "", 16, Bytes({0, 1}));
  EXPECT_EQ(bmp::Peek(std::span(reinterpret_cast<const uint8_t*>(rle4.data()), kPeekBytes), rle4.size()).readerBytes,
            151u * 20u);
}

TEST_F(BmpTest, PeekReadsTheCoreHeaderAndTopDownHeights) {
  Variant core;
  core.size = 12;
  core.width = 40;
  core.height = 30;
  core.entries = 256;
  const std::string a = VariantFile(core);
  // The file size is given as 1 MiB instead of the real one, far more than the 1,200 pixel bytes
  // of this image, so the estimate is not held down by a short file.
  MemoryNeed need = bmp::Peek(std::span(reinterpret_cast<const uint8_t*>(a.data()), kPeekBytes), 1 << 20);
  EXPECT_EQ(need.width, 40u);
  EXPECT_EQ(need.rowsHeld, 30u);
  // The rows of an uncompressed image are not kept by the reader, in contrast to RLE.
  EXPECT_EQ(need.readerBytes, 0u);
  Variant down;
  down.width = 40;
  // The estimate must use the number of rows, 30, and not the stored negative value.
  down.height = -30;
  down.bits = 16;
  const std::string b = VariantFile(down);
  need = bmp::Peek(std::span(reinterpret_cast<const uint8_t*>(b.data()), kPeekBytes), 1 << 20);
  EXPECT_EQ(need.width, 40u);
  EXPECT_EQ(need.rowsHeld, 30u);
}

// ---- Allocations and close ----

TEST_F(BmpTest, EachAllocationOfTheOpenFailsInTurn) {
  BmpHeader h;
  h.width = 5;
  h.height = 2;
  h.bitCount = 24;
  std::string path = Write(File(h, {"abcdefghijklmno", "pqrstuvwxyzABCD"}, 16));
  // Here the second allocation is a row buffer of one stride, 15 bytes rounded up to 16, and the
  // palette comes third although a 24-bit file has none.
  test::ExpectEachAllocationFailure(
      [&] {
        Opened<bmp::Reader> o = bmp::Open(path);
        bool opened = o.record != nullptr;
        // A failed allocation has a fault of its own, apart from refusals and short headers.
        EXPECT_EQ(o.status.fault, opened ? Fault::kNone : Fault::kNoRecord);
        std::fputs(test::OpenText(o).c_str(), MsgOut());  // as the front end prints it
        o.record.reset();
        return opened;
      },
      {{false, test::MemFailMessage(1, sizeof(bmp::Reader))},
       {false, test::MemFailMessage(16, 1)},
       {false, test::MemFailMessage(256, 3)}});
}

TEST_F(BmpTest, CloseTakesHalfBuiltAndEmptyRecords) {
  std::unique_ptr<bmp::Reader> r;
  // Makes the record alone, the state in which an open gives up when its next allocation fails.
  ASSERT_TRUE(MemAllocRecord(r).ok());
  ASSERT_NE(r, nullptr);
  r->name = "only a name";
  r.reset();  // no stream, no palette, no row buffer
}

}  // namespace
}  // namespace tovix
