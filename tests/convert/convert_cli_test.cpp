// The tovix program on real files: which files are converted, which are
// skipped and with what message, the exit codes, the protection of the input
// and what stays after an error that ends the program.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "convert/convert_test_util.h"

namespace tovix::test {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// An 8 × 4 24-bit BMP and the summary of its conversion as TYPE 0.
const std::string& SmallBmp() {
  // Built once and shared by the cases; tests that need a damaged file cut or splice a copy of it.
  static const std::string bmp = BmpFile(FullColourImage(8, 4), 24);
  return bmp;
}
// The two summary lines with their padding filled in: %4d*%-4d gives "   8*4   ". The 24-bit input
// is reported with 16 bits because TYPE 0 is the default, and the corners are inclusive, so 8 × 4
// pixels end at (7,3).
std::string SmallBmpSummary(const std::string& label, const std::string& in, const std::string& out) {
  return Sjis("[" + label + "->PIC] " + in + " -> " + out + "\n" +
              "           ｻｲｽﾞ   8*4    16ﾋﾞｯﾄ色  Aspect=1:1  Type=00  (0,0)-(7,3)\n");
}

// A message about one file: its name, then the text (both readable).
std::string About(const std::string& name, const std::string& text) { return Sjis(name + ": " + text); }

// One run over a directory that holds a single file. The argument need not be the file's name: it
// can be a wildcard, a bare name or a name after "--".
struct FormatCase {
  const char* what;
  std::string file;  // holds the small BMP
  std::vector<std::string> args;
  std::string out;  // all of standard output
  int exitCode;
  std::string made;  // the output file, or "" for none
  // Makes GoogleTest show the case's name in a failure instead of dumping the parameter.
  friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.what; }
};

class FormatChoice : public ::testing::TestWithParam<FormatCase> {};

// Compares the whole output and the whole directory, so an extra message or a stray file fails the
// case as well as a missing one.
TEST_P(FormatChoice, ChoosesTheReaderOrSkips) {
  const FormatCase& c = GetParam();
  RunDir dir;
  dir.Write(c.file, SmallBmp());
  RunResult r = dir.Run(c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.exitCode, c.exitCode);
  std::vector<std::string> files = {c.file};
  if (!c.made.empty()) files.push_back(c.made);
  // The order has to match that of dir.Files(), which is by byte: "A.PIC" comes before "A.bmp" but
  // after "A.BMP".
  std::sort(files.begin(), files.end());
  EXPECT_EQ(dir.Files(), files);
  EXPECT_EQ(dir.Read(c.file), SmallBmp());
}

