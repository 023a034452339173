// Output buffer, bit accumulator and the PIC length code.
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "common/mem.h"
#include "common/message.h"
#include "pic/pic_writer.h"

namespace tovix::pic {

Status InitBuf(Writer& w, uint16_t size) {
  // Between calls bitsLeft is 1 to 8, the free places in bitAcc; a completed byte goes out at
  // once.
  w.bitAcc = 0;
  w.bitsLeft = 8;
  w.bufFill = 0;
  w.bufSize = size;
  if (Status s = MemAlloc(w.buf, 1, size); !s.ok()) return WithFault(Fault::kOutOfMemory, s);
  return Ok();
}

// After a failed write nothing more goes to the file and the first error stays, but the buffer is
// still emptied, so callers can go on putting bytes and test w.error later.
void Flush(Writer& w, uint16_t n) {
  if (n != 0 && w.error.ok()) {
    errno = 0;
    std::size_t k = std::fwrite(w.buf.data(), 1, n, w.fp.get());
    // Saved before Trace, which may change errno.
    const int err = errno;
    Trace(w, MessageId::kTraceWrite, unsigned(n), unsigned(k));
    if (k != n) w.error = Because(Failure(Fault::kWriteFailed, MessageId::kWriteError), err);
  }
  w.bufFill = 0;
}

void PutByte(Writer& w, uint16_t b) {
  w.buf[w.bufFill] = uint8_t(b);
  ++w.bufFill;
  // Flushing on the last free place leaves room for the next byte.
  if (w.bufFill >= w.bufSize) Flush(w, w.bufSize);
}

void PutWord(Writer& w, uint16_t v) {
  PutByte(w, uint16_t(v >> 8));
  PutByte(w, uint16_t(v & 0xFF));
}

// Bits still in bitAcc are not written here, so the caller pads the last byte first.
void EndStream(Writer& w) {
  PutByte(w, 0x00);
  if (w.bufFill != 0) Flush(w, w.bufFill);
  // The stream is unbuffered, so this finds nothing left; it is here so that
  // no byte handed to the stream can be lost silently when the file closes.
  errno = 0;
  if (w.error.ok() && std::fflush(w.fp.get()) != 0) {
    const int err = errno;
    w.error = Because(Failure(Fault::kWriteFailed, MessageId::kWriteError), err);
  }
}

void PutBit(Writer& w, bool flag) {
  w.bitAcc = uint8_t(w.bitAcc << 1 | (flag ? 1 : 0));
  --w.bitsLeft;
  if (w.bitsLeft == 0) {
    PutByte(w, w.bitAcc);
    w.bitAcc = 0;
    w.bitsLeft = 8;
  }
}

void PutBits(Writer& w, int16_t n, uint32_t value) {
  if (n <= 0) return;
  // Left-aligns the n bits, dropping higher ones, so that each is taken from bit 31.
  value = n == 32 ? value : value << (32 - n);
  uint32_t bits = w.bitAcc;
  // With bitsLeft 3 and n 5, three bits complete the byte and two start the next, leaving bitsLeft
  // 6.
  while (w.bitsLeft <= n) {
    for (int i = 0; i < w.bitsLeft; ++i) {
      bits = bits << 1 | value >> 31;
      value <<= 1;
    }
    PutByte(w, uint16_t(bits & 0xFF));
    bits = 0;
    n = int16_t(n - w.bitsLeft);
    w.bitsLeft = 8;
  }
  for (int i = 0; i < n; ++i) {
    bits = bits << 1 | value >> 31;
    value <<= 1;
  }
  w.bitsLeft = int16_t(w.bitsLeft - n);
  w.bitAcc = uint8_t(bits);
}

// For a = 10, a + 1 is 1011, so k is 3, the prefix 110 and the suffix 011. Two calls are needed
// because 2 * k can exceed 32 bits.
void PutLen(Writer& w, int32_t a) {
  const int k = pic_format::LenBits(uint32_t(a));
  PutBits(w, int16_t(k), pic_format::LenPrefix(k));
  PutBits(w, int16_t(k), pic_format::LenSuffix(uint32_t(a), k));
}

void Progress(const Writer& w, int y) {
  if (w.progress && w.reporter && w.error.ok()) w.reporter->RowDone(y);
}

void Note(const Writer& w, Message message) {
  if (w.reporter && w.error.ok()) w.reporter->Note(message);
}

}  // namespace tovix::pic
