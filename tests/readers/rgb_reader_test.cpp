/*
 * Checks how raw RGB / Q0 pixel files are opened and read, with the size and position taken from a
 * FAL or IPR file beside them. A test lays its files in a fresh temporary directory, opens the
 * pixel file and looks at both halves of the result: the record, which owns the stream, and the
 * status. The open itself must print nothing, so its messages are taken from the result and
 * compared as Shift-JIS bytes. Descriptor counts around the open show what success keeps and
 * failure gives back. The last tests cover row order, a short file, failing allocations and
 * closing a record that was never opened.
 */
#include "readers/rgb_reader.h"

#include <stdio_ext.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "readers/reader_test_util.h"
#include "app/print.h"
#include "app/texts.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Bytes;
using test::Sjis;

using Files = std::vector<std::pair<std::string, std::string>>;  // name, content

// Writes the files into dir; a name ending in "/" is made a directory.
void Lay(const test::TempDir& dir, const Files& files) {
  // Entries are made in the order given, so a directory must stand before the files inside it.
  // Names must not be empty, since back() is called on them.
  for (const auto& [name, content] : files) {
    if (name.back() == '/') {
      // A failed ASSERT here leaves only Lay; the calling test records the failure but runs on.
      ASSERT_EQ(mkdir((dir / name).c_str(), 0700), 0);
    } else {
      test::WriteFile(dir / name, content);
    }
  }
}

// Only the fixed text is converted to Shift-JIS; the path is appended byte for byte.
std::string Announced(const std::string& path) { return Sjis("RGB(Q0)情報ファイル:") + path + "\n"; }

// ---- Size and position from the info file ----

struct InfoCase {
  const char* what;
  std::string image;  // the pixel file, written with a few bytes
  Files files;        // beside it
  int width, height, x, y;
  // Relative to the test's directory and spelled as on disk, so a case also pins which of several
  // candidates was chosen.
  std::string announced;  // the info file named in the message, "" for none
};

// GoogleTest finds this by argument-dependent lookup and shows the label instead of the struct's
// raw bytes.
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.what; }

class RgbInfo : public ::testing::TestWithParam<InfoCase> {};

TEST_P(RgbInfo, GivesSizeAndPosition) {
  const InfoCase& c = GetParam();
  test::TempDir dir;
  Lay(dir, c.files);
  // Comes after Lay, because an image such as sub/x.rgb needs its directory to exist.
  test::WriteFile(dir / c.image, std::string("pixels"));
  test::CaptureMessages capture;
  // Counted once the files are written and the capture is running, so the differences below come
  // from the reader alone.
  int fds = test::OpenFdCount();
  Opened<rgb::Reader> o = rgb::Open(dir / c.image);
  // Moving the record out leaves the status in o for the checks, while r alone decides when the
  // stream is closed.
  std::unique_ptr<rgb::Reader> r = std::move(o.record);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(capture.Text(), "") << "the open prints nothing";
  EXPECT_EQ(test::OpenText(o), c.announced.empty() ? "" : Announced(dir / c.announced));
  EXPECT_EQ(r->depth, 24);
  EXPECT_EQ(r->width, c.width);
  EXPECT_EQ(r->height, c.height);
  EXPECT_EQ(r->xPos, c.x);
  EXPECT_EQ(r->yPos, c.y);
  EXPECT_EQ(r->name, dir / c.image);
  EXPECT_EQ(test::OpenFdCount(), fds + 1) << "only the pixel file stays open";
  r.reset();
  EXPECT_EQ(test::OpenFdCount(), fds);
}

// Holds no digits, so a piece made of it gives no number. With "320 200 1 2" behind it, the first
// read takes the 127 letters and the second starts at 320, which then counts as the second line.
// With only a line feed behind it, the second read is that line feed alone and the defaults stay.
// With 126 letters the line feed still fits the first read, so the second gets the real next line.
const std::string k127(127, 'a');

