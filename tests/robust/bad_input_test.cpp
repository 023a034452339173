// Broken files of every format through the tovix binary. A file the program
// refuses, one that ends inside its header or palette, an impossible info
// file and an unsupported depth each print their messages, every line of
// them naming the file, and skip it: the run converts the next file and ends
// with exit code 1. None leaves an output file, not even where the output
// was already being written (an unsupported depth found after the header).
// A damaged PNG (a bad checksum, a file cut short, a broken zlib stream) is
// refused with the PNG library's reason, and one whose size a PIC cannot
// hold with the size message, before any of it is decoded.
// A damaged TIFF is refused with the TIFF library's words for it.
// Files whose pixel data are short or misplaced convert, missing pixels as 0
// (a JPEG's as the library and PIL decode them).
#include <gtest/gtest.h>
#if TOVIX_HAVE_PNG
#include <spng.h>
#endif
#if TOVIX_HAVE_JPEG
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <jerror.h>
#endif

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#if TOVIX_HAVE_JPEG
#include "readers/bmp_reader.h"
#include "readers/reader_test_util.h"
#endif
#include "robust/robust_util.h"
#include "support/test_support.h"

namespace tovix::test {
namespace {

struct BadCase {
  std::string what;
  std::string name;  // input file name
  std::string bytes;
  std::string message;  // readable, without the file's name; the program prints its Shift-JIS bytes
  std::vector<std::string> options = {};
  std::string ipr = "";            // raw RGB: the IPR file beside it
  std::string fal = "";            // raw RGB: the FAL file beside it
  friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.what; }
};

// The message as printed about the file name: each line after "name: ",
// except the raw reader's notice of the info file it read, which names that.
std::string About(const std::string& name, const std::string& message) {
  std::string out;
  for (std::size_t start = 0; start < message.size();) {
    const std::size_t end = message.find('\n', start) + 1;
    const std::string line = message.substr(start, end - start);
    out += line.starts_with("RGB(Q0)情報ファイル:") ? line : name + ": " + line;
    start = end;
  }
  return Sjis(out);
}

uint32_t Index8(int x, int y) { return PatternIndex(x, y, 8); }
uint32_t Index4(int x, int y) { return PatternIndex(x, y, 4); }
uint32_t Black(int, int) { return 0; }

std::string Bmp(void (*edit)(BmpSpec&)) {
  BmpSpec s;
  edit(s);
  return BmpFile(s, s.depth <= 8 ? PixelFn([&](int x, int y) { return PatternIndex(x, y, std::min<int>(s.depth, 8)); })
                                 : PixelFn(PatternRgb));
}

std::string Pmt(void (*edit)(PmtSpec&)) {
  PmtSpec s;
  edit(s);
  return PmtFile(s, s.depth <= 8 ? PixelFn(Index8) : PixelFn(PatternRgb));
}

std::string Djp(void (*edit)(DjpSpec&)) {
  DjpSpec s;
  edit(s);
  return DjpFile(s, int16_t(s.depth) <= 8 ? PixelFn(Index8) : PixelFn(PatternRgb));
}

// Bytes as a string, for RLE codes and masks.
std::string Codes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}

// An OS/2 2.x header (64 bytes) whose compression 3 is Huffman 1D.
std::string BmpOs2Huffman() {
  std::string s = BmpFileWith(1, 8, 2, 3, "", 2, std::string(8, '\0'));
  const uint32_t size = 64;
  s.replace(14, 4, Codes({int(size), 0, 0, 0}));
  s.insert(54, std::string(64 - 40, '\0'));
  return s;
}

const char* const kBmpHeaderSize = "ヘッダ・サイズが40バイトでない\n対応していないヘッダです\n";
const char* const kBmpPlanes = "プレーン数が１でない\n対応していないヘッダです\n";
const char* const kBmpCompressed = "圧縮bmpです\n対応していないヘッダです\n";

std::string Size(int w, int h) { return "画像サイズがおかしいです(" + std::to_string(w) + "*" + std::to_string(h) + ")\n"; }

#if TOVIX_HAVE_PNG
// The PNG message with the library's own words for the fault it found.
std::string PngFault(int code) { return std::string("PNG入力でエラー発生(") + spng_strerror(code) + ")\n"; }

// The damaged and oversized PNGs of tests/data/png/bad/, each under its own name.
void AddPngCases(std::vector<BadCase>& c) {
  const std::string bad = std::string(TOVIX_PNG_FIXTURES) + "/bad/";
  struct Damaged {
    const char* what;
    const char* file;
    std::string message;
  };
  const Damaged damaged[] = {
      {"png_crc_ihdr", "crc_ihdr.png", PngFault(SPNG_ECHUNK_CRC)},
      {"png_crc_idat", "crc_idat.png", PngFault(SPNG_ECHUNK_CRC)},
      {"png_truncated_idat", "truncated_idat.png", PngFault(SPNG_IO_EOF)},
      {"png_truncated_before_iend", "truncated_before_iend.png", PngFault(SPNG_IO_EOF)},
      {"png_zlib_broken", "zlib_broken.png", PngFault(SPNG_EIDAT_STREAM)},
      // A width of 0 is no PNG at all: the library refuses it before the size check.
      {"png_zero_width", "zero_width.png", PngFault(SPNG_EWIDTH)},
      {"png_wide_40000", "wide_40000x10.png", Size(40000, 10)},
      {"png_tall_40000", "tall_10x40000.png", Size(10, 40000)},
      {"png_wide_32768", "wide_32768x1.png", Size(32768, 1)},
  };
  for (const Damaged& d : damaged) {
    const std::string bytes = ReadFile(bad + d.file);
    c.push_back({d.what, d.file, bytes, d.message});
  }
  // No PNG: an empty file, and a BMP under a PNG name.
  c.push_back({"png_empty", "A.PNG", "", PngFault(SPNG_IO_EOF)});
  c.push_back({"png_signature", "A.PNG", Bmp([](BmpSpec&) {}), PngFault(SPNG_ESIGNATURE)});
}
#endif

