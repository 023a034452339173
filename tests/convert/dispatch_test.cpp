// ReduceAspect and PrintSummary on their own.
#include <gtest/gtest.h>

#include "app/convert.h"
#include "app/report.h"
#include "readers/formats.h"
#include "support/test_support.h"

namespace tovix {
namespace {

struct AspectCase {
  int32_t a, b;
  int16_t m, n;
};

class ReduceAspectTest : public ::testing::TestWithParam<AspectCase> {};

TEST_P(ReduceAspectTest, GivesTheRatio) {
  const AspectCase& c = GetParam();
  int16_t m = -7, n = -7;
  ReduceAspect(c.a, c.b, m, n);
  EXPECT_EQ(m, c.m) << c.a << ", " << c.b;
  EXPECT_EQ(n, c.n) << c.a << ", " << c.b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReduceAspectTest,
    ::testing::Values(
        // the worked examples
        AspectCase{2835, 2835, 1, 1}, AspectCase{3780, 2835, 3, 4}, AspectCase{5670, 2835, 2, 1},
        AspectCase{700, 300, 3, 7}, AspectCase{301, 200, 150, 100}, AspectCase{257, 256, 100, 100},
        AspectCase{1000, 1, 255, 1},
        // no density
        AspectCase{0, 2835, 1, 1}, AspectCase{2835, 0, 1, 1}, AspectCase{0, 0, 1, 1},
        // one a multiple of the other, both ways
        AspectCase{2835, 5670, 1, 2}, AspectCase{1, 1000, 1, 255},
        // 19 is the last prime taken out, 23 is not: the terms cross over
        AspectCase{76, 57, 3, 4}, AspectCase{46, 69, 69, 46},
        // large terms: a ratio above 2 is rounded to a whole number, below it to hundredths
        AspectCase{1000, 301, 3, 1}, AspectCase{301, 1000, 1, 3}, AspectCase{200, 301, 100, 150},
        AspectCase{256, 257, 100, 100},
        // quotients beyond 16 bits are limited to 255 rather than wrapped
        AspectCase{40000, 1, 255, 1}, AspectCase{1, 40000, 1, 255}, AspectCase{65546, 1, 255, 1},
        // products of 100 and a term beyond 32 bits, quotients of the extreme values
        AspectCase{2147483647, 2147483646, 100, 100}, AspectCase{INT32_MIN, -1, 255, 1}));

pic::Writer Writer(int16_t width, int16_t height, int16_t depth, int16_t ax, int16_t ay, uint16_t mode,
                  int16_t x, int16_t y) {
  pic::Writer w;
  w.reporter = &PrintingReporter();
  w.width = width;
  w.height = height;
  w.depth = depth;
  w.aspectX = ax;
  w.aspectY = ay;
  w.mode = mode;
  w.xPos = x;
  w.yPos = y;
  return w;
}

TEST(PrintSummary, WorkedExample) {
  test::CaptureMessages capture;
  PrintSummary(Writer(640, 400, 8, 1, 1, 0, -1, -1), FindFormat("BMP").name, "A.BMP", "A.PIC");
  EXPECT_EQ(capture.Text(), test::Sjis("[BMP->PIC] A.BMP -> A.PIC\n"
                                       "           ｻｲｽﾞ 640*400   8ﾋﾞｯﾄ色  Aspect=1:1  Type=00  "
                                       "(0,0)-(639,399)\n"));
}

TEST(PrintSummary, WideFieldsPaddedNamesAndPositions) {
  test::CaptureMessages capture;
  PrintSummary(Writer(1000, 3, 24, 150, 100, 0x1F, 12, 7), FindFormat("Q0").name, "dir/x.q0", "out.pic");
  PrintSummary(Writer(5, 20, 16, 3, 4, 0xFF, -3, 9), FindFormat("PMY").name, "P.PMY", "P.PIC");
  EXPECT_EQ(capture.Text(),
            test::Sjis("[ Q0->PIC] dir/x.q0 -> out.pic\n"
                       "           ｻｲｽﾞ1000*3    24ﾋﾞｯﾄ色  Aspect=150:100 Type=1f  (12,7)-(1011,9)\n"
                       "[PMY->PIC] P.PMY -> P.PIC\n"
                       "           ｻｲｽﾞ   5*20   16ﾋﾞｯﾄ色  Aspect=3:4  Type=ff  (0,9)-(4,28)\n"));
}

}  // namespace
}  // namespace tovix
