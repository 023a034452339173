// PNG -> tovix -> untovix -p, both run as programs, over PNG files made by
// ImageMagick and PIL: what comes back is compared with what went in, the
// pixels (or the palette indexes and their colours), the aspect ratio as
// tovix reads it, the position, the comment and the author.
//
// The fixtures carry their pixels as the tools wrote them; the chunks under
// test (pHYs, oFFs, iTXt) are put in front of the first IDAT here, so that
// one file carries all of them.
#include <gtest/gtest.h>

#include <spng.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/convert.h"
#include "decode/png_file.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Be32;
using test::PngFile;
using test::ReadPng;

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (char ch : bytes) {
    crc ^= uint8_t(ch);
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320 ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

std::string Chunk(const std::string& type, const std::string& body) {
  return Be32(uint32_t(body.size())) + type + body + Be32(Crc32(type + body));
}

// The PNG with the chunks put in before its first IDAT.
std::string WithChunks(const std::string& png, const std::string& chunks) {
  const std::size_t idat = png.find("IDAT");
  EXPECT_NE(idat, std::string::npos);
  return png.substr(0, idat - 4) + chunks + png.substr(idat - 4);
}

std::string Itxt(const std::string& key, const std::string& utf8) { return key + std::string(5, '\0') + utf8; }

// What a PNG says beside its pixels, as tovix reads it.
struct Meta {
  std::optional<std::array<int, 2>> aspect;    // pHYs through tovix's reduction
  std::optional<std::array<int32_t, 2>> offs;  // oFFs in pixels
  std::optional<std::string> comment, author;  // tEXt or iTXt (uncompressed), as stored
};

Meta MetaOf(const PngFile& png) {
  Meta m;
  for (const test::PngChunk& c : png.chunks) {
    const auto* p = reinterpret_cast<const uint8_t*>(c.body.data());
    if (c.type == "pHYs" && c.body.size() == 9) {
      int16_t a = 0, b = 0;
      ReduceAspect(int32_t(test::PngBe32(p)), int32_t(test::PngBe32(p + 4)), a, b);
      m.aspect = std::array<int, 2>{a, b};
    } else if (c.type == "oFFs" && c.body.size() == 9 && p[8] == 0) {
      m.offs = std::array<int32_t, 2>{int32_t(test::PngBe32(p)), int32_t(test::PngBe32(p + 4))};
    } else if (c.type == "iTXt" || c.type == "tEXt") {
      const std::size_t key = c.body.find('\0');
      std::string text;
      if (c.type == "tEXt") {
        text = c.body.substr(key + 1);
      } else {
        EXPECT_EQ(c.body[key + 1], '\0') << "uncompressed";
        const std::size_t lang = c.body.find('\0', key + 3);
        const std::size_t trans = c.body.find('\0', lang + 1);
        text = c.body.substr(trans + 1);
      }
      if (c.body.compare(0, key, "Comment") == 0) m.comment = text;
      if (c.body.compare(0, key, "Author") == 0) m.author = text;
    }
  }
  return m;
}

struct RoundCase {
  const char* name;
  const char* fixture;             // in tests/data/png
  std::string chunks;              // put in before IDAT
  std::vector<std::string> tovix;  // options before the file name
  // What comes back; empty optionals in `back` where the value is lost.
  bool coloursExact;  // the palette colours (or RGB pixels) as they went in
  Meta back;          // the expected metadata of the output
  friend void PrintTo(const RoundCase& c, std::ostream* os) { *os << c.name; }
};

std::string Phys(uint32_t x, uint32_t y, uint8_t unit) { return Chunk("pHYs", Be32(x) + Be32(y) + std::string(1, char(unit))); }
std::string Offs(int32_t x, int32_t y) { return Chunk("oFFs", Be32(uint32_t(x)) + Be32(uint32_t(y)) + std::string(1, '\0')); }
std::string Texts(const std::string& comment, const std::string& author) {
  return Chunk("iTXt", Itxt("Comment", comment)) + Chunk("iTXt", Itxt("Author", author));
}

const std::string kComment = "家の絵 (テスト)\nline 2";

const RoundCase kRoundCases[] = {
    {"Rgb24", "rgb8.png", Phys(2, 3, 0) + Offs(12, 34) + Texts(kComment, "Tovix"), {"-e"}, true,
     {std::array<int, 2>{3, 2}, std::array<int32_t, 2>{12, 34}, kComment, "Tovix"}},
    {"Rgb24MetreDensities", "rgb8.png", Phys(3780, 2835, 1) + Offs(5, 0) + Texts("ascii only", "A. Person"), {"-e"},
     true, {std::array<int, 2>{3, 4}, std::array<int32_t, 2>{5, 0}, "ascii only", "A. Person"}},
    {"Palette200", "pal8_200.png", Phys(1, 2, 0) + Offs(640, 400) + Texts(kComment, "Tovix"), {"-e"}, true,
     {std::array<int, 2>{1, 2}, std::array<int32_t, 2>{640, 400}, kComment, "Tovix"}},
    {"Palette17", "pal8_17.png", Phys(5, 3, 0) + Offs(1, 1) + Texts("seventeen", "Tovix"), {"-e"}, true,
     {std::array<int, 2>{3, 5}, std::array<int32_t, 2>{1, 1}, "seventeen", "Tovix"}},
    // 16 entries give 4 bits, which only TYPE 0 holds: its palette has 5 bits
    // a component, and its aspect tag names a kind of screen, not a ratio.
    {"Palette16Type0", "pal4.png", Phys(2, 3, 0) + Offs(12, 34) + Texts(kComment, "Tovix"), {}, false,
     {std::nullopt, std::array<int32_t, 2>{12, 34}, kComment, "Tovix"}},
    // As the tools wrote them: a Latin-1 comment loses what Shift-JIS cannot
    // hold, and an author the PIC writer cannot keep (it keeps ASCII alone).
    {"MetaAllAsWrittenType0", "meta_all.png", "", {}, false,
     {std::nullopt, std::array<int32_t, 2>{12, 34}, "All of it: ?", std::nullopt}},
    {"ItxtAsWritten", "text_itxt.png", "", {"-e"}, true, {std::nullopt, std::nullopt, "漢字テスト", "Zo? ?"}},
};

class PngRoundTrip : public ::testing::TestWithParam<RoundCase> {};

TEST_P(PngRoundTrip, GivesBackThePixelsAndWhatTheyCarry) {
  const RoundCase& c = GetParam();
  test::TempDir dir;
  const std::string source =
      WithChunks(test::ReadFile(std::string(TOVIX_SOURCE_DIR "/tests/data/png/") + c.fixture), c.chunks);
  test::WriteFile(dir / "in.png", source);
  std::vector<std::string> args = c.tovix;
  args.push_back("in.png");
  const test::RunResult t = test::RunTovix(args, dir.path());
  ASSERT_EQ(t.exitCode, 0) << t.out;
  // untovix -p writes in.PNG beside the source, which it leaves alone.
  const test::RunResult u = test::RunProgram(UNTOVIX_BIN, {"-p", "in"}, dir.path());
  ASSERT_EQ(u.exitCode, 0) << u.out;
  EXPECT_EQ(test::ReadFile(dir / "in.png"), source);

  const PngFile in = ReadPng(source);
  const PngFile out = ReadPng(test::ReadFile(dir / "in.PNG"));
  ASSERT_TRUE(in.ok);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.ihdr.width, in.ihdr.width);
  EXPECT_EQ(out.ihdr.height, in.ihdr.height);
  EXPECT_EQ(out.ihdr.color_type, in.ihdr.color_type);
  if (in.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    EXPECT_EQ(out.index, in.index) << "the same palette indexes";
    ASSERT_GE(out.plte.size(), in.plte.size());
    const std::vector<test::PngRgb> kept(out.plte.begin(), out.plte.begin() + long(in.plte.size()));
    if (c.coloursExact) {
      EXPECT_EQ(kept, in.plte);
    } else {
      // Five bits a component, widened again.
      for (std::size_t i = 0; i < in.plte.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
          const int v = in.plte[i][std::size_t(k)] >> 3;
          EXPECT_EQ(kept[i][std::size_t(k)], v << 3 | v >> 2) << "entry " << i;
        }
      }
    }
  } else {
    EXPECT_EQ(out.rgb, in.rgb);
  }
  const Meta back = MetaOf(out);
  EXPECT_EQ(back.aspect, c.back.aspect);
  EXPECT_EQ(back.offs, c.back.offs);
  EXPECT_EQ(back.comment, c.back.comment);
  EXPECT_EQ(back.author, c.back.author);
  // Where nothing is lost, what went in is what comes back.
  const Meta sent = MetaOf(in);
  if (!c.chunks.empty()) {
    if (c.back.aspect) {
      EXPECT_EQ(back.aspect, sent.aspect);
    }
    if (c.back.offs) {
      EXPECT_EQ(back.offs, sent.offs);
    }
    if (c.back.comment) {
      EXPECT_EQ(back.comment, sent.comment);
    }
    if (c.back.author) {
      EXPECT_EQ(back.author, sent.author);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PngRoundTrip, ::testing::ValuesIn(kRoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovix
