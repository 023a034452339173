// The PMT reader on arbitrary files: open, every row through the encoder
// (with the file's position, aspect ratio, comment and author), the output
// decoded and compared with the rows delivered. The first input byte holds
// the run settings (fuzz_support.h), the rest is the file.
#include <cstring>

#include "app/print.h"
#include "app/texts.h"
#include "fuzz_support.h"
#include "readers/pmt_reader.h"

using namespace tovix;

namespace {

// The dispatch's depth for a PMT image of depth d under -c f.
int16_t OutputDepth(int16_t d, int16_t f) {
  if (d > 11 && f != 0) return f;
  if (d <= 4) return 4;
  if (d <= 8) return 8;
  if (d <= 15) return 15;
  if (d <= 18) return 16;
  return 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fuzz::FuzzSettings s = fuzz::SettingsFromByte(data[0]);
  const std::string in = fuzz::ScratchPath("in.PMT");
  fuzz::WriteBytes(in, data + 1, size - 1);
  const int freeFd = fuzz::LowestFreeFd();
  bool returned = false;  // the open came back: it never ends the program
  int code = fuzz::RunGuarded([&] {
    Opened<pmt::Reader> opened = pmt::Open(in);
    returned = true;
    std::unique_ptr<pmt::Reader> r = std::move(opened.record);
    if (!r) {
      fuzz::CheckOpenFailure(opened.status, {Fault::kNoRecord, Fault::kRefused, Fault::kShortHeader},
                             MessageId::kPmtReadError);
      return;
    }
    fuzz::Check(r->width > 0 && r->height > 0, "opened with a size that is not positive");
    fuzz::Check(r->depth >= 0 && r->depth <= 255, "depth is not the header byte");
    fuzz::Check(r->palette.empty() == (r->depth > 8), "palette present for the wrong depth");
    fuzz::Check(r->author[19] == 0, "author not terminated");
    if (const char* c = CommentText(*r)) {
      fuzz::Check(std::strlen(c) <= 8190, "comment longer than 8190 bytes");
      fuzz::Check(std::strlen(c) + 1 == r->comment.size(), "comment buffer not shrunk to its text");
    }
    fuzz::ConversionArgs a;
    a.depth = OutputDepth(r->depth, s.forceDepth);
    fuzz::CheckTableDepth("PMY", r->depth, s.forceDepth, a.depth);
    a.x = r->xPos;
    a.y = r->yPos;
    if (r->aspectX != 0 && r->aspectY != 0) {
      a.aspectX = r->aspectX;
      a.aspectY = r->aspectY;
    }
    a.palette = r->palette.empty() ? nullptr : r->palette.data();
    a.comment = CommentText(*r);
    a.author = r->author;
    a.layout = r->depth <= 4 ? 4 : r->depth <= 8 ? 8 : 24;
    const uint8_t* file = data + 1;
    const std::size_t fileSize = size - 1;
    auto at = [&](uint64_t off) { return fuzz::ByteAt(file, fileSize, off); };
    for (std::size_t i = 0; i < r->palette.size(); ++i)
      fuzz::Check(r->palette[i] == at(64 + i), "a palette byte differs from the file");
    // The rows follow the header and the palette, top first, without padding.
    const uint64_t base = r->depth <= 8 ? 64 + 768 : 64;
    const int w = r->width, depth = r->depth;
    a.fileRow = [&, base, w, depth](int y, uint8_t* row) {
      if (depth <= 8) {
        const uint64_t off = base + uint64_t(y) * uint64_t(w);
        if (depth > 4) {
          for (int i = 0; i < w; ++i) row[i] = at(off + uint64_t(i));
          return;
        }
        for (int i = 0; i < w; i += 2) {  // one pixel per byte, its low four bits
          const uint8_t lo = i + 1 < w ? uint8_t(at(off + uint64_t(i) + 1) & 0x0F) : 0;
          row[i / 2] = uint8_t((at(off + uint64_t(i)) & 0x0F) << 4 | lo);
        }
        return;
      }
      const uint64_t off = base + uint64_t(y) * 3 * uint64_t(w);
      for (int i = 0; i < w; ++i) {
        row[3 * i] = at(off + 3 * uint64_t(i) + 1);  // stored red, green, blue
        row[3 * i + 1] = at(off + 3 * uint64_t(i));
        row[3 * i + 2] = at(off + 3 * uint64_t(i) + 2);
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
