// The messages of one file converted beside others, kept until the front
// end writes them out in the order of the files.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace tovix {

// The messages of one conversion, kept in the order printed, for a run that
// converts several files at once: the thread that converts the file prints
// into it (MessagesInto), and the main thread writes them out (PrintBytes)
// in the order of the files, while they are printed or once they all are.
// One thread writes into it and one reads it at a time.
class MessageBuffer {
 public:
  MessageBuffer() = default;
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;

  void Append(std::string_view bytes);
  // Marks the end of what is there as the end of what may be written out
  // before the conversion is over (see MessagesInto); the first mark stays.
  void Hold();
  // Appends to out the bytes from offset from on: all of them, or with
  // uptoHold those before the mark. Returns the offset reached.
  std::size_t CopyFrom(std::size_t from, std::string& out, bool uptoHold) const;
  // Empties the buffer and its mark, for a new conversion of the file.
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
  std::size_t held_ = std::string::npos;
};

}  // namespace tovix