#if TOVIX_HAVE_GIF
// The GIFs of tests/data/gif/ that hold no image to convert: refused with
// the GIF library's words.
void AddGifCases(std::vector<BadCase>& c) {
  const std::string dir = std::string(TOVIX_GIF_FIXTURES) + "/";
  const std::string read = "GIF入力でエラー発生(Failed to read from given file)\n";
  c.push_back({"gif_empty", "A.GIF", "", read});
  c.push_back({"gif_signature", "A.GIF", Bmp([](BmpSpec&) {}), "GIF入力でエラー発生(Data is not in GIF format)\n"});
  c.push_back({"gif_header_only", "A.GIF", ReadFile(dir + "bad_header_only.gif"),
               "GIF入力でエラー発生(No screen descriptor detected)\n"});
  c.push_back({"gif_no_image", "A.GIF", ReadFile(dir + "bad_no_image.gif"), "GIF入力でエラー発生(No Image Descriptor detected)\n"});
  c.push_back({"gif_descriptor_cut", "A.GIF", ReadFile(dir + "bad_descriptor_cut.gif"), read});
}
#endif

#if TOVIX_HAVE_WEBP
// The WebP message with the words for the library's status.
std::string WebpFault(const char* words) { return std::string("WebP入力でエラー発生(") + words + ")\n"; }

// The damaged WebP files of tests/data/webp/bad/, each under its own name.
void AddWebpCases(std::vector<BadCase>& c) {
  const std::string bad = std::string(TOVIX_WEBP_FIXTURES) + "/bad/";
  const std::pair<const char*, std::string> damaged[] = {
      {"truncated.webp", WebpFault("not enough data")},
      {"riff_size_beyond.webp", WebpFault("not enough data")},
      {"riff_size_short.webp", WebpFault("bitstream error")},
      {"vp8_start_code.webp", WebpFault("bitstream error")},
      {"vp8l_bad_data.webp", WebpFault("bitstream error")},
      {"anim_truncated.webp", WebpFault("not enough data")},
      {"anim_wide_40000.webp", Size(40000, 23)},
  };
  for (const auto& [file, message] : damaged)
    c.push_back({"webp_" + std::string(file).substr(0, std::string(file).find('.')), file, ReadFile(bad + file), message});
  // No WebP: an empty file, and a BMP under a WebP name.
  c.push_back({"webp_empty", "A.WEBP", "", WebpFault("not enough data")});
  c.push_back({"webp_signature", "A.WEBP", Bmp([](BmpSpec&) {}), WebpFault("bitstream error")});
}
#endif

#if TOVIX_HAVE_JPEG
// The JPEG library's messages, from its own header, by their codes (its
// version texts, which come from a header it does not install, left empty).
#define JVERSION ""
#define JCOPYRIGHT_SHORT ""
#define JMESSAGE(code, string) string,
const char* const kJpegMessages[] = {
#include <jerror.h>
};

// The JPEG message with the library's words for code, its numbers filled in.
std::string JpegFault(int code, int a = 0, int b = 0) {
  char reason[JMSG_LENGTH_MAX];
  std::snprintf(reason, sizeof reason, kJpegMessages[code], a, b);
  return std::string("JPEG入力でエラー発生(") + reason + ")\n";
}

// JPEG files the library refuses, and one whose size a PIC cannot hold.
void AddJpegCases(std::vector<BadCase>& c) {
  const std::string data = std::string(TOVIX_JPEG_FIXTURES) + "/";
  c.push_back({"jpeg_precision_12", "A.JPG", ReadFile(data + "precision12.jpg"), JpegFault(JERR_BAD_PRECISION, 12)});
  c.push_back({"jpeg_header_cut", "A.JPEG", ReadFile(data + "cut_header.jpg"), JpegFault(JERR_BAD_LENGTH)});
  c.push_back({"jpeg_empty", "A.JPG", "", JpegFault(JERR_INPUT_EMPTY)});
  c.push_back({"jpeg_signature", "A.jpg", Bmp([](BmpSpec&) {}), JpegFault(JERR_NO_SOI, 'B', 'M')});
  // baseline420.jpg, its frame header's height set to 40000.
  std::string tall = ReadFile(data + "baseline420.jpg");
  const std::size_t sof = tall.find("\xFF\xC0");
  tall[sof + 5] = char(40000 >> 8);
  tall[sof + 6] = char(40000 & 0xFF);
  c.push_back({"jpeg_tall_40000", "A.JPG", tall, Size(45, 40000)});
}
#endif

