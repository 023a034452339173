// The colour value a PIC holds for a pixel, worked out here from the layout
// of each depth, on its own, so that the tests check the writer and the
// decoder against it rather than against their own code.
#pragma once

#include <cstdint>

namespace tovix::test {

// The value for 8-bit green, red and blue at depth 12 (four bits each of
// green, red, blue from the top), 15 (five bits each) or 16 (the 15-bit value
// and then green's next bit); at any other depth the three bytes as they are,
// green highest.
uint32_t PicColour(int depth, uint32_t g, uint32_t r, uint32_t b);

}  // namespace tovix::test
