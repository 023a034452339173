/*
 * Checks the platform queries against the running kernel and against made-up texts: whether a
 * descriptor is a terminal, how long a path may be, and the memory limit of the control group. The
 * limit is tested in stages: the texts of the two /proc files become a list of limit files, the
 * text of one limit file becomes a number, and then both steps run together on real files in a
 * temporary directory. Throughout the limit tests 0 means that no limit is set.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tovix::platform {
namespace {

TEST(IsTerminal, OnlyATerminalIsOne) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The other end can be opened only after grantpt and unlockpt, so this order has to stay.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  EXPECT_TRUE(IsTerminal(slave));

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(IsTerminal(fds[1]));
  const int null = open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  EXPECT_FALSE(IsTerminal(null));
  for (int fd : {slave, master, fds[0], fds[1], null}) close(fd);
  // The loop has closed the descriptor and nothing has opened another since, so the number is
  // invalid here; the answer must be a plain no.
  EXPECT_FALSE(IsTerminal(slave));  // closed
}

// A path of the longest length is looked up (and not found); one byte more
// is too long for the system.
TEST(LongestPath, IsWhatTheSystemTakes) {
  // Gives the errno of opening a path of exactly the given number of characters, the closing NUL
  // not counted. For 10 the loop stops at 8 characters, the resize adds a slash and the x makes
  // 10; for 9 the resize adds nothing. The components stay short, so only the total length can be
  // refused.
  auto openError = [](std::size_t bytes) {
    std::string path;
    while (path.size() + 2 < bytes) path += "./";
    path.resize(bytes - 1, '/');
    path += 'x';
    // A successful open leaves errno as it was, so an old value would otherwise be returned as its
    // result.
    errno = 0;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) close(fd);
    return errno;
  };
  EXPECT_EQ(openError(LongestPath()), ENOENT);
  EXPECT_EQ(openError(LongestPath() + 1), ENAMETOOLONG);
}

// ---- The control group's memory limit ----

constexpr const char* kV2Mount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// A version 1 memory mount and a version 2 mount side by side; the tmpfs and cpu lines must add no
// files.
constexpr const char* kHybridMounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

struct FilesCase {
  const char* what;
  std::string cgroup;     // /proc/self/cgroup
  std::string mountInfo;  // /proc/self/mountinfo
  // Compared in order: a group's own file comes before those of its parents.
  std::vector<std::string> files;
  friend void PrintTo(const FilesCase& c, std::ostream* os) { *os << c.what; }
};

class MemoryLimitFiles : public ::testing::TestWithParam<FilesCase> {};

TEST_P(MemoryLimitFiles, AreTheGroupsOwnAndEachParentsUpToTheRoot) {
  // Qualified because the fixture class has the same name and would hide the function inside the
  // test.
  EXPECT_EQ(platform::MemoryLimitFiles(GetParam().cgroup, GetParam().mountInfo), GetParam().files);
}

// In mount_of_a_subtree the mount shows /outer at /cg, so the group /outer/inner loses that prefix
// and is looked for at /cg/inner. The hybrid case expects files from both versions, and nothing
// for the cpu line. A group that the mount does not show gives an empty list.
INSTANTIATE_TEST_SUITE_P(
    Texts, MemoryLimitFiles,
    ::testing::Values(
        FilesCase{"v2_nested",
                  "0::/user.slice/user-1000.slice/session-2.scope\n",
                  kV2Mount,
                  {"/sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope/memory.max",
                   "/sys/fs/cgroup/user.slice/user-1000.slice/memory.max", "/sys/fs/cgroup/user.slice/memory.max",
                   "/sys/fs/cgroup/memory.max"}},
        FilesCase{"v2_at_the_root", "0::/\n", kV2Mount, {"/sys/fs/cgroup/memory.max"}},
        FilesCase{"v2_without_a_mount", "0::/a\n", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n", {}},
        FilesCase{"hybrid",
                  "4:memory:/process_api/abc\n1:cpu:/\n0::/x\n",
                  kHybridMounts,
                  {"/sys/fs/cgroup/memory/process_api/abc/memory.limit_in_bytes",
                   "/sys/fs/cgroup/memory/process_api/memory.limit_in_bytes",
                   "/sys/fs/cgroup/memory/memory.limit_in_bytes", "/sys/fs/cgroup/unified/x/memory.max",
                   "/sys/fs/cgroup/unified/memory.max"}},
        FilesCase{"v1_memory_among_controllers", "3:cpu,memory:/g\n",
                  "40 36 0:36 / /cg rw - cgroup cgroup rw,cpu,memory\n",
                  {"/cg/g/memory.limit_in_bytes", "/cg/memory.limit_in_bytes"}},
        FilesCase{"optional_fields_and_escaped_spaces", "0::/a b\n",
                  "30 25 0:26 / /mnt/c\\040g rw shared:4 master:1 - cgroup2 none rw\n",
                  {"/mnt/c g/a b/memory.max", "/mnt/c g/memory.max"}},
        FilesCase{"mount_of_a_subtree", "0::/outer/inner\n",
                  "30 25 0:26 /outer /cg rw - cgroup2 cgroup2 rw\n",
                  {"/cg/inner/memory.max", "/cg/memory.max"}},
        FilesCase{"group_outside_the_mounts_root", "0::/elsewhere\n",
                  "30 25 0:26 /outer /cg rw - cgroup2 cgroup2 rw\n", {}},
        FilesCase{"group_above_the_namespace", "0::/../../sibling\n", kV2Mount, {}},
        FilesCase{"no_groups", "", kV2Mount, {}},
        FilesCase{"broken_lines", "garbage\n0:\n", "short line\n30 25 0:26 / /cg - \n", {}}),
    [](const auto& info) { return std::string(info.param.what); });

struct ValueCase {
  const char* what;
  std::string text;
  uint64_t bytes;
  friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.what; }
};

class ParseMemoryLimit : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ParseMemoryLimit, IsTheNumberOrNone) {
  EXPECT_EQ(platform::ParseMemoryLimit(GetParam().text), GetParam().bytes);
}

// The largest 64-bit number is still a limit, while one more overflows and counts as none. The
// huge version 1 value comes back as the number it is.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseMemoryLimit,
    ::testing::Values(ValueCase{"bytes", "268435456\n", 268435456}, ValueCase{"no_newline", "4096", 4096},
                      ValueCase{"max", "max\n", 0}, ValueCase{"empty", "", 0}, ValueCase{"negative", "-1\n", 0},
                      ValueCase{"with_unit", "256M\n", 0}, ValueCase{"largest", "18446744073709551615\n", UINT64_MAX},
                      ValueCase{"beyond_64_bits", "18446744073709551616\n", 0},
                      ValueCase{"v1_unlimited", "9223372036854771712\n", 9223372036854771712u}),
    [](const auto& info) { return std::string(info.param.what); });

// Real files in a directory laid out as a cgroup file system: the smallest
// limit on the way up wins, a parent's included; "max" and a missing file
// set none.
TEST(MemoryLimitFrom, IsTheSmallestLimitOnTheWayUp) {
  test::TempDir dir;
  const std::string root = dir / "cg";
  std::filesystem::create_directories(root + "/a/b/c");
  // The mount point is the temporary directory itself, so the paths worked out from these texts
  // lead to the files written below.
  test::WriteFile(dir / "mountinfo", "30 25 0:26 / " + root + " rw - cgroup2 cgroup2 rw\n");
  test::WriteFile(dir / "cgroup", "0::/a/b/c\n");
  const std::string cgroup = dir / "cgroup", mounts = dir / "mountinfo";

  EXPECT_EQ(platform::MemoryLimitFrom(cgroup, mounts), 0u);  // no limit files at all
  test::WriteFile(root + "/a/b/c/memory.max", "max\n");
  test::WriteFile(root + "/a/memory.max", "max\n");
  EXPECT_EQ(platform::MemoryLimitFrom(cgroup, mounts), 0u);
  test::WriteFile(root + "/a/memory.max", "536870912\n");  // a parent's
  EXPECT_EQ(platform::MemoryLimitFrom(cgroup, mounts), 536870912u);
  test::WriteFile(root + "/a/b/c/memory.max", "1073741824\n");  // larger than the parent's
  EXPECT_EQ(platform::MemoryLimitFrom(cgroup, mounts), 536870912u);
  test::WriteFile(root + "/a/b/memory.max", "268435456\n");
  EXPECT_EQ(platform::MemoryLimitFrom(cgroup, mounts), 268435456u);
  test::WriteFile(root + "/memory.max", "1000\n");  // the mount's root counts too
  EXPECT_EQ(platform::MemoryLimitFrom(cgroup, mounts), 1000u);

  // If either of the two texts cannot be read, the result is the same as without a limit.
  EXPECT_EQ(platform::MemoryLimitFrom(dir / "missing", mounts), 0u);
  EXPECT_EQ(platform::MemoryLimitFrom(cgroup, dir / "missing"), 0u);
}

}  // namespace
}  // namespace tovix::platform
