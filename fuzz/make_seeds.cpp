// Writes the seed corpus of every fuzz target: fuzz_make_seeds <dir> fills
// <dir>/<target>/ with a few small inputs of each kind the target reads.
// The input files are built here byte by byte from their layouts; the PIC
// seeds of the decoder are written by the writer itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "app/report.h"
#include "common/bytes.h"
#include "app/print.h"
#include "app/texts.h"
#include "pic/pic_writer.h"
#include "readers/src_image.h"
#include "support/bmp_file.h"
#include "support/writer_image.h"

using namespace tovix;
namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

// Set once by main from its argument before the first seed is written. Put reads it for every
// path, so no seed function may run earlier.
fs::path g_root;

// Makes the target's directory when needed and replaces a seed of the same name, so a second run
// refreshes the corpus, but two seeds of one target sharing a name would leave only the later.
// Binary mode keeps 0A and 1A bytes as they are.
void Put(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(g_root / target);
  std::ofstream out(g_root / target / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The braces make a string of exactly two chars, so zero bytes stay in it: 16 gives 10 00.
Bytes Le16(uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
// The low half goes first, which keeps the whole value little-endian: 66 gives 42 00 00 00.
Bytes Le32(uint32_t v) { return Le16(uint16_t(v)) + Le16(uint16_t(v >> 16)); }

// A pixel pattern with edges and repeats, so that runs and chains occur.
uint8_t Pattern(int x, int y, int k) { return uint8_t((x / 2 + y + k) % 3 * 60 + (x == y ? 17 : 0)); }

// ---- BMP ----

Bytes Bmp(int depth, int32_t width, int32_t height, uint32_t compression = 0, uint32_t infoSize = 40) {
  // A negative height marks a top-down file. The header below keeps the sign while h counts the
  // rows to write, so -2 still gives two rows.
  const int h = height < 0 ? -height : height;
  // BMP rows are padded to a multiple of four bytes: a 24-bit row of 3 pixels has 9 bytes of
  // colour in a stride of 12. The loop below writes zeros from raw up to stride.
  const int raw = int(test::BmpRowBytes(depth, width));
  const int stride = int(test::BmpStride(depth, width));
  Bytes pal;
  if (depth <= 8) {
    // One entry for each value the depth can hold, 16 at 4 bits and 256 at 8. The three channels
    // run at different rates, so entry 1 is 0xFE0307 and channels taken in the wrong order give
    // other colours.
    pal = test::BmpPaletteBytes(1 << depth, [](int i) {
      return uint32_t(255 - i) << 16 | uint32_t(i * 3 & 0xFF) << 8 | uint32_t(i * 7 & 0xFF);
    });
  }
  // The pattern runs over bytes, not pixels, so one loop serves every depth. Neither the rows nor
  // the palette depend on compression or infoSize: those two change header fields alone, and the
  // rows are never really compressed here.
  Bytes rows;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < stride; ++i) rows += char(i < raw ? Pattern(i, y, depth) : 0);
  test::BmpHeader head = test::BmpHeaderFor(depth, width, height, pal.size());
  head.infoSize = infoSize;
  head.compression = compression;
  // The two resolutions differ on purpose: 3780 to 2835 reduces to 4:3, so the file carries an
  // aspect ratio other than 1:1.
  head.xPels = 3780;
  head.yPels = 2835;
  return test::BmpHeaderBytes(head) + pal + rows;
}

// The file with masks behind its 40-byte header, the data offset moved past them.
Bytes WithMasks(Bytes file, std::initializer_list<uint32_t> masks) {
  Bytes m;
  for (uint32_t v : masks) m += Le32(v);
  // 54 is the 14-byte file header and the 40-byte info header; three masks move the pixel data to
  // 66, four to 70. No palette is counted, so the file passed in must have none, which holds for
  // the 16- and 32-bit files used below.
  const uint32_t offset = uint32_t(54 + m.size());
  // The data offset is the 4-byte field at byte 10. Replacing it keeps the length, so 54 is still
  // the end of the headers when the masks go in.
  file.replace(10, 4, Le32(offset));
  file.insert(54, m);
  return file;
}

// Each input is one settings byte and then the file. That byte is written as Bytes(1, '\0')
// because a string made from the literal "\0" would be empty, and the file's own first byte would
// be taken for the settings. The fixture directory read at the end must exist: iterating over a
// missing one throws.
void BmpSeeds() {
  const std::string t = "fuzz_bmp";
  Put(t, "4bit-5x3", Bytes(1, '\0') + Bmp(4, 5, 3));
  Put(t, "8bit-6x4", Bytes(1, '\0') + Bmp(8, 6, 4));
  Put(t, "8bit-6x4-type15", Bytes(1, '\x01') + Bmp(8, 6, 4));
  Put(t, "24bit-3x2", Bytes(1, '\0') + Bmp(24, 3, 2));
  Put(t, "24bit-7x5-type15-c15", Bytes(1, '\x05') + Bmp(24, 7, 5));
  Put(t, "24bit-4x3-c16", Bytes(1, '\x06') + Bmp(24, 4, 3));
  Put(t, "1bit-9x2", Bytes(1, '\0') + Bmp(1, 9, 2));
  Put(t, "topdown", Bytes(1, '\0') + Bmp(24, 3, -2));
  // The rows are plain pattern bytes that the header calls RLE8. The first two are 137 and 120,
  // which as a code is a run of 137 pixels in a row of 4.
  Put(t, "rle8", Bytes(1, '\0') + Bmp(8, 4, 2, 1));
  Put(t, "core-header", Bytes(1, '\0') + Bmp(24, 3, 2, 0, 12));
  // The cut applies to the file before the settings byte is added. 30 bytes end just behind the
  // bit count, in the middle of the info header.
  Put(t, "truncated-header", Bytes(1, '\0') + Bmp(24, 3, 2).substr(0, 30));
  // 80 bytes leave 26 for pixels behind the 54 of headers, one less than the 27 colour bytes of
  // the first row.
  Put(t, "short-rows", Bytes(1, '\0') + Bmp(24, 9, 6).substr(0, 80));
  // The variants of the format beside the plain 40-byte one.
  Put(t, "2bit-7x3", Bytes(1, '\0') + Bmp(2, 7, 3));
  Put(t, "16bit-5x3", Bytes(1, '\0') + Bmp(16, 5, 3));
  Put(t, "32bit-4x3-c15", Bytes(1, '\x05') + Bmp(32, 4, 3));
  Put(t, "topdown-8bit", Bytes(1, '\0') + Bmp(8, 5, -3));
  Put(t, "bitfields-565", Bytes(1, '\0') + WithMasks(Bmp(16, 5, 3, 3), {0xF800, 0x07E0, 0x001F}));
  Put(t, "alphabitfields", Bytes(1, '\0') + WithMasks(Bmp(32, 4, 3, 6), {0xFF0000, 0xFF00, 0xFF, 0xFF000000}));
  // Masks of 11, 11 and 10 bits: every channel is wider than the 8 bits of an output sample.
  Put(t, "bitfields-odd", Bytes(1, '\0') + WithMasks(Bmp(32, 4, 2, 3), {0xFFE00000, 0x001FFC00, 0x000003FF}));
  // The length is given because the codes contain zeros, at which a plain literal would end. The
  // first row is a run of three 07, then three literal bytes with one of padding to an even count,
  // then the end of the row: 3 + 3 pixels fill the width of 6.
  Put(t, "rle8-codes", Bytes(1, '\0') + test::BmpFileWith(8, 6, 4, 1, "", 256,
      Bytes("\x03\x07\x00\x03\x01\x02\x03\x00\x00\x00\x02\x02\x01\x02\x09\x00\x00\x06\x05\x00\x01", 21)));
  // Five pixels 1 2 1 2 1 and the end of the row; three literal pixels A B C in two bytes, then
  // two of 7, up to column 5; a jump of one right and one row on to column 6; one pixel of 3
  // there, the last of a 7-pixel row; the end of the image.
  Put(t, "rle4-codes", Bytes(1, '\0') + test::BmpFileWith(4, 7, 3, 2, "", 16,
      Bytes("\x05\x12\x00\x00\x00\x03\xAB\xC0\x02\x77\x00\x02\x01\x01\x01\x34\x00\x01", 18)));
  // The data stops after the count byte 02, before the value that the run would repeat.
  Put(t, "rle8-cut", Bytes(1, '\0') + test::BmpFileWith(8, 4, 3, 1, "", 256, Bytes("\x04\x05\x00\x00\x02", 5)));
  // The files ImageMagick and PIL wrote for the reader's tests.
  for (const auto& e : fs::directory_iterator(TOVIX_READER_DATA)) {
    if (e.path().extension() != ".bmp") continue;
    std::ifstream in(e.path(), std::ios::binary);
    // The prefix keeps these names apart from the seeds built above, which they could otherwise
    // replace.
    Put(t, "written-" + e.path().stem().string(),
        Bytes(1, '\0') + Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
}

// ---- raw RGB / Q0 ----

Bytes RgbPixels(int w, int h) {
  // Three bytes a pixel with no row padding, so 4x3 gives 36 bytes. The channel number shifts the
  // pattern, so that the channels differ: the first pixel is 17, 77, 137.
  Bytes b;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) b += char(Pattern(x, y, c));
  return b;
}

// Settings, which info files, the info text, the pixels (fuzz_rgb.cpp).
Bytes RgbInput(uint8_t settings, uint8_t which, const Bytes& info, const Bytes& pixels) {
  // The length of the info text travels in one byte, so the text may have at most 255 bytes. It
  // tells where the text ends and the pixels begin.
  return Bytes{char(settings), char(which), char(info.size())} + info + pixels;
}

void RgbSeeds() {
  const std::string t = "fuzz_rgb";
  Put(t, "ipr-4x3", RgbInput(0, 2, "4 3 1 2\n", RgbPixels(4, 3)));
  Put(t, "fal-5x2", RgbInput(0, 1, "title line\r\n5 2 0 0\r\n", RgbPixels(5, 2)));
  Put(t, "fal-lower-one-line", RgbInput(1, 5, "3 3 8 8", RgbPixels(3, 3)));
  Put(t, "both-c15", RgbInput(4, 3, "2 2 0 0\n", RgbPixels(2, 2)));
  Put(t, "no-info-short", RgbInput(0, 0, "", RgbPixels(4, 1)));
  Put(t, "bad-info", RgbInput(0, 2, "0 200 0 0\n", ""));
  // The text asks for 6x5 pixels, 90 bytes, and only the 36 bytes of two rows follow.
  Put(t, "short-pixels", RgbInput(0, 2, "6 5 0 0\n", RgbPixels(6, 2)));
}

// ---- PMT ----

Bytes Pmt(int depth, int w, int h, const Bytes& comment, const Bytes& author, uint32_t commentAt = 0) {
  // The header comes to 64 bytes once the comment offset, the author and the tail are added below.
  // The comment offset counts on that size, so a field added or dropped here must change the 64
  // too.
  Bytes head = Bytes("Pm") + char(depth) + '\0' + Le16(uint16_t(w)) + Le16(uint16_t(h)) + Le16(16) +
               Le16(8) + Le16(0) + Le16(0) + Le16(4) + Le16(3);
  // All depths up to 8 get a full palette of 256 entries, 768 bytes, even at 4 bits where the
  // pixels reach only the first 16.
  Bytes body;
  if (depth <= 8)
    for (int i = 0; i < 256; ++i) body += Bytes{char(i), char(255 - i), char(i * 5)};
  // Pixels are never packed: 4-bit ones take a whole byte, and 10- and 16-bit ones three bytes
  // like 24-bit ones. At 4 bits the pattern is taken modulo 16 to stay in range, so 137 becomes 9.
  const int bpp = depth <= 8 ? 1 : 3;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * bpp; ++i) body += char(depth <= 4 ? Pattern(i, y, 0) % 16 : Pattern(i, y, 1));
  // A comment follows the pixels directly: for the 8-bit 4x3 seed it starts at 64 + 768 + 12 =
  // 844. commentAt counts only when there is no comment, and lets a seed point at text that is not
  // there.
  uint32_t offset = comment.empty() ? commentAt : uint32_t(64 + body.size());
  // The name is cut or filled with zeros to 19 bytes, and the zero added after it ends the 20-byte
  // field even for a name of full length.
  Bytes a = author.substr(0, 19);
  a.resize(19, '\0');
  head += Le32(offset) + a + '\0' + Le16(0x6000) + Le16(0x2A21) + Bytes(16, '\0');
  return head + body + comment;
}

void PmtSeeds() {
  const std::string t = "fuzz_pmt";
  Put(t, "8bit-4x3-comment", Bytes(1, '\0') + Pmt(8, 4, 3, Bytes("a comment\x1A", 10), "Tovix tester"));
  Put(t, "24bit-3x2-type15", Bytes(1, '\x01') + Pmt(24, 3, 2, Bytes("text\0", 5), "  ab\td  "));
  Put(t, "4bit-5x2", Bytes(1, '\0') + Pmt(4, 5, 2, "", ""));
  Put(t, "16bit-3x3-c24", Bytes(1, '\x08') + Pmt(16, 3, 3, "", "\x83\x65\x83\x58"));
  Put(t, "10bit-2x2", Bytes(1, '\0') + Pmt(10, 2, 2, "", ""));
  Put(t, "comment-past-end", Bytes(1, '\0') + Pmt(24, 2, 2, "", "", 100000));
  // 40 bytes end inside the author field, which covers bytes 24 to 43 of the header.
  Put(t, "truncated-header", Bytes(1, '\0') + Pmt(8, 4, 3, "", "").substr(0, 40));
  // 236 bytes remain behind the header, which is 78 palette entries and two bytes of the next.
  Put(t, "truncated-palette", Bytes(1, '\0') + Pmt(8, 4, 3, "", "").substr(0, 300));
}

// ---- DJP ----

Bytes Djp(int depthWord, int w, int h) {
  // A 12-byte header: the signature, then width, height and depth word. Only a depth word of 0
  // brings a palette; 8 also has one byte a pixel but no palette, and anything above 8, such as 9,
  // has three bytes.
  Bytes b = "DJ505J" + Le16(uint16_t(w)) + Le16(uint16_t(h)) + Le16(uint16_t(depthWord));
  if (depthWord == 0)
    for (int i = 0; i < 256; ++i) b += Bytes{char(i * 3), char(i), char(~i)};
  const int bpp = depthWord <= 8 ? 1 : 3;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * bpp; ++i) b += char(Pattern(i, y, 2));
  return b;
}

void DjpSeeds() {
  const std::string t = "fuzz_djp";
  Put(t, "palette-4x2", Bytes(1, '\0') + Djp(0, 4, 2));
  Put(t, "8bit-no-palette", Bytes(1, '\x01') + Djp(8, 5, 3));
  Put(t, "24bit-3x2", Bytes(1, '\0') + Djp(24, 3, 2));
  Put(t, "24bit-type15-c16", Bytes(1, '\x07') + Djp(24, 4, 4));
  Put(t, "depth9-type15", Bytes(1, '\x01') + Djp(9, 2, 2));
  // Only the six signature bytes change, to lower case, so the rest is still a well-formed file.
  Put(t, "bad-signature", Bytes(1, '\0') + "dj505j" + Djp(8, 2, 2).substr(6));
  // 88 bytes are left behind the 12 of header: 29 palette entries and one byte of the next.
  Put(t, "truncated", Bytes(1, '\0') + Djp(0, 4, 2).substr(0, 100));
}

// ---- MatchPattern ----

void MatchSeeds() {
  const std::string t = "fuzz_match";
  // Pattern first, text second. In 83 5C the second byte of a Shift_JIS character is also the code
  // of the backslash. The literal before "A" is split because the A would otherwise be read as one
  // more hex digit of the escape.
  const char* pairs[][2] = {
      {"*.BMP", "A.BMP"},   {"*BMP", "A.BMP"},      {"*.*", "README"},     {"*.", "README."},
      {"A??", "ABC"},       {"[A-C]*", "B.X"},      {"[^A-C]*", "D.X"},    {"[AC-]X", "-X"},
      {"[A-", "A"},         {"[]-a]*", "]"},        {"[a-c-e]", "D"},      {"foo.bmp", "FOO.BMP"},
      {"\x83\x5C*", "\x83\x5C.BMP"}, {"[\x81\x40-\x9F\xFC]?", "\x88\x9F" "A"}, {"*\x83", "X"},
      {"*[", "AB"},         {"**?*[^.]", "A.B"},
      // UTF-8 texts, read one character at a time
      {"\xE3\x81\x82*", "\xE3\x81\x82.BMP"}, {"[\xE3\x81\x81-\xE3\x82\x93]?", "\xE3\x81\x84X"},
  };
  // Seeds are named by position, so a pair put in the middle renames all that follow it. A zero
  // byte parts pattern and text, so neither may contain one.
  int i = 0;
  for (const auto& p : pairs)
    Put(t, "pair" + std::to_string(i++), Bytes(p[0]) + '\0' + Bytes(p[1]));
}

// ---- command line ----

void OptionSeeds() {
  const std::string t = "fuzz_options";
  const std::vector<std::vector<std::string>> lists = {
      {"-e", "-c15", "A.BMP"},       {"-oout", "*.bmp", "c"},      {"-a4:3", "-pb5", ".bmp", "a"},
      {"-z2", "-d-", "c"},           {"-"},                         {"-?"},
      {"-x"},                        {".tif", "a"},                 {"-a0x10:010", "*"},
      {"-c12", "-p8", "[a-c]*"},     {"-a256:1"},                   {"-o"},
      {".q0", "C"},                  {"x[1].pmt", "README."},       {"\x83\x5C*", "-d"},
      {"--", "-e.bmp", ".bmp"},      {"-oout", "--", "-e", "-ox"},  {"-e", "--help"},
      {"--version", "-x"},           {"--hlep"},                    {"--", "--", "*"},
  };
  int i = 0;
  for (const auto& l : lists) {
    // Every argument ends with a zero byte, the last one too: "-z2", "-d-", "c" become 10 bytes.
    // This keeps a lone "-" or an option without its value distinct from its neighbour.
    Bytes b;
    for (const std::string& a : l) b += a + '\0';
    Put(t, "args" + std::to_string(i++), b);
  }
}

// ---- writer ----

// Settings bytes of fuzz_writer.cpp, then comment, author, palette and rows.
Bytes WriterInput(uint8_t flags, int w, int h, int palBits, int ax, int ay, int16_t x, int16_t y,
                  int ring, const Bytes& comment, const Bytes& author, std::size_t dataBytes) {
  // Width and height are stored less one because the target takes the byte modulo 128 and adds 1;
  // they must lie between 1 and 128. These 6 bytes, the 4 of the position and the 3 below make up
  // the 13 settings bytes.
  Bytes b{char(flags), char(w - 1), char(h - 1), char(palBits), char(ax), char(ay)};
  b += Le16(uint16_t(x)) + Le16(uint16_t(y));
  // Both lengths are single bytes, so comment and author can have at most 255 bytes each.
  b += Bytes{char(ring), char(comment.size()), char(author.size())};
  b += comment + author;
  // One stream serves as palette and then as rows. The change to every fifth byte breaks up the
  // period of the pattern: byte 5 is 120 and becomes 105. If dataBytes is too small, the target
  // reads zeros for the rest.
  for (std::size_t i = 0; i < dataBytes; ++i) b += char(Pattern(int(i % 7), int(i / 7), 0) ^ (i % 5 == 0 ? 0x11 : 0));
  return b;
}

void WriterSeeds() {
  const std::string t = "fuzz_writer";
  // depth index: 0 4 bits, 1 8, 2 12, 3 15, 4 16, 5 24; bit 3 TYPE 15; bit 4 palette.
  Put(t, "4bit-type0", WriterInput(0x10, 7, 5, 0, 0, 0, 3, 4, 0, "", "", 48 + 20));
  // 768 bytes of palette and 36 of pixels. Aspect 3:4 gives 75, just outside the "/MY" range, so
  // the expected comment area is "/MM/XY00120007/XSS/AUme/:hello".
  Put(t, "8bit-type0-tags", WriterInput(0x11, 6, 6, 0, 3, 4, 12, 7, 0, "hello", "me", 768 + 36));
  Put(t, "8bit-type15-pb5", WriterInput(0x19, 5, 4, 5, 4, 3, -1, -1, 0, "", "", 768 + 20));
  // 0x2A is depth index 2, TYPE 15 and DebugLevel 1. The level is needed: at 0 the target expects
  // a 12-bit TYPE 15 image to be refused.
  Put(t, "12bit-type15-z1", WriterInput(0x2A, 4, 4, 0, 1, 1, 0, 0, 0, "", "", 48));
  // The comment counts up to the 1A, so of "c", 1A, "d" only "c" is expected in the output. The
  // literal is split to keep the d out of the hex escape.
  Put(t, "15bit-type0", WriterInput(0x03, 8, 3, 0, 0, 0, 0, 0, 0, "c\x1A" "d", "", 72));
  Put(t, "16bit-type15-ratio", WriterInput(0x0C, 3, 9, 0, 150, 100, 5, 5, 0, "", "author", 81));
  Put(t, "24bit-type15", WriterInput(0x0D, 9, 7, 0, 1, 1, 0, 0, 0, "", "", 189));
  Put(t, "24bit-type0-as-16", WriterInput(0x05, 4, 4, 0, 0, 0, 0, 0, 0, "", "", 48));
  // Five row buffers for 12 rows: the writer must warn, go on with five and make no chain longer
  // than 4 steps.
  Put(t, "8bit-ring5", WriterInput(0x11, 3, 12, 0, 0, 0, 0, 0, 5, "", "", 768 + 36));
  // Three buffers are below the minimum of four, so the target expects the out-of-memory status.
  Put(t, "8bit-ring3", WriterInput(0x11, 3, 12, 0, 0, 0, 0, 0, 3, "", "", 800));
  Put(t, "no-palette-trace", WriterInput(0x41, 3, 2, 0, 0, 0, 0, 0, 0, "", "", 6));
  // Bit 7 selects /dev/full. Byte 6, the low byte of x, is 0 here, so the output buffer has room
  // for a single byte past what the header left in it and the write fails among the rows.
  Put(t, "disk-full", WriterInput(0x85, 4, 4, 0, 0, 0, 0, 0, 0, "", "", 48));
  Put(t, "4bit-type15-refused", WriterInput(0x18, 2, 2, 0, 0, 0, 0, 0, 0, "", "", 50));
}

// ---- decoder ----

// A PIC file of a small patterned image, written by the writer.
Bytes WritePic(int16_t depth, int16_t type0, int16_t w, int16_t h, int16_t ax, int16_t ay) {
  // Static because the local class below cannot use an automatic variable of the function around
  // it. It is set anew on each call.
  static int16_t layout;
  layout = depth <= 8 ? depth : 24;
  struct Src final : SrcImage {
    // Counts the rows itself, so it relies on being called once for each row, top to bottom. A
    // 4-bit row packs two pixels to a byte and rounds up: width 7 takes 4 bytes.
    void GetLine(uint8_t* dst) override {
      const int bytes = layout == 4 ? (width + 1) / 2 : layout == 8 ? width : 3 * width;
      for (int i = 0; i < bytes; ++i) dst[i] = Pattern(i, row, 3);
      ++row;
    }
    int row = 0;
  } src;
  src.width = w;
  src.height = h;
  // Every call uses this same path, which works because the calls run one after another and each
  // removes the file at its end.
  const std::string path = (fs::temp_directory_path() / "tovix-seed.PIC").string();
  std::vector<uint8_t> palette(768);
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 37);
  image::Info image = test::WriterImage(w, h, 2, 3);
  test::GivePalette(image, palette.data(), depth);
  test::GiveComment(image, "seed");
  test::GiveAuthor(image, "Tovix");
  // smallDepthsInType15 is there for the 12-bit TYPE 15 seed, a combination that fuzz_writer.cpp
  // expects to be refused at DebugLevel 0.
  std::unique_ptr<pic::Writer> wr = pic::Open(path, image,
                                            pic::Options{.depth = depth, .type0 = type0 != 0, .palBits = 6, .aspectX = ax,
                                                       .aspectY = ay, .smallDepthsInType15 = true, .reporter = &PrintingReporter()})
                                       .record;
  // A failure here or in the encoder stops the whole run, so that no half-written PIC becomes a
  // seed.
  if (!wr || !pic::InitWrtCol(*wr).ok()) std::abort();
  if (!pic::Encode(*wr, src).ok()) std::abort();
  // The writer is destroyed before the file is read back and removed, so that neither happens
  // while it still holds its output.
  wr.reset();
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function instead of a string.
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  return file;
}

