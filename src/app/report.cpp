#include "app/report.h"

#include "common/messages.h"

namespace tovix {

void PrintStatus(const Status& status) {
  if (status.lead) Print("%s", status.lead);
  if (status.message) Print(status.message, status.args[0], status.args[1], status.args[2], status.args[3]);
}

}  // namespace tovix
