// Which files of a run converting several at once may be converted beside
// which: a file whose need, judged from its header, is beyond the memory
// budget runs alone, and a file whose names meet an output not yet
// committed (the same name, through a symbolic link, through a linked
// directory on the way, or an argument whose wildcard could find it) waits
// until the files before it are committed. The inputs are real files, links
// and directories, and the conversions are the real ones, each wrapped in a
// step that records what it starts beside. A file that has started is held
// until every file has started or waits for memory, so that files that all
// fit in the budget (a large one judged small among them) are all seen
// converting together, whichever thread is quicker; and the outputs are
// committed only on the test's thread, once it lets them, so that whether a
// file waited for an earlier output is seen in what it finds at its start.
#include "app/batch.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app_test_util.h"
#include "app/print.h"
#include "app/texts.h"
#include "readers/formats.h"
#include "robust/robust_util.h"
#include "support/bmp_file.h"
#include "support/test_support.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint64_t kMiB = uint64_t(1) << 20;

// ---- Files ----

// A 24-bit BMP whose header says width × height pixels and whose file holds
// `rows` rows: the first few with a pattern, the rest zeros (left to the file
// system, which may keep them sparse).
void WriteBmp(const std::string& path, int width, int height, int rows, int seed) {
  std::string bytes = test::BmpHeaderBytes(test::BmpHeaderFor(24, width, height, 0));
  const std::size_t stride = test::BmpStride(24, width);
  for (int y = 0; y < std::min(rows, 8); ++y) {
    std::string row(stride, '\0');
    for (std::size_t x = 0; x < row.size(); ++x) row[x] = char((x * 5 + std::size_t(y) * 11 + std::size_t(seed)) & 0xFF);
    bytes += row;
  }
  test::WriteFile(path, bytes);
  fs::resize_file(path, 54 + stride * std::size_t(rows));
}

void SmallBmp(const std::string& path, int seed = 0) { WriteBmp(path, 8, 8, 8, seed); }

std::string Be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
}

uint32_t Crc32(std::string_view bytes) {
  uint32_t c = 0xFFFFFFFF;
  for (const unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

std::string PngChunk(const std::string& type, const std::string& body) {
  return Be32(uint32_t(body.size())) + type + body + Be32(Crc32(type + body));
}

// A PNG of width × height grey pixels with its header and no image data:
// the reader decodes the whole image at open, so the header alone says
// what the file needs.
void PngHeader(const std::string& path, uint32_t width, uint32_t height) {
  const std::string ihdr = Be32(width) + Be32(height) + std::string{8, 0, 0, 0, 0};
  test::WriteFile(path, "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", ihdr) + PngChunk("IEND", ""));
}

// ---- The recording step ----

// The conversions of one batch, each recorded as it starts: the files
// running beside it, and how many of the files before it have their output
// committed (the entry at the output's name no longer the one there before
// the run). With hold, a file that has started waits before converting until
// every file of the run has started or waits for its share of memory: where
// the budget makes no file wait, every file converts beside every other.
class Recorder {
 public:
  Recorder(const std::vector<FileJob>& jobs, bool hold) : jobs_(jobs), hold_(hold) {
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
      index_[jobs_[i].in.path] = i;
      before_.push_back(test::EntryState(jobs_[i].out.path));
    }
    committedAtStart_.assign(jobs_.size(), -1);
  }

  PrepareStep Step() {
    return [this](const FileJob& job, PreparedFile& file) { Prepare(job, file); };
  }
  // The batch whose budget the held files wait on.
  void Watch(const Batch& batch) { batch_ = &batch; }

  // Waits until every file has started; false when that took a minute,
  // which only a batch that never lets one start can take.
  bool UntilAllStarted() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return started_ >= jobs_.size(); });
  }

  // The pairs of files (by their place in the run, the earlier first) of
  // which one started while the other was converting.
  std::set<std::pair<std::size_t, std::size_t>> Beside() {
    std::lock_guard<std::mutex> lock(mutex_);
    return beside_;
  }
  std::vector<int> CommittedAtStart() {
    std::lock_guard<std::mutex> lock(mutex_);
    return committedAtStart_;
  }
  bool HeldTooLong() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heldTooLong_;
  }

 private:
  void Prepare(const FileJob& job, PreparedFile& file) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t k = index_.at(job.in.path);
    for (const std::size_t r : running_) beside_.insert({std::min(r, k), std::max(r, k)});
    running_.insert(k);
    int committed = 0;
    for (std::size_t j = 0; j < k; ++j) committed += test::EntryState(jobs_[j].out.path) != before_[j];
    committedAtStart_[k] = committed;
    ++started_;
    changed_.notify_all();
    if (hold_) {
      // The budget tells no one when a file comes to wait for it: asked
      // again every millisecond, which only decides how soon this goes on.
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (started_ + batch_->WaitingForMemory() < jobs_.size()) {
        if (std::chrono::steady_clock::now() > deadline) {
          heldTooLong_ = true;
          break;
        }
        changed_.wait_for(lock, 1ms);
      }
    }
    lock.unlock();
    PrepareFile(job, file);
    lock.lock();
    running_.erase(k);
  }

  const std::vector<FileJob> jobs_;
  const bool hold_;
  const Batch* batch_ = nullptr;
  std::map<std::string, std::size_t> index_;
  std::vector<std::string> before_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::size_t> running_;
  std::set<std::pair<std::size_t, std::size_t>> beside_;
  std::vector<int> committedAtStart_;
  std::size_t started_ = 0;
  bool heldTooLong_ = false;
};

