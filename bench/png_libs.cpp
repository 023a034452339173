// libpng against libspng on the benchmark images: the time each takes to
// decode and to encode them, the sizes each writes, whether each decodes
// every file (its own and the other's) back to the same pixels, and how each
// copes with the ancillary chunks and damaged files a PNG reader must handle.
//
// usage: tovix_png_libs [--runs N] [--only IMAGE]... DIR
//            the measurement (images photo24 graphic24 palette8 photo48
//            photo24i, the last interlaced); the PNGs go into DIR
//        tovix_png_libs --chunks DIR       the chunk and damage checks only
//        tovix_png_libs --alloc FILE...    what each library allocates through
//                                          its allocator hooks to decode FILE
//        tovix_png_libs --decode FILE [--lib spng|libpng] [--fmt png|raw|rgb8]
//            decodes FILE once, the whole image into one buffer, and exits 0;
//            what bench/compare.sh times as the library's own share. png is
//            SPNG_FMT_PNG (16-bit samples in host order), raw SPNG_FMT_RAW
//            (as stored), rgb8 SPNG_FMT_RGB8; libpng knows png and rgb8
//            (png_set_strip_16) and gives 16-bit samples as stored
//        tovix_png_libs --png-of BMP PNG [--wide]
//            writes a bottom-up 8- or 24-bit BMP with a 40-byte header as a
//            PNG through libspng (palette and pHYs kept); --wide makes a
//            24-bit one 16 bits per sample, the BMP's byte on top
//
// Times are medians over interleaved runs (every operation once per round),
// so that a disturbance on a shared machine spreads over all of them. Run it
// pinned: taskset -c 10-13 tovix_png_libs DIR.
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_images.h"

namespace {

// An image as a PNG holds it: rows top down, samples in file order (16-bit
// samples big-endian), palette indexes one byte each.
struct Raw {
  std::string name;
  uint32_t w{}, h{};
  int colourType{};  // PNG colour type: 2 truecolour, 3 palette
  int depth{};       // bits per sample
  // Affects how the file is written; px keeps plain row order either way.
  bool interlaced{};
  // Rows follow each other without padding or filter bytes, RowBytes() * h bytes in total.
  std::vector<uint8_t> px;
  std::vector<uint8_t> plte;  // red, green, blue triples
  // Whole bytes per sample are assumed, so depth is 8 or 16. A 4096 pixel wide truecolour row
  // takes 12288 bytes at 8 bits and 24576 at 16.
  std::size_t RowBytes() const { return std::size_t(w) * (colourType == 2 ? 3 : 1) * std::size_t(depth / 8); }
};

// Ends the process without unwinding, so callers may leave files, contexts and libpng structs open
// when they call it.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "tovix_png_libs: %s\n", what.c_str());
  std::exit(1);
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) Die("cannot open " + path);
  std::vector<uint8_t> data;
  uint8_t chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
  std::fclose(f);
  return data;
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // fclose is part of the test because buffered bytes may reach the disk, and fail to, only there.
  if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
    Die("cannot write " + path);
  }
}

// ---- The benchmark images -------------------------------------------------

// bench_images.h gives rows of green, red, blue.
Raw FromBench(const std::string& name, tovix::bench::BenchImage img) {
  Raw r{name, uint32_t(img.width), uint32_t(img.height), img.depth == 8 ? 3 : 2, 8, false, {}, {}};
  r.px.reserve(r.RowBytes() * r.h);
  for (const auto& row : img.rows) {
    if (img.depth == 8) {
      r.px.insert(r.px.end(), row.begin(), row.end());
    } else {
      for (std::size_t x = 0; x < row.size(); x += 3) {
        // Swaps the first two bytes of each triple: green 1, red 2, blue 3 is stored as 2, 1, 3.
        r.px.push_back(row[x + 1]);
        r.px.push_back(row[x]);
        r.px.push_back(row[x + 2]);
      }
    }
  }
  if (img.depth == 8) r.plte = tovix::bench::Palette();
  return r;
}

// 16 bits per sample: the 8-bit value on top, noise below.
Raw Widened(const Raw& src, const std::string& name) {
  // The copy brings size, colour type and the interlace flag along; the depth and the samples are
  // replaced below.
  Raw r = src;
  r.name = name;
  r.depth = 16;
  r.px.resize(src.px.size() * 2);
  for (std::size_t i = 0; i < src.px.size(); ++i) {
    r.px[2 * i] = src.px[i];
    // The noise depends on nothing but the sample's index, so each run builds the same image and
    // the encoded sizes can be compared between runs.
    r.px[2 * i + 1] = uint8_t(tovix::bench::Hash(uint32_t(i) ^ 0x5EEDu));
  }
  return r;
}

// ---- libpng ----------------------------------------------------------------

// libpng reports errors through a callback that must not return; it jumps
// back to the setjmp of the caller with the message kept here.
char g_pngError[256];

void PngError(png_structp p, png_const_charp msg) {
  // Keeps the message in static storage, cut to 255 characters, since the jump abandons the frames
  // below the setjmp.
  std::snprintf(g_pngError, sizeof g_pngError, "%s", msg);
  // Valid only while the function that called setjmp is still running, so each user of these
  // callbacks sets its own jump point before the first real work.
  png_longjmp(p, 1);
}
// Warnings are dropped: a file libpng merely warns about counts as decoded.
void PngWarning(png_structp, png_const_charp) {}

void PngWrite(png_structp p, png_bytep data, png_size_t n) {
  // The pointer is the vector passed to png_set_write_fn, which must outlive the write struct.
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
  out->insert(out->end(), data, data + n);
}
// The bytes are already in the vector, so there is nothing to flush.
void PngFlush(png_structp) {}

