// The decoder on 4096 × 4096 images that the writer makes from pictures held
// in memory: a photo-like 24-bit image, a 24-bit image of large flat areas,
// the photo at 16 bits, and a dithered 8-bit image. Each file is encoded once;
// before any timing its decoded colour values are compared with the source,
// and the BMP that untovix writes from it with the source's own bytes.
//
//   BM_DecodeRows*   pic::DecodeStart, pic::DecodeRow for every row, pic::DecodeEnd
//                    on the file in memory: the decoder alone
//   BM_Untovix*      untovix::Convert: read the file, decode, write the BMP
//
// PIC files named after the benchmark's own flags are decoded as well, each
// as BM_DecodeFile/NAME, the decoder alone on the file held in memory: the
// same picture at several depths (tovix -e, -e -c16, -e -c15 of one BMP)
// gives the cost of each depth's runs, e.g.
//   tovix_decode_bench --benchmark_filter=DecodeFile --benchmark_repetitions=5
//       photo24.pic photo16.pic photo15.pic
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/report.h"
#include "read_file.h"
#include "app/unpic.h"
#include "app/print.h"
#include "app/texts.h"
#include "pic/pic_decode.h"
#include "pic/pic_writer.h"
#include "bench_images.h"
#include "readers/src_image.h"
#include "support/writer_image.h"
#include "support/pic_colour.h"

