// Writes the deterministic inputs of bench/compare.sh into a directory.
//
// tovix_make_inputs DIR: the BMP rows' pictures
//   photo24.bmp    4096 × 4096, 24 bits: smooth noise over gradients, with grain
//   graphic24.bmp  4096 × 4096, 24 bits: flat panels and shapes, antialiased
//                  discs, lines and text strokes
//   graphic8.bmp   the same picture as 8-bit palette indexes
//   small24.bmp    640 × 400, 24 bits, photo-like
//   tall24.bmp     1024 × 16384, 24 bits, photo-like above, graphic below
//
// tovix_make_inputs --paths DIR: the inputs of the table over every path,
// each picture the top left corner of photo24 or graphic24 (the same
// pixels), for P in photo, graphic and S in 640x400, 768x512, 4096x512,
// 4096x4096:
//   P-S.bmp        24 bits
//   P-S-8.bmp      8-bit palette: the photo quantised to 256 colours by the
//                  median cut below, the graphic as its own palette indexes
//   P-S-4.bmp      4-bit palette: median cut to 16 colours
//   P-S.pmt        PMT, 24 bits, no comment, author or date (S 640x400 and
//                  4096x4096 only, as the three below)
//   P-S.djp        DJP, depth word 24
//   P-S.rgb        raw red, green, blue, with P-S.FAL (title, "W H 0 0"),
//                  named as the reader looks for it first
//   one-1x1.bmp    a single pixel, 24 bits
//   photo-18x18.bmp  24 bits, whose TYPE 15 PIC is about 1 KB
//   batch/bNNN.bmp 500 photo-like 640 × 400 BMPs, 24 bits: corners of photo24
//                  at offsets drawn from a fixed seed, so that each differs
// Every BMP has the 40-byte header, bottom-up rows and 2835 pixels per
// metre both ways (aspect 1:1, as the PMT, DJP and raw files have it).
//
// The same files on every machine, byte for byte: the generators use fixed
// seeds and integer hashes, the quantiser integers only.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/bmp_file.h"

namespace {

namespace test = tovix::test;

struct Rng {
  uint64_t s;
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return int(Next() % uint64_t(n)); }
  double Unit() { return double(Next() >> 11) / double(1ull << 53); }
};

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  return x ^ (x >> 16);
}

uint8_t Clamp(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

struct Rgb {
  uint8_t r, g, b;
};

uint32_t Packed(Rgb c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

// A bottom-up BMP with a 40-byte header: 24 bits from rgb, or indexBits (4
// or 8) bits from index with palette.
bool WriteBmp(const std::string& path, int w, int h, const std::vector<Rgb>* rgb,
              const std::vector<uint8_t>* index, const std::vector<Rgb>* palette, int indexBits = 8) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const int depth = rgb ? 24 : indexBits;
  const int entries = depth == 24 ? 0 : 1 << depth;
  std::string pal;
  if (entries) {
    pal = test::BmpPaletteBytes(entries, [&](int i) {
      return i < int(palette->size()) ? Packed((*palette)[std::size_t(i)]) : 0u;
    });
  }
  test::BmpHeader head = test::BmpHeaderFor(depth, w, h, pal.size());
  head.xPels = 2835;
  head.yPels = 2835;
  head.coloursUsed = uint32_t(entries);
  const std::string start = test::BmpHeaderBytes(head) + pal;
  std::fwrite(start.data(), 1, start.size(), f);
  const auto pixel = [&](int x, int y) {
    const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
    return depth == 24 ? Packed((*rgb)[i]) : (*index)[i];
  };
  for (int y = h - 1; y >= 0; --y) {
    const std::string row = test::BmpRow(depth, w, y, pixel);
    std::fwrite(row.data(), 1, row.size(), f);
  }
  return std::fclose(f) == 0;
}

// Value noise on a lattice of the given cell size, smoothly interpolated.
double Lattice(uint32_t seed, int ix, int iy) {
  return double(Hash(seed ^ Hash(uint32_t(ix) * 73856093u ^ uint32_t(iy) * 19349663u)) & 0xFFFF) / 65535.0;
}
double SmoothNoise(uint32_t seed, double x, double y) {
  int ix = int(std::floor(x)), iy = int(std::floor(y));
  double fx = x - ix, fy = y - iy;
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  double a = Lattice(seed, ix, iy), b = Lattice(seed, ix + 1, iy);
  double c = Lattice(seed, ix, iy + 1), d = Lattice(seed, ix + 1, iy + 1);
  return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}
double Plasma(uint32_t seed, double x, double y) {
  double v = 0, amp = 0.5, scale = 1.0 / 512;
  for (int o = 0; o < 6; ++o, amp *= 0.5, scale *= 2) v += amp * SmoothNoise(seed + uint32_t(o), x * scale, y * scale);
  return v;  // about 0 .. 1
}

// Photo-like: plasma per channel over diagonal gradients, plus sensor grain.
void Photo(std::vector<Rgb>& px, int w, int y0, int y1, int fullH, uint32_t seed) {
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < w; ++x) {
      double gx = double(x) / w, gy = double(y) / fullH;
      uint32_t n = Hash(seed ^ uint32_t(y * 65599 + x));
      double grain = double(int(n % 9) - 4);
      double r = 255 * (0.55 * Plasma(seed, x, y) + 0.45 * gx) + grain;
      double g = 255 * (0.55 * Plasma(seed + 17, x, y) + 0.45 * gy) + double(int(n >> 8 & 7) - 3);
      double b = 255 * (0.6 * Plasma(seed + 33, x, y) + 0.4 * (1 - gx * gy)) + double(int(n >> 16 & 7) - 3);
      px[std::size_t(y) * std::size_t(w) + std::size_t(x)] = {Clamp(r), Clamp(g), Clamp(b)};
    }
  }
}

