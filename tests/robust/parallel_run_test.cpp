// Files converted several at once give what one at a time gives: the real
// program run with -j1, -j8, -j2, its default and on two processors over one
// folder (good files of every format, refusals, a file cut short, an
// argument that matches nothing, two inputs writing one name) and, on a
// small file system, with a file whose output does not fit, which ends the
// run. Every output's bytes and date, what is left in the folder, standard
// output and standard error and the exit code are compared with -j1's.
#include <sched.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "robust/robust_util.h"
#include "support/test_support.h"

namespace tovix::test {
namespace {

// Noise: an output about as large as its input.
uint32_t Noise(int x, int y) {
  uint32_t h = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 13;
  return h & 0xFFFFFF;
}

std::string Bmp(int width, int height, int depth, const PixelFn& px, void (*change)(BmpSpec&) = nullptr) {
  BmpSpec s;
  s.width = uint32_t(width);
  s.height = uint32_t(height);
  s.depth = uint16_t(depth);
  if (change) change(s);
  return BmpFile(s, px);
}

PixelFn Shifted(int by) {
  return [by](int x, int y) { return PatternRgb(x + by, y + 3 * by); };
}

// The folder, and the arguments in the order they are given.
struct Folder {
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
};

Folder MakeFolder() {
  Folder f;
  auto add = [&](const std::string& name, std::string bytes) { f.files[name] = std::move(bytes); };
  add("g24.bmp", Bmp(96, 64, 24, PatternRgb));
  add("g8.bmp", Bmp(96, 64, 8, [](int x, int y) { return PatternIndex(x, y, 8); }));
  add("g4.bmp", Bmp(97, 63, 4, [](int x, int y) { return PatternIndex(x, y, 4); }));
  PmtSpec p;
  p.width = 80;
  p.height = 50;
  p.comment = "a comment";
  p.author = "someone";
  p.date = uint16_t((2001 - 1980) << 9 | 2 << 5 | 3);
  p.time = uint16_t(4 << 11 | 5 << 5 | 6);
  add("p8.pmt", PmtFile(p, [](int x, int y) { return PatternIndex(x, y, 8); }));
  DjpSpec d;
  d.width = 70;
  d.height = 40;
  d.depth = 24;
  add("d24.djp", DjpFile(d, PatternRgb));
  add("r.rgb", RawRgbFile(48, 32, PatternRgb));
  add("r.ipr", "48 32 5 6\n");
#ifdef TOVIX_PNG_FIXTURES
  add("n.png", ReadFile(std::string(TOVIX_PNG_FIXTURES) + "/greya8.png"));
  add("cut.png", ReadFile(std::string(TOVIX_PNG_FIXTURES) + "/bad/truncated_idat.png"));
#endif
  for (int i = 0; i < 12; ++i) add("m" + std::to_string(10 + i) + ".bmp", Bmp(160, 120, 24, Shifted(i)));
  // Refused: a header of 66 bytes, 64 bits, an embedded JPEG.
  add("v5.bmp", Bmp(8, 8, 24, PatternRgb, [](BmpSpec& s) { s.infoSize = 66; }));
  add("one.bmp", Bmp(16, 8, 64, PatternRgb));
  add("rle.bmp", Bmp(16, 8, 8, [](int x, int) { return uint32_t(x); }, [](BmpSpec& s) { s.compression = 4; }));
  // Cut short: ten of its 64 rows.
  add("s.bmp", Bmp(96, 64, 24, PatternRgb, [](BmpSpec& s) { s.storedRows = 10; }));
  // Two inputs, one output name: the later one stays.
  add("dup.bmp", Bmp(40, 30, 24, Shifted(7)));
  PmtSpec q;
  q.width = 40;
  q.height = 30;
  q.depth = 24;
  add("dup.pmt", PmtFile(q, Shifted(9)));
  // Too tall for TYPE 0: refused before an output is made.
  add("tall.bmp", Bmp(16, 600, 8, [](int x, int y) { return uint32_t(x ^ y); }));
  add("big.bmp", Bmp(384, 384, 24, Noise));
  // Behind it, files whose outputs would fill the disk beside the ones before.
  for (int i = 0; i < 4; ++i) add("after" + std::to_string(i) + ".bmp", Bmp(256, 256, 24, [i](int x, int y) { return Noise(x + i, y); }));

  f.args = {"g*.bmp", "p8.pmt", "d24.djp", "r.rgb"};
#ifdef TOVIX_PNG_FIXTURES
  f.args.insert(f.args.end(), {"n.png", "cut.png"});
#endif
  f.args.insert(f.args.end(), {"v5.bmp", "one", "rle.bmp", "s.bmp", "nothing.bmp", "dup.bmp", "dup.pmt", "tall.bmp",
                               "m*.bmp", "big.bmp", "after*.bmp"});
  return f;
}

// One way to run the program: its label and what goes before the arguments.
struct Mode {
  std::string label;
  std::string command;  // "$0" is the program
};

std::vector<Mode> Modes() {
  std::vector<Mode> modes = {{"j1", "\"$0\" -j1"}, {"j8", "\"$0\" -j8"}, {"j2", "\"$0\" -J2"}, {"default", "\"$0\""}};
  // Two of the processors this test may use.
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  if (cpus.size() == 2 && FileExists("/usr/bin/taskset")) {
    modes.push_back({"two_cores", "/usr/bin/taskset -c " + std::to_string(cpus[0]) + "," + std::to_string(cpus[1]) + " \"$0\""});
  }
  return modes;
}

std::string Quoted(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += " '" + a + "'";
  return s;
}

// A shell script that runs each mode on a fresh copy of in/ in work/ (the
// small file system, or a plain folder) and keeps what it left in LABEL.dir,
// its names (temporary files too) in LABEL.list and its output streams and
// exit code beside them.
std::string Script(const std::vector<Mode>& modes, const std::vector<std::string>& args) {
  std::string s;
  for (const Mode& m : modes) {
    s += "rm -rf work/* work/.[!.]*\n";
    s += "cp -p in/* work/ || exit 99\n";
    s += "(cd work && " + m.command + Quoted(args) + " >../" + m.label + ".out 2>../" + m.label + ".err; echo $? >../" +
         m.label + ".rc)\n";
    s += "ls -A work >" + m.label + ".list\n";
    s += "mkdir " + m.label + ".dir && cp -p work/* " + m.label + ".dir/ || exit 98\n";
  }
  return s;
}

struct Outcome {
  std::string out, err, rc, list;
  std::map<std::string, std::string> files;
  std::map<std::string, long> mtimes;
};

Outcome Collect(const TempDir& dir, const std::string& label) {
  Outcome o;
  o.out = ReadFile(dir / (label + ".out"));
  o.err = ReadFile(dir / (label + ".err"));
  o.rc = ReadFile(dir / (label + ".rc"));
  o.list = ReadFile(dir / (label + ".list"));
  for (const std::string& name : ListDir(dir / (label + ".dir"))) {
    const std::string path = dir / (label + ".dir/" + name);
    o.files[name] = ReadFile(path);
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    o.mtimes[name] = long(st.st_mtime);
  }
  return o;
}

long Pages(std::size_t bytes) { return long((bytes + 4095) / 4096 * 4096); }

// The one conversion of a file on its own, in a folder of its own.
std::string Alone(const std::string& name, const std::string& bytes, std::vector<std::string> args) {
  TempDir dir;
  WriteFile(dir / name, bytes);
  args.insert(args.end(), {"-oalone.pic", name});
  RunResult r = RunTovix(args, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return ReadFile(dir / "alone.pic");
}

struct BatchCase {
  const char* what;
  bool fillDisk;  // work/ is a file system with no room for big.bmp's output
  std::vector<std::string> options;
  friend void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.what; }
};

class FilesAtOnce : public ::testing::TestWithParam<BatchCase> {};

TEST_P(FilesAtOnce, GiveWhatOneAtATimeGives) {
  const BatchCase& c = GetParam();
  if (c.fillDisk && !TinyFilesystemsAvailable()) GTEST_SKIP() << "no mount namespace for a small file system here";
  const Folder folder = MakeFolder();
  TempDir dir;
  std::filesystem::create_directory(dir / "in");
  std::filesystem::create_directory(dir / "work");
  for (const auto& [name, bytes] : folder.files) WriteFile(dir / ("in/" + name), bytes);
  std::vector<std::string> args = c.options;
  args.insert(args.end(), folder.args.begin(), folder.args.end());

  RunLimits limits;
  if (c.fillDisk) {
    // Room for the inputs and every output before big.bmp's, and for half of that one.
    const std::vector<Mode> once = {{"sizes", "\"$0\" -j1"}};
    RunResult sized = RunProgramLimited("/bin/sh", {"-c", Script(once, args), TOVIX_BIN}, dir.path(), {}, 300);
    ASSERT_EQ(sized.exitCode, 0) << sized.out;
    long room = 0;
    for (const auto& [name, bytes] : folder.files) room += Pages(bytes.size());
    const std::string made = dir / "sizes.dir";
    long big = 0;
    for (const std::string& name : ListDir(made)) {
      if (folder.files.count(name)) continue;
      const long size = Pages(std::filesystem::file_size(std::filesystem::path(made) / name));
      if (name == "big.PIC") {
        big = size;
      } else if (name.rfind("after", 0) != 0) {
        room += size;
      }
    }
    ASSERT_GT(big, 8 * 4096);
    limits.tinyFsDir = dir / "work";
    limits.tinyFsBytes = room + big / 2;
  }

  const std::vector<Mode> modes = Modes();
  RunResult r = RunProgramLimited("/bin/sh", {"-c", Script(modes, args), TOVIX_BIN}, dir.path(), limits, 600);
  ASSERT_EQ(r.exitCode, 0) << r.out;

  // One at a time, as it has always been.
  const Outcome serial = Collect(dir, "j1");
  EXPECT_EQ(serial.rc, "1\n");  // the refusals, the file cut short, the name that matches nothing
  EXPECT_EQ(serial.err, "");
  EXPECT_EQ(serial.list.find(".tovix-"), std::string::npos) << serial.list;
  for (const char* text : {"v5.bmp: ヘッダ・サイズが40バイトでない\n", "one.bmp: 対応していないヘッダです\n",
                           "rle.bmp: 圧縮bmpです\n", "s.bmp: 画像データが途中で終わっています(54行が欠けています)\n",
                           "nothing.bmp: ファイルが見つかりません\n",
                           "tall.bmp: 513行以上ある画像は TYPE 0 の(a)picに変換できません.\n"}) {
    if (std::string(text).rfind("tall", 0) == 0 && !c.options.empty()) continue;  // -e takes it
    EXPECT_NE(serial.out.find(Sjis(text)), std::string::npos) << text;
  }
  ASSERT_TRUE(serial.files.count("dup.PIC"));
  EXPECT_TRUE(serial.files.at("dup.PIC") == Alone("dup.pmt", folder.files.at("dup.pmt"), c.options));
  ASSERT_TRUE(serial.files.count("s.PIC"));
  if (c.fillDisk) {
    const std::string ending = "big.bmp: " + Sjis("PIC出力で書込みエラー: No space left on device\n");
    EXPECT_TRUE(serial.out.size() >= ending.size() && serial.out.compare(serial.out.size() - ending.size(), ending.size(), ending) == 0)
        << serial.out.substr(serial.out.size() > 300 ? serial.out.size() - 300 : 0);
    for (const char* name : {"big.PIC", "after0.PIC", "after3.PIC"}) EXPECT_EQ(serial.files.count(name), 0u) << name;
    EXPECT_TRUE(serial.files.count("m21.PIC"));
  } else {
    for (const char* name : {"big.PIC", "after0.PIC", "after3.PIC", "m21.PIC"}) EXPECT_EQ(serial.files.count(name), 1u) << name;
  }

  for (const Mode& m : modes) {
    if (m.label == "j1") continue;
    SCOPED_TRACE(m.label.c_str());
    const Outcome o = Collect(dir, m.label);
    EXPECT_EQ(o.rc, serial.rc);
    EXPECT_EQ(o.err, serial.err);
    EXPECT_EQ(o.list, serial.list);
    EXPECT_EQ(o.out.size(), serial.out.size());
    if (o.out != serial.out) {
      std::size_t at = 0;
      while (at < o.out.size() && at < serial.out.size() && o.out[at] == serial.out[at]) ++at;
      ADD_FAILURE() << "standard output differs from byte " << at << ": "
                    << o.out.substr(at > 80 ? at - 80 : 0, 240) << "\n-- one at a time: "
                    << serial.out.substr(at > 80 ? at - 80 : 0, 240);
    }
    ASSERT_EQ(o.files.size(), serial.files.size());
    for (const auto& [name, bytes] : serial.files) {
      ASSERT_TRUE(o.files.count(name)) << name;
      EXPECT_TRUE(o.files.at(name) == bytes) << name << " differs";
      EXPECT_EQ(o.mtimes.at(name), serial.mtimes.at(name)) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, FilesAtOnce,
                         ::testing::Values(BatchCase{"plain", false, {}}, BatchCase{"type15", false, {"-e"}},
                                           BatchCase{"disk_full", true, {}}));

// On a terminal the counter shows the file being written: the bytes are
// those of one at a time, counter and all.
TEST(FilesAtOnceOnTerminal, WriteTheBytesOfOneAtATime) {
  const Folder folder = MakeFolder();
  std::vector<std::string> outs;
  for (const char* jobs : {"-j1", "-j8"}) {
    TempDir dir;
    for (const auto& [name, bytes] : folder.files) WriteFile(dir / name, bytes);
    std::vector<std::string> args = {jobs};
    args.insert(args.end(), folder.args.begin(), folder.args.end());
    RunResult r = RunOnTerminal(TOVIX_BIN, args, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    outs.push_back(r.out);
  }
  EXPECT_NE(outs[0].find("\r[383]"), std::string::npos);  // big.bmp's last row
  EXPECT_TRUE(outs[0] == outs[1]) << "the terminal's bytes differ";
}

}  // namespace
}  // namespace tovix::test
