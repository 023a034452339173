// The JPEG reader on arbitrary files: open (which reads a multi-scan file
// whole, and decodes a turned picture whole), every row through the
// encoder, the output decoded and compared with the rows delivered, and
// those rows compared with a second decoding of the same bytes by the
// library from memory (RGB, grey or CMYK), turned here as the reader says
// the file is. The first input byte holds the run settings
// (fuzz_support.h), the rest is the file.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <jerror.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "app/convert.h"
#include "fuzz_support.h"
#include "readers/jpeg_reader.h"

using namespace tovix;

namespace {

// Frame headers promising more pixels than this are not opened: a large
// picture (and a progressive one's coefficients) is legitimately slow and
// large, not a fault.
constexpr uint64_t kMaxPixels = uint64_t(1) << 20;

// The most pixels any frame header in the bytes promises (every FF Cn that
// could be one, whatever stands around it).
uint64_t PromisedPixels(const uint8_t* p, std::size_t n) {
  uint64_t most = 0;
  for (std::size_t i = 0; i + 9 <= n; ++i) {
    if (p[i] != 0xFF) continue;
    const uint8_t m = p[i + 1];
    if (m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) continue;
    const uint64_t h = uint64_t(p[i + 5]) << 8 | p[i + 6], w = uint64_t(p[i + 7]) << 8 | p[i + 8];
    most = std::max(most, w * h);
  }
  return most;
}

struct Trap {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool endedEarly;
};

[[noreturn]] void Exit(j_common_ptr c) { std::longjmp(reinterpret_cast<Trap*>(c->err)->jump, 1); }
void Emit(j_common_ptr c, int level) {
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<Trap*>(c->err)->endedEarly = true;
}
void Output(j_common_ptr) {}

// The library's default decoding of the file from memory into out (rows of
// width × samples), as far as it goes without error; false where it gave
// up or the file ended early.
bool DecodePlain(const uint8_t* file, std::size_t size, std::vector<uint8_t>& out, int& samples) {
  jpeg_decompress_struct c{};
  Trap trap{};
  c.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = Exit;
  trap.mgr.emit_message = Emit;
  trap.mgr.output_message = Output;
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, file, static_cast<unsigned long>(size));
  jpeg_read_header(&c, TRUE);
  c.out_color_space = c.jpeg_color_space == JCS_GRAYSCALE                         ? JCS_GRAYSCALE
                      : c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK ? JCS_CMYK
                                                                                  : JCS_RGB;
  jpeg_start_decompress(&c);
  samples = c.output_components;
  const std::size_t rowBytes = std::size_t(c.output_width) * std::size_t(samples);
  out.assign(rowBytes * c.output_height, 0);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row[1] = {out.data() + rowBytes * c.output_scanline};
    jpeg_read_scanlines(&c, row, 1);
  }
  const bool whole = !trap.endedEarly;
  jpeg_destroy_decompress(&c);
  return whole;
}

// CMYK as PIL turns it into RGB, its samples taken as stored inverted.
uint8_t Rgb(uint8_t stored, uint8_t storedK) {
  const int k = storedK, c = 255 - stored;
  const int t = c * k + 128;
  return uint8_t(k - (((t >> 8) + t) >> 8));
}

