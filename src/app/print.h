// Printing the messages: in the user's language and in the encoding the
// user's terminal reads, to standard output or where the front end sends
// them, and for a file converted beside others into its buffer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/message_buffer.h"
#include "common/status.h"

namespace tovix {

// The texts of app/texts.h are the messages in Japanese. Where the user's
// language has a catalogue (po/ in the source tree; the program's start
// binds it, see platform::TakeLocaleMessages), Print and its kin write a
// text's translation instead: each catalogue entry's msgid is the UTF-8 form
// of one text there, its msgstr the same message in that language. Texts of ASCII
// alone (names and numbers, traces) are never looked up.
inline constexpr const char* kMessageDomain = "tovix";

// The Japanese texts are Shift-JIS, and so is what Print and its kin write,
// unless UTF-8 has been chosen (the program's start does that in a UTF-8
// locale). Then each format is written in its UTF-8 form; the arguments are
// written as they are, so a file name keeps its bytes whatever they are.
void SetMessagesUtf8(bool utf8);
bool MessagesUtf8();

// Room for the UTF-8 form of any message, its terminator included.
inline constexpr std::size_t kLocaleTextCap = 4096;


// A text from above that is printed as an argument (Print("%s", kUsage)) as
// the user reads it: its translation, or in the encoding messages are
// written in sjisMessage itself or its UTF-8 form, in a buffer that the next
// InLocale call of the thread reuses (so one of them per Print).
const char* InLocale(const char* sjisMessage);

// A message's text (TextOf) with its numbers in place, as the user reads it
// (as InLocale): FormatWith its text. Empty for no message.
std::string FormatMessage(const Message& message);

// format as the user reads it (as InLocale) with what shown shows in place:
// each conversion (%d, %u, %x, %X, %o with their flags, width and length,
// which the number's own width replaces) takes the next of its numbers, %s
// its detail (a name as Shown shows it). Empty for a null format.
std::string FormatWith(const char* format, const Message& shown);

// Where messages go: standard output, unless the front end has sent them to
// standard error (standard output carries the PIC: tovix -o-) or a test has
// redirected them. Setting a stream forgets an open counter line.
std::FILE* MsgOut();
void SetMsgOut(std::FILE* out);

// printf to MsgOut().
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vprintf to MsgOut(), for routines that hand on their own arguments.
void VPrint(const char* format, std::va_list args) __attribute__((format(printf, 1, 0)));

// The file that messages are about while the object lives: the input being
// converted. Its name leads every PrintAbout; the name must outlive the
// object. When it goes, the counter line is ended and the file before it
// (usually none) is current again. The file, and whether its counter line is
// open, belong to the thread that prints.
class MessageSubject {
 public:
  explicit MessageSubject(const char* name);
  ~MessageSubject();
  MessageSubject(const MessageSubject&) = delete;
  MessageSubject& operator=(const MessageSubject&) = delete;

 private:
  const char* previous_;
};

// A message about the current file, on a line of its own: an open counter
// line is ended, then kFileLead with the file's name (when one is current),
// then the text.
void PrintAbout(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The system's words for an errno value, as the C library gives them in
// the user's language (LC_MESSAGES) and in the encoding messages are
// written in (platform::TakeLocaleMessages).
std::string SystemReason(int err);

// Print and PrintAbout with the system's reason for err added to the
// message: "TEXT: REASON" and then the message's own line break; the
// message alone where err is 0 (no reason known).
void PrintWhy(int err, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PrintAboutWhy(int err, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The row counter (kProgress) for row y. Its line stays open until
// EndCounterLine or the next PrintAbout.
void PrintProgress(int y);

// Ends the counter line with a line break, when one is open.
void EndCounterLine();

// Flushes MsgOut(). False when any message could not be written (standard
// output on a full disk, a closed pipe).
bool FlushMessages();

// ---- Messages of a file converted beside others ----

// While the object lives, whatever this thread prints (Print, PrintAbout,
// the counter) goes into buffer instead of MsgOut(). What it prints after a
// shortage it meets (common/mem.h: memory, a descriptor or room on disk ran
// short while other files were being converted) may differ from what the
// file gives when converted alone: the buffer holds it back
// (MessageBuffer::Hold).
class MessagesInto {
 public:
  explicit MessagesInto(MessageBuffer& buffer);
  ~MessagesInto();
  MessagesInto(const MessagesInto&) = delete;
  MessagesInto& operator=(const MessagesInto&) = delete;

 private:
  MessageBuffer* previous_;
  unsigned long previousShortages_;
};


// Writes bytes printed before (a MessageBuffer's) to MsgOut() as they are.
void PrintBytes(std::string_view bytes);

}  // namespace tovix
