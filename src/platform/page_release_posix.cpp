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

namespace {

// Gives advice for the whole units of unit bytes (a power of two) that lie
// within [ptr, ptr + bytes); the parts of units at either end are left as
// they are.
[[maybe_unused]] void AdviseWholeUnits(void* ptr, std::size_t bytes, std::uintptr_t unit, int advice) {
  if (!ptr || bytes == 0) return;
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(ptr);
  if (bytes > UINTPTR_MAX - from) return;
  const std::uintptr_t start = (from + unit - 1) & ~(unit - 1);
  const std::uintptr_t end = (from + bytes) & ~(unit - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, advice);
}

}  // namespace

void ReleasePages(void* ptr, std::size_t bytes) {
#if defined(MADV_DONTNEED)
  // Private anonymous pages (what a large malloc is made of) are dropped at
  // once; should the block be touched again they come back zero-filled.
  AdviseWholeUnits(ptr, bytes, PageSize(), MADV_DONTNEED);
#else
  (void)ptr;
  (void)bytes;
#endif
}

void AdviseLargePages(void* ptr, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  AdviseWholeUnits(ptr, bytes, std::uintptr_t(2) << 20, MADV_HUGEPAGE);
#else
  (void)ptr;
  (void)bytes;
#endif
}

}  // namespace tovix::platform
