#include "platform/text_codec.h"

#include <iconv.h>

#include <cerrno>

namespace tovix::platform {

namespace {

// An open converter, closed when it goes.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != iconv_t(-1); }

  // Converts as much of in as it can onto the end of out; returns false at a
  // character it cannot convert (or cannot read), in then pointing at it.
  bool Run(std::string_view& in, std::string& out) {
    char* ip = const_cast<char*>(in.data());
    std::size_t il = in.size();
    while (il > 0) {
      char buf[1024];
      char* op = buf;
      std::size_t ol = sizeof buf;
      const std::size_t r = iconv(cd_, &ip, &il, &op, &ol);
      out.append(buf, std::size_t(op - buf));
      if (r == std::size_t(-1) && errno != E2BIG) {
        in = std::string_view(ip, il);
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        return false;
      }
    }
    in = {};
    return true;
  }

 private:
  iconv_t cd_;
};

// Bytes of the UTF-8 sequence that text begins with, 1 for a byte that
// begins none; a sequence cut short by the end of the text is what is left.
std::size_t Utf8Length(std::string_view text) {
  const uint8_t lead = uint8_t(text[0]);
  std::size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 1;
  if (lead >= 0xF5) n = 1;
  if (n > text.size()) n = text.size();
  for (std::size_t i = 1; i < n; ++i) {
    if ((uint8_t(text[i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// Valid UTF-8 with at least one multi-byte sequence.
bool ReadsAsUtf8(std::string_view text) {
  bool multi = false;
  while (!text.empty()) {
    if (uint8_t(text[0]) < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    const std::size_t n = Utf8Length(text);
    if (n < 2) return false;
    // Utf8Length lets a sequence cut short by the end of the text pass.
    const uint8_t lead = uint8_t(text[0]);
    if (n != (lead >= 0xF0 ? 4u : lead >= 0xE0 ? 3u : 2u)) return false;
    multi = true;
    text.remove_prefix(n);
  }
  return multi;
}

// Bytes of the Shift-JIS character that text begins with: 2 for a lead
// byte and a byte that may follow one, else 1.
std::size_t SjisLength(std::string_view text) {
  const uint8_t lead = uint8_t(text[0]);
  const bool isLead = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
  if (!isLead || text.size() < 2) return 1;
  const uint8_t trail = uint8_t(text[1]);
  return (trail >= 0x40 && trail <= 0xFC && trail != 0x7F) ? 2 : 1;
}

}  // namespace

std::string ToShiftJis(std::string_view text, TextFrom from) {
  if (from == TextFrom::kLatin1OrUtf8) from = ReadsAsUtf8(text) ? TextFrom::kUtf8 : TextFrom::kLatin1;
  std::string out;
  Converter conv("CP932", from == TextFrom::kUtf8 ? "UTF-8" : "ISO-8859-1");
  if (!conv.ok()) {
    // Without a converter only ASCII is known for certain.
    for (char c : text) out += uint8_t(c) < 0x80 ? c : '?';
    return out;
  }
  while (!conv.Run(text, out)) {
    out += '?';
    text.remove_prefix(from == TextFrom::kUtf8 ? Utf8Length(text) : 1);
  }
  return out;
}

std::string ShiftJisToUtf8(std::string_view text) {
  std::string out;
  Converter conv("UTF-8", "CP932");
  if (!conv.ok()) {
    for (char c : text) out += uint8_t(c) < 0x80 ? std::string(1, c) : std::string("\xEF\xBF\xBD");
    return out;
  }
  while (!conv.Run(text, out)) {
    out += "\xEF\xBF\xBD";
    text.remove_prefix(SjisLength(text));
  }
  return out;
}

}  // namespace tovix::platform
