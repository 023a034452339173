// Input format names and the two file-name extension routines.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovix {

// Input formats by number; index 0 ("*") is only a default extension and the
// empty name ends the table.
inline constexpr std::array<const char*, 9> FormatTable = {"*",   "TIF", "BMP", "RGB", "Q0",
                                                           "PMT", "PMY", "DJP", ""};

enum FormatIndex : int16_t {
  kFormatNone = 0,
  kFormatTif = 1,
  kFormatBmp = 2,
  kFormatRgb = 3,
  kFormatQ0 = 4,
  kFormatPmt = 5,
  kFormatPmy = 6,
  kFormatDjp = 7,
};

// Looks a name up in FormatTable ignoring ASCII case, from index 1 to the
// empty end entry. Returns the index, or -1 when the name is not there.
int16_t FindFormat(std::string_view name);

// Gives the name the extension: the text after its extension dot is replaced,
// or "." and the extension are appended when it has none.
void ReplaceExt(std::string& name, std::string_view ext);

// Appends "." and the extension only when the name has no extension.
void DefaultExt(std::string& name, std::string_view ext);

// Position of the extension dot of a name, or npos when it has none. At most
// two leading dots are stepped over, then the search starts after the last
// "/" and after the last "\", byte by byte.
std::size_t FindExtDot(std::string_view name);

}  // namespace tovix
