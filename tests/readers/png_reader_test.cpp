// The PNG reader on PNG files written by ImageMagick and PIL
// (tools/make_png_fixtures.sh): what each delivers is what the reader of
// the equivalent BMP delivers, its description is what the file holds, and
// a damaged file or one a PIC cannot hold is refused with its reason.
#include "readers/png_reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/mem.h"
#include "app/print.h"
#include "app/texts.h"
#include "platform/page_release.h"
#include "readers/bmp_reader.h"
#include "readers/reader_test_util.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Sjis;

const std::string kData = TOVIX_PNG_DATA;

// Size of one delivered row, which is not always the size the row has in the file. 4-bit pixels go
// two to a byte and an odd width rounds up, so width 5 gives (5 + 1) / 2 = 3 bytes. 24-bit rows
// are 3 bytes a pixel with no padding.
std::size_t RowBytes(const SrcImage& s) {
  return s.depth == 4 ? (std::size_t(s.width) + 1) / 2 : s.depth == 8 ? std::size_t(s.width) : 3 * std::size_t(s.width);
}

// The length is passed explicitly, so zero bytes in pixels, palettes and comments stay in the
// string instead of ending it.
std::string Bytes(const uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// ---- Every fixture: the BMP's depth, palette and rows, and the description ----

struct FixtureCase {
  std::string png;
  std::string bmp;  // the BMP that holds the same pixels
  int16_t depth;
  // The defaults from here on are what the reader delivers when the file says nothing: density 0,
  // position -1 (0 is a real position), no text. A case names only what differs.
  int32_t xPels = 0, yPels = 0;
  int16_t x = -1, y = -1;
  std::string comment = "";  // Shift-JIS, none when empty
  std::string author = "";
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.png; }

class PngFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(PngFixture, DeliversTheRowsAndPaletteOfItsBmpAndItsDescription) {
  const FixtureCase& c = GetParam();
  test::CaptureMessages capture;
  Opened<png::Reader> png = png::Open(kData + "/" + c.png);
  ASSERT_NE(png.record, nullptr) << test::StatusText(png.status);
  Opened<bmp::Reader> bmp = bmp::Open(kData + "/" + c.bmp);
  ASSERT_NE(bmp.record, nullptr) << test::StatusText(bmp.status);
  png::Reader& p = *png.record;
  bmp::Reader& b = *bmp.record;

  EXPECT_EQ(p.depth, c.depth);
  EXPECT_EQ(p.depth, b.depth);
  EXPECT_EQ(p.width, b.width);
  EXPECT_EQ(p.height, b.height);
  if (p.depth <= 8) {
    EXPECT_EQ(p.palette, b.palette) << "256 entries, past the file's black";
  } else {
    EXPECT_TRUE(p.palette.empty());
  }
  EXPECT_EQ(test::FetchRows(p, RowBytes(p), p.height), test::FetchRows(b, RowBytes(b), b.height));
  EXPECT_EQ(p.xPelsPerMeter, c.xPels);
  EXPECT_EQ(p.yPelsPerMeter, c.yPels);
  EXPECT_EQ(p.xPos, c.x);
  EXPECT_EQ(p.yPos, c.y);
  EXPECT_EQ(p.aspectX, 0);
  EXPECT_EQ(p.aspectY, 0);
  if (c.comment.empty()) {
    EXPECT_TRUE(p.comment.empty());
  } else {
    EXPECT_EQ(Bytes(p.comment.data(), p.comment.size()), c.comment + '\0');
  }
  EXPECT_EQ(std::string(p.author), c.author);
  EXPECT_EQ(p.shortRows, 0);
  EXPECT_EQ(p.blankRows, 0);
  EXPECT_EQ(p.fileDate, 0);
  EXPECT_EQ(capture.Text(), "");
  png.record.reset();
}

FixtureCase Same(const std::string& name, int16_t depth) { return {name + ".png", name + ".bmp", depth}; }

// Takes the case by value, changes the copy and returns it, so a case can be built and adjusted
// inside the Values list.
FixtureCase With(FixtureCase c, const std::function<void(FixtureCase&)>& set) {
  set(c);
  return c;
}

// Where the rows can be converted where the reader holds them (a writer
// keeping them there), they come out as they do into a buffer of their own,
// and no byte around them changes: not interlaced, and rows that do not
// grow, which those of 1 and 2 bits do as they become nibbles.
TEST_P(PngFixture, RowsConvertedWhereTheyLieAreTheSameRows) {
  const FixtureCase& c = GetParam();
  test::CaptureMessages capture;
  Opened<png::Reader> copied = png::Open(kData + "/" + c.png);
  Opened<png::Reader> held = png::Open(kData + "/" + c.png);
  ASSERT_NE(copied.record, nullptr) << test::StatusText(copied.status);
  ASSERT_NE(held.record, nullptr) << test::StatusText(held.status);
  png::Reader& p = *held.record;
  const std::size_t n = RowBytes(p);
  const bool interlaced = c.png.find("adam7") != std::string::npos;
  ASSERT_EQ(p.HeldRow(0) != nullptr, !interlaced && p.bitDepth > 2) << "bit depth " << int(p.bitDepth);
  if (!p.HeldRow(0)) return;
  EXPECT_EQ(p.HeldRow(int16_t(p.height)), nullptr);
  std::vector<std::string> around;
  for (int16_t y = 0; y < p.height; ++y) {
    const uint8_t* row = p.HeldRow(y);
    around.push_back(Bytes(row - image::kHeldRowMargin, image::kHeldRowMargin) + Bytes(row + n, image::kHeldRowMargin));
  }
  std::vector<std::string> rows;
  for (int16_t y = 0; y < p.height; ++y) {
    uint8_t* row = p.HeldRow(y);
    p.GetLine(row);
    rows.push_back(Bytes(row, n));
  }
  EXPECT_EQ(rows, test::FetchRows(*copied.record, n, copied.record->height));
  for (int16_t y = 0; y < p.height; ++y) {
    const uint8_t* row = p.HeldRow(y);
    EXPECT_EQ(Bytes(row - image::kHeldRowMargin, image::kHeldRowMargin) + Bytes(row + n, image::kHeldRowMargin), around[std::size_t(y)])
        << "the bytes around row " << y;
  }
  EXPECT_EQ(p.releasedTo, 0u) << "the rows stay where the writer keeps them";
  EXPECT_EQ(capture.Text(), "");
}

// Samples of 16 bits are narrowed as they are decoded: the image is held
// as its rows in the reader layout, not as the file's samples.
TEST_P(PngFixture, HoldsSixteenBitSamplesAtEightBits) {
  const FixtureCase& c = GetParam();
  Opened<png::Reader> png = png::Open(kData + "/" + c.png);
  ASSERT_NE(png.record, nullptr) << test::StatusText(png.status);
  const png::Reader& p = *png.record;
  const std::size_t rows = std::size_t(p.height);
  if (p.bitDepth != 16) {
    EXPECT_FALSE(p.narrowed);
    EXPECT_EQ(p.heldRowBytes, p.rowBytes) << "held as decoded";
    return;
  }
  EXPECT_TRUE(p.narrowed);
  EXPECT_EQ(p.heldRowBytes, RowBytes(p));
  EXPECT_GE(p.rowBytes, 2 * RowBytes(p)) << "two bytes a sample as decoded";
  EXPECT_LE(p.pixelsSize, image::kHeldRowMargin + rows * (RowBytes(p) + image::kHeldRowMargin + 15))
      << "the rows at 8 bits and their margins";
}

INSTANTIATE_TEST_SUITE_P(
    ColourTypes, PngFixture,
    ::testing::Values(
        // Grey: 1, 2 and 4 bits as 4-bit images of their levels, 8 and 16 bits as 8-bit.
        Same("grey1", 4), Same("grey2", 4), Same("grey4", 4), Same("grey8", 8), Same("grey16", 8),
        // Palette: 16 entries or fewer give 4 bits, whatever the file's bit depth.
        Same("pal1", 4), Same("pal2", 4), Same("pal4", 4), Same("pal4_5", 4), Same("pal8_10", 4),
        Same("pal8_17", 8), Same("pal8_200", 8),
        // Truecolour: top 8 bits of 16-bit samples.
        Same("rgb8", 24), Same("rgb16", 24), Same("rgb8_3idat", 24),
        // Alpha over bKGD, else black.
        Same("greya8", 8), Same("greya8_bkgd", 8), Same("greya16_bkgd", 8), Same("rgba8", 24),
        Same("rgba8_bkgd", 24), Same("rgba16", 24), Same("rgba16_bkgd", 24),
        // Colour keys matched on the full sample; a palette's tRNS is not used.
        Same("grey8_trns", 8), Same("grey8_trns_bkgd", 8), Same("grey16_trns", 8), Same("rgb8_trns", 24),
        Same("rgb8_trns_bkgd", 24), Same("pal4_trns_bkgd", 4), Same("pal8_trns", 8)));

INSTANTIATE_TEST_SUITE_P(
    Interlaced, PngFixture,
    ::testing::Values(Same("grey1_adam7", 4), Same("grey2_adam7", 4), Same("grey4_adam7", 4),
                      Same("grey8_adam7", 8), Same("grey16_adam7", 8), Same("pal1_adam7", 4),
                      Same("pal2_adam7", 4), Same("pal4_adam7", 4), Same("pal8_200_adam7", 8),
                      Same("rgb8_adam7", 24), Same("rgb16_adam7", 24), Same("rgb8_adam7_3x3", 24),
                      Same("greya8_adam7", 8), Same("greya16_bkgd_adam7", 8), Same("rgba8_bkgd_adam7", 24),
                      Same("rgba16_adam7", 24)));

INSTANTIATE_TEST_SUITE_P(
    Description, PngFixture,
    ::testing::Values(
        // pHYs in metres or of unknown unit alike: the densities.
        With(Same("phys_metre", 24), [](FixtureCase& c) { c.xPels = 3780, c.yPels = 2835; }),
        With(Same("phys_unknown", 24), [](FixtureCase& c) { c.xPels = 2, c.yPels = 1; }),
        // oFFs only in pixels.
        Same("offs_micrometre", 24),
        FixtureCase{"offs_pixels.png", "rgb8.bmp", 24, 0, 0, 12, 34},
        // The text chunks in Shift-JIS, '?' for what it cannot hold.
        FixtureCase{"text_latin1.png", "rgb8.bmp", 24, 0, 0, -1, -1, "Caf? cr?me", "Zo?"},
        FixtureCase{"text_ztxt.png", "rgb8.bmp", 24, 0, 0, -1, -1, "Caf? cr?me, zipped", "Zo?"},
        FixtureCase{"text_itxt.png", "rgb8.bmp", 24, 0, 0, -1, -1, Sjis("漢字テスト"), "Zo? ?"},
        FixtureCase{"text_itxt_zip.png", "rgb8.bmp", 24, 0, 0, -1, -1, Sjis("漢字テスト、圧縮"),
                    Sjis("山田 Ω") + "?"},
        // ImageMagick's own key "comment", after the image, its UTF-8 bytes
        // in a tEXt chunk: read as the UTF-8 they are, not as Latin-1
        // ("CafÃ© æ¼¢å..."), since they are valid UTF-8.
        FixtureCase{"text_im_comment.png", "phys_unknown.bmp", 24, 0, 0, -1, -1, Sjis("Caf? 漢字")},
        FixtureCase{"text_im_set.png", "phys_unknown.bmp", 24, 0, 0, -1, -1, "Caf?", "Zo?"},
        FixtureCase{"meta_all.png", "pal4.bmp", 4, 3780, 2835, 12, 34, "All of it: ?", Sjis("作者")}));

// ---- Text chunks put into a real file ----

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  // The bytes are taken as unsigned: a negative char would be sign-extended by the xor and disturb
  // the upper 24 bits of the checksum.
  for (unsigned char c : bytes) {
    crc ^= c;
    // One step for each bit, lowest first. 0u - (crc & 1) is all ones when the bit shifted out is
    // 1 and zero otherwise, so the polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Most significant byte first, as PNG stores its integers: Be32(13) is 00 00 00 0D. The braces
// make a string of exactly four characters, zeros included.
std::string Be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The length counts the data alone, while the checksum covers type and data but not the length.
// The data may be empty, as it is for IEND.
std::string Chunk(const std::string& type, const std::string& data) {
  return Be32(uint32_t(data.size())) + type + data + Be32(Crc32(type + data));
}

// rgb8.png with the chunks put in after its header (signature and IHDR, 33 bytes).
std::string WithChunks(const std::vector<std::string>& chunks) {
  const std::string png = test::ReadFile(kData + "/rgb8.png");
  // 8 bytes of signature, then IHDR: 4 of length, 4 of type, 13 of data and 4 of checksum, 33 in
  // all. Putting the chunks here places them ahead of the image data, where pHYs and oFFs have to
  // be.
  std::string out = png.substr(0, 33);
  for (const std::string& c : chunks) out += c;
  return out + png.substr(33);
}

// The text goes in byte for byte with no conversion, so a case has to spell Latin-1 characters as
// escapes: "\xE9" is one byte, while a literal é in this source would be two.
std::string Text(const std::string& key, const std::string& latin1) {
  return Chunk("tEXt", key + '\0' + latin1);
}
// Five zero bytes follow the key: its terminator, the compression flag and method (not
// compressed), and the ends of an empty language tag and an empty translated key. The explicit
// length 4 is needed because a plain literal would count as empty at its first zero.
std::string Itxt(const std::string& key, const std::string& utf8) {
  return Chunk("iTXt", key + std::string("\0\0\0\0", 4) + '\0' + utf8);
}

struct TextCase {
  const char* what;
  std::vector<std::string> chunks;
  std::string comment;  // Shift-JIS, none when empty
  std::string author;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.what; }

class PngText : public ::testing::TestWithParam<TextCase> {};

TEST_P(PngText, GivesTheCommentAndAuthor) {
  const TextCase& c = GetParam();
  test::TempDir dir;
  test::WriteFile(dir / "a.png", WithChunks(c.chunks));
  test::CaptureMessages capture;
  Opened<png::Reader> o = png::Open(dir / "a.png");
  ASSERT_NE(o.record, nullptr) << test::StatusText(o.status);
  const png::Reader& r = *o.record;
  if (c.comment.empty()) {
    EXPECT_TRUE(r.comment.empty());
  } else {
    EXPECT_EQ(Bytes(r.comment.data(), r.comment.size()), c.comment + '\0');
  }
  EXPECT_EQ(std::string(r.author), c.author);
  EXPECT_EQ(capture.Text(), "");
}

// Ten characters of two bytes each, one byte more than the 19 an author can have.
const std::string kKanji10 = "漢字漢字漢字漢字漢字";  // 20 Shift-JIS bytes

// An author keeps 19 bytes. Ten kanji are 20 bytes, so nine (18 bytes) stay, because a 19th byte
// would be half a character; with "a" in front, 1 + 18 = 19 fits exactly. Keys match in any case
// but only as a whole: "Comments" and "Author " with its trailing space are ignored.
INSTANTIATE_TEST_SUITE_P(
    Chunks, PngText,
    ::testing::Values(
        TextCase{"key in any case", {Text("COMMENT", "one"), Text("aUTHOR", "me")}, "one", "me"},
        TextCase{"the first of each", {Text("Comment", "first"), Itxt("Comment", "second"), Text("Author", "a"),
                                       Text("Author", "b")}, "first", "a"},
        TextCase{"other keys", {Text("Comments", "no"), Text("Title", "no"), Text("Author ", "no")}, "", ""},
        TextCase{"Latin-1 and UTF-8", {Text("Comment", "\xE9t\xE9"), Itxt("Author", "été")}, "?t?", "?t?"},
        TextCase{"emoji", {Itxt("Comment", "a🙂b")}, "a?b", ""},
        TextCase{"empty text", {Text("Comment", ""), Text("Author", "")}, "", ""},
        TextCase{"author of 19 bytes", {Text("Author", "abcdefghijklmnopqrstuvwxyz")}, "",
                 "abcdefghijklmnopqrs"},
        TextCase{"author not cut inside a character", {Itxt("Author", kKanji10)}, "", Sjis("漢字漢字漢字漢字漢")},
        TextCase{"author with a last whole character", {Itxt("Author", "a" + kKanji10)}, "",
                 Sjis("a漢字漢字漢字漢字漢")},
        TextCase{"comment of 8190 bytes", {Text("Comment", std::string(9000, 'x'))}, std::string(8190, 'x'), ""},
        TextCase{"comment not cut inside a character", {Itxt("Comment", "x" + [] {
                                                                  std::string s;
                                                                  // 4100 characters are 8200 bytes in Shift-JIS,
                                                                  // enough to pass the limit of 8190 and force a cut.
                                                                  for (int i = 0; i < 4100; ++i) s += "字";
                                                                  return s;
                                                                }())},
                 "x" + [] {
                   std::string s;
                   // After the "x", 8189 bytes are left. They hold 4094 whole characters (8188
                   // bytes), so the comment ends at 8189 bytes and the last free byte stays
                   // unused.
                   for (int i = 0; i < 4094; ++i) s += Sjis("字");
                   return s;
                 }(),
                 ""}));

// ---- Indexes past the palette ----

uint32_t Adler32(const std::string& bytes) {
  // The checksum that closes a zlib stream: a is 1 plus the sum of the bytes, b the sum of all
  // values a has taken. Reducing both at each byte keeps them far from overflow.
  uint32_t a = 1, b = 0;
  for (unsigned char c : bytes) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

// A non-interlaced PNG: its header, the chunks given, and the rows (each
// behind filter byte 0) in one stored deflate block.
std::string Png(uint32_t width, uint32_t height, uint8_t colourType, uint8_t bits, const std::vector<std::string>& rows,
                const std::vector<std::string>& chunks) {
  std::string raw;
  for (const std::string& row : rows) raw += '\0' + row;
  // A stored block has a 16-bit length, so the rows with their filter bytes must stay within 65535
  // bytes in total. Larger images cannot be built with this helper.
  const uint16_t n = uint16_t(raw.size());
  // A zlib header of two bytes, then 01 for a last block that is stored, then the length and its
  // complement, low byte first. One row of 4 bytes gives n = 5, written 05 00 FA FF. The closing
  // checksum is over the uncompressed bytes and is high byte first.
  const std::string zlib = std::string("\x78\x01\x01", 3) + char(n & 0xFF) + char(n >> 8) + char(~n & 0xFF) +
                           char((~n >> 8) & 0xFF) + raw + Be32(Adler32(raw));
  std::string png = "\x89PNG\r\n\x1A\n";
  // The three zeros are the compression, filter and interlace methods; the last of them makes the
  // image non-interlaced.
  png += Chunk("IHDR", Be32(width) + Be32(height) + char(bits) + char(colourType) + std::string(3, '\0'));
  for (const std::string& c : chunks) png += c;
  // The given chunks were added before IDAT, since PLTE, tRNS and bKGD must come ahead of the
  // image data.
  return png + Chunk("IDAT", zlib) + Chunk("IEND", "");
}

struct IndexCase {
  const char* what;
  std::string row;  // 4 indexes
  int16_t depth;
  std::string delivered;
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.what; }

class PngIndexes : public ::testing::TestWithParam<IndexCase> {};

TEST_P(PngIndexes, ArePassedOnAsTheyAre) {
  const IndexCase& c = GetParam();
  test::TempDir dir;
  const std::string plte = Chunk("PLTE", "\x10\x20\x30\x40\x50\x60\x70\x80\x90");  // 3 entries
  test::WriteFile(dir / "a.png", Png(4, 1, 3, 8, {c.row}, {plte}));
  test::CaptureMessages capture;
  Opened<png::Reader> o = png::Open(dir / "a.png");
  ASSERT_NE(o.record, nullptr) << test::StatusText(o.status);
  EXPECT_EQ(o.record->depth, c.depth);
  std::vector<uint8_t> palette(768, 0);
  for (int i = 0; i < 9; ++i) palette[std::size_t(i)] = uint8_t(0x10 * (i + 1));
  EXPECT_EQ(o.record->palette, palette) << "the entries past PLTE black";
  EXPECT_EQ(test::FetchRows(*o.record, RowBytes(*o.record), 1), std::vector<std::string>{c.delivered});
  EXPECT_EQ(capture.Text(), "");
}

// Indexes 0, 15, 3, 9 still fit in nibbles and come out as 0F 39, although 15, 9 and 3 lie past
// the palette. A 16 does not fit, so the image becomes 8-bit despite its three entries, and the
// indexes pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Palette, PngIndexes,
    ::testing::Values(IndexCase{"within PLTE", test::Bytes({0, 1, 2, 1}), 4, test::Bytes({0x01, 0x21})},
                      IndexCase{"past PLTE, below 16", test::Bytes({0, 15, 3, 9}), 4, test::Bytes({0x0F, 0x39})},
                      IndexCase{"16 and more", test::Bytes({0, 16, 2, 255}), 8, test::Bytes({0, 16, 2, 255})}));

// ---- More text chunks than the library keeps ----

std::string Reason(const std::string& why) { return Sjis("PNG入力でエラー発生(" + why + ")\n"); }

// The fixture written by PIL: its first 1000 text chunks are kept, the
// comment among them; the last 500, the author among them, are read over,
// and the note says how many.
TEST(PngTextLimit, TheFirst1000OfAFileOf1500AreKept) {
  test::CaptureMessages capture;
  Opened<png::Reader> png = png::Open(kData + "/text_1500.png");
  ASSERT_NE(png.record, nullptr) << test::StatusText(png.status);
  Opened<bmp::Reader> bmp = bmp::Open(kData + "/rgb8.bmp");
  ASSERT_NE(bmp.record, nullptr);
  png::Reader& p = *png.record;
  EXPECT_EQ(Bytes(p.comment.data(), p.comment.size()), std::string("The first of 1500") + '\0');
  EXPECT_EQ(std::string(p.author), "") << "the author is the last chunk";
  EXPECT_EQ(p.note.fault, Fault::kNone);
  EXPECT_EQ(p.note.message.id, MessageId::kPngTooManyTexts);
  EXPECT_EQ(test::StatusText(p.note), Sjis("テキスト・チャンクが多すぎます(500個を読み飛ばしました)\n"));
  EXPECT_EQ(test::FetchRows(p, RowBytes(p), p.height), test::FetchRows(*bmp.record, RowBytes(*bmp.record), 13));
  EXPECT_EQ(capture.Text(), "") << "the note is the front end's to print";
}

std::string Splt() { return Chunk("sPLT", std::string("pal\0\x08", 5) + test::Bytes({1, 2, 3, 255, 0, 1})); }
// A zTXt chunk whose text is in one stored deflate block.
std::string Ztxt(const std::string& key, const std::string& latin1) {
  const uint16_t n = uint16_t(latin1.size());
  const std::string zlib = std::string("\x78\x01\x01", 3) + char(n & 0xFF) + char(n >> 8) + char(~n & 0xFF) +
                           char((~n >> 8) & 0xFF) + latin1 + Be32(Adler32(latin1));
  return Chunk("zTXt", key + std::string("\0\0", 2) + zlib);
}

// rgb8.png with the chunks put in behind its image data, ahead of IEND.
std::string Behind(const std::string& png, const std::vector<std::string>& chunks) {
  std::string out = png.substr(0, png.size() - 12);
  for (const std::string& c : chunks) out += c;
  return out + png.substr(png.size() - 12);
}

std::vector<std::string> Notes(int n) {
  std::vector<std::string> notes;
  for (int i = 0; i < n; ++i) notes.push_back(Text("Note" + std::to_string(i), "note"));
  return notes;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ManyCase {
  const char* what;
  std::vector<std::string> chunks;  // put in after rgb8.png's header
  std::string comment;
  int skipped;  // text chunks read over: the note's count
  std::vector<std::string> behind = {};  // put in behind its image data
};

void PrintTo(const ManyCase& c, std::ostream* os) { *os << c.what; }

class PngManyTexts : public ::testing::TestWithParam<ManyCase> {};

TEST_P(PngManyTexts, PastTheFirst1000AreReadOver) {
  const ManyCase& c = GetParam();
  test::TempDir dir;
  test::WriteFile(dir / "a.png", Behind(WithChunks(c.chunks), c.behind));
  test::CaptureMessages capture;
  Opened<png::Reader> o = png::Open(dir / "a.png");
  ASSERT_NE(o.record, nullptr) << test::StatusText(o.status);
  const png::Reader& r = *o.record;
  if (c.comment.empty()) {
    EXPECT_TRUE(r.comment.empty());
  } else {
    EXPECT_EQ(Bytes(r.comment.data(), r.comment.size()), c.comment + '\0');
  }
  if (c.skipped == 0) {
    EXPECT_TRUE(r.note.message.empty());
  } else {
    EXPECT_EQ(test::StatusText(r.note),
              Sjis("テキスト・チャンクが多すぎます(" + std::to_string(c.skipped) + "個を読み飛ばしました)\n"));
  }
  EXPECT_EQ(capture.Text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, PngManyTexts,
    ::testing::Values(ManyCase{"1000, all kept", Join(Notes(999), {Text("Comment", "the 1000th")}), "the 1000th", 0},
                      ManyCase{"1001, the last read over", Join(Notes(1000), {Text("Comment", "the 1001st")}), "", 1},
                      ManyCase{"zTXt and iTXt count as text",
                               Join(Join(Notes(400), std::vector<std::string>(300, Ztxt("Z", "zipped"))),
                                    Join(std::vector<std::string>(300, Itxt("I", "intl")),
                                         {Text("Comment", "the 1001st"), Ztxt("Comment", "the 1002nd")})),
                               "", 2},
                      ManyCase{"suggested palettes count too", Join({Splt()}, Join(Notes(999), {Text("Comment", "x")})),
                               "", 1},
                      ManyCase{"behind the image as ahead of it", Notes(600), "", 201,
                               Join(Notes(600), {Text("Comment", "behind")})},
                      ManyCase{"behind the image, kept", Notes(10), "behind", 0, {Text("Comment", "behind")}}));

// A text chunk read over is still read: a bad checksum, a file cut short
// inside it, a length no chunk may have refuse the file as they do in a
// chunk the library reads.
TEST(PngTextLimit, AChunkReadOverThatIsDamagedRefusesTheFile) {
  struct Case {
    const char* what;
    std::string file;
    std::string message;
  };
  std::string badCrc = Text("Comment", "past the limit");
  badCrc.back() = char(badCrc.back() ^ 1);
  const std::string thousand = WithChunks(Notes(1000));
  const std::string head = thousand.substr(0, thousand.size() - 12);  // up to IEND
  const std::string cut = Text("Comment", "past the limit, cut");
  for (const Case& c : {Case{"bad checksum", WithChunks(Join(Notes(1000), {badCrc})), Reason("invalid chunk checksum")},
                        Case{"cut short", head + cut.substr(0, cut.size() - 6), Reason("end of stream")},
                        Case{"2^31 bytes long", head + Be32(0x80000000u) + "tEXt", Reason("chunk exceeds maximum standard length")}}) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::WriteFile(dir / "a.png", c.file);
    Opened<png::Reader> o = png::Open(dir / "a.png");
    EXPECT_EQ(o.record, nullptr);
    EXPECT_EQ(o.status.fault, Fault::kRefused);
    EXPECT_EQ(test::StatusText(o.status), c.message);
  }
}

// Grey of 2 bits with a colour key: the keyed pixels take the level of the
// background, which is one of the image's levels.
TEST(PngGreyKey, KeyedPixelsTakeTheBackgroundLevel) {
  struct Case {
    std::vector<std::string> chunks;
    std::string delivered;
  };
  const std::string trns = Chunk("tRNS", test::Bytes({0, 2}));
  for (const Case& c : {Case{{trns}, test::Bytes({0x01, 0x03})},
                        Case{{trns, Chunk("bKGD", test::Bytes({0, 1}))}, test::Bytes({0x01, 0x13})},
                        Case{{Chunk("bKGD", test::Bytes({0, 1}))}, test::Bytes({0x01, 0x23})}}) {
    test::TempDir dir;
    test::WriteFile(dir / "a.png", Png(4, 1, 0, 2, {test::Bytes({0x1B})}, c.chunks));
    Opened<png::Reader> o = png::Open(dir / "a.png");
    ASSERT_NE(o.record, nullptr) << test::StatusText(o.status);
    EXPECT_EQ(o.record->depth, 4);
    EXPECT_EQ(Bytes(o.record->palette.data(), 12), test::Bytes({0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}));
    EXPECT_EQ(test::FetchRows(*o.record, 2, 1), std::vector<std::string>{c.delivered});
  }
}

// ---- Position and densities out of range ----

struct RangeCase {
  const char* what;
  std::string chunk;
  int32_t xPels, yPels;
  int16_t x, y;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.what; }

class PngRange : public ::testing::TestWithParam<RangeCase> {};

// Negative offsets go in as two's complement, so -1 is written FF FF FF FF. Unit 0 is pixels and 1
// is micrometres.
std::string Offs(int32_t x, int32_t y, uint8_t unit) {
  return Chunk("oFFs", Be32(uint32_t(x)) + Be32(uint32_t(y)) + char(unit));
}
std::string Phys(uint32_t x, uint32_t y, uint8_t unit) { return Chunk("pHYs", Be32(x) + Be32(y) + char(unit)); }

TEST_P(PngRange, KeepsOnlyWhatAPicHolds) {
  const RangeCase& c = GetParam();
  test::TempDir dir;
  test::WriteFile(dir / "a.png", WithChunks({c.chunk}));
  test::CaptureMessages capture;
  Opened<png::Reader> o = png::Open(dir / "a.png");
  ASSERT_NE(o.record, nullptr) << test::StatusText(o.status);
  EXPECT_EQ(o.record->xPelsPerMeter, c.xPels);
  EXPECT_EQ(o.record->yPelsPerMeter, c.yPels);
  EXPECT_EQ(o.record->xPos, c.x);
  EXPECT_EQ(o.record->yPos, c.y);
}

// A position is taken whole or not at all: with x = 32768 the valid y = 5 is dropped too, and both
// read -1. The limit of 32767 is that of the int16_t fields.
INSTANTIATE_TEST_SUITE_P(
    Chunks, PngRange,
    ::testing::Values(RangeCase{"corner", Offs(0, 0, 0), 0, 0, 0, 0},
                      RangeCase{"largest", Offs(32767, 32767, 0), 0, 0, 32767, 32767},
                      RangeCase{"x too large", Offs(32768, 5, 0), 0, 0, -1, -1},
                      RangeCase{"y negative", Offs(5, -1, 0), 0, 0, -1, -1},
                      RangeCase{"micrometres", Offs(5, 6, 1), 0, 0, -1, -1},
                      RangeCase{"largest density", Phys(0x7FFFFFFF, 1, 1), 0x7FFFFFFF, 1, -1, -1},
                      RangeCase{"unknown unit", Phys(3, 7, 0), 3, 7, -1, -1}));

// ---- Refusals ----

struct BadCase {
  const char* file;
  Fault fault;
  std::string message;  // as printed, Shift-JIS
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.file; }

class PngBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(PngBad, IsRefusedWithItsReason) {
  const BadCase& c = GetParam();
  test::CaptureMessages capture;
  const int fds = test::OpenFdCount();
  Opened<png::Reader> o = png::Open(kData + "/bad/" + c.file);
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, c.fault);
  EXPECT_EQ(test::StatusText(o.status), c.message);
  EXPECT_EQ(test::OpenFdCount(), fds);
  EXPECT_EQ(capture.Text(), "") << "the reader prints nothing itself";
}

INSTANTIATE_TEST_SUITE_P(
    Files, PngBad,
    ::testing::Values(BadCase{"crc_ihdr.png", Fault::kRefused, Reason("invalid chunk checksum")},
                      BadCase{"crc_idat.png", Fault::kRefused, Reason("invalid chunk checksum")},
                      BadCase{"truncated_idat.png", Fault::kRefused, Reason("end of stream")},
                      BadCase{"truncated_before_iend.png", Fault::kRefused, Reason("end of stream")},
                      BadCase{"zlib_broken.png", Fault::kRefused, Reason("IDAT stream error")},
                      BadCase{"zero_width.png", Fault::kRefused, Reason("invalid image width")},
                      // The palette that gives the indexes their colours, twice, or too late.
                      BadCase{"plte_twice.png", Fault::kRefused, Reason("duplicate PLTE chunk")},
                      BadCase{"plte_after_idat.png", Fault::kRefused, Reason("duplicate PLTE chunk")},
                      BadCase{"rgb8_plte_after_idat.png", Fault::kRefused, Reason("invalid chunk position")},
                      BadCase{"wide_40000x10.png", Fault::kRefused, Sjis("画像サイズがおかしいです(40000*10)\n")},
                      BadCase{"tall_10x40000.png", Fault::kRefused, Sjis("画像サイズがおかしいです(10*40000)\n")},
                      BadCase{"wide_32768x1.png", Fault::kRefused, Sjis("画像サイズがおかしいです(32768*1)\n")}));

TEST(PngRefusal, ComesFromTheHeaderBeforeAnyPixelIsRead) {
  // The 40000 × 10 file cut right behind its header: refused for its size,
  // not for the image data it lacks.
  test::TempDir dir;
  test::WriteFile(dir / "a.png", test::ReadFile(kData + "/bad/wide_40000x10.png").substr(0, 33));
  Opened<png::Reader> o = png::Open(dir / "a.png");
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(test::StatusText(o.status), Sjis("画像サイズがおかしいです(40000*10)\n"));
}

TEST(PngRefusal, ABadChecksumInAnAncillaryChunkToo) {
  std::string text = Text("Comment", "hello");
  text.back() = char(text.back() ^ 1);
  test::TempDir dir;
  test::WriteFile(dir / "a.png", WithChunks({text}));
  Opened<png::Reader> o = png::Open(dir / "a.png");
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(test::StatusText(o.status), Reason("invalid chunk checksum"));
}

TEST(PngRefusal, AMissingFileIsReportedByFileOpen) {
  test::TempDir dir;
  test::CaptureMessages capture;
  Opened<png::Reader> o = png::Open(dir / "none.png");
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, Fault::kOpenFailed);
  EXPECT_EQ(capture.Text(), "") << "the open prints nothing";
  EXPECT_EQ(test::StatusText(o.status), Sjis(dir / "none.png" + " をオープンできないよお(T^T): No such file or directory\n"));
}

// ---- The allocation seam ----

class PngAllocation : public ::testing::TestWithParam<const char*> {};

// Every allocation of the open in turn fails, the library's own among them:
// the open fails cleanly (no descriptor left open, nothing leaked, which the
// sanitizer build checks) with the message of what failed, until there are
// no more allocations to fail and it opens.
TEST_P(PngAllocation, EachFailureEndsTheOpenCleanly) {
  const std::string path = kData + "/" + GetParam();
  Opened<png::Reader> whole = png::Open(path);
  ASSERT_NE(whole.record, nullptr);
  const std::vector<std::string> rows = test::FetchRows(*whole.record, RowBytes(*whole.record), whole.record->height);
  const std::string oom = Reason("out of memory");
  const std::string imageFail =
      test::MemFailMessage(uint32_t(whole.record->height), uint32_t(whole.record->heldRowBytes));
  int imageFailures = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    test::CaptureMessages capture;
    const int fds = test::OpenFdCount();
    alloc_seam::FailAt(n);
    Opened<png::Reader> o = png::Open(path);
    const long made = alloc_seam::Count();
    alloc_seam::Reset();
    if (made < n) {
      ASSERT_NE(o.record, nullptr) << test::StatusText(o.status);
      EXPECT_EQ(capture.Text(), "");
      EXPECT_EQ(test::FetchRows(*o.record, RowBytes(*o.record), o.record->height), rows);
      EXPECT_GT(n, 3) << "the record, the library's context and the image at least";
      break;
    }
    EXPECT_EQ(o.record, nullptr);
    EXPECT_EQ(o.status.fault, Fault::kNoRecord);
    const std::string printed = capture.Text() + test::StatusText(o.status);
    if (printed == imageFail) ++imageFailures;
    EXPECT_TRUE(printed == oom || printed == imageFail || printed.find("(T^T)") != std::string::npos) << test::Utf8(printed);
    EXPECT_EQ(test::OpenFdCount(), fds);
    ASSERT_LT(n, 10000) << "the open never succeeds";
  }
  EXPECT_EQ(imageFailures, 1) << "the image's buffer is one allocation";
}

