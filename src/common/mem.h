// Memory that reports its failures as values (a Status with the message to
// print), the shortages met on the way, and the seam through which tests
// make chosen allocations fail. Nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/status.h"

namespace tovix {

// ---- Shortages ----
// Memory, a descriptor or room on disk that could not be had. A conversion
// that meets one while other files are being converted beside it may give
// another result than alone; the front end converts such a file again, alone.

// Counts a shortage met by this thread.
void NoteShortage();
// The shortages this thread has met so far.
unsigned long ShortagesSeen();
// The smallest allocation, in bytes, that this thread was refused since
// ForgetFailedAllocations (through any allocation below); UINT64_MAX for none.
// Whether a shortage would meet every later file too is judged by it.
uint64_t SmallestFailedAllocation();
void ForgetFailedAllocations();
// Whether an errno value says that a resource ran short (descriptors,
// memory, room on disk or quota), not that the file is as it is.
bool IsShortage(int err);

namespace detail {
// Asks the seam whether this allocation may go ahead; counts it either way.
bool AllocAllowed();
// Counts the shortage of n × size bytes and gives its failure (AllocFailure).
Status AllocFailed(uint32_t n, uint32_t size);
// Counts a failed allocation of bytes that reports nothing.
void SilentAllocFailure(std::size_t bytes);
}  // namespace detail

// The failure of an allocation of n elements of size bytes: kNoRecord with
// kMemAllocFailed, which names n and size.
Status AllocFailure(uint32_t n, uint32_t size);

// n zero-filled (value-initialised) elements into into. On failure into is
// left empty and the failure (AllocFailure with n and sizeof(T)) returned;
// it never ends the program, the caller decides. n must be above 0.
template <class T>
[[nodiscard]] Status MemAllocArray(std::vector<T>& into, uint32_t n) {
  if (detail::AllocAllowed()) {
    try {
      into = std::vector<T>(n);
      return Ok();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
  }
  into.clear();
  return detail::AllocFailed(n, uint32_t(sizeof(T)));
}

// n × size zero-filled bytes, under the rule of MemAllocArray; the failure
// names n and size. n × size must be above 0.
[[nodiscard]] Status MemAlloc(std::vector<uint8_t>& into, uint32_t n, uint32_t size);

// n × size bytes with nothing written in them, for a buffer that the caller
// fills whole before it reads any of it (a file read in at once), so that no
// pass of zeroes goes ahead of the caller's own bytes. Under the rule of
// MemAlloc: on failure into is null. n × size must be above 0.
[[nodiscard]] Status MemAllocUnfilled(std::unique_ptr<uint8_t[]>& into, uint32_t n, uint32_t size);

// One zero-filled record, under the same rule as MemAlloc(1, sizeof(T)).
template <class T>
[[nodiscard]] Status MemAllocRecord(std::unique_ptr<T>& into) {
  if (detail::AllocAllowed()) {
    try {
      into = std::make_unique<T>();
      return Ok();
    } catch (const std::bad_alloc&) {
    }
  }
  into.reset();
  return detail::AllocFailed(1, uint32_t(sizeof(T)));
}

// Zero-filled bytes that may fail silently (the encoder's row buffers, the
// PMT comment buffer). Empty on failure.
std::vector<uint8_t> PlainAlloc(std::size_t bytes);

// An allocation made elsewhere under the rule of PlainAlloc (a buffer carved
// from a larger block): counts it and returns whether the seam lets it go
// ahead; bytes, when known, is what it would take.
bool SeamAllowsAlloc(std::size_t bytes = 0);

// malloc, calloc and realloc for the C libraries that take allocation
// functions of their own (the PNG library): each call is one allocation of
// the seam, silent on failure (null). SeamFree releases what they return.
void* SeamMalloc(std::size_t bytes);
void* SeamCalloc(std::size_t count, std::size_t bytes);
void* SeamRealloc(void* ptr, std::size_t bytes);
void SeamFree(void* ptr);


// Test switch for the allocations above. Allocation number nth from now
// (1 = the next one) fails; with andAfter every later one fails as well.
// Reset() turns failures off and restarts the count. The count is one for
// all threads.
namespace alloc_seam {
void FailAt(long nth, bool andAfter = false);
void Reset();
// Allocations requested since the last Reset().
long Count();
}  // namespace alloc_seam

}  // namespace tovix