// Values not read keep their defaults of 640 x 400 at 0,0: "320,200 5 5" gives the width, stops at
// the comma and leaves the height at 400. An IPR counts by its first line, a FAL by its second, or
// by its first where there is no other.
INSTANTIATE_TEST_SUITE_P(
    Files, RgbInfo,
    ::testing::Values(
        InfoCase{"no info file", "scan.q0", {}, 640, 400, 0, 0, ""},
        InfoCase{"IPR with two numbers", "scan.q0", {{"scan.IPR", "320 200\n"}}, 320, 200, 0, 0, "scan.IPR"},
        InfoCase{"IPR with four", "scan.rgb", {{"scan.IPR", "  320\t200 8 9 junk\n"}}, 320, 200, 8, 9, "scan.IPR"},
        InfoCase{"FAL second line", "scan.q0", {{"scan.FAL", "any title 1 2 3 4\n256 192 32 16\n"}}, 256, 192, 32,
                 16, "scan.FAL"},
        InfoCase{"FAL of one line", "scan.q0", {{"scan.FAL", "256 192 32 16\n"}}, 256, 192, 32, 16, "scan.FAL"},
        InfoCase{"FAL of one line without line feed", "scan.q0", {{"scan.FAL", "256 192 32 16"}}, 256, 192, 32, 16,
                 "scan.FAL"},
        InfoCase{"FAL before IPR", "scan.q0", {{"scan.FAL", "t\n100 50\n"}, {"scan.IPR", "320 200\n"}}, 100, 50, 0,
                 0, "scan.FAL"},
        InfoCase{"empty info file", "scan.q0", {{"scan.IPR", ""}}, 640, 400, 0, 0, "scan.IPR"},
        InfoCase{"empty FAL file", "scan.q0", {{"scan.FAL", ""}}, 640, 400, 0, 0, "scan.FAL"},
        InfoCase{"no number", "scan.q0", {{"scan.IPR", "size 320 200\n"}}, 640, 400, 0, 0, "scan.IPR"},
        InfoCase{"stops at a comma", "scan.q0", {{"scan.IPR", "320,200 5 5\n"}}, 320, 400, 0, 0, "scan.IPR"},
        InfoCase{"signs", "scan.q0", {{"scan.IPR", "+320 +200 -0 +7\n"}}, 320, 200, 0, 7, "scan.IPR"},
        InfoCase{"a lone sign stops", "scan.q0", {{"scan.IPR", "320 - 200\n"}}, 320, 400, 0, 0, "scan.IPR"},
        InfoCase{"only the first IPR line", "scan.q0", {{"scan.IPR", "\n320 200\n"}}, 640, 400, 0, 0, "scan.IPR"},
        InfoCase{"largest values", "scan.q0", {{"scan.IPR", "32767 32767 32767 32767\n"}}, 32767, 32767, 32767,
                 32767, "scan.IPR"},
        // Lines are read 127 characters at a time.
        InfoCase{"long first FAL line", "scan.q0", {{"scan.FAL", k127 + "320 200 1 2\n256 192 32 16\n"}}, 320, 200,
                 1, 2, "scan.FAL"},
        InfoCase{"first FAL line of 127", "scan.q0", {{"scan.FAL", k127 + "\n256 192 32 16\n"}}, 640, 400, 0, 0,
                 "scan.FAL"},
        InfoCase{"first FAL line of 126", "scan.q0", {{"scan.FAL", k127.substr(1) + "\n256 192 32 16\n"}}, 256, 192,
                 32, 16, "scan.FAL"},
        // DOS text: CR LF is one line end, counted as one character; 0x1A ends the file.
        InfoCase{"CR LF lines", "scan.q0", {{"scan.FAL", "title\r\n256 192 32 16\r\n"}}, 256, 192, 32, 16,
                 "scan.FAL"},
        InfoCase{"CR LF after 126", "scan.q0", {{"scan.FAL", k127.substr(1) + "\r\n256 192 32 16\r\n"}}, 256, 192,
                 32, 16, "scan.FAL"},
        InfoCase{"end mark after one FAL line", "scan.q0", {{"scan.FAL", "256 192 32 16\r\n\x1A"}}, 256, 192, 32,
                 16, "scan.FAL"},
        InfoCase{"end mark first", "scan.q0", {{"scan.IPR", "\x1A" "320 200\n"}}, 640, 400, 0, 0, "scan.IPR"},
        // The info file is found whatever the case of its name; the exact spelling first.
        InfoCase{"lower-case fal", "scan.q0", {{"scan.fal", "t\n256 192 32 16\n"}}, 256, 192, 32, 16, "scan.fal"},
        InfoCase{"mixed-case Ipr", "scan.q0", {{"Scan.Ipr", "320 200\n"}}, 320, 200, 0, 0, "Scan.Ipr"},
        InfoCase{"exact spelling first", "scan.q0", {{"scan.fal", "t\n1 1\n"}, {"scan.FAL", "t\n2 2\n"}}, 2, 2, 0,
                 0, "scan.FAL"},
        InfoCase{"lower-case fal before IPR", "scan.q0", {{"scan.fal", "t\n3 3\n"}, {"scan.IPR", "4 4\n"}}, 3, 3, 0,
                 0, "scan.fal"},
        InfoCase{"in a directory", "sub/x.rgb", {{"sub/", ""}, {"sub/x.ipr", "5 6 7 8\n"}, {"x.IPR", "9 9\n"}}, 5,
                 6, 7, 8, "sub/x.ipr"},
        InfoCase{"a directory is no info file", "scan.q0", {{"scan.FAL/", ""}, {"scan.ipr", "7 7\n"}}, 7, 7, 0, 0,
                 "scan.ipr"},
        InfoCase{"name without extension", "scan", {{"scan.IPR", "12 34\n"}}, 12, 34, 0, 0, "scan.IPR"},
        InfoCase{"the extension is replaced", "scan.dat", {{"scan.dat.IPR", "1 1\n"}}, 640, 400, 0, 0, ""}));

