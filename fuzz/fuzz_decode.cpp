// The decoder on arbitrary bytes: it must accept or refuse cleanly. What it
// accepts is written again by the writer and decoded once more; the pixels
// must come back the same. untovix takes the same bytes as a file: it
// describes the header when the header reads, and writes a BMP exactly when
// the decoder accepts the file, holding the colours the pixels stand for
// (read back by the BMP reader); on refusal it leaves no file behind.
#include <filesystem>
#include <string>
#include <vector>

#include "app/report.h"
#include "app/unpic.h"
#include "app/print.h"
#include "app/texts.h"
#include "fuzz_support.h"
#include "pic/pic_decode.h"
#include "pic/pic_writer.h"
#include "readers/bmp_reader.h"
#include "support/writer_image.h"

using namespace tovix;

namespace {

// Decoding arbitrary headers is bounded by the data; rewriting is not, so
// only small images are written again.
constexpr uint64_t kMaxDecodePixels = uint64_t(1) << 22;
constexpr uint64_t kMaxRewritePixels = uint64_t(1) << 16;

// Delivers each decoded row in the layout the writer takes for its depth;
// for 12, 15 and 16 bits a 24-bit colour that packs back to the value.
struct PixelSource final : SrcImage {
  void GetLine(uint8_t* dst) override;

