// The GIF reader on GIF files written by ImageMagick, PIL and giflib's
// gifbuild (tools/make_gif_fixtures.sh): each delivers the indexes, palette,
// size and position of what PIL shows of its first image (NAME.ref, written
// by PIL), the rows PIL could not decode as missing rows, the other images
// told in the note, and a file that holds no image to convert is refused
// with the library's reason.
#include "readers/gif_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/mem.h"
#include "readers/reader_test_util.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Sjis;

const std::string kData = TOVIX_GIF_DATA;

// What PIL shows of a file's first image (the script's NAME.ref).
struct PilView {
  int width = 0, height = 0, x = 0, y = 0, frames = 0, missing = 0;
  std::string palette;               // 768 bytes
  std::vector<std::string> rows;     // indexes, a byte each
};

PilView ReadRef(const std::string& gif) {
  const std::string ref = test::ReadFile(kData + "/" + gif.substr(0, gif.size() - 4) + ".ref");
  PilView v;
  const std::size_t eol = ref.find('\n');
  char tag[8] = {};
  EXPECT_EQ(std::sscanf(ref.substr(0, eol).c_str(), "%7s %d %d %d %d %d %d", tag, &v.width, &v.height, &v.x, &v.y,
                        &v.frames, &v.missing),
            7)
      << gif;
  v.palette = ref.substr(eol + 1, 768);
  for (int y = 0; y < v.height; ++y)
    v.rows.push_back(ref.substr(eol + 1 + 768 + std::size_t(y) * std::size_t(v.width), std::size_t(v.width)));
  return v;
}

std::size_t RowBytes(const SrcImage& s) { return s.depth == 4 ? (std::size_t(s.width) + 1) / 2 : std::size_t(s.width); }

// The rows delivered, as a byte an index.
std::vector<std::string> Indexes(SrcImage& s) {
  std::vector<std::string> rows = test::FetchRows(s, RowBytes(s), s.height);
  if (s.depth != 4) return rows;
  for (std::string& row : rows) {
    std::string wide;
    for (int x = 0; x < s.width; ++x) wide += char(x % 2 ? uint8_t(row[std::size_t(x / 2)]) & 0x0F : uint8_t(row[std::size_t(x / 2)]) >> 4);
    row = wide;
  }
  return rows;
}

struct FixtureCase {
  std::string gif;
  int16_t depth;
  bool held = false;         // decoded whole at open (interlaced)
  std::string comment = "";  // Shift-JIS; none when empty
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.gif; }

class GifFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(GifFixture, DeliversWhatPilShowsOfTheFirstImage) {
  const FixtureCase& c = GetParam();
  const PilView pil = ReadRef(c.gif);
  test::CaptureMessages capture;
  Opened<gif::Reader> o = gif::Open(kData + "/" + c.gif);
  ASSERT_NE(o.record, nullptr) << test::StatusText(o.status);
  gif::Reader& r = *o.record;
  EXPECT_EQ(r.depth, c.depth);
  EXPECT_EQ(r.width, pil.width);
  EXPECT_EQ(r.height, pil.height);
  EXPECT_EQ(r.xPos, pil.x);
  EXPECT_EQ(r.yPos, pil.y);
  EXPECT_EQ(r.held, c.held);
  EXPECT_EQ(r.heldDecoded, c.held);
  ASSERT_EQ(r.palette.size(), 768u);
  EXPECT_EQ(std::string(r.palette.begin(), r.palette.end()), pil.palette) << "the table as stored, the rest zero";
  if (c.comment.empty()) {
    EXPECT_TRUE(r.comment.empty());
  } else {
    EXPECT_EQ(std::string(r.comment.begin(), r.comment.end()), c.comment + '\0');
  }
  if (pil.frames > 1) {
    EXPECT_EQ(r.note.fault, Fault::kNone);
    EXPECT_EQ(test::StatusText(r.note), Sjis("最初の画像だけを変換しました(ほかに" + std::to_string(pil.frames - 1) + "枚あります)\n"));
  } else {
    EXPECT_TRUE(r.note.message.empty());
  }
  EXPECT_EQ(Indexes(r), pil.rows);
  EXPECT_EQ(r.shortRows, pil.missing) << "the rows PIL could not decode whole";
  EXPECT_EQ(r.blankRows, 0);
  EXPECT_EQ(capture.Text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Colours, GifFixture,
    ::testing::Values(
        // 2 to 16 entries give 4 bits, more 8, whatever the LZW code size (PIL writes 8).
        FixtureCase{"im_2.gif", 4}, FixtureCase{"im_4.gif", 4}, FixtureCase{"im_16.gif", 4},
        FixtureCase{"im_17.gif", 8}, FixtureCase{"im_256.gif", 8}, FixtureCase{"pil_2.gif", 4},
        FixtureCase{"pil_4.gif", 4}, FixtureCase{"pil_16.gif", 4}, FixtureCase{"pil_17.gif", 8},
        FixtureCase{"pil_256.gif", 8},
        // The transparent index is an index like the others.
        FixtureCase{"pil_transparent.gif", 4}));

INSTANTIATE_TEST_SUITE_P(
    Layout, GifFixture,
    ::testing::Values(FixtureCase{"im_interlaced.gif", 8, true}, FixtureCase{"im_interlaced_16.gif", 4, true},
                      FixtureCase{"pil_interlaced.gif", 8, true},
                      // The frame alone, at its offset on the screen.
                      FixtureCase{"im_small_frame.gif", 4},
                      // The first of three frames, the others told.
                      FixtureCase{"im_anim3.gif", 4},
                      // The first image's local table rather than the global one.
                      FixtureCase{"gifbuild_local.gif", 4}));

INSTANTIATE_TEST_SUITE_P(
    Comments, GifFixture,
    ::testing::Values(FixtureCase{"im_comment.gif", 4, false, Sjis("Caf? 漢字 comment")},
                      FixtureCase{"pil_comment.gif", 4, false, "Caf? latin-1"}));

// Cut short inside the first image's data: the whole blocks decoded as PIL
// decodes them, the rest zeros and missing; damage in a later image only
// shortens the count.
INSTANTIATE_TEST_SUITE_P(
    Damaged, GifFixture,
    ::testing::Values(FixtureCase{"cut_mid_data.gif", 4}, FixtureCase{"cut_in_first_block.gif", 4},
                      FixtureCase{"cut_after_descriptor.gif", 4}, FixtureCase{"cut_interlaced.gif", 4, true},
                      FixtureCase{"cut_before_trailer_block.gif", 4}, FixtureCase{"anim_cut_in_frame3.gif", 4}));

// ---- Files that give no image ----

std::string Le16(int v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; }

// A GIF of one w × h image of 2 colours, its data one block of the bytes given.
std::string OneImage(int w, int h, const std::string& data = std::string("\x02\x02\x44\x01\x00", 5)) {
  return "GIF89a" + Le16(w) + Le16(h) + std::string("\x80\x00\x00", 3) + std::string("\x00\x00\x00\xFF\xFF\xFF", 6) +
         "," + Le16(0) + Le16(0) + Le16(w) + Le16(h) + std::string(1, '\0') + data + ";";
}

struct BadCase {
  const char* what;
  std::string bytes;
  Fault fault;
  std::string message;  // readable
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.what; }

class GifBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(GifBad, IsRefusedWithItsReason) {
  const BadCase& c = GetParam();
  test::TempDir dir;
  test::WriteFile(dir / "a.gif", c.bytes);
  test::CaptureMessages capture;
  const int fds = test::OpenFdCount();
  Opened<gif::Reader> o = gif::Open(dir / "a.gif");
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, c.fault);
  EXPECT_EQ(test::StatusText(o.status), Sjis(c.message));
  EXPECT_EQ(test::OpenFdCount(), fds);
  EXPECT_EQ(capture.Text(), "") << "the reader prints nothing itself";
}

std::string Fixture(const char* name) { return test::ReadFile(kData + "/" + name); }
std::string Reason(const std::string& why) { return "GIF入力でエラー発生(" + why + ")\n"; }

