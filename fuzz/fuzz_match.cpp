// MatchPattern on arbitrary pattern and name bytes (input: the pattern, a 00
// byte, the name). Besides ending cleanly with one of its three results, it
// is compared with a plain left-to-right matcher written from the matching
// rules: "*" tried at every position with its rest, "?" one character,
// "[...]" a class read as it is met, ASCII letters in upper case on both
// sides. Each text is read by characters as MatchPattern reads it: UTF-8
// when it is valid UTF-8 with a multi-byte sequence, else Shift-JIS. A UTF-8
// text is not compared with a Shift-JIS text that has bytes above 0x7F,
// since their characters are of two different sets.
#include <array>
#include <cstring>
#include <string>

#include "app/find_file.h"
#include "fuzz_support.h"

using namespace tovix;

namespace {

constexpr std::size_t kMaxText = 128;

bool IsLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Valid UTF-8 holding a multi-byte sequence: the matcher then reads the
// text as UTF-8, which the rules here do not describe.
bool LooksUtf8(const std::string& s) {
  bool multi = false;
  for (std::size_t i = 0; i < s.size();) {
    const uint8_t b = uint8_t(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t v = b & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) {
      if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
      v = v << 6 | (uint8_t(s[i + k]) & 0x3F);
    }
    if (n == 3 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) return false;
    if (n == 4 && (v < 0x10000 || v > 0x10FFFF)) return false;
    multi = true;
    i += n;
  }
  return multi;
}

constexpr uint32_t kIncomplete = 0xFFFFFFFF;  // a lead byte before the end

struct Ch {
  uint32_t code;    // 0 at the end
  std::size_t len;  // 0 at the end
};

uint32_t Up(uint32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// A text and how its characters are read.
struct Text {
  const std::string& s;
  bool utf8;
};

Ch At(const Text& t, std::size_t i) {
  const std::string& s = t.s;
  if (i >= s.size()) return {0, 0};
  const uint8_t b = uint8_t(s[i]);
  if (b < 0x80) return {Up(b), 1};
  if (t.utf8) {  // valid: checked before
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    uint32_t v = b & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) v = v << 6 | (uint8_t(s[i + k]) & 0x3F);
    return {v + 0x100000, n};  // above every Shift-JIS code
  }
  if (!IsLead(b)) return {b, 1};
  if (i + 1 >= s.size()) return {kIncomplete, 1};
  return {uint32_t(b) << 8 | uint8_t(s[i + 1]), 2};
}

// A name character: a lead byte at the end reads as the end of the name.
Ch NameAt(const Text& t, std::size_t i) {
  Ch c = At(t, i);
  return c.code == kIncomplete ? Ch{0, 0} : c;
}

bool HasHighBytes(const std::string& s) {
  for (char c : s)
    if (uint8_t(c) >= 0x80) return true;
  return false;
}

class Matcher {
 public:
  Matcher(const Text& pat, const Text& name) : pat_(pat), name_(name) {}

  int Match(std::size_t p, std::size_t n) {
    int& memo = memo_[p][n];
    if (memo == kUnknown) memo = Compute(p, n);
    return memo;
  }

 private:
  static constexpr int kUnknown = 1;

  // The class after "[" at p, for x: 1 accepted, 0 refused, -1 malformed;
  // end receives the position after its "]".
  int Class(std::size_t p, uint32_t x, std::size_t& end) {
    Ch c = At(pat_, p);
    bool negated = false;
    if (c.code == '^') {
      negated = true;
      p += c.len;
      c = At(pat_, p);
    }
    if (c.len == 0 || c.code == kIncomplete) return -1;
    p += c.len;
    bool accepted = x == c.code;
    uint32_t prev = c.code;
    while (!accepted) {
      c = At(pat_, p);
      if (c.len == 0 || c.code == kIncomplete) return -1;
      p += c.len;
      if (c.code == ']') {
        end = p;
        return negated ? 1 : 0;
      }
      if (c.code == '-') {
        Ch d = At(pat_, p);
        if (d.len == 0 || d.code == kIncomplete) return -1;
        p += d.len;
        if (d.code == ']') {
          end = p;
          return negated ? 1 : 0;
        }
        if (prev <= x && x <= d.code) accepted = true;
        prev = d.code;
      } else {
        prev = c.code;
        if (x == c.code) accepted = true;
      }
    }
    // The rest of the class up to the next "]" is passed over.
    for (;;) {
      c = At(pat_, p);
      if (c.len == 0 || c.code == kIncomplete) return -1;
      p += c.len;
      if (c.code == ']') break;
    }
    end = p;
    return negated ? 0 : 1;
  }

  int Compute(std::size_t p, std::size_t n) {
    for (;;) {
      const Ch pc = At(pat_, p);
      if (pc.code == kIncomplete) return -1;
      if (pc.len == 0) return NameAt(name_, n).len == 0 ? 0 : -2;
      if (pc.code == '*') {
        for (;;) {
          const int r = Match(p + 1, n);
          if (r == 0 || r == -1) return r;
          const Ch x = NameAt(name_, n);
          if (x.len == 0) return -2;
          n += x.len;
        }
      }
      const Ch x = NameAt(name_, n);
      if (pc.code == '?') {
        if (x.len == 0) return -2;
      } else if (pc.code == '[') {
        if (x.len == 0) return -2;
        std::size_t end = 0;
        const int r = Class(p + 1, x.code, end);
        if (r < 0) return -1;
        if (r == 0) return -2;
        p = end;
        n += x.len;
        continue;
      } else if (x.code != pc.code) {
        return -2;
      }
      p += pc.len;
      n += x.len;
    }
  }

  const Text pat_;
  const Text name_;
  std::array<std::array<int, kMaxText + 1>, kMaxText + 1> memo_ = [] {
    std::array<std::array<int, kMaxText + 1>, kMaxText + 1> m{};
    for (auto& row : m) row.fill(kUnknown);
    return m;
  }();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const std::size_t patLen = strnlen(text, size);
  std::string pattern(text, patLen);
  std::string name;
  if (patLen < size) name.assign(text + patLen + 1, strnlen(text + patLen + 1, size - patLen - 1));
  if (pattern.size() > kMaxText || name.size() > kMaxText) return 0;

  const int16_t got = MatchPattern(pattern.c_str(), name.c_str());
  fuzz::Check(got == kMatch || got == kNoMatch || got == kMalformedPattern, "a result outside 0, -1, -2");
  const Text pat{pattern, LooksUtf8(pattern)};
  const Text nam{name, LooksUtf8(name)};
  if (pat.utf8 != nam.utf8 && HasHighBytes(pat.utf8 ? name : pattern)) return 0;
  const int want = Matcher(pat, nam).Match(0, 0);
  if (got != want)
    fuzz::Fail("MatchPattern gives " + std::to_string(got) + ", the rules give " + std::to_string(want));
  return 0;
}