// These inputs have no settings byte in front: the PIC begins at the first byte. The second
// argument chooses the header kind, 1 for TYPE 0 and 0 for TYPE 15.
void DecodeSeeds() {
  const std::string t = "fuzz_decode";
  Put(t, "4bit-type0", WritePic(4, 1, 7, 5, 0, 0));
  Put(t, "8bit-type0", WritePic(8, 1, 6, 6, 4, 3));
  Put(t, "8bit-type15", WritePic(8, 0, 5, 4, 0, 0));
  Put(t, "12bit-type15", WritePic(12, 0, 4, 4, 0, 0));
  Put(t, "15bit-type0", WritePic(15, 1, 8, 3, 0, 0));
  Put(t, "16bit-type15", WritePic(16, 0, 3, 9, 150, 100));
  Put(t, "24bit-type15", WritePic(24, 0, 9, 7, 0, 0));
  Put(t, "24bit-truncated", WritePic(24, 0, 9, 7, 0, 0).substr(0, 40));
}

// ---- Fixtures as seeds ----

// A fixture file (below its directory) and the settings byte put before it.
struct FixtureSeed {
  // Relative to the fixture directory, with a forward slash: PutFixtures knows a damaged file by
  // the literal start "bad/".
  const char* file;
  uint8_t settings;
};

