/*
 * Checks how an output file is opened, written and then committed or dropped. With kReplace the
 * text goes to a temporary file in the target's directory, and Commit closes the stream and puts
 * that file in the target's place; with kAsItIs the existing file is written directly. The tests
 * compare the directory listing and the target's content before and after, so a leftover temporary
 * file shows up as an extra name.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/exit.h"
#include "platform/file_time.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using platform::OutputFile;
using platform::OutputWay;

// Opens target for kReplace and writes text through the stream; fails the
// test when the open fails.
FilePtr OpenWithText(OutputFile& out, const std::string& target, const std::string& text) {
  FilePtr stream;
  // An ASSERT cannot be used in a function that returns a value, so a failed open yields an empty
  // stream and the caller has to check it.
  EXPECT_EQ(out.Open(target, OutputWay::kReplace, stream), 0) << target;
  if (stream) std::fputs(text.c_str(), stream.get());
  return stream;
}

// Gives each test a directory of its own holding a target with the text "old", which tells an
// untouched target from a replaced one. dir_ must stay declared before target_, whose initialiser
// uses it.
class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override { test::WriteFile(target_, "old"); }
  std::vector<std::string> Names() const { return test::ListDir(dir_.path()); }

  test::TempDir dir_;
  const std::string target_ = dir_ / "OUT.PIC";
};

TEST_F(OutputFileTest, TheTargetChangesOnlyAtTheCommit) {
  OutputFile out;
  FilePtr stream = OpenWithText(out, target_, "new");
  ASSERT_TRUE(stream);
  // Copied while the output is open, because TempName answers with an empty string after the
  // commit.
  const std::string temp = out.TempName();
  EXPECT_EQ(temp.size(), platform::kTempNameLength);
  EXPECT_EQ(temp.rfind(platform::kTempNamePrefix, 0), 0u);
  EXPECT_EQ(Names(), (std::vector<std::string>{temp, "OUT.PIC"}));
  EXPECT_EQ(test::ReadFile(target_), "old");

  EXPECT_EQ(out.Commit(std::move(stream)), 0);
  EXPECT_EQ(test::ReadFile(target_), "new");
  EXPECT_EQ(Names(), std::vector<std::string>{"OUT.PIC"});
  EXPECT_STREQ(out.TempName(), "");
}

TEST_F(OutputFileTest, WhatIsNotCommittedGoes) {
  {
    OutputFile out;
    FilePtr stream = OpenWithText(out, target_, "discarded");
    out.Discard();
    EXPECT_EQ(Names(), std::vector<std::string>{"OUT.PIC"});
  }
  {
    // Locals go in reverse order: the stream is closed first, then the destructor of out removes
    // the file.
    OutputFile out;
    FilePtr stream = OpenWithText(out, target_, "dropped with its owner");
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"OUT.PIC"});
  EXPECT_EQ(test::ReadFile(target_), "old");
}

TEST_F(OutputFileTest, AFailedRenameRemovesTheTemporaryFile) {
  OutputFile out;
  FilePtr stream = OpenWithText(out, target_, "new");
  // Between the open and the commit the name becomes a directory that is
  // not empty, which no rename can replace.
  std::filesystem::remove(target_);
  std::filesystem::create_directories(target_ + "/inside");
  EXPECT_NE(out.Commit(std::move(stream)), 0);
  EXPECT_EQ(Names(), std::vector<std::string>{"OUT.PIC"});
  EXPECT_TRUE(std::filesystem::is_directory(target_ + "/inside"));
}

TEST_F(OutputFileTest, TheCommitSetsTheDateGiven) {
  // The seconds field of 29 stands for 58, so the file must end up dated 13:45:58 local time.
  const platform::FileStamp stamp{uint16_t((2024 - 1980) << 9 | 2 << 5 | 29), uint16_t(13 << 11 | 45 << 5 | 29)};
  std::time_t want = 0;
  ASSERT_TRUE(platform::UnpackFileTime(stamp.date, stamp.time, want));
  OutputFile out;
  FilePtr stream = OpenWithText(out, target_, "new");
  ASSERT_EQ(out.Commit(std::move(stream), &stamp), 0);
  struct stat st {};
  ASSERT_EQ(stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, want);
}

TEST_F(OutputFileTest, NamesAsLongAsTheSystemAllowsWork) {
  // 255 bytes is the longest single name Linux file systems usually take. A temporary name made by
  // adding to the target's would not fit, so its length must not depend on the target. One byte
  // more has to fail at the open, before anything is written.
  const std::string longName = dir_ / std::string(255, 'x');
  OutputFile out;
  FilePtr stream = OpenWithText(out, longName, "long");
  ASSERT_EQ(out.Commit(std::move(stream)), 0);
  EXPECT_EQ(test::ReadFile(longName), "long");

  FilePtr tooLong;
  EXPECT_EQ(out.Open(dir_ / std::string(256, 'x'), OutputWay::kReplace, tooLong), ENAMETOOLONG);
  EXPECT_FALSE(tooLong);
}

// Opening a FIFO for writing blocks until a reader comes, and none does here, so a blocking open
// would hang this test. The listings at the end show that the refusals left no temporary file,
// neither beside the target nor inside dir.
TEST_F(OutputFileTest, SpecialFilesAtTheTargetAreRefusedUnopened) {
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  std::filesystem::create_directory(dir_ / "dir");
  for (const char* name : {"fifo", "dir", "dir/", "missing/OUT.PIC"}) {
    SCOPED_TRACE(name);
    OutputFile out;
    FilePtr stream;
    EXPECT_NE(out.Open(dir_ / name, OutputWay::kReplace, stream), 0);
    EXPECT_FALSE(stream);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"OUT.PIC", "dir", "fifo"}));
  EXPECT_TRUE(test::ListDir(dir_ / "dir").empty());
}

TEST_F(OutputFileTest, AsItIsWritesInPlaceWithoutTruncating) {
  test::WriteFile(target_, "0123456789");
  OutputFile out;
  FilePtr stream;
  ASSERT_EQ(out.Open(target_, OutputWay::kAsItIs, stream), 0);
  // Writing starts at offset 0 and covers two bytes, so "23456789" must survive behind them.
  std::fputs("ab", stream.get());
  EXPECT_STREQ(out.TempName(), "");
  EXPECT_EQ(out.Commit(std::move(stream)), 0);
  EXPECT_EQ(test::ReadFile(target_), "ab23456789");
  EXPECT_EQ(Names(), std::vector<std::string>{"OUT.PIC"});

  EXPECT_EQ(out.Open(dir_ / "missing", OutputWay::kAsItIs, stream), ENOENT);
  EXPECT_EQ(Names(), std::vector<std::string>{"OUT.PIC"}) << "nothing is created";

  ASSERT_EQ(out.Open("/dev/full", OutputWay::kAsItIs, stream), 0);
  // The few bytes fit in the stdio buffer, so the device's ENOSPC appears only when the stream is
  // flushed on closing, and Commit must pass it on.
  std::fputs("no room", stream.get());
  EXPECT_EQ(out.Commit(std::move(stream)), ENOSPC) << "the close is checked";
}

TEST_F(OutputFileTest, StreamTargetsAreDevicesFifosAndSockets) {
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  // The link itself is no device; it counts because the check follows it to /dev/null.
  ASSERT_EQ(symlink("/dev/null", (dir_ / "null").c_str()), 0);
  EXPECT_TRUE(platform::IsStreamTarget(dir_ / "fifo"));
  EXPECT_TRUE(platform::IsStreamTarget(dir_ / "null"));
  EXPECT_TRUE(platform::IsStreamTarget("/dev/null"));
  EXPECT_FALSE(platform::IsStreamTarget(target_));
  EXPECT_FALSE(platform::IsStreamTarget(dir_.path()));
  EXPECT_FALSE(platform::IsStreamTarget(dir_ / "missing"));
}

// The program's own end: ExitProgram without the test's hook, in a child
// of the test, while an output is being written.
TEST_F(OutputFileTest, EndingTheProgramRemovesTheTemporaryFile) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SetExitHook(nullptr);
    // Never destroyed, only kept reachable: the exit handler alone can
    // remove the file.
    static OutputFile* out = new OutputFile;
    static FilePtr* stream = new FilePtr;
    // The child reports its own failures as exit codes 100 and 101, distinct from the expected 7.
    // It leaves through _exit there, which skips the exit handlers and never returns into the test
    // framework.
    if (out->Open(target_, OutputWay::kReplace, *stream) != 0) _exit(100);
    std::fputs("half", stream->get());
    std::fflush(stream->get());
    // Two names are the target and the temporary file; without this check the test could pass with
    // nothing to remove.
    if (test::ListDir(dir_.path()).size() != 2) _exit(101);
    ExitProgram(7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The raw status also covers death by a signal, so a normal exit is checked before the code is
  // compared.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  EXPECT_EQ(Names(), std::vector<std::string>{"OUT.PIC"});
  EXPECT_EQ(test::ReadFile(target_), "old");
}

}  // namespace
}  // namespace tovix
