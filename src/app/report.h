// Printing what the layers below report.
#pragma once

#include "common/reporter.h"
#include "common/status.h"

namespace tovix {

// Prints a failure's messages (nothing for success, or a failure whose
// message has been printed already), each as a message about the current
// file (PrintAbout).
void PrintStatus(const Status& status);

// The reporter whose notes, traces and row counter are printed: a note as a
// message about the current file (PrintAbout), a trace as it is, the row
// counter as PrintProgress shows it.
Reporter& PrintingReporter();

// Whether status is success; prints its failure (PrintStatus) when not.
bool Succeeded(const Status& status);

// Prints a message on a line of its own (nothing for none): what a routine
// tells as it goes.
void PrintTold(const Message& message);

}  // namespace tovix
