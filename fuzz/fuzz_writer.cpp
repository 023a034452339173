// The writer on arbitrary small images at every depth and header kind, with
// the row ring cut short, a missing palette, traces and a full disk: the
// output is decoded and must give back the header, the comment area, the
// palette and every pixel exactly. Each input is encoded twice, through the
// plain loop and through the fast one, which must end the same way with the
// same bytes and (but for the plain loop's traces at DebugLevel 2) the same
// messages. Any mismatch is a finding.
//
// Input: 13 bytes of settings, then the comment, the author, the palette and
// the pixel rows, each as long as the settings say (zeros past the end):
//   0     bits 0-2 depth 4, 8, 12, 15, 16, 24 (by value mod 6); bit 3 TYPE 15;
//         bit 4 a palette is given; bit 5 DebugLevel 1; bit 6 DebugLevel 2;
//         bit 7 the output is /dev/full
//   1, 2  width and height, 1 to 128 (by value mod 128, plus 1)
//   3     palBits, signed
//   4, 5  aspect terms
//   6-9   x and y, signed 16-bit little-endian; at /dev/full byte 6 also
//         sets the output buffer to that many bytes past the header and one
//         more, so that the first write fails among the rows
//   10    the number of row buffers the encoder gets (0 = all it asks for)
//   11    comment length; 12 author length
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/convert.h"
#include "app/report.h"
#include "common/bytes.h"
#include "common/mem.h"
#include "app/print.h"
#include "app/texts.h"
#include "fuzz_support.h"
#include "pic/pic_decode.h"
#include "pic/pic_writer.h"
#include "support/writer_image.h"

using namespace tovix;

namespace {

constexpr int16_t kDepths[6] = {4, 8, 12, 15, 16, 24};
constexpr std::size_t kSettingsBytes = 13;

// Rows held in memory, delivered one per call.
struct MemSource final : SrcImage {
  void GetLine(uint8_t* dst) override {
    fuzz::Check(next < rows.size(), "a row fetched past the last one");
    const std::vector<uint8_t>& row = rows[next++];
    std::memcpy(dst, row.data(), row.size());
  }

  std::vector<std::vector<uint8_t>> rows;
  std::size_t next = 0;
};

// Reads the input front to back; past its end every byte is 0.
struct Reader {
  const uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  uint8_t Byte() { return pos < size ? data[pos++] : 0; }
  std::string Text(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += char(Byte());
    return s;
  }
};

bool IsGraphic(uint8_t c) { return c >= 0x21 && c <= 0x7E; }

// The author as the "/AU" tag carries it: at most 18 bytes, blanks trimmed at
// both ends, other bytes outside printable ASCII as "_".
std::string CleanAuthor(const std::string& author) {
  std::string s = author.substr(0, std::min<std::size_t>(std::strlen(author.c_str()), 18));
  while (!s.empty() && !IsGraphic(uint8_t(s.back()))) s.pop_back();
  std::size_t from = 0;
  while (from < s.size() && !IsGraphic(uint8_t(s[from]))) ++from;
  s.erase(0, from);
  for (char& c : s)
    if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) c = '_';
  return s;
}

std::string Digits(int v) {
  std::string s;
  for (int d : {1000, 100, 10, 1}) s += char('0' + v / d % 10);
  return s;
}

// The comment area: the tag block the header kind calls for, then the
// comment up to its first 00 or 1A.
std::string ExpectedCommentArea(bool type0, int16_t depth, int ax, int ay, int16_t x, int16_t y,
                                const std::string& author, const std::string& comment) {
  std::string tags;
  std::string name = CleanAuthor(author);
  std::string aspect;
  bool position = false;
  if (type0) {
    int32_t q = 100 * ax / ay;
    if (q < 75) {
      aspect = "/MY";
    } else if (q < 120) {
      if (depth != 4) aspect = "/XSS";
    } else if (depth == 4) {
      aspect = "/XSN";
    }
    position = x >= 1 && y >= 1;
  }
  if (!aspect.empty() || position || !name.empty()) {
    tags = "/MM";
    if (position) tags += "/XY" + Digits(x) + Digits(y);
    tags += aspect;
    if (!name.empty()) tags += "/AU" + name;
    tags += "/:";
  }
  std::string text = comment.substr(0, std::strlen(comment.c_str()));
  text = text.substr(0, text.find('\x1A'));
  return tags + text;
}