// ---- Impossible info files ----

struct FatalCase {
  const char* what;
  std::string info;         // content of scan.IPR
  // Width, height, x and y, with defaults filled in for numbers the file lacks: "320 0" shows as
  // 320,0,0,0.
  const char* values;       // as the message shows them
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.what; }

class RgbBadInfo : public ::testing::TestWithParam<FatalCase> {};

TEST_P(RgbBadInfo, IsReportedAfterTheAnnouncement) {
  const FatalCase& c = GetParam();
  test::TempDir dir;
  test::WriteFile(dir / "scan.IPR", c.info);
  test::WriteFile(dir / "scan.q0", std::string("pixels"));
  test::CaptureMessages capture;
  int fds = test::OpenFdCount();
  // Declared outside the lambda so that the status can be examined after CatchExit returns.
  Opened<rgb::Reader> o;
  // The empty result means that the open came back with a status instead of ending the process.
  EXPECT_EQ(test::CatchExit([&] { o = rgb::Open(dir / "scan.q0"); }), std::nullopt);
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, Fault::kBadInfo);
  EXPECT_EQ(capture.Text(), "") << "the open prints nothing";
  EXPECT_EQ(test::OpenText(o),
            Announced(dir / "scan.IPR") + Sjis(std::string("情報ファイルの内容がおかしいです(") + c.values + ")\n"));
  // Unlike a successful open, a refused one must keep not even the pixel file.
  EXPECT_EQ(test::OpenFdCount(), fds);
}

// The bounds are tight: 32767 is accepted in the table above, 32768 is refused here. Cut to 16
// bits, 70000 would become 4464 and 65537 would become 1, both plausible sizes, so the message
// must show the full number. What exceeds 32 bits is shown as 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Files, RgbBadInfo,
    ::testing::Values(FatalCase{"width 0", "0 200 0 0\n", "0,200,0,0"},
                      FatalCase{"height 0", "320 0\n", "320,0,0,0"},
                      FatalCase{"negative width", "-320 200\n", "-320,200,0,0"},
                      FatalCase{"negative x", "320 200 -1 0\n", "320,200,-1,0"},
                      FatalCase{"negative y", "320 200 0 -8\n", "320,200,0,-8"},
                      // Values a 16-bit field cannot hold are not wrapped into others.
                      FatalCase{"width 70000", "70000 200\n", "70000,200,0,0"},
                      FatalCase{"height 65537", "320 65537\n", "320,65537,0,0"},
                      FatalCase{"width 32768", "32768 1\n", "32768,1,0,0"},
                      FatalCase{"x -32769", "1 1 -32769 0\n", "1,1,-32769,0"},
                      FatalCase{"y 65536", "1 1 0 65536\n", "1,1,0,65536"},
                      FatalCase{"beyond 32 bits", "99999999999 1\n", "2147483647,1,0,0"}));