// Finish, which would end the run through ExitProgram on a failure that
// ends it; none of these files has one.
void FinishBatch(Batch& batch) {
  const std::optional<int> exit = test::CatchExit([&] { batch.Finish(); });
  EXPECT_FALSE(exit.has_value()) << "the run ended with " << exit.value_or(0);
}

// ---- The memory estimate ----

// A budget that three small files fit in (1 MB each and their few rows), as
// do four files each judged to need the bare 1 MB, and that a picture of
// 1024 × 1024 (3 MB of row buffers besides) is beyond.
constexpr uint64_t kBudget = 4 * kMiB;

enum class Kind { kSmall, kLargeBmp, kShortBmp, kLargePmt, kLargeDjp, kLargePng, kLargeRgb };

const char* Extension(Kind kind) {
  switch (kind) {
    case Kind::kSmall:
    case Kind::kLargeBmp:
    case Kind::kShortBmp: return ".bmp";
    case Kind::kLargePmt: return ".pmt";
    case Kind::kLargeDjp: return ".djp";
    case Kind::kLargePng: return ".png";
    case Kind::kLargeRgb: return ".rgb";
  }
  return "";
}

bool Large(Kind kind) { return kind != Kind::kSmall && kind != Kind::kShortBmp; }

void Make(Kind kind, const std::string& path, int seed) {
  const auto index = [](int x, int y) { return uint32_t(x ^ y) & 0xFF; };
  switch (kind) {
    case Kind::kSmall: SmallBmp(path, seed); return;
    case Kind::kLargeBmp: WriteBmp(path, 1024, 1024, 1024, seed); return;
    // The header says 1024 rows, the file holds 8: the rest are never read.
    case Kind::kShortBmp: WriteBmp(path, 1024, 1024, 8, seed); return;
    case Kind::kLargePmt:
      test::WriteFile(path, test::PmtFile({.width = 1024, .height = 1024, .author = "", .comment = ""}, index));
      return;
    case Kind::kLargeDjp: test::WriteFile(path, test::DjpFile({.width = 1024, .height = 1024}, index)); return;
    case Kind::kLargePng: PngHeader(path, 1024, 1024); return;
    // No header: the bytes there are are the rows held.
    case Kind::kLargeRgb:
      test::WriteFile(path, "");
      fs::resize_file(path, 2 * kMiB);
      return;
  }
}

using Pairs = std::set<std::pair<std::size_t, std::size_t>>;

struct BudgetCase {
  const char* what;
  std::vector<Kind> files;
  Pairs together;  // files that convert beside each other, among others that may
  friend void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.what; }
};

class FilesInFlight : public ::testing::TestWithParam<BudgetCase> {};

