/*
 * Builds PMT files byte by byte, writes them to a temporary directory and checks what pmt::Open
 * makes of them. A PmtHeader goes through Head and File to become a whole file: 64 header bytes, a
 * 768-byte palette when the depth is 8 or less, then pixel rows, so pixels begin at 832 or at 64.
 * The open hands back a record, or a null record with a status that holds the fault and its
 * message; the reader prints nothing itself. On an opened record the tests look at fields, palette
 * and comment, and fetch rows to show that the stream still stands at the pixel data. The last
 * tests make the allocations fail in turn and destroy a record that was never opened.
 */
#include "readers/pmt_reader.h"

#include <stdio_ext.h>

#include <gtest/gtest.h>

#include <cstring>

#include "readers/reader_test_util.h"
#include "app/print.h"
#include "app/texts.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Bytes;
using test::Le16;
using test::Le32;
using test::Sjis;

// The defaults describe a valid 2*1 image of 8 bits without a comment, so two pixel bytes complete
// it and a test sets only the fields it is about.
struct PmtHeader {
  std::string id = "Pm";
  int depth = 8;
  uint16_t width = 2;
  uint16_t height = 1;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t aspectX = 0;
  uint16_t aspectY = 0;
  uint32_t commentOffset = 0;
  std::string author;  // up to 19 bytes, padded with zeros
  uint16_t time = 0;
  uint16_t date = 0;
};

// The 64-byte header; the ignored bytes are nonzero to show they are ignored.
std::string Head(const PmtHeader& h) {
  // Padding to exactly 19 bytes keeps the fields behind the author in place: the filler 0xDD at
  // 43, the time at 44, the date at 46.
  std::string author = h.author;
  author.resize(19, '\0');
  std::string s = h.id + char(h.depth) + '\xAA' + Le16(h.width) + Le16(h.height) + Le16(h.x) + Le16(h.y) +
                  Le16(0xBBBB) + Le16(0xCCCC) + Le16(h.aspectX) + Le16(h.aspectY) + Le32(h.commentOffset) +
                  author + '\xDD' + Le16(h.time) + Le16(h.date) + std::string(16, '\xEE');
  EXPECT_EQ(s.size(), 64u);
  return s;
}

// 256 entries of red, green, blue: entry i is (i, 255 - i, i ^ 0x55).
std::string Palette() {
  // The three bytes of an entry differ for all i, as in (1, 254, 0x54), so colours delivered in
  // another order cannot compare equal.
  std::string p;
  for (int i = 0; i < 256; ++i) p += Bytes({i, 255 - i, i ^ 0x55});
  return p;
}

// The palette depends on the depth alone, and the pixels are appended as given, so a test may pass
// fewer bytes than the size in the header calls for.
std::string File(const PmtHeader& h, const std::string& pixels) {
  return Head(h) + (h.depth <= 8 ? Palette() : "") + pixels;
}

class PmtTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes, const char* name = "a.pmt") {
    std::string path = dir_ / name;
    test::WriteFile(path, bytes);
    return path;
  }
  test::TempDir dir_;
};

// ---- Header checks ----

struct RefusalCase {
  const char* what;
  PmtHeader header;
  const char* message;   // UTF-8
  std::size_t keep = 0;  // nonzero: the file ends after this many bytes
};

// GoogleTest finds this by argument-dependent lookup and names the case by it in its output;
// without it the parameter would be shown as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

// Lets a changed header be written as one expression inside the case lists below.
PmtHeader With(std::function<void(PmtHeader&)> change) {
  PmtHeader h;
  change(h);
  return h;
}