#if TOVIX_HAVE_TIFF
// The TIFF message with the library's words for a damaged file of
// tests/data/tiff/bad/, as tiffinfo printed them beside it (its first line,
// the file's name the front end shows instead).
std::string TiffFault(const std::string& file) {
  const std::string bad = std::string(TOVIX_TIFF_FIXTURES) + "/bad/";
  std::string reason = ReadFile(bad + file.substr(0, file.rfind('.')) + ".reason");
  reason = reason.substr(0, reason.find('\n'));
  if (reason.starts_with(file + ": ")) reason = reason.substr(file.size() + 2);
  return "TIFF入力でエラー発生(" + reason + ")\n";
}

void AddTiffCases(std::vector<BadCase>& c) {
  const std::string bad = std::string(TOVIX_TIFF_FIXTURES) + "/bad/";
  for (const char* file : {"bad_ifd_offset.tif", "empty.tif", "bmp_named_tif.tif"}) {
    const std::string what = std::string("tiff_") + std::string(file).substr(0, std::string(file).rfind('.'));
    c.push_back({what, file, ReadFile(bad + file), TiffFault(file)});
  }
  c.push_back({"tiff_wide_40000", "wide_40000x1.tif", ReadFile(bad + "wide_40000x1.tif"), Size(40000, 1)});
  // Read by scanlines, where tiffinfo reads by strips: the library's words
  // for that reading (tiff_reader_test compares them with tiffinfo's).
  c.push_back({"tiff_first_strip_past_end", "first_strip_past_end.tif", ReadFile(bad + "first_strip_past_end.tif"),
               "TIFF入力でエラー発生(TIFFFillStrip: Read error at scanline 4294967295; got 0 bytes, expected 72.)\n"});
  c.push_back({"tiff_unknown_compression", "unknown_compression.tif", ReadFile(bad + "unknown_compression.tif"),
               "TIFF入力でエラー発生(Compression scheme 34712 scanline decoding is not implemented.)\n"});
}
#endif

