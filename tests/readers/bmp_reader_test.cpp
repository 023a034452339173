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
  return test::BmpPaletteBytes(entries, [](int i) { return uint32_t(i << 16 | (2 * i & 0xFF) << 8 | (3 * i & 0xFF)); },
                               0x55);
}

// Rows given from the top down, each padded to stride and stored bottom row first.
std::string Stored(const std::vector<std::string>& rows, std::size_t stride) {
  std::string s;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    std::string row = *it;
    row.resize(stride, '\x77');
    s += row;
  }
  return s;
}

std::string File(const BmpHeader& h, const std::vector<std::string>& rows, std::size_t stride) {
  int entries = h.bitCount <= 8 ? 1 << h.bitCount : 0;
  return Head(h, 4 * std::size_t(entries)) + Palette(entries) + Stored(rows, stride);
}

class BmpTest : public ::testing::Test {
 protected:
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
  const char* messages;  // UTF-8
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

BmpHeader With(std::function<void(BmpHeader&)> change) {
  BmpHeader h;
  h.width = 4;
  h.height = 2;
  change(h);
  return h;
}

std::string Valid(std::function<void(BmpHeader&)> change) {
  BmpHeader h = With(change);
  return File(h, {"abcd", "efgh"}, 4);
}

class BmpRefusal : public BmpTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BmpRefusal, ReturnsItsMessagesAndLeavesNothingOpen) {
  const RefusalCase& c = GetParam();
  std::string path = Write(c.file);
  test::CaptureMessages capture;
  int fds = test::OpenFdCount();
  Opened<bmp::Reader> o = bmp::Open(path);
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, Fault::kRefused);
  EXPECT_EQ(capture.Text(), "") << "the reader prints nothing";
  EXPECT_EQ(test::StatusText(o.status), Sjis(c.messages));
  EXPECT_EQ(test::OpenFdCount(), fds);
}

const char kUnsupported[] = "対応していないヘッダです\n";

