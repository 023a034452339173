// What the conversion makes of each input: the output depth, the aspect
// ratio, and the two summary lines with the progress counter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "convert/convert_test_util.h"

namespace tovix::test {
namespace {

using ::testing::HasSubstr;

// Built on first use, so the case tables can call it whatever the order in which globals are set
// up. The size is repeated by hand elsewhere: in the "6 3" of the info files, in "6*3" and in
// corners such as (5,2). A new size must be carried into all of these.
const TestImage& Full() {
  static const TestImage img = FullColourImage(6, 3);
  return img;
}
// Two images only: a value other than 4 gives the 8-bit one, so a caller must pass 4 or 8 for the
// pixels to suit the depth it writes.
const TestImage& Indexed(int bits) {
  static const TestImage img4 = IndexedImage(6, 3, 4), img8 = IndexedImage(6, 3, 8);
  return bits == 4 ? img4 : img8;
}

// The default densities are equal, which makes the ratio 1:1. A case that wants another ratio, or
// none, passes its own pair.
Input Bmp(int depth, int32_t xPels = 2835, int32_t yPels = 2835) {
  return {"a.bmp", BmpFile(depth == 24 ? Full() : Indexed(depth), depth, xPels, yPels)};
}
// Raw pixels carry no size, so the second file supplies it: width, height, then the x and y of the
// top left corner.
Input Q0() { return {"a.q0", RawRgbFile(Full()), "a.ipr", "6 3 0 0\n"}; }
// The header gets the depth exactly as passed, odd values included, while the pixels come from the
// nearest kind of image: up to 4 the 4-bit one, 5 to 8 the 8-bit one, above that full colour.
// Depth 5 thus stores 8-bit pixels and depth 0 stores 4-bit ones. An aspect of 0 stands for no
// ratio.
Input Pmt(uint8_t depth, int16_t aspectX = 0, int16_t aspectY = 0) {
  PmtFields f;
  f.depth = depth;
  f.aspectX = aspectX;
  f.aspectY = aspectY;
  return {"a.pmt", PmtFile(depth > 8 ? Full() : Indexed(depth <= 4 ? 4 : 8), f)};
}
// The word is compared as a signed number: 0x8000 becomes -32768, which is not above 8, so it gets
// the indexed image. Compared unsigned it would be 32768 and get full colour.
Input Djp(uint16_t depthWord) {
  return {"a.djp", DjpFile(int16_t(depthWord) > 8 ? Full() : Indexed(8), depthWord)};
}

// ---- Depth ----

struct DepthCase {
  // Becomes the last part of the test's name, so it must be unique within its suite and hold only
  // letters, digits and underscores.
  const char* what;
  Input input;
  std::vector<std::string> options;
  int depth;  // in the header and the summary
  // Without this, GoogleTest would dump the raw bytes of the struct when it lists or reports a
  // case.
  friend void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.what; }
};

class OutputDepth : public ::testing::TestWithParam<DepthCase> {};

// Checks the depth in two places, the PIC header and the printed summary, so that the two cannot
// drift apart.
TEST_P(OutputDepth, FollowsTheImageAndTheOptions) {
  const DepthCase& c = GetParam();
  RunDir dir;
  RunResult r = Convert(dir, c.input, c.options);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  pic::Header h = HeaderOf(dir.Read("out.PIC"));
  EXPECT_EQ(h.depth, c.depth);
  // The summary sets the depth right-aligned in three columns: 8 becomes two blanks and "8", 16
  // one blank and "16". The three blanks before it in the expected text belong to the padding
  // after the height.
  const std::string field = (c.depth < 10 ? "  " : " ") + std::to_string(c.depth);
  EXPECT_THAT(r.out, HasSubstr(Sjis("ｻｲｽﾞ   6*3   " + field + "ﾋﾞｯﾄ色")));
}

// Without -e a 24-bit image gives 16 bits, even when -c24 asks for more, and -c12 gives 15. With
// -e the requested depth is taken as it is, though the 12-bit case also passes -z. Indexed images
// keep their own depth whatever -c says. The 4-bit case with -e needs -z, or the run would be
// refused.
INSTANTIATE_TEST_SUITE_P(Bmp, OutputDepth,
                         ::testing::Values(DepthCase{"full_type0", Bmp(24), {}, 16},
                                           DepthCase{"full", Bmp(24), {"-e"}, 24},
                                           DepthCase{"c15", Bmp(24), {"-e", "-c15"}, 15},
                                           DepthCase{"c16", Bmp(24), {"-e", "-c16"}, 16},
                                           DepthCase{"c24_type0", Bmp(24), {"-c24"}, 16},
                                           DepthCase{"c12_type0", Bmp(24), {"-c12"}, 15},
                                           DepthCase{"c12_debug", Bmp(24), {"-z", "-e", "-c12"}, 12},
                                           DepthCase{"eight_c15", Bmp(8), {"-c15"}, 8},
                                           DepthCase{"eight_c24", Bmp(8), {"-e", "-c24"}, 8},
                                           DepthCase{"four_c24", Bmp(4), {"-c24"}, 4},
                                           DepthCase{"four_debug", Bmp(4), {"-z", "-e"}, 4}),
                         [](const auto& info) { return std::string(info.param.what); });

// Raw input has no depth of its own to report and follows the same rules as a 24-bit BMP.
INSTANTIATE_TEST_SUITE_P(Raw, OutputDepth,
                         ::testing::Values(DepthCase{"type0", Q0(), {}, 16},
                                           DepthCase{"full", Q0(), {"-e"}, 24},
                                           DepthCase{"c16", Q0(), {"-e", "-c16"}, 16},
                                           DepthCase{"c15", Q0(), {"-c15"}, 15}),
                         [](const auto& info) { return std::string(info.param.what); });

// The cases sit at the edges where the stored depth changes the result. With -e and no -c, 12 and
// 15 give 15, 16 and 18 give 16, 19 and 255 give 24. With -c24, depth 12 goes up to 24 but depth 9
// stays at 15. Up to 4 the output has 4 bits, and those cases leave out -e because a 4-bit image
// is refused there.
INSTANTIATE_TEST_SUITE_P(
    Pmt, OutputDepth,
    ::testing::Values(
        DepthCase{"d24_c16", Pmt(24), {"-e", "-c16"}, 16}, DepthCase{"d24", Pmt(24), {"-e"}, 24},
        DepthCase{"d8_c16", Pmt(8), {"-c16"}, 8}, DepthCase{"d9_c24", Pmt(9), {"-e", "-c24"}, 15},
        DepthCase{"d11_c16", Pmt(11), {"-e", "-c16"}, 15}, DepthCase{"d12", Pmt(12), {"-e"}, 15},
        DepthCase{"d12_c24", Pmt(12), {"-e", "-c24"}, 24}, DepthCase{"d15", Pmt(15), {"-e"}, 15},
        DepthCase{"d16", Pmt(16), {"-e"}, 16}, DepthCase{"d18", Pmt(18), {"-e"}, 16},
        DepthCase{"d19", Pmt(19), {"-e"}, 24}, DepthCase{"d255", Pmt(255), {"-e"}, 24},
        DepthCase{"d0", Pmt(0), {}, 4}, DepthCase{"d3_c24", Pmt(3), {"-c24"}, 4},
        DepthCase{"d4", Pmt(4), {}, 4}, DepthCase{"d5", Pmt(5), {"-e"}, 8}),
    [](const auto& info) { return std::string(info.param.what); });

// Words 0, 1, 8 and 0x8000 all end as 8 bits, even with -c24. Above 8 the word counts as a colour
// depth: 9 gives 15, 16 stays 16, and 24 behaves like a 24-bit BMP.
INSTANTIATE_TEST_SUITE_P(
    Djp, OutputDepth,
    ::testing::Values(DepthCase{"w0", Djp(0), {"-e"}, 8}, DepthCase{"w1", Djp(1), {}, 8},
                      DepthCase{"w8_c24", Djp(8), {"-e", "-c24"}, 8}, DepthCase{"w32768", Djp(0x8000), {}, 8},
                      DepthCase{"w24_type0", Djp(24), {}, 16}, DepthCase{"w24", Djp(24), {"-e"}, 24},
                      DepthCase{"w24_c15", Djp(24), {"-e", "-c15"}, 15},
                      DepthCase{"w9_type0", Djp(9), {}, 15}, DepthCase{"w16", Djp(16), {"-e"}, 16}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Aspect ratio ----

struct AspectCase {
  const char* what;
  Input input;
  std::vector<std::string> options;  // -e is added: the ratio goes into the header
  int aspectX, aspectY;
  std::string summary;  // the aspect and mode fields as the summary shows them
  friend void PrintTo(const AspectCase& c, std::ostream* os) { *os << c.what; }
};

class OutputAspect : public ::testing::TestWithParam<AspectCase> {};

// The ratio is read back from the header as two numbers and also matched in the summary, where the
// type byte changes with it: 0f for 1:1, 1f for 4:3 and 3:2, ff for 3:4, 1:2 and 2:1.
TEST_P(OutputAspect, FromTheOptionOrTheImage) {
  const AspectCase& c = GetParam();
  RunDir dir;
  // A copy, since the case is const and -e has to be appended.
  std::vector<std::string> options = c.options;
  options.push_back("-e");
  RunResult r = Convert(dir, c.input, options);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  pic::Header h = HeaderOf(dir.Read("out.PIC"));
  EXPECT_EQ(h.aspectX, c.aspectX);
  EXPECT_EQ(h.aspectY, c.aspectY);
  EXPECT_THAT(r.out, HasSubstr(c.summary));
}

// Order of precedence: a full -aM:N beats the image, a bare -a forces 1:1, and -aM without the
// second number is ignored, so the image's own ratio stays. A ratio with one half missing counts
// as none: densities 0 and 2835, or a PMT header with 4 and 0, both give 1:1. Raw and DJP input
// bring no ratio, so only the option can change theirs. Note the spacing: "1:1" is followed by two
// blanks, "150:100" by one.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputAspect,
    ::testing::Values(AspectCase{"bmp_densities", Bmp(24, 3780, 2835), {}, 3, 4, "Aspect=3:4  Type=ff"},
                      AspectCase{"bmp_option", Bmp(24, 3780, 2835), {"-a2:1"}, 2, 1, "Aspect=2:1  Type=ff"},
                      AspectCase{
                          "bmp_option_alone", Bmp(24, 3780, 2835), {"-a"}, 1, 1, "Aspect=1:1  Type=0f"},
                      AspectCase{"bmp_only_m", Bmp(24, 3780, 2835), {"-a5"}, 3, 4, "Aspect=3:4  Type=ff"},
                      AspectCase{"bmp_hundredths", Bmp(8, 301, 200), {}, 150, 100, "Aspect=150:100 Type=1f"},
                      AspectCase{"bmp_tall", Bmp(24, 2835, 5670), {}, 1, 2, "Aspect=1:2  Type=ff"},
                      AspectCase{"bmp_one_density", Bmp(24, 0, 2835), {}, 1, 1, "Aspect=1:1  Type=0f"},
                      AspectCase{"bmp_no_density", Bmp(24, 0, 0), {}, 1, 1, "Aspect=1:1  Type=0f"},
                      AspectCase{"pmt_header", Pmt(24, 4, 3), {}, 4, 3, "Aspect=4:3  Type=1f"},
                      AspectCase{"pmt_half_header", Pmt(24, 4, 0), {}, 1, 1, "Aspect=1:1  Type=0f"},
                      AspectCase{"pmt_option", Pmt(24, 4, 3), {"-a1:2"}, 1, 2, "Aspect=1:2  Type=ff"},
                      AspectCase{"pmt_only_m", Pmt(24, 4, 3), {"-a7"}, 4, 3, "Aspect=4:3  Type=1f"},
                      AspectCase{"raw_option", Q0(), {"-a3:2"}, 3, 2, "Aspect=3:2  Type=1f"},
                      AspectCase{"raw_none", Q0(), {}, 1, 1, "Aspect=1:1  Type=0f"},
                      AspectCase{"djp_option", Djp(24), {"-a1:2"}, 1, 2, "Aspect=1:2  Type=ff"},
                      AspectCase{"djp_none", Djp(24), {}, 1, 1, "Aspect=1:1  Type=0f"}),
    [](const auto& info) { return std::string(info.param.what); });

// Without -e the summary still shows the ratio, but the type reads 00. The comment is compared
// whole, so an extra, missing or moved tag fails the test.
TEST(OutputAspectType0, RatioFromDensitiesShownAndTagged) {
  RunDir dir;
  RunResult r = Convert(dir, Bmp(24, 3780, 2835), {});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.out, HasSubstr("Aspect=3:4  Type=00"));
  EXPECT_EQ(CommentOf(HeaderOf(dir.Read("out.PIC"))), "/MM/XSS/:");  // q = 75
}

// ---- Summary lines ----

struct SummaryCase {
  const char* what;
  Input input;
  std::vector<std::string> options;
  std::string before;  // what the reader or the writer prints first
  std::string lines;   // the two summary lines, readable
  // Rows of the image, which is how far the expected progress counter runs. It must agree with the
  // height in the input and in the summary text.
  int height;
  friend void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.what; }
};

