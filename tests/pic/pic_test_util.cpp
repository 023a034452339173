/*
 * Converts between bits, bytes and readable text, and runs the PIC writer once over an image in
 * memory. EncodeFile derives the description and the options from one PicArgs, then opens,
 * initialises, encodes and lets the writer go in that order, and gathers the results in an
 * Encoded. StreamBits looks into a writer that is still open, while PackStream builds the bytes to
 * compare a finished stream with.
 */
#include "pic/pic_test_util.h"
#include "app/report.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/convert.h"
#include "common/mem.h"
#include "support/test_support.h"
#include "support/writer_image.h"

namespace tovix::test {

std::string Bits(std::string_view spaced) {
  std::string s;
  for (char c : spaced) {
    if (c == '0' || c == '1') s += c;
  }
  return s;
}

std::string BitsOf(std::string_view bytes) {
  std::string s;
  for (char c : bytes) {
    for (int b = 7; b >= 0; --b) s += (uint8_t(c) >> b & 1) ? '1' : '0';
  }
  return s;
}

std::string StreamBits(const pic::Writer& w) {
  std::string s = BitsOf(std::string_view(reinterpret_cast<const char*>(w.buf.data()), w.bufFill));
  // bitsLeft counts the free bits of the accumulator, so 8 - bitsLeft bits wait at its low end:
  // with 5 free, bits 2 to 0 are read, with 8 free none.
  for (int b = 8 - w.bitsLeft - 1; b >= 0; --b) s += (w.bitAcc >> b & 1) ? '1' : '0';
  return s;
}

std::string PackStream(std::string_view spacedBits) {
  // "01101" becomes 12 bits, which give the byte 68 and then the closing 00. Eight bits become 15
  // and still give one byte, since the unfinished rest is dropped.
  std::string bits = Bits(spacedBits) + "0000000";
  std::string out;
  for (std::size_t i = 0; i + 8 <= bits.size(); i += 8) {
    out += char(std::stoi(bits.substr(i, 8), nullptr, 2));
  }
  out += '\0';
  return out;
}

std::string Hex(std::string_view bytes) {
  std::string s;
  char tmp[4];
  for (char c : bytes) {
    std::snprintf(tmp, sizeof tmp, "%02X", unsigned(uint8_t(c)));
    if (!s.empty()) s += ' ';
    s += tmp;
  }
  return s;
}

image::Info WriterImageOf(const PicArgs& a, int16_t width, int16_t height) {
  image::Info info = WriterImage(width, height, a.x, a.y);
  GivePalette(info, a.palette, a.depth);
  GiveComment(info, a.comment);
  GiveAuthor(info, a.author);
  return info;
}

pic::Options WriterOptionsOf(const PicArgs& a) {
  pic::Options options{.depth = a.depth, .type0 = a.type0 != 0, .palBits = a.palBits, .aspectX = a.aspectX,
                     .aspectY = a.aspectY, .reporter = &PrintingReporter()};
  SetDebugLevel(options, a.debugLevel);  // as the conversion sets it
  return options;
}

Encoded EncodeFile(const std::string& path, const PicArgs& a, MemImage& img) {
  Encoded e;
  CaptureMessages capture;
  const image::Info info = WriterImageOf(a, img.width, img.height);
  Opened<pic::Writer> opened = pic::Open(path, info, WriterOptionsOf(a));
  std::unique_ptr<pic::Writer> w = std::move(opened.record);
  if (!w) {
    ADD_FAILURE() << "pic::Open refused: " << capture.Text() << StatusText(opened.status);
    return e;
  }
  EXPECT_EQ(w->bitsLeft, 8) << "the pixel data of these depths start on a byte";
  e.header = w->bufFill;
  EXPECT_TRUE(pic::InitWrtCol(*w).ok());
  // Without failAt the seam is left as the caller set it.
  if (a.failAt) alloc_seam::FailAt(a.failAt, true);
  long before = alloc_seam::Count();
  EXPECT_TRUE(pic::Encode(*w, img).ok());
  e.encodeAllocs = alloc_seam::Count() - before;
  // All allocations from failAt on fail, so the seam must be reset before the messages and the
  // file are read into strings.
  if (a.failAt) alloc_seam::Reset();
  w.reset();
  EXPECT_EQ(img.next, img.rows.size()) << "every row is fetched once";
  e.messages = capture.Text();
  e.file = ReadFile(path);
  return e;
}

}  // namespace tovix::test
