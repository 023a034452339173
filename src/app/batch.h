// Several files of one run converted at once, with everything a user can see
// as the files converted one after the other give it.
//
// Worker threads take the files in order and make each output under its
// temporary name (PrepareFile), their messages going into the file's own
// buffer. The main thread writes the messages out and commits the outputs
// (FinishFile) in the order of the files: the file being written first, its
// messages (the counter on a terminal) as they come, the others' once it is
// their turn. So the bytes of every output and message, the file that keeps
// a name two inputs write, the date copy and the exit code are those of a
// run of one file at a time; after a failure that ends the run, the files
// after it are neither committed nor left behind.
//
// What a file's conversion sees of earlier files is kept as it would be one
// at a time: a file whose names meet the output of an earlier file not yet
// committed (its name or a directory on its way, in any case), or that is
// reached through a symbolic link, waits until every earlier file is
// committed; so does a file argument whose expansion could find such an
// output. A conversion that ran short of memory, descriptors or room on disk
// while others were in flight, which may have been for want of what they
// held, is done again alone once every earlier file is committed, the files
// after it set back; its messages are held back from the first shortage on,
// so that the user sees only what the file gives alone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/convert.h"
#include "app/print.h"
#include "app/texts.h"

namespace tovix {

// How many files a run converts at once, and in how much memory.
struct BatchLimits {
  unsigned workers = 1;    // threads converting files
  std::size_t window = 1;  // files taken up and not yet committed, at most
  uint64_t budget = 0;     // bytes for the images in flight
  bool counterShown = false;  // the files' row counters reach a terminal: written out more often
};

// What the limits of a run go by, as the system tells it; 0 for a limit
// there is none of, or a size that cannot be told.
struct SystemReadings {
  unsigned cores = 1;           // the processors the process may use
  uint64_t physicalMemory = 0;  // bytes
  uint64_t memoryLimit = 0;     // the control group's, in bytes (platform::MemoryLimit)
  uint64_t addressSpace = 0;    // the soft limit, in bytes
  uint64_t openFiles = 0;       // the soft limit on descriptors
};

// The readings of this process now.
SystemReadings ReadSystem();

// The limits of a run: jobs workers (-j), or one per processor the process
// may use when jobs is 0; the memory budget the smallest of 1 GB, half the
// physical memory, half the control group's memory limit and a quarter of
// an address-space limit; no more files in flight than the descriptors
// allow. workers below 2 means one at a time.
BatchLimits LimitsFor(int jobs, const SystemReadings& system);
// The same with ReadSystem's readings.
BatchLimits LimitsFor(int jobs);

// The bytes a conversion of inName is expected to hold, from the image's
// header: the row buffers (at most 3 bytes a pixel and the chain bits) for
// the rows the file holds, the decoded image of a PNG, and 1 MB of buffers
// besides. A file that cannot be read or is not an image gets the 1 MB.
uint64_t EstimateNeed(const PathAt& inName, FormatChoice selector);

// Memory for the images in flight, handed out in the order of the files.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t total) : total_(total) {}
  // Waits until the file numbered order may hold need bytes: no file before
  // it is waiting, and need fits beside what is held; a need larger than
  // the whole budget waits until nothing is held and then runs alone.
  // Returns how many shares were handed out before this one.
  uint64_t Acquire(uint64_t order, uint64_t need);
  void Release(uint64_t need);
  uint64_t Held() const;
  // How many files are waiting in Acquire.
  std::size_t Waiting() const;

 private:
  const uint64_t total_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t held_ = 0;
  uint64_t granted_ = 0;  // shares handed out so far
  std::set<uint64_t> waiting_;
};

// The step a worker takes a file through up to its commit: PrepareFile. A
// test gives its own, around PrepareFile, to hold files in flight and see
// which of them are converted beside which.
using PrepareStep = std::function<void(const FileJob& job, PreparedFile& file)>;

class Batch {
 public:
  explicit Batch(const BatchLimits& limits, PrepareStep prepare = PrepareFile);
  // Without Finish (an exception): the outputs not committed are removed.
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Before a file argument is expanded (pattern with its default extension):
  // commits every file first where the expansion could find its output.
  void BeforeListing(const std::string& pattern);
  // A file to convert (one whose name NamesAFormat takes). Commits earlier
  // files first while as many as the window holds are in flight, or where
  // its names meet an earlier output. A failure that ends the run ends it
  // here, when that file's turn comes, through ExitProgram.
  void Add(FileJob job);
  // A message of the main thread (print prints it), in its place after the
  // messages of the files before it.
  void Note(const std::function<void()>& print);
  // Converts and commits every file; false when any of them was not
  // converted. May end the run as Add does.
  bool Finish();

  // How many files wait for their share of the memory budget, which is all
  // that tells a file held back by the budget from one not yet reached.
  std::size_t WaitingForMemory() const { return budget_.Waiting(); }

 private:
  struct Item;

  void Release();
  void Queue(std::unique_ptr<Item> item, std::unique_lock<std::mutex>& lock);
  void Work();
  void Convert(Item& item);
  void Step(std::unique_lock<std::mutex>& lock);
  void WriteOut(Item& item);
  void RedoAlone(std::unique_lock<std::mutex>& lock);
  void Pop(std::unique_lock<std::mutex>& lock);
  void DrainLocked(std::unique_lock<std::mutex>& lock);
  [[noreturn]] void EndRun(std::unique_lock<std::mutex>& lock);
  void StopWorkers(std::unique_lock<std::mutex>& lock);
  bool MeetsPending(const std::string& key) const;

  const BatchLimits limits_;
  const PrepareStep prepare_;
  MemoryBudget budget_;
  std::mutex mutex_;
  std::condition_variable work_;  // workers: a file to take, or stop
  std::condition_variable done_;  // the main thread: a file converted
  std::deque<std::unique_ptr<Item>> items_;  // in flight, in order: not yet committed
  std::deque<Item*> queue_;                  // waiting for a worker, in order
  std::multiset<std::string> pendingKeys_;   // the output names in flight, as Key makes them
  std::vector<std::thread> threads_;
  std::unique_ptr<Item> first_;  // the first file, held until a second comes
  unsigned idle_ = 0;            // workers waiting for a file
  unsigned running_ = 0;         // files being converted
  bool alone_ = false;           // a file is being done again alone
  bool stop_ = false;
  bool allConverted_ = true;
  uint64_t nextOrder_ = 0;
};

}  // namespace tovix
