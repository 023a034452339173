/*
 * Turns what the lower layers hand up, as a Status, a Message or calls on a Reporter, into printed
 * lines, and suggests a way on for a file that is not converted. FormatMessage builds each text,
 * which is then printed as the argument of a "%s", so a percent sign in a file name is not read as
 * a conversion. Lines sent through PrintAbout carry a file name only while a MessageSubject is
 * alive on the thread.
 */
#include "app/report.h"

#include "app/print.h"
#include "app/texts.h"
#include "common/names.h"
#include "readers/formats.h"

namespace tovix {

void PrintStatus(const Status& status) {
  // Each line names the file, so that every one of them can be found by it.
  if (!status.lead.empty()) PrintAbout("%s", FormatMessage(status.lead).c_str());
  if (status.message.empty()) return;
  // Only this line gets the system's reason, not the lead; a sysError of 0 adds nothing.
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

std::string ShellWord(const std::string& word) {
  // An empty word is quoted too, as '', or the shell would drop the argument.
  const bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                             "0123456789._/-+@%,:=") == std::string::npos;
  if (plain) return word;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so the quote is closed, escaped and reopened:
  // it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void PrintHowToConvert(const std::string& name) {
  std::string formats;
  for (const InputFormat& format : FormatTable) {
    if (!format.open) continue;
    for (const char* n : format.names) {
      if (!n) continue;
      if (!formats.empty()) formats += ' ';
      formats += n;
    }
  }
  PrintAbout("%s", FormatMessage(Message(MessageId::kReadableFormats, {}, formats)).c_str());
  if (name.empty()) return;
  // A name that begins with "-" would read as an option.
  const std::string in = name[0] == '-' ? "./" + name : name;
  // Derived from in, not name, so the output keeps the "./" as well.
  std::string out = in;
  ReplaceExt(out, "png");
  const std::string command = "convert " + ShellWord(in) + " " + ShellWord(out);
  PrintAbout("%s", FormatMessage(Message(MessageId::kMakeReadable, {}, command, Detail::kName)).c_str());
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
