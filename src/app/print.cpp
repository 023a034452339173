#include "app/print.h"

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <libintl.h>

#include "app/shown.h"
#include "app/texts.h"
#include "common/mem.h"
#include "common/sjis_utf8.h"

namespace tovix {

namespace {
std::FILE* g_msgOut = nullptr;
bool g_utf8 = false;  // messages in UTF-8 rather than Shift-JIS
// Each thread that prints has its own: a worker converting a file beside the
// main thread prints about its file into its buffer.
thread_local const char* t_subject = nullptr;  // the file messages are about, or null
thread_local bool t_counterOpen = false;       // the counter's line has no line break yet
thread_local MessageBuffer* t_buffer = nullptr;  // where this thread's messages go; null: MsgOut()
thread_local unsigned long t_shortagesBefore = 0;  // ShortagesSeen() when t_buffer was set

bool IsAscii(const char* text) {
  for (; *text; ++text) {
    if (uint8_t(*text) >= 0x80) return false;
  }
  return true;
}

// The text as the user reads it, in buffer when it is converted: its
// translation where the catalogue of the user's language has one (the
// catalogue's own memory), else the text itself in the encoding messages
// are written in.
const char* InLocaleInto(const char* sjis, std::array<char, kLocaleTextCap>& buffer) {
  if (IsAscii(sjis)) return sjis;
  SjisToUtf8(sjis, buffer.data(), buffer.size());
  // The msgid itself comes back where there is no translation.
  const char* translated = dgettext(kMessageDomain, buffer.data());
  if (translated != buffer.data()) return translated;
  return g_utf8 ? buffer.data() : sjis;
}

// One for the formats, one for InLocale: a Print takes one of each.
thread_local std::array<char, kLocaleTextCap> t_format;
thread_local std::array<char, kLocaleTextCap> t_argument;
}  // namespace

void SetMessagesUtf8(bool utf8) { g_utf8 = utf8; }

bool MessagesUtf8() { return g_utf8; }

const char* InLocale(const char* sjisMessage) { return InLocaleInto(sjisMessage, t_argument); }

std::string FormatMessage(const Message& message) { return FormatWith(TextOf(message.id), message); }

std::string FormatWith(const char* format, const Message& message) {
  if (!format) return {};
  std::array<char, kLocaleTextCap> buffer;
  const char* text = InLocaleInto(format, buffer);
  std::string out;
  std::size_t next = 0;
  for (const char* p = text; *p;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }
    while (*p && std::strchr("-+ #0", *p)) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    const char* length = p;
    while (*p == 'l' || *p == 'h' || *p == 'z' || *p == 'j') ++p;
    const char conversion = *p;
    if (!conversion) break;
    ++p;
    // The flags and width as written, the length of the value passed.
    std::string directive(start, length);
    char piece[128];
    if (conversion == 's') {
      // A name as names are shown: control bytes in it would act on the terminal.
      const std::string shown = message.detailIs == Detail::kName ? Shown(message.detail) : message.detail;
      const char* detail = shown.c_str();
      directive += 's';
      const int n = std::snprintf(nullptr, 0, directive.c_str(), detail);
      if (n > 0) {
        std::string formatted(std::size_t(n) + 1, '\0');
        std::snprintf(formatted.data(), formatted.size(), directive.c_str(), detail);
        out.append(formatted.data(), std::size_t(n));
      }
      continue;
    }
    const int64_t value = next < std::size(message.args) ? message.args[next] : 0;
    ++next;
    if (conversion == 'd' || conversion == 'i') {
      directive += "lld";
      std::snprintf(piece, sizeof piece, directive.c_str(), static_cast<long long>(value));
    } else if (std::strchr("uxXo", conversion)) {
      directive += "ll";
      directive += conversion;
      std::snprintf(piece, sizeof piece, directive.c_str(), static_cast<unsigned long long>(value));
    } else {
      // No message holds another conversion: it is shown as written.
      out.append(start, p);
      continue;
    }
    out += piece;
  }
  return out;
}

std::FILE* MsgOut() { return g_msgOut ? g_msgOut : stdout; }

void SetMsgOut(std::FILE* out) {
  g_msgOut = out;
  t_counterOpen = false;
}

void Print(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  VPrint(format, args);
  va_end(args);
}

void VPrint(const char* format, std::va_list args) {
  const char* text = InLocaleInto(format, t_format);
  if (!t_buffer) {
    std::vfprintf(MsgOut(), text, args);
    return;
  }
  // What comes after a shortage may differ from the file converted alone.
  if (ShortagesSeen() != t_shortagesBefore) t_buffer->Hold();
  // Most messages fit the first try; a longer one is formatted again.
  char small[512];
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, text, again);
  va_end(again);
  if (n < 0) return;
  if (std::size_t(n) < sizeof small) {
    t_buffer->Append(std::string_view(small, std::size_t(n)));
    return;
  }
  std::string large(std::size_t(n) + 1, '\0');
  std::vsnprintf(large.data(), large.size(), text, args);
  large.pop_back();
  t_buffer->Append(large);
}

MessageSubject::MessageSubject(const char* name) : previous_(t_subject) { t_subject = name; }

MessageSubject::~MessageSubject() {
  EndCounterLine();
  t_subject = previous_;
}

void PrintAbout(const char* format, ...) {
  EndCounterLine();
  // The name as shown: control bytes in it would act on the terminal.
  if (t_subject) Print(kFileLead, Shown(t_subject).c_str());
  std::va_list args;
  va_start(args, format);
  VPrint(format, args);
  va_end(args);
}

std::string SystemReason(int err) {
  char buf[256];
  // The GNU strerror_r, which may hand back a text of its own instead of buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return text ? std::string(text) : std::string();
}

namespace {

// format (a message of the texts above) with its arguments, and then the
// system's reason for err before the line break that ends it.
std::string WithReason(int err, const char* format, std::va_list args) {
  const char* text = InLocaleInto(format, t_format);
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, text, again);
  va_end(again);
  if (n < 0) return {};
  std::string line(std::size_t(n) + 1, '\0');
  std::vsnprintf(line.data(), line.size(), text, args);
  line.resize(std::size_t(n));
  if (err == 0) return line;  // no reason known: the message as it is
  const bool ended = !line.empty() && line.back() == '\n';
  if (ended) line.pop_back();
  line += ": " + SystemReason(err);
  if (ended) line += '\n';
  return line;
}

}  // namespace

void PrintWhy(int err, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string line = WithReason(err, format, args);
  va_end(args);
  Print("%s", line.c_str());
}

void PrintAboutWhy(int err, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string line = WithReason(err, format, args);
  va_end(args);
  PrintAbout("%s", line.c_str());
}

void PrintProgress(int y) {
  Print(kProgress, y);
  t_counterOpen = true;
}

void EndCounterLine() {
  if (!t_counterOpen) return;
  Print("\n");
  t_counterOpen = false;
}

MessagesInto::MessagesInto(MessageBuffer& buffer) : previous_(t_buffer), previousShortages_(t_shortagesBefore) {
  t_buffer = &buffer;
  t_shortagesBefore = ShortagesSeen();
}

MessagesInto::~MessagesInto() {
  t_buffer = previous_;
  t_shortagesBefore = previousShortages_;
}

void PrintBytes(std::string_view bytes) {
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), MsgOut());
}

bool FlushMessages() {
  std::FILE* out = MsgOut();
  const bool flushed = std::fflush(out) == 0;
  return flushed && !std::ferror(out);
}

}  // namespace tovix
