/*
 * Edits a name's extension in place; both editing routines take their dot from one search, so they
 * agree on which names have an extension.
 */
#include "common/names.h"

namespace tovix {

std::size_t FindExtDot(std::string_view name) {
  std::size_t start = 0;
  if (start < name.size() && name[start] == '.') ++start;
  if (start < name.size() && name[start] == '.') ++start;
  std::size_t from = start;
  if (std::size_t p = name.rfind('/'); p != std::string_view::npos && p >= from) from = p;
  if (std::size_t p = name.rfind('\\'); p != std::string_view::npos && p >= from) from = p;
  std::size_t dot = name.rfind('.');
  // For "../pic" the last dot is at 1 but from is 2, so there is no extension.
  return (dot != std::string_view::npos && dot >= from) ? dot : std::string_view::npos;
}

void ReplaceExt(std::string& name, std::string_view ext) {
  std::size_t dot = FindExtDot(name);
  if (dot == std::string::npos) {
    name += '.';
  } else {
    name.resize(dot + 1);
  }
  name += ext;
}

void DefaultExt(std::string& name, std::string_view ext) {
  // A trailing dot counts as an extension, so "pic." stays unchanged.
  if (FindExtDot(name) != std::string::npos) return;
  name += '.';
  name += ext;
}

}  // namespace tovix
