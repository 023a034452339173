// The input formats in one table: the names that choose each one, its
// reader, and the rules of its conversion that differ from format to format.
// What a reader says about an image (position, aspect ratio or densities,
// palette, comment, author, stored date) is in its SrcImage; the rows hold
// only what the description cannot.
//
// A format is chosen by name, from the format selector (".BMP") or from the
// extension of the input file. The names of all rows are numbered in table
// order: 0 is "*" (no extension), then TIF 1, BMP 2, RGB 3, Q0 4, PMT 5,
// PMY 6, DJP 7, PNG 8. The number travels from the command line to the
// summary line, which shows the name that chose the format ("[PMY->PIC]").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/status.h"
#include "readers/src_image.h"

namespace tovix {

// A reader's open routine returning the generic record.
using OpenImageFn = Opened<SrcImage> (*)(const PathAt& name);
// The output depth for an image of depth bits under -cN (forceDepth 0: none).
using OutDepthFn = int16_t (*)(int16_t depth, int16_t forceDepth);
// A failure for an opened image that is not converted, else Ok().
using RefuseFn = Status (*)(const SrcImage& src);

struct InputFormat {
  const char* names[2];  // selector names and extensions, upper case; the second may be null
  OpenImageFn open;      // null: recognised, but not converted
  OutDepthFn outDepth;
  RefuseFn refuse;       // null: every image that opens is converted
  PeekNeedFn peekNeed;   // what a file will hold while converted; null with open
};

// The rows, in the order that numbers their names.
extern const std::span<const InputFormat> FormatTable;

// The name numbered index, or null when there is none.
const char* FormatName(int16_t index);

// The row of the name numbered index, or null when there is none.
const InputFormat* FormatRow(int16_t index);

// The number of a name, ignoring ASCII case, from 1 on ("*" is never found).
// Returns -1 when no row has the name.
int16_t FindFormat(std::string_view name);

}  // namespace tovix
