#include "readers/tiff_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/file_open.h"
#include "common/mem.h"
#include "common/message.h"
#include "image/tiff_api.h"
#include "platform/text_codec.h"
#include "readers/reader_io.h"

namespace tovix::tiff {

namespace {

constexpr uint32_t kMaxSide = 32767;
// The largest block the library may take at once (its tag arrays, a strip's
// compressed bytes), and the largest band the reader takes: no image a PIC
// holds needs more, and a damaged count cannot make either take more.
constexpr std::size_t kMaxBlock = std::size_t(1) << 30;
// The comment is kept to what the PMT reader keeps of its own.
constexpr std::size_t kCommentMax = 8190;
constexpr std::size_t kAuthorMax = sizeof(SrcImage::author) - 1;

// The library's entry points, once Open has found it loaded.
const Api& Tiff() { return *Library(); }

// ---- What the library says ----

int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto& words = *static_cast<LibraryWords*>(user);
  if (words.error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    std::string said = text;
    // The name is the front end's to show, once, before the message.
    const std::string named = words.file + ": ";
    for (std::size_t at; !words.file.empty() && (at = said.find(named)) != std::string::npos;) said.erase(at, named.size());
    if (module && *module && words.file != module) words.error = std::string(module) + ": ";
    words.error += said;
    words.error += '.';  // as the library's own handler ends it
  }
  return 1;  // handled: the library's own handlers print nothing
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The library's reason for what failed, or what stands for it where it gave none.
Status LibraryFault(const LibraryWords& words, const char* otherwise) {
  return FailureWith(Fault::kRefused, MessageId::kTiffReadError, words.error.empty() ? otherwise : words.error);
}

struct OptionsFreer {
  void operator()(TIFFOpenOptions* o) const { Tiff().OpenOptionsFree(o); }
};

// ---- The file as the library reads it: the reader's own stream ----

std::FILE* FileOf(thandle_t h) { return static_cast<std::FILE*>(h); }

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size) {
  if (size <= 0) return 0;
  return tmsize_t(std::fread(buf, 1, std::size_t(size), FileOf(h)));
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }

toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  if (off > toff_t(INT64_MAX)) return toff_t(-1);
  std::FILE* fp = FileOf(h);
  if (fseeko(fp, off_t(off), whence) != 0) return toff_t(-1);
  const off_t at = ftello(fp);
  return at < 0 ? toff_t(-1) : toff_t(at);
}

int CloseProc(thandle_t) { return 0; }  // the reader closes its file

toff_t SizeProc(thandle_t h) {
  struct stat st {};
  if (fstat(fileno(FileOf(h)), &st) != 0) return 0;
  return toff_t(st.st_size);
}

int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// ---- The description ----

bool IsSjisLead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The length of the longest start of the Shift-JIS text that holds at most
// max bytes and ends on a whole character.
std::size_t WholeCharsWithin(std::string_view sjis, std::size_t max) {
  std::size_t n = 0;
  while (n < sjis.size()) {
    const std::size_t step = IsSjisLead(uint8_t(sjis[n])) && n + 1 < sjis.size() ? 2 : 1;
    if (n + step > max) break;
    n += step;
  }
  return n;
}

// A text tag in Shift-JIS: ASCII by the format, but UTF-8 where a tool
// wrote it so (ImageMagick and PIL do), else Latin-1.
bool TextTag(TIFF* tif, uint32_t tag, std::string& sjis) {
  const char* text = nullptr;
  if (Tiff().GetField(tif, tag, &text) != 1 || !text || !*text) return false;
  sjis = platform::ToShiftJis(text, platform::TextFrom::kLatin1OrUtf8);
  return !sjis.empty();
}

