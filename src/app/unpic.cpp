#include "app/unpic.h"
#include "app/report.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/file_open.h"
#include "common/simd.h"

#include "app/find_file.h"
#include "app/options.h"
#include "app/start.h"
#include "app/unpic_png.h"
#include "common/ascii.h"
#include "common/bytes.h"
#include "app/exit.h"
#include "common/mem.h"
#include "app/print.h"
#include "app/texts.h"
#include "common/names.h"
#include "app/shown.h"
#include "platform/output_file.h"

namespace tovix::untovix {

namespace {

// Bytes of BMP rows gathered for one write.
constexpr uint32_t kBlockBytes = uint32_t(1) << 20;

}  // namespace

Colours ColoursOf(const pic::Header& h, bool redLow) {
  Colours t;
  if (h.depth == 24) return t;
  auto word = [&](uint32_t v) {
    const pic::Rgb rgb = pic::ExpandColour(h, v);
    return redLow ? uint32_t(rgb[0]) | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]) << 16
                  : uint32_t(rgb[2]) | uint32_t(rgb[1]) << 8 | uint32_t(rgb[0]) << 16;
  };
  const uint32_t values = uint32_t(1) << h.depth;
  for (uint32_t v = 0; v < 256 && v < values; ++v) t.low[v] = word(v);
  // high[0] stays 0: the low byte's word holds all of a value below 256.
  for (uint32_t v = 1; v < 256 && v << 8 < values; ++v) t.high[v] = word(v << 8);
  return t;
}

namespace {

// Blue, green, red of one pixel from the low three bytes of bgr (blue in the
// lowest).
inline void PutBgr(uint8_t* out, uint32_t bgr) {
  out[0] = uint8_t(bgr);
  out[1] = uint8_t(bgr >> 8);
  out[2] = uint8_t(bgr >> 16);
}

// The same where more of the row follows: on a little-endian machine one
// four-byte store, whose fourth byte lands on the next pixel's blue.
inline void PutBgrMore(uint8_t* out, uint32_t bgr) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &bgr, 4);
  } else {
    PutBgr(out, bgr);
  }
}

// G << 16 | R << 8 | B as blue, green, red: green and red trade places.
inline uint32_t Bgr24(uint32_t v) { return (v & 0xFF) | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000); }

void RowToBgr(const std::vector<uint32_t>& row, const pic::Header& h, const Colours& colours, uint8_t* out) {
  const std::size_t n = row.size();
  const uint32_t* v = row.data();
  std::size_t x = 0;
  if (h.depth == 24) {
#if TOVIX_SSE2
    // Four pixels at a time, in two eight-byte stores that reach two bytes
    // past the twelve of the four: a later pixel must follow to cover them.
    const __m128i byte0 = _mm_set1_epi32(0xFF), byte1 = _mm_set1_epi32(0xFF00);
    const __m128i byte2 = _mm_set1_epi32(0xFF0000);
    const __m128i low = _mm_set1_epi64x(0xFFFFFF), high = _mm_set1_epi64x(0xFFFFFF000000);
    for (; x + 4 < n; x += 4, out += 12) {
      __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
      p = _mm_or_si128(_mm_and_si128(p, byte0),
                       _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 8), byte1),
                                    _mm_and_si128(_mm_slli_epi32(p, 8), byte2)));
      // Each pair of pixels into six bytes.
      p = _mm_or_si128(_mm_and_si128(p, low), _mm_and_si128(_mm_srli_epi64(p, 8), high));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), p);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), _mm_srli_si128(p, 8));
    }
#endif
    for (; x + 1 < n; ++x, out += 3) PutBgrMore(out, Bgr24(v[x]));
    PutBgr(out, Bgr24(v[x]));
    return;
  }
  // The decoder's values hold no bits above the depth's; the byte masks keep
  // the look-ups inside the tables whatever a value holds.
  const uint32_t* lo = colours.low.data();
  if (h.depth <= 8) {
    for (; x + 1 < n; ++x, out += 3) PutBgrMore(out, lo[v[x] & 0xFF]);
    PutBgr(out, lo[v[x] & 0xFF]);
    return;
  }
  const uint32_t* hi = colours.high.data();
  for (; x + 2 < n; x += 2, out += 6) {
    const uint32_t a = v[x], b = v[x + 1];
    PutBgrMore(out, Colours::Word(lo, hi, a));
    PutBgrMore(out + 3, Colours::Word(lo, hi, b));
  }
  for (; x + 1 < n; ++x, out += 3) PutBgrMore(out, Colours::Word(lo, hi, v[x]));
  PutBgr(out, Colours::Word(lo, hi, v[x]));
}

