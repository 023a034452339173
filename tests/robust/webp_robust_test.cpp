// Large WebP files written by cwebp, through the tovix binary: the pixels
// are what dwebp decodes, composited over black, and the memory the
// conversion takes beyond that of a tiny file of the same kind stays near
// one decoded image where the library lets it.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "robust/robust_util.h"
#include "support/test_support.h"

namespace tovix::test {
namespace {

constexpr int kSide = kSanitized ? 1024 : 4096;

// A photograph's traits: gradients with a little noise in every pixel;
// alpha that ramps across the image.
std::string Pam(int side, bool alpha) {
  std::ostringstream head;
  head << "P7\nWIDTH " << side << "\nHEIGHT " << side << "\nDEPTH " << (alpha ? 4 : 3)
       << "\nMAXVAL 255\nTUPLTYPE " << (alpha ? "RGB_ALPHA" : "RGB") << "\nENDHDR\n";
  std::string out = head.str();
  out.reserve(out.size() + std::size_t(side) * side * 4);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const uint32_t h = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u);
      const uint32_t n = (h ^ (h >> 13)) * 0x5bd1e995u;
      out += char((x * 255 / side + int(n & 15)) & 255);
      out += char((y * 255 / side + int(n >> 4 & 15)) & 255);
      out += char(((x + y) * 255 / (2 * side) + int(n >> 8 & 15)) & 255);
      if (alpha) out += char((x / 16 + y / 16) * 5 & 255);
    }
  }
  return out;
}

// dwebp's RGBA of the file.
std::string Dwebp(const std::string& dir, const std::string& file) {
  const RunResult r = RunProgram("/usr/bin/dwebp", {"-quiet", "-pam", file, "-o", "ref.pam"}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const std::string pam = ReadFile(dir + "/ref.pam");
  return pam.substr(pam.find("ENDHDR\n") + 7);
}

struct LargeWebp {
  const char* what;
  std::vector<std::string> cwebp;  // the options
  bool alpha;
  int libraryBytes;  // a pixel, of the whole image the library holds of its own while it decodes
  friend void PrintTo(const LargeWebp& c, std::ostream* os) { *os << c.what; }
};

struct Made {
  MeasuredRun run;
  long fileKb = 0;
};

// The picture of side × side as cwebp writes it with the case's options,
// converted with -e; the PIC's pixels checked against dwebp's where asked.
Made ConvertOne(const LargeWebp& c, int side, bool check) {
  TempDir dir;
  WriteFile(dir / "src.pam", Pam(side, c.alpha));
  std::vector<std::string> args = c.cwebp;
  for (const char* a : {"-quiet", "src.pam", "-o", "A.webp"}) args.push_back(a);
  const RunResult made = RunProgram("/usr/bin/cwebp", args, dir.path());
  EXPECT_EQ(made.exitCode, 0) << made.out;
  Made m;
  m.fileKb = long(ReadFile(dir / "A.webp").size() / 1024);
  m.run = RunTovixLimited({"-e", "-oA.PIC", "A.webp"}, dir.path());
  EXPECT_EQ(m.run.result.exitCode, 0) << m.run.result.out;
  if (check) {
    const std::string rgba = Dwebp(dir.path(), "A.webp");
    EXPECT_EQ(rgba.size(), std::size_t(side) * side * 4);
    const pic::Image image = DecodePic(dir / "A.PIC");
    ExpectPixels(image, side, side, [&](int x, int y) {
      const auto* p = reinterpret_cast<const uint8_t*>(rgba.data()) + 4 * (std::size_t(y) * side + x);
      uint32_t out = 0;
      for (int k = 0; k < 3; ++k) out = out << 8 | (uint32_t(p[k]) * p[3] + 127) / 255;
      return out;
    });
  }
  return m;
}

class LargeWebps : public ::testing::TestWithParam<LargeWebp> {};

// "The decoded image" is what the library decodes into the reader's
// buffer: 3 bytes a pixel, 4 with alpha. A lossy image without alpha takes
// no more than 1.2 times that beyond a tiny one's run (the file read in,
// which is small beside it, included). The others cannot: the library
// decodes lossy alpha into a plane of its own (a byte a pixel), and a
// lossless image into a whole ARGB image of its own (4 bytes a pixel),
// before it converts them into the reader's; there no more than those,
// the decoded image and the file read in, may be held (5 % over for the
// rest of the run).
TEST_P(LargeWebps, StayWithinWhatTheLibraryLets) {
  const LargeWebp& c = GetParam();
  const Made big = ConvertOne(c, kSide, true);
  if (kSanitized) return;  // the sanitizer's memory is not the program's
  const long baseKb = ConvertOne(c, 2, false).run.peakRssKb;
  const long pixels = long(kSide) * kSide;
  const long decodedKb = pixels * (c.alpha ? 4 : 3) / 1024;
  const long usedKb = big.run.peakRssKb - baseKb;
  RecordProperty("peak_rss_kb", std::to_string(big.run.peakRssKb));
  std::printf("%s: a %ld KB decoded image from a %ld KB file: peak %ld KB, %ld KB above the %ld KB of a tiny one "
              "(%.3f times the decoded image)\n",
              c.what, decodedKb, big.fileKb, big.run.peakRssKb, usedKb, baseKb, double(usedKb) / double(decodedKb));
  EXPECT_GT(usedKb, pixels * 3 / 1024) << "the measure is of the conversion, which holds every row";
  if (c.libraryBytes != 0) {
    EXPECT_LE(usedKb, (decodedKb + pixels * c.libraryBytes / 1024 + big.fileKb) * 105 / 100);
  } else {
    EXPECT_LE(usedKb, decodedKb * 12 / 10);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cwebp, LargeWebps,
    ::testing::Values(LargeWebp{"lossy_photo", {"-q", "80"}, false, 0},
                      LargeWebp{"lossy_alpha_photo", {"-q", "80", "-alpha_q", "80"}, true, 1},
                      LargeWebp{"lossless_photo", {"-lossless", "-z", "0"}, false, 4}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tovix::test
