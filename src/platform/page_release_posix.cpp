#include "platform/page_release.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tovix::platform {

std::size_t PageSize() {
  static const std::size_t size = [] {
    const long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? std::size_t(n) : std::size_t(4096);
  }();
  return size;
}

void ReleasePages(void* ptr, std::size_t bytes) {
#if defined(MADV_DONTNEED)
  if (!ptr || bytes == 0) return;
  const std::uintptr_t page = PageSize();
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(ptr);
  if (bytes > UINTPTR_MAX - from) return;
  const std::uintptr_t start = (from + page - 1) & ~(page - 1);
  const std::uintptr_t end = (from + bytes) & ~(page - 1);
  // Private anonymous pages (what a large malloc is made of) are dropped at
  // once; should the block be touched again they come back zero-filled.
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
#else
  (void)ptr;
  (void)bytes;
#endif
}

void AdviseLargePages(void* ptr, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  if (!ptr || bytes == 0) return;
  constexpr std::uintptr_t kLarge = std::uintptr_t(2) << 20;
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(ptr);
  if (bytes > UINTPTR_MAX - from) return;
  const std::uintptr_t start = (from + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t end = (from + bytes) & ~(kLarge - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)ptr;
  (void)bytes;
#endif
}

}  // namespace tovix::platform
