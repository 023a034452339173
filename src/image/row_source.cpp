#include "image/row_source.h"

namespace tovix::image {

// Out of line, so that the interface's virtual table has one home.
RowSource::~RowSource() = default;

}  // namespace tovix::image
