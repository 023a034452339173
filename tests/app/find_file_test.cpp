/*
 * Runs FindFile against real temporary directories and checks which files a pattern finds, in
 * which spelling, and with which result code. A call with a pattern starts a search, and calls
 * with nullptr go on with it until the result is no longer kFindMatch. Enumerate drives that loop
 * for most tests and collects the names. The search lives in the one FindState, so a test that
 * looks at its fields must do so before the next search overwrites them. Table cases run inside
 * the fixture's directory with relative patterns, while the later tests build directories of their
 * own for timing, permissions, long names and memory failures.
 */
#include "app/find_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "app_test_util.h"
#include "common/mem.h"
#include "support/test_support.h"

namespace tovix {
namespace {

// The search the tests look into after each call.
FindFileState FindState;


namespace fs = std::filesystem;
using test::ScopedCwd;
using test::TempDir;
using test::WriteFile;

using Names = std::vector<std::string>;

struct Enumeration {
  int16_t first = 0;  // result of the first call
  Names matches;      // sorted: the order is the directory's
  int16_t end = 0;    // the nonzero result that ended it
};

// When the first call finds nothing or fails, no second call is made and end stays equal to first.
// That is why the failing table rows give the same code twice.
Enumeration Enumerate(const std::string& pattern) {
  Enumeration e;
  std::string result;
  e.first = e.end = FindFile(FindState, result, pattern.c_str());
  if (e.first == kFindMatch) {
    e.matches.push_back(result);
    // The cap keeps a search that never ends from hanging the test. At 1000 names the loop stops
    // with end still kFindMatch, which a row expecting kFindNoMore then reports.
    while ((e.end = FindFile(FindState, result, nullptr)) == kFindMatch && e.matches.size() < 1000)
      e.matches.push_back(result);
  }
  std::sort(e.matches.begin(), e.matches.end());
  return e;
}

// Takes a copy, so shared lists such as kAllBmp stay as written. Both sides of a comparison go
// through the same byte order, in which "A2.bmp" comes before "b.bmp".
Names Sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

// 表 in Shift-JIS: its second byte is a backslash.
const std::string kSjisHyo = "\x95\x5C";

// One directory with ordinary files, special files, names in both readings
// and a subdirectory, shared by the cases below.
class FindFileTest : public ::testing::Test {
 protected:
  // Runs anew before each test, so a test may add files without disturbing another. A name added
  // here can also match the wildcard rows below, whose lists must then grow with it.
  void SetUp() override {
    for (const char* name : {"A.BMP", "b.bmp", "Foo.Bmp", "A.B", "README", "NOTE.", "x.txt", "ABC", "AB",
                             "ABCD", ".hidden.bmp", "B.X", "D.X", "AX", "CX", "-X", "IMG[1].BMP",
                             "IMG1.BMP", "日本語.bmp"})
      WriteFile(dir_ / name, "x");
    WriteFile(dir_ / (kSjisHyo + ".BMP"), "x");
    fs::create_directory(dir_ / "SUB.BMP");
    fs::create_directory(dir_ / "pics");
    for (const char* name : {"A1.BMP", "A2.bmp", "b.bmp"}) WriteFile(dir_ / (std::string("pics/") + name), "x");
    // A relative link target is resolved from the link's own directory, so these links work
    // whatever the current directory is.
    fs::create_symlink("A.BMP", dir_ / "link.bmp");
    fs::create_directory_symlink("pics", dir_ / "dirlink.bmp");
    fs::create_symlink("missing", dir_ / "broken.bmp");
    // A fatal failure in SetUp keeps the test body from running, so no case is judged on a
    // directory that lacks the FIFO.
    ASSERT_EQ(mkfifo((dir_ / "fifo.bmp").c_str(), 0644), 0);
  }

