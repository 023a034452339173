// Memory that a caller no longer reads, handed back to the system while the
// block that holds it stays allocated.
#pragma once

#include <cstddef>

namespace tovix::platform {

// Gives back the whole pages that lie inside [ptr, ptr + bytes), which the
// caller will neither read nor write again; the bytes at the two ends that
// share a page with memory outside the range are left alone. The block
// stays the caller's to free. Only a hint: where the system cannot do it,
// nothing happens, and the bytes then keep what they held.
void ReleasePages(void* ptr, std::size_t bytes);

// Asks for the whole large pages (2 MB on x86-64) that lie inside
// [ptr, ptr + bytes) to be large pages, so that reading the block again and
// again costs fewer address translations. Only a hint, for memory the caller
// fills whole; nothing in it changes.
void AdviseLargePages(void* ptr, std::size_t bytes);

// The system's page size in bytes.
std::size_t PageSize();

}  // namespace tovix::platform