// A decoder's failure about the file inName: what led to it (memory that
// could not be had), then its message after the name.
void PrintFileError(const std::string& inName, const Status& error) {
  if (!error.lead.empty()) PrintAbout("%s", FormatMessage(error.lead).c_str());
  Print(kUnFileError, Shown(inName).c_str(), FormatMessage(error.message).c_str());
}

// Bytes of the header read at first, and the most read at once after that.
constexpr std::size_t kHeaderChunk = 4096;
constexpr std::size_t kHeaderChunkMost = std::size_t(1) << 20;

// Reads as much of the file as its header takes: the comment area, the
// header words and the palette, a chunk at a time, never the pixel data
// behind them (beyond the rest of the last chunk). header holds it parsed,
// or error why not. False after a message of its own (the file cannot be
// opened or read); true otherwise, with error empty when the header is whole.
bool ReadHeaderPart(const PathAt& name, pic::Header& header, Status& error) {
  FilePtr fp;
  if (!Succeeded(FileOpen(fp, name, "rb"))) return false;
  std::vector<uint8_t> data;
  for (std::size_t chunk = kHeaderChunk;; chunk = std::min(2 * chunk, kHeaderChunkMost)) {
    const std::size_t had = data.size();
    data.resize(had + chunk);
    const std::size_t got = std::fread(data.data() + had, 1, chunk, fp.get());
    data.resize(had + got);
    if (std::ferror(fp.get())) {
      Print(kUnReadError, Shown(name.path).c_str());
      return false;
    }
    if (pic::DecodeHeader(data, header, error)) return true;
    if (got < chunk || !pic::HeaderWantsMore(error)) return true;
  }
}

// Before the end of the options, an argument that is not an option; after
// it, every argument.
bool IsFileArgument(const char* const* argv, int i, int end) {
  return i > end || (i < end && argv[i][0] != '-' && !IsOutputDirValue(argv, i, end));
}

// A file argument as it is looked for: with the default extension.
std::string ArgumentPattern(const char* arg) {
  std::string pattern = arg;
  DefaultExt(pattern, "PIC");
  return pattern;
}

// Whether the output may be written at all: it is not the open input (by
// its entry: a link there is replaced, never written through), not another
// of the run's inputs, and not there already unless it is to be replaced.
// False after the message.
bool OutputAllowed(const Input& in, const PathAt& outName, const Target& target) {
  if (platform::IsSameFileNotFollowing(in.Fd(), outName)) {
    PrintAbout(kOutputIsInput, Shown(outName.path).c_str());
    return false;
  }
  if (target.inputs && target.inputs->Holds(outName)) {
    PrintAbout(kUnAlsoInput, Shown(outName.path).c_str());
    return false;
  }
  platform::FileId taken;
  if (!target.replace && platform::EntryIdOf(outName, taken)) {
    PrintAbout(kUnExists, Shown(outName.path).c_str());
    return false;
  }
  return true;
}

}  // namespace

[[noreturn]] void ShowUsage(int status) {
  Print("%s", InLocale(kUnUsage));
  ExitProgram(status);
}

void ReadOptions(int argc, const char* const* argv, Settings& settings) {
  settings = Settings{};
  if (argc < 2) ShowUsage();
  const int end = OptionsEnd(argc, argv);
  std::string outDir;
  for (int i = 1; i < end; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' || IsOutputDirValue(argv, i, end)) continue;
    if (IsHelpOption(arg)) ShowUsage();
    if (IsVersionOption(arg)) ShowVersion("untovix");
    if (const char* dir = OutputDirValue(arg)) {
      // "--output-dir DIR" or "--output-dir=DIR"; an empty DIR names nothing.
      if (std::strcmp(arg, kOutputDirOption) == 0) dir = i + 1 < argc ? argv[i + 1] : "";
      if (*dir == '\0') {
        Print(kUnBadOption, Shown(arg + 1).c_str());
        ExitProgram(1);
      }
      outDir = dir;
      continue;
    }
    switch (UpperAscii(arg[1])) {
      case '\0':
      case '?':
        ShowUsage();
      case 'I':
        settings.info = true;
        break;
      case 'F':
        settings.replace = true;
        break;
      case 'P':
        if (!CanWritePng()) {
          Print(kUnNoPng, Shown(arg + 1).c_str());
          ExitProgram(1);
        }
        settings.png = true;
        break;
      default:
        Print(kUnBadOption, Shown(arg + 1).c_str());
        ExitProgram(1);
    }
  }
  // Options and no file: the usage, as a failure (nothing was converted).
  bool anyFile = false;
  for (int i = 1; i < argc && !anyFile; ++i) anyFile = IsFileArgument(argv, i, end);
  if (!anyFile) ShowUsage(1);
  if (!outDir.empty() && !OpenOutputDir(outDir, settings.outDir)) ExitProgram(1);
}

