// The DJP reader on arbitrary files: open, every row through the encoder,
// the output decoded and compared with the rows delivered. The first input
// byte holds the run settings (fuzz_support.h), the rest is the file.
#include "app/print.h"
#include "app/texts.h"
#include "fuzz_support.h"
#include "readers/djp_reader.h"

using namespace tovix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fuzz::FuzzSettings s = fuzz::SettingsFromByte(data[0]);
  const std::string in = fuzz::ScratchPath("in.DJP");
  fuzz::WriteBytes(in, data + 1, size - 1);
  const int freeFd = fuzz::LowestFreeFd();
  bool returned = false;  // the open came back: it never ends the program
  int code = fuzz::RunGuarded([&] {
    Opened<djp::Reader> opened = djp::Open(in);
    returned = true;
    std::unique_ptr<djp::Reader> r = std::move(opened.record);
    if (!r) {
      fuzz::CheckOpenFailure(opened.status, {Fault::kNoRecord, Fault::kRefused, Fault::kShortHeader},
                             MessageId::kDjpReadError);
      return;
    }
    fuzz::Check(r->width > 0 && r->height > 0, "opened with a size that is not positive");
    fuzz::Check(r->palette.empty() == (r->depth != 0), "palette present without depth word 0");
    fuzz::ConversionArgs a;
    a.depth = r->depth <= 8 ? 8 : s.forceDepth != 0 ? s.forceDepth : r->depth;
    fuzz::CheckTableDepth("DJP", r->depth, s.forceDepth, a.depth);
    a.x = a.y = 0;
    a.palette = r->palette.empty() ? nullptr : r->palette.data();
    a.layout = r->depth <= 8 ? 8 : 24;
    const uint8_t* file = data + 1;
    const std::size_t fileSize = size - 1;
    auto at = [&](uint64_t off) { return fuzz::ByteAt(file, fileSize, off); };
    for (std::size_t i = 0; i < r->palette.size(); ++i)
      fuzz::Check(r->palette[i] == at(12 + i), "a palette byte differs from the file");
    // The rows follow the header and the palette, top first, without padding.
    const uint64_t base = r->depth == 0 ? 12 + 768 : 12;
    const int w = r->width;
    const bool indexed = r->depth <= 8;
    a.fileRow = [&, base, w, indexed](int y, uint8_t* row) {
      if (indexed) {
        for (int i = 0; i < w; ++i) row[i] = at(base + uint64_t(y) * uint64_t(w) + uint64_t(i));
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