Status TakeDescription(Reader& r) {
  TIFF* tif = r.tif.get();
  float xres = 0, yres = 0;
  uint16_t unit = RESUNIT_INCH;
  if (Tiff().GetField(tif, TIFFTAG_XRESOLUTION, &xres) == 1 && Tiff().GetField(tif, TIFFTAG_YRESOLUTION, &yres) == 1) {
    Tiff().GetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Pixels per metre; without a unit only the ratio counts, kept to two places.
    const double scale = unit == RESUNIT_INCH ? 100 / 2.54 : 100;
    const double x = std::round(double(xres) * scale), y = std::round(double(yres) * scale);
    if (x >= 1 && y >= 1 && x <= INT32_MAX && y <= INT32_MAX) {
      // Sides that change places take their densities with them.
      const bool turned = r.orientation >= 5;
      r.xPelsPerMeter = int32_t(turned ? y : x);
      r.yPelsPerMeter = int32_t(turned ? x : y);
    }
  }
  std::string sjis;
  if (TextTag(tif, TIFFTAG_IMAGEDESCRIPTION, sjis)) {
    const std::size_t n = WholeCharsWithin(sjis, kCommentMax);
    if (Status s = MemAlloc(r.comment, uint32_t(n + 1), 1); !s.ok()) return s;
    std::memcpy(r.comment.data(), sjis.data(), n);
  }
  if (TextTag(tif, TIFFTAG_ARTIST, sjis)) {
    const std::size_t n = WholeCharsWithin(sjis, kAuthorMax);
    std::memcpy(r.author, sjis.data(), n);
    r.author[n] = 0;
  }
  return Ok();
}

// The palette of the image: the colormap's entries (their top 8 bits, as
// PIL takes them), or the 256 greys.
Status TakePalette(Reader& r) {
  if (r.kind != Kind::kPalette && r.kind != Kind::kGrey) return Ok();
  if (Status s = MemAlloc(r.palette, 256, 3); !s.ok()) return s;
  uint8_t* pal = r.palette.data();
  if (r.kind == Kind::kGrey) {
    for (int i = 0; i < 256; ++i) pal[3 * i] = pal[3 * i + 1] = pal[3 * i + 2] = uint8_t(i);
    return Ok();
  }
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (Tiff().GetField(r.tif.get(), TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || !red || !green || !blue)
    return LibraryFault(*r.words, "palette image without a colormap");
  const int n = 1 << r.bits;
  for (int i = 0; i < n; ++i) {
    pal[3 * i] = uint8_t(red[i] >> 8);
    pal[3 * i + 1] = uint8_t(green[i] >> 8);
    pal[3 * i + 2] = uint8_t(blue[i] >> 8);
  }
  return Ok();
}

// ---- The layout: which samples, read how ----

// How the file's samples are delivered: the reader's own conversions where
// PIL's are known, the library's RGBA reader for the rest.
Status ChooseKind(Reader& r) {
  TIFF* tif = r.tif.get();
  uint16_t photometric = 0xFFFF, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG,
           compression = COMPRESSION_NONE, extraCount = 0;
  const uint16_t* extra = nullptr;
  const bool hasPhotometric = Tiff().GetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
  Tiff().GetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &r.bits);
  Tiff().GetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &r.samples);
  Tiff().GetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  Tiff().GetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  Tiff().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  Tiff().GetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  r.planes = planar == PLANARCONFIG_SEPARATE ? r.samples : 1;
  // The sample after the colour: its kind as the file gives it; a fourth
  // sample (a second for grey) the file says nothing of is unassociated
  // alpha, as PIL takes it.
  auto alphaAfter = [&](uint16_t colours) -> uint8_t {
    if (r.samples <= colours) return 0;
    if (extraCount == 0 || !extra) return r.samples == colours + 1 ? EXTRASAMPLE_UNASSALPHA : 0;
    return extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA ? uint8_t(extra[0]) : 0;
  };
  const bool plain = hasPhotometric && format == SAMPLEFORMAT_UINT && compression != COMPRESSION_OJPEG;
  const bool small = r.bits == 1 || r.bits == 2 || r.bits == 4 || r.bits == 8;
  if (plain && photometric == PHOTOMETRIC_PALETTE && r.samples == 1 && small) {
    r.kind = Kind::kPalette;
    r.depth = r.bits <= 4 ? 4 : 8;
    r.pixelBytes = 1;
  } else if (plain && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
             ((r.samples == 1 && (small || r.bits == 16)) || (r.samples == 2 && (r.bits == 8 || r.bits == 16)))) {
    r.kind = Kind::kGrey;
    r.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    r.alpha = alphaAfter(1);
    r.depth = 8;
    r.pixelBytes = 1;
  } else if (plain && photometric == PHOTOMETRIC_RGB && r.samples >= 3 && (r.bits == 8 || r.bits == 16)) {
    r.kind = Kind::kRgb;
    r.alpha = alphaAfter(3);
    r.depth = 24;
    r.pixelBytes = 3;
  } else {
    char why[1024] = "";
    if (!Tiff().RGBAImageOK(tif, why)) return FailureWith(Fault::kRefused, MessageId::kTiffReadError, why);
    r.kind = Kind::kRgba;
    r.depth = 24;
    r.pixelBytes = 3;
  }
  return Ok();
}

