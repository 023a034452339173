// ASCII letter case: names, extensions and option letters match in either
// case. Texts are compared byte by byte and only the bytes 'a' to 'z' fold.
#pragma once

#include <cstddef>
#include <string_view>

namespace tovix {

// c in upper case when it is an ASCII lower-case letter, else c itself.
constexpr char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// True when a and b have the same length and differ at most in the case of
// ASCII letters.
constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

}  // namespace tovix
