#include "common/messages.h"

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <libintl.h>

#include "common/shown.h"

namespace tovix {

namespace {
std::FILE* g_msgOut = nullptr;
bool g_utf8 = false;  // messages in UTF-8 rather than Shift-JIS
// Each thread that prints has its own: a worker converting a file beside the
// main thread prints about its file into its buffer.
thread_local const char* t_subject = nullptr;  // the file messages are about, or null
thread_local bool t_counterOpen = false;       // the counter's line has no line break yet
thread_local MessageBuffer* t_buffer = nullptr;  // where this thread's messages go; null: MsgOut()

struct DoubleByteChar {
  uint16_t sjis;  // lead byte << 8 | trail byte, as CP932 codes them
  uint16_t code;  // its code point
};

// The double-byte characters that the messages hold, by code. A message
// with a character missing here fails the messages test.
constexpr DoubleByteChar kDoubleByteChars[] = {
    {0x8141, 0x3001}, {0x8145, 0x30FB}, {0x8149, 0xFF01}, {0x815B, 0x30FC},  // 、・！ー
    {0x8160, 0xFF5E}, {0x8169, 0xFF08}, {0x816A, 0xFF09}, {0x8250, 0xFF11},  // ～（）１
    {0x8251, 0xFF12}, {0x82A0, 0x3042}, {0x82A2, 0x3044}, {0x82A6, 0x3048},  // ２あいえ
    {0x82A8, 0x304A}, {0x82A9, 0x304B}, {0x82AA, 0x304C}, {0x82AB, 0x304D},  // おかがき
    {0x82AC, 0x304E}, {0x82AF, 0x3051}, {0x82B0, 0x3052}, {0x82B2, 0x3054},  // ぎけげご
    {0x82B3, 0x3055}, {0x82B5, 0x3057}, {0x82B6, 0x3058}, {0x82B7, 0x3059},  // さしじす
    {0x82B8, 0x305A}, {0x82B9, 0x305B}, {0x82BB, 0x305D}, {0x82BD, 0x305F},  // ずせそた
    {0x82BE, 0x3060}, {0x82BF, 0x3061}, {0x82C1, 0x3063}, {0x82C2, 0x3064},  // だちっつ
    {0x82C4, 0x3066}, {0x82C5, 0x3067}, {0x82C6, 0x3068}, {0x82C8, 0x306A},  // てでとな
    {0x82C9, 0x306B}, {0x82CB, 0x306D}, {0x82CC, 0x306E}, {0x82CD, 0x306F},  // にねのは
    {0x82CE, 0x3070}, {0x82DC, 0x307E}, {0x82DD, 0x307F}, {0x82DF, 0x3081},  // ばまみめ
    {0x82E0, 0x3082}, {0x82E6, 0x3088}, {0x82E7, 0x3089}, {0x82E8, 0x308A},  // もよらり
    {0x82E9, 0x308B}, {0x82EA, 0x308C}, {0x82ED, 0x308F}, {0x82F0, 0x3092},  // るれわを
    {0x82F1, 0x3093}, {0x8340, 0x30A1}, {0x8341, 0x30A2}, {0x8342, 0x30A3},  // んァアィ
    {0x8343, 0x30A4}, {0x8346, 0x30A7}, {0x8347, 0x30A8}, {0x8348, 0x30A9},  // イェエォ
    {0x8349, 0x30AA}, {0x834C, 0x30AD}, {0x834E, 0x30AF}, {0x8352, 0x30B3},  // オキクコ
    {0x8354, 0x30B5}, {0x8356, 0x30B7}, {0x8358, 0x30B9}, {0x8359, 0x30BA},  // サシスズ
    {0x835E, 0x30BF}, {0x835F, 0x30C0}, {0x8360, 0x30C1}, {0x8362, 0x30C3},  // タダチッ
    {0x8365, 0x30C6}, {0x8366, 0x30C7}, {0x8367, 0x30C8}, {0x836F, 0x30D0},  // テデトバ
    {0x8370, 0x30D1}, {0x8372, 0x30D3}, {0x8374, 0x30D5}, {0x8376, 0x30D7},  // パビフプ
    {0x8377, 0x30D8}, {0x8379, 0x30DA}, {0x837D, 0x30DE}, {0x8381, 0x30E1},  // ヘペマメ
    {0x8382, 0x30E2}, {0x8383, 0x30E3}, {0x8387, 0x30E7}, {0x8389, 0x30E9},  // モャョラ
    {0x838A, 0x30EA}, {0x838B, 0x30EB}, {0x838C, 0x30EC}, {0x8393, 0x30F3},  // リルレン
    {0x88B3, 0x5727}, {0x88B5, 0x6271}, {0x88C8, 0x4EE5}, {0x88CA, 0x4F4D},  // 圧扱以位
    {0x899E, 0x5FDC}, {0x89A1, 0x6A2A}, {0x89BA, 0x4E0B}, {0x89C2, 0x53EF},  // 応横下可
    {0x89E6, 0x753B}, {0x8A4F, 0x5916}, {0x8A65, 0x5404}, {0x8A67, 0x62E1},  // 画外各拡
    {0x8A6D, 0x78BA}, {0x8AB1, 0x5E72}, {0x8AB7, 0x63DB}, {0x8AF9, 0x65E2},  // 確干換既
    {0x8B50, 0x8F1D}, {0x8B74, 0x9006}, {0x8BAD, 0x5F37}, {0x8C4A, 0x7E70},  // 輝逆強繰
    {0x8C60, 0x5F62}, {0x8C87, 0x6B20}, {0x8CA9, 0x898B}, {0x8CC2, 0x500B},  // 形欠見個
    {0x8CE3, 0x5F8C}, {0x8CEA, 0x8A9E}, {0x8D4C, 0x5E83}, {0x8D73, 0x884C},  // 後語広行
    {0x8D86, 0x53F7}, {0x8D9E, 0x8FBC}, {0x8DC5, 0x6700}, {0x8DCC, 0x63A1},  // 号込最採
    {0x8DEC, 0x4F5C}, {0x8E63, 0x6B8B}, {0x8E67, 0x4F7F}, {0x8E6E, 0x59CB},  // 作残使始
    {0x8E71, 0x5B50}, {0x8E77, 0x6307}, {0x8E9E, 0x6642}, {0x8EA6, 0x793A},  // 子指時示
    {0x8EAE, 0x5F0F}, {0x8ECA, 0x5199}, {0x8ECC, 0x6368}, {0x8ED2, 0x8005},  // 式写捨者
    {0x8EE1, 0x82E5}, {0x8F49, 0x7D42}, {0x8F63, 0x7E26}, {0x8F64, 0x91CD},  // 若終縦重
    {0x8F6B, 0x7E2E}, {0x8F6F, 0x51FA}, {0x8F80, 0x6E96}, {0x8F8A, 0x6240},  // 縮出準所
    {0x8F91, 0x66F8}, {0x8FC8, 0x7701}, {0x8FE3, 0x4E0A}, {0x8FEA, 0x5834},  // 書省上場
    {0x8FEE, 0x60C5}, {0x9046, 0x8272}, {0x9056, 0x65B0}, {0x9094, 0x6570},  // 情色新数
    {0x90A7, 0x5236}, {0x90AC, 0x6210}, {0x90B6, 0x751F}, {0x90E6, 0x5148},  // 制成生先
    {0x9166, 0x7D20}, {0x919C, 0x50CF}, {0x91AB, 0x8DB3}, {0x91AE, 0x5C5E},  // 素像足属
    {0x91BD, 0x591A}, {0x91CE, 0x5BFE}, {0x91E5, 0x5927}, {0x9254, 0x63A2},  // 多対大探
    {0x925B, 0x7AEF}, {0x926C, 0x5024}, {0x926D, 0x77E5}, {0x9275, 0x7F6E},  // 端値知置
    {0x9286, 0x4E2D}, {0x92A3, 0x5F35}, {0x92B4, 0x8D85}, {0x92B7, 0x9577},  // 中張超長
    {0x92E8, 0x5B9A}, {0x9349, 0x7684}, {0x9372, 0x9014}, {0x9378, 0x5EA6},  // 定的途度
    {0x9396, 0x5F53}, {0x93AA, 0x982D}, {0x93AF, 0x540C}, {0x93C7, 0x8AAD},  // 当頭同読
    {0x93E0, 0x5185}, {0x93FA, 0x65E5}, {0x93FC, 0x5165}, {0x94AD, 0x767A},  // 内日入発
    {0x94E4, 0x6BD4}, {0x94F2, 0x98DB}, {0x954B, 0x5FC5}, {0x9557, 0x6A19},  // 比飛必標
    {0x955C, 0x8868}, {0x9573, 0x4E0D}, {0x9574, 0x4ED8}, {0x9584, 0x7B26},  // 表不付符
    {0x95A1, 0x8907}, {0x95AA, 0x5206}, {0x95CF, 0x5909}, {0x95D4, 0x8FD4},  // 複分変返
    {0x95DB, 0x4FDD}, {0x95F1, 0x5831}, {0x9696, 0x672B}, {0x96B3, 0x7121},  // 保報末無
    {0x96BC, 0x540D}, {0x96BE, 0x660E}, {0x96DA, 0x76EE}, {0x975D, 0x4F59},  // 名明目余
    {0x9765, 0x5BB9}, {0x976C, 0x69D8}, {0x9770, 0x7528}, {0x9776, 0x8981},  // 容様用要
    {0x978E, 0x843D}, {0x97A6, 0x7387}, {0x97AA, 0x7565}, {0x97CD, 0x529B},  // 落率略力
};

constexpr bool SortedByCode() {
  for (std::size_t i = 1; i < std::size(kDoubleByteChars); ++i) {
    if (kDoubleByteChars[i - 1].sjis >= kDoubleByteChars[i].sjis) return false;
  }
  return true;
}
static_assert(SortedByCode(), "the search needs the codes in ascending order");

constexpr uint32_t kReplacement = 0xFFFD;

bool IsLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

uint32_t DoubleByteCode(uint16_t sjis) {
  std::size_t lo = 0, hi = std::size(kDoubleByteChars);
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (kDoubleByteChars[mid].sjis < sjis) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < std::size(kDoubleByteChars) && kDoubleByteChars[lo].sjis == sjis ? kDoubleByteChars[lo].code
                                                                              : kReplacement;
}

// The code point at p, and how many bytes it takes.
uint32_t NextChar(const uint8_t* p, int& bytes) {
  bytes = 1;
  if (p[0] < 0x80) return p[0];
  if (p[0] >= 0xA1 && p[0] <= 0xDF) return 0xFF61 + (p[0] - 0xA1);
  if (!IsLeadByte(p[0]) || p[1] == 0) return kReplacement;
  bytes = 2;
  return DoubleByteCode(uint16_t(p[0] << 8 | p[1]));
}

// The UTF-8 bytes of code (below U+10000), in out; returns how many.
int EncodeUtf8(uint32_t code, char* out) {
  if (code < 0x80) {
    out[0] = char(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = char(0xC0 | code >> 6);
    out[1] = char(0x80 | (code & 0x3F));
    return 2;
  }
  out[0] = char(0xE0 | code >> 12);
  out[1] = char(0x80 | (code >> 6 & 0x3F));
  out[2] = char(0x80 | (code & 0x3F));
  return 3;
}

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

std::size_t SjisToUtf8(const char* sjis, char* out, std::size_t cap) {
  if (cap == 0) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(sjis);
  std::size_t n = 0;
  while (*p) {
    int bytes = 0;
    const uint32_t code = NextChar(p, bytes);
    char utf8[3];
    const int length = EncodeUtf8(code, utf8);
    if (n + std::size_t(length) >= cap) break;
    for (int i = 0; i < length; ++i) out[n++] = utf8[i];
    p += bytes;
  }
  out[n] = '\0';
  return n;
}

const char* InLocale(const char* sjisMessage) { return InLocaleInto(sjisMessage, t_argument); }

std::string FormatMessage(const Message& message) {
  if (!message.format) return {};
  std::array<char, kLocaleTextCap> buffer;
  const char* text = InLocaleInto(message.format, buffer);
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

void MessageBuffer::Append(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_.append(bytes);
}

void MessageBuffer::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_ == std::string::npos) held_ = bytes_.size();
}

std::size_t MessageBuffer::CopyFrom(std::size_t from, std::string& out, bool uptoHold) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t end = uptoHold && held_ < bytes_.size() ? held_ : bytes_.size();
  if (from < end) out.append(bytes_, from, end - from);
  return from < end ? end : from;
}

void MessageBuffer::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_.clear();
  held_ = std::string::npos;
}

MessagesInto::MessagesInto(MessageBuffer& buffer) : previous_(t_buffer) { t_buffer = &buffer; }

MessagesInto::~MessagesInto() { t_buffer = previous_; }

void HoldMessagesFromHere() {
  if (t_buffer) t_buffer->Hold();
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
