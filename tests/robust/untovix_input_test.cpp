// untovix reads its PIC a window at a time: a file cut short, grown or
// overwritten after the first window has been read is decoded as the bytes
// stood when each was read, exactly as the same bytes held in memory whole
// would be, and ends with the decoder's message where they run out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/convert.h"
#include "app/unpic.h"
#include "app/print.h"
#include "app/texts.h"
#include "pic/pic_decode.h"
#include "robust/robust_util.h"
#include "support/test_support.h"

namespace tovix::test {
namespace {


// A TYPE 15 24-bit PIC of 640 × 480 pixels of noise (seed tells two apart):
// about 1 MB, more than three windows.
std::string NoisyPic(uint32_t seed) {
  TempDir dir;
  BmpSpec s;
  s.width = 640;
  s.height = 480;
  s.depth = 24;
  const auto px = [&](int x, int y) { return Mix(seed * 977u + uint32_t(y * 640 + x)) & 0xFFFFFF; };
  WriteFile(dir / "a.bmp", BmpFile(s, px));
  CaptureMessages quiet;
  EXPECT_EQ(ConvertFile(FileJob{dir / "a.bmp", dir / "A.PIC", RunSettings{.type0 = false}}), 0) << quiet.Text();
  return ReadFile(dir / "A.PIC");
}

// All that a decoding gives: each row decoded, then the end or the error.
struct Decoded {
  std::vector<std::vector<uint32_t>> rows;
  bool whole = false;
  Status error;
  std::size_t extraBytes = 0;
  bool operator==(const Decoded&) const = default;
};

void DecodeRows(pic::Decoder& dec, Decoded& d) {
  for (int y = 0; y < dec.header.height; ++y) {
    if (!pic::DecodeRow(dec, d.error)) return;
    d.rows.push_back(dec.row);
  }
  d.whole = pic::DecodeEnd(dec, d.extraBytes, d.error);
}

Decoded InMemory(const std::string& bytes) {
  Decoded d;
  pic::Decoder dec;
  if (pic::DecodeStart(dec, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d.error)) DecodeRows(dec, d);
  return d;
}

// What a decoding of the file as it becomes shows against the decoding of
// the file as it was.
enum class Outcome {
  kAsBefore,   // the same rows, end and extra bytes
  kGrown,      // the same rows, and the bytes added counted as extra
  kShortData,  // the rows up to where the bytes run out, then kPicShortData
  kNoEndByte,  // every row, then kPicNoEndByte
  kChanged,    // other rows: what was read after the change
};

struct ChangeCase {
  const char* what;
  // The file as it becomes once the first window is read, from the file as
  // it was and another PIC.
  std::function<std::string(const std::string& was, const std::string& other)> change;
  Outcome outcome;
  friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.what; }
};

constexpr std::size_t kWindow = untovix::Input::kWindowBytes;

const ChangeCase kChangeCases[] = {
    {"unchanged", [](const std::string& was, const std::string&) { return was; }, Outcome::kAsBefore},
    {"cut_inside_the_first_window", [](const std::string& was, const std::string&) { return was.substr(0, 100000); },
     Outcome::kShortData},
    {"cut_after_the_first_window", [](const std::string& was, const std::string&) { return was.substr(0, 400000); },
     Outcome::kShortData},
    {"cut_where_a_window_ends", [](const std::string& was, const std::string&) { return was.substr(0, 3 * kWindow); },
     Outcome::kShortData},
    {"cut_before_the_end_byte",
     [](const std::string& was, const std::string&) { return was.substr(0, was.size() - 1); }, Outcome::kNoEndByte},
    {"grown", [](const std::string& was, const std::string&) { return was + std::string(5000, 'Z'); },
     Outcome::kGrown},
    {"overwritten_by_another_picture",
     [](const std::string& was, const std::string& other) { return was.substr(0, 300000) + other.substr(300000); },
     Outcome::kChanged},
    {"zeros_past_the_first_window",
     [](const std::string& was, const std::string&) {
       std::string s = was;
       for (std::size_t i = kWindow + 1000; i < kWindow + 50000; ++i) s[i] = 0;
       return s;
     },
     Outcome::kChanged},
};

class UntovixInputChanged : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(UntovixInputChanged, DecodesTheBytesAsTheyWereRead) {
  const ChangeCase& c = GetParam();
  static const std::string was = NoisyPic(1), other = NoisyPic(2);
  ASSERT_GT(was.size(), 3 * kWindow + 1000);
  ASSERT_EQ(was.substr(0, 19), other.substr(0, 19)) << "the same header";
  TempDir dir;
  const std::string path = dir / "A.PIC";
  WriteFile(path, was);
  const std::string becomes = c.change(was, other);

