#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file_open.h"
#include "common/mem.h"
#include "readers/bmp_reader.h"
#include "readers/djp_reader.h"
#include "readers/pmt_reader.h"
#include "readers/reader_io.h"
#include "readers/reader_test_util.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Bytes;

struct Getters {
  const char* reader;
  uint8_t (*getByte)(std::FILE*);
  uint16_t (*getWord)(std::FILE*);
  uint32_t (*getDword)(std::FILE*);  // null: the reader has none
};

void PrintTo(const Getters& g, std::ostream* os) { *os << g.reader; }

class ByteGetters : public ::testing::TestWithParam<Getters> {
 protected:
  FilePtr Open(const std::string& bytes) {
    test::WriteFile(dir_ / "f", bytes);
    FilePtr fp;
    EXPECT_TRUE(FileOpen(fp, dir_ / "f", "rb").ok());
    return fp;
  }
  test::TempDir dir_;
};

TEST_P(ByteGetters, ReadLittleEndian) {
  const Getters& g = GetParam();
  FilePtr fp = Open(Bytes({0xFF, 0x34, 0x12, 0xFE, 0xFF, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(g.getByte(fp.get()), 0xFF);
  EXPECT_EQ(g.getWord(fp.get()), 0x1234);
  EXPECT_EQ(g.getWord(fp.get()), 0xFFFE);
  if (g.getDword) {
    EXPECT_EQ(g.getDword(fp.get()), 0x12345678u);
    EXPECT_EQ(g.getDword(fp.get()), 0xFFFFFFFFu);
  }
}

// Past the end of the file every byte reads as 0; the stream's end indicator
// tells the reader, which prints nothing and goes on.
TEST_P(ByteGetters, EndOfFileReadsAsZerosAndIsLeftToTheStream) {
  const Getters& g = GetParam();
  for (int available = 0; available <= 4; ++available) {
    SCOPED_TRACE(std::to_string(available) + " bytes there");
    FilePtr fp = Open(std::string(std::size_t(available), '\x01'));
    ASSERT_NE(fp, nullptr);
    test::CaptureMessages capture;
    uint32_t got = 0;
    std::optional<int> code = test::CatchExit([&] {
      if (g.getDword) {
        got = g.getDword(fp.get());
      } else {
        got = g.getWord(fp.get());
        got |= uint32_t(g.getWord(fp.get())) << 16;
      }
    });
    EXPECT_EQ(code, std::nullopt);
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(got, 0x01010101u & (available == 4 ? 0xFFFFFFFFu : (1u << (8 * available)) - 1));
    EXPECT_EQ(std::feof(fp.get()) != 0, available < 4) << "only a read past the end sets the indicator";
    EXPECT_EQ(g.getByte(fp.get()), 0);
    EXPECT_NE(std::feof(fp.get()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, ByteGetters,
                         ::testing::Values(Getters{"BMP", bmp::GetByte, bmp::GetWord, bmp::GetDword},
                                           Getters{"PMT", pmt::GetByte, pmt::GetWord, pmt::GetDword},
                                           Getters{"DJP", djp::GetByte, djp::GetWord, nullptr}));

}  // namespace
}  // namespace tovix

namespace tovix {
namespace {

// Red and green trade places in every pixel, and nothing past the row is
// touched, for every length around the sixteen- and five-pixel steps.
// Into a buffer of its own, and where the pixels lie (the PNG reader's rows
// kept by the writer).
TEST(RgbToGrb, SwapsRedAndGreenOfEveryPixelAndNoMore) {
  for (bool inPlace : {false, true}) {
    for (int count = 0; count <= 70; ++count) {
      SCOPED_TRACE((inPlace ? "in place, count " : "count ") + std::to_string(count));
      std::vector<uint8_t> rgb(std::size_t(count) * 3 + 16);
      for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 37 + 11);
      std::vector<uint8_t> grb(rgb.size(), 0xEE);
      if (inPlace) grb = rgb;
      RgbToGrb(inPlace ? grb.data() : rgb.data(), grb.data(), count);
      for (int p = 0; p < count; ++p) {
        const std::size_t at = std::size_t(p) * 3;
        ASSERT_EQ(grb[at], rgb[at + 1]) << "pixel " << p;
        ASSERT_EQ(grb[at + 1], rgb[at]) << "pixel " << p;
        ASSERT_EQ(grb[at + 2], rgb[at + 2]) << "pixel " << p;
      }
      for (std::size_t i = std::size_t(count) * 3; i < grb.size(); ++i)
        ASSERT_EQ(grb[i], inPlace ? rgb[i] : 0xEE) << "byte " << i << " past the row";
    }
  }
}

}  // namespace
}  // namespace tovix
