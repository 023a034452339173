// Each argument's directory is opened once: while a run goes on, the
// directory it reads and writes is swapped with a link to another one, as
// often as the test can, and not one file of the other directory changes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bmp_file.h"
#include "support/test_support.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string Number(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "%04d", i);
  return name;
}

// A small 24-bit picture of its own for every i.
std::string Picture(int i) {
  constexpr int kSide = 24;
  const test::BmpPixelFn px = [i](int x, int y) {
    return uint32_t(test::Mix(uint32_t(i * 7919 + y * kSide + x)) & 0xFFFFFF);
  };
  return test::BmpHeaderBytes(test::BmpHeaderFor(24, kSide, kSide, 0)) + test::BmpRows(24, kSide, kSide, px);
}

// How many entries of the directory open under dirFd end with suffix.
int CountEnding(int dirFd, const std::string& suffix) {
  const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!d) return -1;
  int n = 0;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) ++n;
  }
  closedir(d);
  return n;
}

struct SwapCase {
  const char* label;
  bool untovix;
  int files;
};

class HeldDirectory : public ::testing::TestWithParam<SwapCase> {};

TEST_P(HeldDirectory, SwappingTheDirectoryMidRunRedirectsNothing) {
  const SwapCase& c = GetParam();
  TempDir dir;
  fs::create_directory(dir / "sub");
  fs::create_directory(dir / "victim");
  const std::string outExt = c.untovix ? ".BMP" : ".PIC";
  for (int i = 0; i < c.files; ++i) {
    test::WriteFile(dir / ("sub/" + Number(i) + ".bmp"), Picture(i));
    // What the other directory holds under every name the run writes.
    test::WriteFile(dir / ("victim/" + Number(i) + outExt), "kept " + Number(i));
  }
  if (c.untovix) {
    // The PIC files to decode, then only them.
    const test::RunResult made = test::RunTovix({"sub/*.bmp"}, dir.path());
    ASSERT_EQ(made.exitCode, 0) << made.out;
    for (int i = 0; i < c.files; ++i) fs::remove(dir / ("sub/" + Number(i) + ".bmp"));
  }
  ASSERT_EQ(symlink("victim", (dir / "swap").c_str()), 0);
  const int realSub = open((dir / "sub").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int base = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(realSub, 0);
  ASSERT_GE(base, 0);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    if (c.untovix) test::ExecIn(dir.path(), UNTOVIX_BIN, {"sub/*"});
    test::ExecIn(dir.path(), TOVIX_BIN, {"sub/*.bmp"});
  }
  // The run has opened its directory once it writes there; from then on
  // "sub" and the link trade places again and again until it ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && CountEnding(realSub, outExt) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
  }
  long swaps = 0;
  while (ended == 0 && (ended = waitpid(pid, &status, WNOHANG)) == 0) {
    ASSERT_EQ(renameat2(base, "sub", base, "swap", RENAME_EXCHANGE), 0) << errno;
    ++swaps;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "the run did not end";
    }
  }
  if (swaps % 2) {
    ASSERT_EQ(renameat2(base, "sub", base, "swap", RENAME_EXCHANGE), 0);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(swaps, 0) << "the run ended before the swaps began";
  RecordProperty("swaps", int(swaps));

  int changed = 0;
  for (int i = 0; i < c.files; ++i)
    if (test::ReadFile(dir / ("victim/" + Number(i) + outExt)) != "kept " + Number(i)) ++changed;
  EXPECT_EQ(changed, 0) << "of " << c.files << " files, with " << swaps << " swaps";
  EXPECT_EQ(test::ListDir(dir / "victim").size(), std::size_t(c.files)) << "nothing new there either";
  EXPECT_EQ(CountEnding(realSub, outExt), c.files) << "every output where the run began";
  close(realSub);
  close(base);
}

INSTANTIATE_TEST_SUITE_P(Programs, HeldDirectory,
                         ::testing::Values(SwapCase{"tovix", false, 3000}, SwapCase{"untovix", true, 2000}),
                         [](const auto& info) { return std::string(info.param.label); });

// A directory that may be entered but not listed, as a user whom its
// permissions bind: a pattern there says why nothing was found and fails;
// a name typed out still converts.
TEST(ListingFailures, ADirectoryThatMayNotBeListedSaysSo) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0777));
  fs::create_directory(dir / "locked");
  test::WriteFile(dir / "locked/house.bmp", Picture(1));
  const test::RunResult made = test::RunTovix({"locked/house.bmp"}, dir.path());
  ASSERT_EQ(made.exitCode, 0) << made.out;
  fs::permissions(dir / "locked", fs::perms(0711));

  const std::string why = "Permission denied)\n";
  const test::RunResult tovix = test::RunProgram(TOVIX_BIN, {"locked/*.bmp"}, dir.path(), test::AsUnprivileged);
  EXPECT_EQ(tovix.exitCode, 1);
  EXPECT_EQ(tovix.out, "locked/*.bmp: " + test::Sjis("ディレクトリを読めません(") + why);
  const test::RunResult untovix = test::RunProgram(UNTOVIX_BIN, {"locked/*"}, dir.path(), test::AsUnprivileged);
  EXPECT_EQ(untovix.exitCode, 1);
  EXPECT_EQ(untovix.out, "locked/*.PIC " + test::Sjis("のディレクトリを読めません(") + why);

  const test::RunResult named =
      test::RunProgram(TOVIX_BIN, {"-oout.pic", "locked/house.bmp"}, dir.path(), test::AsUnprivileged);
  EXPECT_EQ(named.exitCode, 0) << named.out;
  EXPECT_EQ(test::ReadFile(dir / "out.pic"), test::ReadFile(dir / "locked/house.PIC"));
  // A directory that is not there is still one where nothing is found.
  const test::RunResult missing = test::RunTovix({"nowhere/*.bmp"}, dir.path());
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "nowhere/*.bmp: " + test::Sjis("ファイルが見つかりません\n"));
}

}  // namespace
}  // namespace tovix
