// Helpers of the reader tests: little-endian byte tables, open descriptors,
// row collection, printed statuses and the allocation-failure walk over an
// open routine.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/status.h"
#include "readers/src_image.h"

namespace tovix::test {

std::string Le16(uint16_t v);
std::string Le32(uint32_t v);
// The bytes given as small integers, e.g. Bytes({0x42, 0x4D}).
std::string Bytes(std::initializer_list<int> bytes);

// Open file descriptors of this process, to show that a reader left none open.
int OpenFdCount();

// MemAlloc's failure message for n × size, as the Shift-JIS bytes printed.
std::string MemFailMessage(uint32_t n, uint32_t size);

// Fetches count rows through src.GetLine. rowBytes is what the row layout
// fills; bytes behind it are checked to stay untouched. Rows come back as
// strings.
std::vector<std::string> FetchRows(SrcImage& src, std::size_t rowBytes, int count);

// What an open does when one of its allocations fails.
struct AllocOutcome {
  bool opens;           // the open still succeeds (an optional buffer)
  std::string message;  // everything it prints
};

// Calls open once for each allocation it makes, with exactly that allocation
// failing, and checks the outcome given for it (in allocation order), that a
// failed open leaves no descriptor open, and that with every allocation
// granted the open succeeds after exactly outcomes.size() allocations,
// printing only success (an announcement, if any). open returns whether it
// got a reader and closes what it got.
void ExpectEachAllocationFailure(const std::function<bool()>& open,
                                 const std::vector<AllocOutcome>& outcomes,
                                 const std::string& success = "");

}  // namespace tovix::test