// A picture of at most 256 colours, drawn as palette indexes.
class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), idx_(std::size_t(w) * std::size_t(h), 0) {}
  int w() const { return w_; }
  int h() const { return h_; }
  const std::vector<uint8_t>& index() const { return idx_; }
  const std::vector<Rgb>& palette() const { return pal_; }

  uint8_t Colour(Rgb c) {
    uint32_t key = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    auto it = map_.find(key);
    if (it != map_.end()) return it->second;
    if (pal_.size() < 256) {
      pal_.push_back(c);
      return map_[key] = uint8_t(pal_.size() - 1);
    }
    int best = 0;
    long bestD = -1;
    for (std::size_t i = 0; i < pal_.size(); ++i) {
      long dr = long(pal_[i].r) - c.r, dg = long(pal_[i].g) - c.g, db = long(pal_[i].b) - c.b;
      long d = dr * dr + dg * dg + db * db;
      if (bestD < 0 || d < bestD) bestD = d, best = int(i);
    }
    return map_[key] = uint8_t(best);
  }

  void Fill(int x0, int y0, int x1, int y1, uint8_t ink) {
    for (int y = std::max(0, y0); y < std::min(h_, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(w_, x1); ++x) idx_[std::size_t(y) * w_ + x] = ink;
  }

  // Coverage a (0..1) of ink over what is there, in eight steps.
  void Blend(int x, int y, double a, Rgb ink) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    int step = int(a * 8 + 0.5);
    if (step <= 0) return;
    uint8_t& p = idx_[std::size_t(y) * w_ + x];
    if (step >= 8) {
      p = Colour(ink);
      return;
    }
    Rgb under = pal_[p];
    double t = step / 8.0;
    p = Colour({Clamp(under.r + (ink.r - under.r) * t), Clamp(under.g + (ink.g - under.g) * t),
                Clamp(under.b + (ink.b - under.b) * t)});
  }

  void Disc(double cx, double cy, double r, Rgb ink) {
    for (int y = int(cy - r - 2); y <= int(cy + r + 2); ++y) {
      for (int x = int(cx - r - 2); x <= int(cx + r + 2); ++x) {
        double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) - r;
        Blend(x, y, std::clamp(0.5 - d, 0.0, 1.0), ink);
      }
    }
  }

  void Line(double x0, double y0, double x1, double y1, double width, Rgb ink) {
    double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    int bx0 = int(std::min(x0, x1) - width - 2), bx1 = int(std::max(x0, x1) + width + 2);
    int by0 = int(std::min(y0, y1) - width - 2), by1 = int(std::max(y0, y1) + width + 2);
    for (int y = by0; y <= by1; ++y) {
      for (int x = bx0; x <= bx1; ++x) {
        double px = x + 0.5, py = y + 0.5;
        double t = len2 > 0 ? std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0, 1.0) : 0;
        double d = std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
        Blend(x, y, std::clamp(width / 2 + 0.5 - d, 0.0, 1.0), ink);
      }
    }
  }

  // A glyph of a sixteen-segment style face: strokes between points of a
  // 2 × 2 cell box, slanted, size pixels high.
  void Glyph(double x, double y, double size, uint32_t shape, Rgb ink) {
    static const double kSeg[16][4] = {
        {0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 2, 1}, {2, 1, 2, 2}, {1, 2, 2, 2}, {0, 2, 1, 2},
        {0, 1, 0, 2}, {0, 0, 0, 1}, {0, 1, 1, 1}, {1, 1, 2, 1}, {1, 0, 1, 1}, {1, 1, 1, 2},
        {0, 0, 1, 1}, {2, 0, 1, 1}, {0, 2, 1, 1}, {2, 2, 1, 1}};
    const double cell = size / 2, slant = 0.18 * size, width = std::max(1.2, size / 9);
    for (int s = 0; s < 16; ++s) {
      if (!(shape >> s & 1)) continue;
      const double* p = kSeg[s];
      double ax = x + p[0] * cell * 0.6 + slant * (1 - p[1] / 2), ay = y + p[1] * cell;
      double bx = x + p[2] * cell * 0.6 + slant * (1 - p[3] / 2), by = y + p[3] * cell;
      Line(ax, ay, bx, by, width, ink);
    }
  }

 private:
  int w_, h_;
  std::vector<uint8_t> idx_;
  std::vector<Rgb> pal_;
  std::map<uint32_t, uint8_t> map_;
};

