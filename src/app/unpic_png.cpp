#include "app/unpic_png.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "app/unpic.h"
#include "app/report.h"
#include "app/start.h"
#include "common/file_open.h"
#include "common/mem.h"
#include "app/print.h"
#include "app/texts.h"
#include "app/shown.h"
#include "common/simd.h"
#include "platform/file_id.h"
#include "platform/output_file.h"
#include "platform/text_codec.h"
#if TOVIX_HAVE_PNG
#include <zlib.h>

#include "image/png_api.h"
#endif

namespace tovix::untovix {

bool PngDensity(int m, int n, uint32_t& x, uint32_t& y) {
  if (m <= 0 || n <= 0 || m == n) return false;
  if (m % n == 0 || n % m == 0) {
    // Read back as m/n:1 or 1:n/m.
    x = uint32_t(m);
    y = uint32_t(n);
  } else {
    // Read back crossed over, as the second term to the first.
    x = uint32_t(n);
    y = uint32_t(m);
  }
  return true;
}

PngPlan PngPlanFor(const pic::Header& h) {
  PngPlan plan;
  plan.palette = h.depth <= 8;
  plan.bitDepth = h.depth == 4 ? 4 : 8;
  const pic::Tags tags = pic::ParseTags(h.comment);
  if (h.extended) {
    plan.hasDensity = PngDensity(h.aspectX, h.aspectY, plan.densityX, plan.densityY);
    // -1 stands for no position (what tovix writes for a BMP); a negative
    // term counts as 0, as in tovix's summary line.
    plan.offsetX = h.xPos < 0 ? 0 : h.xPos;
    plan.offsetY = h.yPos < 0 ? 0 : h.yPos;
    plan.hasOffset = plan.offsetX != 0 || plan.offsetY != 0;
  } else if (tags.hasPos) {
    plan.hasOffset = true;
    plan.offsetX = tags.xPos;
    plan.offsetY = tags.yPos;
  }
  const std::string_view text(reinterpret_cast<const char*>(tags.text.data()), tags.text.size());
  if (!text.empty()) plan.comment = platform::ShiftJisToUtf8(text);
  if (!tags.author.empty()) plan.author = platform::ShiftJisToUtf8(tags.author);
  return plan;
}

uint8_t PngIndexBits(int colours) {
  return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
}

int PngColourIndex::Find(uint32_t v) {
  const uint32_t key = v + 1;
  constexpr uint32_t kMask = (uint32_t(1) << kSlotBits) - 1;
  for (uint32_t slot = (v * 0x9E3779B1u) >> (32 - kSlotBits);; slot = (slot + 1) & kMask) {
    if (keys_[slot] == key) return indexes_[slot];
    if (keys_[slot] == 0) {
      if (count_ == kPngMostColours) return -1;
      keys_[slot] = key;
      indexes_[slot] = uint8_t(count_);
      values_[std::size_t(count_)] = v;
      return count_++;
    }
  }
}

bool PngColourIndex::IndexRow(const uint32_t* values, std::size_t n, uint8_t* out) {
  return IndexRuns(values, n, [out](uint8_t i, std::size_t x, std::size_t length) { std::memset(out + x, i, length); });
}

#if !TOVIX_HAVE_PNG

bool CanWritePng() { return false; }

// Not reached: the option is refused when the options are read.
int ConvertPng(const PathAt&, const PathAt& outName, const Target&) {
  Print(kUnNoPng, "p");
  (void)outName;
  return 1;
}

#else

bool CanWritePng() { return true; }

PngCompression PngCompressionFor(const pic::Header& h, uint64_t fileBytes, bool indexed) {
  const uint64_t pixels = uint64_t(h.width) * uint64_t(h.height);
  const bool dense = fileBytes == 0 || fileBytes * 8 >= pixels * kPngDenseBitsPerPixel;
  if (indexed) return dense ? PngCompression{1, Z_DEFAULT_STRATEGY, SPNG_DISABLE_FILTERING}
                               : PngCompression{6, Z_DEFAULT_STRATEGY, SPNG_DISABLE_FILTERING};
  return dense ? PngCompression{1, Z_RLE, SPNG_FILTER_CHOICE_UP}
               : PngCompression{4, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_UP};
}

namespace {

// The encoder's allocations go through the seam. Its functions take no
// context, so whether one was refused is noted here: an encoder that fails
// after that has run out of memory, whatever code it gives.
bool g_encoderOutOfMemory = false;

void* EncoderMalloc(std::size_t bytes) {
  void* p = SeamMalloc(bytes);
  if (!p) g_encoderOutOfMemory = true;
  return p;
}
void* EncoderCalloc(std::size_t count, std::size_t bytes) {
  void* p = SeamCalloc(count, bytes);
  if (!p) g_encoderOutOfMemory = true;
  return p;
}
void* EncoderRealloc(void* ptr, std::size_t bytes) {
  void* p = SeamRealloc(ptr, bytes);
  if (!p) g_encoderOutOfMemory = true;
  return p;
}

// The library's entry points, once the writer has found it loaded.
const png::Api& Spng() { return *png::Library(); }

struct CtxFree {
  void operator()(spng_ctx* ctx) const { Spng().ctx_free(ctx); }
};
using SpngCtx = std::unique_ptr<spng_ctx, CtxFree>;

// Where the encoder's bytes go: the output stream. A short write is noted,
// so that the message says the file could not be written.
struct Sink {
  std::FILE* fp = nullptr;
  bool failed = false;
  int err = 0;  // the write's errno
};

int WriteToSink(spng_ctx*, void* user, void* data, std::size_t length) {
  Sink& sink = *static_cast<Sink*>(user);
  errno = 0;
  if (std::fwrite(data, 1, length, sink.fp) != length) {
    sink.failed = true;
    sink.err = errno;
    return SPNG_IO_ERROR;
  }
  return 0;
}

// Prints why the encoder stopped with err. Returns 1.
int EncodeFailed(int err, const Sink& sink, const std::string& outName) {
  if (sink.failed || err == SPNG_IO_ERROR) {
    PrintWhy(sink.err, kUnWriteError, Shown(outName).c_str());
  } else if (g_encoderOutOfMemory || err == SPNG_EMEM) {
    PrintAbout(kOutOfMemory);
  } else {
    Print(kUnPngFailed, Shown(outName).c_str(), Spng().strerror(err));
  }
  return 1;
}

}  // namespace

void PngPackRow(const pic::Header& h, const std::vector<uint32_t>& row, const Colours& colours,
                      uint8_t* out) {
  const std::size_t n = row.size();
  const uint32_t* v = row.data();
  if (h.depth == 4) {
    // Two pixels a byte, the first in the high half; a last odd one leaves
    // the low half 0.
    for (std::size_t x = 0; x < n; x += 2) {
      const uint32_t hi = v[x] & 0x0F, lo = x + 1 < n ? v[x + 1] & 0x0F : 0;
      out[x / 2] = uint8_t(hi << 4 | lo);
    }
  } else if (h.depth == 8) {
    for (std::size_t x = 0; x < n; ++x) out[x] = uint8_t(v[x]);
  } else if (h.depth == 24) {
    // G << 16 | R << 8 | B.
    for (std::size_t x = 0; x < n; ++x, out += 3) {
      out[0] = uint8_t(v[x] >> 8);
      out[1] = uint8_t(v[x] >> 16);
      out[2] = uint8_t(v[x]);
    }
  } else {
    // Depths 12 to 16: red, green, blue from the colours (red in the low byte).
    for (std::size_t x = 0; x < n; ++x, out += 3) {
      const uint32_t c = Colours::Word(colours.low.data(), colours.high.data(), v[x]);
      out[0] = uint8_t(c);
      out[1] = uint8_t(c >> 8);
      out[2] = uint8_t(c >> 16);
    }
  }
}

namespace {

// An iTXt chunk of the keyword with UTF-8 text, uncompressed, with no
// language tag. The text stays with the caller until the encoding is done.
spng_text TextChunk(const char* keyword, std::string& text) {
  spng_text t{};
  std::snprintf(t.keyword, sizeof t.keyword, "%s", keyword);
  t.type = SPNG_ITXT;
  t.length = text.size();
  t.text = text.data();
  t.compression_flag = 0;
  t.compression_method = 0;
  t.language_tag = const_cast<char*>("");
  t.translated_keyword = const_cast<char*>("");
  return t;
}

// Sets how the image data are compressed. Returns 0 or the encoder's error.
int SetCompression(spng_ctx* ctx, const PngCompression& c) {
  int err = Spng().set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, c.level);
  if (!err) err = Spng().set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, c.strategy);
  if (!err) err = Spng().set_option(ctx, SPNG_FILTER_CHOICE, c.filters);
  return err;
}

