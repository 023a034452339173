// Helpers of the conversion tests: a directory to run tovix in, input files
// of every format built from a test picture, the PIC header as the decoder
// reads it, and file dates.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "pic/pic_decode.h"
#include "support/bmp_file.h"
#include "support/test_support.h"

namespace tovix::test {

// A temporary directory to run tovix in.
class RunDir {
 public:
  void Write(const std::string& name, const std::string& bytes) { WriteFile(dir_ / name, bytes); }
  std::string Read(const std::string& name) const { return ReadFile(dir_ / name); }
  bool Exists(const std::string& name) const { return FileExists(dir_ / name); }
  std::vector<std::string> Files() const { return ListDir(dir_.path()); }
  std::string Path(const std::string& name) const { return dir_ / name; }
  RunResult Run(const std::vector<std::string>& args) const { return RunTovix(args, dir_.path()); }
  // With standard output on a terminal, where the row counter is shown.
  RunResult RunOnTerminal(const std::vector<std::string>& args) const {
    return test::RunOnTerminal(TOVIX_BIN, args, dir_.path());
  }

 private:
  TempDir dir_;
};

// An input file, with the info file of a raw RGB / Q0 file.
struct Input {
  std::string name;
  std::string bytes;
  std::string infoName = "";
  std::string info = "";
};

// Writes the input into dir and converts it with the options into out.PIC.
RunResult Convert(RunDir& dir, const Input& in, const std::vector<std::string>& options);

// A picture as the tests describe it: width × height pixels in raster order,
// each 0xRRGGBB for full colour or a palette index for an indexed picture.
struct TestImage {
  int16_t width{};
  int16_t height{};
  std::vector<uint32_t> px;
  std::vector<uint8_t> palette;  // indexed only: 256 × (red, green, blue)
};

// Runs of colours that shift from row to row (so that chain codes occur),
// more distinct colours than the colour cache holds, and rows of single
// pixels; every bit of every component is used. Different seeds give
// different pictures.
TestImage FullColourImage(int16_t width, int16_t height, uint32_t seed = 1);
// The same kind of picture in 2^bits palette indexes, with a palette whose
// entries all differ.
TestImage IndexedImage(int16_t width, int16_t height, int bits, uint32_t seed = 1);

// A BMP file of depth 1, 4, 8 or 24 bits with the given pixel densities.
std::string BmpFile(const TestImage& img, int depth, int32_t xPelsPerMeter = 2835,
                    int32_t yPelsPerMeter = 2835);

struct PmtFields {
  uint8_t depth = 24;
  int16_t x = 0, y = 0;
  int16_t aspectX = 0, aspectY = 0;
  std::string author{};   // at most 19 bytes
  std::string comment{};  // none when empty
  uint16_t date = 0, time = 0;
};
// A PMT file: indexed pixels (depth <= 8) one byte each with the palette,
// full colour (depth > 8) as red, green, blue.
std::string PmtFile(const TestImage& img, const PmtFields& f);

// A DJP file with the given depth word: 0 with the palette, up to 8 (signed)
// one byte per pixel, above 8 red, green, blue.
std::string DjpFile(const TestImage& img, uint16_t depthWord);

// Headerless red, green, blue bytes of a full-colour picture.
std::string RawRgbFile(const TestImage& img);

// The header of a PIC file as the decoder reads it; fails the test when it
// cannot be read.
pic::Header HeaderOf(const std::string& file);
// The comment area of a header: tag block and comment text.
std::string CommentOf(const pic::Header& header);

// A moment in local time, as the packed DOS date names it.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second);
// Sets the access and modification times to t seconds and nsec nanoseconds.
void SetMtime(const std::string& path, std::time_t t, long nsec = 0);
// Modification time in seconds; nsec gets the rest.
std::time_t Mtime(const std::string& path, long* nsec = nullptr);

// "\r[0]\r[1]...\r[height - 1]": the progress counter of a whole picture,
// as a terminal gets it (the line break that ends it follows).
std::string Progress(int height);

}  // namespace tovix::test