// A screen-like picture: panels, boxes, discs, lines and lines of text.
void Graphic(Canvas& c, uint32_t seed) {
  Rng rng{seed};
  const Rgb kPanels[] = {{250, 250, 250}, {236, 240, 244}, {40, 44, 52}, {255, 248, 225}};
  const Rgb kInks[] = {{20, 20, 20},   {200, 30, 40},  {30, 120, 200}, {40, 160, 70},
                       {240, 180, 30}, {120, 60, 160}, {0, 150, 150},  {255, 255, 255},
                       {90, 90, 90},   {230, 100, 20}, {20, 60, 120},  {170, 200, 230}};
  auto ink = [&] { return kInks[rng.Below(12)]; };
  c.Colour(kPanels[0]);
  // Panels in a grid of uneven columns and rows.
  for (int py = 0; py < c.h(); py += 512 + rng.Below(512)) {
    for (int px = 0; px < c.w(); px += 700 + rng.Below(900)) {
      c.Fill(px, py, px + 1600, py + 1024, c.Colour(kPanels[rng.Below(4)]));
    }
  }
  const int area = c.w() * c.h() / (4096 * 4096 / 64);  // scale the counts to the size
  for (int i = 0; i < 6 * area; ++i) {
    int x = rng.Below(c.w()), y = rng.Below(c.h());
    c.Fill(x, y, x + 40 + rng.Below(600), y + 20 + rng.Below(300), c.Colour(ink()));
  }
  for (int i = 0; i < 2 * area; ++i) {
    c.Disc(rng.Below(c.w()), rng.Below(c.h()), 10 + rng.Below(140), ink());
  }
  for (int i = 0; i < 4 * area; ++i) {
    double x = rng.Below(c.w()), y = rng.Below(c.h());
    c.Line(x, y, x + rng.Below(1200) - 600, y + rng.Below(1200) - 600, 1 + rng.Unit() * 4, ink());
  }
  // Text: lines of words in a few sizes.
  for (int y = 40; y + 60 < c.h(); y += 48 + rng.Below(80)) {
    double size = 14 + rng.Below(28);
    Rgb col = ink();
    double x = 30 + rng.Below(200);
    int limit = c.w() - 40 - rng.Below(c.w() / 2);
    while (x + size < limit) {
      int letters = 2 + rng.Below(9);
      for (int k = 0; k < letters && x + size < limit; ++k) {
        uint32_t shape = Hash(uint32_t(rng.Next())) & 0xFFFF;
        if (__builtin_popcount(shape) > 6) shape &= shape >> 3 | 0x0101;
        if (shape == 0) shape = 0x00C3;
        c.Glyph(x, y, size, shape, col);
        x += size * 0.8;
      }
      x += size * 0.7;
    }
  }
}