// Hands the header chunks to the encoder. Returns 0 or its error.
int SetChunks(spng_ctx* ctx, const pic::Header& h, PngPlan& plan) {
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(h.width);
  ihdr.height = uint32_t(h.height);
  ihdr.bit_depth = plan.bitDepth;
  ihdr.color_type = plan.palette ? SPNG_COLOR_TYPE_INDEXED : SPNG_COLOR_TYPE_TRUECOLOR;
  int err = Spng().set_ihdr(ctx, &ihdr);
  if (err) return err;
  if (plan.palette) {
    // A palette PIC's whole palette, as many entries as the depth can
    // index, or the colours a full-colour picture shows; widened as for the
    // BMP output.
    spng_plte plte{};
    const bool counted = h.depth > 8;
    plte.n_entries = counted ? uint32_t(plan.colours.size()) : uint32_t(1) << h.depth;
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
      const pic::Rgb c = pic::ExpandColour(h, counted ? plan.colours[i] : i);
      plte.entries[i].red = c[0];
      plte.entries[i].green = c[1];
      plte.entries[i].blue = c[2];
    }
    if ((err = Spng().set_plte(ctx, &plte)) != 0) return err;
  }
  if (plan.hasDensity) {
    spng_phys phys{};
    phys.ppu_x = plan.densityX;
    phys.ppu_y = plan.densityY;
    phys.unit_specifier = 0;  // unknown: a ratio, not a resolution
    if ((err = Spng().set_phys(ctx, &phys)) != 0) return err;
  }
  if (plan.hasOffset) {
    spng_offs offs{};
    offs.x = plan.offsetX;
    offs.y = plan.offsetY;
    offs.unit_specifier = 0;  // pixels
    if ((err = Spng().set_offs(ctx, &offs)) != 0) return err;
  }
  spng_text texts[2];
  uint32_t count = 0;
  if (!plan.comment.empty()) texts[count++] = TextChunk("Comment", plan.comment);
  if (!plan.author.empty()) texts[count++] = TextChunk("Author", plan.author);
  if (count && (err = Spng().set_text(ctx, texts, count)) != 0) return err;
  return 0;
}

