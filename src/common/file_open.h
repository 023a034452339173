// Files opened as streams, their failures reported as values.
#pragma once

#include <cstdio>
#include <memory>

#include "common/path_at.h"
#include "common/status.h"

namespace tovix {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
// Owner of an open stream; closing ignores the result.
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a stream into into with the given mode ("rb", or "wb" to make or
// truncate), the name looked up below its directory. On failure into is null
// and the failure is returned: kOpenFailed with kFileOpenFailed, which shows
// the path, and the system's reason; a failure for want of descriptors or
// memory also counts as a shortage.
[[nodiscard]] Status FileOpen(FilePtr& into, const PathAt& name, const char* mode);

}  // namespace tovix