class Summary : public ::testing::TestWithParam<SummaryCase> {};

// Compares the complete output, so a stray message fails it too. The second run finds the PIC of
// the first already there and must still succeed and print the same lines, without a word about
// the existing file.
TEST_P(Summary, LinesAndProgress) {
  const SummaryCase& c = GetParam();
  RunDir dir;
  // The files are written here rather than through Convert because the output name is under test:
  // with no -o it comes from the input, as in p.bmp to p.PIC.
  dir.Write(c.input.name, c.input.bytes);
  // Only the raw formats have an info file; for the others the name is empty.
  if (!c.input.infoName.empty()) dir.Write(c.input.infoName, c.input.info);
  std::vector<std::string> args = c.options;
  args.push_back(c.input.name);
  // On a terminal the counter follows the lines and its line is ended.
  RunResult r = dir.RunOnTerminal(args);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Sjis(c.before + c.lines) + Progress(c.height) + "\n");
  // Elsewhere there is no counter.
  r = dir.Run(args);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Sjis(c.before + c.lines));
}

// A PMT header with a position. Left at 0, the aspect gives 1:1.
PmtFields At(uint8_t depth, int16_t x, int16_t y, int16_t aspectX = 0, int16_t aspectY = 0) {
  PmtFields f;
  f.depth = depth;
  f.x = x;
  f.y = y;
  f.aspectX = aspectX;
  f.aspectY = aspectY;
  return f;
}