std::vector<Rgb> ToRgb(const Canvas& c) {
  std::vector<Rgb> out(c.index().size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = c.palette()[c.index()[i]];
  return out;
}

// The cw × ch pixels of a picture w pixels wide from (x0, y0) on.
template <typename T>
std::vector<T> Crop(const std::vector<T>& px, int w, int x0, int y0, int cw, int ch) {
  std::vector<T> out(std::size_t(cw) * std::size_t(ch));
  for (int y = 0; y < ch; ++y) {
    std::copy_n(px.begin() + std::ptrdiff_t(y0 + y) * w + x0, cw, out.begin() + std::ptrdiff_t(y) * cw);
  }
  return out;
}

struct Quantised {
  std::vector<uint8_t> index;
  std::vector<Rgb> palette;
};

// Median cut over the colours' cells of 15 bits (the top five of each
// component): the cells are split into at most n boxes, each time the most
// populous box that holds more than one occupied cell (the first of equals),
// across its longest side (red, then green, then blue of equals), where half
// its pixels lie below. A box's colour is the rounded mean of its pixels;
// every pixel takes the box of its cell. Integers only.
Quantised MedianCut(const std::vector<Rgb>& px, int n) {
  constexpr int kCells = 1 << 15;
  const auto cellOf = [](const std::array<int, 3>& c) { return c[0] << 10 | c[1] << 5 | c[2]; };
  std::vector<uint64_t> count(kCells), sum(3 * kCells);
  for (const Rgb& c : px) {
    const std::size_t k = std::size_t(cellOf({c.r >> 3, c.g >> 3, c.b >> 3}));
    ++count[k];
    sum[3 * k] += c.r;
    sum[3 * k + 1] += c.g;
    sum[3 * k + 2] += c.b;
  }
  struct Box {
    std::array<int, 3> lo, hi;
    uint64_t pixels;
  };
  // Calls f(cell coordinates, cell) for every occupied cell of the box.
  const auto forCells = [&](const Box& b, auto&& f) {
    std::array<int, 3> c;
    for (c[0] = b.lo[0]; c[0] <= b.hi[0]; ++c[0])
      for (c[1] = b.lo[1]; c[1] <= b.hi[1]; ++c[1])
        for (c[2] = b.lo[2]; c[2] <= b.hi[2]; ++c[2])
          if (const int k = cellOf(c); count[std::size_t(k)]) f(c, k);
  };
  // Shrinks the box to its occupied cells and counts its pixels.
  const auto fit = [&](Box& b) {
    Box in{{31, 31, 31}, {0, 0, 0}, 0};
    forCells(b, [&](const std::array<int, 3>& c, int k) {
      for (int a = 0; a < 3; ++a) in.lo[a] = std::min(in.lo[a], c[a]), in.hi[a] = std::max(in.hi[a], c[a]);
      in.pixels += count[std::size_t(k)];
    });
    b = in;
  };
  std::vector<Box> boxes{{{0, 0, 0}, {31, 31, 31}, 0}};
  fit(boxes[0]);
  while (int(boxes.size()) < n) {
    int pick = -1;
    for (int i = 0; i < int(boxes.size()); ++i) {
      const Box& b = boxes[std::size_t(i)];
      if (b.lo != b.hi && (pick < 0 || b.pixels > boxes[std::size_t(pick)].pixels)) pick = i;
    }
    if (pick < 0) break;
    Box lower = boxes[std::size_t(pick)];
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (lower.hi[a] - lower.lo[a] > lower.hi[axis] - lower.lo[axis]) axis = a;
    std::array<uint64_t, 32> slice{};
    forCells(lower, [&](const std::array<int, 3>& c, int k) { slice[std::size_t(c[axis])] += count[std::size_t(k)]; });
    int cut = lower.lo[axis];
    for (uint64_t below = slice[std::size_t(cut)]; cut < lower.hi[axis] - 1 && 2 * below < lower.pixels;)
      below += slice[std::size_t(++cut)];
    Box upper = lower;
    upper.lo[axis] = cut + 1;
    lower.hi[axis] = cut;
    fit(lower);
    fit(upper);
    boxes[std::size_t(pick)] = lower;
    boxes.push_back(upper);
  }
  Quantised q;
  std::vector<uint8_t> boxOf(kCells);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    uint64_t total[3] = {};
    forCells(boxes[i], [&](const std::array<int, 3>&, int k) {
      boxOf[std::size_t(k)] = uint8_t(i);
      for (int a = 0; a < 3; ++a) total[a] += sum[3 * std::size_t(k) + std::size_t(a)];
    });
    const uint64_t m = boxes[i].pixels;
    q.palette.push_back({uint8_t((total[0] + m / 2) / m), uint8_t((total[1] + m / 2) / m),
                         uint8_t((total[2] + m / 2) / m)});
  }
  q.index.reserve(px.size());
  for (const Rgb& c : px) q.index.push_back(boxOf[std::size_t(cellOf({c.r >> 3, c.g >> 3, c.b >> 3}))]);
  return q;
}