// Palette indexes of a byte each, n of them, packed bits to a byte (1, 2,
// 4 or 8), the first in the highest bits; the last byte's spare bits 0.
void PackIndexes(const uint8_t* in, std::size_t n, int bits, uint8_t* out) {
  if (bits == 8) {
    std::memcpy(out, in, n);
    return;
  }
  const int perByte = 8 / bits;
  for (std::size_t x = 0; x < n; x += std::size_t(perByte)) {
    uint32_t b = 0;
    for (int k = 0; k < perByte; ++k) b = b << bits | (x + std::size_t(k) < n ? in[x + std::size_t(k)] : 0u);
    *out++ = uint8_t(b);
  }
}

// Palette indexes of a byte each, n of them, as red, green and blue bytes
// from rgb (red in the low byte).
void PackRgb(const uint8_t* in, std::size_t n, const uint32_t* rgb, uint8_t* out) {
  std::size_t x = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Four bytes at a time, the fourth overwritten by the next pixel.
    for (; x + 1 < n; ++x, out += 3) std::memcpy(out, &rgb[in[x]], 4);
  }
  for (; x < n; ++x, out += 3) {
    const uint32_t c = rgb[in[x]];
    out[0] = uint8_t(c);
    out[1] = uint8_t(c >> 8);
    out[2] = uint8_t(c >> 16);
  }
}

