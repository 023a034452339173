/*
 * One mutex guards the bytes and the mark, so a reader can copy what has arrived while the writer
 * still appends.
 */
#include "app/message_buffer.h"

namespace tovix {

void MessageBuffer::Append(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_.append(bytes);
}

void MessageBuffer::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_ == std::string::npos) held_ = bytes_.size();
}

std::size_t MessageBuffer::CopyFrom(std::size_t from, std::string& out, bool uptoHold) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Unmarked, held_ is npos and the whole size counts; marked at 10 of 25 bytes, a read from 4
  // copies 6 and returns 10.
  const std::size_t end = uptoHold && held_ < bytes_.size() ? held_ : bytes_.size();
  if (from < end) out.append(bytes_, from, end - from);
  return from < end ? end : from;
}

void MessageBuffer::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_.clear();
  held_ = std::string::npos;
}

}  // namespace tovix
