// Where the outputs go other than beside each input, as a user runs the
// programs: -o with its one file, standard output (-o-), --output-dir for
// both programs; and the arguments that find nothing to convert, which say so.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/print.h"
#include "app/texts.h"
#include "convert/convert_test_util.h"
#include "decode/decode_test_util.h"

namespace tovix::test {
namespace {

namespace fs = std::filesystem;

using Args = std::vector<std::string>;
using Names = std::vector<std::string>;

std::string SmallBmp(uint32_t seed = 1) { return BmpFile(FullColourImage(8, 4, seed), 24); }

// The two summary lines of an 8 × 4 BMP converted as TYPE 0.
std::string Summary(const std::string& in, const std::string& out) {
  return Msg(kSummaryHead, "BMP", in.c_str(), out.c_str()) + Msg(kSummarySize, 8, 4, 16, 1, 1, 0u, 0, 0, 7, 3);
}

std::string About(const std::string& name, const std::string& text) { return name + ": " + Sjis(text); }
std::string NoneConvertible(const std::string& pattern) {
  return About(pattern, "変換できるファイルがありません\n") + test::HowToConvert(pattern, "");
}

// A directory that a user whom permissions bind can reach (TempDir makes
// its own for its owner alone).
struct OpenTempDir : TempDir {
  OpenTempDir() { fs::permissions(path(), fs::perms(0755)); }
};

// ---- Arguments that find files, but none to convert ----

struct NothingCase {
  const char* what;
  Args args;
  std::string out;
  int exitCode;
  Names made;  // the files the run adds
  friend void PrintTo(const NothingCase& c, std::ostream* os) { *os << c.what; }
};

class NothingToConvert : public ::testing::TestWithParam<NothingCase> {};

// photos/ holds pictures of formats tovix does not read, beside two BMPs.
TEST_P(NothingToConvert, IsSaid) {
  const NothingCase& c = GetParam();
  TempDir dir;
  fs::create_directory(dir / "photos");
  for (const char* name : {"photo.heic", "photo.avif", "photo.jxl", "photo.psd"}) WriteFile(dir / (std::string("photos/") + name), "x");
  WriteFile(dir / "a.bmp", SmallBmp(1));
  WriteFile(dir / "b.bmp", SmallBmp(2));
  const RunResult r = RunTovix(c.args, dir.path());
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.exitCode, c.exitCode);
  Names expected = {"a.bmp", "b.bmp", "photos"};
  expected.insert(expected.end(), c.made.begin(), c.made.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListDir(dir.path()), expected);
  EXPECT_EQ(ListDir(dir / "photos").size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NothingToConvert,
    ::testing::Values(
        NothingCase{"star", {"photos/*"}, NoneConvertible("photos/*.*"), 1, {}},
        NothingCase{"bare_name", {"photos/photo"}, NoneConvertible("photos/photo.*"), 1, {}},
        NothingCase{"single_output", {"-oout", "photos/*"}, NoneConvertible("photos/*.*"), 1, {}},
        // Named on its own, the file is named instead.
        NothingCase{"named",
                    {"photos/photo.heic"},
                    About("photos/photo.heic", "変換できる形式ではありません\n") +
                        test::HowToConvert("photos/photo.heic", "photos/photo.heic"),
                    1,
                    {}},
        // The other arguments are converted; the message stands in its place,
        // several files at once or one at a time.
        NothingCase{"among_others",
                    {"a.bmp", "photos/*.[ah]*", "b.bmp"},
                    Summary("a.bmp", "a.PIC") + NoneConvertible("photos/*.[ah]*") + Summary("b.bmp", "b.PIC"),
                    1,
                    {"a.PIC", "b.PIC"}},
        NothingCase{"among_others_one_at_a_time",
                    {"-j1", "a.bmp", "photos/*", "b.bmp"},
                    Summary("a.bmp", "a.PIC") + NoneConvertible("photos/*.*") + Summary("b.bmp", "b.PIC"),
                    1,
                    {"a.PIC", "b.PIC"}},
        // A wildcard that finds a file to convert passes the others over, as ever.
        NothingCase{"one_of_them", {"[ap]*"}, Summary("a.bmp", "a.PIC"), 0, {"a.PIC"}}),
    [](const auto& info) { return std::string(info.param.what); });

// What a refusal of a kind tovix does not read goes on to say, byte for
// byte: the formats this build reads and the ImageMagick command for the
// file, its names as a shell reads them back.
// The formats a build reads, in the order of the table: the four read
// through a library only where it was built with the library's header.
std::string ReadableFormats() {
  std::string names;
#if TOVIX_HAVE_TIFF
  names += "TIF TIFF ";
#endif
  names += "BMP RGB Q0 PMT PMY DJP";
#if TOVIX_HAVE_PNG
  names += " PNG";
#endif
#if TOVIX_HAVE_GIF
  names += " GIF";
#endif
#if TOVIX_HAVE_WEBP
  names += " WEBP";
#endif
#if TOVIX_HAVE_JPEG
  names += " JPG JPEG";
#endif
  return names;
}

TEST(NothingToConvert, SaysWhatReadsItAndHow) {
  struct Case {
    const char* name;
    const char* command;
  };
  const Case cases[] = {
      {"photo.heic", "convert photo.heic photo.png"},
      {"my photo.avif", "convert 'my photo.avif' 'my photo.png'"},
      {"it's.jxl", "convert 'it'\\''s.jxl' 'it'\\''s.png'"},
      {"-x.heic", "convert ./-x.heic ./-x.png"},
      {"dir/scan.psd", "convert dir/scan.psd dir/scan.png"},
  };
  TempDir dir;
  fs::create_directory(dir / "dir");
  for (const Case& c : cases) {
    WriteFile(dir / c.name, "x");
    const RunResult r = RunTovix({"--", c.name}, dir.path());
    EXPECT_EQ(r.exitCode, 1) << c.name;
    const std::string lead = std::string(c.name) + ": ";
    EXPECT_EQ(r.out, lead + Sjis("変換できる形式ではありません\n") +
                         lead + Sjis("tovix が読める形式: " + ReadableFormats() + "\n") + lead +
                         Sjis("ImageMagick で変換できます: ") + c.command + "\n")
        << c.name;
  }
}

// untovix takes every file its arguments find as a PIC: none is passed over,
// so each says what it is not.
TEST(NothingToConvert, UntovixNamesEveryFile) {
  TempDir dir;
  WriteFile(dir / "photo.jpg", "x");
  RunResult r = RunUntovix({"*"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, Sjis("*.PIC が見つかりません\n"));
  r = RunUntovix({"*.*"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, About("photo.jpg", "ファイルの先頭(ID)が'PIC'でない\n"));
  EXPECT_EQ(ListDir(dir.path()), Names{"photo.jpg"});
}

// ---- Standard output ----

// A picture whose PIC is larger than a pipe holds, so that it is written
// while it is read.
const std::string& LargeBmp() {
  static const std::string bmp = BmpFile(FullColourImage(500, 400, 7), 24);
  return bmp;
}
std::string LargeSummary(const std::string& out) {
  return Msg(kSummaryHead, "BMP", "a.bmp", out.c_str()) + Msg(kSummarySize, 500, 400, 16, 1, 1, 0u, 0, 0, 499, 399);
}

class StandardOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "a.bmp", LargeBmp());
    const RunResult made = RunTovix({"-oref.pic", "a.bmp"}, dir_.path());
    ASSERT_EQ(made.exitCode, 0) << made.out;
    ref_ = ReadFile(dir_ / "ref.pic");
    ASSERT_GT(ref_.size(), std::size_t(1) << 16);
  }
  TempDir dir_;
  std::string ref_;
};

// The bytes -o writes into a file, every message on standard error, whether
// standard output is a pipe or a file, and whichever name says it: nothing
// else is made anywhere.
TEST_F(StandardOutput, CarriesThePicAndNothingElse) {
  for (const std::string name : {"-", "/dev/stdout", "/dev/fd/1"}) {
    const SplitResult piped = RunSplit(TOVIX_BIN, {"-o" + name, "a.bmp"}, dir_.path());
    EXPECT_EQ(piped.exitCode, 0) << name;
    EXPECT_TRUE(piped.out == ref_) << name << ": " << piped.out.size() << " bytes, not " << ref_.size();
    EXPECT_EQ(piped.err, LargeSummary(name)) << name;

    const SplitResult redirected = RunSplit(TOVIX_BIN, {"-o" + name, "a.bmp"}, dir_.path(), StdoutTo::kFile, dir_ / "s.pic");
    EXPECT_EQ(redirected.exitCode, 0) << name;
    EXPECT_TRUE(ReadFile(dir_ / "s.pic") == ref_) << name;
    EXPECT_EQ(redirected.err, LargeSummary(name)) << name;
    EXPECT_EQ(ListDir(dir_.path()), (Names{"a.bmp", "ref.pic", "s.pic"})) << name;
  }
  EXPECT_FALSE(FileExists("/dev/stdout.PIC"));
  EXPECT_FALSE(FileExists("/dev/fd/1.PIC"));
}

TEST_F(StandardOutput, EveryMessageGoesToStandardError) {
  WriteFile(dir_ / "bad.bmp", "XM" + LargeBmp().substr(2));
  const struct {
    Args args;
    std::string err;
  } cases[] = {
      {{"-o-", "bad.bmp"}, About("bad.bmp", "ファイルの先頭(ID)が'BM'でない\n")},
      {{"-o-", "missing.bmp"}, About("missing.bmp", "ファイルが見つかりません\n")},
      {{"-x", "-o-", "a.bmp"}, Sjis("オプション指定がおかしい. [ -x ]")},
      {{"-o-", "a.bmp", "bad.bmp"}, Sjis("-o で変換できるのは１ファイルだけです(2個指定されています)\n")},
      {{"-o-", "*.bmp"}, About("*.bmp", "-o で変換できるのは１ファイルだけです(2個見つかりました)\n")},
      {{"-o-", "--help"}, kUsage},
  };
  for (const auto& c : cases) {
    const SplitResult r = RunSplit(TOVIX_BIN, c.args, dir_.path());
    EXPECT_EQ(r.exitCode, c.args[1] == "--help" ? 0 : 1) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
  // The last -o decides: a file named after it takes the messages back.
  const SplitResult r = RunSplit(TOVIX_BIN, {"-o-", "-oout.pic", "a.bmp"}, dir_.path());
  EXPECT_EQ(r.out, LargeSummary("out.pic"));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ReadFile(dir_ / "out.pic") == ref_);
}

// A terminal would only show the bytes as noise: refused before anything is
// opened, the message on standard error.
TEST_F(StandardOutput, ATerminalIsRefused) {
  for (const std::string name : {"-", "/dev/stdout"}) {
    const SplitResult r = RunSplit(TOVIX_BIN, {"-o" + name, "a.bmp"}, dir_.path(), StdoutTo::kTerminal);
    EXPECT_EQ(r.exitCode, 1) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, Sjis("標準出力が端末なので PIC を出力できません\n")) << name;
  }
  EXPECT_EQ(ListDir(dir_.path()), (Names{"a.bmp", "ref.pic"}));
}

