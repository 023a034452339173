// Memory and file opening with the program's own failure messages, and the
// seam through which tests make chosen allocations fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace tovix {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
// Owner of an open stream; closing ignores the result.
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

namespace detail {
// Asks the seam whether this allocation may go ahead; counts it either way.
bool AllocAllowed();
void ReportAllocFailure(uint32_t n, uint32_t size);
}  // namespace detail

// n zero-filled (value-initialised) elements. On failure prints
// kMemAllocFailed with n and sizeof(T) and returns an empty vector; it never
// ends the program, the caller decides. n must be above 0.
template <class T>
std::vector<T> MemAllocArray(uint32_t n) {
  if (detail::AllocAllowed()) {
    try {
      return std::vector<T>(n);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
  }
  detail::ReportAllocFailure(n, uint32_t(sizeof(T)));
  return {};
}

// n × size zero-filled bytes, under the rule of MemAllocArray; the message
// names n and size. n × size must be above 0.
std::vector<uint8_t> MemAlloc(uint32_t n, uint32_t size);

// One zero-filled record, under the same rule as MemAlloc(1, sizeof(T)).
template <class T>
std::unique_ptr<T> MemAllocRecord() {
  if (detail::AllocAllowed()) {
    try {
      return std::make_unique<T>();
    } catch (const std::bad_alloc&) {
    }
  }
  detail::ReportAllocFailure(1, uint32_t(sizeof(T)));
  return nullptr;
}

// Zero-filled bytes that may fail silently (the encoder's row buffers, the
// PMT comment buffer). Empty on failure.
std::vector<uint8_t> PlainAlloc(std::size_t bytes);

// Zero-filled memory for many buffers of one size, carved from one block
// that the system gives on large pages where it can, so that filling the
// buffers costs few page faults. The block itself is not an allocation of
// the seam; every buffer taken is, exactly as a PlainAlloc of its size
// would be (counted, silent on failure). In sanitizer builds the pool holds
// nothing, so that every buffer keeps its own bounds.
class BufferPool {
 public:
  // Room for count buffers of size bytes, or none when the block cannot be had.
  BufferPool(std::size_t count, std::size_t size);
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // True when the block is there and not all of it has been taken.
  bool HasRoom() const { return block_ && taken_ < count_; }
  // The next buffer, zero-filled; null when the seam refuses it. Only after HasRoom.
  uint8_t* Take();
  // Readies threads that have the system provide the pages of the buffers
  // taken so far, so that the pages are zeroed there instead of at the first
  // store. They begin at StartPrefault: the process should have made its
  // other mappings (thread stacks, large buffers) by then, since the system
  // lets none be made while a page is provided. Nothing in the buffers
  // changes; where no thread can be had, or the system cannot do it, the
  // pages come as they are touched.
  void PrefaultTaken();
  void StartPrefault();
  // Gives the block back; the buffers taken from it are gone.
  void Release();

 private:
  void StopPrefault();

  static constexpr unsigned kHelpers = 4;
  std::thread prefault_[kHelpers];
  std::atomic<bool> stop_{false};
  std::atomic<bool> go_{false};
  uint8_t* block_ = nullptr;
  [[maybe_unused]] std::size_t bytes_ = 0;  // unused where the pool holds no block
  std::size_t count_ = 0;
  std::size_t size_ = 0;
  std::size_t taken_ = 0;
};

// Opens a stream with the given mode. On failure prints kFileOpenFailed with
// the name and returns null.
FilePtr FileOpen(const std::string& name, const char* mode);

// Test switch for the allocations above. Allocation number nth from now
// (1 = the next one) fails; with andAfter every later one fails as well.
// Reset() turns failures off and restarts the count.
namespace alloc_seam {
void FailAt(long nth, bool andAfter = false);
void Reset();
// Allocations requested since the last Reset().
long Count();
}  // namespace alloc_seam

}  // namespace tovix