// How the rows are read, and the buffers for a band of them.
Status ChooseFetch(Reader& r) {
  TIFF* tif = r.tif.get();
  const bool tiled = Tiff().IsTiled(tif) != 0;
  if (tiled) {
    uint32_t tw = 0, tl = 0;
    if (Tiff().GetField(tif, TIFFTAG_TILEWIDTH, &tw) != 1 || Tiff().GetField(tif, TIFFTAG_TILELENGTH, &tl) != 1 ||
        tw == 0 || tl == 0)
      return LibraryFault(*r.words, "no tile size");
    r.tileWidth = tw;
    r.bandRows = tl;
  } else {
    uint32_t rps = 0;
    Tiff().GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    r.bandRows = rps == 0 ? r.fileHeight : std::min(rps, r.fileHeight);
  }
  const uint64_t width = r.fileWidth;
  if (r.kind == Kind::kRgba) {
    r.fetch = tiled ? Fetch::kRgbaTile : Fetch::kRgbaStrip;
    const uint64_t cells = tiled ? uint64_t(r.tileWidth) * r.bandRows : width * r.bandRows;
    if (cells * 4 > kMaxBlock) return LibraryFault(LibraryWords{}, "strip or tile too large");
    if (Status s = MemAllocArray(r.raster, uint32_t(cells)); !s.ok()) return s;
  } else {
    // Scanline by scanline where the rows come in their stored order from
    // one plane of strips: the reader then holds one row, whatever the
    // strips' size.
    const bool bottomFirst = r.orientation == 3 || r.orientation == 4;
    r.fetch = tiled ? Fetch::kTile : (r.planes == 1 && !bottomFirst) ? Fetch::kScanline : Fetch::kStrip;
    if (r.fetch == Fetch::kScanline) r.bandRows = 1;
    const tmsize_t scanline = Tiff().ScanlineSize(tif);
    if (scanline <= 0) return LibraryFault(*r.words, "no scanline size");
    r.planeRowBytes = std::size_t(scanline);
    const uint64_t band = uint64_t(r.planeRowBytes) * r.bandRows * r.planes;
    if (band > kMaxBlock) return LibraryFault(LibraryWords{}, "strip or tile too large");
    if (Status s = MemAlloc(r.raw, uint32_t(r.bandRows) * r.planes, uint32_t(r.planeRowBytes)); !s.ok()) return s;
    if (tiled) {
      const tmsize_t tileSize = Tiff().TileSize(tif);
      if (tileSize <= 0 || uint64_t(tileSize) > kMaxBlock) return LibraryFault(*r.words, "no tile size");
      if (Status s = MemAlloc(r.tile, 1, uint32_t(tileSize)); !s.ok()) return s;
    }
  }
  // Transposed, the whole image is held; else one band.
  r.whole = r.orientation >= 5;
  const uint64_t heldRows = r.whole ? r.fileHeight : r.bandRows;
  if (Status s = MemAlloc(r.rows, uint32_t(heldRows), uint32_t(width * r.pixelBytes)); !s.ok()) return s;
  const uint64_t outWidth = r.whole ? r.fileHeight : r.fileWidth;
  return MemAlloc(r.line, 1, uint32_t(outWidth * r.pixelBytes));
}