// Four workers and room for every file: only the budget holds a file back.
TEST_P(FilesInFlight, GoByTheNeedTheirHeadersGive) {
  const BudgetCase& c = GetParam();
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  std::vector<FileJob> jobs;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    const std::string base = "f" + std::to_string(i);
    Make(c.files[i], base + Extension(c.files[i]), int(i));
    jobs.push_back(FileJob{PathAt(base + Extension(c.files[i])), PathAt(base + ".PIC")});
    // What the schedule below follows from.
    const uint64_t need = EstimateNeed(jobs.back().in, {});
    if (Large(c.files[i])) {
      EXPECT_GT(need, kBudget) << jobs.back().in.path;
    } else {
      EXPECT_LT(need, kBudget / 3) << jobs.back().in.path;
    }
  }
  Recorder recorder(jobs, true);
  test::CaptureMessages capture;
  {
    Batch batch(BatchLimits{4, 8, kBudget}, recorder.Step());
    recorder.Watch(batch);
    for (const FileJob& job : jobs) batch.Add(job);
    FinishBatch(batch);
  }
  EXPECT_FALSE(recorder.HeldTooLong());
  const Pairs beside = recorder.Beside();
  Pairs besideLarge;
  for (const auto& pair : beside)
    if (Large(c.files[pair.first]) || Large(c.files[pair.second])) besideLarge.insert(pair);
  EXPECT_EQ(besideLarge, Pairs{}) << "a large file converted beside another";
  EXPECT_TRUE(std::includes(beside.begin(), beside.end(), c.together.begin(), c.together.end()))
      << "small files that fit together did not run together";
  // Every file was taken up.
  const std::vector<int> started = recorder.CommittedAtStart();
  EXPECT_EQ(std::count(started.begin(), started.end(), -1), 0);
}

