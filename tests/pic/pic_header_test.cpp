/*
 * Checks the header bytes that pic::Open leaves in the writer's buffer, and the status it returns
 * when opening fails. A test describes its image and options in PicArgs, opens a record through
 * Open or OpenAt, and compares what Collected returns with bytes worked out by hand for TYPE 0 or
 * TYPE 15. The fixture supplies one temporary path, which tests reuse for successive records.
 * Failures are forced with a seam that makes the nth allocation fail, or with a path that cannot
 * be opened or written, while captured messages show what was printed.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>

#include "common/mem.h"
#include "pic/pic_test_util.h"
#include "pic/pic_writer.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Hex;

// The header bytes pic::Open has collected (no header here fills the buffer).
std::string Collected(const pic::Writer& w) {
  // Eight free bits mean no partial byte is waiting in the accumulator, so the buffer alone is the
  // whole header.
  EXPECT_EQ(w.bitsLeft, 8);
  // The length is passed because headers contain zero bytes, at which a plain C string would stop.
  return std::string(reinterpret_cast<const char*>(w.buf.data()), w.bufFill);
}

class Header : public ::testing::Test {
 protected:
  // Drops the status and keeps the record, which is null on failure, so callers assert it before
  // reading the buffer.
  std::unique_ptr<pic::Writer> Open(const test::PicArgs& a, int16_t width = 640, int16_t height = 400) {
    return OpenAt(path, a, width, height).record;
  }
  // The record or the reason, with the file at name.
  static Opened<pic::Writer> OpenAt(const std::string& name, const test::PicArgs& a, int16_t width = 640,
                                   int16_t height = 400) {
    return pic::Open(name, test::WriterImageOf(a, width, height), test::WriterOptionsOf(a));
  }
  // A palette whose entry i is red i, green 255 - i, blue i * 7.
  static std::array<uint8_t, 768> Ramp() {
    std::array<uint8_t, 768> p{};
    for (int i = 0; i < 256; ++i) {
      p[i * 3] = uint8_t(i);
      p[i * 3 + 1] = uint8_t(255 - i);
      // The product wraps at 256, so entry 37 has blue 259 - 256 = 3. Three different ramps make a
      // swapped channel show up.
      p[i * 3 + 2] = uint8_t(i * 7);
    }
    return p;
  }
  test::TempDir dir;
  // Must stay below dir, since members are initialised in declaration order and this one is built
  // from it.
  std::string path = dir / "out.pic";
};

TEST_F(Header, Type0EightBitWithItsPaletteWords) {
  std::array<uint8_t, 768> pal = Ramp();
  test::CaptureMessages capture;
  auto w = Open({.depth = 8, .palette = pal.data()});
  ASSERT_TRUE(w);
  // The explicit length 10 keeps the zeros in the literal. After the 1A that ends the text come a
  // zero byte, the mode word 0, depth 8, width 0x0280 = 640 and height 0x0190 = 400, high bytes
  // first.
  std::string expected = "PIC/MM/XSS/:" + std::string("\x1A\x00\x00\x00\x00\x08\x02\x80\x01\x90", 10);
  for (int i = 0; i < 256; ++i) {
    int r = i, g = 255 - i, b = (i * 7) & 0xFF;
    // Green lands in bits 15 to 11, red in 10 to 6 and blue in 5 to 1, with bit 0 left at zero.
    // Entry 8 has red 8, green 247 and blue 56, giving 0xF000 + 0x40 + 0x0E = 0xF04E.
    uint16_t word = uint16_t((g & 0xF8) * 256 + (r & 0xF8) * 8 + (b & 0xF8) / 4);
    expected += char(word >> 8);
    expected += char(word & 0xFF);
  }
  EXPECT_EQ(Hex(Collected(*w)), Hex(expected));
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(w->mode, 0);
  EXPECT_TRUE(w->convRow.empty());
}

TEST_F(Header, PaletteWordTakesTheTopFiveBitsOfGreenRedBlue) {
  std::array<uint8_t, 48> pal{0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x12, 0x34, 0x56};
  auto w = Open({.depth = 4, .aspectX = 6, .aspectY = 5, .palette = pal.data()});
  ASSERT_TRUE(w);
  std::string h = Collected(*w);
  // The sum is "PIC", the nine characters of "/MM/XSN/:", ten fixed bytes and sixteen palette
  // words, so the palette starts at offset 22.
  ASSERT_EQ(h.size(), 3 + 9 + 10 + 32u);
  // Pure red gives 0xF8 * 8 = 07C0, pure green F800 and pure blue 0xF8 / 4 = 003E. The entry 12 34
  // 56 is cut to 10 30 50 and gives 0x3000 + 0x80 + 0x14 = 3094.
  EXPECT_EQ(Hex(h.substr(22, 10)), "07 C0 F8 00 00 3E 30 94 00 00");
}

TEST_F(Header, Type15FullColourHasNoTagsAndNoPalette) {
  test::CaptureMessages capture;
  auto w = Open({.depth = 24, .type0 = 0}, 640, 480);
  ASSERT_TRUE(w);
  // Mode 000F, depth 0018, width 0280 and height 01E0 are followed by the position, FF FF twice
  // when none is given, and one byte for each aspect term: 19 bytes in all.
  EXPECT_EQ(Hex(Collected(*w)), "50 49 43 1A 00 00 0F 00 18 02 80 01 E0 FF FF FF FF 01 01");
  EXPECT_EQ(capture.Text(), "");
  EXPECT_TRUE(w->convRow.empty());
}

TEST_F(Header, Type15PositionIsWrittenAsGiven) {
  auto w = Open({.depth = 16, .type0 = 0, .x = 12345, .y = 0, .aspectX = 3, .aspectY = 2}, 1, 1000);
  ASSERT_TRUE(w);
  // Position 12345 is 3039 in hex, and a zero y is kept, although a zero coordinate suppresses the
  // position tag in TYPE 0. The ratio 3:2 is 150 percent, which gives mode 1F.
  EXPECT_EQ(Hex(Collected(*w)), "50 49 43 1A 00 00 1F 00 10 00 01 03 E8 30 39 00 00 03 02");
}

TEST_F(Header, Type15PaletteBitFieldsInGreenRedBlueOrder) {
  std::array<uint8_t, 768> pal = Ramp();
  for (int16_t b : {1, 3, 5, 8}) {
    auto w = Open({.depth = 8, .type0 = 0, .palBits = b, .palette = pal.data()});
    ASSERT_TRUE(w);
    std::string h = Collected(*w);
    // 768 values of b bits make 96 * b bytes exactly, so no width needs padding. The 20 bytes
    // before them are the fixed header and the width byte.
    ASSERT_EQ(h.size(), 20 + 96u * b) << "256 entries of 3 × " << b << " bits";
    EXPECT_EQ(uint8_t(h[19]), b);
    std::string bits = test::BitsOf(h.substr(20));
    std::string want;
    for (int i = 0; i < 256; ++i) {
      for (int c : {1, 0, 2}) {
        uint8_t v = pal[i * 3 + c];
        // Takes the top b bits of the channel, highest first: with b = 3 these are bits 7, 6 and
        // 5.
        for (int k = 7; k > 7 - b; --k) want += (v >> k & 1) ? '1' : '0';
      }
    }
    EXPECT_EQ(bits, want) << "b = " << b;
    w.reset();
  }
}

TEST_F(Header, PaletteWidthOutsideOneToEightMeansEight) {
  std::array<uint8_t, 768> pal = Ramp();
  // 0 and 9 are the nearest values outside the range. The debug level is there to admit depth 4 as
  // TYPE 15.
  for (int16_t b : {0, 9, -1, 100}) {
    auto w = Open({.depth = 4, .type0 = 0, .palBits = b, .palette = pal.data(), .debugLevel = 1});
    ASSERT_TRUE(w);
    std::string h = Collected(*w);
    ASSERT_EQ(h.size(), 20 + 48u);
    EXPECT_EQ(uint8_t(h[19]), 8);
    // With whole bytes the first two ramp entries read green, red, blue: FF 00 00, then FE 01 07.
    EXPECT_EQ(Hex(h.substr(20, 6)), "FF 00 00 FE 01 07");
  }
}

TEST_F(Header, MissingPaletteIsReportedAndWrittenAsZeros) {
  struct Case {
    int16_t depth, type0;
    // Counts the width byte too for TYPE 15: 769 is 1 + 256 * 3, and 49 is 1 + 16 * 3.
    std::size_t paletteBytes;
  };
  for (Case c : {Case{8, 1, 512}, Case{4, 1, 32}, Case{8, 0, 769}, Case{4, 0, 49}}) {
    test::CaptureMessages capture;
    // -z admits TYPE 15 at depth 4.
    auto w = Open({.depth = c.depth, .type0 = c.type0, .aspectX = 1, .aspectY = 2, .debugLevel = 1});
    ASSERT_TRUE(w);
    std::string h = Collected(*w);
    // Without this check the subtraction below could wrap round on a header that is too short.
    ASSERT_GE(h.size(), c.paletteBytes);
    // Steps over the TYPE 15 width byte, which is not zero even when the palette is missing.
    std::string palette = h.substr(h.size() - c.paletteBytes + (c.type0 ? 0 : 1));
    EXPECT_EQ(palette, std::string(palette.size(), '\0')) << c.depth << " " << c.type0;
    EXPECT_EQ(capture.Text(), test::Sjis("パレット・データがありません！\n"));
  }
}

TEST_F(Header, DepthsWithoutPaletteNeedNone) {
  for (int16_t type0 : {0, 1}) {
    for (int16_t depth : {15, 16, 24}) {
      test::CaptureMessages capture;
      auto w = Open({.depth = depth, .type0 = type0});
      ASSERT_TRUE(w);
      EXPECT_EQ(capture.Text(), "");
      // TYPE 0 has twelve characters, "PIC/MM/XSS/:", before its ten fixed bytes. TYPE 15 has no
      // tag here and ends after the aspect bytes.
      EXPECT_EQ(Collected(*w).size(), type0 ? 12 + 10u : 19u);
    }
  }
}

struct ModeCase {
  int16_t aspectX, aspectY;
  uint16_t mode;
};

class ModeWord : public Header, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeWord, FollowsTheAspectRatio) {
  ModeCase c = GetParam();
  auto w = Open({.depth = 24, .type0 = 0, .aspectX = c.aspectX, .aspectY = c.aspectY});
  ASSERT_TRUE(w);
  std::string h = Collected(*w);
  // The mode is a two-byte field right after the 1A and a zero byte, so even 255 has a zero high
  // byte.
  EXPECT_EQ(Hex(h.substr(5, 2)), Hex(std::string{char(0), char(c.mode)}));
  EXPECT_EQ(w->mode, c.mode);
  // A ratio with a zero term is 1:1.
  bool zero = c.aspectX == 0 || c.aspectY == 0;
  // Each term is written as its low byte while the mode comes from the full values: 300:299 is
  // stored as 44 and 43 but still counts as nearly square.
  EXPECT_EQ(uint8_t(h[17]), zero ? 1 : uint8_t(c.aspectX));
  EXPECT_EQ(uint8_t(h[18]), zero ? 1 : uint8_t(c.aspectY));
}

// The mode follows 100 * x / y: 90 to 110 gives 15, 125 to 180 gives 31 and other ratios give 255.
// The pairs 89/90, 110/111, 124/125 and 180/181 pin both ends of each range. Two negative terms
// cancel, while a single one gives 255.
INSTANTIATE_TEST_SUITE_P(Boundaries, ModeWord,
                         ::testing::Values(ModeCase{89, 100, 255}, ModeCase{90, 100, 15},
                                           ModeCase{110, 100, 15}, ModeCase{111, 100, 255},
                                           ModeCase{124, 100, 255}, ModeCase{125, 100, 31},
                                           ModeCase{180, 100, 31}, ModeCase{181, 100, 255},
                                           ModeCase{0, 5, 15}, ModeCase{5, 0, 15}, ModeCase{7, 7, 15},
                                           ModeCase{300, 299, 15}, ModeCase{-1, 1, 255},
                                           ModeCase{1, -1, 255}, ModeCase{-3, -3, 15},
                                           ModeCase{1, 2, 255}, ModeCase{2, 1, 255}));

struct TagCase {
  int16_t depth, x, y, aspectX, aspectY;
  const char* author;
  // The text expected between "PIC" and the 1A byte, empty when no tag applies.
  const char* tags;
};

class Tags : public Header, public ::testing::WithParamInterface<TagCase> {};

TEST_P(Tags, Type0TagBlock) {
  TagCase c = GetParam();
  test::CaptureMessages capture;  // no palette
  auto w = Open({.depth = c.depth, .x = c.x, .y = c.y, .aspectX = c.aspectX, .aspectY = c.aspectY,
                 .author = c.author});
  ASSERT_TRUE(w);
  std::string h = Collected(*w);
  // No comment is passed and no expected tag holds 1A, so the first one found ends the tag block.
  std::size_t end = h.find('\x1A');
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(h.substr(3, end - 3), c.tags);
}

// Ratios below 75 percent give MY, and 75 to 119 give XSS except at 4 bits, which instead gets XSN
// from 120 up. XY needs both coordinates above zero and keeps their last four decimal digits, so
// 12345 becomes 2345. For AU the unprintable bytes become underscores, those at the ends are
// dropped along with blanks, and 18 characters are kept. That cut comes before the trailing blanks
// go, as "abc" shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tags,
    ::testing::Values(
        TagCase{8, -1, -1, 1, 1, nullptr, "/MM/XSS/:"},
        TagCase{4, -1, -1, 1, 1, nullptr, ""},
        TagCase{4, -1, -1, 6, 5, nullptr, "/MM/XSN/:"},
        TagCase{8, -1, -1, 74, 100, nullptr, "/MM/MY/:"},
        TagCase{4, -1, -1, 74, 100, nullptr, "/MM/MY/:"},
        TagCase{8, -1, -1, 75, 100, nullptr, "/MM/XSS/:"},
        TagCase{4, -1, -1, 75, 100, nullptr, ""},
        TagCase{8, -1, -1, 119, 100, nullptr, "/MM/XSS/:"},
        TagCase{4, -1, -1, 120, 100, nullptr, "/MM/XSN/:"},
        TagCase{8, -1, -1, 120, 100, nullptr, ""},
        TagCase{16, -1, -1, -5, 1, nullptr, "/MM/MY/:"},
        TagCase{8, 0, 50, 120, 100, nullptr, ""},
        TagCase{8, 50, 0, 120, 100, nullptr, ""},
        TagCase{8, 50, -7, 120, 100, nullptr, ""},
        TagCase{8, 1, 1, 120, 100, nullptr, "/MM/XY00010001/:"},
        TagCase{8, 12345, 7, 120, 100, nullptr, "/MM/XY23450007/:"},
        TagCase{8, 640, 400, 1, 1, nullptr, "/MM/XY06400400/XSS/:"},
        TagCase{8, -1, -1, 120, 100, "  ab\td  ", "/MM/AUab_d/:"},
        TagCase{8, -1, -1, 120, 100, "\x82\xA0\x82\xA2\x88\x9F", ""},  // あい亜
        // Second bytes in the ASCII range stay as letters.
        TagCase{8, -1, -1, 120, 100, "\x83\x65\x83\x58\x83\x67", "/MM/AUe_X_g/:"},
        TagCase{8, -1, -1, 120, 100, "\x83\x65X\x83\x58", "/MM/AUeX_X/:"},
        TagCase{8, -1, -1, 120, 100, "a b\x7F" "c", "/MM/AUa b_c/:"},
        TagCase{8, -1, -1, 120, 100, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "/MM/AUABCDEFGHIJKLMNOPQR/:"},
        TagCase{8, -1, -1, 120, 100, "abc               xyz", "/MM/AUabc/:"},
        TagCase{8, -1, -1, 120, 100, "", ""},
        TagCase{8, -1, -1, 120, 100, " \t\r\n ", ""},
        TagCase{8, 9999, 9999, 1, 1, "ABCDEFGHIJKLMNOPQR",
                "/MM/XY99999999/XSS/AUABCDEFGHIJKLMNOPQR/:"}));

// Position and aspect would produce XY and MY tags in TYPE 0. Here they go only into the fixed
// fields, as 00 0A 00 14 and 01 02, and the final 08 is the palette width.
TEST_F(Header, Type15CarriesOnlyTheAuthorTag) {
  std::array<uint8_t, 768> pal{};
  auto w = Open({.depth = 8, .type0 = 0, .x = 10, .y = 20, .aspectX = 1, .aspectY = 2,
                 .palette = pal.data(), .author = " Tom "});
  ASSERT_TRUE(w);
  std::string h = Collected(*w);
  EXPECT_EQ(h.substr(0, 14), "PIC/MM/AUTom/:");
  EXPECT_EQ(Hex(h.substr(14, 17)), "1A 00 00 FF 00 08 02 80 01 90 00 0A 00 14 01 02 08");
}

TEST_F(Header, CommentIsCutAtZeroOrEofByte) {
  auto w = Open({.depth = 16, .aspectX = 120, .aspectY = 100, .comment = "one\x1Atwo", .author = "me"});
  ASSERT_TRUE(w);
  std::string h = Collected(*w);
  // The comment follows the closing colon of the tags, and "two" is lost. 16 characters and ten
  // fixed bytes make 26.
  EXPECT_EQ(Hex(h), Hex(std::string("PIC/MM/AUme/:one\x1A\x00\x00\x00\x00\x10\x02\x80\x01\x90", 26)));
  // Closes the file first: plain assignment would run Open on the same path while the old record
  // still held it.
  w.reset();
  w = Open({.depth = 24, .type0 = 0, .comment = "tail\n"});
  ASSERT_TRUE(w);
  EXPECT_EQ(Collected(*w).substr(0, 10), std::string("PICtail\n\x1A\x00", 10));
}

// Depths above 16 become 16 and those from 9 to 15 become 15, while 4 and 8 stay. Later code must
// read the depth from the record, not from the options.
TEST_F(Header, Type0LowersTheDepthAndTheRecordKeepsIt) {
  struct Case {
    int16_t asked, written;
  };
  for (Case c : {Case{24, 16}, Case{32, 16}, Case{17, 16}, Case{12, 15}, Case{9, 15}, Case{14, 15},
                 Case{15, 15}, Case{16, 16}, Case{8, 8}, Case{4, 4}}) {
    test::CaptureMessages capture;
    auto w = Open({.depth = c.asked, .aspectX = 120, .aspectY = 100}, 5, 3);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->depth, c.written);
    std::string h = Collected(*w);
    std::size_t end = h.find('\x1A');
    ASSERT_NE(end, std::string::npos);
    // The depth word follows the 1A, a zero byte and the two mode bytes, hence the offset of 4.
    EXPECT_EQ(Hex(h.substr(end + 4, 2)), Hex(std::string{char(0), char(c.written)})) << c.asked;
    // Three bytes for each of the five pixels, decided by the lowered depth, so a request for 24
    // bits has a row as well.
    EXPECT_EQ(w->convRow.size(), c.written >= 12 && c.written <= 16 ? 15u : 0u) << c.asked;
  }
}

TEST_F(Header, ConversionRowOnlyForTwelveToSixteenBits) {
  for (int16_t depth : {4, 8, 12, 15, 16, 24}) {
    std::array<uint8_t, 768> pal{};
    auto w = Open({.depth = depth, .type0 = 0, .palette = pal.data(), .debugLevel = 1}, 7, 2);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->depth, depth);
    // Seven pixels of three bytes make 21. TYPE 15 keeps 24 bits as they are and needs no row.
    EXPECT_EQ(w->convRow.size(), depth >= 12 && depth <= 16 ? 21u : 0u) << depth;
  }
}

TEST_F(Header, Type0RowLimit) {
  test::CaptureMessages capture;
  auto w = Open({.depth = 8}, 16, 512);
  EXPECT_TRUE(w);
  w.reset();
  EXPECT_EQ(capture.Text(), test::Sjis("パレット・データがありません！\n"));
  ASSERT_TRUE(test::FileExists(path));
  // Removes the file of the accepted image, so that the check after the refusal speaks only of the
  // refused one.
  std::remove(path.c_str());

  test::CaptureMessages refused;
  Opened<pic::Writer> r = OpenAt(path, {.depth = 8}, 16, 513);
  EXPECT_FALSE(r.record);
  EXPECT_EQ(r.status.fault, Fault::kRefused);
  EXPECT_EQ(test::StatusText(r.status), test::Sjis("513行以上ある画像は TYPE 0 の(a)picに変換できません.\n"));
  EXPECT_EQ(refused.Text(), "") << "the caller prints the refusal";
  EXPECT_FALSE(test::FileExists(path));
  EXPECT_TRUE(Open({.depth = 24, .type0 = 0}, 16, 32767)) << "TYPE 15 has no row limit";
}

TEST_F(Header, Type15RefusesSixteenAnd4096Colours) {
  for (int16_t depth : {4, 12}) {
    test::CaptureMessages capture;
    alloc_seam::FailAt(1);  // the refusal comes before any allocation
    Opened<pic::Writer> r = OpenAt(path, {.depth = depth, .type0 = 0});
    EXPECT_FALSE(r.record);
    EXPECT_EQ(r.status.fault, Fault::kRefused);
    EXPECT_EQ(test::StatusText(r.status), test::Sjis("16色,4096色画像は拡張PICに変換できません\n"));
    EXPECT_EQ(capture.Text(), "");
    EXPECT_FALSE(test::FileExists(path));
    // Zero shows that the armed failure was never reached.
    EXPECT_EQ(alloc_seam::Count(), 0);
  }
}

// The level counts as a switch, so a negative one works too. Depth 4 brings a palette width byte
// as byte 20, while depth 12 has no palette and stops at 19.
TEST_F(Header, AnyDebugLevelAdmitsThemAsType15) {
  for (int16_t level : {1, 2, -1}) {
    std::array<uint8_t, 48> pal{};
    auto w = Open({.depth = 4, .type0 = 0, .palette = pal.data(), .debugLevel = level}, 2, 2);
    ASSERT_TRUE(w);
    EXPECT_EQ(Hex(Collected(*w).substr(0, 20)), "50 49 43 1A 00 00 0F 00 04 00 02 00 02 FF FF FF FF 01 01 08");
    w.reset();
    w = Open({.depth = 12, .type0 = 0, .debugLevel = level}, 2, 2);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->depth, 12);
    EXPECT_EQ(Collected(*w).size(), 19u);
    w.reset();
  }
}

TEST_F(Header, RecordThatCannotBeAllocatedCreatesNoFile) {
  test::CaptureMessages capture;
  alloc_seam::FailAt(1);
  // 600 rows would be refused as TYPE 0 as well, so the fault returned tells which check runs
  // first.
  Opened<pic::Writer> r = OpenAt(path, {.depth = 8}, 16, 600);
  EXPECT_FALSE(r.record);
  EXPECT_EQ(r.status.fault, Fault::kNoRecord) << "the record comes before the row limit";
  EXPECT_EQ(capture.Text(), "") << "nothing is printed";
  EXPECT_EQ(test::StatusText(r.status), test::Sjis("必要なメモリ(1*" + std::to_string(sizeof(pic::Writer)) +
                                        ")を確保できないよお(T^T)\n"));
  EXPECT_FALSE(test::FileExists(path));
}

TEST_F(Header, FileThatCannotBeOpened) {
  test::CaptureMessages capture;
  std::string bad = dir / "no/such/dir.pic";
  Opened<pic::Writer> r = OpenAt(bad, {.depth = 8}, 4, 4);
  EXPECT_FALSE(r.record);
  EXPECT_EQ(r.status.fault, Fault::kOpenFailed);
  EXPECT_EQ(capture.Text(), "") << "nothing is printed";
  // The name is joined on unconverted, and only the message after it is expected in Shift_JIS.
  EXPECT_EQ(test::StatusText(r.status), bad + test::Sjis(" をオープンできないよお(T^T): No such file or directory\n"));
}

// The output buffer (allocation 2) and the conversion row (allocation 3, at
// 12 to 16 bits; TYPE 0 writes 24 bits as 16) that cannot be had: out of
// memory after MemAlloc's message, the file created and empty.
TEST_F(Header, BuffersThatCannotBeAllocatedAreOutOfMemory) {
  struct Case {
    long nth;
    int16_t depth;
    const char* what;
  };
  // 24 bits as TYPE 0 reach the third allocation just as 16 bits do, asking for 640 pixels of 3
  // bytes.
  for (Case c : {Case{2, 8, "(1*16384)"}, Case{2, 24, "(1*16384)"}, Case{3, 16, "(640*3)"},
                 Case{3, 24, "(640*3)"}}) {
    SCOPED_TRACE(std::to_string(c.nth) + " " + std::to_string(c.depth));
    std::remove(path.c_str());
    test::CaptureMessages capture;
    alloc_seam::FailAt(c.nth);
    Opened<pic::Writer> r = OpenAt(path, {.depth = c.depth}, 640, 400);
    // Disarms the seam before the checks and the next case.
    alloc_seam::Reset();
    EXPECT_FALSE(r.record);
    EXPECT_EQ(r.status.fault, Fault::kOutOfMemory);
    EXPECT_EQ(capture.Text(), "") << "nothing is printed";
    EXPECT_EQ(test::StatusText(r.status), test::Sjis(std::string("必要なメモリ") + c.what + "を確保できないよお(T^T)\n"));
    EXPECT_EQ(test::ReadFile(path), "");
  }
}

// A comment longer than the buffer is written while the header is: a file
// that takes nothing fails there, and pic::Open reports the write error with
// nothing printed after the failed write (no missing-palette message, no
// allocation of the conversion row).
TEST_F(Header, HeaderThatCannotBeWritten) {
  // Larger than the 16384-byte buffer but smaller than two, so the header causes exactly one
  // write.
  const std::string comment(20000, 'c');
  for (int16_t level : {0, 2}) {
    for (int16_t depth : {8, 16}) {
      SCOPED_TRACE(std::to_string(level) + " " + std::to_string(depth));
      test::CaptureMessages capture;
      // Restarts the count, which would otherwise include the successful open of the previous
      // round.
      alloc_seam::Reset();
      Opened<pic::Writer> r =
          OpenAt("/dev/full", {.depth = depth, .comment = comment.c_str(), .debugLevel = level}, 16, 4);
      EXPECT_EQ(alloc_seam::Count(), 2) << "record and buffer";
      EXPECT_FALSE(r.record);
      EXPECT_EQ(r.status.fault, Fault::kWriteFailed);
      EXPECT_EQ(r.status.sysError, ENOSPC);
      EXPECT_EQ(test::StatusText(r.status), test::Sjis("PIC出力で書込みエラー: No space left on device\n"));
      EXPECT_EQ(capture.Text(), level == 2 ? "write 16384->0\n" : "");

      // Into a file that takes it, the same header is written and, at 8
      // bits without a palette, reported.
      test::CaptureMessages written;
      auto w = OpenAt(path, {.depth = depth, .comment = comment.c_str(), .debugLevel = level}, 16, 4).record;
      ASSERT_TRUE(w);
      // The trace comes before the palette message because the comment precedes the palette in the
      // header. What is left after the first 16384 bytes stays in the buffer and is not traced.
      EXPECT_EQ(written.Text(), (level == 2 ? std::string("write 16384->16384\n") : "") +
                                    (depth == 8 ? test::Sjis("パレット・データがありません！\n") : ""));
      w.reset();
    }
  }
}

TEST_F(Header, CloseWritesNothing) {
  auto w = Open({.depth = 24, .type0 = 0});
  ASSERT_TRUE(w);
  // Makes sure there was something to lose, or the empty file below would prove nothing.
  EXPECT_GT(w->bufFill, 0);
  w.reset();
  EXPECT_EQ(test::ReadFile(path), "") << "a stream that was never ended loses its buffer";
}

}  // namespace
}  // namespace tovix
