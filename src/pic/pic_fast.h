// Writer internals for the encoder's main loop: a colour cache search through
// an index from colour to entry, and a bit sink that collects up to 64 bits
// before they go to the output buffer. Both give exactly the bytes and the
// cache states of the one-call-per-field routines (WrtColCache,
// PutBits, PutLen); only the work per field is less.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/message.h"
#include "pic/pic_format.h"
#include "pic/pic_writer.h"

namespace tovix::pic::fast {

// Which cache entries hold which colour. Find gives what a scan of the
// entries from index 0 upwards gives: the lowest index holding the colour.
// The entries sit in 4096 hash chains, each chain in ascending entry order
// among the entries of one colour. Only a cache as Build finds it can hold
// a colour twice (colour 0 fills a fresh cache); a colour added later is
// new to the cache.
class ColIndex {
 public:
  // Indexes the cache as it stands.
  void Build(const std::vector<ColCacheEntry>& cache) {
    std::memset(head_, -1, sizeof head_);
    for (int e = kColCacheSize - 1; e >= 0; --e) {
      cols_[e] = cache[std::size_t(e)].col;
      Add(e, cols_[e]);
    }
  }

  // The lowest entry holding col, or -1.
  int Find(uint32_t col) const {
    for (int e = head_[Hash(col)]; e >= 0; e = next_[e]) {
      if (cols_[e] == col) return e;
    }
    return -1;
  }

  // The colour entry e holds.
  uint32_t Col(int e) const { return cols_[e]; }

  // Entry e now holds col, which no entry held before (a cache miss).
  void Replace(int e, uint32_t col) {
    Remove(e);
    cols_[e] = col;
    Add(e, col);
  }

 private:
  // Thirty-two times as many chains as entries keep most of them empty or
  // of one entry, so that a miss is mostly decided by one look at an empty
  // chain.
  static constexpr int kBuckets = 4096;
  static int Hash(uint32_t col) { return int((col * 0x9E3779B1u) >> 20); }

  // Entries are added from the highest down in Build, and a colour that is
  // added later is new to the cache, so pushing at the front keeps the order.
  void Add(int e, uint32_t col) {
    const int h = Hash(col);
    chain_[e] = uint16_t(h);
    next_[e] = head_[h];
    head_[h] = int8_t(e);
  }

  void Remove(int e) {
    int8_t* link = &head_[chain_[e]];
    while (*link != e) link = &next_[*link];
    *link = next_[e];
  }

  int8_t head_[kBuckets];
  int8_t next_[kColCacheSize];
  uint16_t chain_[kColCacheSize];  // the chain each entry is in
  uint32_t cols_[kColCacheSize];
};

// The colour cache as the encoder's loop keeps it: the links and the index
// in arrays of its own, copied from the writer at the start and written back
// by Store, so that no store to the output buffer or the chain bitmap makes
// them be read again. Code gives the bits WrtColCache writes and changes
// the cache as it does.
class FastCache {
 public:
  explicit FastCache(const Writer& w) : head_(int(w.cacheHead)) {
    for (int e = 0; e < kColCacheSize; ++e) {
      next_[e] = uint8_t(w.colCache[std::size_t(e)].next);
      prev_[e] = uint8_t(w.colCache[std::size_t(e)].prev);
    }
    index_.Build(w.colCache);
  }

  // The code of col in bits (count, value) for a writer of depth bits.
  [[gnu::always_inline]] uint32_t Code(uint32_t col, int depth, int& bits) {
    const int i = index_.Find(col);
    if (i >= 0) {
      if (i != head_) MoveToFront(i);
      bits = pic_format::kCacheHitBits;
      return pic_format::kCacheHitFlag | uint32_t(i);
    }
    index_.Replace(pic_format::CacheEvict(Links(), head_), col);
    bits = 1 + depth;
    return pic_format::kCacheMiss << depth | col;
  }

  // The cache back into the writer.
  void Store(Writer& w) const {
    for (int e = 0; e < kColCacheSize; ++e) {
      ColCacheEntry& c = w.colCache[std::size_t(e)];
      c.col = index_.Col(e);
      c.next = int16_t(next_[e]);
      c.prev = int16_t(prev_[e]);
    }
    w.cacheHead = int16_t(head_);
  }

