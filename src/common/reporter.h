// What a routine below the front end tells as it works, besides what it
// returns: a notice that does not stop it, a trace, the row it has done. The
// front end decides where it goes (app/print.h); a routine given no
// reporter tells nothing.
#pragma once

#include "common/status.h"

namespace tovix {

class Reporter {
 public:
  // A message about the file being worked on, on a line of its own.
  virtual void Note(const Message& message) = 0;
  // A line (or a piece of one) of the -z2 trace, as it is.
  virtual void Trace(const Message& message) = 0;
  // Row y is done: the row counter.
  virtual void RowDone(int y) = 0;

 protected:
  ~Reporter() = default;
};

}  // namespace tovix
