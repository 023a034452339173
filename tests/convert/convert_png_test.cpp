// tovix on PNG files written by ImageMagick and PIL: each converts to the
// PIC bytes of its equivalent BMP, the names that choose the format, the
// summary line, and the damaged files that are refused while the run goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "convert/convert_test_util.h"

namespace tovix::test {
namespace {

using ::testing::HasSubstr;

// Callers join names with "/", as in kPng + "/rgb8.png", so the macro's path needs no trailing
// slash.
const std::string kPng = TOVIX_PNG_DATA;

struct SameCase {
  std::string name;  // NAME.png and NAME.bmp
  bool extended;     // TYPE 15 too (not for 4-bit images)
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// SameCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const SameCase& c, std::ostream* os) { *os << c.name; }

// The fixtures that have an equivalent BMP.
const std::vector<SameCase>& WithBmp() {
  // The flag follows what the image becomes, not the number in its name: pal8_10 is listed with
  // the 4-bit images, pal8_17 is not. A row set to true by mistake fails at the exit code of the
  // -e run.
  static const std::vector<SameCase> cases = {
      {"grey1", false},          {"grey2", false},           {"grey4", false},
      {"grey8", true},           {"grey16", true},           {"pal1", false},
      {"pal2", false},           {"pal4", false},            {"pal4_5", false},
      {"pal8_10", false},        {"pal8_17", true},          {"pal8_200", true},
      {"rgb8", true},            {"rgb16", true},            {"rgb8_3idat", true},
      {"greya8", true},          {"greya8_bkgd", true},      {"greya16_bkgd", true},
      {"rgba8", true},           {"rgba8_bkgd", true},       {"rgba16", true},
      {"rgba16_bkgd", true},     {"grey8_trns", true},       {"grey8_trns_bkgd", true},
      {"grey16_trns", true},     {"rgb8_trns", true},        {"rgb8_trns_bkgd", true},
      {"pal4_trns_bkgd", false}, {"pal8_trns", true},        {"grey1_adam7", false},
      {"grey2_adam7", false},    {"grey4_adam7", false},     {"grey8_adam7", true},
      {"grey16_adam7", true},    {"pal1_adam7", false},      {"pal2_adam7", false},
      {"pal4_adam7", false},     {"pal8_200_adam7", true},   {"rgb8_adam7", true},
      {"rgb16_adam7", true},     {"rgb8_adam7_3x3", true},   {"greya8_adam7", true},
      {"greya16_bkgd_adam7", true}, {"rgba8_bkgd_adam7", true}, {"rgba16_adam7", true},
      {"phys_metre", true},      {"phys_unknown", true},     {"offs_micrometre", true},
  };
  return cases;
}

TEST(PngFixtures, EveryBmpOfTheFixturesIsInTheTable) {
  // Comparing whole sorted lists works both ways: a BMP on disk without a row fails, and so does a
  // row without its BMP or a row entered twice. PNG fixtures that have no BMP are not noticed
  // here.
  std::vector<std::string> listed, found;
  for (const SameCase& c : WithBmp()) listed.push_back(c.name + ".bmp");
  // The length test comes first because f.size() - 4 would wrap around for a shorter name and
  // substr would throw.
  for (const std::string& f : ListDir(kPng))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".bmp") found.push_back(f);
  std::sort(listed.begin(), listed.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(listed, found);
}

class PngAsBmp : public ::testing::TestWithParam<SameCase> {};

// Both files get the same base name and the same options, so the format of the input is the one
// thing that differs between the two runs.
TEST_P(PngAsBmp, ConvertsToTheSamePicBytes) {
  const SameCase& c = GetParam();
  RunDir dir;
  dir.Write("a.png", ReadFile(kPng + "/" + c.name + ".png"));
  dir.Write("a.bmp", ReadFile(kPng + "/" + c.name + ".bmp"));
  // The inner braces are one empty option list, so the plain run is present for every case and -e
  // is only added to it.
  std::vector<std::vector<std::string>> runs = {{}};
  if (c.extended) runs.push_back({"-e"});
  for (const std::vector<std::string>& options : runs) {
    SCOPED_TRACE(options.empty() ? "TYPE 0" : "TYPE 15");
    std::vector<std::string> png = options, bmp = options;
    // Separate output names keep both PIC files in the directory for the comparison. The -e round
    // overwrites those of the plain round, which have been compared by then.
    png.insert(png.end(), {"-opng.pic", "a.png"});
    bmp.insert(bmp.end(), {"-obmp.pic", "a.bmp"});
    const RunResult fromPng = dir.Run(png);
    const RunResult fromBmp = dir.Run(bmp);
    ASSERT_EQ(fromPng.exitCode, 0) << Utf8(fromPng.out);
    ASSERT_EQ(fromBmp.exitCode, 0) << Utf8(fromBmp.out);
    const std::string picPng = dir.Read("png.pic");
    // Two empty outputs would compare equal, so a minimum size is asked for first.
    EXPECT_GT(picPng.size(), 20u);
    // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
    EXPECT_TRUE(picPng == dir.Read("bmp.pic")) << "the PIC files differ";
    // The summary lines differ in the format and the names only.
    std::string summary = fromBmp.out;
    // 27 is the length of the text searched for: 10 for the bracketed part, 1 space, 5 for a.bmp,
    // 4 for the arrow and 7 for bmp.pic. If the text is not found, replace gets npos and throws,
    // which fails the test.
    summary.replace(summary.find("[BMP->PIC] a.bmp -> bmp.pic"), 27, "[PNG->PIC] a.png -> png.pic");
    EXPECT_EQ(fromPng.out, summary);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PngAsBmp, ::testing::ValuesIn(WithBmp()));

// ---- What the PIC says about the image ----

TEST(PngDescription, PositionAspectAndCommentReachThePic) {
  RunDir dir;
  dir.Write("a.png", ReadFile(kPng + "/meta_all.png"));
  const RunResult r = dir.Run({"a.png"});
  ASSERT_EQ(r.exitCode, 0) << Utf8(r.out);
  EXPECT_EQ(r.out, Sjis("[PNG->PIC] a.png -> a.PIC\n"
                        "           ｻｲｽﾞ  17*9     4ﾋﾞｯﾄ色  Aspect=3:4  Type=00  (12,34)-(28,42)\n"));
  const pic::Header h = HeaderOf(dir.Read("a.PIC"));
  // The author "作者" is not printable ASCII, which is all the tag takes.
  EXPECT_EQ(CommentOf(h), "/MM/XY00120034/:All of it: ?");
}

TEST(PngDescription, AspectOptionWinsOverPhys) {
  RunDir dir;
  dir.Write("a.png", ReadFile(kPng + "/phys_metre.png"));
  const RunResult r = dir.Run({"-e", "-a1:1", "a.png"});
  ASSERT_EQ(r.exitCode, 0) << Utf8(r.out);
  EXPECT_THAT(r.out, HasSubstr("Aspect=1:1 "));
  // The same file without -a proves that it asks for 3:4 by itself, so the 1:1 above can only come
  // from the option.
  const RunResult without = dir.Run({"-e", "a.png"});
  EXPECT_THAT(without.out, HasSubstr("Aspect=3:4 "));
}

TEST(PngDescription, TextChunksGiveCommentAndAuthor) {
  RunDir dir;
  dir.Write("a.png", ReadFile(kPng + "/text_ztxt.png"));
  ASSERT_EQ(dir.Run({"-e", "a.png"}).exitCode, 0);
  EXPECT_EQ(CommentOf(HeaderOf(dir.Read("a.PIC"))), "/MM/AUZo?/:Caf? cr?me, zipped");
  // A new name gives a new PIC, so the check below cannot read the result of the first file.
  dir.Write("b.png", ReadFile(kPng + "/text_itxt_zip.png"));
  ASSERT_EQ(dir.Run({"-e", "b.png"}).exitCode, 0);
  // The author's tag takes printable ASCII bytes only: "山田 Ω?" is
  // 8E 52 93 63 20 83 B6 3F, trimmed of the lead byte 8E and the rest
  // outside ASCII made '_'.
  EXPECT_EQ(CommentOf(HeaderOf(dir.Read("b.PIC"))), "/MM/AUR_c __?/:" + Sjis("漢字テスト、圧縮"));
}

// 1500 text chunks: the first 1000, which the library keeps, give the
// comment (the first of them); the last 500, the author among them, are
// read over, and a note after the summary says so. The image converts as
// its equivalent BMP does.
TEST(PngDescription, TextChunksPastTheFirst1000AreReadOverWithANote) {
  RunDir dir;
  dir.Write("a.png", ReadFile(kPng + "/text_1500.png"));
  dir.Write("a.bmp", ReadFile(kPng + "/rgb8.bmp"));
  const RunResult r = dir.Run({"-e", "a.png"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Sjis("[PNG->PIC] a.png -> a.PIC\n"
                        "           ｻｲｽﾞ  23*13   24ﾋﾞｯﾄ色  Aspect=1:1  Type=0f  (0,0)-(22,12)\n"
                        "a.png: テキスト・チャンクが多すぎます(500個を読み飛ばしました)\n"));
  const std::string pic = dir.Read("a.PIC");
  EXPECT_EQ(CommentOf(HeaderOf(pic)), "The first of 1500");
  ASSERT_EQ(dir.Run({"-e", "-obmp.pic", "a.bmp"}).exitCode, 0);
  const std::string fromBmp = dir.Read("bmp.pic");
  // From the end of the comment on, the files are the same.
  ASSERT_NE(pic.find('\x1A'), std::string::npos);
  EXPECT_TRUE(pic.substr(pic.find('\x1A')) == fromBmp.substr(fromBmp.find('\x1A'))) << "other pixels";
}

// ---- The names that choose the format ----

struct NameCase {
  // Only a label for the printed parameter; the test does not use it.
  const char* what;
  // The arguments may name the input differently from the file on disk, as in the row where "a"
  // finds a.PNG.
  std::vector<std::string> args;
  std::string file;  // the PNG, under this name
  std::string out;   // the PIC made
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

class PngName : public ::testing::TestWithParam<NameCase> {};

// The content is rgb8.png whatever the file is called, so a name such as a.bmp converts as PNG
// only if the selector was obeyed.
TEST_P(PngName, ChoosesThePngReader) {
  const NameCase& c = GetParam();
  RunDir dir;
  dir.Write(c.file, ReadFile(kPng + "/rgb8.png"));
  const RunResult r = dir.Run(c.args);
  ASSERT_EQ(r.exitCode, 0) << Utf8(r.out);
  EXPECT_EQ(r.out, Sjis("[PNG->PIC] " + c.file + " -> " + c.out +
                        "\n           ｻｲｽﾞ  23*13   16ﾋﾞｯﾄ色  Aspect=1:1  Type=00  (0,0)-(22,12)\n"));
  // Reading the output under the exact expected name also checks the case of its letters on a
  // case-sensitive file system.
  EXPECT_EQ(HeaderOf(dir.Read(c.out)).width, 23);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PngName,
    ::testing::Values(NameCase{"lower case", {"a.png"}, "a.png", "a.PIC"},
                      NameCase{"upper case", {"A.PNG"}, "A.PNG", "A.PIC"},
                      NameCase{"mixed case", {"a.Png"}, "a.Png", "a.PIC"},
                      NameCase{"selector, other extension", {".png", "a.bmp"}, "a.bmp", "a.PIC"},
                      NameCase{"selector in upper case", {".PNG", "a.dat"}, "a.dat", "a.PIC"},
                      NameCase{"selector adds the extension", {".png", "a"}, "a.PNG", "a.PIC"}));

// ---- Refusals ----

struct BadCase {
  const char* file;
  // Ends with its own newline, because the summary of the good file is appended directly to it.
  std::string message;  // after "NAME: ", UTF-8
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.file; }

class PngRefused : public ::testing::TestWithParam<BadCase> {};

// The bad file goes first, so the good one shows that the run continued, and the exit code must
// remain 1 although the last file succeeded.
TEST_P(PngRefused, WritesNothingAndTheRunGoesOn) {
  const BadCase& c = GetParam();
  RunDir dir;
  dir.Write("bad.png", ReadFile(kPng + "/bad/" + c.file));
  dir.Write("good.png", ReadFile(kPng + "/rgb8.png"));
  const RunResult r = dir.Run({"bad.png", "good.png"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, Sjis("bad.png: " + c.message +
                        "[PNG->PIC] good.png -> good.PIC\n"
                        "           ｻｲｽﾞ  23*13   16ﾋﾞｯﾄ色  Aspect=1:1  Type=00  (0,0)-(22,12)\n"));
  std::vector<std::string> files = dir.Files();
  // Sorted by byte value, capitals come before small letters, hence good.PIC ahead of good.png.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"bad.png", "good.PIC", "good.png"})) << "nothing written for bad.png";
}

INSTANTIATE_TEST_SUITE_P(
    Files, PngRefused,
    ::testing::Values(BadCase{"crc_ihdr.png", "PNG入力でエラー発生(invalid chunk checksum)\n"},
                      BadCase{"crc_idat.png", "PNG入力でエラー発生(invalid chunk checksum)\n"},
                      BadCase{"truncated_idat.png", "PNG入力でエラー発生(end of stream)\n"},
                      BadCase{"truncated_before_iend.png", "PNG入力でエラー発生(end of stream)\n"},
                      BadCase{"zlib_broken.png", "PNG入力でエラー発生(IDAT stream error)\n"},
                      BadCase{"zero_width.png", "PNG入力でエラー発生(invalid image width)\n"},
                      BadCase{"plte_twice.png", "PNG入力でエラー発生(duplicate PLTE chunk)\n"},
                      BadCase{"plte_after_idat.png", "PNG入力でエラー発生(duplicate PLTE chunk)\n"},
                      BadCase{"rgb8_plte_after_idat.png", "PNG入力でエラー発生(invalid chunk position)\n"},
                      BadCase{"wide_40000x10.png", "画像サイズがおかしいです(40000*10)\n"},
                      BadCase{"tall_10x40000.png", "画像サイズがおかしいです(10*40000)\n"},
                      BadCase{"wide_32768x1.png", "画像サイズがおかしいです(32768*1)\n"}));

// pal4.png is intact and converts without -e in the table above, so the refusal here is due to the
// option alone.
TEST(PngRefused, TheFourBitKindsFollowTheRulesOfBmp) {
  RunDir dir;
  dir.Write("a.png", ReadFile(kPng + "/pal4.png"));
  const RunResult r = dir.Run({"-e", "a.png"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, Sjis("a.png: 16色,4096色画像は拡張PICに変換できません\n"));
  EXPECT_FALSE(dir.Exists("a.PIC"));
}

}  // namespace
}  // namespace tovix::test
