/*
 * Runs program code inside a fuzz process and turns broken expectations into aborts. An exit hook
 * throws instead of ending the process, and RunGuarded catches that throw and hands the code back
 * to the target. Setup installs this hook and the message sink once per process, and every path
 * that depends on them calls it first. ConvertAndVerify writes an opened image to the scratch
 * directory, reads the file back and compares it with the rows recorded on the way. The scratch
 * directory is made on first use and removed by an exit handler.
 */
#include "fuzz_support.h"
#include "app/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/convert.h"
#include "app/exit.h"
#include "common/mem.h"
#include "app/print.h"
#include "app/texts.h"
#include "pic/pic_decode.h"
#include "pic/pic_writer.h"
#include "readers/formats.h"
#include "support/pic_colour.h"
#include "support/writer_image.h"

namespace tovix::fuzz {

namespace {

// Not derived from std::exception, so a handler for that type lets it pass on its way to
// RunGuarded.
struct FuzzExit {
  int code;
};

// Unwinding destroys the locals between the exit and RunGuarded. Thrown with no RunGuarded on the
// stack, it would end in std::terminate.
[[noreturn]] void ThrowingExit(int code) { throw FuzzExit{code}; }

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  SetExitHook(ThrowingExit);
  // If the sink cannot be opened, messages keep going where they went before.
  if (std::FILE* null = std::fopen("/dev/null", "w")) SetMsgOut(null);
}

void RemoveScratch();

}  // namespace

// Only FuzzExit is caught; another exception passes through and skips the closing reset of the
// seam.
int RunGuarded(const std::function<void()>& fn) {
  Setup();
  alloc_seam::Reset();
  try {
    fn();
  } catch (const FuzzExit& e) {
    alloc_seam::Reset();
    return e.code;
  }
  alloc_seam::Reset();
  return -1;
}

const char* ScratchDir() {
  // Never destroyed: the removal at exit still needs the name.
  static const std::string* dir = [] {
    // In memory where there is such a file system: each run writes and reads files.
    const bool shm = access("/dev/shm", W_OK) == 0;
    auto* pattern = new std::string(shm ? "/dev/shm/tovix-fuzz-XXXXXX" : "/tmp/tovix-fuzz-XXXXXX");
    // mkdtemp replaces the X characters in place, so the string holds the real name afterwards.
    // The handler is registered only once the directory exists.
    if (!mkdtemp(pattern->data())) std::abort();
    std::atexit(RemoveScratch);
    return pattern;
  }();
  return dir->c_str();
}

namespace {

void RemoveScratch() {
  // The error_code overload reports failure without throwing, which an exit handler must not do.
  std::error_code ec;
  std::filesystem::remove_all(ScratchDir(), ec);
}

}  // namespace

std::string ScratchPath(const std::string& name) { return std::string(ScratchDir()) + "/" + name; }

