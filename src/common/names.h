// The file-name extension routines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovix {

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