namespace tovix {
namespace {

using bench::BenchImage;
using bench::Flat;
using bench::Indexed;
using bench::Palette;
using bench::Photo;

constexpr int16_t kSize = 4096;

std::string TempPath(const char* ext) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/tovix_decode_bench_" + std::to_string(getpid()) +
         ext;
}

using bench::ReadAll;

// The PIC file of the image as TYPE 15 at this depth.
std::vector<uint8_t> Encode(BenchImage& img, int16_t depth, const std::vector<uint8_t>& palette,
                            const std::string& path) {
  img.next = 0;
  image::Info told = test::WriterImage(img.width, img.height, 0, 0);
  test::GivePalette(told, palette.data(), depth);
  std::unique_ptr<pic::Writer> w =
      pic::Open(path, told, pic::Options{.depth = depth, .palBits = 8, .aspectX = 1, .aspectY = 1, .reporter = &PrintingReporter()}).record;
  if (!w || !pic::InitWrtCol(*w).ok() || !pic::Encode(*w, img).ok()) return {};
  w.reset();
  return ReadAll(path);
}

// The colour value the writer keeps for each pixel of the source.
uint32_t Stored(const BenchImage& img, int16_t depth, int y, int x) {
  const std::vector<uint8_t>& row = img.rows[std::size_t(y)];
  if (img.depth == 8) return row[std::size_t(x)];
  const uint8_t* p = &row[std::size_t(x) * 3];
  return test::PicColour(depth, p[0], p[1], p[2]);
}

bool DecodesToSource(const std::vector<uint8_t>& file, const BenchImage& img, int16_t depth,
                     std::string& why) {
  pic::Decoder dec;
  Status error;
  auto failed = [&] {
    why = FormatMessage(error.message);
    return false;
  };
  if (!pic::DecodeStart(dec, file.data(), file.size(), error)) return failed();
  for (int y = 0; y < img.height; ++y) {
    if (!pic::DecodeRow(dec, error)) return failed();
    for (int x = 0; x < img.width; ++x) {
      if (dec.row[std::size_t(x)] != Stored(img, depth, y, x)) {
        why = "decoded pixel (" + std::to_string(x) + "," + std::to_string(y) + ") differs";
        return false;
      }
    }
  }
  std::size_t extra = 0;
  return pic::DecodeEnd(dec, extra, error) || failed();
}

// The BMP must hold the source's own bytes: at 24 bits blue, green, red; at
// 8 bits the palette entry (8-bit components survive the TYPE 15 palette).
// At 16 bits each component is widened from its stored bits.
bool BmpMatchesSource(const std::string& bmpPath, const BenchImage& img, int16_t depth,
                      const std::vector<uint8_t>& palette, const pic::Header& header, std::string& why) {
  std::vector<uint8_t> bmp = ReadAll(bmpPath);
  const std::vector<uint8_t> head = untovix::BmpHeader(img.width, img.height);
  const std::size_t stride = (std::size_t(img.width) * 3 + 3) & ~std::size_t(3);
  if (bmp.size() != head.size() + stride * std::size_t(img.height) ||
      !std::equal(head.begin(), head.end(), bmp.begin())) {
    why = "the BMP has the wrong size or header";
    return false;
  }
  for (int y = 0; y < img.height; ++y) {
    const uint8_t* line = &bmp[head.size() + stride * std::size_t(img.height - 1 - y)];
    for (int x = 0; x < img.width; ++x) {
      uint8_t want[3];
      const uint8_t* s = &img.rows[std::size_t(y)][std::size_t(x) * (img.depth == 8 ? 1 : 3)];
      if (img.depth == 8) {
        want[0] = palette[s[0] * 3 + 2];
        want[1] = palette[s[0] * 3 + 1];
        want[2] = palette[s[0] * 3];
      } else if (depth == 24) {
        want[0] = s[2];
        want[1] = s[0];
        want[2] = s[1];
      } else {
        pic::Rgb rgb = pic::ExpandColour(header, Stored(img, depth, y, x));
        want[0] = rgb[2];
        want[1] = rgb[1];
        want[2] = rgb[0];
      }
      if (std::memcmp(line + x * 3, want, 3) != 0) {
        why = "BMP pixel (" + std::to_string(x) + "," + std::to_string(y) + ") differs";
        return false;
      }
    }
  }
  return true;
}

// One PIC file per image and depth, made and checked once for the run.
struct Prepared {
  std::vector<uint8_t> file;
  std::string error;  // why the file cannot be used; empty when it can
};

const Prepared& Prepare(const char* key, BenchImage (*make)(int16_t), int16_t depth) {
  static std::vector<std::pair<std::string, std::unique_ptr<Prepared>>> done;
  for (const auto& [k, p] : done)
    if (k == key) return *p;
  auto p = std::make_unique<Prepared>();
  BenchImage img = make(kSize);
  const std::vector<uint8_t> palette = Palette();
  const std::string pic = TempPath(".pic"), bmp = TempPath(".bmp");
  std::FILE* quiet = std::fopen("/dev/null", "w");
  SetMsgOut(quiet);  // the writer's progress counter and untovix's summary
  p->file = Encode(img, depth, palette, pic);
  std::string why;
  pic::Header header;
  if (p->file.empty() || img.next != img.rows.size()) {
    p->error = "the writer did not make the file";
  } else if (!DecodesToSource(p->file, img, depth, why)) {
    p->error = "the decoded image differs from the source: " + why;
  } else if (Status error; !pic::DecodeHeader(p->file, header, error) || untovix::Convert(pic, bmp) != 0) {
    p->error = "untovix failed on the file: " + (error.ok() ? std::string("untovix::Convert") : FormatMessage(error.message));
  } else if (!BmpMatchesSource(bmp, img, depth, palette, header, why)) {
    p->error = "the BMP differs from the source: " + why;
  }
  SetMsgOut(nullptr);
  std::fclose(quiet);
  std::remove(pic.c_str());
  std::remove(bmp.c_str());
  done.emplace_back(key, std::move(p));
  return *done.back().second;
}

// Decodes a file's rows (rows of them) and then its end, as untovix does;
// false with error at a refusal.
bool DecodeRows(const std::vector<uint8_t>& file, int rows, Status& error) {
  pic::Decoder dec;
  bool ok = pic::DecodeStart(dec, file.data(), file.size(), error);
  for (int y = 0; ok && y < rows; ++y) {
    ok = pic::DecodeRow(dec, error);
    benchmark::DoNotOptimize(dec.row.data());
  }
  std::size_t extra = 0;
  return ok && pic::DecodeEnd(dec, extra, error);
}

void Report(benchmark::State& state, std::size_t fileBytes) {
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);  // pixels
  state.counters["bytes"] = double(fileBytes);
}