Status ReadImage(Reader& r) {
  TIFF* tif = r.tif.get();
  uint32_t w = 0, h = 0;
  Tiff().GetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  Tiff().GetField(tif, TIFFTAG_IMAGELENGTH, &h);
  Tiff().GetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &r.orientation);
  if (r.orientation < 1 || r.orientation > 8) r.orientation = 1;
  const bool turned = r.orientation >= 5;
  const uint32_t outW = turned ? h : w, outH = turned ? w : h;
  if (outW == 0 || outH == 0 || outW > kMaxSide || outH > kMaxSide)
    return Failure(Fault::kRefused, MessageId::kBadImageSize, int32_t(outW), int32_t(outH));
  r.fileWidth = w;
  r.fileHeight = h;
  r.width = int16_t(outW);
  r.height = int16_t(outH);
  if (Status s = ChooseKind(r); !s.ok()) return s;
  if (Status s = ChooseFetch(r); !s.ok()) return s;
  if (Status s = TakePalette(r); !s.ok()) return s;
  return TakeDescription(r);
}

// Decodes the band of the first row delivered (every band, where the image
// is turned on its side). False where none of it can be decoded: a file
// whose first strip or tile the library cannot read, or whose compression
// it was built without, is refused rather than converted as black.
bool PrimeFirstBand(Reader& r);

}  // namespace

void TiffCloser::operator()(TIFF* tif) const { Tiff().Close(tif); }

Opened<Reader> Open(const PathAt& name) {
  std::unique_ptr<Reader> r;
  if (Status s = MemAllocRecord(r); !s.ok()) return {nullptr, s};
  r->name = name.path;
  if (Status s = FileOpen(r->fp, name, "rb"); !s.ok()) return {nullptr, s};
  if (!Library()) return {nullptr, FailureWith(Fault::kRefused, MessageId::kTiffReadError, LoadFailure())};
  if (Status s = MemAllocRecord(r->words); !s.ok()) return {nullptr, s};
  r->words->file = r->name;

  std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(Tiff().OpenOptionsAlloc());
  if (!options) return {nullptr, AllocFailure(1, 64)};
  Tiff().OpenOptionsSetErrorHandlerExtR(options.get(), OnError, r->words.get());
  Tiff().OpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, r->words.get());
  Tiff().OpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(kMaxBlock));
  // "m": read through the stream, never mapped.
  r->tif.reset(Tiff().ClientOpenExt(r->name.c_str(), "rm", r->fp.get(), ReadProc, WriteProc, SeekProc, CloseProc,
                                    SizeProc, MapProc, UnmapProc, options.get()));
  if (!r->tif) return {nullptr, LibraryFault(*r->words, "not a TIFF file")};
  if (Status s = ReadImage(*r); !s.ok()) return {nullptr, s};
  if (!PrimeFirstBand(*r)) return {nullptr, LibraryFault(*r->words, "no row can be decoded")};
  // The images behind the first: counted along the chain of directories,
  // which the library walks without leaving the first. A broken link ends
  // the count, not the conversion.
  const tdir_t directories = Tiff().NumberOfDirectories(r->tif.get());
  r->words->Clear();
  if (directories > 1) r->note = Failure(Fault::kNone, MessageId::kFirstImageOnly, int64_t(directories) - 1);
  return {std::move(r), Ok()};
}

namespace {

// ---- Samples into the reader's pixels ----

// Sample i of a row of packed samples of bits (1, 2 or 4) bits, leftmost highest.
inline uint8_t Packed(const uint8_t* row, std::size_t i, unsigned bits) {
  const std::size_t bit = i * bits;
  return uint8_t(row[bit >> 3] >> (8 - bits - (bit & 7)) & ((1u << bits) - 1));
}

// c over black with alpha a, rounded to nearest.
inline uint8_t Over(unsigned c, unsigned a) { return uint8_t((c * a + 127) / 255); }

// c over black with alpha a, where c came premultiplied: undone first as PIL
// undoes it.
inline uint8_t OverAssociated(unsigned c, unsigned a) {
  if (a == 0) return 0;
  if (a == 255) return uint8_t(c);
  return Over(std::min(255u, c * 255 / a), a);
}

// The samples of one stored row: sample s of pixel x, its top 8 bits.
struct RowSamples {
  const uint8_t* plane[8];  // where contiguous, plane[0] for every sample
  std::size_t step;         // samples from one pixel to the next in a plane
  bool wide;                // 16 bits a sample, in the machine's order

