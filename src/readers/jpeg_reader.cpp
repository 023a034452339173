#include "readers/jpeg_reader.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>

#include "common/file_open.h"
#include "common/mem.h"
#include "common/message.h"
#include "image/jpeg_api.h"

#include <jerror.h>
#include "platform/page_release.h"
#include "platform/text_codec.h"
#include "readers/reader_io.h"

namespace tovix::jpeg {

namespace {

constexpr uint32_t kMaxSide = 32767;
// The comment is kept to what the PMT reader keeps of its own.
constexpr std::size_t kCommentMax = 8190;
// Bytes of the file read at once for the library.
constexpr uint32_t kSourceBytes = 64 * 1024;
// A progressive file may hold any number of scans, each of which the
// library reads over the whole coefficient buffer: past this many the file
// is refused rather than read for minutes.
constexpr int kMaxScans = 1000;

const Api& Jpeg() { return *Library(); }

}  // namespace

// What the library is told when it stops: the jump back into the guarded
// call that called it, and its words.
struct ErrorTrap {
  jpeg_error_mgr mgr;  // first: the library's pointer to it is one to the trap
  std::jmp_buf jump;
  char reason[JMSG_LENGTH_MAX];
  int code;            // the library's message code
  // The Huffman decoder ran out of data (the file ended, or a marker stood
  // where data should be): the first stored row not held in full from then.
  bool dataRanOut;
  int32_t missingFrom;
};

// The file as the library reads it, kSourceBytes at a time, with where it
// ended early.
struct Source {
  jpeg_source_mgr mgr;  // first, as for the trap
  std::FILE* fp;
  uint8_t* buffer;
  bool started;         // some bytes were read
  bool ended;           // the file ended before the library was done: an end marker was made up
};

struct Progress {
  jpeg_progress_mgr mgr;  // first, as for the trap
  ErrorTrap* trap;
};

struct Decoder {
  jpeg_decompress_struct cinfo{};
  ErrorTrap trap{};
  Source src{};
  Progress progress{};
  std::vector<uint8_t> buffer;  // the source's bytes

  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  // The library frees what it holds; before it is set up, nothing.
  ~Decoder() { Jpeg().destroy_decompress(&cinfo); }
};

void DecoderCloser::operator()(Decoder* d) const { std::default_delete<Decoder>()(d); }

namespace {

// ---- The library's callbacks: no C++ object with a destructor lives in a
// frame that error_exit jumps over ----

ErrorTrap& TrapOf(j_common_ptr cinfo) { return *reinterpret_cast<ErrorTrap*>(cinfo->err); }

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  ErrorTrap& trap = TrapOf(cinfo);
  trap.code = cinfo->err->msg_code;
  cinfo->err->format_message(cinfo, trap.reason);
  std::longjmp(trap.jump, 1);
}

void OutputMessage(j_common_ptr) {}

void MonitorScans(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number <= kMaxScans) return;
  ErrorTrap& trap = TrapOf(cinfo);
  std::snprintf(trap.reason, sizeof trap.reason, "more than %d scans", kMaxScans);
  trap.code = -1;
  std::longjmp(trap.jump, 1);
}

Source& SourceOf(j_decompress_ptr cinfo) { return *reinterpret_cast<Source*>(cinfo->src); }

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// Whether every coefficient of every component has come whole, as far as
// the scans read so far go: the state of the rows above the one being read.
bool CoefficientsComplete(j_decompress_ptr cinfo) {
  if (!cinfo->progressive_mode) return cinfo->comps_in_scan == cinfo->num_components;
  if (!cinfo->coef_bits) return false;
  for (int c = 0; c < cinfo->num_components; ++c)
    for (int i = 0; i < DCTSIZE2; ++i)
      if (cinfo->coef_bits[c][i] != 0) return false;
  return true;
}

// The first stored row that a file ending now leaves not held in full: the
// rows of the iMCU row being read, and the one above it where the chroma is
// upsampled between rows; every row where scans that all rows need are
// still to come.
int32_t MissingFrom(j_decompress_ptr cinfo) {
  const auto height = int32_t(cinfo->image_height);
  if (!CoefficientsComplete(cinfo)) return 0;
  if (cinfo->input_iMCU_row >= cinfo->total_iMCU_rows) return height;
  const int32_t rowsPerIMcu = cinfo->max_v_samp_factor * DCTSIZE;
  bool vertical = false;
  for (int c = 0; c < cinfo->num_components; ++c)
    vertical = vertical || cinfo->comp_info[c].v_samp_factor < cinfo->max_v_samp_factor;
  const int32_t from = int32_t(cinfo->input_iMCU_row) * rowsPerIMcu - (vertical ? 1 : 0);
  return std::clamp(from, 0, height);
}

