#include "platform/buffer_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "common/mem.h"
#include "platform/page_release.h"

#if defined(__SANITIZE_ADDRESS__)
#define TOVIX_POOL_BLOCK 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVIX_POOL_BLOCK 0
#endif
#endif
#if !defined(TOVIX_POOL_BLOCK)
#define TOVIX_POOL_BLOCK 1
#endif

namespace tovix::platform {

#if TOVIX_POOL_BLOCK
namespace {

// The block a pool of this thread gave back last, kept for the next one.
struct KeptBlock {
  uint8_t* block = nullptr;
  std::size_t bytes = 0;
  KeptBlock() = default;
  KeptBlock(const KeptBlock&) = delete;
  KeptBlock& operator=(const KeptBlock&) = delete;
  ~KeptBlock() { Drop(); }
  void Drop() {
    if (block) munmap(block, bytes);
    block = nullptr;
  }
};
thread_local KeptBlock t_kept;

}  // namespace
#endif

BufferPool::BufferPool(std::size_t count, std::size_t size, [[maybe_unused]] bool largePages)
    : count_(count), size_(size) {
#if TOVIX_POOL_BLOCK
  if (count == 0 || size == 0 || size > SIZE_MAX / count) return;
  bytes_ = count * size;
  if (t_kept.block) {
    if (t_kept.bytes >= bytes_ && t_kept.bytes / 2 <= bytes_) {
      block_ = t_kept.block;
      t_kept.block = nullptr;
      std::memset(block_, 0, bytes_);
      bytes_ = t_kept.bytes;
      return;
    }
    t_kept.Drop();
  }
  // Anonymous memory comes zero-filled; only the pages touched take room.
  void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  block_ = static_cast<uint8_t*>(p);
  // Large pages only where they are filled whole, so that the resident size
  // stays that of the buffers.
  if (largePages) AdviseLargePages(p, bytes_);
#endif
}

BufferPool::~BufferPool() { Release(); }

void BufferPool::PrefaultTaken() {
#if TOVIX_POOL_BLOCK && defined(MADV_POPULATE_WRITE)
  // Below this a thread costs more than the page faults it saves.
  constexpr std::size_t kWorthIt = std::size_t(8) << 20;
  constexpr std::size_t kStep = std::size_t(2) << 20;
  const std::size_t bytes = size_ * taken_;
  if (!block_ || bytes < kWorthIt || prefault_[0].joinable()) return;
  stop_ = false;
  go_ = false;
  // The system is slow to provide a page where it has to back it anew, and
  // it provides pages on several threads at once: the helpers take the 2 MB
  // steps in turn, front to back, ahead of the thread that fills them.
  const unsigned cores = std::thread::hardware_concurrency();
  const unsigned helpers = cores > 2 ? std::min<unsigned>(kHelpers, cores - 2) : 1;
  for (unsigned t = 0; t < helpers; ++t) {
    try {
      prefault_[t] = std::thread([this, bytes, t, helpers] {
        go_.wait(false);
        for (std::size_t start = t * kStep; start < bytes && !stop_.load(std::memory_order_relaxed);
             start += helpers * kStep) {
          const std::size_t end = std::min(bytes, start + kStep);
          if (madvise(block_ + start, end - start, MADV_POPULATE_WRITE) != 0) break;
        }
      });
    } catch (const std::system_error&) {
      break;
    }
  }
#endif
}

void BufferPool::StartPrefault() {
  go_.store(true);
  go_.notify_all();
}

void BufferPool::StopPrefault() {
  stop_ = true;
  StartPrefault();
  for (std::thread& t : prefault_) {
    if (t.joinable()) t.join();
  }
}

uint8_t* BufferPool::Take() {
  if (!SeamAllowsAlloc(size_)) return nullptr;
  return block_ + size_ * taken_++;
}

void BufferPool::Release() {
  StopPrefault();
#if TOVIX_POOL_BLOCK
  if (block_ && bytes_ <= kKeepBytes && !t_kept.block) {
    t_kept.block = block_;
    t_kept.bytes = bytes_;
  } else if (block_) {
    munmap(block_, bytes_);
  }
#endif
  block_ = nullptr;
}

}  // namespace tovix::platform
