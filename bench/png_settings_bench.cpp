// untovix -p's compression settings against the others it could use: each
// PIC file named on the command line is decoded once into the rows untovix
// hands libspng (untovix::PngPackRow), then encoded to nothing but a byte count
// at every candidate setting. The row for the setting untovix picks for the
// file (untovix::PngCompressionFor) is marked "chosen".
//
//   tovix_png_settings_bench [benchmark flags] FILE.pic...
//
// Each row is BM_Png/FILE/CANDIDATE (strategy or level, then the rows'
// filter), with the counters bytes (the whole PNG file) and pixels per
// second.
// The candidates: Z_RLE and Huffman only over UP, SUB and Paeth rows;
// levels 1 to 4 and 6 (zlib's default) over unfiltered, UP and Paeth rows;
// and libspng's defaults (level 6, Z_FILTERED, every filter tried for each
// row). Timing the encoder alone leaves out the decoding, the same for each
// setting; bench/compare.sh --only untovix-png times whole runs beside the
// BMP output and ImageMagick's PNG.
#include <benchmark/benchmark.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "read_file.h"
#include "app/unpic.h"
#include "app/unpic_png.h"
#include "app/print.h"
#include "app/texts.h"
#include "pic/pic_decode.h"

namespace tovix {
namespace {

struct Candidate {
  const char* name;
  untovix::PngCompression c;
  bool defaults = false;  // libspng's own: nothing set
};

const Candidate kCandidates[] = {
    {"rle/up", {1, Z_RLE, SPNG_FILTER_CHOICE_UP}},
    {"rle/sub", {1, Z_RLE, SPNG_FILTER_CHOICE_SUB}},
    {"rle/paeth", {1, Z_RLE, SPNG_FILTER_CHOICE_PAETH}},
    {"rle/none", {1, Z_RLE, SPNG_DISABLE_FILTERING}},
    {"huffman/up", {1, Z_HUFFMAN_ONLY, SPNG_FILTER_CHOICE_UP}},
    {"huffman/sub", {1, Z_HUFFMAN_ONLY, SPNG_FILTER_CHOICE_SUB}},
    {"1/none", {1, Z_DEFAULT_STRATEGY, SPNG_DISABLE_FILTERING}},
    {"1/up", {1, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_UP}},
    {"2/none", {2, Z_DEFAULT_STRATEGY, SPNG_DISABLE_FILTERING}},
    {"3/none", {3, Z_DEFAULT_STRATEGY, SPNG_DISABLE_FILTERING}},
    {"3/up", {3, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_UP}},
    {"4/none", {4, Z_DEFAULT_STRATEGY, SPNG_DISABLE_FILTERING}},
    {"4/up", {4, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_UP}},
    {"4/paeth", {4, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_PAETH}},
    {"6/none", {6, Z_DEFAULT_STRATEGY, SPNG_DISABLE_FILTERING}},
    {"6/up", {6, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_UP}},
    {"defaults", {}, true},
};

// A PIC file decoded into PNG rows.
struct Rows {
  std::string path;
  pic::Header header;
  uint64_t fileBytes = 0;
  std::size_t rowBytes = 0;
  std::vector<uint8_t> data;  // rowBytes a row, top down
  std::string error;
};

using bench::ReadAll;

// The rows of the file, decoded when first asked for; the rows of one file
// are kept at a time (the benchmarks run file by file).
const Rows& RowsOf(const std::string& path) {
  static std::unique_ptr<Rows> held;
  if (held && held->path == path) return *held;
  held.reset();
  auto r = std::make_unique<Rows>();
  r->path = path;
  const std::vector<uint8_t> file = ReadAll(path);
  r->fileBytes = file.size();
  pic::Decoder dec;
  Status error;
  if (file.empty() || !pic::DecodeStart(dec, file.data(), file.size(), error)) {
    r->error = "cannot decode " + path + ": " + FormatMessage(error.message);
    held = std::move(r);
    return *held;
  }
  const pic::Header& h = dec.header;
  r->header = h;
  const untovix::PngPlan plan = untovix::PngPlanFor(h);
  r->rowBytes = plan.palette ? (std::size_t(h.width) * plan.bitDepth + 7) / 8 : 3 * std::size_t(h.width);
  const untovix::Colours colours = h.depth >= 12 && h.depth <= 16 ? untovix::ColoursOf(h, true) : untovix::Colours{};
  r->data.resize(r->rowBytes * std::size_t(h.height));
  for (int y = 0; y < h.height; ++y) {
    if (!pic::DecodeRow(dec, error)) {
      r->error = "cannot decode " + path + ": " + FormatMessage(error.message);
      break;
    }
    untovix::PngPackRow(h, dec.row, colours, r->data.data() + r->rowBytes * std::size_t(y));
  }
  held = std::move(r);
  return *held;
}

int Count(spng_ctx*, void* user, void*, std::size_t length) {
  *static_cast<std::size_t*>(user) += length;
  return 0;
}

// Encodes the rows at the candidate; the PNG's bytes, or 0 on a failure.
std::size_t Encode(const Rows& r, const Candidate& cand) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  std::size_t bytes = 0;
  const untovix::PngPlan plan = untovix::PngPlanFor(r.header);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(r.header.width);
  ihdr.height = uint32_t(r.header.height);
  ihdr.bit_depth = plan.bitDepth;
  ihdr.color_type = plan.palette ? SPNG_COLOR_TYPE_INDEXED : SPNG_COLOR_TYPE_TRUECOLOR;
  int err = spng_set_png_stream(ctx, Count, &bytes);
  if (!err) err = spng_set_ihdr(ctx, &ihdr);
  if (!err && plan.palette) {
    spng_plte plte{};
    plte.n_entries = uint32_t(1) << r.header.depth;
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
      const pic::Rgb c = pic::ExpandColour(r.header, i);
      plte.entries[i] = {c[0], c[1], c[2], 255};
    }
    err = spng_set_plte(ctx, &plte);
  }
  if (!err && !cand.defaults) {
    err = spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, cand.c.level);
    if (!err) err = spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, cand.c.strategy);
    if (!err) err = spng_set_option(ctx, SPNG_FILTER_CHOICE, cand.c.filters);
  }
  if (!err) err = spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  for (int y = 0; !err && y < r.header.height; ++y) {
    err = spng_encode_row(ctx, r.data.data() + r.rowBytes * std::size_t(y), r.rowBytes);
    if (err == SPNG_EOI && y + 1 == r.header.height) err = 0;
  }
  spng_ctx_free(ctx);
  return err ? 0 : bytes;
}

void RunCandidate(benchmark::State& state, const std::string& path, const Candidate& cand) {
  const Rows& r = RowsOf(path);
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = Encode(r, cand);
    if (!bytes) {
      state.SkipWithError("the encoder failed");
      return;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * r.header.width * r.header.height);  // pixels
  state.counters["bytes"] = double(bytes);
  state.counters["chosen"] = !cand.defaults && untovix::PngCompressionFor(r.header, r.fileBytes) == cand.c ? 1 : 0;
}

double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace
}  // namespace tovix

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [benchmark flags] FILE.pic...\n", argv[0]);
    return 2;
  }
  static std::vector<std::string> paths(argv + 1, argv + argc);
  for (const std::string& path : paths) {
    const std::string file = path.substr(path.find_last_of('/') + 1);
    for (const tovix::Candidate& cand : tovix::kCandidates) {
      benchmark::RegisterBenchmark(("BM_Png/" + file + "/" + cand.name).c_str(),
                                   [&path, &cand](benchmark::State& s) { tovix::RunCandidate(s, path, cand); })
          ->Unit(benchmark::kMillisecond)
          ->ComputeStatistics("min", tovix::Fastest);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