std::size_t Input::Read(std::size_t at) {
  const std::size_t want = capacity_ - at;
  const std::size_t got = std::fread(buf_.get() + at, 1, want, fp_.get());
  if (got < want) {
    end_ = true;
    if (std::ferror(fp_.get())) readError_ = true;
  }
  return got;
}

bool Input::Open(const PathAt& name) {
  name_ = name.path;
  if (!Succeeded(FileOpen(fp_, name, "rb"))) return false;
  // Reads of the whole window go straight into it, past the stream's buffer.
  std::setvbuf(fp_.get(), nullptr, _IONBF, 0);
  if (!Succeeded(MemAllocUnfilled(buf_, uint32_t(kWindowBytes), 1))) return false;
  capacity_ = kWindowBytes;
  size_ = Read(0);
  if (readError_) {
    Print(kUnReadError, Shown(name.path).c_str());
    return false;
  }
  return true;
}

bool Input::More(pic::BitReader& br, std::size_t keep) {
  if (end_) return false;
  const std::size_t kept = br.size - keep;
  if (kept == capacity_) {
    // A full window that keeps all it holds: one twice as large, up to the
    // seam's 4 GB (a header of 2 GB cannot be read).
    if (capacity_ > UINT32_MAX / 2) {
      end_ = readError_ = true;
      return false;
    }
    std::unique_ptr<uint8_t[]> larger;
    if (Status s = MemAllocUnfilled(larger, uint32_t(capacity_ * 2), 1); !s.ok()) {
      end_ = true;
      outOfMemory_ = std::move(s);
      return false;
    }
    std::memcpy(larger.get(), buf_.get() + keep, kept);
    buf_ = std::move(larger);
    capacity_ *= 2;
  } else if (keep) {
    std::memmove(buf_.get(), buf_.get() + keep, kept);
  }
  const std::size_t got = Read(kept);
  br.data = buf_.get();
  br.size = size_ = kept + got;
  br.pos -= keep;
  br.base += keep;
  return got > 0;
}

uint64_t Input::Rest() {
  uint64_t rest = 0;
  while (!end_) rest += Read(0);
  return rest;
}

void Input::Failed(const std::string& inName, const Status& error) const {
  if (readError_) {
    Print(kUnReadError, Shown(name_).c_str());
  } else if (!outOfMemory_.ok()) {
    PrintStatus(outOfMemory_);
  } else {
    PrintFileError(inName, error);
  }
}

std::vector<uint8_t> BmpHeader(int16_t width, int16_t height) {
  const uint32_t stride = (3 * uint32_t(width) + 3) & ~uint32_t(3);
  const uint32_t image = stride * uint32_t(height);
  std::vector<uint8_t> h(54, 0);
  h[0] = 'B';
  h[1] = 'M';
  StoreLe32(&h[2], 54 + image);  // file size
  StoreLe32(&h[10], 54);         // offset of the pixel rows
  StoreLe32(&h[14], 40);         // information header size
  StoreLe32(&h[18], uint32_t(width));
  StoreLe32(&h[22], uint32_t(height));  // positive: the bottom row comes first
  StoreLe16(&h[26], 1);                 // planes
  StoreLe16(&h[28], 24);                // bits per pixel
  StoreLe32(&h[34], image);             // no compression; densities and colour counts 0
  return h;
}

void RunInputs::Add(const PathAt& name) {
  platform::FileId id;
  if (platform::EntryIdOf(name, id)) ids_.insert(id);
  if (platform::FileIdOf(name, id)) ids_.insert(id);
}

bool RunInputs::Holds(const PathAt& name) const {
  platform::FileId id;
  return platform::EntryIdOf(name, id) && ids_.count(id) != 0;
}

