/*
 * Builds BMP, PMT, DJP and raw RGB files in memory from a function that gives each pixel, and
 * checks decoded PIC images against the same function, so that one picture serves as both input
 * and expectation. PicValue joins the two by turning a source pixel into the value a PIC of a
 * given depth holds. Program runs go through Spawn, which passes RunProgram a step that sets the
 * limits in the child, leaving the test process unlimited. When a limit cannot be set the child
 * exits with 126 instead of running the program without it, and the two availability probes rely
 * on that code.
 */
#include "robust/robust_util.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "readers/reader_test_util.h"
#include "support/pic_colour.h"

namespace tovix::test {

// Coordinates must not be negative: a negative remainder would turn into a huge unsigned value and
// spill into the other channels. Pixel (10, 4) gives red 7 * 37 % 256 = 3, green 3 * 53 = 159 and
// blue 41, so 0x039F29.
uint32_t PatternRgb(int x, int y) {
  uint32_t r = uint32_t((x / 3 + y) * 37 % 256);
  uint32_t g = uint32_t((x + 2 * y) / 5 * 53 % 256);
  uint32_t b = uint32_t((x * y + x / 7) % 251);
  return r << 16 | g << 8 | b;
}

uint32_t PatternIndex(int x, int y, int bits) {
  // The extra 5 on the diagonal breaks the runs there: with 4 bits, (6, 6) gives 3 + 2 + 5 = 10
  // while its neighbour (7, 6) gives 5.
  return uint32_t((x / 2 + y / 3 + (x == y ? 5 : 0)) % (1 << bits));
}

// ---- Input files ----

namespace {

std::string RgbBytes(uint32_t c) { return {char(c >> 16), char(c >> 8), char(c)}; }

}  // namespace

std::vector<uint8_t> BmpPalette() {
  std::vector<uint8_t> p(768);
  for (int i = 0; i < 256; ++i) {
    // The conversions wrap at 256, so entry 40 is (24, 215, 9). Green differs in each entry, so no
    // two indexes share a colour and a mixed-up index shows.
    p[3 * i] = uint8_t(i * 7);
    p[3 * i + 1] = uint8_t(255 - i);
    p[3 * i + 2] = uint8_t(i * 13 + 1);
  }
  return p;
}

std::vector<uint8_t> PmtPalette() {
  std::vector<uint8_t> p(768);
  for (int i = 0; i < 256; ++i) {
    p[3 * i] = uint8_t(i);
    p[3 * i + 1] = uint8_t(255 - i);
    p[3 * i + 2] = uint8_t(3 * i);
  }
  return p;
}

std::string BmpFile(const BmpSpec& s, const PixelFn& px) {
  // The header field is unsigned, and a negative height is stored in it as two's complement:
  // 0xFFFFFFF0 reads as -16 and counts as 16 rows.
  const int w = int(int32_t(s.width));
  const int h = int(int32_t(s.height));
  const int rows = s.storedRows >= 0 ? s.storedRows : h < 0 ? -h : h;
  const uint32_t entries = s.paletteEntries != kAuto ? s.paletteEntries : s.depth <= 8 ? 1u << s.depth : 0;
  const std::vector<uint8_t> p = BmpPalette();
  // The index wraps at 256, so a header that asks for more entries than the palette has gets
  // repeated colours, not a read past the end.
  const std::string pal = test::BmpPaletteBytes(int(entries), [&](int i) {
    const uint8_t* e = &p[3 * std::size_t(i % 256)];
    return uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
  });
  // A copy of the header part alone, so that the automatic offset can be filled in while the
  // caller's spec stays as it is.
  BmpHeader head = s;
  if (head.dataOffset == kAuto) head.dataOffset = uint32_t(54 + pal.size());
  const int layout = s.depth == 4 || s.depth == 8 ? s.depth : 24;
  const std::string data = w > 0 && rows > 0 ? BmpRows(layout, w, h < 0 ? -h : h, px, '\0', rows) : "";
  return BmpHeaderBytes(head) + pal + data;
}

std::string PmtFile(const PmtSpec& s, const PixelFn& px) {
  std::string body;
  if (s.depth <= 8) {
    const std::vector<uint8_t> p = PmtPalette();
    body.assign(p.begin(), p.end());
  }
  // Sizes are read as signed 16-bit values, so a field of 0x8000 or more makes the loop run zero
  // times: the header can claim such a size without any pixels behind it.
  for (int y = 0; y < int16_t(s.height); ++y)
    for (int x = 0; x < int16_t(s.width); ++x)
      body += s.depth <= 8 ? std::string(1, char(px(x, y))) : RgbBytes(px(x, y));
  uint32_t offset = s.commentOffset;
  // The header is 64 bytes long as long as id has two. For the default 4 × 3 picture at depth 8
  // the body is 768 + 12 bytes, which puts a comment at 844.
  if (offset == kAuto) offset = s.comment.empty() ? 0 : uint32_t(64 + body.size());
  std::string author = s.author.substr(0, 19);
  // Padding to exactly 19 bytes keeps the time, the date and the pixels at their fixed places
  // whatever the author's length.
  author.resize(19, '\0');
  std::string head = s.id + char(s.depth) + '\0' + Le16(s.width) + Le16(s.height) + Le16(uint16_t(s.x)) +
                     Le16(uint16_t(s.y)) + Le16(0) + Le16(0) + Le16(uint16_t(s.aspectX)) +
                     Le16(uint16_t(s.aspectY)) + Le32(offset) + author + '\0' + Le16(s.time) +
                     Le16(s.date) + std::string(16, '\0');
  return head + body + (s.comment.empty() ? "" : s.comment + '\0');
}

std::string DjpFile(const DjpSpec& s, const PixelFn& px) {
  std::string b = s.id + Le16(s.width) + Le16(s.height) + Le16(s.depth);
  // Depths up to 8 store one byte per pixel, but only depth 0 puts a palette before them.
  const bool indexed = int16_t(s.depth) <= 8;
  if (s.depth == 0) {
    const std::vector<uint8_t> p = PmtPalette();
    b.append(p.begin(), p.end());
  }
  for (int y = 0; y < int16_t(s.height); ++y)
    for (int x = 0; x < int16_t(s.width); ++x) b += indexed ? std::string(1, char(px(x, y))) : RgbBytes(px(x, y));
  return b;
}

std::string RawRgbFile(int width, int height, const PixelFn& px) {
  std::string b;
  b.reserve(3 * std::size_t(width) * std::size_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) b += RgbBytes(px(x, y));
  return b;
}

// ---- Output ----

pic::Image DecodePic(const std::string& path) {
  const std::string bytes = ReadFile(path);
  pic::Image image;
  Status error;
  // A failed decode is recorded without stopping the test, so the caller still gets an image and
  // has to check its size before indexing it.
  EXPECT_TRUE(pic::DecodeImage(std::vector<uint8_t>(bytes.begin(), bytes.end()), image, error))
      << path << ": " << error;
  return image;
}

uint32_t PicValue(int depth, uint32_t px) {
  if (depth == 4 || depth == 8) return px;
  // The arguments go in the order green, red, blue: for 0x112233 their low bytes are 0x22, 0x11
  // and 0x33.
  return PicColour(depth, px >> 8, px >> 16, px);
}

void ExpectPixels(const pic::Image& image, int width, int height, const PixelFn& px) {
  ASSERT_EQ(image.header.width, width);
  ASSERT_EQ(image.header.height, height);
  // The loops below index by width and height, so this check keeps them inside the vector.
  ASSERT_EQ(image.pixels.size(), std::size_t(width) * std::size_t(height));
  const int depth = image.header.depth;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t got = image.pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
      const uint32_t want = PicValue(depth, px(x, y));
      if (got != want) {
        ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << std::hex << got << ", expected " << want;
        return;
      }
    }
  }
}

