// Memory and file opening with the program's own failure messages, and the
// seam through which tests make chosen allocations fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/path_at.h"

namespace tovix {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
// Owner of an open stream; closing ignores the result.
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// ---- Shortages ----
// Memory, a descriptor or room on disk that could not be had. A conversion
// that meets one while other files are being converted beside it may give
// another result than alone; the front end converts such a file again, alone.

// Counts a shortage met by this thread, and holds back the messages it
// prints from here on where they go into a buffer (HoldMessagesFromHere).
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
// Prints kMemAllocFailed and counts the shortage.
void ReportAllocFailure(uint32_t n, uint32_t size);
// Counts a failed allocation of bytes that prints nothing.
void SilentAllocFailure(std::size_t bytes);
}  // namespace detail

// n zero-filled (value-initialised) elements. On failure prints
// kMemAllocFailed with n and sizeof(T) (a message about the current file,
// PrintAbout) and returns an empty vector; it never ends the program, the
// caller decides. n must be above 0.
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

// n × size bytes with nothing written in them, for a buffer that the caller
// fills whole before it reads any of it (a file read in at once), so that no
// pass of zeroes goes ahead of the caller's own bytes. Under the rule of
// MemAlloc: on failure its message and null. n × size must be above 0.
std::unique_ptr<uint8_t[]> MemAllocUnfilled(uint32_t n, uint32_t size);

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

// Opens a stream with the given mode ("rb", or "wb" to make or truncate),
// the name looked up below its directory. On failure prints kFileOpenFailed
// with the path (PrintAbout) and returns null; a failure for want of
// descriptors or memory also counts as a shortage.
FilePtr FileOpen(const PathAt& name, const char* mode);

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