  TempDir dir_;
};

// One row of the tables: matches may be listed in any order because the test sorts them, and end
// is the result after the last match.
struct FindCase {
  const char* pattern;
  int16_t first;
  Names matches;
  int16_t end;
};

// GoogleTest finds this by argument lookup and names a failing case by its pattern instead of
// dumping the struct's bytes.
void PrintTo(const FindCase& c, std::ostream* os) { *os << "'" << c.pattern << "'"; }

class FindFileCases : public FindFileTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindFileCases, ListsTheMatchingFiles) {
  const FindCase& c = GetParam();
  // Must come before the search: relative patterns reach the fixture's files only from this
  // directory.
  ScopedCwd cwd(dir_.path());
  const Enumeration e = Enumerate(c.pattern);
  EXPECT_EQ(e.first, c.first);
  EXPECT_EQ(e.matches, Sorted(c.matches));
  EXPECT_EQ(e.end, c.end);
}

// Uses kSjisHyo, which is safe during static initialization only because that string is defined
// earlier in the same file.
const Names kAllBmp = {"A.BMP", "b.bmp", "Foo.Bmp", "IMG[1].BMP", "IMG1.BMP", "日本語.bmp",
                       kSjisHyo + ".BMP", "link.bmp"};

INSTANTIATE_TEST_SUITE_P(
    Wildcards, FindFileCases,
    ::testing::Values(
        // Regular files only: no dot names, directories, links to directories,
        // broken links or FIFOs; links to files are followed.
        FindCase{"*.BMP", kFindMatch, kAllBmp, kFindNoMore},
        FindCase{"*.bmp", kFindMatch, kAllBmp, kFindNoMore},
        FindCase{"*BMP", kFindMatch, kAllBmp, kFindNoMore},
        FindCase{"*.*", kFindMatch,
                 {"A.BMP", "b.bmp", "Foo.Bmp", "A.B", "NOTE.", "x.txt", "B.X", "D.X", "IMG[1].BMP",
                  "IMG1.BMP", "日本語.bmp", kSjisHyo + ".BMP", "link.bmp"},
                 kFindNoMore},
        FindCase{"*.", kFindMatch, {"README", "NOTE.", "ABC", "AB", "ABCD", "AX", "CX", "-X"}, kFindNoMore},
        FindCase{"A?", kFindMatch, {"AB", "AX"}, kFindNoMore},
        FindCase{"A??", kFindMatch, {"ABC", "A.B"}, kFindNoMore},
        FindCase{"[A-C]*", kFindMatch, {"A.BMP", "b.bmp", "A.B", "ABC", "AB", "ABCD", "B.X", "AX", "CX"},
                 kFindNoMore},
        FindCase{"[^A-C].X", kFindMatch, {"D.X"}, kFindNoMore},
        FindCase{"[AC-]X", kFindMatch, {"AX", "CX"}, kFindNoMore},
        FindCase{"[A-", kFindNothing, {}, kFindNothing},
        FindCase{"nothing*", kFindNothing, {}, kFindNothing},
        FindCase{"*.\x81", kFindBadPattern, {}, kFindBadPattern},
        FindCase{"img[1].bmp", kFindMatch, {"IMG1.BMP"}, kFindNoMore},
        FindCase{"日*", kFindMatch, {"日本語.bmp"}, kFindNoMore},
        FindCase{"*語.BMP", kFindMatch, {"日本語.bmp"}, kFindNoMore}));

// Plain names ignore case and a final dot, so "README." finds README. Typing a name exactly does
// not lift the limits on kind: the directory, the FIFO and the dot name are still not found.
INSTANTIATE_TEST_SUITE_P(
    PlainNames, FindFileCases,
    ::testing::Values(
        // At most one match, and the next call ends at once.
        FindCase{"A.BMP", kFindMatch, {"A.BMP"}, kFindNoMore},
        FindCase{"foo.bmp", kFindMatch, {"Foo.Bmp"}, kFindNoMore},
        FindCase{"README.", kFindMatch, {"README"}, kFindNoMore},
        FindCase{"NOTE.", kFindMatch, {"NOTE."}, kFindNoMore},
        FindCase{"link.bmp", kFindMatch, {"link.bmp"}, kFindNoMore},
        FindCase{"SUB.BMP", kFindNothing, {}, kFindNothing},
        FindCase{"fifo.bmp", kFindNothing, {}, kFindNothing},
        FindCase{".hidden.bmp", kFindNothing, {}, kFindNothing},
        // A name with wildcard characters that exists as typed is its own
        // only match.
        FindCase{"IMG[1].BMP", kFindMatch, {"IMG[1].BMP"}, kFindNoMore}));

INSTANTIATE_TEST_SUITE_P(
    Directories, FindFileCases,
    ::testing::Values(
        // The prefix keeps its spelling, with "\" written "/"; the names
        // come as the directory holds them.
        FindCase{"pics/a*.bmp", kFindMatch, {"pics/A1.BMP", "pics/A2.bmp"}, kFindNoMore},
        FindCase{"pics\\*.bmp", kFindMatch, {"pics/A1.BMP", "pics/A2.bmp", "pics/b.bmp"}, kFindNoMore},
        FindCase{".\\pics\\B.BMP", kFindMatch, {"./pics/b.bmp"}, kFindNoMore},
        FindCase{"./pics//b*", kFindMatch, {"./pics//b.bmp"}, kFindNoMore},
        FindCase{"dirlink.bmp/A1.*", kFindMatch, {"dirlink.bmp/A1.BMP"}, kFindNoMore},
        FindCase{"pics/", kFindNothing, {}, kFindNothing},
        FindCase{"PICS/*.bmp", platform::kDirNotFound, {}, platform::kDirNotFound},
        FindCase{"missing/*", platform::kDirNotFound, {}, platform::kDirNotFound},
        FindCase{"A.BMP/*", platform::kDirNotFound, {}, platform::kDirNotFound},
        // ":" is no separator here.
        FindCase{"c:a*", kFindNothing, {}, kFindNothing}));

TEST_F(FindFileTest, ShiftJisSecondByteIsNoSeparator) {
  ScopedCwd cwd(dir_.path());
  // Were the 0x5C of 表 a separator, the search would look in a directory
  // named 0x95 and fail.
  const Enumeration e = Enumerate(kSjisHyo + "*");
  EXPECT_EQ(e.first, kFindMatch);
  EXPECT_EQ(e.matches, Names{kSjisHyo + ".BMP"});
  // Read after the enumeration has ended, so this also shows that the pattern parts outlive the
  // last match.
  EXPECT_EQ(FindState.searchSpec, "*.*");
  EXPECT_EQ(FindState.namePattern, kSjisHyo + "*");
}

TEST_F(FindFileTest, KeepsThePatternInItsState) {
  ScopedCwd cwd(dir_.path());
  std::string result;
  ASSERT_EQ(FindFile(FindState, result, "pics\\a*.bmp"), kFindMatch);
  // The typed path is split in two: the directory with "*.*", which lists everything, and the
  // upper-cased name that the entries are compared with.
  EXPECT_EQ(FindState.searchSpec, "pics/*.*");
  EXPECT_EQ(FindState.namePattern, "A*.BMP");
  EXPECT_TRUE(FindState.hasWild);
  EXPECT_FALSE(FindState.trailingDot);
  EXPECT_TRUE(FindState.foundAny);

  // Starts over while pics/ still has a match left. hasWild and trailingDot both flip from the
  // values above, so neither may carry over from the earlier pattern.
  ASSERT_EQ(FindFile(FindState, result, "readme."), kFindMatch);
  EXPECT_EQ(result, "README");
  EXPECT_EQ(FindState.searchSpec, "*.*");
  EXPECT_EQ(FindState.namePattern, "README.");
  EXPECT_FALSE(FindState.hasWild);
  EXPECT_TRUE(FindState.trailingDot);
}

TEST_F(FindFileTest, AbsolutePatternGivesAbsolutePaths) {
  const Enumeration e = Enumerate(dir_.path() + "/pics/*.BMP");
  // The expected names are not sorted here and must be written in byte order. The outer
  // parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(e.matches, (Names{dir_ / "pics/A1.BMP", dir_ / "pics/A2.bmp", dir_ / "pics/b.bmp"}));
}

TEST_F(FindFileTest, AFirstCallAbandonsTheEnumerationBeforeIt) {
  ScopedCwd cwd(dir_.path());
  std::string result;
  ASSERT_EQ(FindFile(FindState, result, "*.bmp"), kFindMatch);
  ASSERT_EQ(FindFile(FindState, result, "pics/a1.*"), kFindMatch);
  EXPECT_EQ(result, "pics/A1.BMP");
  // Seven of the eight "*.bmp" matches were never fetched; any left over would show up here. The
  // second call checks that the end is repeatable.
  EXPECT_EQ(FindFile(FindState, result, nullptr), kFindNoMore);
  EXPECT_EQ(FindFile(FindState, result, nullptr), kFindNoMore);
}

TEST_F(FindFileTest, ExactNameWinsOverOtherSpellings) {
  ScopedCwd cwd(dir_.path());
  // Now Foo.Bmp and foo.bmp exist side by side, which needs a file system that tells case apart.
  WriteFile(dir_ / "foo.bmp", "x");
  EXPECT_EQ(Enumerate("foo.bmp").matches, Names{"foo.bmp"});
  EXPECT_EQ(Enumerate("Foo.Bmp").matches, Names{"Foo.Bmp"});
  // Neither spelling typed: one of the two, as the directory lists them.
  const Enumeration e = Enumerate("FOO.bmp");
  // Fatal, because the next line reads matches[0].
  ASSERT_EQ(e.matches.size(), 1u);
  EXPECT_TRUE(e.matches[0] == "foo.bmp" || e.matches[0] == "Foo.Bmp") << e.matches[0];
  EXPECT_EQ(e.end, kFindNoMore);
}

TEST(FindFile, EmptyDirectoryMatchesNothing) {
  TempDir dir;
  // The directory has an entry, but no regular file. That must read as no match, not as a
  // directory error.
  fs::create_directory(dir / "only-a-dir");
  EXPECT_EQ(Enumerate(dir.path() + "/*").first, kFindNothing);
  EXPECT_EQ(Enumerate(dir.path() + "/*.*").first, kFindNothing);
}

TEST(FindFile, FilesMadeDuringTheEnumerationAreNotListed) {
  TempDir dir;
  WriteFile(dir / "A.X", "x");
  std::string result;
  // The pattern is a temporary that dies with this statement, so the later nullptr call cannot
  // depend on the pointer passed here.
  ASSERT_EQ(FindFile(FindState, result, (dir.path() + "/*.X").c_str()), kFindMatch);
  EXPECT_EQ(result, dir / "A.X");
  // What a conversion writes beside its input must not come back as input.
  WriteFile(dir / "B.X", "x");
  WriteFile(dir / "C.X", "x");
  EXPECT_EQ(FindFile(FindState, result, nullptr), kFindNoMore);
}

TEST(FindFile, LongNamesAndPaths) {
  TempDir dir;
  // The file name is 244 bytes, within the usual limit of 255 for one name, but with the 200-byte
  // directory the path goes well past 255.
  const std::string sub(200, 'd');
  const std::string name = std::string(240, 'n') + ".bmp";
  fs::create_directory(dir / sub);
  WriteFile(dir / (sub + "/" + name), "x");
  const Enumeration e = Enumerate(dir / (sub + "/*.BMP"));
  EXPECT_EQ(e.matches, Names{dir / (sub + "/" + name)});
  const Enumeration exact = Enumerate(dir / (sub + "/" + std::string(240, 'N') + ".*"));
  EXPECT_EQ(exact.matches, Names{dir / (sub + "/" + name)});
}

// Run in a child as a user whom permissions bind: what FindFile gives for
// each pattern, and the system's reason, as "first errno" per line.
std::string EnumerateAsUser(const std::vector<std::string>& patterns) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  // The child searches with its own copy of FindState and gives up its rights for good, so the
  // results have to come back through the pipe.
  if (pid == 0) {
    close(fds[0]);
    test::AsUnprivileged();
    std::string out;
    for (const std::string& p : patterns) {
      const Enumeration e = Enumerate(p);
      // listError belongs to the latest search, so it is read before the next pattern runs. The
      // third number is the count of matches.
      out += std::to_string(e.first) + " " + std::to_string(FindState.listError) + " " +
             std::to_string(e.matches.size()) + "\n";
    }
    (void)!write(fds[1], out.data(), out.size());
    // Leaves without running destructors or exit handlers; returning would carry on the test run
    // in the child as well.
    _exit(0);
  }
  // While the parent holds a write end, read never reports end of file and the loop below would
  // not finish.
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

TEST(FindFile, DirectoriesThatCannotBeListedSayWhy) {
  TempDir dir;
  // The other user must be able to pass through the temporary directory, or every pattern would be
  // refused at this level.
  fs::permissions(dir.path(), fs::perms(0755));
  fs::create_directory(dir / "locked");  // may be entered, not listed
  fs::create_directory(dir / "shut");    // neither
  WriteFile(dir / "locked/A.BMP", "x");
  WriteFile(dir / "shut/A.BMP", "x");
  // For others 0711 grants search but not read: a file can be reached by its exact name, but the
  // names cannot be listed.
  fs::permissions(dir / "locked", fs::perms(0711));
  fs::permissions(dir / "shut", fs::perms::none);
  const std::string denied = std::to_string(platform::kDirAccessDenied) + " " + std::to_string(EACCES);
  EXPECT_EQ(EnumerateAsUser({dir / "locked/*", dir / "locked/A.BMP", dir / "locked/a.bmp", dir / "shut/*",
                             dir / "shut/A.BMP", dir / "missing/*"}),
            denied + " 0\n"               // the listing is refused
                     "0 0 1\n" +          // a name typed exactly needs none
                denied + " 0\n" +         // another case needs one
                denied + " 0\n" + denied + " 0\n" +  // not even entered
                std::to_string(platform::kDirNotFound) + " " + std::to_string(ENOENT) + " 0\n");
}

TEST(FindFile, MemoryForTheMatchesRunningOutIsAFailure) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) WriteFile(dir / ("F" + std::to_string(i) + ".BMP"), "x");
  WriteFile(dir / "OTHER.TXT", "x");
  // Fails the first request for memory, then the second, when some matches are already held.
  // Either way the search reports a failure and hands out no partial list.
  for (long nth : {1L, 2L}) {
    alloc_seam::FailAt(nth);
    const Enumeration e = Enumerate(dir / "*.BMP");
    const int err = FindState.listError;
    alloc_seam::Reset();
    EXPECT_EQ(e.first, platform::kDirFailed) << nth;
    EXPECT_EQ(err, ENOMEM) << nth;
    EXPECT_TRUE(e.matches.empty()) << nth;
  }
  // Only the matches are held: a name that does not match asks for nothing.
  alloc_seam::Reset();
  EXPECT_EQ(Enumerate(dir / "*.TXT").matches.size(), 1u);
  // Forty-one files but a single request: the loop above shows that holding the forty BMP names
  // takes at least two.
  EXPECT_EQ(alloc_seam::Count(), 1);
}

TEST(FindFile, NextCallAfterAPlainNameLeavesTheResultAlone) {
  std::string result = "kept";
  TempDir dir;
  WriteFile(dir / "A.BMP", "x");
  ASSERT_EQ(FindFile(FindState, result, (dir.path() + "/A.BMP").c_str()), kFindMatch);
  EXPECT_EQ(FindFile(FindState, result, nullptr), kFindNoMore);
  // Still the name from the first call: the ending call must neither clear nor replace it.
  EXPECT_EQ(result, dir / "A.BMP");
}

}  // namespace
}  // namespace tovix