// For a format that is recognised but has no reader: the refusal, then the hint on how to convert
// the file by other means.
std::string NotMade(const std::string& name) {
  return About(name, "作ってないんです. ごめんね.\n") + test::HowToConvert(name, name);
}
// A BMP under a TIFF name (or read as TIFF by the selector): the TIFF
// library's words for its first bytes; recognised and not converted where
// the reader was built without the library.
std::string NotATiff(const std::string& name) {
#if TOVIX_HAVE_TIFF
  // 19778 is 0x4d42, the letters 'B' and 'M' at the start of the BMP read as a little-endian
  // 16-bit number.
  return About(name, "TIFF入力でエラー発生(Not a TIFF or MDI file, bad magic number 19778 (0x4d42).)\n");
#else
  return NotMade(name);
#endif
}
// For a file given by name whose extension stands for no known format; NoneConvertible is its
// counterpart for patterns.
std::string NotConvertible(const std::string& name) {
  return About(name, "変換できる形式ではありません\n") + test::HowToConvert(name, name);
}
// The message names the pattern as the program completed it, not the file that was passed over:
// "A*" is reported as "A*.*" and "a" as "a.*".
std::string NoneConvertible(const std::string& pattern) {
  return About(pattern, "変換できるファイルがありません\n") + test::HowToConvert(pattern, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatChoice,
    ::testing::Values(
        FormatCase{"upper", "A.BMP", {"A.BMP"}, SmallBmpSummary("BMP", "A.BMP", "A.PIC"), 0, "A.PIC"},
        FormatCase{"lower", "A.bmp", {"A.bmp"}, SmallBmpSummary("BMP", "A.bmp", "A.PIC"), 0, "A.PIC"},
        FormatCase{
            "mixed", "A.Bmp", {"-oout", "A.Bmp"}, SmallBmpSummary("BMP", "A.Bmp", "out.PIC"), 0, "out.PIC"},
        FormatCase{"tif", "A.TIF", {"A.TIF"}, NotATiff("A.TIF"), 1, ""},
        FormatCase{"tif_single", "A.tif", {"-oout", "A.tif"}, NotATiff("A.tif"), 1, ""},
        // Named on its own, a file of no format is named as such; found by a
        // wildcard, passed over, and a wildcard that finds nothing else says so.
        FormatCase{"unknown", "A.XYZ", {"A.XYZ"}, NotConvertible("A.XYZ"), 1, ""},
        FormatCase{"unknown_single", "A.XYZ", {"-oout", "A.XYZ"}, NotConvertible("A.XYZ"), 1, ""},
        FormatCase{"unknown_by_wildcard", "A.XYZ", {"*.XYZ"}, NoneConvertible("*.XYZ"), 1, ""},
        FormatCase{"unknown_single_by_wildcard", "A.XYZ", {"-oout", "A*"}, NoneConvertible("A*.*"), 1, ""},
        FormatCase{"unknown_by_bare_name", "A.XYZ", {"a"}, NoneConvertible("a.*"), 1, ""},
        FormatCase{"pic_is_no_input", "A.PIC", {"-oout", "A.PIC"}, NotConvertible("A.PIC"), 1, ""},
        // "A." matches the file A, which has no extension
        FormatCase{"no_extension", "A", {"-oout", "A."}, NotMade("A"), 1, ""},
        FormatCase{"selector_without_extension",
                   "A",
                   {".bmp", "A."},
                   SmallBmpSummary("BMP", "A", "A.PIC"),
                   0,
                   "A.PIC"},
        FormatCase{"selector_over_extension",
                   "A.XYZ",
                   {".bmp", "A.XYZ"},
                   SmallBmpSummary("BMP", "A.XYZ", "A.PIC"),
                   0,
                   "A.PIC"},
        FormatCase{"tif_selector", "A.BMP", {".tif", "-oout", "A.BMP"}, NotATiff("A.BMP"), 1, ""},
        // the last dot of the whole name counts, the directory's included: "/A" is no format
        FormatCase{"dot_in_directory", "A", {"-oout", "./A."}, NotConvertible("./A"), 1, ""},
        FormatCase{"selector_with_directory",
                   "A",
                   {".BMP", "-oout", "./A."},
                   SmallBmpSummary("BMP", "./A", "out.PIC"),
                   0,
                   "out.PIC"},
        // After "--" names that look like options or selectors are files.
        FormatCase{"dash_name_after_double_dash",
                   "-x.bmp",
                   {"--", "-x.bmp"},
                   SmallBmpSummary("BMP", "-x.bmp", "-x.PIC"),
                   0,
                   "-x.PIC"},
        FormatCase{"options_before_double_dash",
                   "-e.BMP",
                   {"-oout", "--", "-e"},
                   SmallBmpSummary("BMP", "-e.BMP", "out.PIC"),
                   0,
                   "out.PIC"},
        FormatCase{"option_after_double_dash",
                   "A.BMP",
                   {"--", "-oout", "A.BMP"},
                   About("-oout.*", "ファイルが見つかりません\n") + SmallBmpSummary("BMP", "A.BMP", "A.PIC"),
                   1,
                   "A.PIC"},
        FormatCase{"selector_after_double_dash",
                   "A.BMP",
                   {"--", ".q0", "A.BMP"},
                   About(".q0.*", "ファイルが見つかりません\n") + SmallBmpSummary("BMP", "A.BMP", "A.PIC"),
                   1,
                   "A.PIC"}),
    [](const auto& info) { return std::string(info.param.what); });

// Files that are opened but not converted. Each run is in single-output mode
// over an out.PIC from an earlier run, which must stay as it was.
struct RefusalCase {
  const char* what;
  std::string file;
  std::string bytes;
  // Placed before "-oout" and the file name, which the test adds itself.
  std::vector<std::string> options;
  // Without the leading "a.bmp: ", which the test puts before it. A case with a second line about
  // the file has to spell the name there itself.
  std::string out;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// A refusal must be free of side effects: the earlier output keeps its content, and the input
// keeps its bytes and its date.
TEST_P(Refusal, LeavesNoOutputAndTheInputAsItWas) {
  const RefusalCase& c = GetParam();
  RunDir dir;
  dir.Write(c.file, c.bytes);
  dir.Write("out.PIC", "from before");
  // A fixed time far in the past, so that any later write to the input would show in its date.
  const std::time_t then = LocalTime(2003, 4, 5, 6, 7, 8);
  SetMtime(dir.Path(c.file), then);
  std::vector<std::string> args = c.options;
  args.push_back("-oout");
  args.push_back(c.file);
  RunResult r = dir.Run(args);
  EXPECT_EQ(r.out, c.file + ": " + c.out);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(dir.Read("out.PIC"), "from before");
  EXPECT_EQ(dir.Read(c.file), c.bytes);
  EXPECT_EQ(Mtime(dir.Path(c.file)), then);
  // The input and the old out.PIC; a temporary file left behind would be a third.
  EXPECT_EQ(dir.Files().size(), 2u);
}

// No file name here, since the Refusal test adds it.
std::string NoType15() { return Sjis("16色,4096色画像は拡張PICに変換できません\n"); }

// The signature cases differ from a good file by as little as the case of one letter: "PM" for
// 'Pm', "DJ505j" for 'DJ505J'. In png_in_bmp the four bytes at offset 30, the compression field of
// a BMP header, are replaced by 5; the explicit length 4 keeps the zeros that a plain C string
// would lose. The 513 rows are one more than TYPE 0 takes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{"bad_signature",
                    "a.bmp",
                    "XM" + SmallBmp().substr(2),
                    {},
                    Sjis("ファイルの先頭(ID)が'BM'でない\n")},
        RefusalCase{"png_in_bmp",
                    "a.bmp",
                    SmallBmp().substr(0, 30) + std::string("\5\0\0\0", 4) + SmallBmp().substr(34),
                    {},
                    test::ThenHowToConvert("a.bmp", Sjis("圧縮bmpです\na.bmp: 対応していないヘッダです\n"))},
        RefusalCase{"four_bit_bmp_type15", "a.bmp", BmpFile(IndexedImage(8, 4, 4), 4), {"-e"}, NoType15()},
        RefusalCase{
            "four_bit_pmt_type15", "a.pmt", PmtFile(IndexedImage(8, 4, 4), {.depth = 4}), {"-e"}, NoType15()},
        RefusalCase{"forced_12_type15", "a.bmp", SmallBmp(), {"-e", "-c12"}, NoType15()},
        RefusalCase{"rows_513_type0",
                    "a.bmp",
                    BmpFile(FullColourImage(2, 513), 24),
                    {},
                    Sjis("513行以上ある画像は TYPE 0 の(a)picに変換できません.\n")},
        RefusalCase{
            "bad_pmt", "a.pmt", "PM" + std::string(70, '\0'), {}, Sjis("ファイルの先頭(ID)が'Pm'でない\n")},
        RefusalCase{"bad_djp",
                    "a.djp",
                    "DJ505j" + std::string(20, '\1'),
                    {},
                    Sjis("ファイルの先頭(ID)が'DJ505J'でない\n")}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ConvertCli, OutputThatCannotBeCreated) {
  RunDir dir;
  dir.Write("a.bmp", SmallBmp());
  // The directory nodir does not exist and is not created. The message starts with the input's
  // name although the output failed, and ends with the system's reason.
  RunResult r = dir.Run({"-onodir/out.pic", "a.bmp"});
  EXPECT_EQ(r.out, About("a.bmp", "nodir/out.pic をオープンできないよお(T^T): No such file or directory\n"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"a.bmp"});
}