std::vector<BadCase> RefusedCases() {
  std::vector<BadCase> c = {
      // BMP: each header check in its order
      {"bmp_signature", "A.BMP", Bmp([](BmpSpec& s) { s.id = "BA"; }), "ファイルの先頭(ID)が'BM'でない\n"},
      {"bmp_signature_case", "A.BMP", Bmp([](BmpSpec& s) { s.id = "bm"; }), "ファイルの先頭(ID)が'BM'でない\n"},
      // Header sizes it does not know (12, 16, 40, 52, 56, 64, 108 and 124 it reads).
      {"bmp_info_66", "A.BMP", Bmp([](BmpSpec& s) { s.infoSize = 66; }), kBmpHeaderSize},
      {"bmp_info_100", "A.BMP", Bmp([](BmpSpec& s) { s.infoSize = 100; }), kBmpHeaderSize},
      {"bmp_info_0", "A.BMP", Bmp([](BmpSpec& s) { s.infoSize = 0; }), kBmpHeaderSize},
      {"bmp_info_before_size", "A.BMP", Bmp([](BmpSpec& s) { s.infoSize = 66, s.width = 0; }), kBmpHeaderSize},
      {"bmp_width_0", "A.BMP", Bmp([](BmpSpec& s) { s.width = 0; }), Size(0, 3)},
      {"bmp_height_0", "A.BMP", Bmp([](BmpSpec& s) { s.height = 0; }), Size(4, 0)},
      {"bmp_width_negative", "A.BMP", Bmp([](BmpSpec& s) { s.width = uint32_t(-4); }), Size(-4, 3)},
      // Rows stored top first convert, but RLE data paint from the bottom up.
      {"bmp_rle_top_down", "A.BMP", Bmp([](BmpSpec& s) { s.height = uint32_t(-3), s.compression = 1; }), Size(4, -3)},
      {"bmp_top_down_32768", "A.BMP", Bmp([](BmpSpec& s) { s.height = uint32_t(-32768), s.storedRows = 0; }),
       Size(4, -32768)},
      {"bmp_width_32768", "A.BMP", Bmp([](BmpSpec& s) { s.width = 32768; }), Size(-32768, 3)},
      {"bmp_width_beyond_16_bits", "A.BMP", Bmp([](BmpSpec& s) { s.width = 0x10004; }), Size(4, 3)},
      {"bmp_height_largest", "A.BMP", Bmp([](BmpSpec& s) { s.height = 0x7FFFFFFF, s.storedRows = 0; }), Size(4, -1)},
      {"bmp_planes_0", "A.BMP", Bmp([](BmpSpec& s) { s.planes = 0; }), kBmpPlanes},
      {"bmp_planes_2", "A.BMP", Bmp([](BmpSpec& s) { s.planes = 2; }), kBmpPlanes},
      {"bmp_planes_before_compression", "A.BMP", Bmp([](BmpSpec& s) { s.planes = 3, s.compression = 1; }), kBmpPlanes},
      // An embedded JPEG or PNG; compressions that do not go with the bit count or the header.
      {"bmp_jpeg", "A.BMP", Bmp([](BmpSpec& s) { s.depth = 0, s.compression = 4; }), kBmpCompressed},
      {"bmp_png", "A.BMP", Bmp([](BmpSpec& s) { s.depth = 0, s.compression = 5; }), kBmpCompressed},
      {"bmp_rle4_at_8_bits", "A.BMP", Bmp([](BmpSpec& s) { s.compression = 2; }), kBmpCompressed},
      {"bmp_rle8_at_4_bits", "A.BMP", Bmp([](BmpSpec& s) { s.depth = 4, s.compression = 1; }), kBmpCompressed},
      {"bmp_bitfields_at_8_bits", "A.BMP", Bmp([](BmpSpec& s) { s.compression = 3; }), kBmpCompressed},
      {"bmp_os2_huffman", "A.BMP", BmpOs2Huffman(), kBmpCompressed},
      {"bmp_depth_0", "A.BMP", Bmp([](BmpSpec& s) { s.depth = 0; }), "対応していないヘッダです\n"},
      {"bmp_depth_3", "A.BMP", Bmp([](BmpSpec& s) { s.depth = 3; }), "対応していないヘッダです\n"},
      {"bmp_depth_64", "A.BMP", Bmp([](BmpSpec& s) { s.depth = 64; }), "対応していないヘッダです\n"},
      {"bmp_depth_65535", "A.BMP", Bmp([](BmpSpec& s) { s.depth = 65535; }), "対応していないヘッダです\n"},
      // Damaged variants: RLE painting past the image, a colour mask of
      // nothing, a palette larger than the file.
      {"bmp_rle8_above_the_top", "A.BMP", BmpFileWith(8, 4, 2, 1, "", 256, Codes({0, 0, 0, 0, 3, 9, 0, 1})),
       "BMP入力でエラー発生\n"},
      {"bmp_rle8_long_rows_then_above_the_top", "A.BMP",
       BmpFileWith(8, 4, 2, 1, "", 256, Codes({255, 9, 0, 0, 255, 9, 0, 0, 255, 9, 0, 1})), "BMP入力でエラー発生\n"},
      {"bmp_rle4_delta_past_the_side", "A.BMP", BmpFileWith(4, 4, 2, 2, "", 16, Codes({2, 0x12, 0, 2, 3, 0, 0, 1})),
       "BMP入力でエラー発生\n"},
      {"bmp_rle8_delta_above_the_top", "A.BMP", BmpFileWith(8, 4, 2, 1, "", 256, Codes({0, 2, 0, 3, 0, 1})),
       "BMP入力でエラー発生\n"},
      {"bmp_bitfields_zero_mask", "A.BMP",
       BmpFileWith(16, 4, 2, 3, Codes({0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0, 0, 0, 0}), 0, std::string(16, '\x55')),
       kBmpCompressed},
      {"bmp_bitfields_all_zero", "A.BMP", BmpFileWith(32, 4, 2, 3, std::string(12, '\0'), 0, std::string(32, '\x55')),
       kBmpCompressed},
      {"bmp_palette_larger_than_file", "A.BMP", Bmp([](BmpSpec& s) { s.coloursUsed = 0x12345678; }),
       "BMP入力でエラー発生\n"},
      {"bmp_513_rows_type0", "A.BMP", Bmp([](BmpSpec& s) { s.width = 2, s.height = 513; }),
       "513行以上ある画像は TYPE 0 の(a)picに変換できません.\n"},
      {"bmp4_type15", "A.BMP", Bmp([](BmpSpec& s) { s.depth = 4; }), "16色,4096色画像は拡張PICに変換できません\n", {"-e"}},
      {"bmp_empty", "A.BMP", "", "BMP入力でエラー発生\n"},

      // PMT
      {"pmt_signature", "A.PMT", Pmt([](PmtSpec& s) { s.id = "PM"; }), "ファイルの先頭(ID)が'Pm'でない\n"},
      {"pmt_signature_swapped", "A.PMT", Pmt([](PmtSpec& s) { s.id = "mP"; }), "ファイルの先頭(ID)が'Pm'でない\n"},
      {"pmt_width_0", "A.PMT", Pmt([](PmtSpec& s) { s.width = 0; }), Size(0, 3)},
      {"pmt_height_0", "A.PMT", Pmt([](PmtSpec& s) { s.height = 0; }), Size(4, 0)},
      {"pmt_width_negative", "A.PMT", Pmt([](PmtSpec& s) { s.width = 0x8000; }), Size(-32768, 3)},
      {"pmt_height_negative", "A.PMT", Pmt([](PmtSpec& s) { s.height = 0xFFFF; }), Size(4, -1)},
      {"pmt4_type15", "A.PMT", Pmt([](PmtSpec& s) { s.depth = 4; }), "16色,4096色画像は拡張PICに変換できません\n", {"-e"}},
      {"pmt_513_rows_type0", "A.PMT", Pmt([](PmtSpec& s) { s.depth = 24, s.width = 1, s.height = 513; }),
       "513行以上ある画像は TYPE 0 の(a)picに変換できません.\n"},
      {"pmt_empty", "A.PMT", "", "PMT入力でエラー発生\n"},

      // DJP
      {"djp_signature_case", "A.DJP", Djp([](DjpSpec& s) { s.id = "DJ505j"; }), "ファイルの先頭(ID)が'DJ505J'でない\n"},
      {"djp_signature_other", "A.DJP", Djp([](DjpSpec& s) { s.id = "DJ404J"; }), "ファイルの先頭(ID)が'DJ505J'でない\n"},
      {"djp_width_0", "A.DJP", Djp([](DjpSpec& s) { s.width = 0; }), Size(0, 3)},
      {"djp_height_0", "A.DJP", Djp([](DjpSpec& s) { s.height = 0; }), Size(4, 0)},
      {"djp_width_negative", "A.DJP", Djp([](DjpSpec& s) { s.width = 0xFFFF; }), Size(-1, 3)},
      {"djp12_type15", "A.DJP", Djp([](DjpSpec& s) { s.depth = 12; }), "16色,4096色画像は拡張PICに変換できません\n", {"-e"}},
      {"djp9_type15", "A.DJP", Djp([](DjpSpec& s) { s.depth = 9; }), "PRGERR:PIC_InitWrtCol\n", {"-e"}},
      {"djp_short_header", "A.DJP", "DJ505J\x04", "DJP入力でエラー発生\n"},

      // raw RGB: the info file's values
      {"rgb_width_0", "A.RGB", "", "RGB(Q0)情報ファイル:A.IPR\n情報ファイルの内容がおかしいです(0,200,0,0)\n",
       {}, "0 200 0 0\n"},
      {"rgb_height_negative", "A.RGB", "", "RGB(Q0)情報ファイル:A.IPR\n情報ファイルの内容がおかしいです(320,-1,0,0)\n", {}, "320 -1 0 0\n"},
      {"rgb_x_negative", "A.RGB", "", "RGB(Q0)情報ファイル:A.IPR\n情報ファイルの内容がおかしいです(320,200,-5,0)\n", {}, "320 200 -5 0\n"},
      {"rgb_y_negative", "A.RGB", "", "RGB(Q0)情報ファイル:A.IPR\n情報ファイルの内容がおかしいです(4,4,0,-32768)\n", {}, "4 4 0 -32768\n"},
      {"rgb_width_beyond_16_bits", "A.RGB", "",
       "RGB(Q0)情報ファイル:A.IPR\n情報ファイルの内容がおかしいです(40000,2,0,0)\n", {}, "40000 2 0 0\n"},
      {"rgb_fal_second_line", "A.RGB", "", "RGB(Q0)情報ファイル:A.FAL\n情報ファイルの内容がおかしいです(-1,2,3,4)\n", {}, "", "title\r\n-1 2 3 4\r\n"},
  };

  // Files that end inside the header or the palette, at every header offset.
  const std::string bmp = Bmp([](BmpSpec&) {});
  for (std::size_t n : {std::size_t(54), std::size_t(55), std::size_t(57), std::size_t(58),
                        std::size_t(600), std::size_t(54 + 1023)}) {
    c.push_back({"bmp_ends_at_" + std::to_string(n), "A.BMP", bmp.substr(0, n), "BMP入力でエラー発生\n"});
  }
  for (std::size_t n = 1; n < 54; ++n)
    c.push_back({"bmp_ends_at_" + std::to_string(n), "A.BMP", bmp.substr(0, n), "BMP入力でエラー発生\n"});
  const std::string pmt = Pmt([](PmtSpec& s) { s.comment = "text"; });
  for (std::size_t n = 1; n < 64; ++n)
    c.push_back({"pmt_ends_at_" + std::to_string(n), "A.PMT", pmt.substr(0, n), "PMT入力でエラー発生\n"});
  for (std::size_t n : {64, 65, 66, 67, 400, 831})
    c.push_back({"pmt_ends_at_" + std::to_string(n), "A.PMT", pmt.substr(0, n), "PMT入力でエラー発生\n"});
  const std::string djp = Djp([](DjpSpec&) {});
  for (std::size_t n = 1; n < 12; ++n)
    c.push_back({"djp_ends_at_" + std::to_string(n), "A.DJP", djp.substr(0, n), "DJP入力でエラー発生\n"});
  for (std::size_t n : {12, 13, 14, 15, 500, 779})
    c.push_back({"djp_ends_at_" + std::to_string(n), "A.DJP", djp.substr(0, n), "DJP入力でエラー発生\n"});
#if TOVIX_HAVE_PNG
  AddPngCases(c);
#endif
#if TOVIX_HAVE_GIF
  AddGifCases(c);
#endif
#if TOVIX_HAVE_WEBP
  AddWebpCases(c);
#endif
#if TOVIX_HAVE_JPEG
  AddJpegCases(c);
#endif
#if TOVIX_HAVE_TIFF
  AddTiffCases(c);
#endif
  return c;
}

