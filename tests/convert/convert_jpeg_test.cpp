// tovix on JPEG files written by cjpeg, ImageMagick and PIL: each converts
// to the PIC bytes of the BMP of what PIL decodes of it, the names that
// choose the format and the summary line that shows the one that chose it,
// and a file the library refuses, which is skipped while the run goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "convert/convert_test_util.h"

namespace tovix::test {
namespace {

const std::string kJpeg = TOVIX_JPEG_DATA;

class JpegAsBmp : public ::testing::TestWithParam<std::string> {};

// The pixels, the depth and the aspect of PIL's BMP (1:1, as the JPEG's
// JFIF marker has it): the same PIC, in both kinds.
TEST_P(JpegAsBmp, MakesThePicOfPilsBmp) {
  const std::string& name = GetParam();
  RunDir dir;
  dir.Write("a.jpg", ReadFile(kJpeg + "/" + name + ".jpg"));
  dir.Write("a.bmp", ReadFile(kJpeg + "/" + name + ".bmp"));
  for (const std::vector<std::string>& kind : {std::vector<std::string>{}, std::vector<std::string>{"-e"}}) {
    std::vector<std::string> jpg = kind, bmp = kind;
    jpg.insert(jpg.end(), {"-ojpg.pic", "a.jpg"});
    bmp.insert(bmp.end(), {"-obmp.pic", "a.bmp"});
    const RunResult j = dir.Run(jpg);
    ASSERT_EQ(j.exitCode, 0) << Utf8(j.out);
    ASSERT_EQ(dir.Run(bmp).exitCode, 0);
    EXPECT_TRUE(dir.Read("jpg.pic") == dir.Read("bmp.pic")) << "other bytes, with " << kind.size() << " options";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, JpegAsBmp,
                         ::testing::Values("baseline420", "grey", "progressive", "arithmetic", "cmyk", "ycck", "orient6",
                                           "orient3", "orient2"));

// ---- The names that choose the format ----

struct NameCase {
  const char* what;
  std::vector<std::string> args;
  std::string file;    // the JPEG, under this name
  std::string format;  // the name in the summary
  std::string out;     // the PIC made
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

class JpegName : public ::testing::TestWithParam<NameCase> {};

TEST_P(JpegName, ChoosesTheJpegReaderAndShowsTheName) {
  const NameCase& c = GetParam();
  RunDir dir;
  dir.Write(c.file, ReadFile(kJpeg + "/baseline420.jpg"));
  const RunResult r = dir.Run(c.args);
  ASSERT_EQ(r.exitCode, 0) << Utf8(r.out);
  EXPECT_EQ(r.out, Sjis("[" + c.format + "->PIC] " + c.file + " -> " + c.out +
                        "\n           ｻｲｽﾞ  45*29   16ﾋﾞｯﾄ色  Aspect=1:1  Type=00  (0,0)-(44,28)\n"));
  EXPECT_EQ(HeaderOf(dir.Read(c.out)).width, 45);
}

INSTANTIATE_TEST_SUITE_P(
    Names, JpegName,
    ::testing::Values(NameCase{"jpg", {"a.jpg"}, "a.jpg", "JPG", "a.PIC"},
                      NameCase{"JPG", {"A.JPG"}, "A.JPG", "JPG", "A.PIC"},
                      NameCase{"jpeg", {"a.jpeg"}, "a.jpeg", "JPEG", "a.PIC"},
                      NameCase{"Jpeg", {"a.Jpeg"}, "a.Jpeg", "JPEG", "a.PIC"},
                      NameCase{"selector_jpg", {".jpg", "a.dat"}, "a.dat", "JPG", "a.PIC"},
                      NameCase{"selector_JPEG", {".JPEG", "a.dat"}, "a.dat", "JPEG", "a.PIC"},
                      NameCase{"selector_adds_the_extension", {".jpeg", "a"}, "a.JPEG", "JPEG", "a.PIC"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Refusals ----

TEST(JpegRefused, WritesNothingAndTheRunGoesOn) {
  RunDir dir;
  dir.Write("bad.jpg", ReadFile(kJpeg + "/precision12.jpg"));
  dir.Write("good.jpg", ReadFile(kJpeg + "/baseline420.jpg"));
  const RunResult r = dir.Run({"bad.jpg", "good.jpg"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, Sjis("bad.jpg: JPEG入力でエラー発生(Unsupported JPEG data precision 12)\n"
                        "[JPG->PIC] good.jpg -> good.PIC\n"
                        "           ｻｲｽﾞ  45*29   16ﾋﾞｯﾄ色  Aspect=1:1  Type=00  (0,0)-(44,28)\n"));
  std::vector<std::string> files = dir.Files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"bad.jpg", "good.PIC", "good.jpg"})) << "nothing written for bad.jpg";
}

}  // namespace
}  // namespace tovix::test
