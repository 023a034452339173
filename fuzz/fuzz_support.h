// What every fuzz target shares: the program's exits become an unwinding
// return, messages go nowhere, a private scratch directory, the check that
// turns a wrong result into a crash, and the conversion that the reader
// targets drive and verify.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/status.h"
#include "readers/src_image.h"

namespace tovix::fuzz {

// Runs fn with ExitProgram turned into an exception that is caught here.
// Returns the exit code, or -1 when fn returned normally. The allocation
// seam is reset before fn runs.
int RunGuarded(const std::function<void()>& fn);

// A private directory for files a target needs (made once per process,
// removed with its files when the process ends normally).
const char* ScratchDir();
// ScratchDir() + "/" + name
std::string ScratchPath(const std::string& name);

void WriteBytes(const std::string& path, const uint8_t* data, std::size_t size);
// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadBytes(const std::string& path);
// Removes the file if it exists.
void RemoveFile(const std::string& path);

// A finding: prints what does not hold to standard error and aborts, so
// that libFuzzer keeps the input.
[[noreturn]] void Fail(const std::string& what);
inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// The lowest file descriptor not in use.
int LowestFreeFd();
// Fails unless the lowest free descriptor is still before: a stream was left open.
void CheckNoFileLeftOpen(int before);

// Run settings a reader target takes from the first byte of its input:
// bit 0 TYPE 15 output (-e), bits 1-3 the forced depth (-c: 0, 12, 15, 16,
// 24, else none), bits 4-6 the palette width (-pb, 0 = not given), bit 7
// DebugLevel 1 (admits 4- and 12-bit TYPE 15 output).
struct FuzzSettings {
  int16_t type0 = 1;
  int16_t forceDepth = 0;
  int16_t palBits = 0;
  int16_t debugLevel = 0;
};
FuzzSettings SettingsFromByte(uint8_t b);

// What the dispatch hands the writer for one opened reader.
struct ConversionArgs {
  int16_t depth{};
  int16_t x{}, y{};
  int16_t aspectX{}, aspectY{};
  const uint8_t* palette{};
  const char* comment{};
  const char* author{};
  // The layout the reader delivers: 4 nibble pairs, 8 indexes, 24 G, R, B.
  int16_t layout{};
  // Row y as the file's layout places it, in the delivered layout; every
  // delivered row must equal it (the low nibble after the last pixel of a
  // 4-bit row of odd width is no pixel and is not compared).
  std::function<void(int y, uint8_t* row)> fileRow;
};

// Byte off of a file held in memory; past its end, 0 (a short file reads as
// rows of zeros).
inline uint8_t ByteAt(const uint8_t* data, std::size_t size, uint64_t off) {
  return off < size ? data[off] : 0;
}

// The colour value the writer stores at depth for pixel x of a row in the
// given layout (4 nibble pairs, 8 indexes, 24 G, R, B; the colour values of
// pic/pic_writer.h).
uint32_t StoredValue(int16_t layout, int16_t depth, const uint8_t* row, int x);

// Collects what Print writes while the object lives (messages go to
// /dev/null otherwise).
class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;
  std::string Text();

 private:
  std::FILE* file_ = nullptr;
  std::FILE* previous_ = nullptr;
  char* buf_ = nullptr;
  std::size_t len_ = 0;
};

// Images above this many pixels are opened but not converted: a large
// header is legitimately slow, not a fault.
inline constexpr uint32_t kMaxFuzzPixels = 1u << 14;

// Writes the opened reader's image as a PIC file in the scratch directory the
// way the dispatch does (pic::Open, pic::InitWrtCol, pic::Encode, the writer let go),
// recording every row src.GetLine delivers; then decodes the file and fails
// unless it holds exactly those pixels at the depth the header names. The
// program's own exits (refusals, fatal errors) are expected outcomes.
void ConvertAndVerify(SrcImage& src, const FuzzSettings& s, const ConversionArgs& args);

// Fails unless a failed open's status is one the reader may give: a fault
// from faults, with its message (none only for the comment buffer of a PMT
// file, which passes silently), and shortHeader as the message of a short
// header.
void CheckOpenFailure(const Status& status, std::initializer_list<Fault> faults, MessageId shortHeader);

// Fails unless the format table's depth rule for the format name gives depth.
void CheckTableDepth(const char* format, int16_t depth, int16_t forceDepth, int16_t want);

}  // namespace tovix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
