/*
 * Builds the inputs of the conversion tests in memory and moves them in and out of a test
 * directory. A picture is generated once as raster pixels, with a palette when indexed, and can
 * then be serialised as BMP, PMT, DJP or bare RGB, so one set of expected pixels serves several
 * containers. Convert writes such a file and runs the tool on it; HeaderOf and CommentOf read the
 * resulting PIC header back. The remaining helpers set and read file times and spell the progress
 * counter.
 */
#include "convert/convert_test_util.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <stdexcept>

#include <gtest/gtest.h>

namespace tovix::test {

namespace {

// The value behind pixel (x, y): runs of 1 to 6 pixels whose edges drift
// by -2..2 pixels from one row to the next, and every eighth row of single
// pixels.
uint32_t PatternValue(int x, int y, uint32_t seed) {
  if (y % 8 == 5) return Mix(uint32_t(y * 4099 + x) ^ seed);
  // Rows come in groups of three that share a drift and a base, shifted by 0, drift and 2 * drift
  // pixels.
  const int drift = int(Mix(uint32_t(y / 3) + seed) % 5) - 2;
  const int col = x + drift * (y % 3);
  // Subtracting 5 first makes the division round down for negative columns: -1 gives -1 and -7
  // gives -2. Plain truncation would send -5..5 to 0 and make a run of 11.
  return Mix(uint32_t((col < 0 ? col - 5 : col) / 6 + (y / 3) * 977) ^ (seed * 31));
}

void Put16(std::string& s, uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
  // Low half first, so 0x12345678 comes out as 78 56 34 12.
  Put16(s, uint16_t(v));
  Put16(s, uint16_t(v >> 16));
}

uint8_t R(uint32_t c) { return uint8_t(c >> 16); }
uint8_t G(uint32_t c) { return uint8_t(c >> 8); }
uint8_t B(uint32_t c) { return uint8_t(c); }

std::string PaletteRgb(const TestImage& img) {
  std::string s(reinterpret_cast<const char*>(img.palette.data()), img.palette.size());
  // Missing entries become black, so the pixel data after the palette starts at a fixed distance.
  s.resize(768, '\0');
  return s;
}

// One byte per pixel (indexes) or red, green, blue (full colour), top row first.
std::string RowsTopDown(const TestImage& img, bool fullColour) {
  std::string s;
  for (uint32_t v : img.px) {
    if (fullColour) {
      s += char(R(v));
      s += char(G(v));
      s += char(B(v));
    } else {
      s += char(v);
    }
  }
  return s;
}

}  // namespace

RunResult Convert(RunDir& dir, const Input& in, const std::vector<std::string>& options) {
  dir.Write(in.name, in.bytes);
  if (!in.infoName.empty()) dir.Write(in.infoName, in.info);
  std::vector<std::string> args = options;
  args.push_back("-oout");
  args.push_back(in.name);
  return dir.Run(args);
}

TestImage FullColourImage(int16_t width, int16_t height, uint32_t seed) {
  TestImage img{width, height, {}, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) img.px.push_back(PatternValue(x, y, seed) & 0xFFFFFF);
  return img;
}

TestImage IndexedImage(int16_t width, int16_t height, int bits, uint32_t seed) {
  TestImage img{width, height, {}, {}};
  const uint32_t count = 1u << bits;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) img.px.push_back(PatternValue(x, y, seed) % count);
  img.palette.resize(768);
  for (uint32_t i = 0; i < count; ++i) {
    // Distinct in their top five bits as well, so that the TYPE 0 palette
    // words differ too.
    const uint32_t c = Mix(i + seed * 7919);
    // The low five bits of i fill the top of red and the rest the top of green: i = 37 gives red
    // 40 and green 32 before the low bits of c are added.
    img.palette[3 * i] = uint8_t((i & 31) << 3 | (c & 0x07));
    img.palette[3 * i + 1] = uint8_t((i >> 5) << 5 | ((c >> 8) & 0x1F));
    img.palette[3 * i + 2] = uint8_t(c >> 16);
  }
  return img;
}