void OneFile(const fuzz::FuzzSettings& s, const uint8_t* file, std::size_t fileSize) {
  if (PromisedPixels(file, fileSize) > kMaxPixels) return;
  const std::string in = fuzz::ScratchPath("in.jpg");
  fuzz::WriteBytes(in, file, fileSize);
  const int freeFd = fuzz::LowestFreeFd();
  bool returned = false;  // the open came back: it never ends the program
  int code = fuzz::RunGuarded([&] {
    Opened<jpeg::Reader> opened = jpeg::Open(in);
    returned = true;
    std::unique_ptr<jpeg::Reader> r = std::move(opened.record);
    if (!r) {
      const Status& st = opened.status;
      if (st.message.id == MessageId::kJpegReadError) {
        fuzz::Check(st.fault == Fault::kRefused || st.fault == Fault::kNoRecord, "a library fault of another kind");
        fuzz::Check(!st.message.detail.empty(), "a library fault without its reason");
        fuzz::Check(st.lead.empty(), "a library fault after another message");
        return;
      }
      fuzz::Check(st.message.detail.empty(), "a reason where the message shows none");
      if (st.fault == Fault::kRefused) {
        fuzz::Check(st.message.id == MessageId::kBadImageSize, "a refusal with another message");
        fuzz::Check(st.message.args[0] <= 0 || st.message.args[0] > 32767 || st.message.args[1] <= 0 ||
                        st.message.args[1] > 32767,
                    "a size refused that a PIC can hold");
        return;
      }
      fuzz::CheckOpenFailure(st, {Fault::kNoRecord}, MessageId::kNone);
      return;
    }
    fuzz::Check(r->width >= 1 && r->height >= 1, "opened with a size a PIC cannot hold");
    fuzz::Check(r->depth == 8 || r->depth == 24, "opened with a depth it cannot deliver");
    fuzz::Check(r->palette.size() == (r->depth == 8 ? 768u : 0u), "palette present for the wrong depth");
    fuzz::Check(r->orientation >= 1 && r->orientation <= 8, "an orientation outside 1 to 8");
    const bool turned = r->orientation >= 5;
    fuzz::Check(r->width == (turned ? r->storedHeight : r->storedWidth) &&
                    r->height == (turned ? r->storedWidth : r->storedHeight),
                "sides that are not the stored ones, turned");
    fuzz::Check(r->note.message.id == MessageId::kNone, "a note");
    if (const char* c = CommentText(*r)) {
      fuzz::Check(std::strlen(c) <= 8190, "comment longer than 8190 bytes");
      fuzz::Check(std::strlen(c) + 1 == r->comment.size(), "comment buffer not its text");
    }

    fuzz::ConversionArgs a;
    a.depth = (r->depth <= 8 || s.forceDepth == 0) ? r->depth : s.forceDepth;
    fuzz::CheckTableDepth("JPG", r->depth, s.forceDepth, a.depth);
    if (r->aspectX != 0 && r->aspectY != 0) {
      a.aspectX = r->aspectX;
      a.aspectY = r->aspectY;
    } else if (r->xPelsPerMeter != 0 && r->yPelsPerMeter != 0) {
      ReduceAspect(r->xPelsPerMeter, r->yPelsPerMeter, a.aspectX, a.aspectY);
    }
    a.x = r->xPos;
    a.y = r->yPos;
    a.palette = r->palette.empty() ? nullptr : r->palette.data();
    a.comment = CommentText(*r);
    a.author = r->author;
    a.layout = r->depth;

    // What the rows must hold, from the second decoding, where it reads the
    // file whole (the reader leaves out what an arithmetic decoder reads
    // past the end).
    std::vector<uint8_t> ref;
    int samples = 0;
    const bool small = uint32_t(r->width) * uint32_t(r->height) <= fuzz::kMaxFuzzPixels;
    if (small && DecodePlain(file, fileSize, ref, samples)) {
      fuzz::Check(samples == r->samples, "samples other than the library's");
      const int o = r->orientation, sw = r->storedWidth, sh = r->storedHeight, w = r->width;
      const std::size_t out = r->depth == 8 ? 1 : 3;
      a.fileRow = [&ref, o, sw, sh, w, samples, out](int y, uint8_t* row) {
        for (int x = 0; x < w; ++x) {
          int sx = x, sy = y;
          switch (o) {
            case 2: sx = sw - 1 - x; break;
            case 3: sx = sw - 1 - x; sy = sh - 1 - y; break;
            case 4: sy = sh - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = sh - 1 - x; break;
            case 7: sx = sw - 1 - y; sy = sh - 1 - x; break;
            case 8: sx = sw - 1 - y; sy = x; break;
            default: break;
          }
          const uint8_t* p = ref.data() + (std::size_t(sy) * std::size_t(sw) + std::size_t(sx)) * std::size_t(samples);
          uint8_t* q = row + std::size_t(x) * out;
          if (samples == 1) {
            q[0] = p[0];
          } else if (samples == 3) {
            q[0] = p[1];
            q[1] = p[0];
            q[2] = p[2];
          } else {
            q[0] = Rgb(p[1], p[3]);
            q[1] = Rgb(p[0], p[3]);
            q[2] = Rgb(p[2], p[3]);
          }
        }
      };
    }
    fuzz::ConvertAndVerify(*r, s, a);
    fuzz::Check(r->shortRows >= 0 && r->shortRows <= r->height, "short rows beyond the picture");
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
  return 0;
}