// ---- Runs of the binary ----

namespace {

// In the child, before exec: the superuser keeps no capability to pass by
// file permissions in the program it runs next.
void DropDacOverride() {
  if (geteuid() != 0) return;
  // The bounding set limits what a superuser's program gains at exec, so the drop takes effect
  // there. Both capabilities have to go, as CAP_DAC_READ_SEARCH alone still lets files be read.
  if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
      prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)
    _exit(126);
}

MeasuredRun Spawn(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                  const RunLimits& limits, unsigned killAfterSeconds = 0) {
  MeasuredRun run;
  run.result = RunProgram(exe, args, cwd, [&limits, killAfterSeconds] {
    if (limits.maxFileBytes > 0) {
      // An ignored signal stays ignored across exec; by default SIGXFSZ would kill the program
      // before it could report the error.
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      rlimit rl{rlim_t(limits.maxFileBytes), rlim_t(limits.maxFileBytes)};
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
    }
    if (!limits.tinyFsDir.empty()) {
      // The tmpfs disappears with the last process in its namespace, so a test that wants the
      // files must have the command copy them out, as a shell script can.
      const std::string size = "size=" + std::to_string(limits.tinyFsBytes);
      // Private first, so that nothing mounted here reaches the system's view.
      if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tovix-test", limits.tinyFsDir.c_str(), "tmpfs", 0, size.c_str()) != 0)
        _exit(126);
    }
    if (limits.noDacOverride) DropDacOverride();
    if (limits.maxMemoryBytes > 0) {
      rlimit rl{rlim_t(limits.maxMemoryBytes), rlim_t(limits.maxMemoryBytes)};
      if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(126);
    }
    if (limits.maxOpenFiles > 0) {
      rlimit rl{rlim_t(limits.maxOpenFiles), rlim_t(limits.maxOpenFiles)};
      if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(126);
    }
    // SIGALRM ends a program that does not handle it; zero sets no timer.
    if (killAfterSeconds) alarm(killAfterSeconds);  // kept across the exec
  });
  return run;
}

}  // namespace

