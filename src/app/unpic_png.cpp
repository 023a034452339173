#include "app/unpic_png.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "app/unpic.h"
#include "app/start.h"
#include "common/mem.h"
#include "common/messages.h"
#include "common/shown.h"
#include "platform/file_id.h"
#include "platform/output_file.h"
#include "platform/text_codec.h"
#if TOVIX_HAVE_PNG
#include <zlib.h>

#include "image/png_api.h"
#endif

namespace tovix {

bool UNPIC_PngDensity(int m, int n, uint32_t& x, uint32_t& y) {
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

PngPlan UNPIC_PngPlan(const PicHeader& h) {
  PngPlan plan;
  plan.palette = h.depth <= 8;
  plan.bitDepth = h.depth == 4 ? 4 : 8;
  const PicTags tags = PIC_ParseTags(h.comment);
  if (h.extended) {
    plan.hasDensity = UNPIC_PngDensity(h.aspectX, h.aspectY, plan.densityX, plan.densityY);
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

#if !TOVIX_HAVE_PNG

bool UNPIC_CanWritePng() { return false; }

// Not reached: the option is refused when the options are read.
int UNPIC_ConvertPng(const PathAt&, const PathAt& outName, const UnpicTarget&) {
  Print(kUnNoPng, "p");
  (void)outName;
  return 1;
}

#else

bool UNPIC_CanWritePng() { return true; }

PngCompression UNPIC_PngCompression(const PicHeader& h, uint64_t fileBytes) {
  const uint64_t pixels = uint64_t(h.width) * uint64_t(h.height);
  const bool dense = fileBytes == 0 || fileBytes * 8 >= pixels * kPngDenseBitsPerPixel;
  if (h.depth <= 8) return dense ? PngCompression{1, Z_DEFAULT_STRATEGY, SPNG_DISABLE_FILTERING}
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

void UNPIC_PngPackRow(const PicHeader& h, const std::vector<uint32_t>& row, const UnpicColours& colours,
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
      const uint32_t c = UnpicColours::Word(colours.low.data(), colours.high.data(), v[x]);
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
int SetChunks(spng_ctx* ctx, const PicHeader& h, PngPlan& plan) {
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(h.width);
  ihdr.height = uint32_t(h.height);
  ihdr.bit_depth = plan.bitDepth;
  ihdr.color_type = plan.palette ? SPNG_COLOR_TYPE_INDEXED : SPNG_COLOR_TYPE_TRUECOLOR;
  int err = Spng().set_ihdr(ctx, &ihdr);
  if (err) return err;
  if (plan.palette) {
    // The whole palette, as many entries as the depth can index, widened
    // as for the BMP output.
    spng_plte plte{};
    plte.n_entries = uint32_t(1) << h.depth;
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
      const PicRgb c = PIC_ExpandColour(h, i);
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

}  // namespace

int UNPIC_ConvertPng(const PathAt& inName, const PathAt& outName, const UnpicTarget& target) {
  UnpicInput in;
  PicDecoder dec;
  if (!UNPIC_Begin(inName, outName, kUnPngHead, in, dec, target)) return 1;
  if (!png::Library()) {
    Print(kUnPngFailed, Shown(outName.path).c_str(), Printable(png::LoadFailure()).c_str());
    return 1;
  }
  const PicHeader& h = dec.header;
  PngPlan plan = UNPIC_PngPlan(h);
  const UnpicColours colours = h.depth >= 12 && h.depth <= 16 ? UNPIC_Colours(h, true) : UnpicColours{};
  const uint32_t rowBytes = plan.palette ? (uint32_t(h.width) * plan.bitDepth + 7) / 8 : 3 * uint32_t(h.width);
  std::vector<uint8_t> row = MemAlloc(rowBytes, 1);
  if (row.empty()) return 1;

  // Written under a temporary name and renamed when complete; whatever
  // return comes first removes it.
  platform::OutputFile out;
  FilePtr stream;
  SweepBeforeOutput(outName);
  if (const int code = out.Open(outName, platform::OutputWay::kReplace, stream); code != 0) {
    PrintWhy(code, kFileOpenFailed, Shown(outName.path).c_str());
    return 1;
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
  if (!err) err = SetCompression(ctx.get(), UNPIC_PngCompression(h, fileBytes));
  // Progressive: the rows go to the encoder one at a time as they are
  // decoded, so no more than a row of the image is held.
  if (!err) err = Spng().encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  if (err) return EncodeFailed(err, sink, outName.path);
  Message error;
  for (int y = 0; y < h.height; ++y) {
    if (!PIC_DecodeRow(dec, error)) {
      in.Failed(inName.path, error);
      return 1;
    }
    UNPIC_PngPackRow(h, dec.row, colours, row.data());
    err = Spng().encode_row(ctx.get(), row.data(), row.size());
    // The last row ends the image, and the encoder then writes the end of the file.
    if (err != (y + 1 == h.height ? SPNG_EOI : 0)) return EncodeFailed(err ? err : SPNG_EINTERNAL, sink, outName.path);
  }
  std::size_t extra = 0;
  if (!PIC_DecodeEnd(dec, extra, error) || in.Broken()) {
    in.Failed(inName.path, error);
    return 1;
  }
  ctx.reset();
  if (UNPIC_Commit(out, std::move(stream), outName, target) != 0) return 1;
  if (extra) Print(kUnExtraBytes, (unsigned long)extra);
  return 0;
}

#endif

}  // namespace tovix
