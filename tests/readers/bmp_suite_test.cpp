// The public BMP suite (shared/bmpsuite beside the checkout): every good
// file converts with the pixels PIL reads from it, or, where PIL reads it
// wrongly or not at all, with those of the suite's reference picture;
// every questionable file as the table says (converted like the sturdiest
// readers, or refused with the message of its fault); every bad file
// refused with the message that names its fault, or, where it holds an
// image that the reader takes as it is, converted as PIL converts it. Each
// file is read through the reader and through the tovix binary: a refused
// one ends the run with 1 and leaves no output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "readers/bmp_reader.h"
#include "readers/reader_test_util.h"
#include "support/test_support.h"

namespace tovix {
namespace {

const std::string kSuite = TOVIX_BMPSUITE;
const std::string kScript = TOVIX_BMPSUITE_SCRIPT;

enum class Outcome {
  kPil,        // the pixels PIL reads (and the reference's, within tolerance, where one is named)
  kReference,  // the reference picture's, within tolerance: PIL reads the file wrongly or not at all
  kRefused,    // refused with message
  kShort,      // converted, the rows the file lacks missing (shortRows) and reported
};

struct SuiteCase {
  const char* file;  // g/, q/ or b/ and the name
  Outcome outcome;
  const char* reference = nullptr;  // html/ picture
  int tolerance = 0;                // per sample, against the reference
  const char* message = "";         // kRefused: readable; kShort: the rows missing
  int paletteEntries = 256;         // indexes from here on are black (PIL shows other colours)
};

void PrintTo(const SuiteCase& c, std::ostream* os) { *os << c.file; }

const char kHeaderSize[] = "ヘッダ・サイズが40バイトでない\n対応していないヘッダです\n";
const char kCompressed[] = "圧縮bmpです\n対応していないヘッダです\n";
const char kUnsupported[] = "対応していないヘッダです\n";
const char kReadError[] = "BMP入力でエラー発生\n";

// Fields scaled as v * 255 / max rounded down (PIL's rule) come out one
// below the reference's, rounded, here and there.
constexpr int kScaled = 1;

const SuiteCase kCases[] = {
    // Good files.
    {"g/pal1.bmp", Outcome::kPil, "pal1.png"},
    {"g/pal1bg.bmp", Outcome::kPil, "pal1bg.png"},
    {"g/pal1wb.bmp", Outcome::kPil, "pal1.png"},
    {"g/pal4.bmp", Outcome::kPil, "pal4.png"},
    {"g/pal4gs.bmp", Outcome::kPil, "pal4gs.png"},
    // PIL's RLE4 drops the last pixel of an absolute run of odd length.
    {"g/pal4rle.bmp", Outcome::kReference, "pal4.png"},
    {"g/pal8-0.bmp", Outcome::kPil, "pal8.png"},
    {"g/pal8.bmp", Outcome::kPil, "pal8.png"},
    {"g/pal8gs.bmp", Outcome::kPil, "pal8gs.png"},
    {"g/pal8nonsquare.bmp", Outcome::kPil, "pal8nonsquare-e.png"},
    {"g/pal8os2.bmp", Outcome::kPil, "pal8.png"},
    {"g/pal8rle.bmp", Outcome::kPil, "pal8.png"},
    {"g/pal8topdown.bmp", Outcome::kPil, "pal8.png"},
    {"g/pal8v4.bmp", Outcome::kPil, "pal8.png"},
    {"g/pal8v5.bmp", Outcome::kPil, "pal8.png"},
    {"g/pal8w124.bmp", Outcome::kPil, "pal8w124.png"},
    {"g/pal8w125.bmp", Outcome::kPil, "pal8w125.png"},
    {"g/pal8w126.bmp", Outcome::kPil, "pal8w126.png"},
    {"g/rgb16-565.bmp", Outcome::kPil, "rgb16-565.png", kScaled},
    {"g/rgb16-565pal.bmp", Outcome::kPil, "rgb16-565.png", kScaled},
    {"g/rgb16.bmp", Outcome::kPil, "rgb16.png", kScaled},
    {"g/rgb16bfdef.bmp", Outcome::kPil, "rgb16.png", kScaled},
    {"g/rgb24.bmp", Outcome::kPil, "rgb24.png"},
    {"g/rgb24pal.bmp", Outcome::kPil, "rgb24.png"},
    {"g/rgb32.bmp", Outcome::kPil, "rgb24.png"},
    // PIL knows only a few orders of the masks.
    {"g/rgb32bf.bmp", Outcome::kReference, "rgb24.png"},
    {"g/rgb32bfdef.bmp", Outcome::kPil, "rgb24.png"},

    // Questionable files.
    {"q/pal1huffmsb.bmp", Outcome::kRefused, nullptr, 0, kCompressed},  // OS/2 Huffman 1D
    {"q/pal1p1.bmp", Outcome::kPil, "pal1p1.png"},
    {"q/pal2.bmp", Outcome::kReference, "pal2.png"},            // PIL refuses 2 bits
    {"q/pal2color.bmp", Outcome::kReference, "pal2color.png"},  // the same
    // PIL moves four bytes on at a delta instead of two: the reference
    // that paints what the data skip with index 0.
    {"q/pal4rlecut.bmp", Outcome::kReference, "pal4rlecut-0.png"},
    {"q/pal4rletrns.bmp", Outcome::kReference, "pal4rletrns-0.png"},
    {"q/pal8offs.bmp", Outcome::kPil, "pal8.png"},
    {"q/pal8os2-hs.bmp", Outcome::kPil, "pal8.png"},
    {"q/pal8os2-sz.bmp", Outcome::kPil, "pal8.png"},
    {"q/pal8os2sp.bmp", Outcome::kPil, "pal8.png"},
    {"q/pal8os2v2-16.bmp", Outcome::kReference, "pal8.png"},  // PIL refuses the 16-byte header
    {"q/pal8os2v2-40sz.bmp", Outcome::kPil, "pal8.png"},
    {"q/pal8os2v2-sz.bmp", Outcome::kPil, "pal8.png"},
    {"q/pal8os2v2.bmp", Outcome::kPil, "pal8.png"},
    {"q/pal8oversizepal.bmp", Outcome::kReference, "pal8.png"},  // PIL refuses 300 entries
    {"q/pal8rlecut.bmp", Outcome::kReference, "pal8rlecut-0.png"},
    {"q/pal8rletrns.bmp", Outcome::kReference, "pal8rletrns-0.png"},
    {"q/rgb16-231.bmp", Outcome::kReference, "rgb16-231.png", kScaled},
    {"q/rgb16-3103.bmp", Outcome::kReference, "rgb16-3103.png", kScaled},
    // The unused top bit of BI_RGB is no alpha (PIL neither).
    {"q/rgb16faketrns.bmp", Outcome::kPil, "rgb16.png", kScaled},
    {"q/rgb24jpeg.bmp", Outcome::kRefused, nullptr, 0, kCompressed},
    {"q/rgb24largepal.bmp", Outcome::kPil, "rgb24.png"},
    {"q/rgb24lprof.bmp", Outcome::kPil, "rgb24.png"},
    {"q/rgb24png.bmp", Outcome::kRefused, nullptr, 0, kCompressed},
    {"q/rgb24prof.bmp", Outcome::kPil, "rgb24.png"},
    {"q/rgb24prof2.bmp", Outcome::kPil},  // the colour profile is not applied (nor by PIL)
    {"q/rgb24rle24.bmp", Outcome::kRefused, nullptr, 0, kCompressed},  // OS/2 RLE24
    {"q/rgb32-111110.bmp", Outcome::kReference, "rgb24.png", kScaled},
    {"q/rgb32-7187.bmp", Outcome::kReference, "rgb32-7187.png", kScaled},
    {"q/rgb32-xbgr.bmp", Outcome::kPil, "rgb24.png"},
    // The fourth byte of a 32-bit BI_RGB pixel is no alpha (PIL neither).
    {"q/rgb32fakealpha.bmp", Outcome::kPil, "rgb24.png"},
    {"q/rgb32h52.bmp", Outcome::kReference, "rgb24.png"},  // PIL refuses the 52-byte header
    {"q/rgba16-1924.bmp", Outcome::kReference, "rgba16-1924.png", kScaled},
    {"q/rgba16-4444.bmp", Outcome::kReference, "rgba16-4444.png"},
    // PIL leaves out the V5 alpha mask of this one.
    {"q/rgba16-5551.bmp", Outcome::kReference, "rgba16-5551.png", kScaled},
    {"q/rgba32-1.bmp", Outcome::kPil, "rgba32.png"},
    {"q/rgba32-1010102.bmp", Outcome::kReference, "rgba32-1010102.png", kScaled},
    {"q/rgba32-2.bmp", Outcome::kReference, "rgba32.png"},
    {"q/rgba32-61754.bmp", Outcome::kReference, "rgba32-61754.png", kScaled},
    {"q/rgba32-81284.bmp", Outcome::kReference, "rgba32-81284.png", kScaled},
    {"q/rgba32abf.bmp", Outcome::kReference, "rgba32.png"},  // PIL refuses BI_ALPHABITFIELDS
    {"q/rgba32h56.bmp", Outcome::kReference, "rgba32.png"},  // PIL refuses the 56-byte header
    {"q/rgba64.bmp", Outcome::kRefused, nullptr, 0, kUnsupported},

    // Bad files.
    {"b/badbitcount.bmp", Outcome::kRefused, nullptr, 0, kUnsupported},
    {"b/badheadersize.bmp", Outcome::kRefused, nullptr, 0, kHeaderSize},
    {"b/badpalettesize.bmp", Outcome::kRefused, nullptr, 0, kReadError},  // a palette larger than the file
    {"b/badplanes.bmp", Outcome::kRefused, nullptr, 0, "プレーン数が１でない\n対応していないヘッダです\n"},
    {"b/badrle.bmp", Outcome::kRefused, nullptr, 0, kReadError},      // paints above the top row
    {"b/badrle4.bmp", Outcome::kRefused, nullptr, 0, kReadError},     // the same
    {"b/badrle4bis.bmp", Outcome::kRefused, nullptr, 0, kReadError},  // a delta beyond the side
    {"b/badrle4ter.bmp", Outcome::kRefused, nullptr, 0, kReadError},  // the same
    {"b/badrlebis.bmp", Outcome::kRefused, nullptr, 0, kReadError},
    {"b/badrleter.bmp", Outcome::kRefused, nullptr, 0, kReadError},
    {"b/badwidth.bmp", Outcome::kRefused, nullptr, 0, "画像サイズがおかしいです(-127*64)\n"},
    {"b/reallybig.bmp", Outcome::kRefused, nullptr, 0, "画像サイズがおかしいです(-14656*-31616)\n"},
    {"b/rgb16-880.bmp", Outcome::kRefused, nullptr, 0, kCompressed},  // a blue mask of nothing
    {"b/rletopdown.bmp", Outcome::kRefused, nullptr, 0, "画像サイズがおかしいです(127*-64)\n"},
    // Fields the reader does not use: the image size, the file size, the
    // densities (the aspect ratio they give is kept within 255:1).
    {"b/badbitssize.bmp", Outcome::kPil},
    {"b/badfilesize.bmp", Outcome::kPil},
    {"b/baddens1.bmp", Outcome::kPil},
    {"b/baddens2.bmp", Outcome::kPil},
    // Indexes past the 101 entries are black.
    {"b/pal8badindex.bmp", Outcome::kPil, nullptr, 0, "", 101},
    // Cut inside its rows: converted with what it holds, as every short file.
    {"b/shortfile.bmp", Outcome::kShort, nullptr, 0, "51"},
};

// A picture as the script wrote it: empty pixels where PIL refused it.
struct Picture {
  int width = 0, height = 0;
  std::string rgb;
  std::string error;
};

std::string PictureName(const std::string& path) {
  const std::filesystem::path p(path);
  return p.parent_path().filename().string() + "_" + p.filename().string() + ".rgb";
}

// PIL's pixels of every file and reference of the table, read once.
const std::map<std::string, Picture>& PilPictures() {
  static const std::map<std::string, Picture> pictures = [] {
    std::map<std::string, Picture> m;
    test::TempDir dir;
    std::vector<std::string> args = {kScript, dir.path()};
    for (const SuiteCase& c : kCases) {
      args.push_back(kSuite + "/" + c.file);
      if (c.reference) args.push_back(kSuite + "/html/" + c.reference);
    }
    const test::RunResult r = test::RunProgram("/usr/bin/python3", args, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    for (std::size_t i = 2; i < args.size(); ++i) {
      const std::string bytes = test::ReadFile(dir / PictureName(args[i]));
      Picture p;
      const std::size_t eol = bytes.find('\n');
      const std::string head = bytes.substr(0, eol);
      if (head.starts_with("ERR")) {
        p.error = head;
      } else {
        std::sscanf(head.c_str(), "%d %d", &p.width, &p.height);
        p.rgb = bytes.substr(eol + 1);
      }
      m[args[i]] = p;
    }
    return m;
  }();
  return pictures;
}

class BmpSuite : public ::testing::TestWithParam<SuiteCase> {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_directory(kSuite)) GTEST_SKIP() << "no BMP suite at " << kSuite;
  }
};

// The reader's image as red, green, blue, top row first; the indexes of a
// palette image in indexes.
std::string ReaderRgb(bmp::Reader& r, std::vector<int>& indexes) {
  const std::size_t w = std::size_t(r.width);
  const std::size_t rowBytes = r.depth == 4 ? (w + 1) / 2 : r.depth == 8 ? w : 3 * w;
  std::string rgb;
  for (const std::string& row : test::FetchRows(r, rowBytes, r.height)) {
    const auto* p = reinterpret_cast<const uint8_t*>(row.data());
    for (std::size_t x = 0; x < w; ++x) {
      if (r.depth == 24) {
        rgb += {char(p[3 * x + 1]), char(p[3 * x]), char(p[3 * x + 2])};
        continue;
      }
      const int index = r.depth == 8 ? p[x] : x % 2 == 0 ? p[x / 2] >> 4 : p[x / 2] & 0x0F;
      indexes.push_back(index);
      const uint8_t* e = &r.palette[3 * std::size_t(index)];
      rgb += {char(e[0]), char(e[1]), char(e[2])};
    }
  }
  return rgb;
}

// Whether got equals want within tolerance per sample; says where not.
::testing::AssertionResult Near(const std::string& got, const Picture& want, int width, int tolerance) {
  if (!want.error.empty()) return ::testing::AssertionFailure() << "PIL: " << want.error;
  if (got.size() != want.rgb.size()) return ::testing::AssertionFailure() << "sizes differ";
  int bad = 0;
  std::string first;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::abs(int(uint8_t(got[i])) - int(uint8_t(want.rgb[i]))) <= tolerance) continue;
    if (bad++ == 0)
      first = "pixel (" + std::to_string(i / 3 % std::size_t(width)) + "," + std::to_string(i / 3 / std::size_t(width)) +
              ") sample " + std::to_string(i % 3) + ": " + std::to_string(uint8_t(got[i])) + " against " +
              std::to_string(uint8_t(want.rgb[i]));
  }
  if (bad == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad << " samples differ, the first at " << first;
}

