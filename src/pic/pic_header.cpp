// Open with the header, tags and palettes.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/file_open.h"
#include "common/mem.h"
#include "common/message.h"
#include "pic/pic_writer.h"

namespace tovix::pic {

namespace {

constexpr int kAuthorMax = 18;

// 100 * aspectX / aspectY, truncated toward zero.
int32_t AspectPercent(const Writer& w) { return int32_t(100) * w.aspectX / w.aspectY; }

bool IsGraphic(uint8_t c) { return c >= 0x21 && c <= 0x7E; }

// At most 18 bytes, blanks trimmed at both ends, other bytes outside
// printable ASCII replaced by '_'.
std::string CleanAuthor(const char* author) {
  std::string s;
  // The cut to 18 bytes comes before the trimming, so leading blanks use up part of the limit.
  // strnlen also bounds the read: an author field of 18 bytes or more needs no terminating zero.
  if (author) s.assign(author, strnlen(author, kAuthorMax));
  while (!s.empty() && !IsGraphic(uint8_t(s.back()))) s.pop_back();
  std::size_t from = 0;
  while (from < s.size() && !IsGraphic(uint8_t(s[from]))) ++from;
  s.erase(0, from);
  // Both ends are graphic by now, so only inner bytes change. Inner spaces stay: " A\tB C "
  // becomes "A_B C".
  for (char& c : s) {
    if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) c = '_';
  }
  return s;
}

void PutText(Writer& w, const char* text) {
  for (; *text; ++text) PutByte(w, uint8_t(*text));
}

void PutDigits(Writer& w, int16_t v) {
  PutByte(w, uint16_t(v / 1000 % 10 + 0x30));
  PutByte(w, uint16_t(v / 100 % 10 + 0x30));
  PutByte(w, uint16_t(v / 10 % 10 + 0x30));
  PutByte(w, uint16_t(v % 10 + 0x30));
}

// A negative depth gives 0 entries, since a shift by a negative count is undefined.
uint32_t PaletteEntries(int16_t depth) { return depth >= 0 ? uint32_t(1) << depth : 0; }

// Component c (0 red, 1 green, 2 blue) of palette entry i; 0 without a palette.
uint8_t PalComponent(const Writer& w, uint32_t i, int c) {
  return w.palette ? w.palette[i * 3 + c] : 0;
}

}  // namespace

void WriteTags(Writer& w, bool type0, const char* author) {
  std::string name = CleanAuthor(author);
  const char* aspectTag = nullptr;
  bool position = false;
  if (type0) {
    int32_t q = AspectPercent(w);
    if (q < 75) {
      aspectTag = "/MY";
    } else if (q < 120) {
      if (w.depth != 4) aspectTag = "/XSS";
    } else if (w.depth == 4) {
      aspectTag = "/XSN";
    }
    position = w.xPos >= 1 && w.yPos >= 1;
  }
  if (!aspectTag && !position && name.empty()) return;
  PutText(w, "/MM");
  if (position) {
    PutText(w, "/XY");
    PutDigits(w, w.xPos);
    PutDigits(w, w.yPos);
  }
  if (aspectTag) PutText(w, aspectTag);
  if (!name.empty()) {
    PutText(w, "/AU");
    PutText(w, name.c_str());
  }
  PutText(w, "/:");
}

Status CheckKind(int16_t depth, int16_t height, bool type0, bool smallDepthsInType15) {
  if (!smallDepthsInType15 && !type0 && (depth == 4 || depth == 12)) {
    return Failure(Fault::kRefused, MessageId::kNoType15For4And12);
  }
  if (type0 && height > 512) return Failure(Fault::kRefused, MessageId::kTooManyRowsForType0);
  return Ok();
}

