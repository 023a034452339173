#include "app/find_file.h"

#include <fcntl.h>

#include <cstddef>
#include <utility>

namespace tovix {

namespace {

// ---- Characters ----

// Shift-JIS characters other than ASCII get codes above every Unicode code
// point, so that a character never equals one of the other reading. Their
// order among themselves is that of their 16-bit codes (a double-byte
// character is greater than every single-byte one).
constexpr uint32_t kSjisBase = 0x200000;
// A lead byte followed by the end of the text.
constexpr uint32_t kIncomplete = 0xFFFFFFFF;

struct Char {
  uint32_t code;
  std::size_t len;  // bytes; 0 at the end of the text
};

bool IsLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Length of the valid UTF-8 sequence at p (of a non-ASCII byte), 0 when
// there is none; stores its code point.
std::size_t DecodeUtf8(const uint8_t* p, uint32_t& cp) {
  const uint8_t b = p[0];
  std::size_t n;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
  } else {
    return 0;
  }
  uint32_t v = b & (0x7Fu >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;  // also stops at the terminator
    v = v << 6 | (p[i] & 0x3F);
  }
  if (n == 3 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) return 0;
  if (n == 4 && (v < 0x10000 || v > 0x10FFFF)) return 0;
  cp = v;
  return n;
}

// Valid UTF-8 holding at least one multi-byte sequence.
bool ReadsAsUtf8(const char* text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  bool multiByte = false;
  while (*p) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    uint32_t cp;
    std::size_t n = DecodeUtf8(p, cp);
    if (n == 0) return false;
    multiByte = true;
    p += n;
  }
  return multiByte;
}

// A zero-terminated text with its reading.
struct Text {
  const char* s;
  bool utf8;

  Char At(std::size_t pos) const {
    const auto* p = reinterpret_cast<const uint8_t*>(s) + pos;
    const uint8_t b = p[0];
    if (b == 0) return {0, 0};
    if (b < 0x80) return {b, 1};
    if (utf8) {
      uint32_t cp = 0;
      std::size_t n = DecodeUtf8(p, cp);
      return {cp, n};
    }
    if (!IsLeadByte(b)) return {kSjisBase + b, 1};
    if (p[1] == 0) return {kIncomplete, 1};
    return {kSjisBase + (uint32_t(b) << 8 | p[1]), 2};
  }
};

Text TextOf(const char* s) { return {s, ReadsAsUtf8(s)}; }

uint32_t Upper(uint32_t code) { return (code >= 'a' && code <= 'z') ? code - 'a' + 'A' : code; }

// A name's character; a lead byte at its end reads as the end of the name.
Char NameChar(const Text& name, std::size_t pos) {
  Char c = name.At(pos);
  return c.code == kIncomplete ? Char{0, 0} : c;
}

bool HasDot(const Text& name) {
  for (std::size_t pos = 0;;) {
    Char c = NameChar(name, pos);
    if (c.len == 0) return false;
    if (c.code == '.') return true;
    pos += c.len;
  }
}

// ---- Pattern tokens ----

enum class Tok { kEnd, kStar, kAny, kClass, kLiteral, kBadLead, kBadClass };

struct Token {
  Tok kind;
  uint32_t code;     // kLiteral: the character, in upper case
  std::size_t next;  // position after the token
  std::size_t body;  // kClass: position after the "["
};

Token ReadToken(const Text& pat, std::size_t pos) {
  const Char c = pat.At(pos);
  if (c.len == 0) return {Tok::kEnd, 0, pos, 0};
  if (c.code == kIncomplete) return {Tok::kBadLead, 0, pos, 0};
  const std::size_t next = pos + c.len;
  if (c.code == '*') return {Tok::kStar, 0, next, 0};
  if (c.code == '?') return {Tok::kAny, 0, next, 0};
  if (c.code != '[') return {Tok::kLiteral, Upper(c.code), next, 0};
  // A class runs to the first "]" after its first member, which is literal.
  std::size_t q = next;
  Char m = pat.At(q);
  if (m.code == '^') {
    q += m.len;
    m = pat.At(q);
  }
  for (bool first = true;; first = false) {
    if (m.len == 0 || m.code == kIncomplete) return {Tok::kBadClass, 0, pos, 0};
    q += m.len;
    if (!first && m.code == ']') return {Tok::kClass, 0, q, next};
    m = pat.At(q);
  }
}