std::string BmpFile(const TestImage& img, int depth, int32_t xPelsPerMeter, int32_t yPelsPerMeter) {
  std::string palette;
  if (depth <= 8) {
    palette = BmpPaletteBytes(1 << depth, [&](int i) {
      // A picture without a palette gets black entries; 0u keeps both returns of one type, which
      // the lambda needs.
      if (img.palette.empty()) return 0u;
      const uint8_t* e = &img.palette[3 * std::size_t(i)];
      return uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
    });
  }
  BmpHeader head = BmpHeaderFor(depth, img.width, img.height, palette.size());
  head.xPels = uint32_t(xPelsPerMeter);
  head.yPels = uint32_t(yPelsPerMeter);
  const auto pixel = [&](int x, int y) { return img.px[std::size_t(y) * std::size_t(img.width) + std::size_t(x)]; };
  return BmpHeaderBytes(head) + palette + BmpRows(depth, img.width, img.height, pixel);
}

std::string PmtFile(const TestImage& img, const PmtFields& f) {
  const bool fullColour = f.depth > 8;
  // Built before the header because the comment offset depends on its size.
  std::string pixels = (fullColour ? "" : PaletteRgb(img)) + RowsTopDown(img, fullColour);
  std::string s = "Pm";
  s += char(f.depth);
  s += '\0';
  Put16(s, uint16_t(img.width));
  Put16(s, uint16_t(img.height));
  Put16(s, uint16_t(f.x));
  Put16(s, uint16_t(f.y));
  Put16(s, 0);
  Put16(s, 0);
  Put16(s, uint16_t(f.aspectX));
  Put16(s, uint16_t(f.aspectY));
  // Counted from the start of the file, 64 being the header's length: a 2 x 1 indexed picture has
  // 768 + 2 bytes here, which puts the comment at 834.
  Put32(s, f.comment.empty() ? 0 : uint32_t(64 + pixels.size()));
  std::string author = f.author.substr(0, 19);
  author.resize(19, '\0');
  s += author;
  s += '\0';
  Put16(s, f.time);
  Put16(s, f.date);
  s += std::string(16, '\0');
  s += pixels;
  if (!f.comment.empty()) s += f.comment + '\0';
  return s;
}

std::string DjpFile(const TestImage& img, uint16_t depthWord) {
  // Signed, so 0xFFFF counts as -1 and gives one byte per pixel.
  const bool fullColour = int16_t(depthWord) > 8;
  std::string s = "DJ505J";
  Put16(s, uint16_t(img.width));
  Put16(s, uint16_t(img.height));
  Put16(s, depthWord);
  if (depthWord == 0) s += PaletteRgb(img);
  return s + RowsTopDown(img, fullColour);
}

std::string RawRgbFile(const TestImage& img) { return RowsTopDown(img, true); }

pic::Header HeaderOf(const std::string& file) {
  pic::Header header;
  Status error;
  // Not fatal: after a refusal the header is still returned and the caller's checks run.
  EXPECT_TRUE(pic::DecodeHeader(std::vector<uint8_t>(file.begin(), file.end()), header, error)) << error;
  return header;
}

std::string CommentOf(const pic::Header& header) {
  return std::string(header.comment.begin(), header.comment.end());
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime work out whether daylight saving time applies at that moment.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void SetMtime(const std::string& path, std::time_t t, long nsec) {
  struct timespec times[2] = {{t, nsec}, {t, nsec}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("cannot set the time of " + path);
}

std::time_t Mtime(const std::string& path, long* nsec) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  if (nsec) *nsec = st.st_mtim.tv_nsec;
  return st.st_mtime;
}

std::string Progress(int height) {
  std::string s;
  for (int y = 0; y < height; ++y) s += "\r[" + std::to_string(y) + "]";
  return s;
}

}  // namespace tovix::test