class PmtRefusal : public PmtTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PmtRefusal, ReturnsItsMessageAndLeavesNothingOpen) {
  const RefusalCase& c = GetParam();
  std::string file = File(c.header, "ab");
  std::string path = Write(c.keep ? file.substr(0, c.keep) : file);
  test::CaptureMessages capture;
  // Counted once the file is written and the capture is running, so descriptors they hold are in
  // both counts and a difference can come only from the open.
  int fds = test::OpenFdCount();
  Opened<pmt::Reader> o = pmt::Open(path);
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, Fault::kRefused);
  EXPECT_EQ(capture.Text(), "") << "the reader prints nothing";
  EXPECT_EQ(test::StatusText(o.status), Sjis(c.message));
  EXPECT_EQ(test::OpenFdCount(), fds);
}

// Width and height are signed 16-bit values to the reader, so 0x8000 is reported as -32768 and
// 0xFFFF as -1, and both are refused like 0. The signature is judged before the size. The last two
// files end after 2 bytes, just the signature, and after 8 bytes, where the height ends: the
// refusal must not wait for the rest of the header.
INSTANTIATE_TEST_SUITE_P(
    Checks, PmtRefusal,
    ::testing::Values(
        RefusalCase{"PM", With([](PmtHeader& h) { h.id = "PM"; }), "ファイルの先頭(ID)が'Pm'でない\n"},
        RefusalCase{"pm", With([](PmtHeader& h) { h.id = "pm"; }), "ファイルの先頭(ID)が'Pm'でない\n"},
        RefusalCase{"Pn", With([](PmtHeader& h) { h.id = "Pn"; }), "ファイルの先頭(ID)が'Pm'でない\n"},
        RefusalCase{"width 0", With([](PmtHeader& h) { h.width = 0; }), "画像サイズがおかしいです(0*1)\n"},
        RefusalCase{"height 0", With([](PmtHeader& h) { h.height = 0; }), "画像サイズがおかしいです(2*0)\n"},
        RefusalCase{"height 32768", With([](PmtHeader& h) { h.height = 0x8000; }),
                    "画像サイズがおかしいです(2*-32768)\n"},
        RefusalCase{"width 65535", With([](PmtHeader& h) { h.width = 0xFFFF; }), "画像サイズがおかしいです(-1*1)\n"},
        RefusalCase{"signature before size", With([](PmtHeader& h) { h.id = "XX"; h.width = 0; }),
                    "ファイルの先頭(ID)が'Pm'でない\n"},
        // A check whose fields are all there speaks, though the file ends right behind them.
        RefusalCase{"PM, then the end", With([](PmtHeader& h) { h.id = "PM"; }), "ファイルの先頭(ID)が'Pm'でない\n", 2},
        RefusalCase{"width 0, then the end", With([](PmtHeader& h) { h.width = 0; }), "画像サイズがおかしいです(0*1)\n",
                    8}));

TEST_F(PmtTest, MissingFileGivesTheOpenMessage) {
  test::CaptureMessages capture;
  std::string path = dir_ / "none.pmt";
  Opened<pmt::Reader> o = pmt::Open(path);
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, Fault::kOpenFailed);
  EXPECT_EQ(capture.Text(), "") << "the open prints nothing";
  // Only the fixed text passes through Sjis; the path is expected in the message byte for byte as
  // it was given.
  EXPECT_EQ(test::StatusText(o.status), path + Sjis(" をオープンできないよお(T^T): No such file or directory\n"));
}

TEST_F(PmtTest, FileEndingInTheHeaderOrPaletteIsAShortHeader) {
  PmtHeader h;
  std::string whole = File(h, "ab");
  // 64 header bytes, 768 of palette and 2 pixels. The loop cuts the file at lengths 0 to 831,
  // which covers the end of the header at 64 and the last palette byte.
  ASSERT_EQ(whole.size(), 834u);
  for (std::size_t cut = 0; cut < 832; ++cut) {
    SCOPED_TRACE("file cut to " + std::to_string(cut) + " bytes");
    std::string path = Write(whole.substr(0, cut));
    test::CaptureMessages capture;
    int fds = test::OpenFdCount();
    Opened<pmt::Reader> o;
    // The open has to come back with a status and must not end the process.
    EXPECT_EQ(test::CatchExit([&] { o = pmt::Open(path); }), std::nullopt);
    EXPECT_EQ(o.record, nullptr);
    EXPECT_EQ(o.status.fault, Fault::kShortHeader);
    EXPECT_EQ(capture.Text(), "") << "the reader prints nothing";
    EXPECT_EQ(test::StatusText(o.status), Sjis("PMT入力でエラー発生\n"));
    EXPECT_EQ(test::OpenFdCount(), fds);
  }
  // At 832 bytes header and palette are complete and only pixels are lacking, which is no fault of
  // the open.
  Opened<pmt::Reader> o = pmt::Open(Write(whole.substr(0, 832)));
  EXPECT_NE(o.record, nullptr) << "a file that ends at the pixel data opens";
  EXPECT_TRUE(o.status.ok());
}