void RunDecodeRows(benchmark::State& state, const char* key, BenchImage (*make)(int16_t), int16_t depth) {
  const Prepared& p = Prepare(key, make, depth);
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  for (auto _ : state) {
    Status error;
    if (!DecodeRows(p.file, kSize, error)) {
      state.SkipWithError(("decoding failed: " + FormatMessage(error.message)).c_str());
      return;
    }
  }
  Report(state, p.file.size());
}

// The decoder on a file given on the command line, held in memory.
void RunDecodeFile(benchmark::State& state, const std::vector<uint8_t>& file) {
  pic::Header header;
  Status error;
  if (!pic::DecodeHeader(file, header, error)) {
    state.SkipWithError(("not a PIC file: " + FormatMessage(error.message)).c_str());
    return;
  }
  for (auto _ : state) {
    if (!DecodeRows(file, header.height, error)) {
      state.SkipWithError(("decoding failed: " + FormatMessage(error.message)).c_str());
      return;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * header.width * header.height);  // pixels
  state.counters["bytes"] = double(file.size());
  state.counters["depth"] = double(header.depth);
}

void RunUntovix(benchmark::State& state, const char* key, BenchImage (*make)(int16_t), int16_t depth) {
  const Prepared& p = Prepare(key, make, depth);
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  const std::string pic = TempPath(".pic"), bmp = TempPath(".bmp");
  std::FILE* f = std::fopen(pic.c_str(), "wb");
  if (!f || std::fwrite(p.file.data(), 1, p.file.size(), f) != p.file.size() || std::fclose(f) != 0) {
    state.SkipWithError("cannot write the PIC file");
    return;
  }
  std::FILE* quiet = std::fopen("/dev/null", "w");
  SetMsgOut(quiet);
  for (auto _ : state) {
    // Each round writes a new BMP, as a first conversion does.
    state.PauseTiming();
    std::remove(bmp.c_str());
    state.ResumeTiming();
    if (untovix::Convert(pic, bmp) != 0) {
      state.SkipWithError("untovix failed");
      break;
    }
  }
  SetMsgOut(nullptr);
  std::fclose(quiet);
  std::remove(pic.c_str());
  std::remove(bmp.c_str());
  Report(state, p.file.size());
}

void BM_DecodeRows24Photo(benchmark::State& s) { RunDecodeRows(s, "photo24", Photo, 24); }
void BM_DecodeRows24Flat(benchmark::State& s) { RunDecodeRows(s, "flat24", Flat, 24); }
void BM_DecodeRows16Photo(benchmark::State& s) { RunDecodeRows(s, "photo16", Photo, 16); }
void BM_DecodeRows8(benchmark::State& s) { RunDecodeRows(s, "indexed8", Indexed, 8); }
void BM_Untovix24Photo(benchmark::State& s) { RunUntovix(s, "photo24", Photo, 24); }
void BM_Untovix24Flat(benchmark::State& s) { RunUntovix(s, "flat24", Flat, 24); }
void BM_Untovix16Photo(benchmark::State& s) { RunUntovix(s, "photo16", Photo, 16); }
void BM_Untovix8(benchmark::State& s) { RunUntovix(s, "indexed8", Indexed, 8); }

// With --benchmark_repetitions=N the fastest round is reported as well: on a
// shared machine it is the steadiest figure.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_DecodeRows24Photo)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_DecodeRows24Flat)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_DecodeRows16Photo)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_DecodeRows8)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Untovix24Photo)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Untovix24Flat)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Untovix16Photo)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Untovix8)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

}  // namespace
}  // namespace tovix

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // What the library left: the PIC files, each read once and kept.
  static std::vector<std::vector<uint8_t>> files;
  files.reserve(std::size_t(argc));
  for (int i = 1; i < argc; ++i) {
    files.push_back(tovix::ReadAll(argv[i]));
    if (files.back().empty()) {
      std::fprintf(stderr, "%s: cannot read the file\n", argv[i]);
      return 1;
    }
    const std::string path = argv[i];
    const std::string name = "BM_DecodeFile/" + path.substr(path.find_last_of('/') + 1);
    const std::vector<uint8_t>& file = files.back();
    benchmark::RegisterBenchmark(name.c_str(), [&file](benchmark::State& s) { tovix::RunDecodeFile(s, file); })
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", tovix::Fastest);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
