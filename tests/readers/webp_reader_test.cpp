// The WebP reader on files written by cwebp, webpmux, PIL and ImageMagick
// (tools/make_webp_fixtures.sh): every row is what PIL shows of the file
// (Image.open(...).convert('RGBA'), composited here over the animation's
// background, else over black) and, for a still image, what dwebp decodes;
// a damaged file is refused with the library's reason.
#include "readers/webp_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/mem.h"
#include "readers/formats.h"
#include "readers/reader_test_util.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Sjis;

const std::string kData = TOVIX_WEBP_DATA;

std::string Bytes(const uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// An image as a decoder outside the reader shows it: RGBA, and what shows
// through where it is transparent.
struct Shown {
  int width = 0, height = 0;
  int frames = 1;
  uint8_t bg[3] = {0, 0, 0};
  std::string rgba;
};

// PIL's view of the file: the first frame as RGBA, the frame count, and
// for an animation the background PIL reads from its ANIM chunk (for a
// still image PIL gives one that no chunk holds: there it is black).
Shown ByPil(const std::string& path, bool animation = false) {
  test::TempDir dir;
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "bg = im.info.get('background', (0, 0, 0, 0))\n"
      "open(sys.argv[2] + '/rgba', 'wb').write(im.convert('RGBA').tobytes())\n"
      "print(im.size[0], im.size[1], getattr(im, 'n_frames', 1), bg[0], bg[1], bg[2])\n";
  test::WriteFile(dir / "ref.py", script);
  const test::RunResult r = test::RunProgram("/usr/bin/python3", {dir / "ref.py", path, dir.path()}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  Shown s;
  std::istringstream in(r.out);
  int bg[3] = {};
  in >> s.width >> s.height >> s.frames >> bg[0] >> bg[1] >> bg[2];
  for (int i = 0; i < 3; ++i) s.bg[i] = animation ? uint8_t(bg[i]) : 0;
  s.rgba = test::ReadFile(dir / "rgba");
  EXPECT_EQ(s.rgba.size(), 4u * std::size_t(s.width) * std::size_t(s.height)) << r.out;
  return s;
}

// The library's own tool's view of a still image: dwebp's RGBA PAM.
Shown ByDwebp(const std::string& path) {
  test::TempDir dir;
  const test::RunResult r = test::RunProgram("/usr/bin/dwebp", {"-quiet", "-pam", path, "-o", dir / "a.pam"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const std::string pam = test::ReadFile(dir / "a.pam");
  Shown s;
  const std::size_t end = pam.find("ENDHDR\n");
  EXPECT_NE(end, std::string::npos);
  std::istringstream head(pam.substr(0, end));
  for (std::string key; head >> key;) {
    if (key == "WIDTH") head >> s.width;
    if (key == "HEIGHT") head >> s.height;
  }
  s.rgba = pam.substr(end + 7);
  EXPECT_EQ(s.rgba.size(), 4u * std::size_t(s.width) * std::size_t(s.height));
  return s;
}

// The rows the reader must deliver: green, red, blue, each over the
// background with its alpha, rounded to nearest, as for PNG.
std::vector<std::string> Composited(const Shown& s) {
  auto over = [](unsigned c, unsigned a, unsigned b) { return char((c * a + b * (255 - a) + 127) / 255); };
  std::vector<std::string> rows;
  for (int y = 0; y < s.height; ++y) {
    std::string row;
    for (int x = 0; x < s.width; ++x) {
      const auto* p = reinterpret_cast<const uint8_t*>(s.rgba.data()) + 4 * (std::size_t(y) * s.width + x);
      row += over(p[1], p[3], s.bg[1]);
      row += over(p[0], p[3], s.bg[0]);
      row += over(p[2], p[3], s.bg[2]);
    }
    rows.push_back(row);
  }
  return rows;
}

// ---- Every fixture: PIL's pixels and dwebp's ----

struct FixtureCase {
  const char* file;
  bool alpha;      // held as RGBA, composited as delivered
  bool animation;
  friend void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }
};

class WebpFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(WebpFixture, DeliversWhatPilShowsCompositedOverTheBackground) {
  const FixtureCase& c = GetParam();
  const std::string path = kData + "/" + c.file;
  test::CaptureMessages capture;
  Opened<webp::Reader> o = webp::Open(path);
  ASSERT_NE(o.record, nullptr) << test::StatusText(o.status);
  webp::Reader& r = *o.record;
  const Shown pil = ByPil(path, c.animation);
  EXPECT_EQ(r.width, pil.width);
  EXPECT_EQ(r.height, pil.height);
  EXPECT_EQ(r.depth, 24);
  EXPECT_TRUE(r.palette.empty());
  EXPECT_EQ(r.alpha, c.alpha);
  EXPECT_EQ(r.animation, c.animation);
  EXPECT_EQ(r.frames, pil.frames);
  if (c.animation) {
    EXPECT_EQ(std::vector<uint8_t>({r.bgRed, r.bgGreen, r.bgBlue}), std::vector<uint8_t>(pil.bg, pil.bg + 3))
        << "the ANIM chunk's background";
  }
  if (pil.frames > 1) {
    EXPECT_EQ(r.note, Failure(Fault::kNone, MessageId::kFirstImageOnly, pil.frames - 1));
  } else {
    EXPECT_TRUE(r.note.ok());
    EXPECT_EQ(r.note.message.id, MessageId::kNone);
  }
  // Nothing of the description: EXIF, XMP and the colour profile are not read.
  EXPECT_TRUE(r.comment.empty());
  EXPECT_STREQ(r.author, "");
  EXPECT_EQ(r.xPelsPerMeter, 0);
  EXPECT_EQ(r.aspectX, 0);
  EXPECT_EQ(r.xPos, -1);
  EXPECT_EQ(r.shortRows, 0);
  EXPECT_EQ(r.blankRows, 0);
  EXPECT_TRUE(r.heldDecoded);
  const std::vector<std::string> rows = test::FetchRows(r, 3 * std::size_t(r.width), r.height);
  EXPECT_EQ(rows, Composited(pil));
  if (!c.animation) {
    EXPECT_EQ(rows, Composited(ByDwebp(path))) << "dwebp decodes the same pixels";
  }
  EXPECT_EQ(capture.Text(), "");
}

// An image without alpha is delivered where it lies: converted in place,
// the same rows, and no byte around them changes.
TEST_P(WebpFixture, RowsConvertedWhereTheyLieAreTheSameRows) {
  const FixtureCase& c = GetParam();
  Opened<webp::Reader> copied = webp::Open(kData + "/" + c.file);
  Opened<webp::Reader> held = webp::Open(kData + "/" + c.file);
  ASSERT_NE(copied.record, nullptr) << test::StatusText(copied.status);
  ASSERT_NE(held.record, nullptr) << test::StatusText(held.status);
  webp::Reader& r = *held.record;
  ASSERT_EQ(r.HeldRow(0) != nullptr, !c.alpha);
  if (c.alpha) return;
  EXPECT_EQ(r.HeldRow(r.height), nullptr);
  EXPECT_EQ(r.HeldRow(-1), nullptr);
  const std::size_t n = 3 * std::size_t(r.width);
  std::vector<std::string> around;
  for (int16_t y = 0; y < r.height; ++y) {
    const uint8_t* row = r.HeldRow(y);
    around.push_back(Bytes(row - image::kHeldRowMargin, image::kHeldRowMargin) + Bytes(row + n, image::kHeldRowMargin));
    EXPECT_EQ(around.back(), std::string(2 * image::kHeldRowMargin, '\0')) << "row " << y;
  }
  std::vector<std::string> rows;
  for (int16_t y = 0; y < r.height; ++y) {
    uint8_t* row = r.HeldRow(y);
    r.GetLine(row);
    rows.push_back(Bytes(row, n));
  }
  EXPECT_EQ(rows, test::FetchRows(*copied.record, n, copied.record->height));
  for (int16_t y = 0; y < r.height; ++y) {
    const uint8_t* row = r.HeldRow(y);
    EXPECT_EQ(Bytes(row - image::kHeldRowMargin, image::kHeldRowMargin) + Bytes(row + n, image::kHeldRowMargin),
              around[std::size_t(y)])
        << "the bytes around row " << y;
  }
  EXPECT_EQ(r.releasedTo, 0u) << "the rows stay where the writer keeps them";
}

INSTANTIATE_TEST_SUITE_P(
    Files, WebpFixture,
    ::testing::Values(
        // cwebp: lossy, lossless, alpha of either kind; a grey source is RGB.
        FixtureCase{"lossy.webp", false, false}, FixtureCase{"lossy_1x1.webp", false, false},
        FixtureCase{"lossy_alpha.webp", true, false}, FixtureCase{"lossy_alpha_q100.webp", true, false},
        FixtureCase{"lossy_alpha_filtered.webp", true, false}, FixtureCase{"lossless.webp", false, false},
        FixtureCase{"lossless_alpha.webp", true, false}, FixtureCase{"lossless_alpha_exact.webp", true, false},
        FixtureCase{"lossless_grey.webp", false, false},
        // ICC, EXIF and XMP chunks are read over.
        FixtureCase{"lossy_meta.webp", false, false},
        // PIL and ImageMagick.
        FixtureCase{"pil_lossy.webp", false, false}, FixtureCase{"pil_lossless_alpha.webp", true, false},
        FixtureCase{"im_lossy.webp", false, false}, FixtureCase{"im_lossless_alpha.webp", true, false},
        // Animations: the first frame on its canvas over the ANIM background,
        // the first placed inside the canvas with transparency around it.
        FixtureCase{"anim_pil.webp", true, true}, FixtureCase{"anim_pil_lossy.webp", true, true},
        FixtureCase{"anim_offset.webp", true, true}));

// The metadata changes nothing of the pixels.
TEST(WebpMetadata, IsReadOver) {
  Opened<webp::Reader> plain = webp::Open(kData + "/lossy.webp");
  Opened<webp::Reader> meta = webp::Open(kData + "/lossy_meta.webp");
  ASSERT_NE(plain.record, nullptr);
  ASSERT_NE(meta.record, nullptr);
  ASSERT_NE(test::ReadFile(kData + "/lossy.webp"), test::ReadFile(kData + "/lossy_meta.webp"));
  EXPECT_EQ(test::FetchRows(*meta.record, 3 * 37, 23), test::FetchRows(*plain.record, 3 * 37, 23));
}

// ---- Damaged files ----

struct BadCase {
  const char* file;
  Fault fault;
  std::string message;
  friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.file; }
};

std::string Reason(const char* words) { return Sjis(std::string("WebP入力でエラー発生(") + words + ")\n"); }

class WebpBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(WebpBad, IsRefusedWithTheLibrarysReason) {
  const BadCase& c = GetParam();
  test::CaptureMessages capture;
  const int fds = test::OpenFdCount();
  Opened<webp::Reader> o = webp::Open(kData + "/bad/" + c.file);
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, c.fault);
  EXPECT_EQ(test::StatusText(o.status), c.message);
  EXPECT_EQ(test::OpenFdCount(), fds);
  EXPECT_EQ(capture.Text(), "") << "the reader prints nothing itself";
  // dwebp refuses the still ones as well.
  if (c.message.find("WebP") != std::string::npos && std::string(c.file).rfind("anim", 0) != 0) {
    test::TempDir dir;
    const test::RunResult r =
        test::RunProgram("/usr/bin/dwebp", {"-quiet", kData + "/bad/" + c.file, "-o", dir / "a.pam"}, dir.path());
    EXPECT_NE(r.exitCode, 0) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, WebpBad,
    ::testing::Values(BadCase{"truncated.webp", Fault::kRefused, Reason("not enough data")},
                      BadCase{"truncated_header.webp", Fault::kRefused, Reason("not enough data")},
                      BadCase{"lossless_truncated.webp", Fault::kRefused, Reason("not enough data")},
                      BadCase{"riff_size_beyond.webp", Fault::kRefused, Reason("not enough data")},
                      BadCase{"riff_size_short.webp", Fault::kRefused, Reason("bitstream error")},
                      BadCase{"vp8_start_code.webp", Fault::kRefused, Reason("bitstream error")},
                      BadCase{"vp8_partition_size.webp", Fault::kRefused, Reason("bitstream error")},
                      BadCase{"vp8l_signature.webp", Fault::kRefused, Reason("bitstream error")},
                      BadCase{"vp8l_bad_data.webp", Fault::kRefused, Reason("bitstream error")},
                      BadCase{"anim_truncated.webp", Fault::kRefused, Reason("not enough data")},
                      BadCase{"anim_frame_outside.webp", Fault::kRefused, Reason("bitstream error")},
                      BadCase{"anim_wide_40000.webp", Fault::kRefused, Sjis("画像サイズがおかしいです(40000*23)\n")}));

TEST(WebpRefusal, AnEmptyFileAndAMissingOne) {
  test::TempDir dir;
  test::WriteFile(dir / "empty.webp", "");
  Opened<webp::Reader> o = webp::Open(dir / "empty.webp");
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(test::StatusText(o.status), Reason("not enough data"));
  o = webp::Open(dir / "none.webp");
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, Fault::kOpenFailed);
  EXPECT_EQ(test::StatusText(o.status), Sjis(dir / "none.webp" + " をオープンできないよお(T^T): No such file or directory\n"));
}

// The size is refused from the header, before the frames are looked at:
// the 40000-wide canvas cut right behind its VP8X chunk.
TEST(WebpRefusal, TheSizeComesFromTheHeaderBeforeAnyPixel) {
  test::TempDir dir;
  test::WriteFile(dir / "a.webp", test::ReadFile(kData + "/bad/anim_wide_40000.webp").substr(0, 30));
  Opened<webp::Reader> o = webp::Open(dir / "a.webp");
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(test::StatusText(o.status), Sjis("画像サイズがおかしいです(40000*23)\n"));
}

// ---- The allocation seam ----

class WebpAllocation : public ::testing::TestWithParam<const char*> {};

// Each allocation of the reader's own (the record, the file read in, the
// decoded image) fails in turn: the open fails cleanly with the message of
// what failed, until there are none left to fail and it opens. What the
// library allocates itself does not go through the seam.
TEST_P(WebpAllocation, EachFailureEndsTheOpenCleanly) {
  const std::string path = kData + "/" + GetParam();
  Opened<webp::Reader> whole = webp::Open(path);
  ASSERT_NE(whole.record, nullptr);
  const std::size_t rowBytes = 3 * std::size_t(whole.record->width);
  const std::vector<std::string> rows = test::FetchRows(*whole.record, rowBytes, whole.record->height);
  const std::size_t fileSize = test::ReadFile(path).size();
  const std::vector<std::string> expected = {
      test::MemFailMessage(1, uint32_t(sizeof(webp::Reader))),
      test::MemFailMessage(1, uint32_t(fileSize)),
      test::MemFailMessage(uint32_t(whole.record->height), uint32_t((whole.record->alpha ? 4 : 3) * whole.record->width)),
  };
  long n = 1;
  for (;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    test::CaptureMessages capture;
    const int fds = test::OpenFdCount();
    alloc_seam::FailAt(n);
    Opened<webp::Reader> o = webp::Open(path);
    const long made = alloc_seam::Count();
    alloc_seam::Reset();
    if (made < n) {
      ASSERT_NE(o.record, nullptr) << test::StatusText(o.status);
      EXPECT_EQ(test::FetchRows(*o.record, rowBytes, o.record->height), rows);
      break;
    }
    EXPECT_EQ(o.record, nullptr);
    EXPECT_EQ(o.status.fault, Fault::kNoRecord);
    ASSERT_LE(std::size_t(n), expected.size());
    EXPECT_EQ(capture.Text() + test::StatusText(o.status), expected[std::size_t(n - 1)]);
    EXPECT_EQ(test::OpenFdCount(), fds);
  }
  EXPECT_EQ(n, long(expected.size()) + 1) << "the record, the file and the image";
}

INSTANTIATE_TEST_SUITE_P(Files, WebpAllocation,
                         ::testing::Values("lossy.webp", "lossless_alpha.webp", "lossy_alpha.webp", "anim_offset.webp"));

// ---- What a file will hold, judged from its first bytes ----

struct PeekCase {
  const char* file;
  int bytesPerPixel;  // of the rows held: 3 with their margins, 4 for RGBA
  bool lossyAlpha;    // alpha in VP8X: the library's own plane of it besides, should it be lossy
  friend void PrintTo(const PeekCase& c, std::ostream* os) { *os << c.file; }
};

class WebpPeek : public ::testing::TestWithParam<PeekCase> {};

TEST_P(WebpPeek, GivesTheCanvasAndTheDecodedImageBesidesTheFile) {
  const PeekCase& c = GetParam();
  const std::string file = test::ReadFile(kData + "/" + c.file);
  const Shown pil = ByPil(kData + "/" + c.file);
  const InputFormat* row = FindFormat("WEBP").row;
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->peekNeed, webp::Peek);
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  const MemoryNeed need = row->peekNeed(std::span<const uint8_t>(bytes, kPeekBytes), file.size());
  const uint64_t w = uint64_t(pil.width), h = uint64_t(pil.height);
  EXPECT_EQ(need.width, w);
  EXPECT_EQ(need.rowsHeld, h);
  const uint64_t perRow = c.bytesPerPixel == 4 ? 4 * w : 3 * w + 32;
  EXPECT_EQ(need.readerBytes, h * (perRow + (c.lossyAlpha ? w : 0)) + file.size());
}