// ---- Header fields ----

TEST_F(PmtTest, HeaderFieldsAreTakenAsStored) {
  PmtHeader h;
  h.depth = 24;
  // Positions are signed too: 0xFFF0 comes out as -16.
  h.x = 0xFFF0;
  h.y = 200;
  h.aspectX = 3;
  h.aspectY = 4;
  // The author fills its field, and the byte behind it in the file is the nonzero 0xDD. The
  // comparison holds only if the reader puts a terminating zero of its own behind the 19 bytes.
  h.author = "ABCDEFGHIJKLMNOPQRS";  // 19 bytes, none zero
  h.time = 0x6543;
  h.date = 0x2A21;
  auto r = pmt::Open(Write(File(h, "abcdef"), "x.PMY")).record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->depth, 24);
  EXPECT_EQ(r->width, 2);
  EXPECT_EQ(r->height, 1);
  EXPECT_EQ(r->xPos, -16);
  EXPECT_EQ(r->yPos, 200);
  EXPECT_EQ(r->aspectX, 3);
  EXPECT_EQ(r->aspectY, 4);
  EXPECT_EQ(r->fileTime, 0x6543);
  EXPECT_EQ(r->fileDate, 0x2A21);
  EXPECT_STREQ(r->author, "ABCDEFGHIJKLMNOPQRS");
  EXPECT_EQ(CommentText(*r), nullptr);
  EXPECT_EQ(r->name, dir_ / "x.PMY");
}

TEST_F(PmtTest, AuthorEndsAtItsFirstZero) {
  PmtHeader h;
  // The length 7 is needed to carry the zero and the "xyz" behind it into the file; from a plain
  // literal the string would stop at "Tom".
  h.author = std::string("Tom\0xyz", 7);
  auto r = pmt::Open(Write(File(h, "ab"))).record;
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->author, "Tom");
  EXPECT_EQ(r->fileDate, 0) << "no stored date";
}

// ---- Rows by depth ----

struct DepthCase {
  int depth;
  int width;
  std::string pixels;  // two stored rows
  std::vector<std::string> rows;
  // In the cases below this is one byte a pixel up to depth 4 (width 5 gives 5), and three bytes a
  // pixel above depth 8 (width 2 gives 6).
  int32_t lineSize;  // 0: rows go straight into the destination
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << "depth " << c.depth; }

class PmtDepth : public PmtTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(PmtDepth, RowsPaletteAndPosition) {
  const DepthCase& c = GetParam();
  PmtHeader h;
  h.depth = c.depth;
  h.width = uint16_t(c.width);
  h.height = 2;
  auto r = pmt::Open(Write(File(h, c.pixels))).record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->depth, c.depth);
  bool indexed = c.depth <= 8;
  // Looked at before a row is fetched, so it shows where the open itself left the stream.
  EXPECT_EQ(ftello(r->fp.get()), indexed ? 832 : 64) << "the first pixel row";
  if (indexed) {
    ASSERT_EQ(r->palette.size(), 768u);
    EXPECT_EQ(std::string(r->palette.begin(), r->palette.end()), Palette());
  } else {
    EXPECT_TRUE(r->palette.empty());
  }
  EXPECT_EQ(r->lineSize, c.lineSize);
  EXPECT_EQ(r->lineBuf.size(), std::size_t(c.lineSize));
  EXPECT_EQ(test::FetchRows(*r, c.rows[0].size(), 2), c.rows);
  // The stream is expected to have a buffer of 16384 bytes; __fbufsize comes from stdio_ext.h.
  EXPECT_EQ(__fbufsize(r->fp.get()), 16384u);
}

