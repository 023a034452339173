#include "support/pic_colour.h"

#include <span>

namespace tovix::test {

namespace {

enum Component { kGreen, kRed, kBlue };

// Bits of one component, counted from its top bit: skip are passed over,
// the next bits are taken.
struct Field {
  Component component;
  int skip;
  int bits;
};

// Each depth's fields from the top of the value down.
constexpr Field k12[] = {{kGreen, 0, 4}, {kRed, 0, 4}, {kBlue, 0, 4}};
constexpr Field k15[] = {{kGreen, 0, 5}, {kRed, 0, 5}, {kBlue, 0, 5}};
constexpr Field k16[] = {{kGreen, 0, 5}, {kRed, 0, 5}, {kBlue, 0, 5}, {kGreen, 5, 1}};
constexpr Field kWhole[] = {{kGreen, 0, 8}, {kRed, 0, 8}, {kBlue, 0, 8}};

}  // namespace

uint32_t PicColour(int depth, uint32_t g, uint32_t r, uint32_t b) {
  std::span<const Field> fields = kWhole;
  if (depth == 12) fields = k12;
  if (depth == 15) fields = k15;
  if (depth == 16) fields = k16;
  const uint32_t component[3] = {g & 0xFF, r & 0xFF, b & 0xFF};
  uint32_t v = 0;
  for (const Field& f : fields)
    v = v << f.bits | (component[f.component] >> (8 - f.skip - f.bits) & ((1u << f.bits) - 1));
  return v;
}

}  // namespace tovix::test