std::vector<uint8_t> EncodeLibpng(const Raw& r) {
  std::vector<uint8_t> out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  png_infop info = png_create_info_struct(p);
  std::vector<png_bytep> rows(r.h);
  // The error branch ends the process, so it needs no cleanup and does not depend on locals
  // changed after setjmp.
  if (setjmp(png_jmpbuf(p))) Die(std::string("libpng encode: ") + g_pngError);
  png_set_write_fn(p, &out, PngWrite, PngFlush);
  png_set_IHDR(p, info, r.w, r.h, r.depth, r.colourType, r.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> plte(r.plte.size() / 3);
  for (std::size_t i = 0; i < plte.size(); ++i) plte[i] = {r.plte[3 * i], r.plte[3 * i + 1], r.plte[3 * i + 2]};
  // Truecolour images have an empty plte and get no palette chunk.
  if (!plte.empty()) png_set_PLTE(p, info, plte.data(), int(plte.size()));
  png_write_info(p, info);
  // The row pointers lead straight into px, so no pixels are copied. The cast is there because
  // libpng's row type is not const.
  for (uint32_t y = 0; y < r.h; ++y) rows[y] = const_cast<png_bytep>(r.px.data() + y * r.RowBytes());
  // Takes the whole image at once and makes the seven Adam7 passes itself when the header asks for
  // interlacing.
  png_write_image(p, rows.data());
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  return out;
}

struct Decoded {
  // A plain array rather than a vector, so that it can be allocated without being zeroed first;
  // clearing it would add to each decode time.
  std::unique_ptr<uint8_t[]> px;
  std::size_t size{};
};

// strip16: 16-bit samples reduced to their top byte (png_set_strip_16).
Decoded DecodeLibpng(const std::string& path, bool strip16 = false) {
  Decoded d;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) Die("cannot open " + path);
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  png_infop info = png_create_info_struct(p);
  std::vector<png_bytep> rows;
  // Reached from an error in any call below. Die does not return, so the half-filled d is not
  // used.
  if (setjmp(png_jmpbuf(p))) Die("libpng decode " + path + ": " + g_pngError);
  png_init_io(p, f);
  png_read_info(p, info);
  // Must come before png_read_update_info, so that png_read_image runs the passes and delivers
  // full rows for interlaced files.
  png_set_interlace_handling(p);
  // Also has to precede png_read_update_info: the row size asked for next then reflects it, 12288
  // instead of 24576 bytes for a 4096 pixel wide 48-bit row.
  if (strip16) png_set_strip_16(p);
  png_read_update_info(p, info);
  const std::size_t rowBytes = png_get_rowbytes(p, info);
  const uint32_t h = png_get_image_height(p, info);
  d.size = rowBytes * h;
  d.px = std::make_unique_for_overwrite<uint8_t[]>(d.size);
  rows.resize(h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = d.px.get() + y * rowBytes;
  png_read_image(p, rows.data());
  // Reads on to the end of the file's chunks, so that the work matches DecodeSpng, which also goes
  // past the image data.
  png_read_end(p, nullptr);
  png_destroy_read_struct(&p, &info, nullptr);
  std::fclose(f);
  return d;
}

// ---- libspng ---------------------------------------------------------------

void SpngCheck(int err, const std::string& what) {
  // libspng returns 0 for success, so any other value ends the run with its text.
  if (err) Die(what + ": " + spng_strerror(err));
}

std::vector<uint8_t> EncodeSpng(const Raw& r) {
  spng_ctx* c = spng_ctx_new(SPNG_CTX_ENCODER);
  // Has to be set before encoding; the finished file is then collected with spng_get_png_buffer
  // instead of going to a stream.
  SpngCheck(spng_set_option(c, SPNG_ENCODE_TO_BUFFER, 1), "spng option");
  // The two zeros are the compression and filter methods, the only ones PNG defines; the last
  // field is 1 for Adam7.
  spng_ihdr ihdr{r.w, r.h, uint8_t(r.depth), uint8_t(r.colourType), 0, 0, uint8_t(r.interlaced ? 1 : 0)};
  SpngCheck(spng_set_ihdr(c, &ihdr), "spng ihdr");
  if (!r.plte.empty()) {
    spng_plte plte{};
    plte.n_entries = uint32_t(r.plte.size() / 3);
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
      // The 255 fills the entry's alpha field; a PLTE chunk stores just the three colours.
      plte.entries[i] = {r.plte[3 * i], r.plte[3 * i + 1], r.plte[3 * i + 2], 255};
    }
    SpngCheck(spng_set_plte(c, &plte), "spng plte");
  }
  // SPNG_FMT_PNG takes 16-bit samples in the host's byte order.
  const uint8_t* src = r.px.data();
  std::vector<uint8_t> swapped;
  if (r.depth == 16) {
    swapped = r.px;
    // Bytes 12 34 in the file's order become 34 12, which a little-endian host reads as 0x1234.
    // The swap is done without a test of the host.
    for (std::size_t i = 0; i < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    src = swapped.data();
  }
  // FINALIZE makes this one call write the closing IEND as well, so the buffer is a complete file.
  SpngCheck(spng_encode_image(c, src, r.px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), "spng encode");
  std::size_t len = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(c, &len, &err);
  SpngCheck(err, "spng buffer");
  std::vector<uint8_t> out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  // spng_get_png_buffer passes ownership to the caller. The context was made with the default
  // allocator, so std::free is the matching release.
  std::free(buf);
  spng_ctx_free(c);
  return out;
}

// From the file through stdio, or (fromBuffer) read whole first and then
// decoded from memory; the read is part of the time either way.
Decoded DecodeSpng(const std::string& path, int fmt, bool fromBuffer = false) {
  Decoded d;
  spng_ctx* c = spng_ctx_new(0);
  std::FILE* f = nullptr;
  // Declared outside the branch because the context reads from this memory until the decode is
  // over.
  std::vector<uint8_t> data;
  if (fromBuffer) {
    data = ReadAll(path);
    SpngCheck(spng_set_png_buffer(c, data.data(), data.size()), path);
  } else {
    f = std::fopen(path.c_str(), "rb");
    if (!f) Die("cannot open " + path);
    SpngCheck(spng_set_png_file(c, f), path);
  }
  // The size depends on fmt: photo48 at 4096 × 4096 takes 100,663,296 bytes as SPNG_FMT_PNG and
  // 50,331,648 as SPNG_FMT_RGB8.
  SpngCheck(spng_decoded_image_size(c, fmt, &d.size), path);
  d.px = std::make_unique_for_overwrite<uint8_t[]>(d.size);
  SpngCheck(spng_decode_image(c, d.px.get(), d.size, fmt, 0), "spng decode " + path);
  // The CRC of the last IDAT is checked only when the chunk after it is read.
  SpngCheck(spng_decode_chunks(c), "spng chunks " + path);
  spng_ctx_free(c);
  // The stream is closed after the context that reads from it is gone; with fromBuffer there is
  // none.
  if (f) std::fclose(f);
  return d;
}

// The filter type of every row of a non-interlaced PNG, counted.
std::string FilterCounts(const std::string& path) {
  spng_ctx* c = spng_ctx_new(0);
  std::vector<uint8_t> data = ReadAll(path);
  SpngCheck(spng_set_png_buffer(c, data.data(), data.size()), path);
  std::size_t size = 0;
  SpngCheck(spng_decoded_image_size(c, SPNG_FMT_PNG, &size), path);
  // No buffer is given: the progressive flag only prepares the context, and the loop below fetches
  // the rows one by one.
  SpngCheck(spng_decode_image(c, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE), path);
  spng_ihdr ihdr{};
  spng_get_ihdr(c, &ihdr);
  // Dividing by the height gives the bytes of a row because without interlacing all rows are
  // equally long.
  std::vector<uint8_t> row(size / ihdr.height);
  int counts[5]{};
  int err = 0;
  do {
    spng_row_info info{};
    // Asked before the row is decoded, this describes the row about to come. The bound keeps the
    // index inside counts.
    if (spng_get_row_info(c, &info) == 0 && info.filter < 5) ++counts[info.filter];
    // The last row is delivered together with SPNG_EOI, so the loop ends with that row already
    // counted.
    err = spng_decode_row(c, row.data(), row.size());
  } while (err == 0);
  spng_ctx_free(c);
  // SPNG_EOI is the normal end; any other code means the rows stopped early.
  if (err != SPNG_EOI) Die(path + ": " + spng_strerror(err));
  static const char* kNames[] = {"none", "sub", "up", "avg", "paeth"};
  std::string s;
  for (int i = 0; i < 5; ++i) {
    // Filters that do not occur are left out, giving for example "sub:96 paeth:4000".
    if (counts[i]) s += std::string(s.empty() ? "" : " ") + kNames[i] + ":" + std::to_string(counts[i]);
  }
  return s;
}

// ---- Measuring -------------------------------------------------------------

double Seconds(const std::function<void()>& f) {
  // The steady clock is not moved by adjustments of the system time, so a difference cannot turn
  // negative.
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Sorts its own copy, so the caller's times stay in round order. The list must not be empty, which
// main ensures by running at least one round.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // An odd count takes the middle, {3, 1, 2} giving 2; an even one the mean of the two middle
  // values, {4, 1, 3, 2} giving 2.5.
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

bool Same(const Decoded& d, const std::vector<uint8_t>& want) {
  // The sizes are compared first, so memcmp stays within the decoded buffer.
  return d.size == want.size() && std::memcmp(d.px.get(), want.data(), want.size()) == 0;
}

std::vector<uint8_t> ByteSwapped16(const std::vector<uint8_t>& v) {
  std::vector<uint8_t> s = v;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
  return s;
}

std::vector<uint8_t> TopBytes(const std::vector<uint8_t>& v) {
  std::vector<uint8_t> s(v.size() / 2);
  // Samples are big-endian, so the top byte is the first of each pair: 12 34 56 78 becomes 12 56.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = v[2 * i];
  return s;
}

int Measure(const std::string& dir, int runs, const std::vector<std::string>& only) {
  std::printf("libpng %s, libspng %s, zlib %s\n", png_get_libpng_ver(nullptr), spng_version_string(),
              zlibVersion());
  {
    // This context encodes nothing; it exists to be asked for the settings EncodeSpng leaves
    // untouched, which the sizes and times depend on.
    spng_ctx* c = spng_ctx_new(SPNG_CTX_ENCODER);
    int level = 0, strategy = 0, filters = 0;
    spng_get_option(c, SPNG_IMG_COMPRESSION_LEVEL, &level);
    spng_get_option(c, SPNG_IMG_COMPRESSION_STRATEGY, &strategy);
    spng_get_option(c, SPNG_FILTER_CHOICE, &filters);
    spng_ctx_free(c);
    std::printf("libspng encoder defaults: level %d, strategy %d, filter choice 0x%x\n", level, strategy, filters);
  }

  std::vector<Raw> images;
  images.push_back(FromBench("photo24", tovix::bench::Photo(4096)));
  images.push_back(FromBench("graphic24", tovix::bench::Flat(4096)));
  images.push_back(FromBench("palette8", tovix::bench::Indexed(4096)));
  // Built from images[0], so photo24 has to stay the first entry; the interlaced copy below relies
  // on it too.
  images.push_back(Widened(images[0], "photo48"));
  Raw interlaced = images[0];
  interlaced.name = "photo24i";
  interlaced.interlaced = true;
  images.push_back(std::move(interlaced));
  if (!only.empty()) {
    // Filtering happens before files and ops are filled: both keep pointers or references to
    // elements of images, which must not move or change in number from here on.
    std::erase_if(images, [&](const Raw& r) { return std::find(only.begin(), only.end(), r.name) == only.end(); });
  }

  // The inputs of the decode timings: each image as each library writes it.
  struct File {
    const Raw* raw;
    std::string encoder, path;
  };
  std::vector<File> files;
  std::map<std::string, std::size_t> sizes;
  for (const Raw& r : images) {
    for (const char* enc : {"libpng", "spng"}) {
      std::vector<uint8_t> png = std::string(enc) == "libpng" ? EncodeLibpng(r) : EncodeSpng(r);
      std::string path = dir + "/" + r.name + "." + enc + ".png";
      WriteAll(path, png);
      // The key is the image and the encoder, such as "photo24 spng"; the size table at the end
      // looks it up in the same form.
      sizes[r.name + " " + enc] = png.size();
      files.push_back({&r, enc, path});
    }
  }

  // Every library must give back every file's pixels.
  bool ok = true;
  for (const File& f : files) {
    const Raw& r = *f.raw;
    // Reports a mismatch and carries on, so one run lists each failing combination; ok then
    // decides the exit code.
    auto check = [&](const char* what, const Decoded& d, const std::vector<uint8_t>& want) {
      if (!Same(d, want)) {
        std::printf("MISMATCH %s decoding %s\n", what, f.path.c_str());
        ok = false;
      }
    };
    check("libpng", DecodeLibpng(f.path), r.px);
    // SPNG_FMT_PNG yields 16-bit samples in host order while r.px holds file order, so the
    // expected bytes are swapped first.
    check("spng", DecodeSpng(f.path, SPNG_FMT_PNG), r.depth == 16 ? ByteSwapped16(r.px) : r.px);
    check("spng buffer", DecodeSpng(f.path, SPNG_FMT_PNG, true), r.depth == 16 ? ByteSwapped16(r.px) : r.px);
    if (r.depth == 16) {
      // SPNG_FMT_RAW leaves samples as stored, so here the big-endian pixels are compared
      // unswapped.
      check("spng raw", DecodeSpng(f.path, SPNG_FMT_RAW), r.px);
      // Both 8-bit reductions are expected to keep the top byte and drop the low one without
      // rounding, which is what TopBytes yields.
      check("spng rgb8", DecodeSpng(f.path, SPNG_FMT_RGB8), TopBytes(r.px));
      check("libpng strip16", DecodeLibpng(f.path, true), TopBytes(r.px));
    }
    // FilterCounts assumes equally long rows, so the interlaced files are left out.
    if (!r.interlaced) std::printf("filters %-28s %s\n", (r.name + "." + f.encoder).c_str(), FilterCounts(f.path).c_str());
  }
  std::printf("pixels: %s\n", ok ? "every file decodes to its image with both libraries" : "MISMATCHES above");

  // The operations, each timed once per round.
  struct Op {
    std::string image, what;
    std::function<void()> run;
    // One entry in seconds per round, in the order of the rounds; the warm-up is not recorded.
    std::vector<double> t;
  };
  std::vector<Op> ops;
  for (const Raw& r : images) {
    // The interlaced image is timed for decoding only.
    if (!r.interlaced) {
      // The reference is to the element of images, which outlives ops. The returned vector is
      // freed inside the call, so its release is timed too.
      ops.push_back({r.name, "encode libpng", [&r] { EncodeLibpng(r); }, {}});
      ops.push_back({r.name, "encode spng", [&r] { EncodeSpng(r); }, {}});
    }
  }
  for (const File& f : files) {
    const std::string img = f.raw->name + " (" + f.encoder + "'s file)";
    const std::string path = f.path;
    // The path is captured by value because the local string ends with this loop pass.
    ops.push_back({img, "decode libpng", [path] { DecodeLibpng(path); }, {}});
    ops.push_back({img, "decode spng", [path] { DecodeSpng(path, SPNG_FMT_PNG); }, {}});
    ops.push_back({img, "decode spng buffer", [path] { DecodeSpng(path, SPNG_FMT_PNG, true); }, {}});
    if (f.raw->depth == 16) {
      ops.push_back({img, "decode spng raw", [path] { DecodeSpng(path, SPNG_FMT_RAW); }, {}});
      ops.push_back({img, "decode spng rgb8", [path] { DecodeSpng(path, SPNG_FMT_RGB8); }, {}});
      ops.push_back({img, "decode libpng strip16", [path] { DecodeLibpng(path, true); }, {}});
    }
  }
  for (Op& op : ops) op.run();  // warm-up: page cache, allocator
  for (int round = 0; round < runs; ++round) {
    // A different starting point each round, so that no operation always
    // follows the same neighbour.
    for (std::size_t k = 0; k < ops.size(); ++k) {
      // Each operation still runs once a round. With all images there are 44, so round 0 starts at
      // 0, round 1 at 7 and round 7 at 49 % 44 = 5.
      Op& op = ops[(k + std::size_t(round) * 7) % ops.size()];
      op.t.push_back(Seconds(op.run));
    }
    // Progress goes to stderr, so redirected results hold just the report.
    std::fprintf(stderr, "round %d of %d\n", round + 1, runs);
  }

  std::printf("\nmedian of %d rounds, ms (min .. max)\n", runs);
  for (const Op& op : ops) {
    std::printf("%-28s %-22s %9.1f  (%.1f .. %.1f)\n", op.image.c_str(), op.what.c_str(), Median(op.t) * 1e3,
                *std::min_element(op.t.begin(), op.t.end()) * 1e3, *std::max_element(op.t.begin(), op.t.end()) * 1e3);
  }
  std::printf("\nsizes, bytes (raw pixels in brackets)\n");
  for (const Raw& r : images) {
    std::printf("%-10s [%9zu]  libpng %9zu  spng %9zu\n", r.name.c_str(), r.px.size(), sizes[r.name + " libpng"],
                sizes[r.name + " spng"]);
  }
  // Timings are printed even after a mismatch; the exit code tells a script about it.
  return ok ? 0 : 1;
}

// ---- Chunks and damage -----------------------------------------------------

uint32_t Crc(const uint8_t* p, std::size_t n) {
  static uint32_t table[256];
  // Fills the table on the first call. Entry 1 serves as the mark because it is nonzero once
  // computed, whereas entry 0 stays 0.
  if (!table[1]) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // One step per bit, lowest first: a set bit is shifted out and the polynomial is XORed in.
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  }
  uint32_t c = 0xFFFFFFFFu;
  // Handles a byte at a time: the table entry stands for the eight single-bit steps of that byte.
  for (std::size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// PNG stores its numbers big-endian: 00 00 9C 40 reads as 40000.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// Offset of the first chunk of the type, or 0.
std::size_t FindChunk(const std::vector<uint8_t>& png, const char* type) {
  // Starts after the 8-byte signature. A chunk has 12 bytes besides its data: length, type and
  // CRC, four each. IHDR at 8 holds 13 data bytes, so the next chunk is at 8 + 12 + 13 = 33.
  for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + Be32(&png[at])) {
    if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
  }
  // No chunk can start at 0, where the signature lies, so 0 is free to mean not found.
  return 0;
}

// A small RGB image with every chunk tovix reads, written by libpng.
std::vector<uint8_t> ChunkedPng(bool interlaced) {
  // Neither 33 nor 17 is a multiple of 8, so the Adam7 passes of the interlaced case end in
  // partial blocks.
  Raw r{"chunks", 33, 17, 2, 8, interlaced, {}, {}};
  for (uint32_t i = 0; i < r.w * r.h * 3; ++i) r.px.push_back(uint8_t(tovix::bench::Hash(i)));
  std::vector<uint8_t> out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  png_infop info = png_create_info_struct(p);
  std::vector<png_bytep> rows(r.h);
  if (setjmp(png_jmpbuf(p))) Die(std::string("libpng encode: ") + g_pngError);
  png_set_write_fn(p, &out, PngWrite, PngFlush);
  png_set_IHDR(p, info, r.w, r.h, 8, 2, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, 0, 0);
  // The fields are palette index, red, green, blue and grey; for this colour type the middle three
  // count.
  png_color_16 bkgd{0, 10, 20, 30, 0};
  png_set_bKGD(p, info, &bkgd);
  // The two resolutions differ, so exchanged axes would show in the printed line.
  png_set_pHYs(p, info, 3780, 2835, PNG_RESOLUTION_METER);
  png_set_oFFs(p, info, 12, 34, PNG_OFFSET_PIXEL);
  png_color_16 trns{0, 1, 2, 3, 0};
  // For truecolour the transparent colour goes in the last argument; the alpha array and its count
  // are for palette images.
  png_set_tRNS(p, info, nullptr, 0, &trns);
  // Writable arrays because the members of png_text are plain char pointers, not const.
  char kComment[] = "Comment", kAuthor[] = "Author", kTitle[] = "Title";
  // The third text is UTF-8 outside ASCII, which is why it is sent as iTXt; tEXt and zTXt are
  // defined for Latin-1.
  char tComment[] = "plain tEXt", tAuthor[] = "zTXt author", tTitle[] = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
  char lang[] = "ja", keyTr[] = "";
  png_text text[3]{};
  text[0].compression = PNG_TEXT_COMPRESSION_NONE, text[0].key = kComment, text[0].text = tComment;
  text[1].compression = PNG_TEXT_COMPRESSION_zTXt, text[1].key = kAuthor, text[1].text = tAuthor;
  text[2].compression = PNG_ITXT_COMPRESSION_zTXt, text[2].key = kTitle, text[2].text = tTitle;
  text[2].lang = lang, text[2].lang_key = keyTr;
  png_set_text(p, info, text, 3);
  // Everything set on info so far is written here, ahead of the image data, so a decoder meets
  // these chunks before the first IDAT.
  png_write_info(p, info);
  for (uint32_t y = 0; y < r.h; ++y) rows[y] = r.px.data() + y * r.RowBytes();
  png_write_image(p, rows.data());
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  return out;
}

// limited: sizes over 32767 refused before any pixel is decoded.
std::string SpngChunks(const std::string& path, bool limited) {
  spng_ctx* c = spng_ctx_new(0);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  spng_set_png_file(c, f);
  // Has to be set before the header is read by the size query below.
  if (limited) spng_set_image_limits(c, 32767, 32767);
  std::string s;
  std::size_t size = 0;
  const char* stage = "header";
  int err = spng_decoded_image_size(c, SPNG_FMT_RGB8, &size);
  std::vector<uint8_t> px(size);
  // The stage is advanced before the call and each call is skipped after an error, so the message
  // names the step that failed first. Errors are returned as text rather than passed to Die, since
  // damaged files are expected here.
  if (!err) stage = "image", err = spng_decode_image(c, px.data(), px.size(), SPNG_FMT_RGB8, 0);
  if (!err) stage = "after the image", err = spng_decode_chunks(c);
  if (err) {
    s = std::string("error in ") + stage + ": " + std::to_string(err) + " \"" + spng_strerror(err) + "\"";
  } else {
    spng_bkgd b{};
    spng_phys ph{};
    spng_offs o{};
    spng_trns t{};
    // The getters return nonzero when the chunk is missing, so the line lists just what the file
    // supplied.
    if (spng_get_bkgd(c, &b) == 0) s += "bKGD " + std::to_string(b.red) + "," + std::to_string(b.green) + "," + std::to_string(b.blue) + "; ";
    if (spng_get_phys(c, &ph) == 0) s += "pHYs " + std::to_string(ph.ppu_x) + "x" + std::to_string(ph.ppu_y) + " unit " + std::to_string(ph.unit_specifier) + "; ";
    if (spng_get_offs(c, &o) == 0) s += "oFFs " + std::to_string(o.x) + "," + std::to_string(o.y) + " unit " + std::to_string(o.unit_specifier) + "; ";
    if (spng_get_trns(c, &t) == 0) s += "tRNS " + std::to_string(t.red) + "," + std::to_string(t.green) + "," + std::to_string(t.blue) + "; ";
    uint32_t n = 0;
    // The first call, with no array, gives the number of texts; the second fills an array of that
    // size.
    if (spng_get_text(c, nullptr, &n) == 0) {
      std::vector<spng_text> text(n);
      spng_get_text(c, text.data(), &n);
      // The strings belong to the context, so they are copied into s before it is freed.
      for (const spng_text& t : text) s += std::string("text(") + std::to_string(t.type) + ") " + t.keyword + "=" + t.text + "; ";
    }
  }
  spng_ctx_free(c);
  std::fclose(f);
  return s;
}

std::string LibpngChunks(const std::string& path, bool limited) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  png_infop info = png_create_info_struct(p);
  static std::string s;  // survive the longjmp
  static std::vector<uint8_t> px;
  static std::vector<png_bytep> rows;
  static const char* stage;
  // Being static, s still holds the previous file's line, so it is emptied first.
  s.clear();
  stage = "header";
  // Unlike the other readers this one comes back after an error: it cleans up and returns the
  // message, so Chunks can go on to the next damaged file.
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, nullptr);
    std::fclose(f);
    return std::string("error in ") + stage + ": \"" + g_pngError + "\"";
  }
  png_init_io(p, f);
  // Must precede png_read_info, which reads and judges the size in IHDR.
  if (limited) png_set_user_limits(p, 32767, 32767);
  png_read_info(p, info);
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  stage = "image";
  // Cleared for each file, because px is static and would otherwise still hold the pixels of the
  // one before.
  px.assign(png_get_rowbytes(p, info) * png_get_image_height(p, info), 0);
  rows.resize(png_get_image_height(p, info));
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = px.data() + y * png_get_rowbytes(p, info);
  png_read_image(p, rows.data());
  stage = "after the image";
  // Passing info rather than null also collects chunks stored after the image data.
  png_read_end(p, info);
  png_color_16p b;
  png_uint_32 rx, ry;
  png_int_32 ox, oy;
  int unit;
  png_bytep ta;
  int tn;
  png_color_16p tc;
  // The getters hand out pointers into info, so the values are turned into text before the struct
  // is destroyed.
  if (png_get_bKGD(p, info, &b)) s += "bKGD " + std::to_string(b->red) + "," + std::to_string(b->green) + "," + std::to_string(b->blue) + "; ";
  if (png_get_pHYs(p, info, &rx, &ry, &unit)) s += "pHYs " + std::to_string(rx) + "x" + std::to_string(ry) + " unit " + std::to_string(unit) + "; ";
  if (png_get_oFFs(p, info, &ox, &oy, &unit)) s += "oFFs " + std::to_string(ox) + "," + std::to_string(oy) + " unit " + std::to_string(unit) + "; ";
  if (png_get_tRNS(p, info, &ta, &tn, &tc)) s += "tRNS " + std::to_string(tc->red) + "," + std::to_string(tc->green) + "," + std::to_string(tc->blue) + "; ";
  png_textp text;
  int n = 0;
  png_get_text(p, info, &text, &n);
  for (int i = 0; i < n; ++i) s += "text(" + std::to_string(text[i].compression) + ") " + text[i].key + "=" + text[i].text + "; ";
  png_destroy_read_struct(&p, &info, nullptr);
  std::fclose(f);
  return s;
}