std::vector<Argument> ExpandArguments(int argc, const char* const* argv) {
  std::vector<Argument> arguments;
  const int end = OptionsEnd(argc, argv);
  FindFileState search;
  for (int i = 1; i < argc; ++i) {
    if (!IsFileArgument(argv, i, end)) continue;
    Argument& arg = arguments.emplace_back();
    arg.pattern = ArgumentPattern(argv[i]);
    std::string found;
    arg.found = FindFile(search, found, arg.pattern.c_str());
    arg.listError = search.listError;
    if (arg.found != kFindMatch) continue;
    do {
      arg.files.push_back(FoundAt(search, found));
    } while (FindFile(search, found, nullptr) == kFindMatch);
  }
  return arguments;
}

RunInputs RunInputsOf(const std::vector<Argument>& arguments) {
  RunInputs inputs;
  for (const Argument& arg : arguments)
    for (const PathAt& file : arg.files) inputs.Add(file);
  return inputs;
}

bool Begin(const PathAt& inName, const PathAt& outName, const char* head, Input& in,
                 pic::Decoder& dec, const Target& target) {
  if (EqualIgnoringAsciiCase(inName.path, outName.path)) {
    PrintAbout(kOutputIsInput, Shown(outName.path).c_str());
    return false;
  }
  if (!in.Open(inName)) return false;
  if (!OutputAllowed(in, outName, target)) return false;
  Status error;
  if (!pic::DecodeStart(dec, in.Data(), in.Size(), error, &in)) {
    in.Failed(inName.path, error);
    return false;
  }
  const pic::Header& h = dec.header;
  Print(head, Shown(inName.path).c_str(), Shown(outName.path).c_str());
  Print(kUnSize, h.width, h.height, h.depth, unsigned(h.mode));
  return true;
}

int Commit(platform::OutputFile& out, FilePtr stream, const PathAt& outName, const Target& target) {
  const int committed =
      out.Commit(std::move(stream), nullptr, target.replace ? platform::Existing::kReplace : platform::Existing::kKeep);
  if (committed == 0) return 0;
  if (committed == EEXIST && !target.replace) {
    PrintAbout(kUnExists, Shown(outName.path).c_str());
  } else {
    PrintWhy(committed, kUnWriteError, Shown(outName.path).c_str());
  }
  return 1;
}

int Convert(const PathAt& inName, const PathAt& outName, const Target& target) {
  Input in;
  pic::Decoder dec;
  if (!Begin(inName, outName, kUnHead, in, dec, target)) return 1;
  const pic::Header& h = dec.header;
  Status error;

  const Colours colours = ColoursOf(h, false);
  // The rows go out bottom up, a block of consecutive rows at a time: the
  // block is filled from its end, so that it lands in the file in one write.
  const uint32_t stride = (3 * uint32_t(h.width) + 3) & ~uint32_t(3);
  const uint32_t blockRows = std::clamp<uint32_t>(kBlockBytes / stride, 1, uint32_t(h.height));
  std::vector<uint8_t> block;  // the padding bytes stay 0
  if (!Succeeded(MemAlloc(block, stride, blockRows))) return 1;
  // Written under a temporary name and renamed when complete; whatever
  // return comes first removes it.
  platform::OutputFile out;
  FilePtr stream;
  SweepBeforeOutput(outName);
  if (const int code = out.Open(outName, platform::OutputWay::kReplace, stream); code != 0) {
    PrintWhy(code, kFileOpenFailed, Shown(outName.path).c_str());
    return 1;
  }
  const std::vector<uint8_t> header = BmpHeader(h.width, h.height);
  errno = 0;
  if (std::fwrite(header.data(), 1, header.size(), stream.get()) != header.size()) {
    const int err = errno;  // read before the name is made up, which may change it
    PrintWhy(err, kUnWriteError, Shown(outName.path).c_str());
    return 1;
  }
  for (int top = 0; top < h.height; top += int(blockRows)) {
    const uint32_t rows = std::min(blockRows, uint32_t(h.height - top));
    for (uint32_t k = 0; k < rows; ++k) {
      if (!pic::DecodeRow(dec, error)) {
        in.Failed(inName.path, error);
        return 1;
      }
      RowToBgr(dec.row, h, colours, block.data() + std::size_t(blockRows - 1 - k) * stride);
    }
    // Rows top .. top + rows - 1 end up at file rows height - top - rows .. height - top - 1.
    const long offset = 54 + long(h.height - top - int(rows)) * long(stride);
    const std::size_t bytes = std::size_t(rows) * stride;
    errno = 0;
    if (std::fseek(stream.get(), offset, SEEK_SET) != 0 ||
        std::fwrite(block.data() + std::size_t(blockRows - rows) * stride, 1, bytes, stream.get()) != bytes) {
      const int err = errno;  // read before the name is made up, which may change it
      PrintWhy(err, kUnWriteError, Shown(outName.path).c_str());
      return 1;
    }
  }
  std::size_t extra = 0;
  if (!pic::DecodeEnd(dec, extra, error) || in.Broken()) {
    in.Failed(inName.path, error);
    return 1;
  }
  if (Commit(out, std::move(stream), outName, target) != 0) return 1;
  if (extra) Print(kUnExtraBytes, (unsigned long)extra);
  return 0;
}

