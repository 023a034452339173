// Printing what the layers below report.
#pragma once

#include "common/status.h"

namespace tovix {

// Prints a failure's messages (nothing for success, or a failure whose
// message has been printed already), each as a message about the current
// file (PrintAbout).
void PrintStatus(const Status& status);

}  // namespace tovix