// A large file runs alone wherever it stands, and small files that fit
// together run together. Around a large file, which small files run
// together is the threads' choice: one that asks for memory before the large
// file does may run beside those before it (the budget keeps the order of
// the files waiting, not of those not there yet), and files let go together
// may start one after the other. So only the pairs of the files that no one
// makes wait are required.
INSTANTIATE_TEST_SUITE_P(
    Estimates, FilesInFlight,
    ::testing::Values(BudgetCase{"small_files_together", {Kind::kSmall, Kind::kSmall, Kind::kSmall}, {{0, 1}, {0, 2}, {1, 2}}},
                      BudgetCase{"large_bmp_alone", {Kind::kSmall, Kind::kSmall, Kind::kLargeBmp, Kind::kSmall}, {}},
                      BudgetCase{"large_bmp_first", {Kind::kLargeBmp, Kind::kSmall}, {}},
                      BudgetCase{"two_large_files", {Kind::kLargeBmp, Kind::kLargeDjp}, {}},
                      BudgetCase{"large_pmt_alone", {Kind::kSmall, Kind::kLargePmt, Kind::kSmall}, {}},
                      BudgetCase{"large_djp_alone", {Kind::kSmall, Kind::kLargeDjp, Kind::kSmall}, {}},
#ifdef TOVIX_PNG_FIXTURES
                      BudgetCase{"large_png_alone", {Kind::kSmall, Kind::kLargePng, Kind::kSmall}, {}},
#endif
                      BudgetCase{"large_raw_rgb_alone", {Kind::kSmall, Kind::kLargeRgb, Kind::kSmall}, {}},
                      // Its header claims as much as the large BMP's, but it
                      // holds 8 rows: judged by those, it runs with the others.
                      BudgetCase{"short_bmp_with_the_others", {Kind::kSmall, Kind::kShortBmp, Kind::kSmall}, {{0, 1}, {0, 2}, {1, 2}}}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Names that meet an output not yet committed ----

// Every entry below the current directory, links not followed: a file's
// bytes, a link's target, or that it is a directory.
std::map<std::string, std::string> Tree() {
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(".")) {
    const std::string path = e.path().string();
    if (e.is_symlink()) {
      tree[path] = "link to " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      tree[path] = "directory";
    } else {
      tree[path] = test::ReadFile(path);
    }
  }
  return tree;
}

struct FileArg {
  const char* in;
  const char* out;
  const char* format = nullptr;  // the format read, as a selector gives it (BMP), else by extension
};

struct MeetCase {
  const char* what;
  void (*setup)();  // the folder, made in the current directory
  std::vector<FileArg> jobs;
  // For each file, how many before it are committed when it starts (kAny
  // for one whose start the rules leave free).
  std::vector<int> committedAtStart;
  friend void PrintTo(const MeetCase& c, std::ostream* os) { *os << c.what; }
};

std::vector<FileJob> JobsOf(const MeetCase& c) {
  std::vector<FileJob> jobs;
  for (const FileArg& j : c.jobs) {
    jobs.push_back(
        FileJob{PathAt(j.in), PathAt(j.out), RunSettings{.format = j.format ? FindFormat(j.format) : FormatChoice{}}});
    EXPECT_TRUE(!j.format || jobs.back().settings.format) << j.format;
  }
  return jobs;
}

// A file that meets nothing, behind another one that a later file waits
// for, may start before that one's commit or after it.
constexpr int kAny = -2;

class NamesMeeting : public ::testing::TestWithParam<MeetCase> {};

// Each file converts as soon as the batch lets it, and the run is finished
// only once every file has started: the outputs are committed on this
// thread alone, so a file the batch let start beside an earlier one finds
// that one not committed, and a file that waited finds it committed.
// Outputs, links and messages are those of one file at a time.
TEST_P(NamesMeeting, WaitForTheOutputsBeforeThem) {
  const MeetCase& c = GetParam();
  const std::vector<FileJob> jobs = JobsOf(c);

  std::string serialMessages;
  std::map<std::string, std::string> serialTree;
  {
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    c.setup();
    {
      test::CaptureMessages capture;
      for (const FileJob& job : jobs) {
        MessageSubject about(job.in.path.c_str());
        PreparedFile file;
        PrepareFile(job, file);
        FinishFile(file);
        ASSERT_FALSE(file.endsRun) << job.in.path;
      }
      serialMessages = capture.Text();
    }
    serialTree = Tree();
  }

  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  c.setup();
  Recorder recorder(jobs, false);
  std::string messages;
  {
    test::CaptureMessages capture;
    {
      Batch batch(BatchLimits{4, 8, uint64_t(1) << 30}, recorder.Step());
      for (const FileJob& job : jobs) batch.Add(job);
      EXPECT_TRUE(recorder.UntilAllStarted());
      FinishBatch(batch);
    }
    messages = capture.Text();
  }
  std::vector<int> committed = recorder.CommittedAtStart();
  for (std::size_t i = 0; i < committed.size() && i < c.committedAtStart.size(); ++i)
    if (c.committedAtStart[i] == kAny && committed[i] >= 0) committed[i] = kAny;
  EXPECT_EQ(committed, c.committedAtStart);
  EXPECT_EQ(messages, serialMessages);
  EXPECT_EQ(Tree(), serialTree);
}

void MakeDir(const char* path) { fs::create_directory(path); }
void Link(const char* target, const char* name) { fs::create_symlink(target, name); }

INSTANTIATE_TEST_SUITE_P(
    Names, NamesMeeting,
    ::testing::Values(
        // Both write a.PIC, which is a second name of the later input until
        // the earlier output replaces it: beside the earlier one, the later
        // one would be refused as writing over its input.
        MeetCase{"same_output_name",
                 [] {
                   MakeDir("x");
                   MakeDir("y");
                   SmallBmp("x/a.bmp", 1);
                   SmallBmp("y/a.bmp", 2);
                   fs::create_hard_link("y/a.bmp", "a.PIC");
                 },
                 {{"x/a.bmp", "a.PIC"}, {"y/a.bmp", "a.PIC"}},
                 {0, 1}},
        MeetCase{"same_output_name_in_another_case",
                 [] {
                   MakeDir("x");
                   MakeDir("y");
                   SmallBmp("x/a.bmp", 1);
                   SmallBmp("y/a.bmp", 2);
                 },
                 {{"x/a.bmp", "a.PIC"}, {"y/a.bmp", "A.pic"}},
                 {0, 1}},
        // Bytes beyond ASCII are not folded letter by letter: é and É (in
        // UTF-8) meet as any two such runs do.
        MeetCase{"same_output_name_but_for_a_letter_beyond_ascii",
                 [] {
                   MakeDir("x");
                   MakeDir("y");
                   SmallBmp("x/a.bmp", 1);
                   SmallBmp("y/a.bmp", 2);
                 },
                 {{"x/a.bmp", "\xC3\xA9.PIC"}, {"y/a.bmp", "\xC3\x89.PIC"}},
                 {0, 1}},
        // An input read as BMP under the name the earlier file writes: one at
        // a time it is that file's PIC by then, refused as no BMP.
        MeetCase{"input_named_as_the_earlier_output",
                 [] {
                   SmallBmp("a.bmp", 1);
                   SmallBmp("a.PIC", 2);
                 },
                 {{"a.bmp", "a.PIC"}, {"a.PIC", "b.PIC", "BMP"}},
                 {0, 1}},
        MeetCase{"input_through_a_link_to_the_earlier_output",
                 [] {
                   SmallBmp("a.bmp", 1);
                   SmallBmp("a.PIC", 2);
                   Link("a.PIC", "l.bmp");
                 },
                 {{"a.bmp", "a.PIC"}, {"l.bmp", "l.PIC"}},
                 {0, 1}},
        // Where a link leads is not looked at: any link waits.
        MeetCase{"input_through_a_link_elsewhere",
                 [] {
                   SmallBmp("a.bmp", 1);
                   SmallBmp("b.bmp", 2);
                   Link("b.bmp", "l.bmp");
                 },
                 {{"a.bmp", "a.PIC"}, {"l.bmp", "l.PIC"}},
                 {0, 1}},
        // d.PIC is a link to a directory until the earlier output takes its
        // name: one at a time, the later input is not found.
        MeetCase{"linked_directory_on_the_way",
                 [] {
                   MakeDir("sub");
                   SmallBmp("sub/y.bmp", 1);
                   SmallBmp("d.bmp", 2);
                   Link("sub", "d.PIC");
                 },
                 {{"d.bmp", "d.PIC"}, {"d.PIC/y.bmp", "d.PIC/y.PIC"}},
                 {0, 1}},
        MeetCase{"linked_directory_on_the_way_in_another_case",
                 [] {
                   MakeDir("sub");
                   SmallBmp("sub/y.bmp", 1);
                   SmallBmp("d.bmp", 2);
                   Link("sub", "D.pic");
                 },
                 {{"d.bmp", "d.PIC"}, {"D.pic/y.bmp", "D.pic/y.PIC"}},
                 {0, 1}},
        // The file between them meets nothing; the last one waits for both.
        MeetCase{"waits_for_every_earlier_file",
                 [] {
                   SmallBmp("a.bmp", 1);
                   SmallBmp("b.bmp", 2);
                   SmallBmp("a.PIC", 3);
                   Link("a.PIC", "l.bmp");
                 },
                 {{"a.bmp", "a.PIC"}, {"b.bmp", "b.PIC"}, {"l.bmp", "l.PIC"}},
                 {0, kAny, 2}},
        // Names apart: nothing waits.
        MeetCase{"names_apart",
                 [] {
                   MakeDir("sub");
                   SmallBmp("a.bmp", 1);
                   SmallBmp("sub/b.bmp", 2);
                 },
                 {{"a.bmp", "a.PIC"}, {"sub/b.bmp", "sub/b.PIC"}},
                 {0, 0}}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- An argument whose expansion could find an output not yet committed ----

struct ListingCase {
  const char* what;
  const char* pattern;  // with its default extension, as the run hands it over
  bool waits;
  friend void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.what; }
};

class ArgumentsMeeting : public ::testing::TestWithParam<ListingCase> {};

// d.bmp writes d.PIC, a link to the directory sub until then. Only the
// main thread commits, so the earlier file is committed when BeforeListing
// returns exactly where it waited for it.
TEST_P(ArgumentsMeeting, WaitForTheOutputsTheyCouldFind) {
  const ListingCase& c = GetParam();
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  MakeDir("sub");
  SmallBmp("sub/y.bmp", 1);
  SmallBmp("d.bmp", 2);
  SmallBmp("e.bmp", 3);
  Link("sub", "d.PIC");
  const std::string before = test::EntryState("d.PIC");
  test::CaptureMessages capture;
  Batch batch(BatchLimits{4, 8, uint64_t(1) << 30});
  batch.Add(FileJob{PathAt("e.bmp"), PathAt("e.PIC")});
  batch.Add(FileJob{PathAt("d.bmp"), PathAt("d.PIC")});
  batch.BeforeListing(c.pattern);
  EXPECT_EQ(test::EntryState("d.PIC") != before, c.waits);
  EXPECT_EQ(test::FileExists("e.PIC"), c.waits);
  FinishBatch(batch);
  EXPECT_NE(test::EntryState("d.PIC"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, ArgumentsMeeting,
    ::testing::Values(ListingCase{"wildcard_matching_the_output", "*.PIC", true},
                      ListingCase{"wildcard_matching_it_in_another_case", "?.pic", true},
                      ListingCase{"the_output_named", "D.PIC", true},
                      ListingCase{"through_it_as_a_directory", "d.PIC/*.bmp", true},
                      ListingCase{"through_it_with_backslashes", "d.PIC\\*.bmp", true},
                      ListingCase{"other_names", "sub/*.bmp", false},
                      ListingCase{"wildcard_missing_it", "*.bmp", false}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tovix
