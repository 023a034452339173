/*
 * Builds small DJP files in memory, writes them to a temporary directory and checks what the
 * reader makes of them. The header builder and the palette builder supply the bytes, and the
 * fixture's one file is overwritten by each write. The tests go from refused and cut headers,
 * through rows for the different depth words, to failing allocations and the release of a record
 * that was never opened. Errors are expected in the returned status, with nothing printed by the
 * reader itself.
 */
#include "readers/djp_reader.h"

#include <stdio_ext.h>

#include <gtest/gtest.h>

#include "readers/reader_test_util.h"
#include "app/print.h"
#include "app/texts.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Bytes;
using test::Le16;
using test::Sjis;

// With a six-character id the header is 12 bytes: the id, then width, height and depth as 16-bit
// words. The offsets 10, 12 and 780 used further down rest on this.
std::string Head(const std::string& id, uint16_t width, uint16_t height, uint16_t depth) {
  return id + Le16(width) + Le16(height) + Le16(depth);
}

// 256 entries of red, green, blue: entry i is (255 - i, i, i ^ 0xA5).
std::string Palette() {
  std::string p;
  // Entry 1 is FE 01 A4, for instance. The three samples of an entry follow different rules, so
  // swapped samples or shifted entries show up in the comparison.
  for (int i = 0; i < 256; ++i) p += Bytes({255 - i, i, i ^ 0xA5});
  return p;
}

class DjpTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes) {
    std::string path = dir_ / "a.djp";
    test::WriteFile(path, bytes);
    return path;
  }
  test::TempDir dir_;
};

// ---- Header checks ----

struct RefusalCase {
  const char* what;
  // A std::string, because the header words contain zero bytes that would end a C string.
  std::string file;
  const char* message;  // UTF-8
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

// Takes the parameter interface beside DjpTest rather than TestWithParam, so that the plain and
// the parameterised tests share one fixture.
class DjpRefusal : public DjpTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DjpRefusal, ReturnsItsMessageAndLeavesNothingOpen) {
  const RefusalCase& c = GetParam();
  std::string path = Write(c.file);
  test::CaptureMessages capture;
  // Counted after the file is written and before the open, so a difference afterwards can only
  // come from a stream the reader left open.
  int fds = test::OpenFdCount();
  Opened<djp::Reader> o = djp::Open(path);
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, Fault::kRefused);
  EXPECT_EQ(capture.Text(), "") << "the reader prints nothing";
  EXPECT_EQ(test::StatusText(o.status), Sjis(c.message));
  EXPECT_EQ(test::OpenFdCount(), fds);
}

const char kBadId[] = "ファイルの先頭(ID)が'DJ505J'でない\n";

// The file with both a wrong id and zero sizes must give the id message, which fixes the order of
// the checks. Height 40000 is reported as a signed 16-bit number: 40000 - 65536 = -25536. The last
// case is cut to 10 bytes, which keeps the width and height but not the depth word.
INSTANTIATE_TEST_SUITE_P(
    Checks, DjpRefusal,
    ::testing::Values(RefusalCase{"dj505j", Head("dj505j", 1, 1, 8) + "x", kBadId},
                      RefusalCase{"DJ505j", Head("DJ505j", 1, 1, 8) + "x", kBadId},
                      RefusalCase{"Dj505J", Head("Dj505J", 1, 1, 8) + "x", kBadId},
                      RefusalCase{"DJ506J", Head("DJ506J", 1, 1, 8) + "x", kBadId},
                      RefusalCase{"signature before size", Head("DJ505X", 0, 0, 8), kBadId},
                      RefusalCase{"width 0", Head("DJ505J", 0, 1, 8), "画像サイズがおかしいです(0*1)\n"},
                      RefusalCase{"height 0", Head("DJ505J", 3, 0, 8), "画像サイズがおかしいです(3*0)\n"},
                      RefusalCase{"height 40000", Head("DJ505J", 3, 40000, 8),
                                  "画像サイズがおかしいです(3*-25536)\n"},
                      // A check whose fields are all there speaks, though the file ends right behind them.
                      RefusalCase{"DJ506J, then the end", "DJ506J", kBadId},
                      RefusalCase{"width 0, then the end", Head("DJ505J", 0, 1, 8).substr(0, 10),
                                  "画像サイズがおかしいです(0*1)\n"}));