void Put16(std::string& s, uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}

// Red, green, blue, rows top down: the pixels of the PMT, DJP and raw files.
std::string RgbBytes(const std::vector<Rgb>& px) {
  std::string s;
  s.reserve(3 * px.size());
  for (const Rgb& c : px) {
    s += char(c.r);
    s += char(c.g);
    s += char(c.b);
  }
  return s;
}

// A 24-bit PMT file: "Pm", depth, width, height, position (0, 0), aspect and
// comment offset 0 (none), an empty author, no date; the pixels at 64.
std::string PmtBytes(int w, int h, const std::vector<Rgb>& px) {
  std::string s = "Pm";
  s += char(24);
  s += '\0';
  Put16(s, uint16_t(w));
  Put16(s, uint16_t(h));
  s.resize(64, '\0');
  return s + RgbBytes(px);
}

// A full-colour DJP file: the signature, width, height, depth word 24.
std::string DjpBytes(int w, int h, const std::vector<Rgb>& px) {
  std::string s = "DJ505J";
  Put16(s, uint16_t(w));
  Put16(s, uint16_t(h));
  Put16(s, 24);
  return s + RgbBytes(px);
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && wrote;
}

// The inputs of --paths (see the top of the file).
bool WritePathInputs(const std::string& dir) {
  bool ok = true;
  std::vector<Rgb> photo(std::size_t(4096) * 4096);
  Photo(photo, 4096, 0, 4096, 4096, 1);  // photo24.bmp
  Canvas canvas(4096, 4096);
  Graphic(canvas, 2);  // graphic24.bmp, and graphic8.bmp as indexes
  const std::vector<Rgb> graphic = ToRgb(canvas);

  struct Size {
    int w, h;
    bool readers;  // also as PMT, DJP and raw files
  };
  const Size kSizes[] = {{640, 400, true}, {768, 512, false}, {4096, 512, false}, {4096, 4096, true}};
  struct Picture {
    const char* name;
    const std::vector<Rgb>& px;
    const Canvas* indexed;  // its own palette indexes for the 8-bit file
  };
  const Picture kPictures[] = {{"photo", photo, nullptr}, {"graphic", graphic, &canvas}};
  for (const Picture& p : kPictures) {
    for (const Size& z : kSizes) {
      const std::string base = dir + "/" + p.name + "-" + std::to_string(z.w) + "x" + std::to_string(z.h);
      const std::vector<Rgb> px = Crop(p.px, 4096, 0, 0, z.w, z.h);
      ok &= WriteBmp(base + ".bmp", z.w, z.h, &px, nullptr, nullptr);
      if (p.indexed) {
        const std::vector<uint8_t> index = Crop(p.indexed->index(), 4096, 0, 0, z.w, z.h);
        ok &= WriteBmp(base + "-8.bmp", z.w, z.h, nullptr, &index, &p.indexed->palette(), 8);
      } else {
        const Quantised q = MedianCut(px, 256);
        ok &= WriteBmp(base + "-8.bmp", z.w, z.h, nullptr, &q.index, &q.palette, 8);
      }
      const Quantised q4 = MedianCut(px, 16);
      ok &= WriteBmp(base + "-4.bmp", z.w, z.h, nullptr, &q4.index, &q4.palette, 4);
      if (z.readers) {
        ok &= WriteBytes(base + ".pmt", PmtBytes(z.w, z.h, px));
        ok &= WriteBytes(base + ".djp", DjpBytes(z.w, z.h, px));
        ok &= WriteBytes(base + ".rgb", RgbBytes(px));
        ok &= WriteBytes(base + ".FAL", "bench\n" + std::to_string(z.w) + " " + std::to_string(z.h) + " 0 0\n");
      }
    }
  }
  const std::vector<Rgb> one = Crop(photo, 4096, 0, 0, 1, 1);
  ok &= WriteBmp(dir + "/one-1x1.bmp", 1, 1, &one, nullptr, nullptr);
  const std::vector<Rgb> tiny = Crop(photo, 4096, 0, 0, 18, 18);
  ok &= WriteBmp(dir + "/photo-18x18.bmp", 18, 18, &tiny, nullptr, nullptr);

  std::filesystem::create_directories(dir + "/batch");
  Rng rng{16};
  for (int i = 0; i < 500; ++i) {
    const int x = rng.Below(4096 - 640 + 1), y = rng.Below(4096 - 400 + 1);
    const std::vector<Rgb> px = Crop(photo, 4096, x, y, 640, 400);
    char name[32];
    std::snprintf(name, sizeof name, "/batch/b%03d.bmp", i);
    ok &= WriteBmp(dir + name, 640, 400, &px, nullptr, nullptr);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool paths = argc == 3 && std::string(argv[1]) == "--paths";
  if (argc != 2 && !paths) {
    std::fprintf(stderr, "usage: %s [--paths] DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[argc - 1];
  if (paths) {
    if (WritePathInputs(dir)) return 0;
    std::fprintf(stderr, "%s: cannot write the inputs into %s\n", argv[0], dir.c_str());
    return 1;
  }
  bool ok = true;

  std::vector<Rgb> photo(std::size_t(4096) * 4096);
  Photo(photo, 4096, 0, 4096, 4096, 1);
  ok &= WriteBmp(dir + "/photo24.bmp", 4096, 4096, &photo, nullptr, nullptr);
  photo = {};

  Canvas g(4096, 4096);
  Graphic(g, 2);
  std::vector<Rgb> graphic = ToRgb(g);
  ok &= WriteBmp(dir + "/graphic24.bmp", 4096, 4096, &graphic, nullptr, nullptr);
  ok &= WriteBmp(dir + "/graphic8.bmp", 4096, 4096, nullptr, &g.index(), &g.palette());
  graphic = {};

  std::vector<Rgb> small(640 * 400);
  Photo(small, 640, 0, 400, 400, 3);
  ok &= WriteBmp(dir + "/small24.bmp", 640, 400, &small, nullptr, nullptr);

  std::vector<Rgb> tall(std::size_t(1024) * 16384);
  Photo(tall, 1024, 0, 8192, 16384, 4);
  Canvas lower(1024, 8192);
  Graphic(lower, 5);
  std::vector<Rgb> lowerRgb = ToRgb(lower);
  std::copy(lowerRgb.begin(), lowerRgb.end(), tall.begin() + std::size_t(1024) * 8192);
  ok &= WriteBmp(dir + "/tall24.bmp", 1024, 16384, &tall, nullptr, nullptr);

  if (!ok) {
    std::fprintf(stderr, "%s: cannot write the inputs into %s\n", argv[0], dir.c_str());
    return 1;
  }
  return 0;
}
