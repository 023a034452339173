#include "platform/system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace tovix::platform {
namespace {

TEST(IsTerminal, OnlyATerminalIsOne) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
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
  EXPECT_FALSE(IsTerminal(slave));  // closed
}

// A path of the longest length is looked up (and not found); one byte more
// is too long for the system.
TEST(LongestPath, IsWhatTheSystemTakes) {
  auto openError = [](std::size_t bytes) {
    std::string path;
    while (path.size() + 2 < bytes) path += "./";
    path.resize(bytes - 1, '/');
    path += 'x';
    errno = 0;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) close(fd);
    return errno;
  };
  EXPECT_EQ(openError(LongestPath()), ENOENT);
  EXPECT_EQ(openError(LongestPath() + 1), ENAMETOOLONG);
}

}  // namespace
}  // namespace tovix::platform