// Whether the well-formed class whose members start at body accepts x.
bool ClassAccepts(const Text& pat, std::size_t body, uint32_t x) {
  std::size_t q = body;
  Char c = pat.At(q);
  const bool negated = c.code == '^';
  if (negated) {
    q += c.len;
    c = pat.At(q);
  }
  q += c.len;
  uint32_t prev = Upper(c.code);
  if (x == prev) return !negated;
  for (;;) {
    c = pat.At(q);
    q += c.len;
    if (c.code == ']') return negated;
    if (c.code == '-') {
      const Char d = pat.At(q);
      q += d.len;
      if (d.code == ']') return negated;  // a "-" before "]" adds nothing
      const uint32_t hi = Upper(d.code);
      if (prev <= x && x <= hi) return !negated;
      prev = hi;  // '[a-c-e]' goes on from c
    } else {
      prev = Upper(c.code);
      if (x == prev) return !negated;
    }
  }
}

// What has to follow once the tokens before patEnd have matched.
enum class Rest { kNothing, kAnything, kSomething };

// Matches the tokens before patEnd against the start of the name, with the
// name's rest as required. Each "*" is retried from its last start only, so
// the work is bounded by pattern length times name length.
bool Glob(const Text& pat, std::size_t patEnd, const Text& name, Rest rest) {
  std::size_t p = 0, n = 0;
  std::size_t starP = 0, starN = 0;
  bool haveStar = false;
  for (;;) {
    if (p == patEnd) {
      const bool nameEnded = NameChar(name, n).len == 0;
      if (rest == Rest::kAnything || (rest == Rest::kNothing) == nameEnded) return true;
    } else {
      const Token t = ReadToken(pat, p);
      if (t.kind == Tok::kStar) {
        haveStar = true;
        starP = p = t.next;
        starN = n;
        continue;
      }
      const Char c = NameChar(name, n);
      if (c.len != 0) {
        const uint32_t x = Upper(c.code);
        if (t.kind == Tok::kAny || (t.kind == Tok::kLiteral && t.code == x) ||
            (t.kind == Tok::kClass && ClassAccepts(pat, t.body, x))) {
          p = t.next;
          n += c.len;
          continue;
        }
      }
    }
    if (!haveStar) return false;
    const Char skipped = NameChar(name, starN);
    if (skipped.len == 0) return false;
    starN += skipped.len;
    n = starN;
    p = starP;
  }
}

int16_t MatchTexts(const Text& pat, const Text& name) {
  // A malformed token can only be the last one, as it runs to the end of the
  // pattern. Nothing can match then; the pattern counts as malformed when a
  // way through the tokens before it reaches it (a class only with a name
  // character left to test), just as a left-to-right match would find it.
  std::size_t pos = 0;
  for (;;) {
    const Token t = ReadToken(pat, pos);
    if (t.kind == Tok::kEnd) return Glob(pat, pos, name, Rest::kNothing) ? kMatch : kNoMatch;
    if (t.kind == Tok::kBadLead)
      return Glob(pat, pos, name, Rest::kAnything) ? kMalformedPattern : kNoMatch;
    if (t.kind == Tok::kBadClass)
      return Glob(pat, pos, name, Rest::kSomething) ? kMalformedPattern : kNoMatch;
    pos = t.next;
  }
}

// ---- Enumeration ----

std::string Prefix(const FindFileState& st) {
  return st.searchSpec.substr(0, st.searchSpec.size() - 3);  // without "*.*"
}