int Chunks(const std::string& dir) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  const std::vector<uint8_t> good = ChunkedPng(false);
  cases.push_back({"plain", good});
  cases.push_back({"interlaced", ChunkedPng(true)});
  {
    std::vector<uint8_t> v = good;
    const std::size_t at = FindChunk(v, "IDAT");
    // The CRC follows the 8 bytes of length and type and the data, so this flips a bit in its
    // second byte; the compressed data stays intact.
    v[at + 8 + Be32(&v[at]) + 1] ^= 0x40;  // in the CRC
    cases.push_back({"IDAT CRC", v});
  }
  {
    std::vector<uint8_t> v = good;
    const std::size_t at = FindChunk(v, "tEXt");
    // The damage sits in an ancillary chunk and the pixels are untouched, so the report shows how
    // each library treats such a chunk compared with a bad IDAT.
    v[at + 8 + Be32(&v[at]) + 1] ^= 0x40;
    cases.push_back({"tEXt CRC", v});
  }
  {
    std::vector<uint8_t> v = good;
    const std::size_t at = FindChunk(v, "IDAT");
    const uint32_t len = Be32(&v[at]);
    // The zlib stream ends with the four Adler-32 bytes, so len - 2 is the third of them. This
    // holds because the small image fits in a single IDAT.
    v[at + 8 + len - 2] ^= 0x55;  // in the Adler-32, CRC made good again
    // A chunk's CRC covers type and data but not the length, hence the start at at + 4 and len + 4
    // bytes. With it correct, the error is left for the inflate step to find.
    PutBe32(&v[at + 8 + len], Crc(&v[at + 4], len + 4));
    cases.push_back({"Adler-32", v});
  }
  {
    std::vector<uint8_t> v = good;
    const std::size_t at = FindChunk(v, "IDAT");
    const uint32_t len = Be32(&v[at]);
    // The first two data bytes are the zlib header. In 0xFF the block type bits are 11, a value
    // deflate reserves.
    v[at + 8 + 2] = 0xFF;  // the first deflate block's header: an invalid block type
    PutBe32(&v[at + 8 + len], Crc(&v[at + 4], len + 4));
    cases.push_back({"deflate", v});
  }
  {
    std::vector<uint8_t> v = good;
    const std::size_t at = FindChunk(v, "IDAT");
    // Cuts in the middle of the IDAT data, so its CRC and the IEND are gone too.
    v.resize(at + 8 + Be32(&v[at]) / 2);
    cases.push_back({"truncated", v});
  }
  {
    std::vector<uint8_t> v = good;
    // Signature 8, length 4 and type 4 put the width at offset 16. The CRC at 29 covers the 4 type
    // and 13 data bytes. The image data remains that of a 33 pixel wide image.
    PutBe32(&v[16], 40000);  // width in IHDR, CRC made good again
    PutBe32(&v[29], Crc(&v[12], 17));
    cases.push_back({"width 40000", v});
  }
  int k = 0;
  for (const auto& [name, bytes] : cases) {
    const std::string path = dir + "/chunks-" + std::to_string(k++) + ".png";
    WriteAll(path, bytes);
    std::printf("%-12s libpng: %s\n%-12s spng:   %s\n", name.c_str(), LibpngChunks(path, false).c_str(), "",
                SpngChunks(path, false).c_str());
    // Run a second time with the limit, to compare where each library stops when the size is
    // refused and when it is not.
    if (name == "width 40000") {
      std::printf("%-12s libpng: %s\n%-12s spng:   %s\n", "  limited", LibpngChunks(path, true).c_str(), "",
                  SpngChunks(path, true).c_str());
    }
  }
  return 0;
}

