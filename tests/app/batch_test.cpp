// The parts of converting several files at once that the programs' runs do
// not show: the memory budget's order, the limits the process gives, and a
// file that ran short beside others being converted again alone.
#include "app/batch.h"
#include "app/find_file.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/options.h"
#include "app_test_util.h"
#include "common/mem.h"
#include "platform/system.h"
#include "support/bmp_file.h"
#include "support/test_support.h"

namespace tovix {
namespace {

// The search the tests look into after each call.
FindFileState FindState;


using namespace std::chrono_literals;

// ---- The memory budget ----

// Waits (up to 30 s) until n takers wait in the budget.
bool UntilWaiting(const MemoryBudget& budget, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (budget.Waiting() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

// The whole budget is held while each taker (started from the last, so that
// a later file asks first) comes to wait; then it is given back, and the
// order the budget handed the takers their shares in is recorded (by the
// count Acquire returns: two takers let go together may run on in either
// order), with the most held.
struct Taker {
  uint64_t order;
  uint64_t need;
};

std::vector<uint64_t> GrantOrder(uint64_t total, const std::vector<Taker>& takers, uint64_t& mostHeld) {
  MemoryBudget budget(total);
  budget.Acquire(0, total);
  std::mutex m;
  std::vector<std::pair<uint64_t, uint64_t>> granted;  // (the share's count, the taker's order)
  std::atomic<uint64_t> most{0};
  std::vector<std::thread> threads;
  for (auto it = takers.rbegin(); it != takers.rend(); ++it) {
    const Taker t = *it;
    threads.emplace_back([&, t] {
      const uint64_t count = budget.Acquire(t.order, t.need);
      {
        std::lock_guard<std::mutex> lock(m);
        granted.emplace_back(count, t.order);
      }
      const uint64_t held = budget.Held();
      for (uint64_t seen = most.load(); held > seen && !most.compare_exchange_weak(seen, held);) {
      }
      std::this_thread::sleep_for(5ms);
      budget.Release(t.need);
    });
    // Each one waiting before the next (an earlier file) asks.
    EXPECT_TRUE(UntilWaiting(budget, threads.size()));
  }
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_TRUE(granted.empty());
  }
  budget.Release(total);
  for (std::thread& t : threads) t.join();
  mostHeld = most.load();
  std::sort(granted.begin(), granted.end());
  std::vector<uint64_t> order;
  for (const auto& g : granted) order.push_back(g.second);
  return order;
}

TEST(MemoryBudget, HandsOutInTheOrderOfTheFiles) {
  uint64_t most = 0;
  // 60 + 60 does not fit in 100: the second waits for the first, and the
  // third, which would fit, waits behind it.
  EXPECT_EQ(GrantOrder(100, {{1, 60}, {2, 60}, {3, 30}}, most), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_LE(most, 100u);  // never more than the budget
}

TEST(MemoryBudget, ANeedBeyondTheWholeBudgetRunsAlone) {
  uint64_t most = 0;
  EXPECT_EQ(GrantOrder(100, {{1, 10}, {2, 500}, {3, 10}}, most), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(most, 500u);  // never 10 beside the 500
}

// ---- The limits ----

struct LimitCase {
  const char* what;
  int jobs;
  rlim_t openFiles;  // 0: as it is
  unsigned workers;  // expected; 0: as many as the processors, at least 2 here
  std::size_t window;
  friend void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.what; }
};

class Limits : public ::testing::TestWithParam<LimitCase> {};

// In a child, whose descriptor limit may be lowered.
TEST_P(Limits, FollowTheOptionAndTheDescriptors) {
  const LimitCase& c = GetParam();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (c.openFiles) {
      rlimit rl{c.openFiles, c.openFiles};
      if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(2);
    }
    const BatchLimits l = LimitsFor(c.jobs);
    const unsigned values[2] = {l.workers, unsigned(l.window)};
    _exit(write(fds[1], values, sizeof values) == sizeof values ? 0 : 3);
  }
  close(fds[1]);
  unsigned values[2] = {};
  const ssize_t got = read(fds[0], values, sizeof values);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, ssize_t(sizeof values));
  if (c.workers == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const unsigned cores = unsigned(CPU_COUNT(&set));
    EXPECT_EQ(values[0], cores > 1 ? cores : 1u);
    EXPECT_EQ(values[1], cores > 1 ? 2 * cores : 2u);
  } else {
    EXPECT_EQ(values[0], c.workers);
    EXPECT_EQ(values[1], c.window);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Limits,
    ::testing::Values(LimitCase{"one", 1, 0, 1, 2}, LimitCase{"eight", 8, 0, 8, 16},
                      LimitCase{"as_many_as_processors", 0, 0, 0, 0},
                      // (64 - 16) / 6 files in flight.
                      LimitCase{"few_descriptors", 8, 64, 8, 8}, LimitCase{"fewer_descriptors", 8, 40, 4, 4},
                      // Not even two files in flight: one at a time.
                      LimitCase{"too_few_descriptors", 8, 24, 1, 1}));

// The budget and the workers from the readings alone: the smallest of the
// ceiling, half the physical memory, half the control group's limit and a
// quarter of the address space.
struct ReadingCase {
  const char* what;
  SystemReadings system;
  uint64_t budget;
  unsigned workers;
  friend void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.what; }
};

class LimitsFromReadings : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(LimitsFromReadings, TakeTheSmallestMemory) {
  const ReadingCase& c = GetParam();
  const BatchLimits l = LimitsFor(0, c.system);
  EXPECT_EQ(l.budget, c.budget);
  EXPECT_EQ(l.workers, c.workers);
}

constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr uint64_t kGiB = uint64_t(1) << 30;

INSTANTIATE_TEST_SUITE_P(
    Readings, LimitsFromReadings,
    ::testing::Values(ReadingCase{"nothing_known", {8, 0, 0, 0, 0}, kGiB, 8},
                      ReadingCase{"large_machine", {8, 64 * kGiB, 0, 0, 0}, kGiB, 8},
                      ReadingCase{"small_machine", {8, kGiB, 0, 0, 0}, 512 * kMiB, 8},
                      ReadingCase{"control_group", {8, 64 * kGiB, 256 * kMiB, 0, 0}, 128 * kMiB, 8},
                      ReadingCase{"control_group_alone", {8, 0, 300 * kMiB, 0, 0}, 150 * kMiB, 8},
                      ReadingCase{"control_group_above_the_machine", {8, kGiB, 16 * kGiB, 0, 0}, 512 * kMiB, 8},
                      ReadingCase{"address_space", {8, 64 * kGiB, 0, 512 * kMiB, 0}, 128 * kMiB, 4},
                      ReadingCase{"address_space_below_the_group", {8, 64 * kGiB, kGiB, 256 * kMiB, 0}, 64 * kMiB, 2},
                      ReadingCase{"group_below_the_address_space", {8, 64 * kGiB, 128 * kMiB, kGiB, 0}, 64 * kMiB, 8},
                      ReadingCase{"descriptors", {8, 64 * kGiB, 0, 0, 40}, kGiB, 4}),
    [](const auto& info) { return std::string(info.param.what); });

// What the run reads is what the limits go by.
TEST(LimitsFromReadings, TheRunsReadingsAreThisProcesss) {
  const SystemReadings r = ReadSystem();
  EXPECT_EQ(r.memoryLimit, platform::MemoryLimit());
  EXPECT_EQ(r.physicalMemory, platform::PhysicalMemory());
  EXPECT_EQ(r.cores, platform::UsableCores());
  EXPECT_EQ(LimitsFor(3).budget, LimitsFor(3, r).budget);
}

// ---- A shortage beside other files ----

// The run of tovix -jN over the folder in this process, with its messages.
struct InProcessRun {
  int code = -1;
  std::string out;
};

InProcessRun RunAtOnce(const std::vector<std::string>& args) {
  test::Argv argv(args);
  InProcessRun r;
  test::CaptureMessages capture;
  RunSettings s;
  const std::optional<int> exit = test::CatchExit([&] {
    ReadOptions(argv.argc(), argv.argv(), s);
    r.code = ConvertArgsAtOnce(argv.argc(), argv.argv(), s);
  });
  if (exit) r.code = *exit;
  r.out = capture.Text();
  return r;
}

// An allocation that fails in one of several files converted at once, once:
// that file is converted again alone, so the run gives what a run without
// the failure gives, whichever file it hit.
TEST(FilesAtOnceShortage, IsConvertedAgainAlone) {
  test::TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    test::BmpHeader h = test::BmpHeaderFor(24, 64 + 8 * i, 48, 0);
    std::string bmp = test::BmpHeaderBytes(h);
    for (int y = 0; y < 48; ++y) {
      std::string row(test::BmpStride(24, 64 + 8 * i), '\0');
      for (std::size_t x = 0; x < row.size(); ++x) row[x] = char((x * 7 + std::size_t(y) * 13 + std::size_t(i)) & 0xFF);
      bmp += row;
    }
    names.push_back("f" + std::to_string(i) + ".bmp");
    test::WriteFile(dir / names.back(), bmp);
  }
  test::ScopedCwd cwd(dir.path());
  auto outputs = [&] {
    std::string all;
    for (const std::string& n : names) {
      std::string pic = n.substr(0, n.size() - 4) + ".PIC";
      all += pic + ":" + (test::FileExists(pic) ? test::ReadFile(pic) : "(none)") + "\n";
      std::remove(pic.c_str());
    }
    return all;
  };

  alloc_seam::Reset();
  const InProcessRun serial = RunAtOnce({"-j1", "-d-", "f*.bmp"});
  const long allocations = alloc_seam::Count();
  const std::string serialFiles = outputs();
  ASSERT_EQ(serial.code, 0) << serial.out;
  ASSERT_GT(allocations, 16);

  // The listing's own allocations come first; one of those failing fails
  // the listing, not a file.
  alloc_seam::Reset();
  std::string found;
  ASSERT_EQ(FindFile(FindState, found, "f*.bmp"), kFindMatch);
  const long listing = alloc_seam::Count();
  while (FindFile(FindState, found, nullptr) == kFindMatch) {
  }
  alloc_seam::Reset();
  for (long nth : {listing + 1, allocations / 4, allocations / 2, allocations - 2}) {
    SCOPED_TRACE(nth);
    alloc_seam::FailAt(nth);
    const InProcessRun r = RunAtOnce({"-j4", "-d-", "f*.bmp"});
    alloc_seam::Reset();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, serial.out);
    EXPECT_EQ(outputs(), serialFiles);
  }
}

}  // namespace
}  // namespace tovix
