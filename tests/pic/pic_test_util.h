// Helpers for the writer tests: bit strings, an in-memory row source and a
// one-call encoder into a temporary file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "pic/pic_writer.h"
#include "image/info.h"
#include "support/row_source.h"

namespace tovix::test {

// "0110 1" -> "01101": spaces are for the reader of the test only.
std::string Bits(std::string_view spaced);
// The bits of the bytes, most significant first.
std::string BitsOf(std::string_view bytes);
// Everything the writer has collected and not yet written: the bytes of buf,
// then the bits waiting in the accumulator.
std::string StreamBits(const pic::Writer& w);
// The bytes a stream of these bits ends as: seven 0 bits appended, only the
// whole bytes kept, then the closing 00 byte.
std::string PackStream(std::string_view spacedBits);
std::string Hex(std::string_view bytes);  // "01 78 41 C8"

// Rows held in memory, delivered one per GetLine call, top down.
using MemImage = RowSource;


struct PicArgs {
  int16_t depth = 8;
  int16_t type0 = 1;
  int16_t x = -1, y = -1;
  int16_t aspectX = 0, aspectY = 0;
  int16_t palBits = 0;
  const uint8_t* palette = nullptr;
  const char* comment = nullptr;
  const char* author = nullptr;
  long failAt = 0;  // nonzero: this allocation of pic::Encode and all later ones fail
                    // (the seam is reset afterwards); 0 leaves the seam alone
  int16_t debugLevel = 0;  // as -z gives it: 1 and up admit 4 and 12 bits as TYPE 15, 2 traces
};


struct Encoded {
  std::string file;      // the whole PIC file as written
  std::size_t header{};  // bytes before the pixel data
  std::string messages;  // everything printed while encoding
  long encodeAllocs{};   // allocations pic::Encode asked for
};

// What pic::Open is told by args of an image of width × height pixels: the
// description and the options.
image::Info WriterImageOf(const PicArgs& args, int16_t width, int16_t height);
pic::Options WriterOptionsOf(const PicArgs& args);

// pic::Open, pic::InitWrtCol, pic::Encode, the writer let go, into path; fails the test
// when pic::Open refuses or a step fails.
Encoded EncodeFile(const std::string& path, const PicArgs& args, MemImage& img);

}  // namespace tovix::test