// "tovix -o- a.bmp >> a.bmp" would read what it writes.
TEST_F(StandardOutput, TheInputItselfIsRefused) {
  const SplitResult r = RunSplit(TOVIX_BIN, {"-o-", "a.bmp"}, dir_.path(), StdoutTo::kAppend, dir_ / "a.bmp");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, About("a.bmp", "出力ファイル - は入力ファイルそのものです\n"));
  EXPECT_TRUE(ReadFile(dir_ / "a.bmp") == LargeBmp());
}

// ---- An output directory ----

// in/ holds the inputs and may not be written by the user who runs the
// programs; out/ may.
class OutputDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "in/sub");
    fs::create_directory(dir_ / "out");
    WriteFile(dir_ / "in/a.bmp", SmallBmp(1));
    WriteFile(dir_ / "in/b.bmp", SmallBmp(2));
    WriteFile(dir_ / "in/sub/a.bmp", SmallBmp(3));
    SetMtime(dir_ / "in/a.bmp", LocalTime(2001, 2, 3, 4, 5, 6));
    fs::permissions(dir_ / "in/sub", fs::perms(0555));
    fs::permissions(dir_ / "in", fs::perms(0555));
    fs::permissions(dir_ / "out", fs::perms(0777));
  }
  // What tovix -o makes of an input, read back.
  std::string Converted(const std::string& in) {
    const RunResult r = RunTovix({"-o" + dir_.path() + "/ref.pic", in}, dir_.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return ReadFile(dir_ / "ref.pic");
  }
  RunResult RunAsUser(const char* exe, const Args& args) { return RunProgram(exe, args, dir_.path(), AsUnprivileged); }

  OpenTempDir dir_;
};