// A small file that converts under any of the options used here.
std::string GoodBmp() {
  BmpSpec s;
  s.width = 5;
  s.height = 2;
  return BmpFile(s, Index8);
}

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, IsSkippedWithItsMessageAndTheRunGoesOn) {
  const BadCase& c = GetParam();
  const std::string message = test::ThenHowToConvert(c.name, About(c.name, c.message));
  std::string stem = c.name.substr(0, c.name.find('.'));

  // What the good file alone prints with these options.
  std::string good;
  {
    TempDir dir;
    WriteFile(dir / "Z.BMP", GoodBmp());
    std::vector<std::string> args = c.options;
    args.push_back("Z.BMP");
    RunResult r = RunTovix(args, dir.path());
    ASSERT_EQ(r.exitCode, 0);
    good = r.out;
  }

  TempDir dir;
  WriteFile(dir / c.name, c.bytes);
  if (!c.ipr.empty()) WriteFile(dir / (stem + ".IPR"), c.ipr);
  if (!c.fal.empty()) WriteFile(dir / (stem + ".FAL"), c.fal);
  WriteFile(dir / "Z.BMP", GoodBmp());
  const std::vector<std::string> before = ListDir(dir.path());

  // The bad file, then a good one.
  std::vector<std::string> args = c.options;
  args.push_back(c.name);
  args.push_back("Z.BMP");
  RunResult r = RunTovix(args, dir.path());
  std::vector<std::string> after = before;
  after.push_back("Z.PIC");
  EXPECT_EQ(r.out, message + good);
  EXPECT_EQ(r.exitCode, 1);
  std::sort(after.begin(), after.end());
  EXPECT_EQ(ListDir(dir.path()), after);
  EXPECT_EQ(ReadFile(dir / c.name), c.bytes);

  // The bad file alone to a named output.
  args = c.options;
  args.push_back("-oOUT.PIC");
  args.push_back(c.name);
  std::remove((dir / "Z.PIC").c_str());
  std::remove((dir / (stem + ".PIC")).c_str());
  r = RunTovix(args, dir.path());
  EXPECT_EQ(r.out, message);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ListDir(dir.path()), before) << "no output, no temporary file";
}