  const std::vector<uint32_t>* pixels{};
  int16_t outDepth{};
  int16_t row = 0;
};

void PixelSource::GetLine(uint8_t* dst) {
  PixelSource& s = *this;
  const uint32_t* v = s.pixels->data() + std::size_t(s.row++) * std::size_t(s.width);
  for (int x = 0; x < s.width; ++x) {
    const uint32_t c = v[x];
    switch (s.outDepth) {
      case 4:
        if (x & 1) {
          dst[x / 2] = uint8_t(dst[x / 2] | c);
        } else {
          dst[x / 2] = uint8_t(c << 4);
        }
        break;
      case 8:
        dst[x] = uint8_t(c);
        break;
      case 12:
        dst[3 * x] = uint8_t((c >> 8 & 15) << 4);
        dst[3 * x + 1] = uint8_t((c >> 4 & 15) << 4);
        dst[3 * x + 2] = uint8_t((c & 15) << 4);
        break;
      case 15:
        dst[3 * x] = uint8_t((c >> 10 & 31) << 3);
        dst[3 * x + 1] = uint8_t((c >> 5 & 31) << 3);
        dst[3 * x + 2] = uint8_t((c & 31) << 3);
        break;
      case 16:
        dst[3 * x] = uint8_t((c >> 11 & 31) << 3 | (c & 1) << 2);
        dst[3 * x + 1] = uint8_t((c >> 6 & 31) << 3);
        dst[3 * x + 2] = uint8_t((c >> 1 & 31) << 3);
        break;
      default:
        dst[3 * x] = uint8_t(c >> 16);
        dst[3 * x + 1] = uint8_t(c >> 8);
        dst[3 * x + 2] = uint8_t(c);
        break;
    }
  }
}

// untovix on the file: ShowInfo, and Convert when the image is small.
void CheckUntovix(const std::vector<uint8_t>& file, bool decoded, const pic::Image& image) {
  const std::string in = fuzz::ScratchPath("in.PIC");
  const std::string out = fuzz::ScratchPath("in.BMP");
  fuzz::WriteBytes(in, file.data(), file.size());
  pic::Header header;
  Status error;
  const bool headerOk = pic::DecodeHeader(file, header, error);
  int result = -2;
  int code = fuzz::RunGuarded([&] { result = untovix::ShowInfo(in); });
  fuzz::Check(code == -1 && result == (headerOk ? 0 : 1), "untovix -i: wrong result");
  if (!headerOk || uint64_t(header.width) * uint64_t(header.height) > kMaxRewritePixels) return;

  fuzz::RemoveFile(out);
  code = fuzz::RunGuarded([&] { result = untovix::Convert(in, out); });
  fuzz::Check(code == -1, "untovix ended the program");
  fuzz::Check(result == (decoded ? 0 : 1), "untovix and the decoder disagree");
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(fuzz::ScratchDir())) files += e.path() != in;
  if (!decoded) {
    fuzz::Check(files == 0, "untovix left a file behind after refusing");
    return;
  }
  fuzz::Check(files == 1, "untovix left other files than its BMP");
  code = fuzz::RunGuarded([&] {
    std::unique_ptr<bmp::Reader> r = bmp::Open(out).record;
    fuzz::Check(r && r->depth == 24 && r->width == image.header.width && r->height == image.header.height,
                "the BMP of untovix does not open with the image's size");
    std::vector<uint8_t> row(3 * std::size_t(r->width));
    for (int y = 0; y < r->height; ++y) {
      r->GetLine(row.data());
      for (int x = 0; x < r->width; ++x) {
        const pic::Rgb rgb = pic::ExpandColour(image.header, image.pixels[std::size_t(y) * std::size_t(r->width) + std::size_t(x)]);
        fuzz::Check(row[3 * std::size_t(x)] == rgb[1] && row[3 * std::size_t(x) + 1] == rgb[0] &&
                        row[3 * std::size_t(x) + 2] == rgb[2],
                    "the BMP of untovix holds another colour");
      }
    }
    r.reset();
  });
  fuzz::Check(code == -1, "reading the BMP of untovix ended the program");
  fuzz::RemoveFile(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  pic::Image image;
  Status error;
  bool ok = false;
  int code = fuzz::RunGuarded([&] { ok = pic::DecodeImage(file, image, error, kMaxDecodePixels); });
  fuzz::Check(code == -1, "the decoder ended the program");
  if (!ok) fuzz::Check(!error.ok() && FormatMessage(error.message).ends_with('\n'), "a refusal without its message");
  CheckUntovix(file, ok, image);
  if (!ok) return 0;
  const pic::Header& h = image.header;
  const uint64_t count = uint64_t(h.width) * uint64_t(h.height);
  fuzz::Check(h.width > 0 && h.height > 0, "accepted a size that is not positive");
  fuzz::Check(image.pixels.size() == count, "pixel count differs from the header");
  const uint32_t limit = h.depth == 24 ? 0xFFFFFF : (uint32_t(1) << h.depth) - 1;
  for (uint32_t v : image.pixels) fuzz::Check(v <= limit, "a colour value wider than the depth");
  if (count > kMaxRewritePixels) return 0;

  // Written again as TYPE 15 (which holds every depth under -z).
  const std::string out = fuzz::ScratchPath("again.PIC");
  PixelSource src;
  src.width = h.width;
  src.height = h.height;
  src.pixels = &image.pixels;
  src.outDepth = h.depth;
  code = fuzz::RunGuarded([&] {
    std::unique_ptr<pic::Writer> w =
        pic::Open(out, test::WriterImage(h.width, h.height, 0, 0),
                 pic::Options{.depth = h.depth, .palBits = 8, .aspectX = 1, .aspectY = 1, .smallDepthsInType15 = true, .reporter = &PrintingReporter()})
            .record;
    fuzz::Check(w != nullptr, "the writer refused a decoded image");
    fuzz::Check(pic::InitWrtCol(*w).ok(), "no colour coding for a decoded depth");
    fuzz::Check(pic::Encode(*w, src).ok(), "the writer failed on a decoded image");
    w.reset();
  });
  fuzz::Check(code == -1, "the writer ended the program on a decoded image");
  pic::Image again;
  if (!pic::DecodeImage(fuzz::ReadBytes(out), again, error)) fuzz::Fail("the rewrite does not decode: " + FormatMessage(error.message));
  fuzz::Check(again.pixels == image.pixels, "the rewrite decodes to other pixels");
  fuzz::RemoveFile(out);
  return 0;
}