TEST(ConvertCli, WithoutOutputNameEveryFileIsTriedAndTheRunEndsWithOne) {
  RunDir dir;
  dir.Write("bad.bmp", "XM" + SmallBmp().substr(2));
  // The same splice as in png_in_bmp, with 4 in the compression field, so that the file is refused
  // after its header has been read.
  dir.Write("one.bmp", SmallBmp().substr(0, 30) + std::string("\4\0\0\0", 4) + SmallBmp().substr(34));
  dir.Write("good.bmp", SmallBmp());
  dir.Write("x.xyz", SmallBmp());
  dir.Write("g.tif", SmallBmp());
  // The good file stands between bad ones: the files before it must not stop the run, and its
  // success must not hide their failures in the exit code.
  RunResult r = dir.Run({"bad.bmp", "x.xyz", "one.bmp", "good.bmp", "g.tif"});
  // Messages and summaries come in the order of the arguments, although the directory listing
  // below is sorted.
  EXPECT_EQ(r.out, About("bad.bmp", "ファイルの先頭(ID)が'BM'でない\n") + NotConvertible("x.xyz") +
                       About("one.bmp", "圧縮bmpです\n") +
                       test::ThenHowToConvert("one.bmp", About("one.bmp", "対応していないヘッダです\n")) +
                       SmallBmpSummary("BMP", "good.bmp", "good.PIC") + NotATiff("g.tif"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(dir.Files(),
            (std::vector<std::string>{"bad.bmp", "g.tif", "good.PIC", "good.bmp", "one.bmp", "x.xyz"}));
}

TEST(ConvertCli, SingleOutputTakesOneFile) {
  RunDir dir;
  dir.Write("a.bmp", SmallBmp());
  // The third argument of FullColourImage differs from the default, which gives b another picture
  // than a; the last check of the test relies on that.
  dir.Write("b.bmp", BmpFile(FullColourImage(8, 4, 2), 24));
  dir.Write("out.PIC", "from before");
  // Two files for one output: refused before either is opened.
  RunResult r = dir.Run({"-oout", "a.bmp", "b.bmp"});
  // Counted from the arguments, so the message is about no file and has no name before it.
  EXPECT_EQ(r.out, Sjis("-o で変換できるのは１ファイルだけです(2個指定されています)\n"));
  EXPECT_EQ(r.exitCode, 1);
  // A single argument passes that first check, and the two files appear when the pattern is
  // expanded. The message therefore has another wording and names the pattern.
  r = dir.Run({"-oout", "?.bmp"});
  EXPECT_EQ(r.out, About("?.bmp", "-o で変換できるのは１ファイルだけです(2個見つかりました)\n"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"a.bmp", "b.bmp", "out.PIC"}));
  EXPECT_EQ(dir.Read("out.PIC"), "from before");

  r = dir.Run({"-oout", "a.bmp"});
  EXPECT_EQ(r.out, SmallBmpSummary("BMP", "a.bmp", "out.PIC"));
  EXPECT_EQ(r.exitCode, 0);
  // The option comes after the file and still applies to it. "out.x" has an extension already and
  // gets no ".PIC".
  r = dir.Run({"b.bmp", "-oout.x"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(dir.Exists("out.x"));
  EXPECT_NE(dir.Read("out.x"), dir.Read("out.PIC"));  // b, not a
}

TEST(ConvertCli, AnExistingOtherFileIsReplaced) {
  RunDir dir;
  dir.Write("a.bmp", SmallBmp());
  dir.Write("a.PIC", "old");
  RunResult r = dir.Run({"a.bmp"});
  EXPECT_EQ(r.exitCode, 0);
  // The signature at the start of a PIC file; the old content "old" could not pass for it.
  EXPECT_THAT(dir.Read("a.PIC"), StartsWith("PIC"));
}

// ---- The input is never the output ----

struct SameFileCase {
  const char* what;
  std::vector<std::string> args;
  // The complete standard output, with the input's name included, unlike in RefusalCase.
  std::string out;
  int exitCode;
  friend void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.what; }
};

class OutputIsInput : public ::testing::TestWithParam<SameFileCase> {};

// Sets up the same directory for each case and lets the arguments pick the input and an output
// that is the same file. Opening that output for writing would destroy the picture, so contents,
// dates and the listing are compared with what was there before.
TEST_P(OutputIsInput, IsRefusedBeforeAnythingIsWritten) {
  const SameFileCase& c = GetParam();
  RunDir dir;
  const std::string bmp = SmallBmp();
  const std::string q0 = RawRgbFile(FullColourImage(8, 4));
  const std::string pmt = PmtFile(FullColourImage(8, 4), {.depth = 24});
  const std::string djp = DjpFile(FullColourImage(8, 4), 24);
  dir.Write("a.bmp", bmp);
  // BMP data under the name that the program would choose for its output: with the selector ".bmp"
  // this file is read as a BMP, and the derived output name is A.PIC again.
  dir.Write("A.PIC", bmp);
  dir.Write("a.q0", q0);
  // Gives the size of the raw file, 8 × 4, which the format itself does not hold; without such a
  // file the usage text promises 640*400.
  dir.Write("a.ipr", "8 4 0 0\n");
  dir.Write("a.pmt", pmt);
  dir.Write("a.djp", djp);
  // A second directory entry for the same file. No comparison of names or paths can find this; it
  // takes the identity of the file.
  ASSERT_EQ(link(dir.Path("a.bmp").c_str(), dir.Path("link.pic").c_str()), 0);
  ASSERT_EQ(symlink("a.bmp", dir.Path("sym.pic").c_str()), 0);
  const std::time_t then = LocalTime(2003, 4, 5, 6, 7, 8);
  for (const char* f : {"a.bmp", "A.PIC", "a.q0", "a.pmt", "a.djp"}) SetMtime(dir.Path(f), then);
  // Taken after the links are made, so that the comparison shows just what the run changed.
  const std::vector<std::string> before = dir.Files();

  RunResult r = dir.Run(c.args);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(dir.Files(), before);
  EXPECT_EQ(dir.Read("a.bmp"), bmp);
  EXPECT_EQ(dir.Read("A.PIC"), bmp);
  EXPECT_EQ(dir.Read("a.q0"), q0);
  EXPECT_EQ(dir.Read("a.pmt"), pmt);
  EXPECT_EQ(dir.Read("a.djp"), djp);
  for (const char* f : {"a.bmp", "A.PIC", "a.q0", "a.pmt", "a.djp"}) EXPECT_EQ(Mtime(dir.Path(f)), then) << f;
}

// The output's name appears as it was typed or derived, not resolved: "./a.bmp" and "link.pic"
// stay as they are.
std::string IsInput(const std::string& in, const std::string& out) {
  return About(in, "出力ファイル " + out + " は入力ファイルそのものです\n");
}

// The raw case prints the line about its information file before the refusal, so that file has
// been looked up by the time the output is compared with the input.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputIsInput,
    ::testing::Values(
        SameFileCase{"named", {"-oa.bmp", "a.bmp"}, IsInput("a.bmp", "a.bmp"), 1},
        SameFileCase{"other_path", {"-o./a.bmp", "a.bmp"}, IsInput("a.bmp", "./a.bmp"), 1},
        SameFileCase{"own_pic_name", {".bmp", "A.PIC"}, IsInput("A.PIC", "A.PIC"), 1},
        SameFileCase{"hard_link", {"-olink.pic", "a.bmp"}, IsInput("a.bmp", "link.pic"), 1},
        SameFileCase{
            "raw", {"-oa.q0", "a.q0"}, Sjis("RGB(Q0)情報ファイル:a.ipr\n") + IsInput("a.q0", "a.q0"), 1},
        SameFileCase{"pmt", {"-oa.pmt", "a.pmt"}, IsInput("a.pmt", "a.pmt"), 1},
        SameFileCase{"djp", {"-oa.djp", "a.djp"}, IsInput("a.djp", "a.djp"), 1}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Errors that skip the file, and errors that end the program ----

TEST(ConvertFatal, HeaderEndsEarlySkipsTheFileAndTheRunGoesOn) {
  RunDir dir;
  dir.Write("a.bmp", SmallBmp());
  // Twenty bytes are the 14 of the BMP file header and 6 of the next one, so reading stops inside
  // the header.
  dir.Write("b.bmp", SmallBmp().substr(0, 20));
  dir.Write("c.bmp", SmallBmp());
  // Converts the picture alone first. Comparing a.PIC and c.PIC with ref.PIC shows that the failed
  // file between them left nothing behind that changes the next picture.
  RunResult single = dir.Run({"-oref", "a.bmp"});
  ASSERT_EQ(single.exitCode, 0);

  RunResult r = dir.Run({"a.bmp", "b.bmp", "c.bmp"});
  EXPECT_EQ(r.out, SmallBmpSummary("BMP", "a.bmp", "a.PIC") + About("b.bmp", "BMP入力でエラー発生\n") +
                       SmallBmpSummary("BMP", "c.bmp", "c.PIC"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(dir.Read("a.PIC"), dir.Read("ref.PIC"));
  EXPECT_FALSE(dir.Exists("b.PIC"));
  EXPECT_EQ(dir.Read("c.PIC"), dir.Read("ref.PIC"));
}

TEST(ConvertFatal, WriteErrorMidwayLeavesTheTargetAsItWas) {
  RunDir dir;
  dir.Write("a.bmp", BmpFile(FullColourImage(256, 160), 24));
  RunResult full = dir.Run({"-e", "-ofull.pic", "a.bmp"});
  ASSERT_EQ(full.exitCode, 0);
  ASSERT_GT(dir.Read("full.pic").size(), 16384u);  // more than one buffer: the first write comes mid-way
  // Stands at the output's name before the run, to show that a failed write does not cost the user
  // the older file.
  dir.Write("cut.pic", "an older picture");

  // The file size limit makes the first write come up short; its signal is
  // ignored, so the write returns the error.
  RunResult r = RunProgram(
      "/bin/bash",
      {"-c", "ulimit -f 1 && trap '' XFSZ && exec \"$0\" \"$@\"", TOVIX_BIN, "-e", "-ocut.pic", "a.bmp"},
      dir.Path(""));
  // bash -c takes the first word after the script as $0, so exec replaces the shell by the program
  // and this is the program's own exit code. The limit set by ulimit and the ignored signal both
  // survive the exec.
  EXPECT_EQ(r.exitCode, 1);
  // The summary comes before the error, since the failure happens while the picture is written.
  // Only the start and the end of the output are compared; the size line in between is left open.
  EXPECT_THAT(r.out, StartsWith(Sjis("[BMP->PIC] a.bmp -> cut.pic\n")));
  EXPECT_THAT(r.out, EndsWith("(0,0)-(255,159)\n" + About("a.bmp", "PIC出力で書込みエラー: File too large\n")));
  EXPECT_EQ(dir.Read("cut.pic"), "an older picture");
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"a.bmp", "cut.pic", "full.pic"})) << "no temporary file";
}

TEST(ConvertFatal, UnsupportedDepthLeavesNoOutputFile) {
  RunDir dir;
  // The DJP reader accepts 32 bits, but the usage text lists 8, 15, 16 and 24 for TYPE 15, so the
  // refusal comes from the output side.
  const std::string djp = DjpFile(FullColourImage(8, 4), 32);
  dir.Write("a.djp", djp);
  RunResult r = dir.Run({"-e", "-oout", "a.djp"});
  // No summary line comes before the message: the depth is refused before the summary is printed.
  // The text is plain ASCII and needs no Sjis.
  EXPECT_EQ(r.out, "a.djp: PRGERR:PIC_InitWrtCol\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"a.djp"}) << "the header written, then removed";
  EXPECT_EQ(dir.Read("a.djp"), djp);
}

}  // namespace
}  // namespace tovix::test
