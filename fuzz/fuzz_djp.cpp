// The DJP reader on arbitrary files: open, every row through the encoder,
// the output decoded and compared with the rows delivered. The first input
// byte holds the run settings (fuzz_support.h), the rest is the file.
#include "fuzz_support.h"
#include "readers/djp_reader.h"

using namespace tovix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fuzz::FuzzSettings s = fuzz::SettingsFromByte(data[0]);
  const std::string in = fuzz::ScratchPath("in.DJP");
  fuzz::WriteBytes(in, data + 1, size - 1);
  const int freeFd = fuzz::LowestFreeFd();
  int code = fuzz::RunGuarded([&] {
    std::unique_ptr<DJP_Reader> r = DJP_Open(in);
    if (!r) return;
    fuzz::Check(r->width > 0 && r->height > 0, "opened with a size that is not positive");
    fuzz::Check(r->palette.empty() == (r->depth != 0), "palette present without depth word 0");
    fuzz::ConversionArgs a;
    a.depth = r->depth <= 8 ? 8 : s.forceDepth != 0 ? s.forceDepth : r->depth;
    a.x = a.y = 0;
    a.palette = r->palette.empty() ? nullptr : r->palette.data();
    a.layout = r->depth <= 8 ? 8 : 24;
    fuzz::ConvertAndVerify(*r, DJP_GetLine, s, a);
    DJP_Close(std::move(r));
  });
  fuzz::Check(code == -1 || code == 1, "an exit code other than 1");
  fuzz::CheckNoFileLeftOpen(freeFd);
  return 0;
}
