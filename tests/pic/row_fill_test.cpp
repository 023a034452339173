// Rows read on a thread of their own while the encoding runs: the encoding
// must wait for every row it looks at, and a fetch that ends the program
// ends the encoding.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/exit.h"
#include "app/report.h"
#include "pic/pic_writer.h"
#include "pic/row_fill.h"
#include "pic/pic_test_util.h"
#include "support/test_support.h"
#include "support/writer_image.h"

namespace tovix {
namespace {

using test::TempDir;

// Vertical stripes of three pixels in 30 colours, on a colour per row in
// between: every run starts a chain straight to the bottom, so the very
// first run already looks at the last row.
std::vector<uint32_t> Stripes(int width, int height) {
  std::vector<uint32_t> px;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      px.push_back(x % 4 == 3 ? uint32_t(0x010203 * (y + 1)) : uint32_t(0x102030 + (x / 4) * 0x050301));
    }
  }
  return px;
}

// A fetch that takes its time, so that the encoding catches up with it.
void Slow(test::RowSource&) { std::this_thread::sleep_for(std::chrono::microseconds(300)); }

// A fetch that ends the program at row 40.
void FailAt40(test::RowSource& src) {
  if (src.next == 40) ExitProgram(1);
}

// The same, but first waiting (up to 5 s) until the encoder has written a
// buffer of output to g_outputPath: the encoding is then under way with
// rows it was told are there, and meets the failure at its next wait.
std::string g_outputPath;
void LateFailAt40(test::RowSource& src) {
  if (src.next == 40) {
    for (int i = 0; i < 5000; ++i) {
      struct stat st {};
      if (stat(g_outputPath.c_str(), &st) == 0 && st.st_size >= off_t(pic::kPicBufSize)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ExitProgram(1);
  }
}

class RowFillAhead : public ::testing::Test {
 protected:
  void TearDown() override { pic::RowFill::AheadMinBytes() = aheadMin_; }

  // The file the encoder writes for img, with the rows read alongside
  // (ahead) or all before the encoding.
  std::string Encode(int16_t depth, test::MemImage& img, void (*beforeRow)(test::RowSource&), bool ahead) {
    const std::string path = dir_ / "out.pic";
    test::CaptureMessages quiet;
    auto w = pic::Open(path, test::WriterImage(img.width, img.height), pic::Options{.depth = depth, .reporter = &PrintingReporter()}).record;
    EXPECT_TRUE(w);
    if (!w) return {};
    EXPECT_TRUE(pic::InitWrtCol(*w).ok());
    pic::RowFill::AheadMinBytes() = ahead ? 0 : SIZE_MAX;
    img.next = 0;
    img.beforeRow = beforeRow;
    EXPECT_TRUE(pic::Encode(*w, img).ok());
    w.reset();
    EXPECT_EQ(img.next, img.rows.size()) << "every row is fetched once";
    return test::ReadFile(path);
  }

  TempDir dir_;
  std::size_t aheadMin_ = pic::RowFill::AheadMinBytes();
};

// The encoding runs far ahead of a slow fetch; a row looked at before it is
// there would read as zeros and change the file.
TEST_F(RowFillAhead, WaitsForEveryRowItLooksAt) {
  const int16_t width = 120, height = 150;
  const std::vector<uint32_t> px = Stripes(width, height);
  for (int16_t depth : {15, 24}) {
    SCOPED_TRACE(depth);
    test::MemImage img = test::MakeImage(24, width, height, px);
    const std::string first = Encode(depth, img, nullptr, false);
    const std::string alongside = Encode(depth, img, Slow, true);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == alongside) << first.size() << " against " << alongside.size() << " bytes";
  }
}

// Every pixel a colour of its own: a row takes far longer to encode than to
// fetch.
std::vector<uint32_t> Noise(int width, int height) {
  std::vector<uint32_t> px;
  uint32_t v = 12345;
  for (int i = 0; i < width * height; ++i) {
    v = v * 1664525u + 1013904223u;
    px.push_back(v >> 8);
  }
  return px;
}

// The program's end from a fetch on the fill's thread reaches the encoder's
// caller, and no row after it is fetched. The encoding stops at its next
// wait: with stripes inside the first chain, with noise (where it has been
// told rows up to 40 are there when the fill fails) at the end of row 39,
// not after going on over rows that were never read.
TEST_F(RowFillAhead, AFetchThatEndsTheProgramEndsTheEncoding) {
  for (bool noise : {false, true}) {
    SCOPED_TRACE(noise ? "noise" : "stripes");
    const int16_t width = noise ? 3000 : 64;
    test::MemImage img = test::MakeImage(24, width, 100, noise ? Noise(width, 100) : Stripes(width, 100));
    const std::string path = dir_ / "out.pic";
    g_outputPath = path;
    test::CaptureMessages capture;
    auto w = pic::Open(path, test::WriterImage(img.width, img.height), pic::Options{.depth = 24, .reporter = &PrintingReporter()}).record;
    ASSERT_TRUE(w);
    ASSERT_TRUE(pic::InitWrtCol(*w).ok());
    pic::RowFill::AheadMinBytes() = 0;
    img.beforeRow = noise ? LateFailAt40 : FailAt40;
    EXPECT_EQ(test::CatchExit([&] { (void)pic::Encode(*w, img); }), 1);
    EXPECT_EQ(img.next, 40u);
    w.reset();
    EXPECT_EQ(capture.Text().find("\r[40]"), std::string::npos) << "rows encoded past the failed fetch";
  }
}

// The threads of this process.
int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// An encoding that stops on a failed write stops the fill too: of a tall
// image read slowly alongside the encoding, hardly more rows are read than
// the encoding had reached, and no thread is left running.
TEST_F(RowFillAhead, AFailedWriteStopsTheFill) {
  const int16_t width = 600, height = 4096;
  test::MemImage img = test::MakeImage(24, width, height, Noise(width, height));
  test::CaptureMessages capture;
  auto w = pic::Open("/dev/full", test::WriterImage(width, height), pic::Options{.depth = 24, .reporter = &PrintingReporter()}).record;
  ASSERT_TRUE(w);
  ASSERT_TRUE(pic::InitWrtCol(*w).ok());
  pic::RowFill::AheadMinBytes() = 0;
  const int threads = ThreadCount();
  img.beforeRow = Slow;
  const Status s = pic::Encode(*w, img);
  EXPECT_EQ(s.fault, Fault::kWriteFailed);
  EXPECT_EQ(ThreadCount(), threads);
  const std::string text = capture.Text();
  const int rowsDone = int(std::count(text.begin(), text.end(), '['));
  EXPECT_GT(rowsDone, 0);
  // The encoding has waited for the row below its own, and the fill reads
  // one more; an encoding thread the system runs late lets it get further
  // (on a loaded machine 27 rows for 23 were seen), but a fill that was not
  // stopped would read all 4096 rows, 300 µs each.
  EXPECT_LE(img.next, std::size_t(rowsDone) + 256) << "rows read after the encoding stopped";
  w.reset();
}

}  // namespace
}  // namespace tovix