INSTANTIATE_TEST_SUITE_P(
    Checks, BmpRefusal,
    ::testing::Values(
        RefusalCase{"signature BA", Valid([](BmpHeader& h) { h.id = "BA"; }),
                    "ファイルの先頭(ID)が'BM'でない\n"},
        RefusalCase{"signature bm", Valid([](BmpHeader& h) { h.id = "bm"; }),
                    "ファイルの先頭(ID)が'BM'でない\n"},
        RefusalCase{"12-byte header", Valid([](BmpHeader& h) { h.headerSize = 12; }),
                    "ヘッダ・サイズが40バイトでない\n対応していないヘッダです\n"},
        RefusalCase{"108-byte header", Valid([](BmpHeader& h) { h.headerSize = 108; }),
                    "ヘッダ・サイズが40バイトでない\n対応していないヘッダです\n"},
        RefusalCase{"top-down", Valid([](BmpHeader& h) { h.height = uint32_t(-2); }),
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
        RefusalCase{"RLE8", Valid([](BmpHeader& h) { h.compression = 1; }), "圧縮bmpです\n対応していないヘッダです\n"},
        RefusalCase{"bit fields", Valid([](BmpHeader& h) { h.compression = 3; h.bitCount = 16; }),
                    "圧縮bmpです\n対応していないヘッダです\n"},
        RefusalCase{"16 bits", Valid([](BmpHeader& h) { h.bitCount = 16; }), kUnsupported},
        RefusalCase{"32 bits", Valid([](BmpHeader& h) { h.bitCount = 32; }), kUnsupported},
        RefusalCase{"2 bits", Valid([](BmpHeader& h) { h.bitCount = 2; }), kUnsupported},
        RefusalCase{"0 bits", Valid([](BmpHeader& h) { h.bitCount = 0; }), kUnsupported},
        RefusalCase{"bits 0xFFFF", Valid([](BmpHeader& h) { h.bitCount = 0xFFFF; }), kUnsupported},
        // Only the first failed check speaks.
        RefusalCase{"header size before size", Valid([](BmpHeader& h) { h.headerSize = 12; h.width = 0; }),
                    "ヘッダ・サイズが40バイトでない\n対応していないヘッダです\n"},
        RefusalCase{"size before planes", Valid([](BmpHeader& h) { h.planes = 0; h.width = 0; }),
                    "画像サイズがおかしいです(0*2)\n"},
        RefusalCase{"planes before compression", Valid([](BmpHeader& h) { h.planes = 3; h.compression = 2; }),
                    "プレーン数が１でない\n対応していないヘッダです\n"},
        RefusalCase{"compression before bit count", Valid([](BmpHeader& h) { h.compression = 2; h.bitCount = 32; }),
                    "圧縮bmpです\n対応していないヘッダです\n"},
        // A check whose fields are all there speaks, though the file ends right behind them.
        RefusalCase{"signature BA, then the end", "BA", "ファイルの先頭(ID)が'BM'でない\n"},
        RefusalCase{"12-byte header, then the end", Valid([](BmpHeader& h) { h.headerSize = 12; }).substr(0, 18),
                    "ヘッダ・サイズが40バイトでない\n対応していないヘッダです\n"},
        RefusalCase{"width 0, then the end", Valid([](BmpHeader& h) { h.width = 0; }).substr(0, 26),
                    "画像サイズがおかしいです(0*2)\n"},
        RefusalCase{"2 planes, then the end", Valid([](BmpHeader& h) { h.planes = 2; }).substr(0, 28),
                    "プレーン数が１でない\n対応していないヘッダです\n"},
        RefusalCase{"RLE8, then the end", Valid([](BmpHeader& h) { h.compression = 1; }).substr(0, 34),
                    "圧縮bmpです\n対応していないヘッダです\n"},
        RefusalCase{"16 bits, then the end", Valid([](BmpHeader& h) { h.bitCount = 16; }).substr(0, 54),
                    kUnsupported}));

TEST_F(BmpTest, MissingFileGivesTheOpenMessage) {
  test::CaptureMessages capture;
  std::string path = dir_ / "none.bmp";
  Opened<bmp::Reader> o = bmp::Open(path);
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, Fault::kOpenFailed);
  EXPECT_EQ(capture.Text(), "") << "the open prints nothing";
  EXPECT_EQ(test::StatusText(o.status), path + Sjis(" をオープンできないよお(T^T): No such file or directory\n"));
}

// ---- End of file inside the headers or the palette ----

TEST_F(BmpTest, FileEndingBeforeThePaletteIsDoneIsAShortHeader) {
  BmpHeader h;
  h.width = 5;
  h.height = 1;
  h.bitCount = 4;
  std::string whole = File(h, {"\x12\x34\x50"}, 4);
  ASSERT_EQ(whole.size(), 54u + 64u + 4u);
  for (std::size_t cut = 0; cut < 54 + 64; ++cut) {
    SCOPED_TRACE("file cut to " + std::to_string(cut) + " bytes");
    std::string path = Write(whole.substr(0, cut));
    test::CaptureMessages capture;
    int fds = test::OpenFdCount();
    Opened<bmp::Reader> o;
    EXPECT_EQ(test::CatchExit([&] { o = bmp::Open(path); }), std::nullopt);
    EXPECT_EQ(o.record, nullptr);
    EXPECT_EQ(o.status.fault, Fault::kShortHeader);
    EXPECT_EQ(capture.Text(), "") << "the reader prints nothing";
    EXPECT_EQ(test::StatusText(o.status), Sjis("BMP入力でエラー発生\n"));
    EXPECT_EQ(test::OpenFdCount(), fds);
  }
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
  h.yPels = uint32_t(-2835);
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
    EXPECT_EQ(r->palette[3 * i + 1], 2 * i & 0xFF);
    EXPECT_EQ(r->palette[3 * i + 2], 3 * i & 0xFF);
  }
  EXPECT_EQ(test::FetchRows(*r, 6, 2), rows);
}