  uint8_t At(std::size_t x, unsigned s, bool contig) const {
    const uint8_t* p = plane[contig ? 0 : s];
    const std::size_t i = x * step + (contig ? s : 0);
    if (!wide) return p[i];
    uint16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return uint8_t(v >> 8);
  }
};

void ConvertRow(const Reader& r, const uint8_t* stored, uint8_t* out) {
  const std::size_t width = r.fileWidth;
  if (r.kind == Kind::kPalette || (r.kind == Kind::kGrey && r.bits < 8)) {
    const unsigned bits = r.bits;
    if (bits == 8) {
      std::memcpy(out, stored, width);
    } else {
      const unsigned scale = r.kind == Kind::kGrey ? 255 / ((1u << bits) - 1) : 1;
      for (std::size_t x = 0; x < width; ++x) out[x] = uint8_t(Packed(stored, x, bits) * scale);
    }
    if (r.kind == Kind::kGrey && r.minIsWhite)
      for (std::size_t x = 0; x < width; ++x) out[x] = uint8_t(255 - out[x]);
    return;
  }
  const bool contig = r.planes == 1;
  RowSamples s{};
  const std::size_t planeBytes = std::size_t(r.bandRows) * r.planeRowBytes;
  for (unsigned p = 0; p < r.planes && p < 8; ++p) s.plane[p] = stored + p * planeBytes;
  s.step = contig ? r.samples : 1;
  s.wide = r.bits == 16;
  if (r.kind == Kind::kGrey) {
    // At 16 bits PIL shows MinIsWhite samples as stored.
    const bool invert = r.minIsWhite && r.bits == 8;
    for (std::size_t x = 0; x < width; ++x) {
      unsigned g = s.At(x, 0, contig);
      if (invert) g = 255 - g;
      if (r.alpha) {
        const unsigned a = s.At(x, 1, contig);
        g = r.alpha == EXTRASAMPLE_ASSOCALPHA ? OverAssociated(g, a) : Over(g, a);
      }
      out[x] = uint8_t(g);
    }
    return;
  }
  if (contig && !s.wide && r.samples == 3) {
    RgbToGrb(stored, out, int(width));
    return;
  }
  for (std::size_t x = 0; x < width; ++x) {
    unsigned red = s.At(x, 0, contig), green = s.At(x, 1, contig), blue = s.At(x, 2, contig);
    if (r.alpha) {
      const unsigned a = s.At(x, 3, contig);
      if (r.alpha == EXTRASAMPLE_ASSOCALPHA) {
        red = OverAssociated(red, a), green = OverAssociated(green, a), blue = OverAssociated(blue, a);
      } else {
        red = Over(red, a), green = Over(green, a), blue = Over(blue, a);
      }
    }
    out[3 * x] = uint8_t(green);
    out[3 * x + 1] = uint8_t(red);
    out[3 * x + 2] = uint8_t(blue);
  }
}

// The RGBA reader delivers its strips and tiles as it turns them for a
// picture whose first row is the bottom one: rows reversed where the file's
// rows go from the top, each row mirrored where they go from the right.
// Undone here, so that the rows come as stored, as from the other reads.
bool RasterFlippedVertically(uint16_t orientation) {
  return orientation == ORIENTATION_TOPLEFT || orientation == ORIENTATION_TOPRIGHT ||
         orientation == ORIENTATION_LEFTTOP || orientation == ORIENTATION_RIGHTTOP;
}
bool RasterFlippedHorizontally(uint16_t orientation) {
  return orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT ||
         orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT;
}

// Pixels of a raster of the RGBA reader, its colours premultiplied (over
// black), into green, red, blue: count pixels from src, the order reversed
// where mirrored.
void RasterRow(const uint32_t* src, std::size_t count, bool mirrored, uint8_t* out) {
  for (std::size_t x = 0; x < count; ++x) {
    const uint32_t p = src[mirrored ? count - 1 - x : x];
    out[3 * x] = uint8_t(TIFFGetG(p));
    out[3 * x + 1] = uint8_t(TIFFGetR(p));
    out[3 * x + 2] = uint8_t(TIFFGetB(p));
  }
}

// Decodes the band of stored rows from first (bandRows of them, fewer at
// the bottom) into out, in the reader's pixels. False where the library
// could not decode it.
bool DecodeBand(Reader& r, uint32_t first, uint8_t* out) {
  TIFF* tif = r.tif.get();
  const uint32_t count = std::min(r.bandRows, r.fileHeight - first);
  const std::size_t outRow = std::size_t(r.fileWidth) * r.pixelBytes;
  const bool vflip = RasterFlippedVertically(r.orientation), hflip = RasterFlippedHorizontally(r.orientation);
  switch (r.fetch) {
    case Fetch::kScanline:
      if (Tiff().ReadScanline(tif, r.raw.data(), first, 0) < 0) return false;
      ConvertRow(r, r.raw.data(), out);
      return true;
    case Fetch::kStrip: {
      const uint32_t strip = first / r.bandRows;
      const uint32_t perPlane = (r.fileHeight + r.bandRows - 1) / r.bandRows;
      const std::size_t planeBytes = std::size_t(r.bandRows) * r.planeRowBytes;
      for (uint32_t p = 0; p < r.planes; ++p) {
        const tmsize_t got = Tiff().ReadEncodedStrip(tif, strip + p * perPlane, r.raw.data() + p * planeBytes,
                                                     tmsize_t(planeBytes));
        if (got < 0 || std::size_t(got) < count * r.planeRowBytes) return false;
      }
      break;
    }
    case Fetch::kTile: {
      const std::size_t planeBytes = std::size_t(r.bandRows) * r.planeRowBytes;
      const tmsize_t tileRow = Tiff().TileRowSize(tif);
      if (tileRow <= 0) return false;
      const std::size_t tileRowBytes = std::size_t(tileRow);
      for (uint32_t p = 0; p < r.planes; ++p) {
        for (uint32_t x = 0, col = 0; x < r.fileWidth; x += r.tileWidth, ++col) {
          if (Tiff().ReadTile(tif, r.tile.data(), x, first, 0, uint16_t(p)) < 0) return false;
          const std::size_t at = col * tileRowBytes;
          if (at >= r.planeRowBytes) break;
          const std::size_t n = std::min(tileRowBytes, r.planeRowBytes - at);
          for (uint32_t y = 0; y < count; ++y)
            std::memcpy(r.raw.data() + p * planeBytes + y * r.planeRowBytes + at, r.tile.data() + y * tileRowBytes, n);
        }
      }
      break;
    }
    case Fetch::kRgbaStrip: {
      if (!Tiff().ReadRGBAStripExt(tif, first, r.raster.data(), 1)) return false;
      for (uint32_t y = 0; y < count; ++y) {
        const uint32_t at = vflip ? count - 1 - y : y;
        RasterRow(r.raster.data() + std::size_t(at) * r.fileWidth, r.fileWidth, hflip, out + y * outRow);
      }
      return true;
    }
    case Fetch::kRgbaTile: {
      // A tile at the image's edge is moved to the raster's bottom rows and
      // left side, its pixels past the edge cleared.
      for (uint32_t x = 0; x < r.fileWidth; x += r.tileWidth) {
        if (!Tiff().ReadRGBATileExt(tif, x, first, r.raster.data(), 1)) return false;
        const uint32_t across = std::min(r.tileWidth, r.fileWidth - x);
        for (uint32_t y = 0; y < count; ++y) {
          const uint32_t at = (r.bandRows - count) + (vflip ? count - 1 - y : y);
          RasterRow(r.raster.data() + std::size_t(at) * r.tileWidth, across, hflip, out + y * outRow + x * 3);
        }
      }
      return true;
    }
  }
  for (uint32_t y = 0; y < count; ++y) ConvertRow(r, r.raw.data() + y * r.planeRowBytes, out + y * outRow);
  return true;
}

// Brings the band that holds stored row y into rows.
void LoadBand(Reader& r, uint32_t y) {
  const uint32_t first = y / r.bandRows * r.bandRows;
  r.bandStart = first;
  r.bandHeld = std::min(r.bandRows, r.fileHeight - first);
  r.bandBad = !DecodeBand(r, first, r.rows.data());
  if (r.bandBad) std::memset(r.rows.data(), 0, std::size_t(r.bandHeld) * r.fileWidth * r.pixelBytes);
}

// Every band into rows, for an image whose sides change places.
void LoadWhole(Reader& r) {
  const std::size_t outRow = std::size_t(r.fileWidth) * r.pixelBytes;
  for (uint32_t first = 0; first < r.fileHeight; first += r.bandRows) {
    const uint32_t count = std::min(r.bandRows, r.fileHeight - first);
    uint8_t* out = r.rows.data() + first * outRow;
    if (!DecodeBand(r, first, out)) {
      std::memset(out, 0, count * outRow);
      r.badRows += count;
    }
  }
  r.bandStart = 0;
  r.bandHeld = r.fileHeight;
}

bool PrimeFirstBand(Reader& r) {
  if (r.whole) {
    LoadWhole(r);
    return r.badRows < r.fileHeight;
  }
  const bool bottomFirst = r.orientation == 3 || r.orientation == 4;
  LoadBand(r, bottomFirst ? r.fileHeight - 1 : 0);
  return !r.bandBad;
}

// One row of reader pixels into the reader layout of depth.
void Pack(const Reader& r, const uint8_t* pixels, uint8_t* dst) {
  const std::size_t width = std::size_t(r.width);
  if (r.depth == 4) {
    for (std::size_t i = 0; i < width; i += 2)
      dst[i / 2] = uint8_t(pixels[i] << 4 | (i + 1 < width ? pixels[i + 1] & 0x0F : 0));
  } else {
    std::memcpy(dst, pixels, width * r.pixelBytes);
  }
}

}  // namespace