// Each fixture of dir that is there as a seed of target, named by its stem
// ("bad-" before it for one in bad/).
void PutFixtures(const std::string& target, const fs::path& dir, std::span<const FixtureSeed> seeds) {
  for (const FixtureSeed& s : seeds) {
    std::ifstream in(dir / s.file, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty, so a missing fixture is passed over without a
    // message, and so is one of zero length.
    if (file.empty()) continue;
    // The stem drops directory and extension, so bad/crc_idat.png would become crc_idat; the
    // prefix makes it bad-crc_idat and keeps it from replacing an intact fixture of the same stem.
    std::string name = fs::path(s.file).stem().string();
    if (std::string(s.file).starts_with("bad/")) name = "bad-" + name;
    Put(target, name, Bytes(1, char(s.settings)) + file);
  }
}

// ---- PNG ----

// Real files, written by ImageMagick and PIL (tests/data/png/README.md),
// each behind a settings byte: every colour type and bit depth, interlaced
// or not, with tRNS, bKGD, pHYs, oFFs and the text chunks, and the damaged
// ones. Without the fixtures' directory there are none.
void PngSeeds() {
  const std::string t = "fuzz_png";
  const fs::path dir = TOVIX_PNG_FIXTURES;
  if (!fs::is_directory(dir)) return;
  static constexpr FixtureSeed kSeeds[] = {
      {"grey1.png", 0x00},          {"grey2_adam7.png", 0x00},     {"grey4.png", 0x10},
      {"grey8_trns_bkgd.png", 0x01}, {"grey16_trns.png", 0x01},    {"greya8_adam7.png", 0x00},
      {"greya16_bkgd.png", 0x01},    {"rgb8.png", 0x01},           {"rgb8_adam7_3x3.png", 0x03},
      {"rgb16_adam7.png", 0x05},     {"rgb8_trns_bkgd.png", 0x08}, {"rgba8_bkgd_adam7.png", 0x01},
      {"rgba16_bkgd.png", 0x09},     {"pal1_adam7.png", 0x00},     {"pal2.png", 0x20},
      {"pal4_trns_bkgd.png", 0x00},  {"pal8_10.png", 0x00},        {"pal8_200_adam7.png", 0x01},
      {"pal8_trns.png", 0x81},       {"rgb8_3idat.png", 0x01},     {"phys_unknown.png", 0x00},
      {"meta_all.png", 0x00},        {"text_ztxt.png", 0x01},      {"text_itxt_zip.png", 0x01},
      {"text_im_set.png", 0x01},     {"bad/crc_idat.png", 0x01},   {"bad/truncated_idat.png", 0x01},
      {"bad/zlib_broken.png", 0x01}, {"bad/wide_32768x1.png", 0x00},
  };
  PutFixtures(t, dir, kSeeds);
}

// ---- WebP ----

// Real files, written by cwebp, webpmux, PIL and ImageMagick
// (tests/data/webp/README.md), each behind a settings byte: lossy and
// lossless, alpha of each kind, metadata, animations, and the damaged ones.
void WebpSeeds() {
  const std::string t = "fuzz_webp";
  const fs::path dir = TOVIX_WEBP_FIXTURES;
  // Without the directory the target gets no seeds and the run goes on with the next one.
  if (!fs::is_directory(dir)) return;
  static constexpr FixtureSeed kSeeds[] = {
      {"lossy.webp", 0x01},           {"lossy_1x1.webp", 0x00},          {"lossy_alpha.webp", 0x01},
      {"lossy_alpha_q100.webp", 0x05}, {"lossy_alpha_filtered.webp", 0x01}, {"lossless.webp", 0x01},
      {"lossless_alpha.webp", 0x03},  {"lossless_grey.webp", 0x09},      {"lossy_meta.webp", 0x01},
      {"anim_pil.webp", 0x01},        {"anim_pil_lossy.webp", 0x00},     {"anim_offset.webp", 0x01},
      {"bad/truncated.webp", 0x01},   {"bad/riff_size_short.webp", 0x01}, {"bad/vp8l_bad_data.webp", 0x01},
      {"bad/anim_frame_outside.webp", 0x01},
  };
  PutFixtures(t, dir, kSeeds);
}

// ---- JPEG ----

// Real files, written by cjpeg, wrjpgcom, ImageMagick and PIL
// (tests/data/jpeg/README.md), each behind a settings byte: every sampling,
// progressive and arithmetic coding, restarts, CMYK, comments, densities,
// the Exif orientations, and files cut short. Without the fixtures'
// directory there are none.
void JpegSeeds() {
  const std::string t = "fuzz_jpeg";
  const fs::path dir = TOVIX_JPEG_FIXTURES;
  if (!fs::is_directory(dir)) return;
  static constexpr FixtureSeed kSeeds[] = {
      {"baseline420.jpg", 0x00},          {"baseline422.jpg", 0x01},          {"baseline444.jpg", 0x05},
      {"grey.jpg", 0x00},                 {"progressive.jpg", 0x01},          {"progressive_grey.jpg", 0x00},
      {"arithmetic.jpg", 0x03},           {"arithmetic_progressive.jpg", 0x01}, {"restart.jpg", 0x01},
      {"cmyk.jpg", 0x01},                 {"ycck.jpg", 0x00},                 {"comment_utf8.jpg", 0x00},
      {"dpi.jpg", 0x00},                  {"ratio_only.jpg", 0x00},               {"orient2.jpg", 0x01},
      {"orient3.jpg", 0x00},              {"orient5.jpg", 0x01},              {"orient6.jpg", 0x08},
      {"orient7.jpg", 0x00},              {"orient8_progressive.jpg", 0x01},  {"exif_res.jpg", 0x00},
      {"cut_baseline.jpg", 0x01},         {"cut_progressive.jpg", 0x00},      {"cut_arithmetic.jpg", 0x01},
      {"precision12.jpg", 0x00},
  };
  PutFixtures(t, dir, kSeeds);
}

// ---- TIFF ----

// Real files, written by PIL, ImageMagick and libtiff's tools
// (tests/data/tiff/README.md), each behind a settings byte: every kind of
// sample, strips, tiles and planes, the RGBA reader's photometrics, turned
// ones, several pages, and the damaged ones.
void TiffSeeds() {
  const std::string t = "fuzz_tiff";
  const fs::path dir = TOVIX_TIFF_FIXTURES;
  if (!fs::is_directory(dir)) return;
  static constexpr FixtureSeed kSeeds[] = {
      {"pal1.tif", 0x00},           {"pal2.tif", 0x00},          {"pal4_tiled.tif", 0x00},
      {"pal8.tif", 0x01},           {"grey1_miniswhite.tif", 0x01}, {"grey4.tif", 0x01},
      {"grey16_miniswhite.tif", 0x01}, {"grey8_jpeg.tif", 0x01},  {"rgb16.tif", 0x03},
      {"rgba8_assoc.tif", 0x01},    {"rgba16_unassoc.tif", 0x05}, {"rgb8_lzw.tif", 0x01},
      {"rgb8_packbits.tif", 0x09},  {"rgb8_tiled.tif", 0x01},    {"rgba16_separate.tif", 0x01},
      {"rgb16_tiled_separate.tif", 0x01}, {"ycbcr_jpeg.tif", 0x01}, {"cmyk8.tif", 0x01},
      {"cmyk8_tiled_orient6.tif", 0x01}, {"rgb8_orient3.tif", 0x01}, {"pal4_orient6.tif", 0x00},
      {"multi3.tif", 0x01},         {"meta_inch.tif", 0x01},     {"bad/cut_in_strips.tif", 0x01},
      {"bad/strip_past_end.tif", 0x01}, {"bad/bad_ifd_offset.tif", 0x01},
  };
  PutFixtures(t, dir, kSeeds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds <corpus directory>\n");
    return 2;
  }
  // The writer's messages go to /dev/null while DecodeSeeds encodes its images. The stream stays
  // open to the end because messages may be sent to it until then; if it cannot be opened, the
  // output stays where it was.
  if (std::FILE* null = std::fopen("/dev/null", "w")) SetMsgOut(null);
  g_root = argv[1];
  // Each function fills a directory of its own and uses nothing from the others, so their order is
  // free once g_root is set.
  BmpSeeds();
  RgbSeeds();
  PmtSeeds();
  DjpSeeds();
  MatchSeeds();
  OptionSeeds();
  WriterSeeds();
  DecodeSeeds();
  PngSeeds();
  WebpSeeds();
  JpegSeeds();
  TiffSeeds();
  return 0;
}