// ---- Allocator hooks -------------------------------------------------------

// What a library allocates through its hooks while decoding one file into a
// buffer of our own: calls and the peak of bytes held at once.
struct Tally {
  // Bytes held at the moment, the highest value that reached, and the number of successful
  // allocations.
  std::size_t now = 0, peak = 0, calls = 0;
  // Sizes by address, because the free hooks are given only a pointer. The map's own memory does
  // not pass through the hooks and is not counted.
  std::map<void*, std::size_t> held;
  // Returns p so that it can wrap an allocation; a failed one is not counted. Holding 100 and 50,
  // dropping 100 and adding 30 leaves now at 80 and peak at 150.
  void* Add(void* p, std::size_t n) {
    if (p) {
      held[p] = n, now += n, peak = std::max(peak, now), ++calls;
    }
    return p;
  }
  void Drop(void* p) {
    // A pointer not in the map, such as null, changes nothing.
    auto it = held.find(p);
    if (it != held.end()) now -= it->second, held.erase(it);
  }
} g_tally;

void* TallyMalloc(std::size_t n) { return g_tally.Add(std::malloc(n), n); }
void* TallyCalloc(std::size_t k, std::size_t n) { return g_tally.Add(std::calloc(k, n), k * n); }
void* TallyRealloc(void* p, std::size_t n) {
  // The old block is taken off before realloc, as its address may be invalid or reused afterwards.
  // A move therefore does not count old and new block together in the peak.
  g_tally.Drop(p);
  return g_tally.Add(std::realloc(p, n), n);
}
void TallyFree(void* p) {
  // Dropped first, so the entry is gone before the address can be handed out again.
  g_tally.Drop(p);
  std::free(p);
}
png_voidp PngTallyMalloc(png_structp, png_alloc_size_t n) { return TallyMalloc(n); }
void PngTallyFree(png_structp, png_voidp p) { TallyFree(p); }

