#include "support/row_source.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovix::test {

void RowSourceGetLine(SrcImage& src, uint8_t* dst) {
  auto& s = static_cast<RowSource&>(src);
  ASSERT_LT(s.next, s.rows.size()) << "a row fetched past the last one";
  const std::vector<uint8_t>& row = s.rows[s.next++];
  std::copy(row.begin(), row.end(), dst);
}

}  // namespace tovix::test