INSTANTIATE_TEST_SUITE_P(Files, PngAllocation,
                         ::testing::Values("rgb8.png", "pal8_200_adam7.png", "grey1_adam7.png", "text_itxt_zip.png",
                                           "meta_all.png", "rgba16_bkgd.png"));

// ---- Large images: rows given back as they are delivered ----

class PngLarge : public ::testing::Test {
 protected:
  // A PNG and its BMP written by PIL, w × h pixels of a pattern that
  // changes along rows and columns.
  // RGB, or quantized to a palette of 200 (the BMP's palette filled up to
  // 256 entries); interlaced by ImageMagick, since PIL writes no Adam7.
  void Make(const std::string& mode, int w, int h, bool interlace) {
    // The palette is filled with black up to 768 bytes so that the BMP has the 256 entries the PNG
    // reader delivers. Interlacing is for "RGB" only: color-type=2 keeps ImageMagick from choosing
    // a palette but makes every image truecolour, so a "P" image would no longer match the depth
    // of its BMP.
    const std::string script =
        "import subprocess, sys\n"
        "from PIL import Image\n"
        "d = sys.argv[1]\n"
        "w, h = " + std::to_string(w) + ", " + std::to_string(h) + "\n"
        "im = Image.new('RGB', (w, h))\n"
        "im.putdata([((x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255) for y in range(h) for x in range(w)])\n"
        "if '" + mode + "' == 'P':\n"
        "    im = im.quantize(200)\n"
        "    pal = im.getpalette()\n"
        "    im.putpalette(pal + [0] * (768 - len(pal)))\n"
        "im.save(d + '/big.bmp')\n"
        "im.save(d + '/flat.png')\n"
        "if " + (interlace ? "True" : "False") + ":\n"
        "    subprocess.run(['/usr/bin/convert', d + '/flat.png', '-interlace', 'PNG', '-define',\n"
        "                    'png:color-type=2', d + '/big.png'], check=True)\n"
        "else:\n"
        "    im.save(d + '/big.png')\n";
    test::WriteFile(dir_ / "make.py", script);
    test::RunResult r = test::RunProgram("/usr/bin/python3", {dir_ / "make.py", dir_.path()}, dir_.path());
    ASSERT_EQ(r.exitCode, 0) << r.out;
  }
  test::TempDir dir_;
};