// Whether a name the directory holds matches the enumeration's pattern.
bool NameMatches(const FindFileState& st, const char* name) {
  const Text pattern{st.namePattern.c_str(), st.utf8};
  Text text = TextOf(name);
  std::string dotted;
  if (st.trailingDot && !HasDot(text)) {
    dotted = std::string(name) + '.';
    text.s = dotted.c_str();
  }
  return MatchTexts(pattern, text) == kMatch;
}

int16_t Scan(std::string& result, FindFileState& st) {
  if (const std::string* name = platform::DirNext(st.searchRecord)) {
    result = Prefix(st) + *name;
    st.foundAny = true;
    return kFindMatch;
  }
  platform::DirClose(st.searchRecord);
  st.dir.reset();  // the files found hold it as long as they need it
  return st.foundAny ? kFindNoMore : kFindNothing;
}

}  // namespace

PathAt FoundAt(const FindFileState& state, const std::string& result) {
  // The prefix as the user typed it, "\" and all, is as long as the one kept.
  return PathAt(state.dir, result, Prefix(state).size());
}

int16_t MatchPattern(const char* pattern, const char* name) {
  return MatchTexts(TextOf(pattern), TextOf(name));
}

int16_t FindFile(FindFileState& st, std::string& result, const char* pattern) {
  if (!pattern) {
    if (!st.hasWild || st.exactName) {
      st.dir.reset();
      return kFindNoMore;
    }
    return Scan(result, st);
  }

  platform::DirClose(st.searchRecord);
  st.foundAny = st.hasWild = st.trailingDot = st.exactName = false;
  st.searchSpec.clear();
  st.namePattern.clear();
  st.dir.reset();
  st.listError = 0;

  const Text pat = TextOf(pattern);
  std::size_t nameStart = 0;
  for (std::size_t pos = 0;;) {
    const Char c = pat.At(pos);
    if (c.len == 0) break;
    if (c.code == kIncomplete) return kFindBadPattern;
    pos += c.len;
    if (c.code == '/' || c.code == '\\') nameStart = pos;
  }

  std::string prefix;
  for (std::size_t pos = 0; pos < nameStart;) {
    const Char c = pat.At(pos);
    if (c.code == '\\') {
      prefix += '/';
    } else {
      prefix.append(pattern + pos, c.len);
    }
    pos += c.len;
  }
  uint32_t last = 0;
  for (std::size_t pos = nameStart;;) {
    const Char c = pat.At(pos);
    if (c.len == 0) break;
    if (c.code >= 'a' && c.code <= 'z') {
      st.namePattern += char(Upper(c.code));
    } else {
      st.namePattern.append(pattern + pos, c.len);
    }
    if (c.code == '*' || c.code == '?' || c.code == '[') st.hasWild = true;
    last = c.code;
    pos += c.len;
  }
  st.trailingDot = last == '.';
  st.utf8 = pat.utf8;
  st.searchSpec = prefix + "*.*";

  // Everything below is looked up through this one descriptor.
  if (const int err = platform::OpenDirectory(prefix, st.dir); err != 0) {
    st.listError = err;
    return platform::DirErrorOf(err);
  }
  const int dirFd = st.dir ? st.dir->fd() : AT_FDCWD;

  // A name on disk may hold "*", "?" or "[" ('image[1].bmp'); one that is
  // typed exactly is taken as it is, as the only match. This also settles
  // which file a plain name means when several differ only in case.
  const char* namePart = pattern + nameStart;
  if (namePart[0] != '\0' && namePart[0] != '.') {
    if (platform::IsRegularFile(dirFd, namePart)) {
      st.exactName = true;
      st.foundAny = true;
      result = prefix + namePart;
      return kFindMatch;
    }
  }

  const auto matches = [&](const char* name) { return NameMatches(st, name); };
  if (const int16_t err = platform::DirOpen(st.searchRecord, dirFd, matches, st.listError); err != 0) return err;
  return Scan(result, st);
}

}  // namespace tovix
