// The BMP reader on arbitrary files: open, every row through the encoder,
// the output decoded and compared with the rows delivered, and those with
// the rows a plain model of the format (below) reads from the file's bytes.
// The first input byte holds the run settings (fuzz_support.h), the rest is
// the file.
#include <algorithm>
#include <bit>

#include "fuzz_support.h"
#include "app/print.h"
#include "app/texts.h"
#include "readers/bmp_reader.h"

using namespace tovix;

namespace {

// The file's fields as the format places them, read one by one.
struct Model {
  const uint8_t* file;
  std::size_t size;
  uint32_t headerSize = 0, dataOffset = 0, compression = 0;
  int64_t width = 0, height = 0;
  bool topDown = false;
  uint16_t bits = 0;
  uint32_t masks[4] = {};  // red, green, blue, alpha
  std::vector<uint8_t> rle;  // an RLE image decoded, rows from the bottom, one index a byte

  uint8_t At(uint64_t off) const { return fuzz::ByteAt(file, size, off); }
  uint32_t U16(uint64_t off) const { return uint32_t(At(off) | At(off + 1) << 8); }
  uint32_t U32(uint64_t off) const { return U16(off) | U16(off + 2) << 16; }

  Model(const uint8_t* f, std::size_t n) : file(f), size(n) {
    dataOffset = U32(10);
    headerSize = U32(14);
    if (headerSize == 12) {
      width = U16(18), height = U16(20), bits = uint16_t(U16(24));
    } else {
      width = int32_t(U32(18)), height = int32_t(U32(22)), bits = uint16_t(U16(28));
      if (headerSize > 16) compression = U32(30);
    }
    topDown = height < 0;
    if (topDown) height = -height;
    if (compression == 3 || compression == 6) {
      const bool inHeader = headerSize >= 52 && headerSize != 64;
      const uint64_t at = inHeader ? 54 : 14 + uint64_t(headerSize);
      const int count = inHeader ? (headerSize >= 56 ? 4 : 3) : (compression == 6 ? 4 : 3);
      for (int i = 0; i < count; ++i) masks[i] = U32(at + 4 * uint64_t(i));
    } else if (bits == 16) {
      masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else {
      masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }
  }

  uint64_t Stride() const { return (uint64_t(width) * bits + 31) / 32 * 4; }

  // Pixel x of image row y: an index, or 0xRRGGBB.
  uint32_t Pixel(int x, int y) const {
    if (compression == 1 || compression == 2) return rle[std::size_t(height - 1 - y) * std::size_t(width) + x];
    const uint64_t row = dataOffset + uint64_t(topDown ? y : height - 1 - y) * Stride();
    if (bits <= 8) {
      const uint64_t bit = uint64_t(x) * bits;
      return uint32_t(At(row + bit / 8) >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
    uint32_t v = 0;
    for (int i = 0; i < bits / 8; ++i) v |= uint32_t(At(row + uint64_t(x) * (bits / 8) + i)) << (8 * i);
    uint32_t c[4];
    for (int i = 0; i < 4; ++i) {
      // The field's bits gathered one by one, then scaled.
      uint64_t value = 0, top = 0;
      for (int b = 31; b >= 0; --b) {
        if (!(masks[i] >> b & 1)) continue;
        value = value << 1 | (v >> b & 1);
        top = top << 1 | 1;
      }
      c[i] = top == 0 ? 255 : uint32_t(value * 255 / top);
    }
    if (masks[3] != 0 && compression != 0)
      for (int i = 0; i < 3; ++i) c[i] = (c[i] * c[3] + 127) / 255;
    return c[0] << 16 | c[1] << 8 | c[2];
  }

  // The RLE codes painted into rle, as the format describes them; pixels
  // beyond a row dropped.
  void DecodeRle() {
    rle.assign(std::size_t(width) * std::size_t(height), 0);
    const bool four = compression == 2;
    uint64_t at = dataOffset;
    int64_t x = 0, y = 0;
    auto paint = [&](int64_t px, uint32_t v) {
      if (px < width && y < height) rle[std::size_t(y) * std::size_t(width) + std::size_t(px)] = uint8_t(v);
    };
    while (at + 1 < size) {
      const uint32_t n = At(at), c = At(at + 1);
      at += 2;
      if (n > 0) {
        for (uint32_t i = 0; i < n; ++i) paint(x + i, four ? (i % 2 ? c & 15 : c >> 4) : c);
        x = std::min<int64_t>(x + n, width);
      } else if (c == 0) {
        x = 0;
        y = std::min<int64_t>(y + 1, height);
      } else if (c == 1) {
        return;
      } else if (c == 2) {
        if (at + 1 >= size) return;
        x += At(at), y += At(at + 1);
        at += 2;
      } else {
        const uint64_t bytes = four ? (c + 1) / 2 : c;
        for (uint32_t i = 0; i < c && at + (four ? i / 2 : i) < size; ++i) {
          const uint8_t b = At(at + (four ? i / 2 : i));
          paint(x + i, four ? (i % 2 ? b & 15 : b >> 4) : b);
        }
        x = std::min<int64_t>(x + c, width);
        at += bytes + (bytes & 1);
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fuzz::FuzzSettings s = fuzz::SettingsFromByte(data[0]);
  const uint8_t* file = data + 1;
  const std::size_t fileSize = size - 1;
  Model model(file, fileSize);
  // An RLE image is decoded whole at the open: headers promising more than
  // 64 MB of it are not opened, as a large image is slow by right.
  if ((model.compression == 1 || model.compression == 2) && uint64_t(model.width) * uint64_t(model.height) > (64u << 20))
    return 0;
  const std::string in = fuzz::ScratchPath("in.BMP");
  fuzz::WriteBytes(in, file, fileSize);
  const int freeFd = fuzz::LowestFreeFd();
  bool returned = false;  // the open came back: it never ends the program
  int code = fuzz::RunGuarded([&] {
    Opened<bmp::Reader> opened = bmp::Open(in);
    returned = true;
    std::unique_ptr<bmp::Reader> r = std::move(opened.record);
    if (!r) {
      fuzz::CheckOpenFailure(opened.status, {Fault::kNoRecord, Fault::kRefused, Fault::kShortHeader},
                             MessageId::kBmpReadError);
      return;
    }
    fuzz::Check(r->width > 0 && r->height > 0, "opened with a size that is not positive");
    fuzz::Check(r->depth == 4 || r->depth == 8 || r->depth == 24, "opened with a depth it cannot deliver");
    fuzz::Check(r->width == model.width && r->height == model.height, "the size differs from the header's");
    fuzz::Check(r->depth == (model.bits <= 4 ? 4 : model.bits == 8 ? 8 : 24), "the depth does not follow the bit count");
    // The palette of a 40-byte header with no colour count, its entries
    // all before the pixels, is read behind the headers: blue, green, red,
    // unused; past 2^bits there are none.
    if (model.bits <= 8) {
      const int entries = 1 << model.bits;
      const bool plain = model.headerSize == 40 && model.U32(46) == 0 && model.dataOffset >= 54 + 4u * entries;
      for (int i = 0; plain && i < entries; ++i)
        fuzz::Check(r->palette[3 * i] == model.At(54 + 4 * i + 2) && r->palette[3 * i + 1] == model.At(54 + 4 * i + 1) &&
                        r->palette[3 * i + 2] == model.At(54 + 4 * i),
                    "a palette entry differs from the file");
      for (std::size_t i = 3 * std::size_t(entries); i < 768; ++i)
        fuzz::Check(r->palette[i] == 0, "an entry past 2^bits is not black");
    }
    fuzz::ConversionArgs a;
    a.depth = (r->depth <= 8 || s.forceDepth == 0) ? r->depth : s.forceDepth;
    fuzz::CheckTableDepth("BMP", r->depth, s.forceDepth, a.depth);
    a.x = a.y = -1;
    a.palette = r->palette.data();
    a.layout = r->depth;
    if (uint64_t(r->width) * uint64_t(r->height) <= 16384 && (model.compression == 1 || model.compression == 2))
      model.DecodeRle();
    const int w = r->width, depth = r->depth;
    a.fileRow = [&, w, depth](int y, uint8_t* row) {
      for (int x = 0; x < w; ++x) {
        const uint32_t v = model.Pixel(x, y);
        if (depth == 4) {
          if (x % 2 == 0) row[x / 2] = uint8_t(v << 4);
          else row[x / 2] = uint8_t(row[x / 2] | (v & 15));
        } else if (depth == 8) {
          row[x] = uint8_t(v);
        } else {
          row[3 * x] = uint8_t(v >> 8);       // green
          row[3 * x + 1] = uint8_t(v >> 16);  // red
          row[3 * x + 2] = uint8_t(v);        // blue
        }
      }
    };
    fuzz::ConvertAndVerify(*r, s, a);
    r.reset();
  });
  fuzz::Check(code == -1 || code == 1, "an exit code other than 1");
  fuzz::Check(returned, "the open ended the program");
  fuzz::CheckNoFileLeftOpen(freeFd);
  return 0;
}