TEST_F(DjpTest, MissingFileGivesTheOpenMessage) {
  test::CaptureMessages capture;
  std::string path = dir_ / "none.djp";
  Opened<djp::Reader> o = djp::Open(path);
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, Fault::kOpenFailed);
  EXPECT_EQ(capture.Text(), "") << "the open prints nothing";
  EXPECT_EQ(test::StatusText(o.status), path + Sjis(" をオープンできないよお(T^T): No such file or directory\n"));
}

TEST_F(DjpTest, FileEndingInTheHeaderOrPaletteIsAShortHeader) {
  // Id and sizes are valid, so shortness is the one fault left to find. Depth word 0 makes the
  // palette part of what must be there: 12 + 768 = 780 bytes, and the loop tries lengths 0 to 779.
  std::string whole = Head("DJ505J", 2, 1, 0) + Palette() + "ab";
  for (std::size_t cut = 0; cut < 12 + 768; ++cut) {
    SCOPED_TRACE("file cut to " + std::to_string(cut) + " bytes");
    std::string path = Write(whole.substr(0, cut));
    test::CaptureMessages capture;
    int fds = test::OpenFdCount();
    Opened<djp::Reader> o;
    // An empty result means the open returned to its caller instead of ending the program.
    EXPECT_EQ(test::CatchExit([&] { o = djp::Open(path); }), std::nullopt);
    EXPECT_EQ(o.record, nullptr);
    EXPECT_EQ(o.status.fault, Fault::kShortHeader);
    EXPECT_EQ(capture.Text(), "") << "the reader prints nothing";
    EXPECT_EQ(test::StatusText(o.status), Sjis("DJP入力でエラー発生\n"));
    EXPECT_EQ(test::OpenFdCount(), fds);
  }
  Opened<djp::Reader> o = djp::Open(Write(whole.substr(0, 12 + 768)));
  EXPECT_NE(o.record, nullptr) << "a file that ends at the pixel data opens";
  EXPECT_TRUE(o.status.ok());
}

// ---- Rows by depth word ----

struct DepthCase {
  uint16_t depthWord;
  int width;
  std::string pixels;  // two stored rows
  // As the reader delivers them: above depth 8 with red and green swapped, otherwise the stored
  // bytes unchanged.
  std::vector<std::string> rows;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << "depth word " << c.depthWord; }

class DjpDepth : public DjpTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(DjpDepth, RowsPaletteAndPosition) {
  const DepthCase& c = GetParam();
  // Only depth word 0 has a palette in the file; with 1 or 8 the pixels follow the header
  // directly.
  bool palette = c.depthWord == 0;
  auto r = djp::Open(Write(Head("DJ505J", uint16_t(c.width), 2, c.depthWord) + (palette ? Palette() : "") + c.pixels)).record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->depth, int16_t(c.depthWord));
  EXPECT_EQ(r->width, c.width);
  EXPECT_EQ(r->height, 2);
  EXPECT_EQ(std::string(std::begin(r->id), std::end(r->id)), "DJ505J");
  // Has to be checked before any row is fetched, since fetching moves the stream on. 780 is the
  // 12-byte header plus the 768-byte palette.
  EXPECT_EQ(ftello(r->fp.get()), palette ? 780 : 12) << "the first pixel row";
  if (palette) {
    ASSERT_EQ(r->palette.size(), 768u);
    EXPECT_EQ(std::string(r->palette.begin(), r->palette.end()), Palette());
  } else {
    EXPECT_TRUE(r->palette.empty());
  }
  // The cast decides the case: 0x8000 becomes -32768 and 0xFFFF becomes -1, neither above 8, so
  // these files have one byte per pixel and no line buffer.
  bool full = int16_t(c.depthWord) > 8;
  EXPECT_EQ(r->lineSize, full ? 3 * c.width : 0);
  EXPECT_EQ(r->lineBuf.size(), full ? std::size_t(3 * c.width) : 0u);
  EXPECT_EQ(test::FetchRows(*r, c.rows[0].size(), 2), c.rows);
  // The glibc call gives the size of the stream's buffer, here the 16384 bytes in force after the
  // open.
  EXPECT_EQ(__fbufsize(r->fp.get()), 16384u);
}

