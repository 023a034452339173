// What a routine below the command-line front end reports when it fails: what
// went wrong and the message to print for it. The routine itself prints
// nothing and ends nothing; its caller prints the message and decides whether
// the file is skipped or the run ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace tovix {

// What the text of a message's %s is.
enum class Detail : uint8_t {
  kText,  // a text as it is (a library's reason)
  kName,  // a file name, shown as names are (control bytes escaped)
};

// A message of common/messages.h and what it shows: numbers that its
// conversions take in order, and the text of its one %s.
// It is formatted when printed, in the user's language (FormatMessage).
struct Message {
  const char* format = nullptr;
  int64_t args[4] = {};
  std::string detail;
  Detail detailIs = Detail::kText;

  Message() = default;
  // A message that shows no number.
  Message(const char* text) : format(text) {}  // NOLINT(google-explicit-constructor)
  // A message with its numbers (at most four) and the text of its %s.
  Message(const char* text, std::initializer_list<int64_t> numbers, std::string shown = {},
          Detail shownIs = Detail::kText)
      : format(text), detail(std::move(shown)), detailIs(shownIs) {
    std::size_t i = 0;
    for (int64_t n : numbers) {
      if (i < std::size(args)) args[i++] = n;
    }
  }

  bool empty() const { return format == nullptr; }
  // The same message (the same text, not an equal copy) with the same numbers.
  friend bool operator==(const Message&, const Message&) = default;
};

// What went wrong, by the kind of trouble (the caller decides on this).
enum class Fault : uint8_t {
  kNone,          // success
  kOpenFailed,    // a file could not be opened (FileOpen)
  kNoRecord,      // a record or buffer could not be had (MemAlloc and its kin)
  kRefused,       // not an image this program converts, or not as asked
  kShortHeader,   // the file ends, or a read fails, inside its header or palette
  kBadInfo,       // a raw RGB / Q0 info file holds an impossible size or position
  kOutOfMemory,   // the writer cannot have the memory to go on
  kWriteFailed,   // the output could not be written
  kProgramError,  // a request no routine serves (an unsupported depth)
};

// A failure and its messages: lead (when set), then message, each with its
// numbers. A failure of no message passes silently.
struct Status {
  Fault fault = Fault::kNone;
  Message lead;
  Message message;
  // The errno value of the system call that failed, whose reason the
  // message is shown with; 0 for none.
  int32_t sysError = 0;

  bool ok() const { return fault == Fault::kNone; }
  // The same failure with the same messages.
  friend bool operator==(const Status&, const Status&) = default;
};

// The failure with the reason of the system call that failed.
inline Status Because(Status status, int err) {
  status.sysError = err;
  return status;
}

// A failure whose message shows one text (its only %s).
inline Status FailureWith(Fault fault, const char* message, std::string detail) {
  return Status{fault, {}, Message(message, {}, std::move(detail))};
}

// The same failure, of another kind (a buffer of the writer that could not be
// had is the writer's want of memory).
inline Status WithFault(Fault fault, Status status) {
  status.fault = fault;
  return status;
}

// A failure told by message after what made it (a buffer that could not be
// had, then "out of memory"): cause's message first.
inline Status After(Status cause, Fault fault, Message message) {
  return Status{fault, std::move(cause.message), std::move(message), cause.sysError};
}

// The success value.
inline Status Ok() { return {}; }

// A failure with its message and arguments.
inline Status Failure(Fault fault, const char* message = nullptr, int64_t a0 = 0, int64_t a1 = 0,
                      int64_t a2 = 0, int64_t a3 = 0) {
  return Status{fault, {}, Message(message, {a0, a1, a2, a3})};
}

// A failure whose message follows a message of its own (for example the
// check that failed, then "unsupported header").
inline Status FailureAfter(Fault fault, const char* lead, const char* message) {
  return Status{fault, Message(lead), Message(message)};
}

// What an open routine returns: the record, or null and why not; and what
// it tells before anything else, whether it succeeds or not (the info file
// it read), a line of its own.
template <class T>
struct Opened {
  std::unique_ptr<T> record;
  Status status;
  Message told;

  Opened() = default;
  Opened(std::unique_ptr<T> opened, Status why, Message toldFirst = {})
      : record(std::move(opened)), status(std::move(why)), told(std::move(toldFirst)) {}
};

}  // namespace tovix
