#include "platform/stale_temps.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_open.h"
#include "platform/output_file.h"
#include "support/test_support.h"

namespace tovix::platform {
namespace {

// ---- The shape of the names ----

struct NameCase {
  const char* what;
  std::string name;
  bool temporary;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }
};

class TemporaryName : public ::testing::TestWithParam<NameCase> {};

TEST_P(TemporaryName, IsExactlyThePrefixAndEightDigitsOrLetters) {
  EXPECT_EQ(IsTemporaryName(GetParam().name), GetParam().temporary);
}

INSTANTIATE_TEST_SUITE_P(
    Names, TemporaryName,
    ::testing::Values(NameCase{"letters_and_digits", ".tovix-0a1b2c3z", true},
                      NameCase{"all_digits", ".tovix-00000000", true}, NameCase{"all_letters", ".tovix-settings", true},
                      NameCase{"seven_after_the_prefix", ".tovix-abcdefg", false},
                      NameCase{"nine_after_the_prefix", ".tovix-abcdefghi", false},
                      NameCase{"upper_case", ".tovix-ABCDEFGH", false}, NameCase{"one_upper_case", ".tovix-abcdefgH", false},
                      NameCase{"underscore", ".tovix-abcdefg_", false}, NameCase{"dot", ".tovix-abcdefg.", false},
                      NameCase{"byte_above_ascii", ".tovix-abcdef\xc3\xa9", false},
                      NameCase{"nul_inside", std::string(".tovix-abcd\0efg", 15), false},
                      NameCase{"without_the_dot", "tovix-abcdefghi", false},
                      NameCase{"other_prefix", ".tovix_abcdefgh", false},
                      NameCase{"prefix_not_first", "x.tovix-abcdefg", false}, NameCase{"prefix_alone", ".tovix-", false},
                      NameCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.what); });

// Every name the outputs take has the shape, so that each one a killed run
// leaves is found.
TEST(TemporaryName, EveryNameAnOutputTakesHasTheShape) {
  test::TempDir dir;
  for (int i = 0; i < 200; ++i) {
    OutputFile out;
    FilePtr stream;
    ASSERT_EQ(out.Open(dir / "OUT.PIC", OutputWay::kReplace, stream), 0);
    EXPECT_TRUE(IsTemporaryName(out.TempName())) << out.TempName();
  }
}

// ---- The sweep ----

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dirFd_ = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd_, 0);
  }
  void TearDown() override {
    for (int fd : held_) close(fd);
    close(dirFd_);
  }
  // A file of the temporary shape, locked by this process through a
  // descriptor of its own while the test runs: as a run still writing it
  // holds it.
  void Locked(const std::string& name) {
    test::WriteFile(dir_ / name, "being written");
    const int fd = open((dir_ / name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    held_.push_back(fd);
  }

  test::TempDir dir_;
  int dirFd_ = -1;
  std::vector<int> held_;
};

TEST_F(SweepTest, RemovesOnlyTheUnlockedRegularFilesOfTheShape) {
  test::WriteFile(dir_ / ".tovix-stale001", "left by a killed run");
  test::WriteFile(dir_ / ".tovix-00000000", "");
  Locked(".tovix-live0001");
  // Names of another shape, whatever they hold.
  for (const char* name : {".tovix-abc", ".tovix-ABCDEFGH", ".tovix-abcdefghi", "tovix-abcdefgh", ".tovix-abcdefg_"})
    test::WriteFile(dir_ / name, "someone's file");
  // Of the shape but not a file a run makes: a link (to a file and
  // dangling), a directory, a FIFO, a file with a second name.
  test::WriteFile(dir_ / "pointed.txt", "kept");
  ASSERT_EQ(symlink("pointed.txt", (dir_ / ".tovix-symlink1").c_str()), 0);
  ASSERT_EQ(symlink("missing", (dir_ / ".tovix-symlink2").c_str()), 0);
  std::filesystem::create_directory(dir_ / ".tovix-adirectr");
  ASSERT_EQ(mkfifo((dir_ / ".tovix-afifo000").c_str(), 0600), 0);
  test::WriteFile(dir_ / "linked.txt", "two names");
  ASSERT_EQ(link((dir_ / "linked.txt").c_str(), (dir_ / ".tovix-hardlink").c_str()), 0);

  EXPECT_EQ(RemoveStaleTemporaries(dirFd_), 2u);
  EXPECT_EQ(test::ListDir(dir_.path()),
            (std::vector<std::string>{".tovix-ABCDEFGH", ".tovix-abc", ".tovix-abcdefg_", ".tovix-abcdefghi",
                                      ".tovix-adirectr", ".tovix-afifo000", ".tovix-hardlink", ".tovix-live0001",
                                      ".tovix-symlink1", ".tovix-symlink2", "linked.txt", "pointed.txt",
                                      "tovix-abcdefgh"}));
  EXPECT_EQ(test::ReadFile(dir_ / "pointed.txt"), "kept");
  EXPECT_EQ(test::ReadFile(dir_ / ".tovix-live0001"), "being written");
}

TEST_F(SweepTest, LeavesAnotherUsersFile) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
  test::WriteFile(dir_ / ".tovix-otheruse", "another user's");
  ASSERT_EQ(chown((dir_ / ".tovix-otheruse").c_str(), 54321, 54321), 0);
  EXPECT_EQ(RemoveStaleTemporaries(dirFd_), 0u);
  EXPECT_TRUE(Exists(dir_ / ".tovix-otheruse"));
}