INSTANTIATE_TEST_SUITE_P(Depths, DjpDepth,
                         ::testing::Values(DepthCase{0, 3, "abcdef", {"abc", "def"}},
                                           DepthCase{1, 3, "abcdef", {"abc", "def"}},
                                           DepthCase{8, 3, "abcdef", {"abc", "def"}},
                                           // signed: 32,768 and above count as 8 or less
                                           DepthCase{0x8000, 3, "abcdef", {"abc", "def"}},
                                           DepthCase{0xFFFF, 3, "abcdef", {"abc", "def"}},
                                           DepthCase{9, 1, Bytes({0x10, 0x20, 0x30, 1, 2, 3}),
                                                     {Bytes({0x20, 0x10, 0x30}), Bytes({2, 1, 3})}},
                                           DepthCase{24, 2, "abcdefghijkl", {"bacedf", "hgikjl"}},
                                           DepthCase{0x7FFF, 2, "abcdefghijkl", {"bacedf", "hgikjl"}}));

TEST_F(DjpTest, ShortPixelDataGivesZeros) {
  auto r = djp::Open(Write(Head("DJ505J", 2, 3, 24) + "abcdefgh")).record;
  ASSERT_NE(r, nullptr);
  // Three rows need 18 bytes and 8 are there. The second row holds only "gh", which reads as g, h,
  // 0 and is swapped to h, g, 0; what follows is zeros.
  EXPECT_EQ(test::FetchRows(*r, 6, 3),
            (std::vector<std::string>{"bacedf", std::string("hg\0\0\0\0", 6), std::string(6, '\0')}));
  auto r8 = djp::Open(Write(Head("DJ505J", 2, 2, 8) + "abc")).record;
  ASSERT_NE(r8, nullptr);
  EXPECT_EQ(test::FetchRows(*r8, 2, 2), (std::vector<std::string>{"ab", std::string("c\0", 2)}));
}

// ---- Allocations and close ----

TEST_F(DjpTest, EachAllocationOfTheOpenFailsInTurn) {
  // The outcomes are listed in the order of the allocations. Each says whether the open still
  // succeeds when that one fails, and which message it gives.
  const test::AllocOutcome record{false, test::MemFailMessage(1, sizeof(djp::Reader))};
  const test::AllocOutcome streamBuf{true, ""};  // the stream keeps its default buffer
  const test::AllocOutcome block{true, ""};      // with the first row; the rows are then read one by one
  struct Case {
    uint16_t depthWord;
    std::string body;
    std::vector<test::AllocOutcome> outcomes;
  };
  // Depth word 0 adds the palette of 256 * 3 bytes, and 24 adds the line buffer of 3 * 3 = 9.
  // Depth word 5 needs neither, so its list is one shorter.
  for (const Case& c : {Case{0, Palette() + "abc", {record, streamBuf, {false, test::MemFailMessage(256, 3)}, block}},
                        Case{5, "abc", {record, streamBuf, block}},
                        Case{24, "abcdefghi", {record, streamBuf, {false, test::MemFailMessage(9, 1)}, block}}}) {
    SCOPED_TRACE(c.depthWord);
    std::string path = Write(Head("DJ505J", 3, 1, c.depthWord) + c.body);
    test::ExpectEachAllocationFailure(
        [&] {
          Opened<djp::Reader> o = djp::Open(path);
          std::unique_ptr<djp::Reader> r = std::move(o.record);
          bool opened = r != nullptr;
          EXPECT_EQ(o.status.fault, opened ? Fault::kNone : Fault::kNoRecord);
          std::fputs(test::OpenText(o).c_str(), MsgOut());  // as the front end prints it
          if (opened) {
            // The row must also be right when the stream buffer or the block could not be had, so
            // the fallbacks are tested for their pixels and not just for opening.
            std::string want = c.depthWord == 24 ? "bacedfhgi" : "abc";
            EXPECT_EQ(test::FetchRows(*r, want.size(), 1), std::vector<std::string>{want});
          }
          r.reset();
          return opened;
        },
        c.outcomes);
  }
}

TEST_F(DjpTest, CloseTakesHalfBuiltAndEmptyRecords) {
  std::unique_ptr<djp::Reader> r;
  // Allocates a record without opening a file, so the release has to cope with one that has no
  // stream, palette or line buffer.
  ASSERT_TRUE(MemAllocRecord(r).ok());
  ASSERT_NE(r, nullptr);
  r->name = "only a name";
  r.reset();
}

}  // namespace
}  // namespace tovix