int Allocations(const std::string& path) {
  // Set by the libspng pass and used again as the buffer size for libpng, which applies no
  // conversion and so needs the same number of bytes.
  std::size_t image = 0;
  {
    // Starts the count anew, so each library is measured alone.
    g_tally = {};
    // The order is the struct's: malloc, realloc, calloc, free.
    spng_alloc hooks{TallyMalloc, TallyRealloc, TallyCalloc, TallyFree};
    spng_ctx* c = spng_ctx_new2(&hooks, 0);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) Die("cannot open " + path);
    SpngCheck(spng_set_png_file(c, f), path);
    SpngCheck(spng_decoded_image_size(c, SPNG_FMT_RAW, &image), path);
    // The pixels live in a vector, outside the hooks, so the peak shows the library's working
    // memory without the image.
    std::vector<uint8_t> px(image);
    SpngCheck(spng_decode_image(c, px.data(), px.size(), SPNG_FMT_RAW, 0), path);
    SpngCheck(spng_decode_chunks(c), path);
    spng_ctx_free(c);
    std::fclose(f);
    // Printed after the context is freed, so the bytes left are those it did not give back.
    std::printf("%s: image %zu bytes; spng through its hooks: %zu calls, peak %zu bytes, %zu left\n", path.c_str(),
                image, g_tally.calls, g_tally.peak, g_tally.now);
  }
  {
    g_tally = {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    png_structp p = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning, nullptr,
                                             PngTallyMalloc, PngTallyFree);
    png_infop info = png_create_info_struct(p);
    std::vector<uint8_t> px(image);
    std::vector<png_bytep> rows;
    // Has to be set after both structs exist, since the jump buffer lies in p.
    if (setjmp(png_jmpbuf(p))) Die("libpng decode " + path + ": " + g_pngError);
    png_init_io(p, f);
    png_read_info(p, info);
    png_set_interlace_handling(p);
    png_read_update_info(p, info);
    rows.resize(png_get_image_height(p, info));
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = px.data() + y * png_get_rowbytes(p, info);
    png_read_image(p, rows.data());
    png_read_end(p, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    std::fclose(f);
    std::printf("%s: libpng through its hooks: %zu calls, peak %zu bytes, %zu left\n", path.c_str(), g_tally.calls,
                g_tally.peak, g_tally.now);
  }
  return 0;
}