TEST_F(BmpTest, PaletteComesFromBehindTheHeaderAndRowsFromTheDataOffset) {
  // An 8-bit file whose colours-used field says 16: the palette read still
  // takes 256 entries from offset 54, the rows come from the data offset.
  BmpHeader h;
  h.width = 2;
  h.height = 1;
  h.colorsUsed = 16;
  h.dataOffset = 54 + 64;
  std::string file = Head(h, 0) + Palette(16);
  std::string rest;
  for (int i = 0; i < 1024 - 64; ++i) rest += char(0x80 + i % 64);
  file += rest;
  ASSERT_EQ(file.substr(118, 2), Bytes({0x80, 0x81}));
  auto r = bmp::Open(Write(file)).record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->palette[3 * 15], 15);
  // Entry 16 is the bytes at 118: blue 0x80, green 0x81, red 0x82.
  EXPECT_EQ(r->palette[3 * 16 + 0], 0x82);
  EXPECT_EQ(r->palette[3 * 16 + 1], 0x81);
  EXPECT_EQ(r->palette[3 * 16 + 2], 0x80);
  EXPECT_EQ(test::FetchRows(*r, 2, 1), std::vector<std::string>{Bytes({0x80, 0x81})});
}

TEST_F(BmpTest, DataOffsetFarBehindThePalette) {
  BmpHeader h;
  h.width = 3;
  h.height = 2;
  h.bitCount = 24;
  h.dataOffset = 300;
  std::string file = Head(h, 0);
  file.resize(300, '\x99');
  file += Stored({"abcdefghi", "jklmnopqr"}, 12);
  auto r = bmp::Open(Write(file)).record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(test::FetchRows(*r, 9, 2), (std::vector<std::string>{"bcaefdhig", "kljnomqrp"}));
}

TEST_F(BmpTest, OneBitImagesOpenWithTwoEntriesAndDeliverNothing) {
  BmpHeader h;
  h.width = 8;
  h.height = 1;
  h.bitCount = 1;
  std::string file = Head(h, 8) + Bytes({0, 0, 0, 0, 0xFF, 0xEE, 0xDD, 0}) + Bytes({0xA5, 0, 0, 0});
  auto r = bmp::Open(Write(file)).record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->depth, 1);
  EXPECT_EQ(r->palette[3], 0xDD);
  EXPECT_EQ(r->palette[4], 0xEE);
  EXPECT_EQ(r->palette[5], 0xFF);
  EXPECT_EQ(test::FetchRows(*r, 0, 1), std::vector<std::string>{""});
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
    std::size_t stride = (3 * width + 3) / 4 * 4;
    std::vector<std::string> rows;
    for (int y = 0; y < 3; ++y) {
      std::string row;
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
  feeder.join();
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, Fault::kRefused);
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(test::StatusText(o.status), Sjis("シーク・エラー\n"));
  EXPECT_EQ(test::OpenFdCount(), fds);
}

// ---- Allocations and close ----

TEST_F(BmpTest, EachAllocationOfTheOpenFailsInTurn) {
  BmpHeader h;
  h.width = 5;
  h.height = 2;
  h.bitCount = 24;
  std::string path = Write(File(h, {"abcdefghijklmno", "pqrstuvwxyzABCD"}, 16));
  test::ExpectEachAllocationFailure(
      [&] {
        Opened<bmp::Reader> o = bmp::Open(path);
        bool opened = o.record != nullptr;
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
  ASSERT_TRUE(MemAllocRecord(r).ok());
  ASSERT_NE(r, nullptr);
  r->name = "only a name";
  r.reset();  // no stream, no palette, no row buffer
}

}  // namespace
}  // namespace tovix