MeasuredRun RunTovixLimited(const std::vector<std::string>& args, const std::string& cwd,
                            const RunLimits& limits) {
  // The report has a folder of its own, so it does not turn up among the files a test finds in
  // cwd. The helper inherits the limits and hands them on to tovix when it forks.
  TempDir reportDir;
  const std::string report = reportDir / "peak";
  std::vector<std::string> helperArgs = {report, TOVIX_BIN};
  helperArgs.insert(helperArgs.end(), args.begin(), args.end());
  MeasuredRun run = Spawn(TOVIX_PEAK_RSS_BIN, helperArgs, cwd, limits);
  // Without a report the peak stays 0.
  if (FileExists(report)) run.peakRssKb = std::stol(ReadFile(report));
  return run;
}

RunResult RunProgramLimited(const std::string& exe, const std::vector<std::string>& args,
                            const std::string& cwd, const RunLimits& limits, unsigned seconds) {
  return Spawn(exe, args, cwd, limits, seconds).result;
}

RunResult RunTovixWithin(int seconds, const std::vector<std::string>& args, const std::string& cwd) {
  return Spawn(TOVIX_BIN, args, cwd, {}, unsigned(seconds)).result;
}

bool PermissionsApply() {
  static const bool apply = [] {
    TempDir dir;
    const std::string path = dir / "locked";
    WriteFile(path, std::string("x"));
    chmod(path.c_str(), 0);
    RunLimits limits;
    limits.noDacOverride = true;
    // Only cat's own failure gives 1. A superuser who still reads the file gives 0, and a failed
    // capability drop gives 126; both count as permissions not holding.
    return Spawn("/bin/sh", {"-c", "cat locked 2>/dev/null"}, dir.path(), limits).result.exitCode == 1;
  }();
  return apply;
}

bool TinyFilesystemsAvailable() {
  static const bool available = [] {
    TempDir dir;
    std::filesystem::create_directory(dir / "tiny");
    RunLimits limits;
    limits.tinyFsDir = dir / "tiny";
    limits.tinyFsBytes = 4096;
    // A refused namespace or mount ends the child with 126 before the shell starts, so 0 means the
    // whole set-up worked. The static keeps the answer for later calls.
    return Spawn("/bin/sh", {"-c", "true"}, dir.path(), limits).result.exitCode == 0;
  }();
  return available;
}

}  // namespace tovix::test