 private:
  // The links for the cache routines of pic_format.h, through this record,
  // so that the arrays stay at offsets from one register.
  struct CacheLinks {
    FastCache* f;
    uint8_t& Next(int e) const { return f->next_[e]; }
    uint8_t& Prev(int e) const { return f->prev_[e]; }
  };
  CacheLinks Links() { return {this}; }
  // Called behind its own test of the head: the compiler then lays out
  // Code's callers as it did for the hand-written links (without it,
  // graphic24 takes 0.6 % more instructions).
  void MoveToFront(int i) { pic_format::CacheMoveToFront(Links(), head_, i); }

  ColIndex index_;
  int head_;
  uint8_t next_[kColCacheSize];
  uint8_t prev_[kColCacheSize];
};

// Bits collected in a 64-bit word and moved to the writer's buffer as soon
// as they make whole bytes. Takes over the accumulator's waiting bits and the
// buffer's fill at the start and keeps them to itself; Finish hands the last
// incomplete byte back to bitAcc and bitsLeft and the fill back to bufFill.
// The buffer is written out whenever it is full, exactly as PutByte does.
// Nothing else may write to the writer's stream between the two.
class BitSink {
 public:
  explicit BitSink(Writer& w)
      : w_(&w), buf_(w.buf.data()), fill_(w.bufFill), size_(w.bufSize), acc_(w.bitAcc),
        n_(8 - w.bitsLeft) {}

  // The low count bits of value (count 1..32), most significant first.
  void Put(int count, uint32_t value) { Add(count, value & uint32_t(~uint64_t(0) >> (64 - count))); }

  // count bits (1..32) of a value below 2^count. The bits waiting are
  // stored as eight bytes every time and the fill moves on by the whole
  // ones, so that no branch depends on how many bits have gathered (with
  // a test of 32 bits gathered, one field in six was mispredicted); near
  // the buffer's end the bytes go one at a time.
  void Add(int count, uint32_t value) {
    acc_ = acc_ << count | value;
    n_ += count;  // 1..39
    if (fill_ + 8 <= size_) [[likely]] {
      const uint64_t top = acc_ << (64 - n_);
      const uint64_t be = std::endian::native == std::endian::little ? __builtin_bswap64(top) : top;
      std::memcpy(buf_ + fill_, &be, sizeof be);
      fill_ += uint32_t(n_) >> 3;
      n_ &= 7;
    } else {
      PutWholeBytes();
    }
  }

  // A run length in the PIC length code (a from 1 to 2^31 - 2). lead puts
  // that many zero bits first (0 or 1).
  void PutLen(int32_t a, int lead = 0) {
    const int k = pic_format::LenBits(uint32_t(a));
    const uint32_t prefix = pic_format::LenPrefix(k);
    const uint32_t suffix = pic_format::LenSuffix(uint32_t(a), k);
    if (2 * k + lead <= 32) {
      Add(2 * k + lead, prefix << k | suffix);
    } else {
      Add(k + lead, prefix);
      Add(k, suffix);
    }
  }

  // A field of count bits (1..25, value below 2^count), a single 0 bit and
  // the length a in the length code; one field when it all fits 32 bits.
  void PutFieldZeroLen(int count, uint32_t value, int32_t a) {
    if (a == 1) {
      AddFieldZeroLen1(count, value);
      return;
    }
    const int k = pic_format::LenBits(uint32_t(a));
    const int total = count + 1 + 2 * k;
    if (total <= 32) {
      const uint32_t len = pic_format::LenCode(uint32_t(a), k);
      Add(total, uint32_t(uint64_t(value) << (1 + 2 * k) | len));
    } else {
      Add(count, value);
      PutLen(a, 1);
    }
  }

  // A field of count bits (1..29, value below 2^count), a single 0 bit and
  // the length 1.
  void AddFieldZeroLen1(int count, uint32_t value) {
    constexpr int kLenBits = 2 * pic_format::LenBits(1);
    Add(count + 1 + kLenBits, value << (1 + kLenBits) | pic_format::LenCode(1));
  }