TEST_P(BmpSuite, ReaderGivesThePixelsOrTheMessage) {
  const SuiteCase& c = GetParam();
  const std::string path = kSuite + "/" + c.file;
  test::CaptureMessages capture;
  Opened<bmp::Reader> o = bmp::Open(path);
  EXPECT_EQ(capture.Text(), "");
  if (c.outcome == Outcome::kRefused) {
    EXPECT_EQ(o.record, nullptr);
    EXPECT_EQ(test::StatusText(o.status), test::Sjis(c.message));
    return;
  }
  ASSERT_NE(o.record, nullptr) << test::StatusText(o.status);
  bmp::Reader& r = *o.record;
  std::vector<int> indexes;
  std::string rgb = ReaderRgb(r, indexes);
  if (c.outcome == Outcome::kShort) {
    EXPECT_EQ(r.shortRows, std::atoi(c.message));
    return;
  }
  EXPECT_EQ(r.shortRows, 0);
  const auto& pil = PilPictures();
  if (c.outcome == Outcome::kPil) {
    const Picture& want = pil.at(path);
    ASSERT_EQ(want.width, r.width) << want.error;
    ASSERT_EQ(want.height, r.height);
    std::string expected = want.rgb;
    for (std::size_t i = 0; i < indexes.size(); ++i)
      if (indexes[i] >= c.paletteEntries) expected.replace(3 * i, 3, 3, '\0');
    Picture shown = want;
    shown.rgb = expected;
    EXPECT_TRUE(Near(rgb, shown, r.width, 0)) << "against PIL";
  }
  if (c.reference) {
    const Picture& ref = pil.at(kSuite + "/html/" + c.reference);
    ASSERT_EQ(ref.width, r.width) << ref.error;
    ASSERT_EQ(ref.height, r.height);
    EXPECT_TRUE(Near(rgb, ref, r.width, c.tolerance)) << "against " << c.reference;
  }
}

