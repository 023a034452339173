// Helpers of the robustness tests: input files of every format with each
// header field under the test's control, pictures computed per pixel, the
// decoded output compared with them, and runs of the tovix binary with a
// file-size limit, without the superuser's way past file permissions, on a
// small file system of their own, and with their peak memory measured.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pic/pic_decode.h"
#include "support/bmp_file.h"
#include "support/test_support.h"

namespace tovix::test {

// Whether this build runs under the address sanitizer, whose memory use is
// not the program's.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// A picture: each pixel either a palette index or 0xRRGGBB.
using PixelFn = std::function<uint32_t(int x, int y)>;

// A pattern with runs, edges that shift from row to row and many colours:
// full colour 0xRRGGBB.
uint32_t PatternRgb(int x, int y);
// The same in indexes below 2^bits.
uint32_t PatternIndex(int x, int y, int bits);

// ---- Input files ----

inline constexpr uint32_t kAuto = 0xFFFFFFFF;  // the value a well-formed file has

// The headers as written (the file size and the image size stay 0), and
// how much of the picture follows them.
struct BmpSpec : BmpHeader {
  BmpSpec() {
    dataOffset = kAuto;  // right behind the headers and the palette
    width = 4;
    height = 3;
    depth = 8;
  }
  uint32_t paletteEntries = kAuto;  // 2^depth when depth <= 8, else none
  int storedRows = -1;              // rows of pixel data in the file (-1: all), the bottom ones
};
// The file with the picture's rows (bottom row first, padded to 4 bytes);
// at depths other than 4 and 8 the rows hold 24-bit pixels.
std::string BmpFile(const BmpSpec& s, const PixelFn& px);

struct PmtSpec {
  std::string id = "Pm";
  uint8_t depth = 8;
  uint16_t width = 4;
  uint16_t height = 3;
  int16_t x = 0, y = 0;
  int16_t aspectX = 0, aspectY = 0;
  uint32_t commentOffset = kAuto;  // behind the pixels when there is a comment, else 0
  std::string author;              // at most 19 bytes
  std::string comment;             // stored with a 00 after it
  uint16_t time = 0, date = 0;
};
// Palette (depth <= 8: entry i is i, 255 - i, 3i), the picture's rows, the comment.
std::string PmtFile(const PmtSpec& s, const PixelFn& px);

struct DjpSpec {
  std::string id = "DJ505J";
  uint16_t width = 4;
  uint16_t height = 3;
  uint16_t depth = 0;  // 0: palette image
};
std::string DjpFile(const DjpSpec& s, const PixelFn& px);

// Headerless red, green, blue bytes of width × height pixels.
std::string RawRgbFile(int width, int height, const PixelFn& px);

// The 768 bytes (red, green, blue) of the palettes the files above store.
std::vector<uint8_t> BmpPalette();
std::vector<uint8_t> PmtPalette();

// ---- Output ----

// The PIC file decoded; fails the test when it does not decode.
pic::Image DecodePic(const std::string& path);

// The colour value a PIC of this depth holds for a pixel: the index itself
// for depths 4 and 8, else the packed form of 0xRRGGBB.
uint32_t PicValue(int depth, uint32_t px);

// Expects the decoded image to hold width × height pixels equal to
// PicValue(depth, px(x, y)), reporting the first difference.
void ExpectPixels(const pic::Image& image, int width, int height, const PixelFn& px);

// ---- Runs of the binary ----

struct RunLimits {
  long maxFileBytes = 0;  // nonzero: writes beyond this size fail (EFBIG)
  bool noDacOverride = false;  // the superuser loses its way past file permissions
  int maxOpenFiles = 0;        // nonzero: no more descriptors than this may be open
  long maxMemoryBytes = 0;     // nonzero: the address space is limited to this
  // Nonempty: a file system of tinyFsBytes bytes is mounted on this existing
  // directory for the program alone (in a mount namespace of its own).
  std::string tinyFsDir;
  long tinyFsBytes = 0;
};

struct MeasuredRun {
  RunResult result;
  long peakRssKb = 0;  // the peak resident memory of the tovix process
};

// Runs tovix in cwd like RunTovix, under the limits.
MeasuredRun RunTovixLimited(const std::vector<std::string>& args, const std::string& cwd,
                            const RunLimits& limits = {});

// Runs any program in cwd like RunProgram, under the limits (a shell that
// works inside the small file system, untovix); killed after seconds when
// that is nonzero, a hang then showing as exitCode -1.
RunResult RunProgramLimited(const std::string& exe, const std::vector<std::string>& args,
                            const std::string& cwd, const RunLimits& limits, unsigned seconds = 0);

// Runs tovix in cwd like RunTovix, killed when it takes more than seconds:
// a hang shows as exitCode -1 instead of hanging the test.
RunResult RunTovixWithin(int seconds, const std::vector<std::string>& args, const std::string& cwd);

// Whether file permissions hold for the test processes (false for a
// superuser that cannot give up its override).
bool PermissionsApply();

// Whether RunLimits::tinyFsDir can be had here (it needs the right to make
// a mount namespace).
bool TinyFilesystemsAvailable();

}  // namespace tovix::test