TEST_F(OutputDirectory, TakesEveryOutputFromAReadOnlyTree) {
  // Beside the inputs nothing can be written for this user.
  RunResult r = RunAsUser(TOVIX_BIN, {"in/a.bmp"});
  ASSERT_EQ(r.exitCode, 1) << r.out;
  ASSERT_EQ(r.out, About("in/a.bmp", "in/a.PIC をオープンできないよお(T^T): Permission denied\n"));

  r = RunAsUser(TOVIX_BIN, {"--output-dir=out", "in/a.bmp", "in/b.bmp"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, Summary("in/a.bmp", "out/a.PIC") + Summary("in/b.bmp", "out/b.PIC"));
  EXPECT_EQ(ListDir(dir_ / "out"), (Names{"a.PIC", "b.PIC"}));
  EXPECT_EQ(ListDir(dir_ / "in"), (Names{"a.bmp", "b.bmp", "sub"}));
  EXPECT_TRUE(ReadFile(dir_ / "out/a.PIC") == Converted("in/a.bmp"));
  EXPECT_TRUE(ReadFile(dir_ / "out/b.PIC") == Converted("in/b.bmp"));
  // The date copy goes on as beside the input.
  EXPECT_EQ(Mtime(dir_ / "out/a.PIC"), LocalTime(2001, 2, 3, 4, 5, 6));

  // untovix from the outputs, themselves made read-only, the other spelling.
  fs::create_directory(dir_ / "back");
  fs::permissions(dir_ / "back", fs::perms(0777));
  fs::permissions(dir_ / "out", fs::perms(0555));
  r = RunAsUser(UNTOVIX_BIN, {"--output-dir", "back/", "out/*"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ListDir(dir_ / "back"), (Names{"a.BMP", "b.BMP"}));
  EXPECT_EQ(ListDir(dir_ / "out"), (Names{"a.PIC", "b.PIC"}));
  // What untovix writes there is what it writes beside the PIC.
  fs::permissions(dir_ / "out", fs::perms(0777));
  r = RunUntovix({"out/a"}, dir_.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(ReadFile(dir_ / "back/a.BMP") == ReadFile(dir_ / "out/a.BMP"));
}

// Inputs of one name from two directories write one output: tovix replaces
// the earlier one, as two inputs of one name beside each other do, also with
// several files at once; untovix keeps it, as it keeps any file there.
TEST_F(OutputDirectory, OneNameFromTwoDirectories) {
  for (const char* jobs : {"-j1", "-j4"}) {
    const RunResult r = RunTovix({jobs, "--output-dir=out", "in/a.bmp", "in/sub/a.bmp", "in/b.bmp"}, dir_.path());
    EXPECT_EQ(r.exitCode, 0) << jobs << r.out;
    EXPECT_EQ(r.out, Summary("in/a.bmp", "out/a.PIC") + Summary("in/sub/a.bmp", "out/a.PIC") +
                         Summary("in/b.bmp", "out/b.PIC"))
        << jobs;
    EXPECT_TRUE(ReadFile(dir_ / "out/a.PIC") == Converted("in/sub/a.bmp")) << jobs;
  }
  fs::create_directories(dir_ / "p1");
  fs::create_directories(dir_ / "p2");
  fs::create_directories(dir_ / "back");
  fs::copy_file(dir_ / "out/a.PIC", dir_ / "p1/x.PIC");
  fs::copy_file(dir_ / "out/b.PIC", dir_ / "p2/x.PIC");
  RunResult r = RunUntovix({"--output-dir=back", "p1/x", "p2/x"}, dir_.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, Msg(kUnHead, "p1/x.PIC", "back/x.BMP") + Msg(kUnSize, 8, 4, 16, 0u) +
                       About("p2/x.PIC", "back/x.BMP は既にあります(-f で置き換えます)\n"));
  const std::string first = ReadFile(dir_ / "back/x.BMP");
  r = RunUntovix({"-f", "--output-dir=back", "p2/x"}, dir_.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(ReadFile(dir_ / "back/x.BMP"), first);
  // Never over a file the run reads, even with -f.
  fs::copy_file(dir_ / "back/x.BMP", dir_ / "p2/x.BMP");
  r = RunUntovix({"-f", "--output-dir=p2", "p1/x", "p2/x.BMP"}, dir_.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, About("p1/x.PIC", "出力ファイル p2/x.BMP は入力ファイルでもあります\n") +
                       About("p2/x.BMP", "出力ファイル p2/x.BMP は入力ファイルそのものです\n"));
}

// The directory must be there, and be one, before anything is looked at; it
// is never made.
TEST_F(OutputDirectory, MustBeThereBeforeAnyFile) {
  WriteFile(dir_ / "file", "x");
  const std::string missing = "nodir: " + Sjis("出力先のディレクトリがありません\n");
  const struct {
    const char* exe;
    Args args;
    std::string out;
  } cases[] = {
      {TOVIX_BIN, {"--output-dir=nodir", "in/a.bmp"}, missing},
      {TOVIX_BIN, {"in/a.bmp", "--output-dir", "nodir"}, missing},
      {TOVIX_BIN, {"--output-dir=file", "in/a.bmp"}, About("file", "ディレクトリではありません\n")},
      {TOVIX_BIN, {"--output-dir=file/x", "in/a.bmp"}, About("file/x", "ディレクトリではありません\n")},
      {TOVIX_BIN, {"--output-dir=out", "-oout.pic", "in/a.bmp"}, Sjis("-o と --output-dir は同時に指定できません\n")},
      {TOVIX_BIN, {"--output-dir=", "in/a.bmp"}, Sjis("オプション指定がおかしい. [ --output-dir= ]")},
      {UNTOVIX_BIN, {"--output-dir=nodir", "in/a"}, missing},
      {UNTOVIX_BIN, {"--output-dir", "file", "in/a"}, About("file", "ディレクトリではありません\n")},
      {UNTOVIX_BIN, {"in/a", "--output-dir"}, Sjis("オプション指定がおかしい. [ --output-dir ]\n")},
  };
  for (const auto& c : cases) {
    const RunResult r = RunProgram(c.exe, c.args, dir_.path());
    EXPECT_EQ(r.exitCode, 1) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
  EXPECT_EQ(ListDir(dir_.path()), (Names{"file", "in", "out"}));
  EXPECT_EQ(ListDir(dir_ / "out"), Names{});
  // One that may not be searched, for a user whom that binds.
  fs::create_directories(dir_ / "locked/deep");
  fs::permissions(dir_ / "locked", fs::perms(0700));
  const RunResult r = RunAsUser(TOVIX_BIN, {"--output-dir=locked/deep", "in/a.bmp"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, Sjis("locked/deep をオープンできないよお(T^T): Permission denied\n"));
}

}  // namespace
}  // namespace tovix::test
