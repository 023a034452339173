// The raw RGB / Q0 reader on arbitrary files with an info file split from the
// input: byte 0 the run settings (fuzz_support.h); byte 1 which info files
// exist (bit 0 a FAL file, bit 1 an IPR file, bit 2 the FAL file named in
// lower case); byte 2 the length n of the info text; then n bytes of info
// text, written to every info file that exists; the rest is the pixel file.
// Every row goes through the encoder and the output is decoded and compared
// with the rows delivered.
#include <algorithm>

#include "fuzz_support.h"
#include "readers/rgb_reader.h"

using namespace tovix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const fuzz::FuzzSettings s = fuzz::SettingsFromByte(data[0]);
  const uint8_t which = data[1];
  const std::size_t infoLen = std::min<std::size_t>(data[2], size - 3);
  const uint8_t* info = data + 3;
  const uint8_t* pixels = info + infoLen;
  const std::size_t pixelLen = size - 3 - infoLen;

  const std::string in = fuzz::ScratchPath("in.RGB");
  const std::string fal = fuzz::ScratchPath("in.FAL");
  const std::string falLower = fuzz::ScratchPath("in.fal");
  const std::string ipr = fuzz::ScratchPath("in.IPR");
  for (const std::string* p : {&fal, &falLower, &ipr}) fuzz::RemoveFile(*p);
  fuzz::WriteBytes(in, pixels, pixelLen);
  if (which & 1) fuzz::WriteBytes((which & 4) ? falLower : fal, info, infoLen);
  if (which & 2) fuzz::WriteBytes(ipr, info, infoLen);

  const int freeFd = fuzz::LowestFreeFd();
  bool returned = false;  // the open came back: it never ends the program
  int code = fuzz::RunGuarded([&] {
    Opened<rgb::Reader> opened = rgb::Open(in);
    returned = true;
    std::unique_ptr<rgb::Reader> r = std::move(opened.record);
    if (!r) {
      fuzz::CheckOpenFailure(opened.status, {Fault::kNoRecord, Fault::kOpenFailed, Fault::kBadInfo}, MessageId::kNone);
      return;
    }
    fuzz::Check(r->width > 0 && r->height > 0, "opened with a size that is not positive");
    fuzz::Check(r->xPos >= 0 && r->yPos >= 0, "opened with a negative position");
    fuzz::Check(r->depth == 24, "depth is not 24");
    fuzz::ConversionArgs a;
    a.depth = s.forceDepth != 0 ? s.forceDepth : 24;
    fuzz::CheckTableDepth("Q0", r->depth, s.forceDepth, a.depth);
    a.x = r->xPos;
    a.y = r->yPos;
    a.layout = 24;
    // Rows of red, green, blue from the start of the file, top first.
    const int w = r->width;
    a.fileRow = [&, w](int y, uint8_t* row) {
      const uint64_t off = uint64_t(y) * 3 * uint64_t(w);
      for (int i = 0; i < w; ++i) {
        row[3 * i] = fuzz::ByteAt(pixels, pixelLen, off + 3 * uint64_t(i) + 1);
        row[3 * i + 1] = fuzz::ByteAt(pixels, pixelLen, off + 3 * uint64_t(i));
        row[3 * i + 2] = fuzz::ByteAt(pixels, pixelLen, off + 3 * uint64_t(i) + 2);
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
