// The encoder's first fill of its row buffers, either here or on a thread of
// its own that runs ahead of the encoding, with a gate that tells the
// encoding which rows it may read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>

#include "pic/pic_writer.h"
#include "image/row_source.h"

namespace tovix::pic {

// Bytes of a row in the writer's stored form (what getCol reads).
std::size_t StoredRowBytes(const Writer& w);

// Row j of the source into lineTable[j], converted to the writer's stored
// form where the writer has a convRow or holds its rows unpacked. A blank row of the source is not
// fetched: the first of them passes over them all in the reader, and where
// the rows go round a ring (no blankRow) its buffer is cleared, zeros being
// zeros in every stored form.
void PullRow(Writer& w, image::RowSource& src, int16_t j);

class RowFill {
 public:
  RowFill(Writer& w, image::RowSource& src) : w_(w), src_(src) {}
  ~RowFill() {
    Stop();
    Join();
  }
  RowFill(const RowFill&) = delete;
  RowFill& operator=(const RowFill&) = delete;

  // Rows 0 .. count - 1, one after the other, before returning. afterFirst
  // runs once row 0 is there (the reader has made its buffers by then).
  void FillNow(int16_t count, const std::function<void()>& afterFirst = {});
  // Rows 0 .. height - 1 on a thread, read while the encoding goes on; the
  // encoding reads row r only after Wait(r). Fills here when no thread can
  // be had. afterFirst as for FillNow, on the fill's thread.
  void FillAhead(const std::function<void()>& afterFirst = {});
  // The rows filled so far, more than r: returns once row r is there (rows
  // past the fill are never waited for).
  int Wait(int r) {
    int n = ready_.load(std::memory_order_acquire);
    return n > r ? n : WaitSlow(r);
  }
  // Waits for the whole fill; what went wrong on the thread comes out here.
  void Finish();
  // Tells the fill's thread to read no row after the one it is reading, the
  // encoding having stopped; Finish then returns once that row is in.
  void Stop() { stop_.store(true, std::memory_order_relaxed); }

  // Images with fewer row bytes than this are filled before the encoding:
  // a thread would cost more than it saves. Tests lower it.
  static std::size_t& AheadMinBytes();

 private:
  int WaitSlow(int r);
  void Join();

  Writer& w_;
  image::RowSource& src_;
  std::thread thread_;
  static constexpr int kFailed = -1;  // ready_ once the fill has failed
  std::atomic<int> ready_{0};
  std::atomic<bool> waiting_{false};
  std::atomic<bool> stop_{false};
  std::exception_ptr error_;
  std::function<void()> afterFirst_;
};

}  // namespace tovix::pic
