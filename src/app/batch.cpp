#include "app/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "app/find_file.h"
#include "app/exit.h"
#include "common/mem.h"
#include "platform/output_file.h"
#include "platform/system.h"
#include "readers/formats.h"

namespace tovix {

namespace {

constexpr uint64_t kMB = uint64_t(1) << 20;
// The budget's ceiling, whatever the machine has.
constexpr uint64_t kBudgetCeiling = uint64_t(1) << 30;
// Address space a worker takes besides its images: its stack, the C
// library's memory arena for the thread, the encoder's helper threads.
constexpr uint64_t kAddressSpacePerWorker = 128 * kMB;
// Descriptors a file in flight may hold at one time (the input, an info
// file or its directory, the output's directory, the temporary file and the
// second descriptor that keeps its lock), and those kept for the program
// itself (among them the three at most that the sweep of a directory for
// stale temporary files holds, one directory at a time).
constexpr uint64_t kDescriptorsPerFile = 6;
constexpr uint64_t kDescriptorsKept = 16;

// A name as a file system that ignores case may see it: ASCII letters in
// upper case, and every run of other bytes as one 0x80, so that names
// differing only in the case of other letters meet too.
std::string Key(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      if (key.empty() || key.back() != '\x80') key += '\x80';
      continue;
    }
    key += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : char(c);
  }
  return key;
}

// The last component of a path.
std::string_view Base(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Each component of a path ("/" and, as patterns have them, "\" between
// them), the empty ones, "." and ".." left out.
template <class Fn>
void ForEachComponent(std::string_view path, bool backslashToo, Fn&& fn) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && !(backslashToo && path[i] == '\\')) continue;
    const std::string_view part = path.substr(start, i - start);
    if (!part.empty() && part != "." && part != "..") fn(part);
    start = i + 1;
  }
}

bool IsLink(const PathAt& path) {
  struct stat st {};
  return fstatat(path.DirFd(), path.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

uint64_t Min(uint64_t a, uint64_t b) { return a < b ? a : b; }

}  // namespace

SystemReadings ReadSystem() {
  SystemReadings r;
  r.cores = platform::UsableCores();
  r.physicalMemory = platform::PhysicalMemory();
  r.memoryLimit = platform::MemoryLimit();
  r.addressSpace = platform::AddressSpaceLimit();
  r.openFiles = platform::OpenFilesLimit();
  return r;
}

BatchLimits LimitsFor(int jobs, const SystemReadings& system) {
  BatchLimits limits;
  uint64_t workers = jobs > 0 ? uint64_t(jobs) : std::max(1u, system.cores);
  uint64_t budget = kBudgetCeiling;
  if (system.physicalMemory) budget = Min(budget, system.physicalMemory / 2);
  // The control group's limit binds as the machine's memory does: what the
  // group's other processes and the file cache take counts against it too.
  if (system.memoryLimit) budget = Min(budget, system.memoryLimit / 2);
  if (const uint64_t space = system.addressSpace) {
    budget = Min(budget, space / 4);
    workers = Min(workers, std::max<uint64_t>(1, space / kAddressSpacePerWorker));
  }
  uint64_t window = Min(2 * workers, platform::kMaxPendingOutputs - 8);
  if (const uint64_t descriptors = system.openFiles) {
    const uint64_t room = descriptors > kDescriptorsKept ? descriptors - kDescriptorsKept : 0;
    window = Min(window, room / kDescriptorsPerFile);
  }
  if (window < 2) workers = 1;
  limits.workers = unsigned(Min(workers, window));
  limits.window = std::size_t(std::max<uint64_t>(window, 1));
  limits.budget = budget;
  return limits;
}

BatchLimits LimitsFor(int jobs) { return LimitsFor(jobs, ReadSystem()); }

uint64_t EstimateNeed(const PathAt& inName, FormatChoice selector) {
  constexpr uint64_t kBase = kMB;  // stream buffers, block reads, the colour cache, the output buffer
  const InputFormat* format = FormatOf(inName.path, selector).row;
  if (!format || !format->open || !format->peekNeed) return kBase;
  const int fd = openat(inName.DirFd(), inName.Name(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kBase;
  uint8_t head[kPeekBytes] = {};
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const ssize_t got = regular ? pread(fd, head, sizeof head, 0) : 0;
  close(fd);
  if (got < 0 || !regular) return kBase;
  const MemoryNeed need = format->peekNeed(std::span<const uint8_t>(head, std::size_t(got)), uint64_t(st.st_size));
  // What the writer holds of each row: the colours, the chain bits, its margins.
  const uint64_t writerRow = need.width * 3 + need.width / 8 + 32;
  return kBase + need.rowsHeld * writerRow + need.readerBytes;
}

// ---- The memory budget ----

uint64_t MemoryBudget::Acquire(uint64_t order, uint64_t need) {
  std::unique_lock<std::mutex> lock(mutex_);
  waiting_.insert(order);
  changed_.wait(lock, [&] {
    if (*waiting_.begin() != order) return false;
    return need > total_ ? held_ == 0 : held_ + need <= total_;
  });
  waiting_.erase(order);
  held_ += need;
  // The next one in order may fit beside this one.
  changed_.notify_all();
  return granted_++;
}

void MemoryBudget::Release(uint64_t need) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= need;
  }
  changed_.notify_all();
}

uint64_t MemoryBudget::Held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

std::size_t MemoryBudget::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.size();
}

