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

namespace tovix {

// A message of common/messages.h and what it shows: numbers that its
// conversions take in order, or a text of static lifetime for its one %s.
// It is formatted when printed, in the user's language (FormatMessage).
struct Message {
  const char* format = nullptr;
  int64_t args[4] = {};
  const char* detail = nullptr;

  constexpr Message() = default;
  // A message that shows no number.
  constexpr Message(const char* text) : format(text) {}  // NOLINT(google-explicit-constructor)
  // A message with its numbers (at most four) and the text of its %s.
  constexpr Message(const char* text, std::initializer_list<int64_t> numbers, const char* shown = nullptr)
      : format(text), detail(shown) {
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
  kOpenFailed,    // a file could not be opened; FileOpen has printed
  kNoRecord,      // a record or buffer of an open could not be had (MemAlloc has printed, if anything)
  kRefused,       // not an image this program converts, or not as asked
  kShortHeader,   // the file ends, or a read fails, inside its header or palette
  kBadInfo,       // a raw RGB / Q0 info file holds an impossible size or position
  kOutOfMemory,   // the writer cannot have the memory to go on
  kWriteFailed,   // the output could not be written
  kProgramError,  // a request no routine serves (an unsupported depth)
};

// A failure and its message: lead (when set), then message with its
// numbers. An empty message means there is nothing more to print: whatever
// reported the failure has printed it already, or it passes silently.
struct Status {
  Fault fault = Fault::kNone;
  const char* lead = nullptr;
  Message message;
  // The errno value of the system call that failed, whose reason the
  // message is shown with; 0 for none.
  int32_t sysError = 0;

  bool ok() const { return fault == Fault::kNone; }
};

// The failure with the reason of the system call that failed.
inline Status Because(Status status, int err) {
  status.sysError = err;
  return status;
}

// A failure whose message shows one text of static lifetime (its only %s).
inline Status FailureWith(Fault fault, const char* message, const char* detail) {
  return Status{fault, nullptr, Message(message, {}, detail)};
}

// The success value.
inline constexpr Status kOk{};

// A failure with its message and arguments.
inline Status Failure(Fault fault, const char* message = nullptr, int64_t a0 = 0, int64_t a1 = 0,
                      int64_t a2 = 0, int64_t a3 = 0) {
  return Status{fault, nullptr, Message(message, {a0, a1, a2, a3})};
}

// A failure whose message follows a message of its own (for example the
// check that failed, then "unsupported header").
inline Status FailureAfter(Fault fault, const char* lead, const char* message) {
  return Status{fault, lead, Message(message)};
}

// What an open routine returns: the record, or null and why not.
template <class T>
struct Opened {
  std::unique_ptr<T> record;
  Status status;
};

}  // namespace tovix