// Warnings (corrupt data the library reads over, as other viewers do) and
// traces are counted, never printed; where the Huffman decoder first has
// to go on without data, the rows from there on were not held.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  ++cinfo->err->num_warnings;
  ErrorTrap& trap = TrapOf(cinfo);
  if (cinfo->err->msg_code == JWRN_HIT_MARKER && !trap.dataRanOut && cinfo->is_decompressor) {
    trap.dataRanOut = true;
    trap.missingFrom = MissingFrom(reinterpret_cast<j_decompress_ptr>(cinfo));
  }
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  Source& s = SourceOf(cinfo);
  const std::size_t got = s.ended ? 0 : std::fread(s.buffer, 1, kSourceBytes, s.fp);
  if (got == 0) {
    if (!s.started) {
      cinfo->err->msg_code = JERR_INPUT_EMPTY;
      cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
    // The file ended early: an end marker, as the library's own file
    // reader gives, and the library fills the rest of the picture grey.
    s.ended = true;
    s.buffer[0] = 0xFF;
    s.buffer[1] = JPEG_EOI;
    s.mgr.next_input_byte = s.buffer;
    s.mgr.bytes_in_buffer = 2;
    return TRUE;
  }
  s.started = true;
  s.mgr.next_input_byte = s.buffer;
  s.mgr.bytes_in_buffer = got;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  Source& s = SourceOf(cinfo);
  while (count > long(s.mgr.bytes_in_buffer)) {
    count -= long(s.mgr.bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  if (count > 0) {
    s.mgr.next_input_byte += count;
    s.mgr.bytes_in_buffer -= std::size_t(count);
  }
}

// ---- The guarded calls: each returns false where the library gave up,
// its reason in the trap ----

bool CreateGuarded(Decoder& d) {
  if (setjmp(d.trap.jump)) return false;
  Jpeg().create_decompress(&d.cinfo, JPEG_LIB_VERSION, sizeof d.cinfo);
  return true;
}

bool ReadHeaderGuarded(Decoder& d) {
  if (setjmp(d.trap.jump)) return false;
  Jpeg().save_markers(&d.cinfo, JPEG_COM, 0xFFFF);
  Jpeg().save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
  Jpeg().read_header(&d.cinfo, TRUE);
  return true;
}

bool StartGuarded(Decoder& d) {
  if (setjmp(d.trap.jump)) return false;
  Jpeg().start_decompress(&d.cinfo);
  return true;
}

// One row into row: false when the library gave up or gave none.
bool ReadRowGuarded(Decoder& d, uint8_t* row) {
  if (setjmp(d.trap.jump)) return false;
  JSAMPROW rows[1] = {row};
  return Jpeg().read_scanlines(&d.cinfo, rows, 1) == 1;
}

// ---- What the markers say ----

uint16_t Load16(const uint8_t* p, bool big) { return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
uint32_t Load32(const uint8_t* p, bool big) {
  return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
             : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// What the first Exif block's first directory gives.
struct Exif {
  uint16_t orientation = 1;
  uint32_t xNum = 0, xDen = 0, yNum = 0, yDen = 0;  // XResolution, YResolution
  uint16_t unit = 2;                                // ResolutionUnit: 1 none, 2 inch, 3 cm
};

// Reads the Exif data of an APP1 marker (behind "Exif\0\0"): false where it
// is none.
bool ReadExif(const uint8_t* p, std::size_t n, Exif& exif) {
  if (n < 14 || std::memcmp(p, "Exif\0\0", 6) != 0) return false;
  p += 6;
  n -= 6;
  bool big;
  if (p[0] == 'I' && p[1] == 'I') {
    big = false;
  } else if (p[0] == 'M' && p[1] == 'M') {
    big = true;
  } else {
    return false;
  }
  if (Load16(p + 2, big) != 42) return false;
  const uint32_t ifd = Load32(p + 4, big);
  if (ifd > n || n - ifd < 2) return true;
  const uint32_t count = Load16(p + ifd, big);
  auto rational = [&](const uint8_t* e, uint32_t& num, uint32_t& den) {
    if (Load16(e + 2, big) != 5 || Load32(e + 4, big) != 1) return;
    const uint32_t at = Load32(e + 8, big);
    if (at > n || n - at < 8) return;
    num = Load32(p + at, big);
    den = Load32(p + at + 4, big);
  };
  for (uint32_t i = 0; i < count; ++i) {
    const std::size_t at = std::size_t(ifd) + 2 + 12 * std::size_t(i);
    if (at + 12 > n) break;
    const uint8_t* e = p + at;
    const uint16_t tag = Load16(e, big), type = Load16(e + 2, big);
    if (tag == 0x0112 && type == 3) {
      exif.orientation = Load16(e + 8, big);
    } else if (tag == 0x0128 && type == 3) {
      exif.unit = Load16(e + 8, big);
    } else if (tag == 0x011A) {
      rational(e, exif.xNum, exif.xDen);
    } else if (tag == 0x011B) {
      rational(e, exif.yNum, exif.yDen);
    }
  }
  return true;
}

// The densities x : y (each num / den, per unit: 0 none, 1 inch, 2 cm) as
// the pixel densities where there is a unit, and the aspect ratio where the
// two differ or there is none (so that rounding to pixels per metre does
// not shift the ratio). Nothing where a density is 0.
void TakeDensity(Reader& r, uint64_t xNum, uint64_t xDen, uint64_t yNum, uint64_t yDen, int unit) {
  if (xNum == 0 || xDen == 0 || yNum == 0 || yDen == 0) return;
  if (unit == 1 || unit == 2) {
    const double perUnit = unit == 1 ? 10000.0 / 254.0 : 100.0;
    const double x = double(xNum) / double(xDen) * perUnit, y = double(yNum) / double(yDen) * perUnit;
    if (x >= 0.5 && y >= 0.5 && x < INT32_MAX && y < INT32_MAX) {
      r.xPelsPerMeter = int32_t(x + 0.5);
      r.yPelsPerMeter = int32_t(y + 0.5);
    }
  }
  uint64_t a = xNum * yDen, b = yNum * xDen;
  if (unit != 0 && a == b) return;
  const uint64_t g = std::gcd(a, b);
  a /= g;
  b /= g;
  if (a <= uint64_t(INT16_MAX) && b <= uint64_t(INT16_MAX)) {
    r.aspectX = int16_t(a);
    r.aspectY = int16_t(b);
  }
}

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

// The first comment (in Shift-JIS, up to its first zero byte), the first
// Exif block's orientation and resolution, and the densities: JFIF's where
// it gives a unit, else Exif's, else JFIF's ratio. Ok(), or a buffer that
// could not be had.
Status TakeMarkers(Reader& r, j_decompress_ptr cinfo) {
  bool haveComment = false, haveExif = false;
  Exif exif;
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    if (m->marker == JPEG_COM && !haveComment) {
      haveComment = true;
      const std::size_t len = strnlen(reinterpret_cast<const char*>(m->data), m->data_length);
      const std::string sjis = platform::ToShiftJis(
          std::string_view(reinterpret_cast<const char*>(m->data), len), platform::TextFrom::kLatin1OrUtf8);
      const std::size_t n = WholeCharsWithin(sjis, kCommentMax);
      if (n == 0) continue;
      std::vector<uint8_t> text;
      if (Status s = MemAlloc(text, uint32_t(n + 1), 1); !s.ok()) return s;
      std::memcpy(text.data(), sjis.data(), n);
      r.comment = std::move(text);
    } else if (m->marker == JPEG_APP0 + 1 && !haveExif) {
      haveExif = ReadExif(m->data, m->data_length, exif);
    }
  }
  r.orientation = haveExif && exif.orientation >= 1 && exif.orientation <= 8 ? uint8_t(exif.orientation) : 1;
  const int jfifUnit = cinfo->saw_JFIF_marker ? cinfo->density_unit : -1;
  if (jfifUnit == 1 || jfifUnit == 2) {
    TakeDensity(r, cinfo->X_density, 1, cinfo->Y_density, 1, jfifUnit);
  } else if (haveExif && exif.xDen != 0 && exif.yDen != 0 && (exif.unit == 2 || exif.unit == 3)) {
    TakeDensity(r, exif.xNum, exif.xDen, exif.yNum, exif.yDen, exif.unit - 1);
  } else if (jfifUnit == 0) {
    TakeDensity(r, cinfo->X_density, 1, cinfo->Y_density, 1, 0);
  } else if (haveExif && exif.unit == 1) {
    TakeDensity(r, exif.xNum, exif.xDen, exif.yNum, exif.yDen, 0);
  }
  return Ok();
}

// ---- The rows ----

// Whether the orientation turns rows into columns.
bool Transposes(uint8_t orientation) { return orientation >= 5; }
// Whether the picture is decoded whole before its first row is out.
bool DecodedWhole(uint8_t orientation) { return orientation >= 3; }

// A component stored inverted (as Adobe's CMYK files are, and PIL takes
// every CMYK file to be), as PIL turns CMYK into RGB: with k = 255 - K,
// each of red, green, blue is k - C × k / 255, rounded.
inline uint8_t FromCmyk(uint8_t stored, uint8_t storedK) {
  const unsigned nk = storedK;
  const unsigned c = 255u - stored;
  const unsigned t = c * nk + 128;
  return uint8_t(nk - (((t >> 8) + t) >> 8));
}

// A row as the library delivers it (samples per pixel) into red, green,
// blue (or grey) at dst; dst may be src where nothing grows.
void ToRgb(const Reader& r, const uint8_t* src, uint8_t* dst) {
  if (r.samples != 4) {
    if (dst != src) std::memcpy(dst, src, std::size_t(r.storedWidth) * r.samples);
    return;
  }
  for (int32_t x = 0; x < r.storedWidth; ++x, src += 4, dst += 3) {
    const uint8_t k = src[3];
    const uint8_t red = FromCmyk(src[0], k), green = FromCmyk(src[1], k), blue = FromCmyk(src[2], k);
    dst[0] = red;
    dst[1] = green;
    dst[2] = blue;
  }
}

// Pixel p (red, green, blue or grey) into the reader layout at q.
inline void Put(const Reader& r, const uint8_t* p, uint8_t* q) {
  if (r.pixelBytes == 1) {
    q[0] = p[0];
  } else {
    q[0] = p[1];
    q[1] = p[0];
    q[2] = p[2];
  }
}

// The next stored row from the library into rgb (storedWidth pixels, red,
// green, blue or grey), through r.row where the library delivers CMYK; a
// row of zeros where it has given up. False for those.
bool DecodeRow(Reader& r, uint8_t* rgb) {
  if (!r.failed) {
    uint8_t* into = r.samples == 4 ? r.row.data() : rgb;
    Decoder& d = *r.decoder;
    // The arithmetic decoder reads on past the end of the file without a
    // word, into what is no picture: as PIL, which stops where the data
    // ends, the rows from the one being decoded then are left out.
    if (ReadRowGuarded(d, into) && !(d.src.ended && d.cinfo.arith_code)) {
      ToRgb(r, into, rgb);
      ++r.rowsDecoded;
      return true;
    }
    r.failed = true;
  }
  std::memset(rgb, 0, std::size_t(r.storedWidth) * r.pixelBytes);
  return false;
}

// The first stored row not held in full: where the data ran out, or where
// the library gave up.
int32_t FirstMissingRow(const Reader& r) {
  int32_t from = r.missingFrom;
  if (const Decoder* d = r.decoder.get()) {
    if (d->trap.dataRanOut) from = std::min(from, d->trap.missingFrom);
  }
  if (r.failed) from = std::min(from, r.rowsDecoded);
  return from;
}

// Where output row y begins in r.pixels.
inline std::size_t RowOffset(const Reader& r, int32_t y) { return r.firstRow + std::size_t(y) * r.stride; }

// Decodes the whole stored picture into r.pixels (allocated by the caller,
// its margins cleared), each stored row through r.row into the places the
// orientation gives its pixels: a row reversed (3), in place (4), or a
// column, down (5, 8) or up (6, 7), from the left (5, 6) or right (7, 8).
void DecodeAll(Reader& r) {
  const int32_t sw = r.storedWidth, sh = r.storedHeight;
  const std::size_t px = r.pixelBytes;
  uint8_t* base = r.pixels.get();
  for (int32_t sy = 0; sy < sh; ++sy) {
    DecodeRow(r, r.row.data());
    const uint8_t* p = r.row.data();
    switch (r.orientation) {
      case 3:
      case 4: {
        uint8_t* out = base + RowOffset(r, sh - 1 - sy);
        for (int32_t sx = 0; sx < sw; ++sx, p += px) {
          const int32_t x = r.orientation == 3 ? sw - 1 - sx : sx;
          Put(r, p, out + std::size_t(x) * px);
        }
        break;
      }
      default: {
        // Stored pixel (sx, sy) lands in row y = sx or sw - 1 - sx, at x = sy or sh - 1 - sy.
        const bool fromRight = r.orientation == 7 || r.orientation == 8;
        const bool up = r.orientation == 6 || r.orientation == 7;
        const std::size_t x = std::size_t(up ? sh - 1 - sy : sy) * px;
        for (int32_t sx = 0; sx < sw; ++sx, p += px) {
          const int32_t y = fromRight ? sw - 1 - sx : sx;
          Put(r, p, base + RowOffset(r, y) + x);
        }
        break;
      }
    }
  }
}

// The decoded picture is handed back in steps of at least this much, so
// that a row costs no call to the system.
constexpr std::size_t kReleaseStep = std::size_t(256) << 10;

// Gives back to the system the pages of r.pixels wholly above row y, which
// is not read again, so that the picture shrinks as the output grows.
void ReleaseAbove(Reader& r, int32_t y) {
  const std::size_t behind = RowOffset(r, y);
  if (behind - r.releasedTo < kReleaseStep && y != r.height) return;
  uint8_t* base = r.pixels.get();
  platform::ReleasePages(base + r.releasedTo, behind - r.releasedTo);
  // Up to the page boundary below behind: the part of a page above it goes
  // with the next step.
  const std::uintptr_t page = platform::PageSize();
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t end = (start + behind) & ~(page - 1);
  if (end > start) r.releasedTo = std::max(r.releasedTo, std::size_t(end - start));
}

Opened<Reader> Fail(std::unique_ptr<Reader>& reader, Status status) {
  reader.reset();
  return {nullptr, status};
}

// What the library said when it gave up: running out of memory is the one
// fault that is not the file's.
Status LibraryFault(const ErrorTrap& trap) {
  const Fault fault = trap.code == JERR_OUT_OF_MEMORY ? Fault::kNoRecord : Fault::kRefused;
  return FailureWith(fault, MessageId::kJpegReadError, trap.reason);
}

}  // namespace

Opened<Reader> Open(const PathAt& name) {
  std::unique_ptr<Reader> r;
  if (Status s = MemAllocRecord(r); !s.ok()) return {nullptr, s};
  r->name = name.path;
  if (Status s = FileOpen(r->fp, name, "rb"); !s.ok()) return Fail(r, s);
  if (!Library()) return Fail(r, FailureWith(Fault::kRefused, MessageId::kJpegReadError, LoadFailure()));

  std::unique_ptr<Decoder> made;
  if (Status s = MemAllocRecord(made); !s.ok()) return Fail(r, s);
  r->decoder.reset(made.release());
  Decoder& d = *r->decoder;
  if (Status s = MemAlloc(d.buffer, 1, kSourceBytes); !s.ok()) return Fail(r, s);

  d.cinfo.err = Jpeg().std_error(&d.trap.mgr);
  d.trap.mgr.error_exit = ErrorExit;
  d.trap.mgr.emit_message = EmitMessage;
  d.trap.mgr.output_message = OutputMessage;
  if (!CreateGuarded(d)) return Fail(r, LibraryFault(d.trap));
  d.src.fp = r->fp.get();
  d.src.buffer = d.buffer.data();
  d.src.mgr.init_source = InitSource;
  d.src.mgr.fill_input_buffer = FillInputBuffer;
  d.src.mgr.skip_input_data = SkipInputData;
  d.src.mgr.resync_to_restart = Jpeg().resync_to_restart;
  d.src.mgr.term_source = TermSource;
  d.cinfo.src = &d.src.mgr;
  d.progress.mgr.progress_monitor = MonitorScans;
  d.progress.trap = &d.trap;
  d.cinfo.progress = &d.progress.mgr;

  if (!ReadHeaderGuarded(d)) return Fail(r, LibraryFault(d.trap));
  jpeg_decompress_struct& c = d.cinfo;
  if (c.image_width == 0 || c.image_height == 0 || c.image_width > kMaxSide || c.image_height > kMaxSide)
    return Fail(r, Failure(Fault::kRefused, MessageId::kBadImageSize, int32_t(c.image_width), int32_t(c.image_height)));
  r->storedWidth = int32_t(c.image_width);
  r->storedHeight = int32_t(c.image_height);
  switch (c.jpeg_color_space) {
    case JCS_GRAYSCALE:
      c.out_color_space = JCS_GRAYSCALE;
      r->samples = 1;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      c.out_color_space = JCS_CMYK;
      r->samples = 4;
      break;
    default:
      c.out_color_space = JCS_RGB;
      r->samples = 3;
      break;
  }
  r->pixelBytes = r->samples == 1 ? 1 : 3;
  if (Status s = TakeMarkers(*r, &c); !s.ok()) return Fail(r, s);

  if (!StartGuarded(d)) return Fail(r, LibraryFault(d.trap));
  if (c.output_width != c.image_width || c.output_height != c.image_height || c.output_components != r->samples)
    return Fail(r, FailureWith(Fault::kRefused, MessageId::kJpegReadError, "unexpected output format"));
  r->multiScan = Jpeg().has_multiple_scans(&c);

  const bool turned = Transposes(r->orientation);
  r->width = int16_t(turned ? r->storedHeight : r->storedWidth);
  r->height = int16_t(turned ? r->storedWidth : r->storedHeight);
  if (r->samples == 4 || r->orientation >= 2) {
    if (Status s = MemAlloc(r->row, 1, uint32_t(r->storedWidth) * r->samples); !s.ok()) return Fail(r, s);
  }
  if (DecodedWhole(r->orientation)) {
    // Rows with room around them for the writer's whole-word loads, should
    // it keep them where they are; one more row's room holds the margin
    // ahead of the first.
    const std::size_t rowBytes = std::size_t(r->width) * r->pixelBytes;
    r->firstRow = image::kHeldRowMargin;
    r->stride = (rowBytes + image::kHeldRowMargin + 15) & ~std::size_t(15);
    if (Status s = MemAllocUnfilled(r->pixels, uint32_t(r->height) + 1, uint32_t(r->stride)); !s.ok())
      return Fail(r, s);
    r->pixelsSize = (std::size_t(r->height) + 1) * r->stride;
    uint8_t* base = r->pixels.get();
    std::memset(base, 0, r->firstRow);
    for (int32_t y = 0; y < r->height; ++y) std::memset(base + RowOffset(*r, y) + rowBytes, 0, r->stride - rowBytes);
    DecodeAll(*r);
    // What the library holds (the coefficients of a multi-scan file) goes now.
    r->missingFrom = FirstMissingRow(*r);
    r->decoder.reset();
    Release(r->row);
    r->heldDecoded = true;
  }
  if (turned) {
    std::swap(r->xPelsPerMeter, r->yPelsPerMeter);
    std::swap(r->aspectX, r->aspectY);
  }
  if (r->samples == 1) {
    if (Status s = MemAlloc(r->palette, 256, 3); !s.ok()) return Fail(r, s);
    for (int i = 0; i < 256; ++i) r->palette[3 * i] = r->palette[3 * i + 1] = r->palette[3 * i + 2] = uint8_t(i);
    r->depth = 8;
  } else {
    r->depth = 24;
  }
  return {std::move(r), Ok()};
}

void Reader::GetLine(uint8_t* dst) {
  if (nextRow >= height) return;
  const int32_t y = nextRow++;
  const int32_t w = width;
  bool held = true;
  if (!pixels) {
    if (orientation == 2) {
      held = DecodeRow(*this, row.data());
      const uint8_t* p = row.data() + std::size_t(w - 1) * pixelBytes;
      for (int32_t x = 0; x < w; ++x, p -= pixelBytes) Put(*this, p, dst + std::size_t(x) * pixelBytes);
    } else {
      held = DecodeRow(*this, dst);
      if (pixelBytes == 3) RgbToGrb(dst, dst, w);
    }
    held = held && y < FirstMissingRow(*this);
  } else {
    uint8_t* place = pixels.get() + RowOffset(*this, y);
    if (dst != place) {
      std::memcpy(dst, place, std::size_t(w) * pixelBytes);
    } else {
      keepAll = true;  // read from there: the picture stays whole
    }
    if (!keepAll) ReleaseAbove(*this, nextRow);
    // A reversed row order (3, 4) puts stored row sh - 1 - y here; a turned
    // one (5 to 8) a pixel of every stored row.
    const int32_t missing = FirstMissingRow(*this);
    held = orientation <= 4 ? storedHeight - 1 - y < missing : missing >= storedHeight;
  }  if (!held) ++shortRows;
  // Done with the library once the last row is out (the rows held stay
  // where the writer may keep them).
  if (nextRow == height) decoder.reset();
}

namespace {

// Pixels a JPEG file is taken to hold per byte where its frame header lies
// beyond the bytes a peek is given: half a bit a pixel. A photograph takes
// 1 to 4 bits, a smooth one at quality 90 about 0.75 (the benchmark's 4096
// × 4096 photo); only flat or synthetic pictures take less.
constexpr uint64_t kPixelsPerByte = 16;

// The frame header's markers: SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC).
bool IsFrameHeader(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Progressive frames (SOF2, SOF6, SOF10, SOF14): the library holds every
// coefficient of the picture.
bool IsProgressive(uint8_t marker) { return (marker & 0x03) == 0x02; }

}  // namespace

uint8_t* Reader::HeldRow(int16_t y) {
  if (!pixels || y < 0 || y >= height) return nullptr;
  return pixels.get() + RowOffset(*this, y);
}

MemoryNeed Peek(std::span<const uint8_t> h, uint64_t fileSize) {
  if (h.size() < 3 || h[0] != 0xFF || h[1] != 0xD8 || h[2] != 0xFF) return {};
  // The markers as far as the bytes go, up to the frame header.
  bool sawApp1 = false;
  std::size_t at = 2;
  while (at + 4 <= h.size() && h[at] == 0xFF) {
    const uint8_t marker = h[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const std::size_t length = std::size_t(h[at + 2]) << 8 | h[at + 3];
    if (length < 2) return {};
    if (IsFrameHeader(marker)) {
      if (at + 10 > h.size()) break;
      const uint64_t height = uint64_t(h[at + 5]) << 8 | h[at + 6];
      const uint64_t width = uint64_t(h[at + 7]) << 8 | h[at + 8];
      const unsigned components = h[at + 9];
      MemoryNeed need = RowsNeed(width, height, 24, kWholeImage);
      if (need.rowsHeld == 0 || components == 0) return need;
      // Sampling factors where the bytes hold them, else every component
      // at full resolution, the most there can be.
      unsigned hMax = 1, vMax = 1;
      uint64_t coefficients = 0;
      const bool factorsGiven = at + 10 + 3 * std::size_t(components) <= h.size();
      for (unsigned pass = 0; pass < 2; ++pass) {
        for (unsigned c = 0; c < components; ++c) {
          const uint8_t f = factorsGiven ? h[at + 11 + 3 * c] : 0x11;
          const unsigned hs = std::max(1u, unsigned(f >> 4)), vs = std::max(1u, unsigned(f & 15));
          if (pass == 0) {
            hMax = std::max(hMax, hs);
            vMax = std::max(vMax, vs);
            continue;
          }
          // The library's buffer of blocks of 64 coefficients of 2 bytes,
          // in whole MCUs.
          const uint64_t bw = (width * hs + 8 * hMax - 1) / (8 * hMax), bh = (height * vs + 8 * vMax - 1) / (8 * vMax);
          coefficients += (bw + hs - 1) / hs * hs * ((bh + vs - 1) / vs * vs) * 128;
        }
      }
      const uint64_t pixelBytes = components == 1 ? 1 : 3;
      // A sequential file: the library's few rows (its row groups with
      // their context) and one of ours.
      need.readerBytes = IsProgressive(marker) ? coefficients : width * components * 8 * vMax * 3 + width * 4;
      // An Exif block may turn the picture, which is then decoded whole.
      if (sawApp1) need.readerBytes += width * height * pixelBytes;
      return need;
    }
    if (marker == 0xE1) sawApp1 = true;
    at += 2 + length;
  }
  // The frame header lies beyond: a square of the pixels the file may hold,
  // decoded whole beside the writer's rows (turned, or a progressive file's
  // coefficients at the usual 4:2:0).
  const uint64_t pixels = std::min<uint64_t>(std::max<uint64_t>(fileSize, 1) * kPixelsPerByte, uint64_t(kMaxSide) * kMaxSide);
  uint64_t side = uint64_t(std::sqrt(double(pixels)));
  while (side * side < pixels) ++side;
  side = std::min<uint64_t>(side, kMaxSide);
  MemoryNeed need = RowsNeed(side, side, 24, kWholeImage);
  need.readerBytes = side * side * 3;
  return need;
}

}  // namespace tovix::jpeg
