#include "readers/reader_io.h"

#include <cstring>

#include "common/exit.h"
#include "common/mem.h"
#include "common/messages.h"

namespace tovix {

uint8_t GetByteOrExit(std::FILE* fp, const char* message) {
  int c = std::fgetc(fp);
  if (c == EOF) {
    Print("%s", message);
    ExitProgram(1);
  }
  return uint8_t(c);
}

uint16_t GetWordOrExit(std::FILE* fp, const char* message) {
  uint16_t lo = GetByteOrExit(fp, message);
  uint16_t hi = GetByteOrExit(fp, message);
  return uint16_t(lo | hi << 8);
}

uint32_t GetDwordOrExit(std::FILE* fp, const char* message) {
  uint32_t lo = GetWordOrExit(fp, message);
  uint32_t hi = GetWordOrExit(fp, message);
  return lo | hi << 16;
}

std::size_t ReadRow(std::FILE* fp, uint8_t* dst, std::size_t size) {
  std::size_t got = std::fread(dst, 1, size, fp);
  if (got < size) std::memset(dst + got, 0, size - got);
  return got;
}

void RgbToGrb(const uint8_t* rgb, uint8_t* grb, int count) {
  for (int i = 0; i < count; ++i, rgb += 3, grb += 3) {
    grb[0] = rgb[1];
    grb[1] = rgb[0];
    grb[2] = rgb[2];
  }
}

void GiveStreamBuffer(std::FILE* fp, std::vector<uint8_t>& buf) {
  buf = PlainAlloc(kStreamBufSize);
  if (buf.empty()) return;
  if (std::setvbuf(fp, reinterpret_cast<char*>(buf.data()), _IOFBF, buf.size()) != 0) Release(buf);
}

}  // namespace tovix
