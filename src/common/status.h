// What a routine below the command-line front end reports when it fails: what
// went wrong and the message to print for it. The routine itself prints
// nothing and ends nothing; its caller prints the message and decides whether
// the file is skipped or the run ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/message.h"

namespace tovix {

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
inline Status FailureWith(Fault fault, MessageId message, std::string detail) {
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
inline Status Failure(Fault fault, MessageId message = MessageId::kNone, int64_t a0 = 0, int64_t a1 = 0,
                      int64_t a2 = 0, int64_t a3 = 0) {
  return Status{fault, {}, Message(message, {a0, a1, a2, a3})};
}

// A failure whose message follows a message of its own (for example the
// check that failed, then "unsupported header").
inline Status FailureAfter(Fault fault, MessageId lead, MessageId message) {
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
