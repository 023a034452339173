// Memory for many buffers of one size, carved from one block that the system
// gives on large pages where it can, and threads that have the system
// provide the block's pages ahead of their first use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace tovix::platform {

// Zero-filled buffers one behind the other in one block, so that filling
// them costs few page faults. The block itself is not an allocation of the
// seam (common/mem.h); every buffer taken is, exactly as a PlainAlloc of its
// size would be (counted, silent on failure). In sanitizer builds the pool
// holds nothing, so that every buffer keeps its own bounds.
//
// A small block (up to kKeepBytes) is not given back at Release but kept for
// the next pool of the same thread, which takes it where it holds that pool
// and is not more than twice its size (and clears it): the files of a batch
// then find their buffers' pages in place instead of having the system
// provide and zero them anew for each file.
class BufferPool {
 public:
  // The largest block kept for the thread's next pool.
  static constexpr std::size_t kKeepBytes = std::size_t(8) << 20;

  // Room for count buffers of size bytes, or none when the block cannot be
  // had. largePages: the block asks the system for large pages where they
  // would be filled whole (each then becomes resident at once, ahead of the
  // buffers filled).
  BufferPool(std::size_t count, std::size_t size, bool largePages = true);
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
  // Gives the block back, or keeps it for the thread's next pool (above);
  // the buffers taken from it are gone.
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

}  // namespace tovix::platform