INSTANTIATE_TEST_SUITE_P(Files, BadInput, ::testing::ValuesIn(RefusedCases()),
                         [](const auto& info) { return info.param.what; });

// ---- Short or misplaced pixel data: converted, the missing pixels 0 ----
// A file that does not hold all of its rows is named with the rows it
// lacks, on a line of its own after the conversion, and its result is 1.

struct ShortCase {
  std::string what;
  std::string name;
  std::string bytes;
  int width, height;
  int missingRows;  // rows the file holds none or only part of
  PixelFn pixels;   // what the output holds
  std::vector<std::string> options = {};
  std::string ipr = "";
  std::string firstMessage = "";  // printed before the summary
  std::string comment = "";       // the PIC's comment area, with -e
  friend void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.what; }
};

#if TOVIX_HAVE_JPEG
// The rows of a BMP, green, red, blue per pixel.
std::vector<std::string> BmpRowsOf(const std::string& path) {
  Opened<bmp::Reader> b = bmp::Open(path);
  if (!b.record) return {};
  return FetchRows(*b.record, 3 * std::size_t(b.record->width), b.record->height);
}

// A JPEG file cut short (tests/data/jpeg): converted as PIL decodes it (the
// BMP beside it), its missing rows those where that differs from PIL's
// decoding of the whole file.
ShortCase JpegCut(const std::string& what, const std::string& cut, const std::string& whole) {
  const std::string data = std::string(TOVIX_JPEG_FIXTURES) + "/";
  auto rows = std::make_shared<std::vector<std::string>>(BmpRowsOf(data + cut + ".bmp"));
  const std::vector<std::string> wholeRows = BmpRowsOf(data + whole + ".bmp");
  int missing = 0;
  for (std::size_t y = 0; y < rows->size() && y < wholeRows.size(); ++y) missing += (*rows)[y] != wholeRows[y];
  const int height = int(rows->size()), width = rows->empty() ? 0 : int(rows->front().size() / 3);
  PixelFn pixels = [rows](int x, int y) {
    const auto* p = reinterpret_cast<const uint8_t*>((*rows)[std::size_t(y)].data()) + 3 * x;
    return uint32_t(p[1]) << 16 | uint32_t(p[0]) << 8 | p[2];
  };
  return {what, "A.JPG", ReadFile(data + cut + ".jpg"), width, height, missing, pixels, {"-e"}};
}
#endif