// Stored bytes 0x13, 0x0A give the row byte 0x3A; an odd width leaves the last low nibble 0.
const DepthCase kNibbles0{0, 5, Bytes({0x13, 0x0A, 0xF5, 0x26, 0x37, 1, 2, 3, 4, 5}),
                          {Bytes({0x3A, 0x56, 0x70}), Bytes({0x12, 0x34, 0x50})}, 5};

// The depths sit at the edges of three layouts. From 0 to 4 a stored byte carries a pixel in its
// low nibble, and two are packed into a row byte, so 0xFF, 0xF0 gives 0xF0. At 5 and 8 the rows
// are delivered as stored. From 9 up a pixel is three bytes whose first two change places, "abc"
// to "bac". Depth 255 also shows that the depth byte is read as unsigned.
INSTANTIATE_TEST_SUITE_P(
    Depths, PmtDepth,
    ::testing::Values(kNibbles0, DepthCase{1, 5, kNibbles0.pixels, kNibbles0.rows, 5},
                      DepthCase{4, 4, Bytes({0x13, 0x0A, 0xF5, 0x26, 0xFF, 0xF0, 0x0F, 0x00}),
                                {Bytes({0x3A, 0x56}), Bytes({0xF0, 0xF0})}, 4},
                      DepthCase{5, 3, "abcdef", {"abc", "def"}, 0}, DepthCase{8, 3, "abcdef", {"abc", "def"}, 0},
                      DepthCase{9, 1, Bytes({0x10, 0x20, 0x30, 1, 2, 3}),
                                {Bytes({0x20, 0x10, 0x30}), Bytes({2, 1, 3})}, 3},
                      DepthCase{24, 2, "abcdefghijkl", {"bacedf", "hgikjl"}, 6},
                      DepthCase{255, 2, "abcdefghijkl", {"bacedf", "hgikjl"}, 6}));

TEST_F(PmtTest, ShortPixelDataGivesZeros) {
  for (int depth : {4, 8, 24}) {
    SCOPED_TRACE(depth);
    PmtHeader h;
    h.depth = depth;
    h.width = 2;
    h.height = 3;
    // Each file ends inside its second row. At depth 24 a row takes 6 bytes: "abcdef" fills the
    // first, "gh" becomes "hg" and four zeros, and the third is all zeros. At depth 4 the lone 3
    // gives 0x30.
    auto r = pmt::Open(Write(File(h, depth == 24 ? "abcdefgh" : Bytes({1, 2, 3})))).record;
    ASSERT_NE(r, nullptr);
    std::vector<std::string> want =
        depth == 4   ? std::vector<std::string>{Bytes({0x12}), Bytes({0x30}), Bytes({0})}
        : depth == 8 ? std::vector<std::string>{Bytes({1, 2}), Bytes({3, 0}), Bytes({0, 0})}
                     : std::vector<std::string>{"bacedf", std::string("hg\0\0\0\0", 6), std::string(6, '\0')};
    EXPECT_EQ(test::FetchRows(*r, want[0].size(), 3), want);
  }
}

TEST_F(PmtTest, WidestFullColourRow) {
  PmtHeader h;
  h.depth = 24;
  // The largest width that is positive in 16 signed bits. Its row has 98301 bytes, more than 16
  // bits can count, so the row size has to be computed in a wider type.
  h.width = 32767;
  std::string row;
  // The pixel carries its own column, so a shifted or repeated stretch shows: column 0x1234 is
  // stored as 34 12 77 and expected as 12 34 77.
  for (int x = 0; x < 32767; ++x) row += Bytes({x & 0xFF, x >> 8, 0x77});
  auto r = pmt::Open(Write(File(h, row))).record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->lineSize, 3 * 32767);
  std::string want;
  for (int x = 0; x < 32767; ++x) want += Bytes({x >> 8, x & 0xFF, 0x77});
  // Compared inside EXPECT_TRUE, so a failure does not print two rows of 98301 bytes.
  EXPECT_TRUE(test::FetchRows(*r, 3 * 32767, 1)[0] == want);
}