int ShowInfo(const PathAt& inName) {
  pic::Header h;
  Status error;
  if (!ReadHeaderPart(inName, h, error)) return 1;
  if (!error.ok()) {
    PrintFileError(inName.path, error);
    return 1;
  }
  pic::Tags tags = pic::ParseTags(h.comment);
  Print(kUnInfoHead, Shown(inName.path).c_str());
  Print(kUnInfoSize, h.width, h.height);
  Print(kUnInfoDepth, h.depth);
  Print(kUnInfoType, h.mode & 0x0F, unsigned(h.mode));
  if (h.extended) {
    Print(kUnInfoAspect, h.aspectX, h.aspectY);
    Print(kUnInfoPos, h.xPos, h.yPos);
  } else {
    if (tags.aspect.empty()) {
      Print("%s", InLocale(kUnInfoNoAspect));
    } else {
      Print(kUnInfoAspectTag, Printable(tags.aspect).c_str());
    }
    if (tags.hasPos) {
      Print(kUnInfoPos, tags.xPos, tags.yPos);
    } else {
      Print("%s", InLocale(kUnInfoNoPos));
    }
  }
  if (!h.palette0.empty()) Print(kUnInfoPalette0, int(h.palette0.size()));
  if (!h.palette15.empty()) Print(kUnInfoPalette15, int(h.palette15.size()), h.palBits);
  if (tags.present) {
    std::string names;
    for (const std::string& n : tags.names) names += (names.empty() ? "" : " ") + n;
    Print(kUnInfoTags, Printable(names).c_str());
  } else {
    Print("%s", InLocale(kUnInfoNoTags));
  }
  if (!tags.unknown.empty()) Print(kUnInfoUnknownTags, Printable(tags.unknown).c_str());
  if (!tags.author.empty()) Print(kUnInfoAuthor, Printable(tags.author).c_str());
  if (!tags.text.empty()) Print(kUnInfoComment, Printable(tags.text).c_str());
  return 0;
}

int Main(int argc, char** argv) {
  Settings settings;
  ReadOptions(argc, argv, settings);
  // Each argument's directory is opened and listed once, here; the files
  // found are the ones converted.
  const std::vector<Argument> arguments = ExpandArguments(argc, argv);
  RunInputs inputs;
  Target target;
  target.replace = settings.replace;
  if (!settings.info) {
    inputs = RunInputsOf(arguments);
    target.inputs = &inputs;
  }
  int result = 0;
  for (const Argument& arg : arguments) {
    if (arg.found != kFindMatch) {
      if (arg.found == platform::kDirAccessDenied || arg.found == platform::kDirFailed) {
        Print(kUnListFailed, Shown(arg.pattern).c_str(), SystemReason(arg.listError).c_str());
      } else {
        Print(kUnNoMatch, Shown(arg.pattern).c_str());
      }
      result = 1;
      continue;
    }
    for (const PathAt& in : arg.files) {
      // Messages that do not name the file themselves get its name in front.
      MessageSubject about(in.path.c_str());
      int r;
      if (settings.info) {
        r = ShowInfo(in);
      } else {
        std::string outName = in.path;
        ReplaceExt(outName, settings.png ? "PNG" : "BMP");
        PathAt out = in.Sibling(outName);
        if (settings.outDir.given) out = settings.outDir.Place(out);
        r = settings.png ? ConvertPng(in, out, target) : Convert(in, out, target);
      }
      if (r) result = 1;
    }
  }
  return result;
}

}  // namespace tovix::untovix