namespace {

// Open up to the file: the record with the image's fields, or why not.
Opened<Writer> NewWriter(const image::Info& image, const Options& options) {
  const bool type0 = options.type0;
  // The depth first, before the record; the rows once the record is there.
  if (Status s = CheckKind(options.depth, 0, type0, options.smallDepthsInType15); !s.ok()) return {nullptr, s};
  std::unique_ptr<Writer> w;
  if (Status s = MemAllocRecord(w); !s.ok()) return {nullptr, s};

  w->depth = options.depth;
  w->trace = options.trace;
  w->progress = options.progress;
  w->reporter = options.reporter;
  w->width = image.width;
  w->height = image.height;
  w->xPos = image.xPos;
  w->yPos = image.yPos;
  int16_t aspectX = options.aspectX, aspectY = options.aspectY;
  if (aspectX == 0 || aspectY == 0) aspectX = aspectY = 1;
  w->aspectX = aspectX;
  w->aspectY = aspectY;
  w->palette = image::PaletteData(image);

  if (aspectX == aspectY) {
    w->mode = 15;
  } else {
    int32_t q = AspectPercent(*w);
    w->mode = (q >= 90 && q <= 110) ? 15 : (q >= 125 && q <= 180) ? 31 : 255;
  }

  if (type0) {
    if (w->depth > 16) {
      w->depth = 16;
    } else if (w->depth >= 9 && w->depth <= 14) {
      w->depth = 15;
    }
    w->mode = 0;
    if (Status s = CheckKind(w->depth, w->height, type0, options.smallDepthsInType15); !s.ok()) {
      return {nullptr, s};
    }
  }
  return {std::move(w), Ok()};
}

// Open from the file on: the header written through the stream w->fp.
Opened<Writer> StartStream(std::unique_ptr<Writer> w, const image::Info& image,
                               const Options& options) {
  const int16_t palBits = options.palBits;
  const bool type0 = options.type0;
  const char* const comment = image::CommentText(image);
  // Unbuffered: every flush of the 16 KB buffer is one write to the file, and
  // a failing write is seen at once rather than at the close.
  std::setvbuf(w->fp.get(), nullptr, _IONBF, 0);
  if (Status s = InitBuf(*w, kPicBufSize); !s.ok()) return {nullptr, s};

  PutText(*w, "PIC");
  WriteTags(*w, type0, image::AuthorText(image));
  if (comment) {
    for (const char* p = comment; *p && *p != 0x1A; ++p) PutByte(*w, uint8_t(*p));
  }
  PutByte(*w, 0x1A);
  PutByte(*w, 0x00);
  PutWord(*w, w->mode);
  PutWord(*w, uint16_t(w->depth));
  PutWord(*w, uint16_t(w->width));
  PutWord(*w, uint16_t(w->height));

  if ((w->mode & 0x0F) == 0x0F) {
    PutWord(*w, uint16_t(w->xPos));
    PutWord(*w, uint16_t(w->yPos));
    PutByte(*w, uint16_t(w->aspectX & 0xFF));
    PutByte(*w, uint16_t(w->aspectY & 0xFF));
    if (w->depth <= 8) {
      int16_t b = (palBits >= 1 && palBits <= 8) ? palBits : 8;
      PutByte(*w, uint16_t(b));
      if (!w->palette) Note(*w, MessageId::kNoPalette);
      uint32_t entries = PaletteEntries(w->depth);
      for (uint32_t i = 0; i < entries; ++i) {
        PutBits(*w, b, uint32_t(PalComponent(*w, i, 1) >> (8 - b)));
        PutBits(*w, b, uint32_t(PalComponent(*w, i, 0) >> (8 - b)));
        PutBits(*w, b, uint32_t(PalComponent(*w, i, 2) >> (8 - b)));
      }
    }
  } else if (type0 && (w->depth == 4 || w->depth == 8)) {
    if (!w->palette) Note(*w, MessageId::kNoPalette);
    uint32_t entries = PaletteEntries(w->depth);
    for (uint32_t i = 0; i < entries; ++i) {
      uint8_t r = PalComponent(*w, i, 0), g = PalComponent(*w, i, 1), b = PalComponent(*w, i, 2);
      PutWord(*w, pic_format::PackPaletteWord(g, r, b));
    }
  }

  // A long comment can fill the buffer: the write error is then the last message.
  if (!w->error.ok()) return {nullptr, w->error};
  if (w->depth >= 12 && w->depth <= 16) {
    // The encoder cannot pack a 24-bit row without it.
    if (Status s = MemAlloc(w->convRow, uint32_t(w->width), 3); !s.ok()) return {nullptr, WithFault(Fault::kOutOfMemory, s)};
  }
  // The palette is in the header: the image need not outlive the writer.
  w->palette = nullptr;
  return {std::move(w), Ok()};
}

}  // namespace

Opened<Writer> Open(const std::string& name, const image::Info& image, const Options& options) {
  Opened<Writer> opened = NewWriter(image, options);
  if (!opened.record) return opened;
  if (Status s = FileOpen(opened.record->fp, name, "wb"); !s.ok()) return {nullptr, s};
  return StartStream(std::move(opened.record), image, options);
}

Opened<Writer> Open(FilePtr stream, const image::Info& image, const Options& options) {
  Opened<Writer> opened = NewWriter(image, options);
  if (!opened.record) return opened;
  opened.record->fp = std::move(stream);
  return StartStream(std::move(opened.record), image, options);
}


}  // namespace tovix::pic
