// The TIFF reader on arbitrary files: open (the first directory), every row
// through the encoder, the output decoded and compared with the rows
// delivered; where the library's RGBA reader decodes the whole image at
// once (for the photometrics the reader sends through it, and for 8-bit RGB
// and grey, where both give the same colours), those rows are compared with
// that decoding too. The reader must never print: the library's own
// (printing) handlers are findings.
// The first input byte holds the run settings (fuzz_support.h), the rest is
// the file.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "app/convert.h"
#include "fuzz_support.h"
#include "readers/tiff_reader.h"

using namespace tovix;

namespace {

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// The library's own handlers, which print: the reader gives its handlers
// to every file it opens, and they return before these are reached.
void LibraryPrinted(const char* module, const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  fuzz::Fail(std::string("the TIFF library would have printed: ") + (module ? module : "") + ": " + text);
}

// The whole image by the library's RGBA reader, oriented as PIL shows
// orientations 1 to 4, its colours premultiplied (over black); empty where
// it fails anywhere.
// A file the library warns of (a PackBits run across the end of a row,
// say) may decode otherwise row by row than strip by strip: none is given.
// The library's own handlers are turned to this for it alone, so that
// whatever the reader's reading would print still shows.
bool g_libraryWarned = false;
void LibraryWarned(const char*, const char*, va_list) { g_libraryWarned = true; }

std::vector<uint32_t> LibraryImage(const std::string& path, uint32_t w, uint32_t h) {
  TIFFSetErrorHandler(LibraryWarned);
  TIFFSetWarningHandler(LibraryWarned);
  g_libraryWarned = false;
  std::vector<uint32_t> raster(std::size_t(w) * h);
  {
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "rm"));
    if (!tif || !TIFFReadRGBAImageOriented(tif.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 1) ||
        g_libraryWarned)
      raster.clear();
  }
  TIFFSetErrorHandler(LibraryPrinted);
  TIFFSetWarningHandler(LibraryPrinted);
  return raster;
}

// Whether a second reader of the file delivers every row without a short one.
bool ReadsWhole(const std::string& path) {
  Opened<tovix::tiff::Reader> again = tovix::tiff::Open(path);
  if (!again.record) return false;
  std::vector<uint8_t> row(3 * std::size_t(again.record->width) + 1);
  for (int y = 0; y < again.record->height; ++y) again.record->GetLine(row.data());
  return again.record->shortRows == 0;
}

void OneFile(const fuzz::FuzzSettings& s, const uint8_t* file, std::size_t fileSize) {
  const std::string in = fuzz::ScratchPath("in.tif");
  fuzz::WriteBytes(in, file, fileSize);
  const int freeFd = fuzz::LowestFreeFd();
  bool returned = false;
  TIFFSetErrorHandler(LibraryPrinted);
  TIFFSetWarningHandler(LibraryPrinted);
  int code = fuzz::RunGuarded([&] {
      Opened<tovix::tiff::Reader> opened = tovix::tiff::Open(in);
      returned = true;
      std::unique_ptr<tovix::tiff::Reader> r = std::move(opened.record);
      if (!r) {
        const Status& st = opened.status;
        if (st.message.id == MessageId::kTiffReadError) {
          fuzz::Check(st.fault == Fault::kRefused, "a library fault of another kind");
          fuzz::Check(!st.message.detail.empty(), "a library fault without its reason");
          return;
        }
        if (st.fault == Fault::kRefused) {
          fuzz::Check(st.message.id == MessageId::kBadImageSize, "a refusal with another message");
          fuzz::Check(st.message.args[0] <= 0 || st.message.args[0] > 32767 || st.message.args[1] <= 0 ||
                          st.message.args[1] > 32767,
                      "a size refused that a PIC can hold");
          return;
        }
        fuzz::CheckOpenFailure(st, {Fault::kNoRecord}, MessageId::kNone);
        return;
      }
      fuzz::Check(r->width >= 1 && r->height >= 1, "opened with a size a PIC cannot hold");
      fuzz::Check(r->depth == 4 || r->depth == 8 || r->depth == 24, "opened with a depth it cannot deliver");
      fuzz::Check(r->palette.size() == (r->depth <= 8 ? 768u : 0u), "palette present for the wrong depth");
      fuzz::Check(r->author[19] == 0, "author not terminated");
      fuzz::Check(r->note.message.id == MessageId::kNone ||
                      (r->note.message.id == MessageId::kFirstImageOnly && r->note.fault == Fault::kNone &&
                       r->note.message.args[0] > 0),
                  "a note other than the images behind the first");
      if (const char* c = CommentText(*r)) {
        fuzz::Check(std::strlen(c) <= 8190, "comment longer than 8190 bytes");
        fuzz::Check(std::strlen(c) + 1 == r->comment.size(), "comment buffer not its text");
      }
      if (uint32_t(r->width) * uint32_t(r->height) > fuzz::kMaxFuzzPixels) return;

      fuzz::ConversionArgs a;
      a.depth = (r->depth <= 8 || s.forceDepth == 0) ? r->depth : s.forceDepth;
      fuzz::CheckTableDepth("TIF", r->depth, s.forceDepth, a.depth);
      if (r->xPelsPerMeter != 0 && r->yPelsPerMeter != 0)
        ReduceAspect(r->xPelsPerMeter, r->yPelsPerMeter, a.aspectX, a.aspectY);
      a.palette = r->palette.empty() ? nullptr : r->palette.data();
      a.comment = CommentText(*r);
      a.author = r->author;
      a.layout = r->depth;

      const bool sameColours = r->kind == tovix::tiff::Kind::kRgba ||
                               (r->kind == tovix::tiff::Kind::kRgb && r->bits == 8 && r->alpha == 0) ||
                               (r->kind == tovix::tiff::Kind::kGrey && r->bits == 8 && r->alpha == 0 && !r->minIsWhite);
      // Where the reader finds rows it cannot decode, the RGBA reader may
      // still make something of them (strips of no bytes, say): only the
      // files the reader reads whole are compared.
      std::vector<uint32_t> ref;
      if (sameColours && r->orientation <= 4 && ReadsWhole(in)) ref = LibraryImage(in, r->fileWidth, r->fileHeight);
      if (!ref.empty()) {
        const int w = r->width;
        const bool grey = r->kind == tovix::tiff::Kind::kGrey;
        a.fileRow = [&ref, w, grey](int y, uint8_t* row) {
          for (int x = 0; x < w; ++x) {
            const uint32_t p = ref[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            if (grey) {
              row[x] = uint8_t(TIFFGetR(p));
            } else {
              row[3 * x] = uint8_t(TIFFGetG(p));
              row[3 * x + 1] = uint8_t(TIFFGetR(p));
              row[3 * x + 2] = uint8_t(TIFFGetB(p));
            }
          }
        };
      }
      fuzz::ConvertAndVerify(*r, s, a);
      r.reset();
    });
  fuzz::Check(code == -1 || code == 1, "an exit code other than 1");
  fuzz::Check(returned, "the open ended the program");
  fuzz::CheckNoFileLeftOpen(freeFd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fuzz::FuzzSettings s = fuzz::SettingsFromByte(data[0]);
  OneFile(s, data + 1, size - 1);
  return 0;
}
