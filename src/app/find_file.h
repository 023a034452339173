// Expansion of a file argument into the matching files, and the wildcard
// matcher behind it.
//
// Texts are read character by character. A text that is valid UTF-8 and
// holds a multi-byte sequence is read one UTF-8 character at a time;
// any other text is read as Shift-JIS: a byte from 0x81 to 0x9F or from 0xE0
// to 0xFC and the byte after it form one character, whose second byte is
// never a separator, a wildcard or a letter. ASCII letters match in either
// case.
#pragma once

#include <cstdint>
#include <string>

#include "common/path_at.h"
#include "platform/dir.h"

namespace tovix {

// Results of FindFile. Any other nonzero value is the directory's own error
// (platform::kDirNotFound, ...), its errno value in FindState.listError.
inline constexpr int16_t kFindMatch = 0;        // the result holds a match
inline constexpr int16_t kFindNoMore = 1;       // no further match
inline constexpr int16_t kFindNothing = 2;      // nothing matched at all
inline constexpr int16_t kFindBadPattern = -1;  // the pattern ends inside a double-byte character

// Results of MatchPattern.
inline constexpr int16_t kMatch = 0;
inline constexpr int16_t kMalformedPattern = -1;  // ends inside a character or an unclosed "["
inline constexpr int16_t kNoMatch = -2;

// What a first FindFile call leaves for the next calls with the same state:
// a first call abandons the enumeration the state held before.
struct FindFileState {
  std::string searchSpec;   // directory prefix as typed ("\" written "/") + "*.*"
  std::string namePattern;  // the rest of the pattern, ASCII letters in upper case
  bool hasWild = false;     // namePattern holds "*", "?" or "["
  bool trailingDot = false;  // namePattern ends with ".": names without a dot get one to match
  bool foundAny = false;    // a match has been returned since the first call
  bool exactName = false;   // the pattern named an existing file exactly; it was the only match
  bool utf8 = false;        // the pattern is read as UTF-8
  DirRef dir;               // the directory of the prefix, opened once; null for the current one
  int listError = 0;        // why the directory could not be opened or listed (errno)
  platform::DirListing searchRecord;  // the names that match, read when the enumeration starts
};

// First call (pattern given): opens the pattern's directory once and
// starts its enumeration; next call (pattern null): goes on with it. On a
// match, result gets the directory prefix of the pattern followed by the
// file's name as the directory holds it, and the result is kFindMatch. A
// pattern that names an existing regular file exactly, byte for byte, has
// that file as its only match, even when it holds wildcard characters. Only
// ordinary files are ever listed. Prints nothing.
int16_t FindFile(FindFileState& state, std::string& result, const char* pattern);

// A result of FindFile as a path below the directory the enumeration opened,
// or of the same directory with another name (the output's).
PathAt FoundAt(const FindFileState& state, const std::string& result);

// Matches the whole name against the whole pattern: "*" is any sequence of
// characters, "?" exactly one, "[...]" one character of a class with ranges
// "a-z", negation "[^...]" and a literal first member. Returns kMatch,
// kNoMatch or kMalformedPattern.
int16_t MatchPattern(const char* pattern, const char* name);

}  // namespace tovix
