// The BMP reader on arbitrary files: open, every row through the encoder,
// the output decoded and compared with the rows delivered. The first input
// byte holds the run settings (fuzz_support.h), the rest is the file.
#include "fuzz_support.h"
#include "readers/bmp_reader.h"

using namespace tovix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fuzz::FuzzSettings s = fuzz::SettingsFromByte(data[0]);
  const std::string in = fuzz::ScratchPath("in.BMP");
  fuzz::WriteBytes(in, data + 1, size - 1);
  const int freeFd = fuzz::LowestFreeFd();
  int code = fuzz::RunGuarded([&] {
    std::unique_ptr<BMP_Reader> r = BMP_Open(in);
    if (!r) return;
    fuzz::Check(r->width > 0 && r->height > 0, "opened with a size that is not positive");
    fuzz::Check(r->depth == 1 || r->depth == 4 || r->depth == 8 || r->depth == 24,
                "opened with a depth it cannot deliver");
    if (r->depth != 1) {  // the dispatch refuses 1-bit images
      fuzz::ConversionArgs a;
      a.depth = (r->depth <= 8 || s.forceDepth == 0) ? r->depth : s.forceDepth;
      a.x = a.y = -1;
      a.palette = r->palette.data();
      a.layout = r->depth <= 8 ? r->depth : 24;
      fuzz::ConvertAndVerify(*r, BMP_GetLine, s, a);
    }
    BMP_Close(std::move(r));
  });
  fuzz::Check(code == -1 || code == 1, "an exit code other than 1");
  fuzz::CheckNoFileLeftOpen(freeFd);
  return 0;
}
