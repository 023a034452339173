#include "app/report.h"

#include "app/print.h"
#include "app/texts.h"

namespace tovix {

void PrintStatus(const Status& status) {
  // Each line names the file, so that every one of them can be found by it.
  if (!status.lead.empty()) PrintAbout("%s", FormatMessage(status.lead).c_str());
  if (status.message.empty()) return;
  PrintAboutWhy(status.sysError, "%s", FormatMessage(status.message).c_str());
}

namespace {

class Printing final : public Reporter {
 public:
  void Note(const Message& message) override { PrintAbout("%s", FormatMessage(message).c_str()); }
  void Trace(const Message& message) override { Print("%s", FormatMessage(message).c_str()); }
  void RowDone(int y) override { PrintProgress(y); }
};

}  // namespace

Reporter& PrintingReporter() {
  // It holds nothing: where the messages go is the printer's.
  static Printing printing;
  return printing;
}

bool Succeeded(const Status& status) {
  if (status.ok()) return true;
  PrintStatus(status);
  return false;
}

void PrintTold(const Message& message) {
  if (!message.empty()) Print("%s", FormatMessage(message).c_str());
}

}  // namespace tovix