// An output being written is locked from its making to its commit, also
// once its stream is closed, which the commit does before the rename.
TEST_F(SweepTest, AnOutputBeingWrittenStaysAndCommits) {
  test::WriteFile(dir_ / "OUT.PIC", "old");
  OutputFile out;
  FilePtr stream;
  ASSERT_EQ(out.Open(dir_ / "OUT.PIC", OutputWay::kReplace, stream), 0);
  const std::string temp = out.TempName();
  std::fputs("new", stream.get());
  EXPECT_EQ(RemoveStaleTemporaries(dirFd_), 0u);
  EXPECT_TRUE(Exists(dir_ / temp));
  EXPECT_EQ(out.Commit(std::move(stream)), 0);
  EXPECT_EQ(test::ReadFile(dir_ / "OUT.PIC"), "new");

  OutputFile second;
  ASSERT_EQ(second.Open(dir_ / "OUT.PIC", OutputWay::kReplace, stream), 0);
  const std::string secondTemp = second.TempName();
  std::fclose(stream.release());  // the stream's descriptor gone, the lock's kept
  EXPECT_EQ(RemoveStaleTemporaries(dirFd_), 0u);
  EXPECT_TRUE(Exists(dir_ / secondTemp));
  second.Discard();
  EXPECT_EQ(test::ListDir(dir_.path()), std::vector<std::string>{"OUT.PIC"});
}

// The writer's side of the moment between making its file and locking it.
TEST_F(SweepTest, AWriterThatLosesItsFileToASweepTakesAnotherName) {
  const char* name = ".tovix-justmade";
  int lockFd = -2;

  // The sweep came first and removed it.
  int fd = openat(dirFd_, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(RemoveStaleTemporaries(dirFd_), 1u);
  errno = 0;
  EXPECT_EQ(HoldTemporary(dirFd_, name, fd, lockFd), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(lockFd, -1);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor was not closed";

  // The sweep holds it (here the test's own lock): left to the sweep.
  fd = openat(dirFd_, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const int sweep = openat(dirFd_, name, O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(sweep, LOCK_EX | LOCK_NB), 0);
  errno = 0;
  EXPECT_EQ(HoldTemporary(dirFd_, name, fd, lockFd), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(Exists(dir_ / name));
  close(sweep);
  ASSERT_EQ(unlinkat(dirFd_, name, 0), 0);

  // Nothing in between: held, and a sweep leaves it while either
  // descriptor is open.
  fd = openat(dirFd_, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(HoldTemporary(dirFd_, name, fd, lockFd), fd);
  ASSERT_GE(lockFd, 0);
  close(fd);
  EXPECT_EQ(RemoveStaleTemporaries(dirFd_), 0u);
  close(lockFd);
  EXPECT_EQ(RemoveStaleTemporaries(dirFd_), 1u);
  EXPECT_FALSE(Exists(dir_ / name));
}

// Once per directory, however the path names it.
TEST_F(SweepTest, EachDirectoryIsSweptOnce) {
  test::TempDir other;
  ASSERT_EQ(symlink(dir_.path().c_str(), (other / "alias").c_str()), 0);
  StaleTemporarySweep sweep;

  test::WriteFile(dir_ / ".tovix-first000", "");
  sweep.BeforeOutput(dir_ / "OUT.PIC");
  EXPECT_FALSE(Exists(dir_ / ".tovix-first000"));

  test::WriteFile(dir_ / ".tovix-second00", "");
  sweep.BeforeOutput(dir_ / "B.PIC");
  sweep.BeforeOutput(dir_.path() + "/./C.PIC");
  sweep.BeforeOutput(other / "alias/D.PIC");
  EXPECT_TRUE(Exists(dir_ / ".tovix-second00"));

  test::WriteFile(other / ".tovix-other000", "");
  sweep.BeforeOutput(other / "E.PIC");
  EXPECT_FALSE(Exists(other / ".tovix-other000"));

  StaleTemporarySweep nextRun;
  nextRun.BeforeOutput(dir_ / "OUT.PIC");
  EXPECT_FALSE(Exists(dir_ / ".tovix-second00"));
}

// A name without a directory is in the current one.
TEST_F(SweepTest, ANameAloneIsInTheCurrentDirectory) {
  test::WriteFile(dir_ / ".tovix-incwd000", "");
  const std::string was = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  StaleTemporarySweep sweep;
  sweep.BeforeOutput("OUT.PIC");
  ASSERT_EQ(chdir(was.c_str()), 0);
  EXPECT_FALSE(Exists(dir_ / ".tovix-incwd000"));
}

}  // namespace
}  // namespace tovix::platform