  // Moves the whole bytes collected so far to the buffer, writing it out
  // when it is full: where the one-field routines would stand. Done before
  // anything is printed, so that a failed write is reported at the same
  // place among the messages.
  void PutWholeBytes() {
    while (n_ >= 8) {
      n_ -= 8;
      PutByte(uint8_t(acc_ >> n_));
    }
  }

  // Moves the whole bytes to the buffer and leaves the rest in the writer's
  // accumulator.
  void Finish() {
    PutWholeBytes();
    w_->bufFill = uint16_t(fill_);
    w_->bitAcc = uint8_t(acc_ & ((1u << n_) - 1));
    w_->bitsLeft = int16_t(8 - n_);
  }

 private:
  // One byte into the buffer, which goes out when full, as PutByte does.
  void PutByte(uint8_t b) {
    buf_[fill_] = b;
    if (++fill_ >= size_) {
      w_->bufFill = uint16_t(fill_);
      Flush(*w_, uint16_t(size_));
      fill_ = 0;
    }
  }

  Writer* w_;
  uint8_t* buf_;
  uint32_t fill_;
  uint32_t size_;
  uint64_t acc_;
  int n_;  // bits waiting in acc_, 0..7 between calls
};

// The emitter of the run finder that writes the runs: each colour through
// the colour cache (kCached) or as it is, the chain and the length in the
// PIC codes, the row numbers as they come. The colour field and whole bytes
// go to the buffer before a row's number is printed, where the plain loop
// has them, so that a write that fails is reported at the same place among
// the row numbers.
template <bool kCached>
class RunCoder {
 public:
  static_assert(pic_format::kNoChain == 0, "the sink's 0 bit before a length is the no-chain bit");

  // The cache is kept apart, so that the coder itself is a few values the
  // compiler can hold in registers.
  RunCoder(Writer& w, FastCache& cache) : w_(w), sink_(w), cache_(cache), depth_(w.depth) {}

  // The length code of 1 that starts the pixel data.
  void Start() { sink_.PutLen(1); }

  void Colour(uint32_t col) {
    colBits_ = depth_;
    colCode_ = col;
    if constexpr (kCached) colCode_ = cache_.Code(col, depth_, colBits_);
    out_ = false;
  }
  // The colour, the chain's 1 bit and its first step.
  void ChainFirst(int bits, uint32_t code) {
    sink_.Add(colBits_, colCode_);
    sink_.Add(bits + 1, pic_format::kChainFollows << bits | code);
    out_ = true;
  }
  void ChainStep(int bits, uint32_t code) { sink_.Add(bits, code); }
  void ChainEnd() { sink_.Add(pic_format::kChainEnd.bits, pic_format::kChainEnd.code); }
  // False, with the row's number not printed, once a write has failed. The
  // test is in Progress: one here, around the print, costs the run loop
  // registers (1 to 2 % more instructions).
  bool RowEnd(int y) {
    if (!out_) {  // the colour and its 0 bit for "no chain"
      sink_.Add(colBits_ + 1, colCode_ << 1 | pic_format::kNoChain);
      out_ = true;
    }
    sink_.PutWholeBytes();
    Progress(w_, y);
    return w_.error.ok();
  }
  // The colour, the 0 bit for "no chain" and the length 1.
  void Single() { sink_.AddFieldZeroLen1(colBits_, colCode_); }
  void Length(int32_t len) {
    if (out_) {
      sink_.PutLen(len);
    } else {  // colour, the 0 bit and the length as one field
      sink_.PutFieldZeroLen(colBits_, colCode_, len);
    }
  }

  // The stream and the cache back into the writer.
  void Finish() {
    sink_.Finish();
    if constexpr (kCached) cache_.Store(w_);
  }

 private:
  Writer& w_;
  BitSink sink_;
  FastCache& cache_;
  int depth_;
  int colBits_ = 0;
  uint32_t colCode_ = 0;
  bool out_ = false;  // whether the colour field is in the sink
};

}  // namespace tovix::pic::fast
