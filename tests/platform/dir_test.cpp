/*
 * Checks a directory lookup that returns each entry whose whole name equals the given one when
 * only ASCII letters are folded. Each test fills a temporary directory and compares the returned
 * list, order included. The files differ in case only, so the tests need a file system that tells
 * case apart.
 */
#include "platform/dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace tovix {
namespace {

using Names = std::vector<std::string>;

TEST(DirNamesIgnoringAsciiCase, ListsEveryCaseOfTheNameSorted) {
  test::TempDir dir;
  // The near misses are one byte short, or longer at the end or the front. The literal with C6 is
  // split because the following "a" would be read as another hex digit.
  for (const char* name : {"scan.fal", "SCAN.FAL", "Scan.Fal", "scan.fa", "scan.fal.bak", "xscan.fal", "SCAN.IPR",
                           ".scan.fal", "scan\xC6" "al"})
    test::WriteFile(dir / name, std::string("x"));
  ASSERT_EQ(mkdir((dir / "sCaN.fAl").c_str(), 0700), 0);  // a directory is listed too

  struct Case {
    std::string name;
    Names want;
  };
  // Results are in byte order, capitals first. C6 and E6 differ by 20 hex, just as "A" and "a" do,
  // so folding by that bit alone would wrongly match them.
  const Case kCases[] = {
      {"SCAN.FAL", {"SCAN.FAL", "Scan.Fal", "sCaN.fAl", "scan.fal"}},
      {"scan.fal", {"SCAN.FAL", "Scan.Fal", "sCaN.fAl", "scan.fal"}},
      {"scan.ipr", {"SCAN.IPR"}},
      {".SCAN.FAL", {".scan.fal"}},   // a leading dot is a byte like any other
      {"SCAN\xE6" "AL", {}},          // 0xC6 and 0xE6 are no letters
      {"SCAN.PMT", {}},
      {"SCAN", {}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(platform::DirNamesIgnoringAsciiCase(dir.path() + "/", c.name), c.want) << c.name;
    EXPECT_EQ(platform::DirNamesIgnoringAsciiCase(dir.path(), c.name), c.want) << c.name << ", no slash";
  }
}

TEST(DirNamesIgnoringAsciiCase, EmptyDirectoryNameIsTheCurrentOne) {
  test::TempDir dir;
  test::WriteFile(dir / "Info.Ipr", std::string("1 1\n"));
  char* before = getcwd(nullptr, 0);
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const Names got = platform::DirNamesIgnoringAsciiCase("", "INFO.IPR");
  // The working directory belongs to the whole process, so it is restored before the result is
  // judged.
  ASSERT_EQ(chdir(before), 0);
  free(before);
  EXPECT_EQ(got, Names{"Info.Ipr"});
}

TEST(DirNamesIgnoringAsciiCase, NothingFromADirectoryThatCannotBeRead) {
  test::TempDir dir;
  test::WriteFile(dir / "file", std::string("x"));
  EXPECT_EQ(platform::DirNamesIgnoringAsciiCase(dir / "missing/", "FILE"), Names{});
  EXPECT_EQ(platform::DirNamesIgnoringAsciiCase(dir / "file/", "FILE"), Names{});  // not a directory
}

}  // namespace
}  // namespace tovix
