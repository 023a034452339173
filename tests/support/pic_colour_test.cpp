#include "support/pic_colour.h"

#include <gtest/gtest.h>

namespace tovix::test {
namespace {

struct ColourCase {
  int depth;
  uint32_t g, r, b;
  uint32_t value;
};

// Worked values: each component alone at its full value and at the lowest
// bit that still counts, so that every field is seen in its place.
TEST(PicColour, PacksEachDepthsFields) {
  const ColourCase kCases[] = {
      {12, 0xFF, 0, 0, 0xF00},     {12, 0, 0xFF, 0, 0x0F0},       {12, 0, 0, 0xFF, 0x00F},
      {12, 0x10, 0x20, 0x30, 0x123}, {12, 0x0F, 0x0F, 0x0F, 0},
      {15, 0xFF, 0, 0, 0x7C00},    {15, 0, 0xFF, 0, 0x03E0},      {15, 0, 0, 0xFF, 0x001F},
      {15, 0x08, 0x10, 0x18, 0x0443}, {15, 0x07, 0x07, 0x07, 0},
      {16, 0xF8, 0, 0, 0xF800},    {16, 0, 0xF8, 0, 0x07C0},      {16, 0, 0, 0xF8, 0x003E},
      {16, 0x04, 0, 0, 0x0001},    {16, 0xFC, 0, 0, 0xF801},      {16, 0x03, 0x07, 0x07, 0},
      {24, 0x12, 0x34, 0x56, 0x123456}, {8, 0, 0, 0x9A, 0x9A},   {4, 0, 0, 0x0C, 0x0C},
  };
  for (const ColourCase& c : kCases)
    EXPECT_EQ(PicColour(c.depth, c.g, c.r, c.b), c.value)
        << "depth " << c.depth << ", green " << c.g << ", red " << c.r << ", blue " << c.b;
}

TEST(PicColour, TakesOnlyTheLowByteOfEachComponent) {
  EXPECT_EQ(PicColour(24, 0x1FF, 0x200, 0x301), 0xFF0001u);
  EXPECT_EQ(PicColour(15, 0x1FF, 0x200, 0x301), 0x7C00u);
}

}  // namespace
}  // namespace tovix::test