// ---- The batch ----

struct Batch::Item {
  enum class State : uint8_t { kQueued, kRunning, kDone };

  uint64_t order = 0;
  bool note = false;   // a message of the main thread, complete in messages
  FileJob job;
  std::string outKey;  // Key of the output's name
  // Under the batch's mutex.
  State state = State::kQueued;
  bool alone = false;     // converted with no other file in flight
  bool doubtful = false;  // ran short beside other files: to be done again alone
  // The worker's while it converts, the main thread's once it is done.
  PreparedFile file;
  MessageBuffer messages;
  // The main thread's: the bytes of messages written out.
  std::size_t written = 0;
};

Batch::Batch(const BatchLimits& limits, PrepareStep prepare)
    : limits_(limits), prepare_(std::move(prepare)), budget_(limits.budget) {}

Batch::~Batch() {
  std::unique_lock<std::mutex> lock(mutex_);
  StopWorkers(lock);
  queue_.clear();
  items_.clear();
}

void Batch::Release() {
  if (!first_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  Queue(std::move(first_), lock);
}

void Batch::Queue(std::unique_ptr<Item> item, std::unique_lock<std::mutex>&) {
  Item* const added = item.get();
  items_.push_back(std::move(item));
  if (added->note) return;
  pendingKeys_.insert(added->outKey);
  queue_.push_back(added);
  if (queue_.size() > idle_ && threads_.size() < limits_.workers) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // The threads there are do the work; with none, the main thread does.
    }
  }
  work_.notify_one();
}

bool Batch::MeetsPending(const std::string& key) const { return pendingKeys_.count(key) != 0; }

void Batch::BeforeListing(const std::string& pattern) {
  Release();
  std::unique_lock<std::mutex> lock(mutex_);
  if (items_.empty()) return;
  // The pattern's directories: a link there that an output replaces.
  const std::size_t cut = pattern.find_last_of("/\\");
  const std::string_view dirs = cut == std::string::npos ? std::string_view() : std::string_view(pattern).substr(0, cut);
  const std::string namePart = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
  bool meets = false;
  ForEachComponent(dirs, true, [&](std::string_view part) { meets = meets || MeetsPending(Key(part)); });
  // The name itself: an output the wildcard matches, or the file an exact
  // name finds.
  const std::string nameKey = Key(namePart);
  for (const auto& item : items_) {
    if (meets) break;
    if (item->note) continue;
    const std::string base(Base(item->job.out.path));
    meets = Key(base) == nameKey || MatchPattern(namePart.c_str(), base.c_str()) != kNoMatch;
  }
  if (meets) DrainLocked(lock);
}

void Batch::Add(FileJob job) {
  auto item = std::make_unique<Item>();
  item->outKey = Key(Base(job.out.path));
  item->job = std::move(job);
  if (!first_ && nextOrder_ == 0) {
    // A run of one file converts it on this thread, as one at a time does.
    item->order = nextOrder_++;
    first_ = std::move(item);
    return;
  }
  Release();
  std::unique_lock<std::mutex> lock(mutex_);
  item->order = nextOrder_++;
  bool meets = MeetsPending(item->outKey);
  ForEachComponent(item->job.in.path, false, [&](std::string_view part) { meets = meets || MeetsPending(Key(part)); });
  // Through a link the input may be any earlier output.
  if (!meets && !items_.empty() && IsLink(item->job.in)) meets = true;
  if (meets) DrainLocked(lock);
  while (items_.size() >= limits_.window) Step(lock);
  Queue(std::move(item), lock);
}

void Batch::Note(const std::function<void()>& print) {
  Release();
  std::unique_lock<std::mutex> lock(mutex_);
  if (items_.empty()) {
    lock.unlock();
    print();
    return;
  }
  auto item = std::make_unique<Item>();
  item->note = true;
  item->order = nextOrder_++;
  {
    MessagesInto into(item->messages);
    print();
  }
  Queue(std::move(item), lock);
}