// The second corner is the first plus the size less one: at (10,20) a 6*3 image ends at (15,22). A
// negative x is shown as 0, so -5 prints (0,7)-(5,9). The width is right-aligned in four columns,
// which leaves no blank before 1000, and the format name in three, hence "[ Q0". The .fal file has
// a title line before its numbers, the .ipr file has none. A DJP without a palette draws a message
// but still converts with exit code 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Summary,
    ::testing::Values(SummaryCase{"bmp",
                                  {"p.bmp", BmpFile(Full(), 24)},
                                  {},
                                  "",
                                  "[BMP->PIC] p.bmp -> p.PIC\n"
                                  "           ｻｲｽﾞ   6*3    16ﾋﾞｯﾄ色  Aspect=1:1  Type=00  (0,0)-(5,2)\n",
                                  3},
                      SummaryCase{"bmp4",
                                  {"P.BMP", BmpFile(Indexed(4), 4)},
                                  {},
                                  "",
                                  "[BMP->PIC] P.BMP -> P.PIC\n"
                                  "           ｻｲｽﾞ   6*3     4ﾋﾞｯﾄ色  Aspect=1:1  Type=00  (0,0)-(5,2)\n",
                                  3},
                      SummaryCase{
                          "bmp_wide",
                          {"w.bmp", BmpFile(FullColourImage(1000, 2), 24)},
                          {"-e", "-a150:100"},
                          "",
                          "[BMP->PIC] w.bmp -> w.PIC\n"
                          "           ｻｲｽﾞ1000*2    24ﾋﾞｯﾄ色  Aspect=150:100 Type=1f  (0,0)-(999,1)\n",
                          2},
                      SummaryCase{"rgb_fal",
                                  {"p.rgb", RawRgbFile(Full()), "p.fal", "title\n6 3 10 20\n"},
                                  {},
                                  "RGB(Q0)情報ファイル:p.fal\n",
                                  "[RGB->PIC] p.rgb -> p.PIC\n"
                                  "           ｻｲｽﾞ   6*3    16ﾋﾞｯﾄ色  Aspect=1:1  Type=00  (10,20)-(15,22)\n",
                                  3},
                      SummaryCase{"q0_ipr",
                                  {"p.q0", RawRgbFile(Full()), "p.ipr", "6 3 100 7\n"},
                                  {"-e"},
                                  "RGB(Q0)情報ファイル:p.ipr\n",
                                  "[ Q0->PIC] p.q0 -> p.PIC\n"
                                  "           ｻｲｽﾞ   6*3    24ﾋﾞｯﾄ色  Aspect=1:1  Type=0f  (100,7)-(105,9)\n",
                                  3},
                      SummaryCase{"pmt",
                                  {"p.pmt", PmtFile(Indexed(8), At(8, 30, 40, 4, 3))},
                                  {},
                                  "",
                                  "[PMT->PIC] p.pmt -> p.PIC\n"
                                  "           ｻｲｽﾞ   6*3     8ﾋﾞｯﾄ色  Aspect=4:3  Type=00  (30,40)-(35,42)\n",
                                  3},
                      SummaryCase{"pmy_negative_x",
                                  {"p.pmy", PmtFile(Full(), At(24, -5, 7))},
                                  {"-e"},
                                  "",
                                  "[PMY->PIC] p.pmy -> p.PIC\n"
                                  "           ｻｲｽﾞ   6*3    24ﾋﾞｯﾄ色  Aspect=1:1  Type=0f  (0,7)-(5,9)\n",
                                  3},
                      SummaryCase{"djp",
                                  {"p.djp", DjpFile(Indexed(8), 0)},
                                  {},
                                  "",
                                  "[DJP->PIC] p.djp -> p.PIC\n"
                                  "           ｻｲｽﾞ   6*3     8ﾋﾞｯﾄ色  Aspect=1:1  Type=00  (0,0)-(5,2)\n",
                                  3},
                      SummaryCase{"djp_without_palette",
                                  {"p.djp", DjpFile(Indexed(8), 8)},
                                  {},
                                  "p.djp: パレット・データがありません！\n",
                                  "[DJP->PIC] p.djp -> p.PIC\n"
                                  "           ｻｲｽﾞ   6*3     8ﾋﾞｯﾄ色  Aspect=1:1  Type=00  (0,0)-(5,2)\n",
                                  3}),
    [](const auto& info) { return std::string(info.param.what); });