void Reader::GetLine(uint8_t* dst) {
  if (nextRow >= height || !tif) return;
  const int32_t y = nextRow++;
  const std::size_t pb = pixelBytes;
  if (whole) {
    if (badRows > 0) ++shortRows;
    // Row y of the picture is a column of the stored image, as PIL turns it.
    const std::size_t across = fileWidth, down = fileHeight;
    const std::size_t column = (orientation == 5 || orientation == 6) ? std::size_t(y) : across - 1 - std::size_t(y);
    const bool upwards = orientation == 6 || orientation == 7;
    for (std::size_t x = 0; x < down; ++x) {
      const std::size_t row = upwards ? down - 1 - x : x;
      std::memcpy(line.data() + x * pb, rows.data() + (row * across + column) * pb, pb);
    }
    Pack(*this, line.data(), dst);
    return;
  }
  const bool bottomFirst = orientation == 3 || orientation == 4;
  const bool mirrored = orientation == 2 || orientation == 3;
  const uint32_t stored = bottomFirst ? fileHeight - 1 - uint32_t(y) : uint32_t(y);
  if (bandStart < 0 || stored < bandStart || stored >= bandStart + bandHeld) LoadBand(*this, stored);
  if (bandBad) ++shortRows;
  const uint8_t* src = rows.data() + (stored - bandStart) * std::size_t(fileWidth) * pb;
  if (mirrored) {
    for (std::size_t x = 0; x < fileWidth; ++x) std::memcpy(line.data() + x * pb, src + (fileWidth - 1 - x) * pb, pb);
    src = line.data();
  }
  Pack(*this, src, dst);
}

MemoryNeed Peek(std::span<const uint8_t> h, uint64_t fileSize) {
  if (h.size() < 8) return {};
  const bool little = h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0;
  const bool big = h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43);
  if (!little && !big) return {};
  // As many pixels as the file has bytes, in a square: what an image of 8
  // bits a sample takes stored as it is, and a compressed one of 24 bits at
  // a third of its size.
  const uint64_t side = std::min<uint64_t>(kMaxSide, uint64_t(std::ceil(std::sqrt(double(fileSize)))) + 1);
  MemoryNeed need = RowsNeed(side, side, 24, kWholeImage);
  need.readerBytes = std::min<uint64_t>(side, 256) * side * 8;
  return need;
}

}  // namespace tovix::tiff
