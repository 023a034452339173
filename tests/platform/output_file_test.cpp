/*
 * Checks how an output file comes into being on disk: text goes through a stream into a temporary
 * file beside the target, and the commit moves that file to the target's name. The tests follow
 * this path to its possible ends: commit, discard, loss of the owner, a failed rename, a name
 * taken in the meantime and the end of the program. After each they compare the directory's names
 * and the target's contents, so that a leftover temporary file shows up as well as a damaged
 * target. Writing in place, which uses no temporary file, is checked separately.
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

#include "app/exit.h"
#include "common/file_open.h"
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
  EXPECT_EQ(out.Open(target, OutputWay::kReplace, stream), 0) << target;
  if (stream) std::fputs(text.c_str(), stream.get());
  return stream;
}

// Each test starts with a directory that holds only OUT.PIC with the text "old", so anything else
// in Names() was made by the test or by the code under test.
class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override { test::WriteFile(target_, "old"); }
  std::vector<std::string> Names() const { return test::ListDir(dir_.path()); }

  // Must stay ahead of target_, whose initialiser uses it: members are initialised in the order of
  // their declaration.
  test::TempDir dir_;
  const std::string target_ = dir_ / "OUT.PIC";
};

TEST_F(OutputFileTest, TheTargetChangesOnlyAtTheCommit) {
  OutputFile out;
  FilePtr stream = OpenWithText(out, target_, "new");
  ASSERT_TRUE(stream);
  const std::string temp = out.TempName();
  EXPECT_EQ(temp.size(), platform::kTempNameLength);
  EXPECT_EQ(temp.rfind(platform::kTempNamePrefix, 0), 0u);
  EXPECT_EQ(Names(), (std::vector<std::string>{temp, "OUT.PIC"}));
  EXPECT_EQ(test::ReadFile(target_), "old");

  // The text may still be in the stream's buffer here. Commit takes the stream over, and the
  // target can read "new" only if that buffer reached the file.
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
    OutputFile out;
    // Locals are destroyed in reverse order, so the stream closes first and the OutputFile, which
    // was neither committed nor discarded, then has to remove the file.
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

// What may come to stand at the target's name between the open and a
// commit that keeps it: each stays as it is, and the temporary file goes.
struct Newcomer {
  const char* label;
  void (*make)(const std::string& path);
};

// The two links tell a test of the name itself from one that follows it: behind the dangling link
// there is no file, yet the name is taken. An ASSERT in these functions leaves only the function,
// not the test that calls it.
const Newcomer kNewcomers[] = {
    {"File", [](const std::string& p) { test::WriteFile(p, "came later"); }},
    {"DanglingLink", [](const std::string& p) { ASSERT_EQ(symlink("nowhere", p.c_str()), 0); }},
    {"LinkToAFile", [](const std::string& p) { ASSERT_EQ(symlink("OTHER", p.c_str()), 0); }},
    {"EmptyDirectory", [](const std::string& p) { std::filesystem::create_directory(p); }},
    {"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
};

using test::EntryState;

TEST_F(OutputFileTest, AKeepingCommitLeavesWhatCameSinceTheOpen) {
  test::WriteFile(dir_ / "OTHER", "the other file");
  const std::string target = dir_ / "NEW.BMP";
  for (const Newcomer& n : kNewcomers) {
    SCOPED_TRACE(n.label);
    OutputFile out;
    FilePtr stream = OpenWithText(out, target, "new");
    ASSERT_TRUE(stream);
    n.make(target);
    // Taken after the newcomer is made and before the commit, so that any change the commit makes
    // to it shows.
    const std::string before = EntryState(target);
    EXPECT_EQ(out.Commit(std::move(stream), nullptr, platform::Existing::kKeep), EEXIST);
    EXPECT_EQ(EntryState(target), before);
    EXPECT_EQ(Names(), (std::vector<std::string>{"NEW.BMP", "OTHER", "OUT.PIC"})) << "no temporary file";
    EXPECT_EQ(test::ReadFile(dir_ / "OTHER"), "the other file");
    // Removes a link itself and not the file it leads to, so OTHER lasts through all rounds and
    // the name is free for the next newcomer.
    std::filesystem::remove(target);
  }
}

TEST_F(OutputFileTest, AKeepingCommitMakesANewFileWithANewFilesBits) {
  ASSERT_EQ(chmod(target_.c_str(), 0600), 0);
  const std::string target = dir_ / "NEW.BMP";
  OutputFile out;
  FilePtr stream = OpenWithText(out, target, "new");
  ASSERT_EQ(out.Commit(std::move(stream), nullptr, platform::Existing::kKeep), 0);
  EXPECT_EQ(test::ReadFile(target), "new");
  EXPECT_EQ(Names(), (std::vector<std::string>{"NEW.BMP", "OUT.PIC"}));
  // umask can only be read by setting it, so the old mask is put back at once. With a mask of 022
  // the new file must have 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  // Over a file already there, the same commit is refused.
  stream = OpenWithText(out, target_, "newer");
  EXPECT_EQ(out.Commit(std::move(stream), nullptr, platform::Existing::kKeep), EEXIST);
  EXPECT_EQ(test::ReadFile(target_), "old");
  EXPECT_EQ(Names(), (std::vector<std::string>{"NEW.BMP", "OUT.PIC"}));
}

// Both steps, the one-step rename and the link that stands in for it where
// a file system has no such rename, keep a taken name and move to a free one.
TEST_F(OutputFileTest, BothNoReplaceStepsRefuseATakenName) {
  // Serves only as the base for the relative names below, for which O_PATH is enough.
  const int dirFd = open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  const struct {
    const char* label;
    int (*move)(int, const char*, const char*);
  } steps[] = {{"Rename", platform::MoveNoReplace}, {"Link", platform::LinkNoReplace}};
  for (const auto& step : steps) {
    for (const Newcomer& n : kNewcomers) {
      SCOPED_TRACE(std::string(step.label) + " onto " + n.label);
      test::WriteFile(dir_ / "temp", "new");
      n.make(dir_ / "taken");
      const std::string before = EntryState(dir_ / "taken");
      EXPECT_EQ(step.move(dirFd, "temp", "taken"), EEXIST);
      EXPECT_EQ(EntryState(dir_ / "taken"), before);
      EXPECT_EQ(test::ReadFile(dir_ / "temp"), "new");
      std::filesystem::remove(dir_ / "taken");
    }
    SCOPED_TRACE(step.label);
    // Moves the "temp" left over from the last refused round. A link adds a second name to the
    // file, so the Link step must also take the old one away, which the list of names shows.
    EXPECT_EQ(step.move(dirFd, "temp", "free"), 0);
    EXPECT_EQ(test::ReadFile(dir_ / "free"), "new");
    EXPECT_EQ(Names(), (std::vector<std::string>{"OUT.PIC", "free"})) << "the old name is gone";
    std::filesystem::remove(dir_ / "free");
  }
  close(dirFd);
}

TEST_F(OutputFileTest, TheCommitSetsTheDateGiven) {
  // Packed as in MS-DOS: years from 1980 above bit 9, the month above bit 5, then the day; hours
  // above bit 11, minutes above bit 5, then seconds in steps of two. This is 29 February 2024,
  // 13:45:58, a leap day, with 29 standing for 58 seconds.
  const platform::FileStamp stamp{uint16_t((2024 - 1980) << 9 | 2 << 5 | 29), uint16_t(13 << 11 | 45 << 5 | 29)};
  std::time_t want = 0;
  ASSERT_TRUE(platform::UnpackFileTime(stamp.date, stamp.time, want));
  OutputFile out;
  FilePtr stream = OpenWithText(out, target_, "new");
  ASSERT_EQ(out.Commit(std::move(stream), &stamp), 0);
  struct stat st {};
  ASSERT_EQ(stat(target_.c_str(), &st), 0);
  // Holds only if the date is set after the buffered text is written, since a later write would
  // move the time again.
  EXPECT_EQ(st.st_mtime, want);
}

TEST_F(OutputFileTest, NamesAsLongAsTheSystemAllowsWork) {
  // 255 bytes is the longest name usual file systems take, so a temporary name made by adding to
  // the target's would not fit. One byte more must fail at the open, before any text is written.
  const std::string longName = dir_ / std::string(255, 'x');
  OutputFile out;
  FilePtr stream = OpenWithText(out, longName, "long");
  ASSERT_EQ(out.Commit(std::move(stream)), 0);
  EXPECT_EQ(test::ReadFile(longName), "long");

  FilePtr tooLong;
  EXPECT_EQ(out.Open(dir_ / std::string(256, 'x'), OutputWay::kReplace, tooLong), ENAMETOOLONG);
  EXPECT_FALSE(tooLong);
}

TEST_F(OutputFileTest, SpecialFilesAtTheTargetAreRefusedUnopened) {
  // Opening a FIFO just for writing waits until a reader comes, so a target that was opened before
  // being refused could hang the test.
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
  // "dir/" has an empty last part, and a temporary file for it could have ended up inside the
  // directory.
  EXPECT_TRUE(test::ListDir(dir_ / "dir").empty());
}

TEST_F(OutputFileTest, AsItIsWritesInPlaceWithoutTruncating) {
  test::WriteFile(target_, "0123456789");
  OutputFile out;
  FilePtr stream;
  ASSERT_EQ(out.Open(target_, OutputWay::kAsItIs, stream), 0);
  std::fputs("ab", stream.get());
  EXPECT_STREQ(out.TempName(), "");
  EXPECT_EQ(out.Commit(std::move(stream)), 0);
  // Two of the ten bytes are overwritten and the other eight stay; a truncating open would have
  // left just "ab".
  EXPECT_EQ(test::ReadFile(target_), "ab23456789");
  EXPECT_EQ(Names(), std::vector<std::string>{"OUT.PIC"});

  EXPECT_EQ(out.Open(dir_ / "missing", OutputWay::kAsItIs, stream), ENOENT);
  EXPECT_EQ(Names(), std::vector<std::string>{"OUT.PIC"}) << "nothing is created";

  // /dev/full refuses every write with ENOSPC, but fputs only fills the buffer, so the error first
  // appears when the commit flushes and closes the stream.
  ASSERT_EQ(out.Open("/dev/full", OutputWay::kAsItIs, stream), 0);
  std::fputs("no room", stream.get());
  EXPECT_EQ(out.Commit(std::move(stream)), ENOSPC) << "the close is checked";
}

TEST_F(OutputFileTest, StreamTargetsAreDevicesFifosAndSockets) {
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/null", (dir_ / "null").c_str()), 0);
  EXPECT_TRUE(platform::IsStreamTarget(dir_ / "fifo"));
  // The link is followed: what counts is the device behind it. A missing name is simply no stream
  // target.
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
    // Without a hook ExitProgram really ends the child, instead of handing control back to the
    // test.
    SetExitHook(nullptr);
    // Never destroyed, only kept reachable: the exit handler alone can
    // remove the file.
    static OutputFile* out = new OutputFile;
    static FilePtr* stream = new FilePtr;
    // The child leaves through _exit, as a failed ASSERT would return into the test runner and go
    // on there as a second process. 100 and 101 tell a failed set-up from the expected 7.
    if (out->Open(target_, OutputWay::kReplace, *stream) != 0) _exit(100);
    std::fputs("half", stream->get());
    std::fflush(stream->get());
    if (test::ListDir(dir_.path()).size() != 2) _exit(101);
    ExitProgram(7);
  }
  int status = 0;
  // The directory may be looked at only once the child has ended, because its exit handler removes
  // the file.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  EXPECT_EQ(Names(), std::vector<std::string>{"OUT.PIC"});
  EXPECT_EQ(test::ReadFile(target_), "old");
}

}  // namespace
}  // namespace tovix