// The announcement is expected even though the pixel file cannot be opened, so a usable info file
// is reported ahead of that error.
TEST(RgbReader, MissingPixelFileAfterTheInfoFile) {
  test::TempDir dir;
  test::WriteFile(dir / "scan.IPR", std::string("2 2\n"));
  test::CaptureMessages capture;
  int fds = test::OpenFdCount();
  Opened<rgb::Reader> o = rgb::Open(dir / "scan.q0");
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, Fault::kOpenFailed);
  EXPECT_EQ(capture.Text(), "") << "the open prints nothing";
  EXPECT_EQ(test::OpenText(o), Announced(dir / "scan.IPR") + dir / "scan.q0" +
                                  Sjis(" をオープンできないよお(T^T): No such file or directory\n"));
  EXPECT_EQ(test::OpenFdCount(), fds);
}

// ---- Rows ----

TEST(RgbReader, RowsComeInOrderAsGreenRedBlue) {
  test::TempDir dir;
  test::WriteFile(dir / "a.IPR", std::string("2 3\n"));
  // Two by three pixels need 18 bytes and these are 17. The first pixel 0x10, 0x20, 0x30 comes out
  // as 0x20, 0x10, 0x30; the last has only 13 and 14 and comes out as 14, 13, 0.
  test::WriteFile(dir / "a.rgb", Bytes({0x10, 0x20, 0x30, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  test::CaptureMessages capture;
  auto r = rgb::Open(dir / "a.rgb").record;
  ASSERT_NE(r, nullptr);
  // The format has no header, so the stream must still stand at its first byte before a row is
  // fetched.
  EXPECT_EQ(ftello(r->fp.get()), 0);
  EXPECT_EQ(test::FetchRows(*r, 6, 3),
            (std::vector<std::string>{Bytes({0x20, 0x10, 0x30, 2, 1, 3}), Bytes({5, 4, 6, 8, 7, 9}),
                                      Bytes({11, 10, 12, 14, 13, 0})}))
      << "the last row is short: zeros where the file ends";
  // __fbufsize is a glibc call; it shows that the stream works with a 16384-byte buffer.
  EXPECT_EQ(__fbufsize(r->fp.get()), 16384u);
  r.reset();
}

TEST(RgbReader, EachAllocationOfTheOpenFailsInTurn) {
  test::TempDir dir;
  // Exactly the 2 x 2 x 3 bytes of the image, all alike, so swapping red and green leaves the
  // expected row unchanged.
  test::WriteFile(dir / "a.q0", std::string(12, 'x'));
  test::WriteFile(dir / "a.IPR", std::string("2 2\n"));
  const std::string info = Announced(dir / "a.IPR");
  // The first outcome carries no announcement: the record is allocated before the info file is
  // reported. The other two failures cost only speed, so they print the same as a full success.
  test::ExpectEachAllocationFailure(
      [&] {
        // Runs afresh for each failing allocation and once more with all granted, so nothing may
        // be carried over between calls.
        Opened<rgb::Reader> o = rgb::Open(dir / "a.q0");
        std::unique_ptr<rgb::Reader> r = std::move(o.record);
        bool opened = r != nullptr;
        EXPECT_EQ(o.status.fault, opened ? Fault::kNone : Fault::kNoRecord);
        std::fputs(test::OpenText(o).c_str(), MsgOut());  // as the front end prints it
        // Without its own buffer the stream keeps the default one and still reads.
        if (opened) {
          // Fetching a row is also what triggers the third allocation; without it the count would
          // fall short of the outcomes listed.
          EXPECT_EQ(test::FetchRows(*r, 6, 1), std::vector<std::string>{"xxxxxx"});
        }
        // Must happen before returning, as the callback has to close whatever it opened.
        r.reset();
        return opened;
      },
      // The stream buffer, then the block, asked for with the first row: without it
      // the rows are read one by one.
      {{false, test::MemFailMessage(1, sizeof(rgb::Reader))}, {true, info}, {true, info}}, info);
}

// The record is allocated directly, without rgb::Open, so its destruction has to cope with a
// reader into which no file was ever opened.
TEST(RgbReader, CloseTakesHalfBuiltAndEmptyRecords) {
  std::unique_ptr<rgb::Reader> r;
  ASSERT_TRUE(MemAllocRecord(r).ok());
  ASSERT_NE(r, nullptr);
  r->name = "only a name";
  r.reset();
}

}  // namespace
}  // namespace tovix