// ---- Comment ----

struct CommentCase {
  const char* what;
  std::string tail;    // bytes behind the pixel data
  long offset;         // comment offset; -1: at the start of the tail
  const char* expect;  // nullptr: no comment
};

void PrintTo(const CommentCase& c, std::ostream* os) { *os << c.what; }

class PmtComment : public PmtTest, public ::testing::WithParamInterface<CommentCase> {};

TEST_P(PmtComment, IsReadAndTheRowsStillFollowTheHeader) {
  const CommentCase& c = GetParam();
  PmtHeader h;
  h.depth = 24;
  h.width = 1;
  h.height = 2;
  // Depth 24 has no palette, so the two rows of one 3-byte pixel lie directly behind the header
  // and the tail starts at 70.
  const uint32_t tailStart = 64 + 6;
  // This relies on a long wider than 32 bits, where the case 0xFFFFFFFF stays positive and is not
  // taken for the -1 that stands for the tail.
  h.commentOffset = c.offset < 0 ? tailStart : uint32_t(c.offset);
  auto r = pmt::Open(Write(File(h, "abcdef") + c.tail)).record;
  ASSERT_NE(r, nullptr);
  if (!c.expect) {
    EXPECT_EQ(CommentText(*r), nullptr);
  } else {
    ASSERT_NE(CommentText(*r), nullptr);
    EXPECT_EQ(std::string(CommentText(*r)), c.expect);
    EXPECT_EQ(r->comment.size(), std::strlen(c.expect) + 1) << "shrunk to the text and its zero";
  }
  // Reading the comment moves the stream elsewhere in the file; the rows come out right only if
  // the open returns to the pixel data afterwards.
  EXPECT_EQ(test::FetchRows(*r, 3, 2), (std::vector<std::string>{"bac", "edf"}));
}

// Offset 0 means no comment and gives null, while an offset at or past the end of the file gives
// an empty comment. The offset is not checked against the layout: 43 reads the filler behind the
// author up to the zero of the time, and 66 reads the pixels from "c" on. In the Shift-JIS text
// the literal is split after \x83, since the "e" would otherwise be taken as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Comments, PmtComment,
    ::testing::Values(CommentCase{"offset 0", std::string("text\0", 5), 0, nullptr},
                      CommentCase{"ended by zero", std::string("hello\0more", 10), -1, "hello"},
                      CommentCase{"ended by 0x1A", "hel\x1Alo", -1, "hel"},
                      CommentCase{"ended by the file", "to the end", -1, "to the end"},
                      CommentCase{"Shift-JIS", "\x83" "e\x83X\x83g", -1, "\x83" "e\x83X\x83g"},
                      CommentCase{"empty", std::string("\0", 1), -1, ""},
                      CommentCase{"at the end of the file", "", -1, ""},
                      CommentCase{"beyond the end", "", 100000, ""},
                      CommentCase{"far beyond", "", 0xFFFFFFFF, ""},
                      CommentCase{"inside the header", "", 24 + 19, "\xDD"},  // the byte behind the author, then time 0
                      CommentCase{"inside the pixels", "", 64 + 2, "cdef"}));

TEST_F(PmtTest, LongCommentKeepsItsFirst8190Bytes) {
  PmtHeader h;
  // Just behind the header, the palette and the two pixels "xy", where the 9000 bytes of text
  // begin.
  h.commentOffset = 64 + 768 + 2;
  std::string text;
  for (int i = 0; i < 9000; ++i) text += char('A' + i % 26);
  auto r = pmt::Open(Write(File(h, "xy") + text)).record;
  ASSERT_NE(r, nullptr);
  ASSERT_NE(CommentText(*r), nullptr);
  EXPECT_EQ(std::string(CommentText(*r)), text.substr(0, 8190));
  EXPECT_EQ(test::FetchRows(*r, 2, 1), std::vector<std::string>{"xy"});
}

