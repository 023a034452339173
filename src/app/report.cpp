#include "app/report.h"

#include "common/messages.h"

namespace tovix {

void PrintStatus(const Status& status) {
  // Each line names the file, so that every one of them can be found by it.
  if (status.lead) PrintAbout("%s", InLocale(status.lead));
  if (!status.message) return;
  if (status.sysError != 0) {
    if (status.detail) {
      PrintAboutWhy(status.sysError, status.message, status.detail);
    } else {
      PrintAboutWhy(status.sysError, status.message, status.args[0], status.args[1], status.args[2], status.args[3]);
    }
  } else if (status.detail) {
    PrintAbout(status.message, status.detail);
  } else {
    PrintAbout(status.message, status.args[0], status.args[1], status.args[2], status.args[3]);
  }
}

}  // namespace tovix