std::vector<ShortCase> ShortCases() {
  BmpSpec bmp24;
  bmp24.width = 5;
  bmp24.height = 4;
  bmp24.depth = 24;  // rows of 16 bytes, the bottom one first
  const std::string b24 = BmpFile(bmp24, PatternRgb);
  BmpSpec far = bmp24;
  far.dataOffset = 0xFFFFFFF0;
  const std::string b8 = Bmp([](BmpSpec&) {});
  PmtSpec pmt;
  const std::string p8 = PmtFile(pmt, Index8);
  PmtSpec beyond;
  beyond.commentOffset = 0xFFFFFFFF;
  PmtSpec inHeader;
  inHeader.commentOffset = 4;  // the width word: 04 00
  PmtSpec pmt24;
  pmt24.depth = 24;
  DjpSpec djp;
  DjpSpec noPalette;
  noPalette.depth = 0xFFFF;  // -1: a byte per pixel, no palette
  // 4 bits, 7 pixels: rows of 4 stored bytes, 4 of them carrying pixels
  // (the last nibble pads); 8 bits, 6 pixels: 6 of 8 bytes.
  BmpSpec bmp4;
  bmp4.width = 7;
  bmp4.height = 5;
  bmp4.depth = 4;
  const std::string b4 = BmpFile(bmp4, Index4);
  BmpSpec bmp8;
  bmp8.width = 6;
  bmp8.height = 5;
  const std::string b8w = BmpFile(bmp8, Index8);
  PmtSpec pmt4;
  pmt4.depth = 4;
  pmt4.width = 5;
  DjpSpec djp24;
  djp24.depth = 24;
  // Rows from row `from` down as stored, the ones above them 0 (a BMP stores its bottom row first).
  auto lowRows = [](int from, PixelFn px) {
    return [from, px](int x, int y) { return y >= from ? px(x, y) : 0u; };
  };
  // Rows above row `to` as stored, the rest 0.
  auto highRows = [](int to, PixelFn px) {
    return [to, px](int x, int y) { return y < to ? px(x, y) : 0u; };
  };
  const uint32_t pal4 = 54 + 64, pal8 = 54 + 1024;
  // BmpFile stores the rows bottom first: as a top-down file, row y shows pattern row 3 - y.
  BmpSpec down24 = bmp24;
  down24.height = uint32_t(-4);
  const std::string topDown24 = BmpFile(down24, PatternRgb);
  return {
      {"bmp24_top_rows_missing", "A.BMP", b24.substr(0, 54 + 2 * 16), 5, 4, 2, lowRows(2, PatternRgb), {"-e"}},
      {"bmp24_ends_mid_pixel", "A.BMP", b24.substr(0, 54 + 16 + 5), 5, 4, 3,
       [](int x, int y) {
         if (y == 3 || (y == 2 && x == 0)) return PatternRgb(x, y);
         return y == 2 && x == 1 ? PatternRgb(x, y) & 0x00FFFF : 0u;  // blue and green stored, red not
       },
       {"-e"}},
      {"bmp24_only_the_last_padding_cut", "A.BMP", b24.substr(0, b24.size() - 1), 5, 4, 0, PatternRgb, {"-e"}},
      {"bmp24_header_only", "A.BMP", b24.substr(0, 54), 5, 4, 4, Black, {"-e"}},
      {"bmp24_data_offset_beyond_the_file", "A.BMP", BmpFile(far, PatternRgb), 5, 4, 4, Black, {"-e"}},
      {"bmp8_palette_only", "A.BMP", b8.substr(0, 54 + 1024), 4, 3, 3, Black, {"-e"}},
      {"bmp8_cut_at_a_row_end", "A.BMP", b8w.substr(0, pal8 + 3 * 8), 6, 5, 2, lowRows(2, Index8), {"-e"}},
      {"bmp8_cut_inside_a_row", "A.BMP", b8w.substr(0, pal8 + 3 * 8 + 6 - 1), 6, 5, 2,
       [](int x, int y) { return y >= 2 || (y == 1 && x < 5) ? Index8(x, y) : 0u; }, {"-e"}},
      // An RLE image whose file ends before its end of bitmap: the rows not finished are missing.
      {"bmp8_rle_file_ends", "A.BMP", BmpFileWith(8, 4, 3, 1, "", 256, Codes({4, 5, 0, 0, 2, 6})), 4, 3, 2,
       [](int x, int y) { return y == 2 ? 5u : y == 1 && x < 2 ? 6u : 0u; }, {"-e"}},
      // Rows stored top first, cut short: the bottom rows are missing.
      {"bmp24_top_down_cut", "A.BMP", topDown24.substr(0, 54 + 2 * 16), 5, 4, 2,
       [](int x, int y) { return y < 2 ? PatternRgb(x, 3 - y) : 0u; }, {"-e"}},
      {"bmp4_cut_at_a_row_end", "A.BMP", b4.substr(0, pal4 + 4 * 4), 7, 5, 1, lowRows(1, Index4), {"-0"}},
      {"bmp4_cut_inside_a_row", "A.BMP", b4.substr(0, pal4 + 2 * 4 + 3), 7, 5, 3,
       [](int x, int y) { return y >= 3 || (y == 2 && x < 6) ? Index4(x, y) : 0u; }, {"-0"}},
      {"pmt8_one_row", "A.PMT", p8.substr(0, 832 + 4), 4, 3, 2, highRows(1, Index8), {"-e"}},
      {"pmt8_palette_only", "A.PMT", p8.substr(0, 832), 4, 3, 3, Black, {"-e"}},
      {"pmt4_cut_inside_a_row", "A.PMT", PmtFile(pmt4, Index4).substr(0, 832 + 5 + 2), 5, 3, 2,
       [](int x, int y) { return y == 0 || (y == 1 && x < 2) ? Index4(x, y) : 0u; }, {"-0"}},
      {"pmt24_no_rows", "A.PMT", PmtFile(pmt24, PatternRgb).substr(0, 64), 4, 3, 3, Black, {"-e"}},
      {"pmt24_cut_at_a_row_end", "A.PMT", PmtFile(pmt24, PatternRgb).substr(0, 64 + 2 * 12), 4, 3, 1,
       highRows(2, PatternRgb), {"-e"}},
      {"pmt_comment_beyond_the_file", "A.PMT", PmtFile(beyond, Index8), 4, 3, 0, Index8, {"-e"}},
      {"pmt_comment_inside_the_header", "A.PMT", PmtFile(inHeader, Index8), 4, 3, 0, Index8, {"-e"}, "", "",
       std::string("\x04", 1)},
      {"djp_one_row", "A.DJP", DjpFile(djp, Index8).substr(0, 780 + 4), 4, 3, 2, highRows(1, Index8), {"-e"}},
      {"djp24_cut_inside_a_row", "A.DJP", DjpFile(djp24, PatternRgb).substr(0, 12 + 12 + 6), 4, 3, 2,
       [](int x, int y) { return y == 0 || (y == 1 && x < 2) ? PatternRgb(x, y) : 0u; }, {"-e"}},
      {"djp_negative_depth_has_no_palette", "A.DJP", DjpFile(noPalette, Index8), 4, 3, 0, Index8, {"-e"}, "",
       "パレット・データがありません！\n"},
      {"rgb_no_pixels", "A.RGB", "", 4, 2, 2, Black, {"-e"}, "4 2 0 0\n", "RGB(Q0)情報ファイル:A.IPR\n"},
      {"q0_cut_inside_a_row", "A.Q0", RawRgbFile(4, 3, PatternRgb).substr(0, 12 + 3), 4, 3, 2,
       [](int x, int y) { return y == 0 || (y == 1 && x < 1) ? PatternRgb(x, y) : 0u; }, {"-e"}, "4 3 0 0\n",
       "RGB(Q0)情報ファイル:A.IPR\n"},
      {"rgb_no_info_no_pixels", "A.RGB", "", 640, 400, 400, Black, {"-e"}},
#if TOVIX_HAVE_GIF
      // Cut inside the first image's data: the pixels PIL decodes (cut_mid_data.ref,
      // 24 rows of 48 whole, part of the 25th), the rest 0.
      {"gif_cut_mid_data", "A.GIF", ReadFile(std::string(TOVIX_GIF_FIXTURES) + "/cut_mid_data.gif"), 64, 48, 24,
       [ref = ReadFile(std::string(TOVIX_GIF_FIXTURES) + "/cut_mid_data.ref")](int x, int y) {
         return uint32_t(uint8_t(ref[ref.find('\n') + 1 + 768 + std::size_t(y) * 64 + std::size_t(x)]));
       },
       {"-0"}},
#endif
#if TOVIX_HAVE_JPEG
      JpegCut("jpeg_cut_baseline", "cut_baseline", "baseline444"),
      JpegCut("jpeg_cut_progressive", "cut_progressive", "progressive"),
      JpegCut("jpeg_cut_arithmetic", "cut_arithmetic", "arithmetic"),
#endif
#if TOVIX_HAVE_TIFF
      // PatternRgb in 5 strips of 2 rows: a strip the library cannot read
      // whole is zeros.
      {"tiff_cut_in_strips", "A.TIF", ReadFile(std::string(TOVIX_TIFF_FIXTURES) + "/bad/cut_in_strips.tif"), 12, 10,
       6, highRows(4, PatternRgb), {"-e"}},
      {"tiff_strip_past_end", "A.TIF", ReadFile(std::string(TOVIX_TIFF_FIXTURES) + "/bad/strip_past_end.tif"), 12,
       10, 2, [](int x, int y) { return y == 6 || y == 7 ? 0u : PatternRgb(x, y); }, {"-e"}},
#endif
  };
}