TEST_P(BmpSuite, TovixConvertsOrRefusesLeavingNoOutput) {
  const SuiteCase& c = GetParam();
  test::TempDir dir;
  const std::string name = std::filesystem::path(c.file).filename().string();
  test::WriteFile(dir / name, test::ReadFile(kSuite + "/" + c.file));
  const test::RunResult r = test::RunTovix({"-oOUT.PIC", name}, dir.path());
  const std::vector<std::string> files = test::ListDir(dir.path());
  const bool output = std::find(files.begin(), files.end(), "OUT.PIC") != files.end();
  switch (c.outcome) {
    case Outcome::kRefused: {
      std::string want;
      for (std::string_view m = c.message; !m.empty();) {
        const std::size_t end = m.find('\n') + 1;
        want += name + ": " + std::string(m.substr(0, end));
        m.remove_prefix(end);
      }
      EXPECT_EQ(r.out, test::ThenHowToConvert(name, test::Sjis(want)));
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(files, std::vector<std::string>{name}) << "no output, no temporary file";
      break;
    }
    case Outcome::kShort:
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_TRUE(output);
      EXPECT_TRUE(r.out.ends_with(test::Sjis(name + ": 画像データが途中で終わっています(" + c.message +
                                             "行が欠けています)\n")))
          << r.out;
      break;
    default:
      EXPECT_EQ(r.exitCode, 0) << r.out;
      EXPECT_TRUE(output);
      EXPECT_TRUE(r.out.starts_with("[BMP->PIC] " + name + " -> OUT.PIC\n")) << r.out;
      EXPECT_EQ(files.size(), 2u);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BmpSuite, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.file;
  std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(uint8_t(ch)); }, '_');
  return n;
});

// Every file of the suite is in the table, so that one added to it is not
// passed over.
TEST(BmpSuiteTable, HoldsEveryFileOfTheSuite) {
  if (!std::filesystem::is_directory(kSuite)) GTEST_SKIP() << "no BMP suite at " << kSuite;
  std::vector<std::string> inSuite, inTable;
  for (const char* d : {"g", "q", "b"})
    for (const auto& e : std::filesystem::directory_iterator(kSuite + "/" + d))
      inSuite.push_back(std::string(d) + "/" + e.path().filename().string());
  for (const SuiteCase& c : kCases) inTable.push_back(c.file);
  std::sort(inSuite.begin(), inSuite.end());
  std::sort(inTable.begin(), inTable.end());
  EXPECT_EQ(inTable, inSuite);
}

}  // namespace
}  // namespace tovix
