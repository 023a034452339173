// untovix, the companion of tovix: PIC files back into 24-bit BMP files (or
// PNG files with -p, app/unpic_png.h), or a description of their headers.
//
// The command line follows tovix: options anywhere before "--" (read in a
// first pass), every other argument a file name or wildcard pattern with the
// default extension PIC, expanded by FindFile; messages in Shift-JIS on
// standard output; exit code 0 when every argument matched and every file
// went well, else 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/output_dir.h"
#include "common/file_open.h"
#include "common/mem.h"
#include "pic/pic_decode.h"
#include "platform/file_id.h"
#include "platform/output_file.h"

namespace tovix::untovix {

// Settings of one untovix run.
struct Settings {
  bool info = false;  // -i: describe the headers instead of writing BMP files
  bool png = false;   // -p: write NAME.PNG instead of NAME.BMP (-i still wins)
  bool replace = false;  // -f: an output name that exists is replaced, not kept
  OutputDir outDir;      // --output-dir: every output there under its own name; not given: beside its PIC
};

// The files a run reads: every file its arguments find, looked up before
// the first is converted, so that no output goes over one of them, whether
// its argument comes before the output's or after it. A file counts by its
// entry and by the file that entry reaches, so a hard link to one of them,
// or its name in another case where the file system ignores case, is it.
class RunInputs {
 public:
  void Add(const PathAt& name);
  // Whether the entry name names (a link there itself, not followed: such
  // a link is replaced, never written through) is one of them.
  bool Holds(const PathAt& name) const;

 private:
  std::set<platform::FileId> ids_;
};

// One file argument as the run expands it, once, before any file is
// converted: the files it matches, each below the argument's directory as it
// was opened then, so that the files converted are the very ones every
// output is checked against.
struct Argument {
  std::string pattern;          // the argument with its default extension
  int16_t found = 0;            // FindFile's first result: kFindMatch, or why there is no file
  int listError = 0;            // the system's reason where the directory could not be listed
  std::vector<PathAt> files;    // the matches, in the directory's order
};

// Every file argument of the command line, expanded as Main takes it.
std::vector<Argument> ExpandArguments(int argc, const char* const* argv);

// The inputs of all the arguments.
RunInputs RunInputsOf(const std::vector<Argument>& arguments);

// What an output may be written over.
struct Target {
  bool replace = false;                    // an existing output is replaced (-f); else it is kept
  const RunInputs* inputs = nullptr;  // never written over, even with replace; null: only the input itself
};

// Prints the usage text, which ends with an empty line, and ends the
// program with exit code status (1 where options came without a file).
[[noreturn]] void ShowUsage(int status = 0);

// The first pass, over the arguments before "--" (those after it are file
// names): shows the usage text for no arguments, "-", "-?", "--help", "-h"
// and "-H", the version for "--version"; prints the option error and ends
// the program with exit code 1 at the first unknown option, at
// "--output-dir" without a directory, or at -p in a build without PNG
// output. Then opens the output directory, once (OpenOutputDir): one that
// cannot be opened ends the program the same way, before any file is
// looked at.
void ReadOptions(int argc, const char* const* argv, Settings& settings);

// The PIC being decoded, read a window at a time: the decoder's source.
// The window holds the header whole (growing for a long comment), then
// moves on through the pixel data, so that what a PIC costs in memory does
// not grow with its size. A file cut short underneath ends where the
// reads end (the decoder reports the data as short); every byte is read once.
class Input final : public pic::ByteSource {
 public:
  // The window's first size: the bytes read at once.
  static constexpr std::size_t kWindowBytes = std::size_t(256) << 10;

  // Opens name and reads its first window, through an allocation of the
  // seam (MemAllocUnfilled). False after the message.
  bool Open(const PathAt& name);
  const uint8_t* Data() const { return buf_.get(); }
  std::size_t Size() const { return size_; }
  bool More(pic::BitReader& br, std::size_t keep) override;
  uint64_t Rest() override;
  // Prints why decoding stopped with error: the read error that ended the
  // bytes, the window that could not be had, else the decoder's error
  // about inName.
  void Failed(const std::string& inName, const Status& error) const;
  // Whether a read failed, or a larger window could not be had.
  bool Broken() const { return readError_ || !outOfMemory_.ok(); }
  // The open file's descriptor.
  int Fd() const { return fileno(fp_.get()); }

 private:
  FilePtr fp_;
  std::string name_;
  std::unique_ptr<uint8_t[]> buf_;
  std::size_t capacity_ = 0, size_ = 0;
  bool end_ = false, readError_ = false;
  Status outOfMemory_;  // the window could not grow
  // Fills the buffer from at on; notes the end and read errors.
  std::size_t Read(std::size_t at);
};

// What both outputs do first: refuses an outName that names the input, opens
// the file as in, refuses an outName that is the open file or one of
// target's inputs, or that exists where target keeps existing files (any
// entry, a dangling link included), starts dec on it (dec borrows in) and
// prints the summary, head (kUnHead or kUnPngHead) and the size line. False
// after the message.
bool Begin(const PathAt& inName, const PathAt& outName, const char* head, Input& in,
                 pic::Decoder& dec, const Target& target);

// What both outputs do last: commits out with its stream, keeping a file
// that has come to outName in the meantime unless target replaces. Returns
// 0, or 1 after the message (kUnExists for a name taken, else kUnWriteError).
int Commit(platform::OutputFile& out, FilePtr stream, const PathAt& outName, const Target& target);

// Decodes the PIC file inName into the BMP file outName: 24 bits per pixel,
// 40-byte header, rows bottom up. The BMP is written under a temporary name
// in the same directory and renamed to outName only when complete, so a
// failure leaves no partial file and an existing outName untouched. Prints
// the summary, or the reason for failing. An outName that exists is kept
// unless target replaces it (Begin); one that appears while the BMP is
// being written is kept too (Commit). Returns 0 when written, else 1.
int Convert(const PathAt& inName, const PathAt& outName, const Target& target = {});

// Prints what the header of the PIC file inName holds: size, depth, TYPE and
// mode word, aspect ratio, position, palette, tags, author, comment. Reads
// the header alone (a few KB past it at most), so a FIFO or a file of any
// size will do; control bytes in the texts from the file are shown in caret
// notation (^[ for ESC). Returns 0, or 1 after the message when the header
// cannot be read.
int ShowInfo(const PathAt& inName);

// The colours the values of a PIC of depth 4 to 16 stand for, 8 bits a
// component in one word, blue in the low byte (red with redLow), by the
// value's low byte and its high byte: the word of value v is
// low[v & 0xFF] | high[v >> 8]. Each bit of a widened component is a copy of
// one bit of the value (pic::ExpandColour repeats a component's bits from the
// top, and 16-bit green takes the intensity bit as its lowest), so the
// halves can be looked up apart; palette indexes have no high byte and
// high[0] is 0. 512 colours to work out instead of 65,536. Empty at depth 24.
struct Colours {
  std::array<uint32_t, 256> low{}, high{};
  static uint32_t Word(const uint32_t* low, const uint32_t* high, uint32_t v) {
    return low[v & 0xFF] | high[v >> 8 & 0xFF];
  }
};
Colours ColoursOf(const pic::Header& h, bool redLow);

// The 54 header bytes of a bottom-up 24-bit BMP of this size.
std::vector<uint8_t> BmpHeader(int16_t width, int16_t height);

// The whole run. Returns the exit code.
int Main(int argc, char** argv);

}  // namespace tovix::untovix