void WriteBytes(const std::string& path, const uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Fail("cannot write " + path);
  // An empty input still creates an empty file; fwrite is skipped, so data is not touched when
  // size is 0.
  if (size && std::fwrite(data, 1, size, f) != size) Fail("short write to " + path);
  std::fclose(f);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t chunk[16384];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

void RemoveFile(const std::string& path) { std::remove(path.c_str()); }

// abort is no exception, so RunGuarded cannot swallow a finding. It also skips exit handlers, so
// the scratch directory stays behind.
void Fail(const std::string& what) {
  std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

int LowestFreeFd() {
  Setup();  // opens the message sink once, before any count is taken
  // POSIX has open return the lowest unused descriptor, so opening and closing at once reads the
  // number off. It is -1 when open fails.
  int fd = open("/dev/null", O_RDONLY);
  if (fd >= 0) close(fd);
  return fd;
}

void CheckNoFileLeftOpen(int before) {
  int after = LowestFreeFd();
  if (after != before)
    Fail("a file was left open (lowest free descriptor " + std::to_string(after) + ", was " +
         std::to_string(before) + ")");
}

// For example 0x35 has bit 0 set, so type0 is 0; bits 1-3 are 2, which picks depth 15; bits 4-6
// give palBits 3; bit 7 is clear, so debugLevel is 0.
FuzzSettings SettingsFromByte(uint8_t b) {
  static constexpr int16_t kForced[8] = {0, 12, 15, 16, 24, 0, 0, 0};
  FuzzSettings s;
  s.type0 = (b & 1) ? 0 : 1;
  s.forceDepth = kForced[(b >> 1) & 7];
  s.palBits = int16_t((b >> 4) & 7);
  s.debugLevel = (b & 0x80) ? 1 : 0;
  return s;
}

namespace {

// Hands on the rows of the image it wraps, keeping a copy of each.
struct RecordingSource final : SrcImage {
  // bytes must be the length of the row the wrapped image delivers, since GetLine copies that many
  // from dst.
  explicit RecordingSource(SrcImage& of, std::size_t bytes) : inner(of), rowBytes(bytes) {}
  void GetLine(uint8_t* dst) override {
    inner.GetLine(dst);
    rows.insert(rows.end(), dst, dst + rowBytes);
    ++rowCount;
  }
  SrcImage& inner;
  std::size_t rowBytes;
  std::vector<uint8_t> rows;  // the rows one after the other, rowBytes each
  std::size_t rowCount = 0;
};

// Nibble rows round up: width 5 takes 3 bytes in layout 4, 5 in layout 8 and 15 in layout 24.
std::size_t LayoutBytes(int16_t layout, int16_t width) {
  if (layout == 4) return (std::size_t(width) + 1) / 2;
  if (layout == 8) return std::size_t(width);
  return 3 * std::size_t(width);
}

bool FitsLayout(int16_t layout, int16_t depth) {
  if (layout == 4) return depth == 4;
  if (layout == 8) return depth == 8;
  return depth == 12 || depth == 15 || depth == 16 || depth == 24;
}

}  // namespace

// In layout 4 the even pixel is the high nibble: a byte 0xA3 gives 10 for x = 0 and 3 for x = 1.
uint32_t StoredValue(int16_t layout, int16_t depth, const uint8_t* row, int x) {
  if (layout == 4) return (x & 1) ? row[x / 2] & 0x0F : row[x / 2] >> 4;
  if (layout == 8) return row[x];
  return test::PicColour(depth, row[3 * x], row[3 * x + 1], row[3 * x + 2]);
}

MessageCapture::MessageCapture() {
  // Has to come before SetMsgOut: a first Setup later on would point messages away from file_.
  Setup();
  file_ = open_memstream(&buf_, &len_);
  if (!file_) Fail("open_memstream failed");
  previous_ = MsgOut();
  SetMsgOut(file_);
}

MessageCapture::~MessageCapture() {
  // Output is redirected before the stream closes, and the buffer is freed last because fclose
  // still writes to it. Nested captures must end in reverse order, as each restores the stream it
  // found.
  SetMsgOut(previous_);
  std::fclose(file_);
  std::free(buf_);
}

std::string MessageCapture::Text() {
  // buf_ and len_ are only brought up to date by a flush or close of the stream.
  std::fflush(file_);
  return std::string(buf_, len_);
}

void ConvertAndVerify(SrcImage& src, const FuzzSettings& s, const ConversionArgs& a) {
  if (uint32_t(src.width) * uint32_t(src.height) > kMaxFuzzPixels) return;
  const std::string out = ScratchPath("out.PIC");
  // A file from an earlier run would make a refusal look as if it had left one.
  RemoveFile(out);
  image::Info told = test::WriterImage(src.width, src.height, a.x, a.y);
  test::GivePalette(told, a.palette, a.depth);
  test::GiveComment(told, a.comment);
  test::GiveAuthor(told, a.author);
  pic::Options options{.depth = a.depth, .type0 = s.type0 != 0, .palBits = s.palBits, .aspectX = a.aspectX,
                       .aspectY = a.aspectY, .reporter = &PrintingReporter()};
  SetDebugLevel(options, s.debugLevel);
  Opened<pic::Writer> opened = pic::Open(out, told, options);
  std::unique_ptr<pic::Writer> w = std::move(opened.record);
  if (!w) {
    Check(opened.status.fault == Fault::kRefused && !opened.status.message.empty(),
          "pic::Open failed other than by refusing the header kind");
    // A refusal of the header kind leaves no file behind.
    Check(std::filesystem::exists(out) == false, "pic::Open refused and left a file");
    return;
  }
  // A depth the colour coding has no routines for is a program error.
  if (const Status st = pic::InitWrtCol(*w); !st.ok()) {
    Check(st.fault == Fault::kProgramError && !st.message.empty(), "pic::InitWrtCol failed other than as a program error");
    return;
  }
  // Copied because the writer is gone by the time the decoded image is compared.
  const int16_t depth = w->depth;
  Check(FitsLayout(a.layout, depth), "the writer's depth does not fit the reader's rows");
  RecordingSource rec(src, LayoutBytes(a.layout, src.width));
  rec.rows.reserve(rec.rowBytes * std::size_t(src.height));
  const Status encoded = pic::Encode(*w, rec);
  Check(encoded.ok(), "the encoder failed on a file it can write");
  const bool extended = !s.type0;
  // Letting the writer go is part of writing the file, so it precedes ReadBytes.
  w.reset();
  Check(rec.rowCount == std::size_t(src.height), "GetLine was not called once per row");
  const std::size_t rowBytes = rec.rowBytes;

  pic::Image image;
  Status error;
  if (!pic::DecodeImage(ReadBytes(out), image, error)) Fail("the output does not decode: " + FormatMessage(error.message));
  const pic::Header& h = image.header;
  Check(h.width == src.width && h.height == src.height, "decoded size differs");
  Check(h.depth == depth, "decoded depth differs");
  Check(h.extended == extended, "decoded header kind differs");
  Check(image.extraBytes == 0, "bytes after the end of the stream");
  // One buffer serves all rows, so fileRow must fill every compared byte or values from the row
  // before would remain.
  std::vector<uint8_t> fromFile(rowBytes);
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* row = rec.rows.data() + std::size_t(y) * rowBytes;
    if (a.fileRow) {
      a.fileRow(y, fromFile.data());
      // At width 5 a row has 3 bytes, and byte 2 is compared under the mask 0xF0.
      const bool padNibble = a.layout == 4 && (src.width & 1);
      for (std::size_t i = 0; i < rowBytes; ++i) {
        const uint8_t mask = padNibble && i + 1 == rowBytes ? 0xF0 : 0xFF;
        if ((row[i] & mask) != (fromFile[i] & mask))
          Fail("row " + std::to_string(y) + " byte " + std::to_string(i) + " is " + std::to_string(row[i]) +
               ", the file holds " + std::to_string(fromFile[i]));
      }
    }
    // The loop above tests the reader against its input; this one tests the encoder against the
    // rows it was given. The size check before it keeps the index within the decoded picture.
    for (int x = 0; x < src.width; ++x) {
      uint32_t want = StoredValue(a.layout, depth, row, x);
      uint32_t got = image.pixels[std::size_t(y) * std::size_t(src.width) + std::size_t(x)];
      if (want != got)
        Fail("pixel (" + std::to_string(x) + "," + std::to_string(y) + ") decodes as " +
             std::to_string(got) + ", delivered " + std::to_string(want));
    }
  }
}

void CheckOpenFailure(const Status& status, std::initializer_list<Fault> faults, MessageId shortHeader) {
  Check(!status.ok(), "no record and no failure");
  Check(std::find(faults.begin(), faults.end(), status.fault) != faults.end(), "a fault this reader does not give");
  // Every failure tells why, but the comment buffer of a PMT file, which
  // passes silently.
  const bool silent = status.fault == Fault::kNoRecord && status.message.id == MessageId::kNone;
  Check(status.message.id != MessageId::kNone || silent, "a failure without its message");
  // shortHeader also identifies the caller: only one passing kPmtReadError may fail silently.
  Check(!silent || shortHeader == MessageId::kPmtReadError, "a silent failure of a reader that has none");
  if (status.fault == Fault::kShortHeader)
    Check(status.message.id == shortHeader && status.lead.empty(), "a short header with another message");
}

// The caller works out want by itself, so two statements of the rule are compared. For PNG under
// forced depth 16, depth 8 stays 8 and depth 24 becomes 16.
void CheckTableDepth(const char* format, int16_t depth, int16_t forceDepth, int16_t want) {
  const InputFormat* row = FindFormat(format).row;
  Check(row && row->outDepth, "the format has no row that converts");
  Check(row->outDepth(depth, forceDepth) == want, "the table's depth rule differs from the dispatch's");
}

}  // namespace tovix::fuzz