uint16_t ExpectedMode(bool type0, int ax, int ay) {
  if (type0) return 0;
  if (ax == ay) return 15;
  int32_t q = 100 * ax / ay;
  if (q >= 90 && q <= 110) return 15;
  if (q >= 125 && q <= 180) return 31;
  return 255;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSettingsBytes) return 0;
  Reader in{data, size};
  const uint8_t flags = in.Byte();
  const int16_t depth = kDepths[(flags & 7) % 6];
  const bool type0 = !(flags & 8);
  const bool withPalette = flags & 16;
  const int16_t debugLevel = (flags & 64) ? 2 : (flags & 32) ? 1 : 0;
  const bool diskFull = flags & 128;
  const int16_t width = int16_t(in.Byte() % 128 + 1);
  const int16_t height = int16_t(in.Byte() % 128 + 1);
  const int16_t palBits = int8_t(in.Byte());
  const int16_t aspectX = in.Byte();
  const int16_t aspectY = in.Byte();
  const int16_t x = int16_t(in.Byte() | in.Byte() << 8);
  const int16_t y = int16_t(in.Byte() | in.Byte() << 8);
  const int ring = in.Byte();
  const std::size_t commentLen = in.Byte();
  const std::size_t authorLen = in.Byte();
  const std::string comment = in.Text(commentLen);
  const std::string author = in.Text(authorLen);

  // What pic::Open makes of the request.
  const int16_t written = !type0 ? depth : depth > 16 ? 16 : (depth >= 9 && depth <= 14) ? 15 : depth;
  const int16_t layout = depth <= 8 ? depth : 24;
  std::vector<uint8_t> palette;
  if (withPalette && written <= 8) {
    palette.resize(std::size_t(3) << written);
    for (uint8_t& b : palette) b = in.Byte();
  }
  MemSource src;
  src.width = width;
  src.height = height;
  src.depth = layout;
  const std::size_t rowBytes = layout == 4 ? (std::size_t(width) + 1) / 2
                               : layout == 8 ? std::size_t(width)
                                             : 3 * std::size_t(width);
  for (int r = 0; r < height; ++r) {
    std::vector<uint8_t> row(rowBytes);
    for (uint8_t& b : row) b = in.Byte();
    src.rows.push_back(std::move(row));
  }

  // What the writer is told of the image and how to write it.
  image::Info told = test::WriterImage(width, height, x, y);
  test::GivePalette(told, palette.empty() ? nullptr : palette.data(), depth);
  test::GiveComment(told, comment.c_str());
  test::GiveAuthor(told, author.c_str());
  pic::Options options{.depth = depth, .type0 = type0 != 0, .palBits = palBits, .aspectX = aspectX,
                       .aspectY = aspectY, .reporter = &PrintingReporter()};
  SetDebugLevel(options, debugLevel);

  const bool refused = !type0 && debugLevel == 0 && (depth == 4 || depth == 12);
  const bool ringCut = ring != 0 && ring < height;

  struct Run {
    int code = -1;
    bool opened = false;
    std::string text;
    std::vector<uint8_t> bytes;
    std::size_t fetched = 0;
    Status open, col, encode;
  };
  auto encode = [&](pic::EncodeLoop loop, const std::string& out) {
    Run run;
    if (!diskFull) fuzz::RemoveFile(out);
    src.next = 0;
    fuzz::MessageCapture messages;
    run.code = fuzz::RunGuarded([&] {
      Opened<pic::Writer> o = pic::Open(out, told, options);
      run.open = o.status;
      std::unique_ptr<pic::Writer> w = std::move(o.record);
      if (!w) return;
      run.opened = true;
      run.col = pic::InitWrtCol(*w);
      if (!run.col.ok()) return;
      w->loop = loop;
      if (diskFull) w->bufSize = uint16_t(std::min(w->bufFill + 1 + int(data[6]), int(w->bufSize)));
      // The encoder asks for the cache, the chain bitmap, the row table and
      // the chain bits' row table, then one buffer per row.
      if (ringCut) alloc_seam::FailAt(4 + ring + 1, true);
      run.encode = pic::Encode(*w, src);
      alloc_seam::Reset();
      w.reset();
    });
    run.text = messages.Text();
    if (!diskFull) run.bytes = fuzz::ReadBytes(out);
    run.fetched = src.next;
    return run;
  };
  const std::string out = diskFull ? std::string("/dev/full") : fuzz::ScratchPath("out.PIC");
  const Run plain = encode(pic::EncodeLoop::kPlain, out);
  const Run fast = encode(pic::EncodeLoop::kFast, diskFull ? out : fuzz::ScratchPath("fast.PIC"));
  fuzz::Check(fast.code == plain.code, "the fast loop ends otherwise than the plain loop");
  fuzz::Check(fast.bytes == plain.bytes, "the fast loop writes other bytes than the plain loop");
  fuzz::Check(fast.fetched == plain.fetched, "the fast loop fetches other rows than the plain loop");
  fuzz::Check(fast.encode.fault == plain.encode.fault && fast.encode.message == plain.encode.message,
              "the fast loop fails otherwise than the plain loop");
  if (debugLevel != 2)
    fuzz::Check(fast.text == plain.text, "the fast loop prints other messages than the plain loop");
  const int code = plain.code;
  const bool opened = plain.opened;
  const std::string& text = plain.text;
  const Status& openStatus = plain.open;
  const Status& colStatus = plain.col;
  const Status& status = plain.encode;
  auto endsWith = [&](const char* tail) {
    std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
  };
  fuzz::Check(code == -1, "the writer ended the program");

  if (refused) {
    fuzz::Check(!opened && openStatus.fault == Fault::kRefused, "a 4- or 12-bit TYPE 15 image was not refused");
    fuzz::Check(openStatus.message.id == MessageId::kNoType15For4And12 && text.empty(), "the refusal said something else");
    fuzz::Check(diskFull || !std::filesystem::exists(out), "the refusal left a file");
    return 0;
  }
  fuzz::Check(opened && openStatus.ok(), "pic::Open refused an image it can write");
  fuzz::Check(colStatus.ok(), "no colour coding for a depth the writer writes");
  if (withPalette == false && written <= 8)
    fuzz::Check(text.find(kNoPalette) != std::string::npos, "no message for the missing palette");
  if (ringCut && ring < 4) {
    fuzz::Check(status.fault == Fault::kOutOfMemory, "fewer than four row buffers were enough");
    fuzz::Check(status.message.id == MessageId::kOutOfMemory, "fewer than four row buffers: wrong message");
    return 0;
  }
  if (ringCut) {
    char warning[128];
    std::snprintf(warning, sizeof warning, kRingFallback, ring);
    fuzz::Check(text.find(warning) != std::string::npos, "no ring warning naming the rows obtained");
  }
  if (diskFull) {
    fuzz::Check(status.fault == Fault::kWriteFailed && status.message.id == MessageId::kWriteError,
                "a full disk did not fail with the write error");
    // The failed write's own trace is the last thing the writer says.
    if (debugLevel == 2) fuzz::Check(endsWith("->0\n"), "messages after the failed write's trace");
    return 0;
  }
  fuzz::Check(status.ok(), "the writer failed");
  fuzz::Check(plain.fetched == std::size_t(height), "not every row was fetched");

  pic::Image image;
  Status error;
  if (!pic::DecodeImage(plain.bytes, image, error)) fuzz::Fail("the output does not decode: " + FormatMessage(error.message));
  const pic::Header& h = image.header;
  const int ax = (aspectX == 0 || aspectY == 0) ? 1 : aspectX;
  const int ay = (aspectX == 0 || aspectY == 0) ? 1 : aspectY;
  fuzz::Check(h.depth == written && h.width == width && h.height == height, "header words differ");
  fuzz::Check(h.extended == !type0, "header kind differs");
  fuzz::Check(h.mode == ExpectedMode(type0, ax, ay), "mode word differs");
  const std::string area(h.comment.begin(), h.comment.end());
  fuzz::Check(area == ExpectedCommentArea(type0, written, ax, ay, x, y, author, comment),
              "comment area differs");
  if (!type0) {
    fuzz::Check(h.xPos == x && h.yPos == y, "position differs");
    fuzz::Check(h.aspectX == uint8_t(ax) && h.aspectY == uint8_t(ay), "aspect bytes differ");
  }
  if (!palette.empty()) {
    const std::size_t entries = std::size_t(1) << written;
    for (std::size_t i = 0; i < entries; ++i) {
      const uint8_t r = palette[3 * i], g = palette[3 * i + 1], b = palette[3 * i + 2];
      if (type0) {
        fuzz::Check(h.palette0.size() == entries, "palette size differs");
        fuzz::Check(h.palette0[i] == uint16_t((g & 0xF8) * 256 + (r & 0xF8) * 8 + (b & 0xF8) / 4),
                    "palette word differs");
      } else {
        const int bits = (palBits >= 1 && palBits <= 8) ? palBits : 8;
        fuzz::Check(h.palBits == bits && h.palette15.size() == entries, "palette width differs");
        const auto& e = h.palette15[i];
        fuzz::Check(e[0] == g >> (8 - bits) && e[1] == r >> (8 - bits) && e[2] == b >> (8 - bits),
                    "palette entry differs");
      }
    }
  }
  fuzz::Check(image.extraBytes == 0, "bytes after the end of the stream");
  if (ringCut) fuzz::Check(image.maxChainSteps <= ring - 1, "a chain longer than the ring allows");
  for (int yy = 0; yy < height; ++yy) {
    for (int xx = 0; xx < width; ++xx) {
      const uint32_t want = fuzz::StoredValue(layout, written, src.rows[std::size_t(yy)].data(), xx);
      const uint32_t got = image.pixels[std::size_t(yy) * std::size_t(width) + std::size_t(xx)];
      if (want != got)
        fuzz::Fail("pixel (" + std::to_string(xx) + "," + std::to_string(yy) + ") decodes as " +
                   std::to_string(got) + ", written " + std::to_string(want));
    }
  }
  return 0;
}
