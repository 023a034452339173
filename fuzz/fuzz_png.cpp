// The PNG reader on arbitrary files: open (which decodes the whole image),
// every row through the encoder, the output decoded and compared with the
// rows delivered, and those rows compared with a second decoding of the
// same bytes by the library into 8-bit RGBA, composited here. The first
// input byte holds the run settings (fuzz_support.h), the rest is the file.
// A file with a wrong chunk checksum goes through twice: as it is, and with
// every checksum made right, since a mutation almost always breaks one and
// would otherwise never get past the chunk it lands in.
#include <spng.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "app/convert.h"
#include "app/print.h"
#include "app/texts.h"
#include "fuzz_support.h"
#include "readers/png_reader.h"

using namespace tovix;

namespace {

// Headers whose decoded image would take more than this are not opened: the
// reader asks for the whole image at once, and the engine counts a single
// allocation above its memory limit as a finding. Nothing below the limit
// behaves differently from what lies above it but the size.
constexpr uint64_t kMaxDecodedBytes = uint64_t(64) << 20;

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The bytes the image's header promises, as far as a file this short can
// claim it (its first chunk read as IHDR, whatever it is).
uint64_t PromisedBytes(const uint8_t* file, std::size_t size) {
  if (size < 33) return 0;
  const uint64_t w = Be32(file + 16), h = Be32(file + 20);
  const uint64_t bits = file[24], colour = file[25];
  const uint64_t channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  return ((w * channels * bits + 7) / 8 + 1) * h;
}

uint32_t Crc32(const uint8_t* p, std::size_t n) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Sets the checksum of every whole chunk behind the signature to that of its
// type and data; false when none was wrong.
bool RepairChecksums(std::vector<uint8_t>& f) {
  bool changed = false;
  std::size_t at = 8;
  while (at + 12 <= f.size()) {
    const uint64_t length = Be32(f.data() + at);
    if (length > f.size() - at - 12) break;
    const std::size_t end = at + 8 + std::size_t(length);
    const uint32_t crc = Crc32(f.data() + at + 4, 4 + std::size_t(length));
    if (Be32(f.data() + end) != crc) {
      changed = true;
      for (int i = 0; i < 4; ++i) f[end + std::size_t(i)] = uint8_t(crc >> (24 - 8 * i));
    }
    at = end + 4;
  }
  return changed;
}

struct CtxFreer {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

// The file decoded again by the library, apart from the reader: 8-bit RGBA
// (16-bit samples narrowed by the library, their tRNS key as alpha 0) and
// the samples as stored; empty when the library does not decode it so.
// Below 16 bits the key is applied here: of its 16-bit fields only the bits
// of the image's depth count, which the format has decoders see to and the
// library does for some colour types and not for others.
struct Reference {
  std::vector<uint8_t> rgba, raw;
  std::size_t rawRowBytes = 0;
  spng_ihdr ihdr{};
  bool haveBkgd = false;
  spng_bkgd bkgd{};
  bool haveTrns = false;
  spng_trns trns{};
};

bool DecodeAs(const uint8_t* file, std::size_t size, int fmt, int flags, std::vector<uint8_t>& out, Reference& ref) {
  std::unique_ptr<spng_ctx, CtxFreer> ctx(spng_ctx_new(0));
  if (!ctx) return false;
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (spng_set_png_buffer(ctx.get(), file, size) || spng_get_ihdr(ctx.get(), &ref.ihdr)) return false;
  std::size_t bytes = 0;
  if (spng_decoded_image_size(ctx.get(), fmt, &bytes)) return false;
  out.assign(bytes, 0);
  if (spng_decode_image(ctx.get(), out.data(), bytes, fmt, flags)) return false;
  ref.haveBkgd = spng_get_bkgd(ctx.get(), &ref.bkgd) == 0;
  ref.haveTrns = spng_get_trns(ctx.get(), &ref.trns) == 0;
  return true;
}

// A background sample in 8 bits: the top byte of a 16-bit one, else the value.
uint8_t Bg8(uint16_t v, uint8_t bits) { return bits == 16 ? uint8_t(v >> 8) : uint8_t(v); }

uint8_t Over(unsigned c, unsigned a, unsigned b) { return uint8_t((c * a + b * (255 - a) + 127) / 255); }

// Sample i of a row of packed samples of bits bits, the leftmost highest.
uint8_t Unpacked(const uint8_t* row, int i, int bits) {
  const int bit = i * bits;
  return uint8_t((row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1));
}

}  // namespace

namespace {

void OneFile(const fuzz::FuzzSettings& s, const uint8_t* file, std::size_t fileSize) {
  if (PromisedBytes(file, fileSize) > kMaxDecodedBytes) return;
  const std::string in = fuzz::ScratchPath("in.png");
  fuzz::WriteBytes(in, file, fileSize);
  const int freeFd = fuzz::LowestFreeFd();
  bool returned = false;  // the open came back: it never ends the program
  int code = fuzz::RunGuarded([&] {
    Opened<png::Reader> opened = png::Open(in);
    returned = true;
    std::unique_ptr<png::Reader> r = std::move(opened.record);
    if (!r) {
      const Status& st = opened.status;
      // The library's faults carry its reason; the size refusal has its own message.
      const bool library = st.message.id == MessageId::kPngReadError;
      if (library) {
        fuzz::Check(st.fault == Fault::kRefused || st.fault == Fault::kNoRecord, "a library fault of another kind");
        fuzz::Check(!st.message.detail.empty(), "a library fault without its reason");
        fuzz::Check(st.lead.empty(), "a library fault after another message");
        return;
      }
      fuzz::Check(st.message.detail.empty(), "a reason where the message shows none");
      if (st.fault == Fault::kRefused) {
        fuzz::Check(st.message.id == MessageId::kBadImageSize, "a refusal with another message");
        fuzz::Check(st.message.args[0] <= 0 || st.message.args[0] > 32767 || st.message.args[1] <= 0 || st.message.args[1] > 32767,
                    "a size refused that a PIC can hold");
        return;
      }
      fuzz::CheckOpenFailure(st, {Fault::kNoRecord}, MessageId::kNone);
      return;
    }
    fuzz::Check(r->width >= 1 && r->height >= 1, "opened with a size a PIC cannot hold");
    fuzz::Check(r->depth == 4 || r->depth == 8 || r->depth == 24, "opened with a depth it cannot deliver");
    fuzz::Check(r->palette.size() == (r->depth <= 8 ? 768u : 0u), "palette present for the wrong depth");
    fuzz::Check(r->author[19] == 0, "author not terminated");
    fuzz::Check(r->note.message.id == MessageId::kNone || (r->note.message.id == MessageId::kPngTooManyTexts && r->note.fault == Fault::kNone &&
                                               r->note.message.args[0] > 0),
                "a note other than the text chunks read over");
    if (const char* c = CommentText(*r)) {
      fuzz::Check(std::strlen(c) <= 8190, "comment longer than 8190 bytes");
      fuzz::Check(std::strlen(c) + 1 == r->comment.size(), "comment buffer not its text");
    }

    fuzz::ConversionArgs a;
    a.depth = (r->depth <= 8 || s.forceDepth == 0) ? r->depth : s.forceDepth;
    fuzz::CheckTableDepth("PNG", r->depth, s.forceDepth, a.depth);
    a.x = r->xPos;
    a.y = r->yPos;
    if (r->xPelsPerMeter != 0 && r->yPelsPerMeter != 0)
      ReduceAspect(r->xPelsPerMeter, r->yPelsPerMeter, a.aspectX, a.aspectY);
    a.palette = r->palette.empty() ? nullptr : r->palette.data();
    a.comment = CommentText(*r);
    a.author = r->author;
    a.layout = r->depth;

    // What the rows must hold, from the second decoding. An image the library
    // reads raw but not as RGBA (or the reverse) has its delivered rows checked
    // against the encoder's output only.
    Reference ref;
    const bool small = uint32_t(r->width) * uint32_t(r->height) <= fuzz::kMaxFuzzPixels;
    const int trns = r->colourType != 3 && r->bitDepth == 16 ? SPNG_DECODE_TRNS : 0;
    bool haveRef = small && DecodeAs(file, fileSize, SPNG_FMT_RGBA8, trns, ref.rgba, ref);
    if (haveRef && r->colourType == 3) {
      haveRef = DecodeAs(file, fileSize, SPNG_FMT_RAW, 0, ref.raw, ref);
      ref.rawRowBytes = ref.raw.size() / std::size_t(r->height);
    }
    if (haveRef) {
      fuzz::Check(ref.ihdr.width == uint32_t(r->width) && ref.ihdr.height == uint32_t(r->height) &&
                      ref.ihdr.color_type == r->colourType && ref.ihdr.bit_depth == r->bitDepth,
                  "the header differs from the library's");
      const uint8_t bits = ref.ihdr.bit_depth;
      const int w = r->width;
      const uint8_t* pal = a.palette;
      const uint8_t colour = ref.ihdr.color_type;
      a.fileRow = [&ref, w, bits, pal, colour](int y, uint8_t* row) {
        const uint8_t* px = ref.rgba.data() + 4 * std::size_t(w) * std::size_t(y);
        std::vector<uint8_t> index(std::size_t(w) + 1);
        for (int i = 0; i < w; ++i) {
          const uint8_t* p = px + 4 * i;
          if (colour == 3) {
            index[i] = bits == 8 ? ref.raw[ref.rawRowBytes * std::size_t(y) + std::size_t(i)]
                                 : Unpacked(ref.raw.data() + ref.rawRowBytes * std::size_t(y), i, bits);
            // The index's palette entry is the colour the library gives it.
            if (pal[3 * index[i]] != p[0] || pal[3 * index[i] + 1] != p[1] || pal[3 * index[i] + 2] != p[2])
              fuzz::Fail("row " + std::to_string(y) + " pixel " + std::to_string(i) +
                         ": the palette entry of its index is not the library's colour");
          } else if (colour == 0) {
            // Grey of 1, 2 or 4 bits: the index is the sample, whose grey the
            // library scales to 8 bits; of 8 or 16: its top 8 bits.
            const int top = bits < 8 ? (1 << bits) - 1 : 255;
            const uint8_t bg = ref.haveBkgd ? (bits < 8 ? uint8_t(ref.bkgd.gray & top) : Bg8(ref.bkgd.gray, bits)) : 0;
            const uint8_t sample = uint8_t(p[0] * top / 255);
            const bool keyed = bits == 16 ? p[3] == 0 : ref.haveTrns && sample == (ref.trns.gray & top);
            index[i] = keyed ? bg : sample;
          } else if (colour == 4) {
            const uint8_t bg = ref.haveBkgd ? Bg8(ref.bkgd.gray, bits) : 0;
            index[i] = Over(p[0], p[3], bg);
          } else {
            uint8_t bg[3] = {};
            if (ref.haveBkgd) {
              bg[0] = Bg8(ref.bkgd.red, bits);
              bg[1] = Bg8(ref.bkgd.green, bits);
              bg[2] = Bg8(ref.bkgd.blue, bits);
            }
            // A key of an 8-bit image, its low bytes; 16-bit keys come as alpha 0.
            const bool keyed = colour == 2 && bits == 8 && ref.haveTrns && p[0] == (ref.trns.red & 255) &&
                               p[1] == (ref.trns.green & 255) && p[2] == (ref.trns.blue & 255);
            const unsigned a = keyed ? 0 : p[3];
            row[3 * i] = Over(p[1], a, bg[1]);
            row[3 * i + 1] = Over(p[0], a, bg[0]);
            row[3 * i + 2] = Over(p[2], a, bg[2]);
          }
        }
        if (colour == 2 || colour == 6) return;
        std::memcpy(row, index.data(), std::size_t(w));
      };
      if (r->depth == 4) {
        auto eight = a.fileRow;
        a.fileRow = [eight, w](int y, uint8_t* row) {
          std::vector<uint8_t> index(std::size_t(w) + 1);
          eight(y, index.data());
          for (int i = 0; i < (w + 1) / 2; ++i) row[i] = uint8_t(index[2 * i] << 4 | (index[2 * i + 1] & 0x0F));
        };
      }
    }
    fuzz::ConvertAndVerify(*r, s, a);
    r.reset();
  });
  fuzz::Check(code == -1 || code == 1, "an exit code other than 1");
  fuzz::Check(returned, "the open ended the program");
  fuzz::CheckNoFileLeftOpen(freeFd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fuzz::FuzzSettings s = fuzz::SettingsFromByte(data[0]);
  OneFile(s, data + 1, size - 1);
  std::vector<uint8_t> repaired(data + 1, data + size);
  if (RepairChecksums(repaired)) OneFile(s, repaired.data(), repaired.size());
  return 0;
}