TEST_F(PngLarge, RowsStayRightWhileTheImageIsGivenBack) {
  struct Kind {
    const char* mode;
    bool interlace;
  };
  for (const Kind k : {Kind{"RGB", false}, Kind{"P", false}, Kind{"RGB", true}}) {
    {
      SCOPED_TRACE(std::string(k.mode) + (k.interlace ? " interlaced" : ""));
      Make(k.mode, 1000, 700, k.interlace);
      Opened<png::Reader> p = png::Open(dir_ / "big.png");
      ASSERT_NE(p.record, nullptr) << test::StatusText(p.status);
      Opened<bmp::Reader> b = bmp::Open(dir_ / "big.bmp");
      ASSERT_NE(b.record, nullptr);
      ASSERT_EQ(p.record->depth, b.record->depth);
      if (p.record->depth <= 8) {
        EXPECT_EQ(p.record->palette, b.record->palette);
      }
      std::vector<std::string> rows = test::FetchRows(*p.record, RowBytes(*p.record), 400);
      // The rows delivered no longer take memory: the pages above the last
      // of them are given back in steps of 256 KB, and are not resident.
      const std::uintptr_t page = platform::PageSize();
      const std::size_t delivered = p.record->firstRow + 400 * p.record->stride;
      EXPECT_LE(p.record->releasedTo, delivered);
      EXPECT_GE(p.record->releasedTo + (std::size_t(256) << 10) + page, delivered);
      const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(p.record->pixels.get());
      const std::uintptr_t from = (base + page - 1) & ~(page - 1);
      const std::uintptr_t to = base + p.record->releasedTo;
      ASSERT_GT(to, from);
      std::vector<unsigned char> resident((to - from) / page);
      ASSERT_EQ(mincore(reinterpret_cast<void*>(from), to - from, resident.data()), 0);
      EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char c) { return c & 1; }), 0);
      const std::vector<std::string> rest = test::FetchRows(*p.record, RowBytes(*p.record), 300);
      rows.insert(rows.end(), rest.begin(), rest.end());
      EXPECT_EQ(rows, test::FetchRows(*b.record, RowBytes(*b.record), 700));
      EXPECT_GE(p.record->releasedTo + std::size_t(4096) * 2, p.record->pixelsSize)
          << "the pages behind the last row are given back";
    }
  }
}

}  // namespace
}  // namespace tovix
