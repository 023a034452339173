// pic::Encode on 2048 × 2048 images made in memory: a photo-like 24-bit
// image, a 24-bit image of large flat areas, and an 8-bit image. Reports
// pixels per second. Each image is encoded once and decoded back before timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/print.h"
#include "app/report.h"
#include "app/texts.h"
#include "pic/pic_decode.h"
#include "pic/pic_writer.h"
#include "bench_images.h"
#include "readers/src_image.h"
#include "support/writer_image.h"

namespace tovix {
namespace {

using bench::BenchImage;
using bench::Flat;
using bench::Indexed;
using bench::Photo;

// The pixel count 2048 * 2048 = 4194304 is past int16_t, but the operands are promoted to int
// before multiplying.
constexpr int16_t kSize = 2048;

// The process id in the name keeps benchmark runs going on at the same time from overwriting each
// other's output. An unset or empty TMPDIR falls back to /tmp.
std::string OutputPath() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/tovix_bench_" + std::to_string(getpid()) + ".pic";
}

// The colour values the writer keeps for the image's rows.
std::vector<uint32_t> Expected(const BenchImage& img, int16_t depth) {
  std::vector<uint32_t> px;
  for (const std::vector<uint8_t>& row : img.rows) {
    for (int x = 0; x < img.width; ++x) {
      if (img.depth == 8) {
        px.push_back(row[x]);
      } else if (depth == 24) {
        // First byte highest: the bytes 0x12, 0x34, 0x56 become 0x123456.
        px.push_back(uint32_t(row[x * 3]) << 16 | uint32_t(row[x * 3 + 1]) << 8 | row[x * 3 + 2]);
      } else {
        uint16_t v;
        // One pixel is converted at a time, its two bytes landing directly in v, so the value is
        // read in the machine's own byte order.
        pic::ConvRow(depth, &row[x * 3], reinterpret_cast<uint8_t*>(&v), 1);
        px.push_back(v);
      }
    }
  }
  return px;
}

// Compares every pixel with Expected, so a size mismatch fails too. On a false return, why holds
// the reason, except when the file cannot be opened, which leaves it untouched.
bool DecodesBack(const std::string& path, const BenchImage& img, int16_t depth, std::string& why) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> file;
  uint8_t chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) file.insert(file.end(), chunk, chunk + n);
  std::fclose(f);
  pic::Image out;
  Status error;
  if (!pic::DecodeImage(file, out, error)) {
    why = FormatMessage(error.message);
    return false;
  }
  if (out.pixels != Expected(img, depth)) {
    why = "decoded pixels differ";
    return false;
  }
  return true;
}

// One complete file: open, encode, close. Returns the file size.
long EncodeOnce(BenchImage& img, int16_t depth, const std::string& path,
                const std::vector<uint8_t>& palette) {
  // Encoding advances next through the rows, so each run has to start again from row 0.
  img.next = 0;
  image::Info told = test::WriterImage(img.width, img.height, 0, 0);
  test::GivePalette(told, palette.data(), depth);
  std::unique_ptr<pic::Writer> w =
      pic::Open(path, told, pic::Options{.depth = depth, .palBits = 8, .aspectX = 1, .aspectY = 1, .reporter = &PrintingReporter()}).record;
  // The three steps run in this order and stop at the first failure. Aborting keeps a failed
  // encode from being timed as a fast one.
  if (!w || !pic::InitWrtCol(*w).ok() || !pic::Encode(*w, img).ok()) std::abort();
  // The writer is destroyed before the file is opened again, so the size is taken from the
  // finished file.
  w.reset();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) std::abort();
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fclose(f);
  return size;
}

void RunEncode(benchmark::State& state, BenchImage (*make)(int16_t), int16_t depth) {
  BenchImage img = make(kSize);
  std::vector<uint8_t> palette(768);
  // A grey ramp: entry n has all three components equal to n, so bytes 0 to 2 are 0 and bytes 765
  // to 767 are 255.
  for (int i = 0; i < 768; ++i) palette[i] = uint8_t(i / 3);
  std::string path = OutputPath();
  std::FILE* quiet = std::fopen("/dev/null", "w");
  SetMsgOut(quiet);  // the per-row progress counter
  long size = EncodeOnce(img, depth, path, palette);
  std::string why;
  // next equal to the row count shows that the encoder took every row exactly once.
  if (img.next != img.rows.size() || !DecodesBack(path, img, depth, why)) {
    SetMsgOut(nullptr);
    std::fclose(quiet);
    state.SkipWithError(("the output does not decode: " + why).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(EncodeOnce(img, depth, path, palette));
  // Messages are directed away from quiet before it is closed, as on the error path above, so
  // nothing is printed to a closed stream.
  SetMsgOut(nullptr);
  std::fclose(quiet);
  std::remove(path.c_str());
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
  // The value is the pixels of one image; the library multiplies it by the iterations and divides
  // by the time.
  state.counters["pixels/s"] =
      benchmark::Counter(double(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes"] = double(size);
}

void BM_Encode24Photo(benchmark::State& state) { RunEncode(state, Photo, 24); }
void BM_Encode24Flat(benchmark::State& state) { RunEncode(state, Flat, 24); }
void BM_Encode8(benchmark::State& state) { RunEncode(state, Indexed, 8); }
void BM_Encode16Photo(benchmark::State& state) { RunEncode(state, Photo, 16); }

BENCHMARK(BM_Encode24Photo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode24Flat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode16Photo)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovix

BENCHMARK_MAIN();