bool Batch::Finish() {
  if (first_) {
    // The only file: converted here, exactly as ConvertFile converts it.
    std::unique_ptr<Item> only = std::move(first_);
    const FileJob& job = only->job;
    MessageSubject about(job.in.path.c_str());
    prepare_(job, only->file);
    if (only->file.endsRun) ExitProgram(1);
    const int result = FinishFile(only->file);
    if (only->file.endsRun) ExitProgram(1);
    return result == 0;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  DrainLocked(lock);
  StopWorkers(lock);
  return allConverted_;
}

void Batch::Work() {
  // Signals are taken on the main thread; the handler knows every
  // temporary file whichever thread made it.
  platform::BlockEndingSignals();
  std::unique_lock<std::mutex> lock(mutex_);
  const auto next = [this]() -> Item* {
    if (queue_.empty()) return nullptr;
    Item* item = queue_.front();
    return !alone_ || item->alone ? item : nullptr;
  };
  for (;;) {
    ++idle_;
    work_.wait(lock, [&] { return stop_ || next() != nullptr; });
    --idle_;
    if (stop_) return;
    Item* item = next();
    queue_.pop_front();
    item->state = Item::State::kRunning;
    ++running_;
    lock.unlock();
    Convert(*item);
    lock.lock();
    item->state = Item::State::kDone;
    --running_;
    done_.notify_all();
  }
}

void Batch::Convert(Item& item) {
  const uint64_t need = EstimateNeed(item.job.in, item.job.settings.format);
  budget_.Acquire(item.order, need);
  const unsigned long before = ShortagesSeen();
  {
    MessagesInto into(item.messages);
    MessageSubject about(item.job.in.path.c_str());
    prepare_(item.job, item.file);
  }
  item.doubtful = ShortagesSeen() != before;
  budget_.Release(need);
}

void Batch::WriteOut(Item& item) {
  std::string bytes;
  // What a file printed after it ran short beside others waits until it
  // is known to be what the file gives alone.
  item.written = item.messages.CopyFrom(item.written, bytes, !item.alone);
  PrintBytes(bytes);
}

void Batch::Step(std::unique_lock<std::mutex>& lock) {
  Item& head = *items_.front();
  if (head.note) {
    lock.unlock();
    WriteOut(head);
    lock.lock();
    Pop(lock);
    return;
  }
  if (head.state == Item::State::kQueued && threads_.empty()) {
    // No worker could be had: the file is converted here.
    queue_.erase(std::find(queue_.begin(), queue_.end(), &head));
    head.state = Item::State::kRunning;
    lock.unlock();
    Convert(head);
    lock.lock();
    head.state = Item::State::kDone;
  }
  if (head.state != Item::State::kDone) {
    // The file being written: its messages, the counter on a terminal, as
    // they come.
    lock.unlock();
    WriteOut(head);
    lock.lock();
    const auto wait = limits_.counterShown ? std::chrono::milliseconds(20) : std::chrono::milliseconds(100);
    done_.wait_for(lock, wait, [&] { return head.state == Item::State::kDone; });
    if (head.state != Item::State::kDone) return;
  }
  if (head.doubtful && !head.alone) {
    RedoAlone(lock);
    return;
  }
  lock.unlock();
  WriteOut(head);
  int result;
  {
    MessageSubject about(head.job.in.path.c_str());
    result = FinishFile(head.file, !head.alone);
  }
  lock.lock();
  if (result == kRetryAlone) {
    RedoAlone(lock);
    return;
  }
  if (head.file.endsRun) EndRun(lock);
  if (result != 0) allConverted_ = false;
  if (head.alone) {
    alone_ = false;
    work_.notify_all();
  }
  Pop(lock);
}

void Batch::RedoAlone(std::unique_lock<std::mutex>& lock) {
  Item& head = *items_.front();
  alone_ = true;
  done_.wait(lock, [&] { return running_ == 0; });
  // The files after it go back to the queue, their outputs removed.
  queue_.clear();
  for (std::size_t i = 1; i < items_.size(); ++i) {
    Item& item = *items_[i];
    if (item.note) continue;
    item.file = PreparedFile{};
    item.messages.Clear();
    item.doubtful = false;
    item.state = Item::State::kQueued;
    queue_.push_back(&item);
  }
  // Its messages begin as those already written out did.
  head.file = PreparedFile{};
  head.messages.Clear();
  head.doubtful = false;
  head.alone = true;
  head.state = Item::State::kQueued;
  queue_.push_front(&head);
  work_.notify_all();
}

void Batch::Pop(std::unique_lock<std::mutex>&) {
  Item& head = *items_.front();
  if (!head.note) pendingKeys_.erase(pendingKeys_.find(head.outKey));
  items_.pop_front();
}

void Batch::DrainLocked(std::unique_lock<std::mutex>& lock) {
  while (!items_.empty()) Step(lock);
}

void Batch::EndRun(std::unique_lock<std::mutex>& lock) {
  // The files after it: none committed, every temporary file removed.
  StopWorkers(lock);
  queue_.clear();
  items_.clear();
  lock.unlock();
  ExitProgram(1);
}

void Batch::StopWorkers(std::unique_lock<std::mutex>& lock) {
  stop_ = true;
  work_.notify_all();
  std::vector<std::thread> threads = std::move(threads_);
  threads_.clear();
  lock.unlock();
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  lock.lock();
}

}  // namespace tovix
