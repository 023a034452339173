#include "app/report.h"

#include "common/messages.h"

namespace tovix {

void PrintStatus(const Status& status) {
  // Each line names the file, so that every one of them can be found by it.
  if (status.lead) PrintAbout("%s", InLocale(status.lead));
  if (status.message.empty()) return;
  PrintAboutWhy(status.sysError, "%s", FormatMessage(status.message).c_str());
}

}  // namespace tovix