// The palette indexes of the rows decoded so far, in blocks allocated as
// the rows come. A row is held as its runs, pairs of an index and the run's
// length less one (up to 256 pixels a pair), where they take fewer bytes
// than the row, else as an index a pixel.
class HeldIndexes {
 public:
  // False after the seam's failure is printed.
  bool Start(int16_t width, int16_t height) {
    width_ = uint32_t(width);
    blockBytes_ = std::max<uint32_t>(kBlockBytes, 2 * width_);
    return Succeeded(MemAllocArray(rows_, uint32_t(height))) && Succeeded(MemAllocArray(blocks_, uint32_t(height))) &&
           Succeeded(MemAlloc(runs_, 2 * width_, 1));
  }
  // Adds the row of values with their indexes: 1 when added, 0 when they
  // have a colour too many (nothing added), -1 after the seam's failure is printed.
  int Add(PngColourIndex& index, const uint32_t* values) {
    uint32_t pairs = 0;
    uint8_t* r = runs_.data();
    const bool counted = index.IndexRuns(values, width_, [&](uint8_t i, std::size_t, std::size_t length) {
      for (; length > 256; length -= 256, ++pairs) {
        r[2 * pairs] = i;
        r[2 * pairs + 1] = 255;
      }
      r[2 * pairs] = i;
      r[2 * pairs + 1] = uint8_t(length - 1);
      ++pairs;
    });
    if (!counted) return 0;
    const bool asRuns = 2 * pairs < width_;
    const uint32_t bytes = asRuns ? 2 * pairs : width_;
    if (blockCount_ == 0 || blockBytes_ - used_ < bytes) {
      // A block to a row at most.
      if (!Succeeded(MemAllocUnfilled(blocks_[blockCount_], blockBytes_, 1))) return -1;
      ++blockCount_;
      used_ = 0;
    }
    uint8_t* to = blocks_[blockCount_ - 1].get() + used_;
    if (asRuns) {
      std::memcpy(to, r, bytes);
    } else {
      Expand(r, pairs, to);
    }
    rows_[count_++] = Place{blockCount_ - 1, used_, pairs, asRuns};
    used_ += bytes;
    return 1;
  }
  uint32_t Rows() const { return count_; }
  // The indexes of row y, a byte a pixel.
  void Row(uint32_t y, uint8_t* out) const {
    const Place& p = rows_[y];
    const uint8_t* from = blocks_[p.block].get() + p.offset;
    if (p.runs) {
      Expand(from, p.pairs, out);
    } else {
      std::memcpy(out, from, width_);
    }
  }
  void Clear() {
    for (uint32_t b = 0; b < blockCount_; ++b) blocks_[b].reset();
    blockCount_ = count_ = 0;
  }

 private:
  static constexpr uint32_t kBlockBytes = uint32_t(1) << 20;
  struct Place {
    uint32_t block, offset, pairs;
    bool runs;
  };
  static void Expand(const uint8_t* runs, uint32_t pairs, uint8_t* out) {
    for (uint32_t k = 0; k < pairs; ++k) {
      const std::size_t length = std::size_t(runs[2 * k + 1]) + 1;
      std::memset(out, runs[2 * k], length);
      out += length;
    }
  }
  uint32_t width_ = 0, blockBytes_ = 0, used_ = 0, count_ = 0, blockCount_ = 0;
  std::vector<Place> rows_;
  std::vector<uint8_t> runs_;  // the runs of the row being added
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

}  // namespace

