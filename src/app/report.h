// Printing what the layers below report.
#pragma once

#include <string>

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

// What to do with a file of a kind tovix does not convert, after its
// refusal, as messages about the current file: the formats this build
// converts and, where name is one file, the ImageMagick command that makes a
// PNG of it beside it (empty name: the formats alone).
void PrintHowToConvert(const std::string& name);

// A word as a POSIX shell reads it back: as it is where it holds nothing the
// shell treats specially, else in single quotes.
std::string ShellWord(const std::string& word);

// Prints a message on a line of its own (nothing for none): what a routine
// tells as it goes.
void PrintTold(const Message& message);

}  // namespace tovix