INSTANTIATE_TEST_SUITE_P(
    Files, GifBad,
    ::testing::Values(
        BadCase{"empty", "", Fault::kRefused, Reason("Failed to read from given file")},
        BadCase{"not_a_gif", std::string(64, 'B'), Fault::kRefused, Reason("Data is not in GIF format")},
        BadCase{"header_only", Fixture("bad_header_only.gif"), Fault::kRefused, Reason("No screen descriptor detected")},
        BadCase{"no_image", Fixture("bad_no_image.gif"), Fault::kRefused, Reason("No Image Descriptor detected")},
        BadCase{"descriptor_cut", Fixture("bad_descriptor_cut.gif"), Fault::kRefused,
                Reason("Failed to read from given file")},
        BadCase{"zero_width", OneImage(0, 3), Fault::kRefused, "画像サイズがおかしいです(0*3)\n"},
        BadCase{"wide_40000", OneImage(40000, 1), Fault::kRefused, "画像サイズがおかしいです(40000*1)\n"},
        BadCase{"tall_32768", OneImage(1, 32768), Fault::kRefused, "画像サイズがおかしいです(1*32768)\n"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(GifRefusal, AMissingFileIsReportedByFileOpen) {
  test::TempDir dir;
  Opened<gif::Reader> o = gif::Open(dir / "none.gif");
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, Fault::kOpenFailed);
  EXPECT_EQ(test::StatusText(o.status), Sjis(dir / "none.gif" + " をオープンできないよお(T^T): No such file or directory\n"));
}

// ---- Comments: every one ahead of the image, as PIL joins them ----

TEST(GifComment, TheCommentsAheadOfTheImageJoinedAndKeptWithin8190Bytes) {
  const auto comment = [](const std::vector<std::string>& blocks) {
    std::string ext = "\x21\xFE";
    for (const std::string& b : blocks) ext += char(b.size()) + b;
    return ext + '\0';
  };
  const std::string base = OneImage(2, 2);
  const std::size_t image = base.find(',');
  struct Case {
    const char* what;
    std::string before, after;
    std::string want;
  };
  std::vector<std::string> many(60, std::string(250, 'x'));  // 15000 bytes
  for (const Case& c : {Case{"blocks joined", comment({"one ", "two"}), "", "one two"},
                        Case{"two comments", comment({"a"}) + comment({"b"}), "", "a\nb"},
                        Case{"behind the image: not the first image's", "", comment({"late"}), ""},
                        Case{"longer than 8190", comment(many), "", std::string(8190, 'x')}}) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    std::string file = base.substr(0, image) + c.before + base.substr(image);
    file.insert(file.size() - 1, c.after);
    test::WriteFile(dir / "a.gif", file);
    Opened<gif::Reader> o = gif::Open(dir / "a.gif");
    ASSERT_NE(o.record, nullptr) << test::StatusText(o.status);
    const std::string got(o.record->comment.begin(), o.record->comment.end());
    EXPECT_EQ(got, c.want.empty() ? "" : c.want + '\0');
  }
}

// ---- Read through a pipe: the image held, the same rows ----

TEST(GifPipe, AFileThatCannotBeReadTwiceIsDecodedWhole) {
  test::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "p.gif").c_str(), 0600), 0);
  const std::string bytes = Fixture("im_anim3.gif");
  std::thread writer([&] { test::WriteFile(dir / "p.gif", bytes); });
  Opened<gif::Reader> o = gif::Open(dir / "p.gif");
  writer.join();
  ASSERT_NE(o.record, nullptr) << test::StatusText(o.status);
  EXPECT_TRUE(o.record->held);
  EXPECT_EQ(test::StatusText(o.record->note), Sjis("最初の画像だけを変換しました(ほかに2枚あります)\n"));
  EXPECT_EQ(Indexes(*o.record), ReadRef("im_anim3.gif").rows);
}

// ---- The allocation seam ----

class GifAllocation : public ::testing::TestWithParam<const char*> {};

// Every allocation of the reader's own in turn fails (the library's cannot
// be reached: it takes no allocator): the open fails cleanly with the
// message of what failed, until there are none left to fail and it opens.
TEST_P(GifAllocation, EachFailureEndsTheOpenCleanly) {
  const std::string path = kData + "/" + GetParam();
  Opened<gif::Reader> whole = gif::Open(path);
  ASSERT_NE(whole.record, nullptr);
  const std::vector<std::string> rows = Indexes(*whole.record);
  for (long n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    test::CaptureMessages capture;
    const int fds = test::OpenFdCount();
    alloc_seam::FailAt(n);
    Opened<gif::Reader> o = gif::Open(path);
    const long made = alloc_seam::Count();
    alloc_seam::Reset();
    if (made < n) {
      ASSERT_NE(o.record, nullptr) << test::StatusText(o.status);
      EXPECT_EQ(Indexes(*o.record), rows);
      EXPECT_GE(n, 3) << "the record, the palette and a row at least";
      break;
    }
    if (o.record) {
      // Only the stream buffer may be missed: the file is read without it.
      EXPECT_EQ(Indexes(*o.record), rows);
      continue;
    }
    EXPECT_EQ(o.status.fault, Fault::kNoRecord);
    EXPECT_NE(test::StatusText(o.status).find("(T^T)"), std::string::npos) << test::Utf8(test::StatusText(o.status));
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(test::OpenFdCount(), fds);
    ASSERT_LT(n, 100) << "the open never succeeds";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, GifAllocation,
                         ::testing::Values("im_16.gif", "im_interlaced.gif", "im_comment.gif", "im_anim3.gif"));

}  // namespace
}  // namespace tovix
