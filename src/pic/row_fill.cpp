#include "pic/row_fill.h"

#include <climits>
#include <cstring>
#include <system_error>
#include <utility>

#include "common/message.h"

namespace tovix::pic {

std::size_t StoredRowBytes(const Writer& w) {
  switch (w.depth) {
    case 4:
      return w.rowsUnpacked ? std::size_t(w.width) : std::size_t(w.width + 1) / 2;
    case 8:
      return std::size_t(w.width);
    case 12:
    case 15:
    case 16:
      return std::size_t(w.width) * 2;
    default:
      return std::size_t(w.width) * 3;
  }
}

void PullRow(Writer& w, image::RowSource& src, int16_t j) {
  if (IsBlankRow(src, w.height, j)) {
    if (j == FirstBlankRow(src, w.height)) src.SkipBlankRows();
    if (!w.blankRow) std::memset(w.lineTable[j], 0, StoredRowBytes(w));
    return;
  }
  if (!w.convRow.empty()) {
    src.GetLine(w.convRow.data());
    ConvRow(w.depth, w.convRow.data(), w.lineTable[j], w.width);
  } else {
    src.GetLine(w.lineTable[j]);
    if (w.rowsUnpacked) UnpackRow4(w.lineTable[j], w.width);
  }
}

std::size_t& RowFill::AheadMinBytes() {
  static std::size_t bytes = std::size_t(1) << 20;
  return bytes;
}

void RowFill::FillNow(int16_t count, const std::function<void()>& afterFirst) {
  for (int16_t j = 0; j < count; ++j) {
    PullRow(w_, src_, j);
    if (w_.trace && w_.reporter) w_.reporter->Trace(Message(MessageId::kTraceFill, {j}));
    if (j == 0 && afterFirst) afterFirst();
  }
  ready_.store(INT_MAX, std::memory_order_release);
}

void RowFill::FillAhead(const std::function<void()>& afterFirst) {
  afterFirst_ = afterFirst;
  try {
    thread_ = std::thread([this] {
      try {
        for (int16_t j = 0; j < w_.height && !stop_.load(std::memory_order_relaxed); ++j) {
          PullRow(w_, src_, j);
          if (j == 0 && afterFirst_) afterFirst_();
          // The store and the look at waiting_ pair with the two in WaitSlow
          // in the other order, so that a waiter is never left asleep.
          ready_.store(j + 1 == w_.height ? INT_MAX : j + 1);
          if (waiting_.load()) ready_.notify_all();
        }
      } catch (...) {
        // No row counts as filled any more, so that the encoding stops at
        // its next wait, whichever row it waits for.
        error_ = std::current_exception();
        ready_.store(kFailed);
        ready_.notify_all();
      }
    });
  } catch (const std::system_error&) {
    FillNow(w_.height, afterFirst);
  }
}

int RowFill::WaitSlow(int r) {
  for (;;) {
    waiting_.store(true);
    const int n = ready_.load();
    if (n == kFailed) {
      waiting_.store(false);
      Finish();  // rethrows what stopped the fill
    }
    if (n > r) {
      waiting_.store(false);
      return n;
    }
    ready_.wait(n);
  }
}

void RowFill::Join() {
  if (thread_.joinable()) thread_.join();
}

void RowFill::Finish() {
  Join();
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

}  // namespace tovix::pic