int ConvertPng(const PathAt& inName, const PathAt& outName, const Target& target) {
  Input in;
  pic::Decoder dec;
  if (!Begin(inName, outName, kUnPngHead, in, dec, target)) return 1;
  if (!png::Library()) {
    Print(kUnPngFailed, Shown(outName.path).c_str(), Printable(png::LoadFailure()).c_str());
    return 1;
  }
  const pic::Header& h = dec.header;
  PngPlan plan = PngPlanFor(h);
  const Colours colours = h.depth >= 12 && h.depth <= 16 ? ColoursOf(h, true) : Colours{};
  // Room for an RGB row, which a palette row never needs more than.
  const uint32_t rowBytes = plan.palette ? (uint32_t(h.width) * plan.bitDepth + 7) / 8 : 3 * uint32_t(h.width);
  std::vector<uint8_t> row;
  if (!Succeeded(MemAlloc(row, rowBytes, 1))) return 1;

  // Written under a temporary name and renamed when complete; whatever
  // return comes first removes it.
  platform::OutputFile out;
  FilePtr stream;
  SweepBeforeOutput(outName);
  if (const int code = out.Open(outName, platform::OutputWay::kReplace, stream); code != 0) {
    PrintWhy(code, kFileOpenFailed, Shown(outName.path).c_str());
    return 1;
  }
  Status error;
  // A full-colour picture's rows are decoded and held as palette indexes
  // while it shows no more than kPngMostColours colours: to its end (a
  // palette PNG), or up to the row that brings one more (an RGB PNG, from
  // the rows held and then as the rest is decoded). A photograph gets there
  // in its first row.
  HeldIndexes held;
  PngColourIndex index;
  bool pending = false;  // dec.row is decoded and not yet written
  if (h.depth > 8 && uint64_t(h.width) * uint64_t(h.height) <= kPngCountMostPixels) {
    if (!held.Start(h.width, h.height)) return 1;
    for (int y = 0; y < h.height; ++y) {
      if (!pic::DecodeRow(dec, error)) {
        in.Failed(inName.path, error);
        return 1;
      }
      const int added = held.Add(index, dec.row.data());
      if (added < 0) return 1;
      if (added == 0) {
        pending = true;
        break;
      }
    }
    if (!pending) {
      plan.palette = true;
      plan.bitDepth = PngIndexBits(index.Count());
      plan.colours.assign(index.Values(), index.Values() + index.Count());
    }
  }

  g_encoderOutOfMemory = false;
  spng_alloc alloc{EncoderMalloc, EncoderRealloc, EncoderCalloc, SeamFree};
  SpngCtx ctx(Spng().ctx_new2(&alloc, SPNG_CTX_ENCODER));
  Sink sink{stream.get(), false};
  if (!ctx) return EncodeFailed(SPNG_EMEM, sink, outName.path);
  int err = Spng().set_png_stream(ctx.get(), WriteToSink, &sink);
  if (!err) err = SetChunks(ctx.get(), h, plan);
  uint64_t fileBytes = 0;
  if (!platform::RegularFileSize(in.Fd(), fileBytes)) fileBytes = 0;
  if (!err) err = SetCompression(ctx.get(), PngCompressionFor(h, fileBytes, plan.palette));
  // Progressive: the rows go to the encoder one at a time, as they are
  // decoded or from the indexes held.
  if (!err) err = Spng().encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  if (err) return EncodeFailed(err, sink, outName.path);
  const std::size_t pngRowBytes = plan.palette ? (std::size_t(h.width) * plan.bitDepth + 7) / 8 : row.size();
  auto encodeRow = [&](int y) {
    const int e = Spng().encode_row(ctx.get(), row.data(), pngRowBytes);
    // The last row ends the image, and the encoder then writes the end of the file.
    return e == (y + 1 == h.height ? SPNG_EOI : 0) ? 0 : e ? e : SPNG_EINTERNAL;
  };
  int y = 0;
  // A row of the indexes held, a byte a pixel.
  std::vector<uint8_t> indexes;
  if (held.Rows() && !Succeeded(MemAlloc(indexes, uint32_t(h.width), 1))) return 1;
  if (!plan.colours.empty()) {
    // A full-colour picture of few colours: every row from the indexes held.
    for (; y < h.height; ++y) {
      held.Row(uint32_t(y), indexes.data());
      PackIndexes(indexes.data(), std::size_t(h.width), plan.bitDepth, row.data());
      if ((err = encodeRow(y)) != 0) return EncodeFailed(err, sink, outName.path);
    }
  } else if (pending) {
    // The rows held, as RGB from their colours' values, then the one that
    // ended the count.
    if (held.Rows()) {
      // Red, green and blue of each index, red in the low byte.
      std::array<uint32_t, kPngMostColours> rgb{};
      for (int i = 0; i < index.Count(); ++i) {
        const pic::Rgb c = pic::ExpandColour(h, index.Values()[i]);
        rgb[std::size_t(i)] = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16;
      }
      for (; uint32_t(y) < held.Rows(); ++y) {
        held.Row(uint32_t(y), indexes.data());
        PackRgb(indexes.data(), std::size_t(h.width), rgb.data(), row.data());
        if ((err = encodeRow(y)) != 0) return EncodeFailed(err, sink, outName.path);
      }
      held.Clear();
    }
    PngPackRow(h, dec.row, colours, row.data());
    if ((err = encodeRow(y)) != 0) return EncodeFailed(err, sink, outName.path);
    ++y;
  }
  for (; y < h.height; ++y) {
    if (!pic::DecodeRow(dec, error)) {
      in.Failed(inName.path, error);
      return 1;
    }
    PngPackRow(h, dec.row, colours, row.data());
    if ((err = encodeRow(y)) != 0) return EncodeFailed(err, sink, outName.path);
  }
  std::size_t extra = 0;
  if (!pic::DecodeEnd(dec, extra, error) || in.Broken()) {
    in.Failed(inName.path, error);
    return 1;
  }
  ctx.reset();
  if (Commit(out, std::move(stream), outName, target) != 0) return 1;
  if (extra) Print(kUnExtraBytes, (unsigned long)extra);
  return 0;
}

#endif

}  // namespace tovix::untovix
