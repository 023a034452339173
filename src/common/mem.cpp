#include "common/mem.h"

#include "common/message.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace tovix {

namespace {
// Atomic, since files are converted on several threads at once.
std::atomic<long> g_count{0};
std::atomic<long> g_failAt{0};  // 0: no failure planned
std::atomic<bool> g_failAfter{false};
thread_local unsigned long t_shortages = 0;
// The smallest allocation refused on this thread since it was last cleared.
thread_local uint64_t t_smallestFailure = UINT64_MAX;

void NoteFailedSize(uint64_t bytes) {
  if (bytes != 0 && bytes < t_smallestFailure) t_smallestFailure = bytes;
}

bool Allowed() {
  // fetch_add returns the old count, so the added 1 makes the first request number 1, as FailAt
  // numbers them.
  const long count = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
  const long failAt = g_failAt.load(std::memory_order_relaxed);
  if (failAt == 0) return true;
  if (count == failAt) return false;
  // With failAt 3, request 4 passes unless andAfter was set.
  return !(g_failAfter.load(std::memory_order_relaxed) && count > failAt);
}
}  // namespace

void NoteShortage() { ++t_shortages; }

unsigned long ShortagesSeen() { return t_shortages; }

uint64_t SmallestFailedAllocation() { return t_smallestFailure; }

void ForgetFailedAllocations() { t_smallestFailure = UINT64_MAX; }

bool IsShortage(int err) {
  return err == EMFILE || err == ENFILE || err == ENOMEM || err == ENOSPC || err == EDQUOT || err == EAGAIN;
}

namespace detail {

bool AllocAllowed() {
  if (Allowed()) return true;
  NoteShortage();
  return false;
}

Status AllocFailed(uint32_t n, uint32_t size) {
  NoteShortage();
  NoteFailedSize(uint64_t(n) * size);
  return AllocFailure(n, size);
}

void SilentAllocFailure(std::size_t bytes) {
  NoteShortage();
  NoteFailedSize(bytes);
}

}  // namespace detail

bool SeamAllowsAlloc(std::size_t bytes) {
  if (detail::AllocAllowed()) return true;
  NoteFailedSize(bytes);
  return false;
}

Status AllocFailure(uint32_t n, uint32_t size) {
  // The message shows them as the numbers they are, whatever their size.
  return Failure(Fault::kNoRecord, MessageId::kMemAllocFailed, int32_t(n), int32_t(size));
}

Status MemAlloc(std::vector<uint8_t>& into, uint32_t n, uint32_t size) {
  if (detail::AllocAllowed()) {
    try {
      into = std::vector<uint8_t>(std::size_t(n) * size);
      return Ok();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
  }
  into.clear();
  return detail::AllocFailed(n, size);
}

Status MemAllocUnfilled(std::unique_ptr<uint8_t[]>& into, uint32_t n, uint32_t size) {
  into.reset();
  if (detail::AllocAllowed()) {
    // Default-initialised: the bytes are left as the allocator gives them.
    // Beyond what a vector may hold is refused as MemAlloc refuses it, not
    // asked of the allocator.
    const std::size_t bytes = std::size_t(n) * size;
    if (bytes <= std::size_t(PTRDIFF_MAX)) {
      if (uint8_t* p = new (std::nothrow) uint8_t[bytes]) {
        into.reset(p);
        return Ok();
      }
    }
  }
  return detail::AllocFailed(n, size);
}

std::vector<uint8_t> PlainAlloc(std::size_t bytes) {
  if (detail::AllocAllowed()) {
    try {
      return std::vector<uint8_t>(bytes);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    detail::SilentAllocFailure(bytes);
  }
  NoteFailedSize(bytes);
  return {};
}

namespace {
// What a C allocation function returned, its failure counted.
void* Counted(void* p, std::size_t bytes) {
  if (!p) detail::SilentAllocFailure(bytes);
  return p;
}
}  // namespace

void* SeamMalloc(std::size_t bytes) { return SeamAllowsAlloc(bytes) ? Counted(std::malloc(bytes), bytes) : nullptr; }

void* SeamCalloc(std::size_t count, std::size_t bytes) {
  return SeamAllowsAlloc(count * bytes) ? Counted(std::calloc(count, bytes), count * bytes) : nullptr;
}

void* SeamRealloc(void* ptr, std::size_t bytes) {
  return SeamAllowsAlloc(bytes) ? Counted(std::realloc(ptr, bytes), bytes) : nullptr;
}

void SeamFree(void* ptr) { std::free(ptr); }

namespace alloc_seam {

void FailAt(long nth, bool andAfter) {
  g_count.store(0, std::memory_order_relaxed);
  g_failAt.store(nth, std::memory_order_relaxed);
  g_failAfter.store(andAfter, std::memory_order_relaxed);
}

void Reset() { FailAt(0, false); }

long Count() { return g_count.load(std::memory_order_relaxed); }

}  // namespace alloc_seam

}  // namespace tovix