// ---- Allocations and close ----

TEST_F(PmtTest, EachAllocationOfTheOpenFailsInTurn) {
  // The outcomes stand in the order in which the allocations are made. The flag says whether the
  // open still succeeds when that allocation fails, the text is what is then printed.
  struct Case {
    int depth;
    bool comment;
    std::vector<test::AllocOutcome> outcomes;
  };
  const test::AllocOutcome record{false, test::MemFailMessage(1, sizeof(pmt::Reader))};
  const test::AllocOutcome streamBuf{true, ""};  // the stream keeps its default buffer
  const test::AllocOutcome comment{false, ""};   // silent
  const test::AllocOutcome palette{false, test::MemFailMessage(256, 3)};
  const test::AllocOutcome block{true, ""};  // with the first row; the rows are then read one by one
  // Depth 4 needs a palette and a line buffer of 3 bytes, depth 8 a palette but no line buffer,
  // and depth 24 a line buffer of 9 bytes but no palette. The lists have 6, 4 and 5 entries
  // accordingly; an allocation added to or moved within the open must be entered here at the same
  // place.
  for (const Case& c :
       {Case{4, true, {record, streamBuf, comment, palette, {false, test::MemFailMessage(3, 1)}, block}},
        Case{8, false, {record, streamBuf, palette, block}},
        Case{24, true, {record, streamBuf, comment, {false, test::MemFailMessage(9, 1)}, block}}}) {
    SCOPED_TRACE(c.depth);
    PmtHeader h;
    h.depth = c.depth;
    h.width = 3;
    std::string pixels(c.depth == 24 ? 9 : 3, '\x01');
    // Points at "note": 64 + 768 + 3 = 835 for depth 4, 64 + 9 = 73 for depth 24. For depth 8 the
    // text is in the file as well, but offset 0 leaves it unread.
    h.commentOffset = c.comment ? uint32_t(Head(h).size() + (c.depth <= 8 ? 768 : 0) + pixels.size()) : 0;
    std::string path = Write(File(h, pixels) + "note");
    test::ExpectEachAllocationFailure(
        [&] {
          Opened<pmt::Reader> o = pmt::Open(path);
          std::unique_ptr<pmt::Reader> r = std::move(o.record);
          bool opened = r != nullptr;
          EXPECT_EQ(o.status.fault, opened ? Fault::kNone : Fault::kNoRecord);
          std::fputs(test::OpenText(o).c_str(), MsgOut());  // as the front end prints it
          if (opened) {
            EXPECT_EQ(std::string(c.comment ? CommentText(*r) : "none"), c.comment ? "note" : "none");
            std::string want = c.depth == 4 ? Bytes({0x11, 0x10}) : c.depth == 8 ? pixels : std::string(9, '\x01');
            // Rows are fetched inside the run because the block is allocated only with the first
            // row. Where the stream buffer or the block failed, the row must still be complete.
            EXPECT_EQ(test::FetchRows(*r, want.size(), 1), std::vector<std::string>{want});
          }
          // Closed before the run returns, so destroying the record belongs to the run being
          // checked.
          r.reset();
          return opened;
        },
        c.outcomes);
  }
}

// The record is allocated but never opened, so destroying it must cope with a reader that has a
// name and no file; the test passes by getting through the reset.
TEST_F(PmtTest, CloseTakesHalfBuiltAndEmptyRecords) {
  std::unique_ptr<pmt::Reader> r;
  ASSERT_TRUE(MemAllocRecord(r).ok());
  ASSERT_NE(r, nullptr);
  r->name = "only a name";
  r.reset();
}

}  // namespace
}  // namespace tovix