INSTANTIATE_TEST_SUITE_P(Files, WebpPeek,
                         ::testing::Values(PeekCase{"lossy.webp", 3, false}, PeekCase{"lossless.webp", 3, false},
                                           PeekCase{"lossless_alpha.webp", 4, false},
                                           PeekCase{"lossy_alpha.webp", 4, true}, PeekCase{"anim_pil.webp", 4, true},
                                           PeekCase{"lossy_1x1.webp", 3, false}));

TEST(WebpPeek, TellsNothingOfOtherBytesOrSidesNoReaderTakes) {
  const std::string lossy = test::ReadFile(kData + "/lossy.webp");
  const std::string wide = test::ReadFile(kData + "/bad/anim_wide_40000.webp");
  auto peek = [](const std::string& s, uint64_t size) {
    return webp::Peek(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), std::min(s.size(), kPeekBytes)), size);
  };
  auto none = [](const MemoryNeed& n) { return n.width == 0 && n.rowsHeld == 0 && n.readerBytes == 0; };
  EXPECT_FALSE(none(peek(lossy, lossy.size())));
  EXPECT_TRUE(none(peek(wide, wide.size()))) << "40000 wide";
  EXPECT_TRUE(none(peek("RIFF" + lossy.substr(4, 4) + "WEBX" + lossy.substr(12), lossy.size())));
  EXPECT_TRUE(none(peek(lossy.substr(0, 20), 20))) << "too short to hold a size";
  std::string badStart = lossy;
  badStart[23] = 0;  // the VP8 start code
  EXPECT_TRUE(none(peek(badStart, lossy.size())));
}

}  // namespace
}  // namespace tovix