// ---- Tools for bench/compare.sh --------------------------------------------

int DecodeOnce(const std::string& path, const std::string& lib, const std::string& fmt) {
  if (lib == "libpng") {
    // The decoded image is dropped at once; the work is the purpose, and a failure ends in Die
    // with exit code 1.
    DecodeLibpng(path, fmt == "rgb8");
  } else {
    // Any library name but libpng lands here, and a format that is neither rgb8 nor raw means
    // SPNG_FMT_PNG.
    DecodeSpng(path, fmt == "rgb8" ? SPNG_FMT_RGB8 : fmt == "raw" ? SPNG_FMT_RAW : SPNG_FMT_PNG);
  }
  return 0;
}

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The top byte is widened before the shift, since shifting it as an int could run into the sign
// bit.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

int PngOfBmp(const std::string& bmpPath, const std::string& pngPath, bool wide) {
  const std::vector<uint8_t> b = ReadAll(bmpPath);
  // The length test comes first, so the fixed header reads up to byte 53 stay inside the file: 14
  // bytes of file header and 40 of info header.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || Le32(&b[14]) != 40) Die(bmpPath + ": not a 40-byte-header BMP");
  const uint32_t offset = Le32(&b[10]);
  // Read as signed because a negative height marks a top-down BMP, which the check below turns
  // away.
  const int32_t w = int32_t(Le32(&b[18])), h = int32_t(Le32(&b[22]));
  const int bits = Le16(&b[28]);
  if (w <= 0 || h <= 0 || (bits != 8 && bits != 24) || Le32(&b[30]) != 0) Die(bmpPath + ": not a plain bottom-up 8/24-bit BMP");
  // BMP rows are padded to a multiple of 4: five 24-bit pixels take 15 bytes, stored as 16.
  const std::size_t stride = (std::size_t(w) * std::size_t(bits) / 8 + 3) & ~std::size_t(3);
  // With this check passed, the row loop can index the pixels without further tests.
  if (b.size() < offset + stride * std::size_t(h)) Die(bmpPath + ": short");
  Raw r{"", uint32_t(w), uint32_t(h), bits == 8 ? 3 : 2, 8, false, {}, {}};
  if (bits == 8) {
    uint32_t used = Le32(&b[46]);
    // In a BMP header 0 stands for the full palette; larger counts are cut to the 256 entries a
    // PNG palette can hold.
    if (used == 0 || used > 256) used = 256;
    for (uint32_t i = 0; i < used; ++i) {
      const uint8_t* q = &b[54 + 4 * i];
      // An entry is blue, green, red and a reserved byte, so the first three are turned round.
      r.plte.insert(r.plte.end(), {q[2], q[1], q[0]});
    }
  }
  // The file's last row is the top of the picture, so walking backwards yields the rows top down.
  for (int32_t y = h - 1; y >= 0; --y) {
    const uint8_t* row = &b[offset + std::size_t(y) * stride];
    for (int32_t x = 0; x < w; ++x) {
      if (bits == 8) {
        r.px.push_back(row[x]);
      } else {
        r.px.insert(r.px.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
      }
    }
  }
  // An 8-bit image ignores --wide, since its bytes are palette indexes rather than samples.
  if (wide && bits == 24) r = Widened(r, "");
  // Written here rather than through EncodeSpng so that pHYs goes with it.
  spng_ctx* c = spng_ctx_new(SPNG_CTX_ENCODER);
  // The encoder writes into this stream, so it stays open until the context has been freed.
  std::FILE* f = std::fopen(pngPath.c_str(), "wb");
  if (!f) Die("cannot write " + pngPath);
  SpngCheck(spng_set_png_file(c, f), pngPath);
  spng_ihdr ihdr{r.w, r.h, uint8_t(r.depth), uint8_t(r.colourType), 0, 0, 0};
  SpngCheck(spng_set_ihdr(c, &ihdr), pngPath);
  if (!r.plte.empty()) {
    spng_plte plte{};
    plte.n_entries = uint32_t(r.plte.size() / 3);
    for (uint32_t i = 0; i < plte.n_entries; ++i) plte.entries[i] = {r.plte[3 * i], r.plte[3 * i + 1], r.plte[3 * i + 2], 255};
    SpngCheck(spng_set_plte(c, &plte), pngPath);
  }
  const uint32_t xPels = Le32(&b[38]), yPels = Le32(&b[42]);
  // Both must be set, as 0 means unknown in a BMP. The BMP counts pixels per metre and unit 1 in
  // pHYs is the metre, so the numbers carry over unchanged.
  if (xPels && yPels) {
    spng_phys phys{xPels, yPels, 1};
    SpngCheck(spng_set_phys(c, &phys), pngPath);
  }
  std::vector<uint8_t> px = r.depth == 16 ? ByteSwapped16(r.px) : r.px;
  SpngCheck(spng_encode_image(c, px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), pngPath);
  spng_ctx_free(c);
  // The last buffered bytes are written here, so a full disk may show up only now.
  if (std::fclose(f) != 0) Die("cannot write " + pngPath);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto usage = [] {
    std::fprintf(stderr,
                 "usage: tovix_png_libs [--runs N] [--only IMAGE]... DIR\n"
                 "       tovix_png_libs --chunks DIR\n"
                 "       tovix_png_libs --alloc FILE...\n"
                 "       tovix_png_libs --decode FILE [--lib spng|libpng] [--fmt png|raw|rgb8]\n"
                 "       tovix_png_libs --png-of BMP PNG [--wide]\n");
    // 2 sets a wrong call apart from the 1 of a failed run or a mismatch.
    return 2;
  };
  if (args.size() >= 2 && args[0] == "--decode") {
    std::string lib = "spng", fmt = "png";
    // Options come in pairs of name and value, starting after the file name.
    for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
      if (args[i] == "--lib") lib = args[i + 1];
      else if (args[i] == "--fmt") fmt = args[i + 1];
      else return usage();
    }
    return DecodeOnce(args[1], lib, fmt);
  }
  if (args.size() >= 3 && args[0] == "--png-of") {
    return PngOfBmp(args[1], args[2], args.size() > 3 && args[3] == "--wide");
  }
  if (args.size() == 2 && args[0] == "--chunks") return Chunks(args[1]);
  if (args.size() >= 2 && args[0] == "--alloc") {
    for (std::size_t i = 1; i < args.size(); ++i) Allocations(args[i]);
    return 0;
  }
  int runs = 7;
  std::vector<std::string> only;
  // Options have to stand before DIR; the size test leaves one argument over for it. "--only
  // photo24 --only palette8 out" keeps two images and ends with "out".
  while (args.size() >= 3 && (args[0] == "--runs" || args[0] == "--only")) {
    // atoi gives 0 for text that is not a number, so the lower bound also covers that and Median
    // gets at least one time.
    if (args[0] == "--runs") runs = std::max(1, std::atoi(args[1].c_str()));
    else only.push_back(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  // An unknown option or a missing directory leaves a count other than one and ends here.
  if (args.size() != 1) return usage();
  return Measure(args[0], runs, only);
}