class ShortData : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ShortData, ConvertsWithTheMissingPixelsZero) {
  const ShortCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / c.name, c.bytes);
  if (!c.ipr.empty()) WriteFile(dir / "A.IPR", c.ipr);
  std::vector<std::string> args = c.options;
  args.push_back("-oOUT.PIC");
  args.push_back(c.name);
  RunResult r = RunTovix(args, dir.path());
  const std::string missing = c.name + ": " +
                              Sjis("画像データが途中で終わっています(" + std::to_string(c.missingRows) +
                                   "行が欠けています)\n");
  if (c.missingRows > 0) {
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_GE(r.out.size(), missing.size());
    EXPECT_EQ(r.out.substr(r.out.size() - missing.size()), missing) << "the last line names the rows missing";
  } else {
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.find(Sjis("画像データが途中で終わっています")), std::string::npos);
  }
  const std::string head = (c.firstMessage.empty() ? "" : About(c.name, c.firstMessage)) + "[";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  const pic::Image image = DecodePic(dir / "OUT.PIC");
  ExpectPixels(image, c.width, c.height, c.pixels);
  EXPECT_EQ(std::string(image.header.comment.begin(), image.header.comment.end()), c.comment);
}

INSTANTIATE_TEST_SUITE_P(Files, ShortData, ::testing::ValuesIn(ShortCases()),
                         [](const auto& info) { return info.param.what; });

}  // namespace
}  // namespace tovix::test