  CaptureMessages quiet;
  untovix::Input in;
  ASSERT_TRUE(in.Open(path));
  ASSERT_EQ(in.Size(), kWindow) << "the first window is read at the open";
  // The file changes in place, through another stream, once the first
  // window is read.
  {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(becomes.data(), 1, becomes.size(), f), becomes.size());
    ASSERT_EQ(std::fclose(f), 0);
    std::filesystem::resize_file(path, becomes.size());
  }
  Decoded streamed;
  pic::Decoder dec;
  if (pic::DecodeStart(dec, in.Data(), in.Size(), streamed.error, &in)) DecodeRows(dec, streamed);
  EXPECT_FALSE(in.Broken());

  // The bytes as they were read: the first window as the file was, the rest
  // as it became.
  const std::string read = was.substr(0, kWindow) + (becomes.size() > kWindow ? becomes.substr(kWindow) : "");
  const Decoded held = InMemory(read);
  EXPECT_EQ(streamed.whole, held.whole);
  EXPECT_EQ(streamed.error, held.error);
  EXPECT_EQ(streamed.extraBytes, held.extraBytes);
  EXPECT_EQ(streamed.rows.size(), held.rows.size());
  EXPECT_TRUE(streamed == held) << "the same rows";

  const Decoded before = InMemory(was);
  ASSERT_TRUE(before.whole) << before.error;
  ASSERT_EQ(before.rows.size(), 480u);
  const auto rowsOfBefore = [&](std::size_t n) {
    return std::vector<std::vector<uint32_t>>(before.rows.begin(), before.rows.begin() + std::ptrdiff_t(n));
  };
  switch (c.outcome) {
    case Outcome::kAsBefore:
      EXPECT_TRUE(streamed == before);
      break;
    case Outcome::kGrown:
      EXPECT_TRUE(streamed.whole) << streamed.error;
      EXPECT_TRUE(streamed.rows == before.rows);
      EXPECT_EQ(streamed.extraBytes, 5000u);
      break;
    case Outcome::kShortData:
      EXPECT_FALSE(streamed.whole);
      EXPECT_EQ(streamed.error.message.id, MessageId::kPicShortData);
      EXPECT_LT(streamed.rows.size(), 480u);
      EXPECT_TRUE(streamed.rows == rowsOfBefore(streamed.rows.size()));
      break;
    case Outcome::kNoEndByte:
      EXPECT_FALSE(streamed.whole);
      EXPECT_EQ(streamed.error.message.id, MessageId::kPicNoEndByte);
      EXPECT_TRUE(streamed.rows == before.rows);
      break;
    case Outcome::kChanged:
      EXPECT_FALSE(streamed.rows.size() == 480u && streamed.rows == before.rows) << "the change was read";
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, UntovixInputChanged, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.what); });

// The same through the whole command: a PIC cut short after its first
// window gives the decoder's message about the file and leaves no BMP.
TEST(UntovixInputChanged, ACutFileLeavesNoBmp) {
  TempDir dir;
  const std::string pic = NoisyPic(3);
  WriteFile(dir / "A.PIC", pic.substr(0, 400000));
  const RunResult r = RunProgram(UNTOVIX_BIN, {"A"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(std::string("A.PIC: ") + kPicShortData), std::string::npos) << r.out;
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"A.PIC"});
}

}  // namespace
}  // namespace tovix::test
