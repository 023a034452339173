// The pixel tests of the run finder's row layouts and its chain step search
// against the plain pixel reads they stand in for, on rows of every width up
// to 40 with the bytes around them set as the encoder leaves them
// (anything): runs that end anywhere, also across the SIMD steps and at the
// row's last pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/simd.h"
#include "pic/pic_format.h"
#include "pic/run_finder.h"
#include "support/test_support.h"

namespace tovix {
namespace {

// A row of a layout in a buffer with the layout's bytes before and behind
// it, those bytes all `around`.
template <class L>
struct Row {
  Row(int width, uint8_t around) : bytes(L::kLead + L::Offset(width) + L::kSlack, around) {}
  uint8_t* pixels() { return bytes.data() + L::kLead; }
  std::vector<uint8_t> bytes;
};

// Stores colour v at pixel x in the layout's form.
void Put(pic::run_finder::Layout8, uint8_t* row, int x, uint32_t v) { row[x] = uint8_t(v); }
void Put(pic::run_finder::Layout16, uint8_t* row, int x, uint32_t v) {
  const uint16_t h = uint16_t(v);
  std::memcpy(row + 2 * x, &h, sizeof h);
}
void Put(pic::run_finder::Layout24, uint8_t* row, int x, uint32_t v) {
  row[3 * x] = uint8_t(v >> 16);  // G, R, B
  row[3 * x + 1] = uint8_t(v >> 8);
  row[3 * x + 2] = uint8_t(v);
}

// Colours of the layout none of whose bytes is 0xEE, the filler around the
// rows below (so that only an answer of the pixels themselves can match).
uint32_t Colour(pic::run_finder::Layout8, std::mt19937& rng) { return rng() % 0xEE; }
uint32_t Colour(pic::run_finder::Layout16, std::mt19937& rng) {
  const uint32_t lo = rng() % 0xEE, hi = rng() % 0xEE;
  return hi << 8 | lo;
}
uint32_t Colour(pic::run_finder::Layout24, std::mt19937& rng) {
  return (rng() % 0xEE) << 16 | (rng() % 0xEE) << 8 | (rng() % 0xEE);
}

// What each pattern puts in a row of width pixels, from three colours:
// runs of random lengths (up to twice a SIMD step), runs of one to three
// pixels of two colours (several edges of a colour among five pixels), one
// run over the whole row, a different colour at each pixel, and one run
// ending at each column in turn (given by `end`).
enum class Pattern { kRandomRuns, kShortRuns, kOneRun, kAllDifferent, kRunToEnd };

template <class L>
std::vector<uint32_t> Colours(Pattern p, int width, int end, std::mt19937& rng) {
  const uint32_t pool[3] = {Colour(L{}, rng), Colour(L{}, rng), Colour(L{}, rng)};
  std::vector<uint32_t> px(std::size_t(width), pool[0]);
  switch (p) {
    case Pattern::kRandomRuns:
      for (int x = 0; x < width;) {
        const uint32_t c = pool[rng() % 3];
        for (int n = 1 + int(rng() % 33); n > 0 && x < width; --n) px[std::size_t(x++)] = c;
      }
      break;
    case Pattern::kShortRuns:
      for (int x = 0; x < width;) {
        const uint32_t c = pool[rng() % 2];
        for (int n = 1 + int(rng() % 3); n > 0 && x < width; --n) px[std::size_t(x++)] = c;
      }
      break;
    case Pattern::kOneRun:
      break;
    case Pattern::kAllDifferent:
      for (int x = 0; x < width; ++x) px[std::size_t(x)] = pool[x % 3] ^ uint32_t(x & 1);
      break;
    case Pattern::kRunToEnd:
      for (int x = end; x < width; ++x) px[std::size_t(x)] = pool[1];
      break;
  }
  return px;
}

template <class L>
void CheckRow(const std::vector<uint32_t>& px, const std::string& what) {
  const int width = int(px.size());
  // The bytes around the row are the filler, or as many pixels of the
  // colour of the pixel next to them as fit (like), or one such pixel on
  // each side and the filler beyond it (one), so that a step that reads
  // past the row finds its colour, and its colour only in part of what it
  // reads.
  const int lead = int(L::kLead / L::Offset(1)), slack = int(L::kSlack / L::Offset(1));
  for (int like : {0, std::max(lead, slack), 1}) {
    SCOPED_TRACE(what + ", " + std::to_string(like) + " pixels around the row like its end pixels");
    Row<L> row(width, 0xEE);
    uint8_t* p = row.pixels();
    for (int x = 0; x < width; ++x) Put(L{}, p, x, px[std::size_t(x)]);
    for (int x = -std::min(like, lead); x < 0; ++x) Put(L{}, p, x, px.front());
    for (int x = width; x < width + std::min(like, slack); ++x) Put(L{}, p, x, px.back());
    const auto outsideHas = [&](int c, uint32_t col) {
      return c < 0 ? -c <= like && px.front() == col : c - width < like && px.back() == col;
    };
    for (int x = 0; x < width; ++x) ASSERT_EQ(L::Get(p, x), px[std::size_t(x)]) << "pixel " << x;

    for (int x = 0; x + 1 < width; ++x)
      ASSERT_EQ(L::NextDiffers(p, x), px[std::size_t(x + 1)] != px[std::size_t(x)]) << "pixel " << x;

    std::vector<uint32_t> cols(px.begin(), px.end());  // the row's colours and one it does not have
    cols.push_back(px[0] ^ 0x01);

    // Some of the row's pixels marked, in bits of the row's size (the
    // bitmap's last row has nothing behind it); the bits behind the pixels,
    // to the end of the last byte, set.
    std::vector<std::vector<uint8_t>> marks;
    for (int density : {0, 3, 8}) {  // of eight pixels, about this many marked
      std::vector<uint8_t> bits(std::size_t(width + 7) / 8, 0);
      for (int x = 0; x < int(bits.size()) * 8; ++x) {
        if (x >= width || int(test::Mix(uint32_t(x * 131 + width)) % 8) < density) {
          bits[std::size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
      }
      marks.push_back(bits);
    }
    const auto marked = [](const std::vector<uint8_t>& bits, int c) {
      return (bits[std::size_t(c / 8)] & (0x80 >> (c % 8))) != 0;
    };

    // Where a run reaching column x with the colour col ends, as the run
    // loop asks it: the scan, and where it stops at a marked pixel, on from
    // there with that pixel's colour. Against the pixels: the run goes on
    // over its colour and over marked pixels, which give it theirs. From
    // every column whose left neighbour has the run's colour, from column 0
    // with every colour (a run from the row above goes on, whatever its
    // colour) and from the end of the row.
    for (const std::vector<uint8_t>& bits : marks) {
      const auto scanned = [&](int x, uint32_t col) {
        for (;;) {
          x = L::Scan(p, bits.data(), x, width, col);
          if (x == width || !marked(bits, x)) return x;
          col = px[std::size_t(x)];
          ++x;
        }
      };
      const auto wanted = [&](int x, uint32_t col) {
        for (; x < width; ++x) {
          if (px[std::size_t(x)] == col) continue;
          if (!marked(bits, x)) return x;
          col = px[std::size_t(x)];
        }
        return width;
      };
      for (int x = 0; x <= width; ++x) {
        const uint32_t col = x == 0 ? px[0] : px[std::size_t(x - 1)];
        ASSERT_EQ(scanned(x, col), wanted(x, col)) << "scan from " << x;
      }
      for (uint32_t col : cols) ASSERT_EQ(scanned(0, col), wanted(0, col)) << "colour " << col;
    }
    // The five pixels around every column, for each colour of the row and
    // one it does not have: never false where one of them has the colour;
    // with SIMD, true only there, or where the bytes around the row have it.
    // Their left edges, and the chain step into them with some of the row's
    // pixels marked.
    const auto edge = [&](int c, uint32_t col) {
      return c >= 0 && c < width && px[std::size_t(c)] == col && (c == 0 || px[std::size_t(c - 1)] != col);
    };
    for (int cx = 0; cx < width; ++cx) {
      for (uint32_t col : cols) {
        unsigned edges = 0;
        for (int j = 0; j < 5; ++j) edges |= unsigned(edge(cx - 2 + j, col)) << j;
        ASSERT_EQ(L::Edges5(p, cx, width, col), edges) << "column " << cx << ", colour " << col;
        for (const std::vector<uint8_t>& bits : marks) {
          const pic_format::ChainCode* want = nullptr;
          for (const pic_format::ChainCode& step : pic_format::kChainSteps) {
            const int c = cx + step.dx;
            if (edge(c, col) && !marked(bits, c)) {
              want = &step;
              break;
            }
          }
          int nx = -99, stepBits = -1;
          uint32_t code = 0;
          const bool found = pic::run_finder::FindStep<L>(p, bits.data(), cx, width, col, nx, stepBits, code);
          ASSERT_EQ(found, want != nullptr) << "column " << cx << ", colour " << col;
          if (want) {
            ASSERT_EQ(nx, cx + want->dx) << "column " << cx << ", colour " << col;
            ASSERT_EQ(stepBits, want->bits);
            ASSERT_EQ(code, want->code);
          }
        }

        bool inRow = false, outside = false;
        for (int c = cx - 2; c <= cx + 2; ++c) {
          if (c >= 0 && c < width) {
            inRow = inRow || px[std::size_t(c)] == col;
          } else {
            outside = outside || outsideHas(c, col);
          }
        }
        const bool got = L::MayHold5(p, cx, width, col);
        if (inRow) {
          ASSERT_TRUE(got) << "column " << cx << ", colour " << col;
        } else if (TOVIX_SSE2 && !outside) {
          ASSERT_FALSE(got) << "column " << cx << ", colour " << col;
        }
      }
    }
  }
}

template <class L>
class LayoutTest : public ::testing::Test {};
using Layouts = ::testing::Types<pic::run_finder::Layout8, pic::run_finder::Layout16, pic::run_finder::Layout24>;
TYPED_TEST_SUITE(LayoutTest, Layouts);

TYPED_TEST(LayoutTest, PixelTestsAnswerAsThePixelsDo) {
  using L = TypeParam;
  std::mt19937 rng(29);
  int rows = 0;
  for (int width = 1; width <= 40; ++width) {
    for (Pattern p : {Pattern::kRandomRuns, Pattern::kShortRuns, Pattern::kOneRun, Pattern::kAllDifferent}) {
      for (int n = 0; n < (p == Pattern::kRandomRuns || p == Pattern::kShortRuns ? 4 : 1); ++n) {
        CheckRow<L>(Colours<L>(p, width, 0, rng), "width " + std::to_string(width) + ", pattern " +
                                                      std::to_string(int(p)) + ", row " + std::to_string(n));
        if (::testing::Test::HasFatalFailure()) return;
        ++rows;
      }
    }
    for (int end = 1; end < width; ++end) {
      CheckRow<L>(Colours<L>(Pattern::kRunToEnd, width, end, rng),
                  "width " + std::to_string(width) + ", first run to " + std::to_string(end));
      if (::testing::Test::HasFatalFailure()) return;
      ++rows;
    }
  }
  EXPECT_EQ(rows, 40 * 10 + 40 * 39 / 2);
}

}  // namespace
}  // namespace tovix