// All conversions share one directory and overwrite the same out.PIC, so each header must be read
// before the next run.
TEST(SummaryPosition, TheHeaderCarriesWhatTheSummaryShows) {
  RunDir dir;
  ASSERT_EQ(Convert(dir, {"a.pmt", PmtFile(Full(), At(24, -5, 7))}, {"-e"}).exitCode, 0);
  pic::Header pmt = HeaderOf(dir.Read("out.PIC"));
  // The header keeps the sign, although the summary shows this x as 0.
  EXPECT_EQ(pmt.xPos, -5);
  EXPECT_EQ(pmt.yPos, 7);
  ASSERT_EQ(Convert(dir, Bmp(24), {"-e"}).exitCode, 0);
  pic::Header bmp = HeaderOf(dir.Read("out.PIC"));
  // A BMP has no position: the header says so with -1 in both fields, while the summary prints
  // (0,0). A DJP stores a real 0,0.
  EXPECT_EQ(bmp.xPos, -1);
  EXPECT_EQ(bmp.yPos, -1);
  ASSERT_EQ(Convert(dir, Djp(24), {"-e"}).exitCode, 0);
  pic::Header djp = HeaderOf(dir.Read("out.PIC"));
  EXPECT_EQ(djp.xPos, 0);
  EXPECT_EQ(djp.yPos, 0);
  ASSERT_EQ(Convert(dir, {"a.pmt", PmtFile(Indexed(8), At(8, 30, 40))}, {}).exitCode, 0);
  // Without -e the position is found in the comment's XY tag, four digits for each coordinate: 30
  // and 40 become 00300040.
  EXPECT_EQ(CommentOf(HeaderOf(dir.Read("out.PIC"))), "/MM/XY00300040/XSS/:");
}

// ---- -z ----

// -z at any level lets TYPE 15 hold a 4-bit image; only -z2 makes the
// writer trace (its row fill, its writes), and the file is the same at
// every level.
TEST(DebugLevels, AdmitSmallDepthsAndTraceOnlyAtTwo) {
  struct Level {
    const char* option;
    // True for exactly one level: tracing is no threshold, since 3 and 9 stay as quiet as 1.
    bool traces;
  };
  // The PIC of the first level, the reference for all the later ones.
  std::string file;
  for (const Level& l : {Level{"-z", false}, Level{"-z1", false}, Level{"-z2", true}, Level{"-z3", false},
                         Level{"-z9", false}}) {
    SCOPED_TRACE(l.option);
    // A fresh directory for each level, so that a PIC left by the previous one can't be read by
    // mistake.
    RunDir dir;
    RunResult r = Convert(dir, Bmp(4), {l.option, "-e"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(HeaderOf(dir.Read("out.PIC")).depth, 4);
    // Both markers must be present at level 2 and both absent elsewhere: "\r<0>" comes from the
    // row fill, "write " from the writes.
    EXPECT_EQ(r.out.find("\r<0>") != std::string::npos, l.traces) << r.out;
    EXPECT_EQ(r.out.find("write ") != std::string::npos, l.traces) << r.out;
    // On the first pass this makes the comparison below trivially true; it starts to test
    // something with the second level.
    if (file.empty()) file = dir.Read("out.PIC");
    EXPECT_EQ(dir.Read("out.PIC"), file);
  }
  // The counterpart: the same image and -e, with no -z at all, must fail with the message about
  // 16-colour images.
  RunDir dir;
  RunResult r = Convert(dir, Bmp(4), {"-e"});
  EXPECT_EQ(r.exitCode, 1) << "without -z a 4-bit image is no TYPE 15";
  EXPECT_THAT(r.out, HasSubstr(Sjis("16色,4096色画像は拡張PICに変換できません\n")));
}

}  // namespace
}  // namespace tovix::test
