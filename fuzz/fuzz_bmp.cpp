// The BMP reader on arbitrary files: open, every row through the encoder,
// the output decoded and compared with the rows delivered. The first input
// byte holds the run settings (fuzz_support.h), the rest is the file.
#include "fuzz_support.h"
#include "app/print.h"
#include "app/texts.h"
#include "readers/bmp_reader.h"

using namespace tovix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fuzz::FuzzSettings s = fuzz::SettingsFromByte(data[0]);
  const std::string in = fuzz::ScratchPath("in.BMP");
  fuzz::WriteBytes(in, data + 1, size - 1);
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
    fuzz::Check(r->depth == 1 || r->depth == 4 || r->depth == 8 || r->depth == 24,
                "opened with a depth it cannot deliver");
    const uint8_t* file = data + 1;
    const std::size_t fileSize = size - 1;
    auto at = [&](uint64_t off) { return fuzz::ByteAt(file, fileSize, off); };
    // The palette is read behind the headers: blue, green, red, unused.
    if (r->depth <= 8) {
      for (int i = 0; i < 1 << r->depth; ++i)
        fuzz::Check(r->palette[3 * i] == at(54 + 4 * i + 2) && r->palette[3 * i + 1] == at(54 + 4 * i + 1) &&
                        r->palette[3 * i + 2] == at(54 + 4 * i),
                    "a palette entry differs from the file");
    }
    if (r->depth != 1) {  // the dispatch refuses 1-bit images
      fuzz::ConversionArgs a;
      a.depth = (r->depth <= 8 || s.forceDepth == 0) ? r->depth : s.forceDepth;
      fuzz::CheckTableDepth("BMP", r->depth, s.forceDepth, a.depth);
      a.x = a.y = -1;
      a.palette = r->palette.data();
      a.layout = r->depth <= 8 ? r->depth : 24;
      // Rows are stored bottom first, each padded to a multiple of 4 bytes.
      const uint64_t stride = uint64_t(r->stride);
      const uint64_t dataOffset = r->dataOffset;
      const int w = r->width, h = r->height, depth = r->depth;
      a.fileRow = [&, stride, dataOffset, w, h, depth](int y, uint8_t* row) {
        const uint64_t off = dataOffset + uint64_t(h - 1 - y) * stride;
        if (depth == 4) {
          for (int i = 0; i < (w + 1) / 2; ++i) row[i] = at(off + uint64_t(i));
        } else if (depth == 8) {
          for (int i = 0; i < w; ++i) row[i] = at(off + uint64_t(i));
        } else {
          for (int i = 0; i < w; ++i) {
            row[3 * i] = at(off + 3 * uint64_t(i) + 1);      // green
            row[3 * i + 1] = at(off + 3 * uint64_t(i) + 2);  // red
            row[3 * i + 2] = at(off + 3 * uint64_t(i));      // blue
          }
        }
      };
      fuzz::ConvertAndVerify(*r, s, a);
    }
    r.reset();
  });
  fuzz::Check(code == -1 || code == 1, "an exit code other than 1");
  fuzz::Check(returned, "the open ended the program");
  fuzz::CheckNoFileLeftOpen(freeFd);
  return 0;
}
