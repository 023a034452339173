// The input formats in one table: the names that choose each one, its
// reader, and the rules of its conversion that differ from format to format.
// What a reader says about an image (position, aspect ratio or densities,
// palette, comment, author, stored date) is in its SrcImage; the rows hold
// only what the description cannot.
//
// A format is chosen by name, from the format selector (".BMP") or from the
// extension of the input file: FindFormat gives its row together with the
// name that chose it (FormatChoice), and the two travel on to the summary
// line, which shows that name ("[PMY->PIC]"), one of the row's two where it
// has two.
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
  const char* names[3];  // selector names and extensions, upper case; the later ones may be null
  OpenImageFn open;      // null: recognised, but not converted
  OutDepthFn outDepth;
  RefuseFn refuse;       // null: every image that opens is converted
  PeekNeedFn peekNeed;   // what a file will hold while converted; null with open
};

// The rows: first "*", the format of a name without an extension, then TIF,
// BMP, RGB (Q0), PMT (PMY), DJP, PNG, GIF, WEBP and JPG (JPEG).
extern const std::span<const InputFormat> FormatTable;

// A format as a name chose it: its row, and the name as the row spells it.
struct FormatChoice {
  const InputFormat* row = nullptr;  // null: no name chose a format
  const char* name = nullptr;        // one of row->names; null without a row

  explicit operator bool() const { return row != nullptr; }
  bool operator==(const FormatChoice&) const = default;
};

// The format a name chooses, ignoring ASCII case; none when no row has the
// name ("*" is never found: no name chooses the format of no extension).
FormatChoice FindFormat(std::string_view name);

// The format of a name without an extension: the row "*", recognised and
// not converted.
FormatChoice NoExtensionFormat();

}  // namespace tovix
