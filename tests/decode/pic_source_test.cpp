// The decoder reading its file a window at a time through a pic::ByteSource:
// for every window size, from a byte on, the same rows, end, extra bytes
// and errors as with the whole file in memory, for PICs of every depth,
// whole, cut short at many places and with bytes after their end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/convert.h"
#include "pic/pic_decode.h"
#include "support/test_support.h"

namespace tovix {
namespace {

// The file's bytes handed out windowBytes at a time, each window a new
// block (the old one freed), so that a reader left on an old window reads
// freed memory, which the sanitizer build reports.
class StringSource final : public pic::ByteSource {
 public:
  StringSource(const std::string& file, std::size_t windowBytes) : file_(file), window_(windowBytes) {}

  // The first window.
  void Start(const uint8_t*& data, std::size_t& size) {
    pic::BitReader br;
    More(br, 0);
    data = br.data;
    size = br.size;
  }

  bool More(pic::BitReader& br, std::size_t keep) override {
    ++calls;
    if (next_ == file_.size()) return false;
    const std::size_t kept = br.size - keep;
    const std::size_t add = std::min(window_, file_.size() - next_);
    auto block = std::make_unique<uint8_t[]>(kept + add);
    if (kept) std::memcpy(block.get(), br.data + keep, kept);
    std::memcpy(block.get() + kept, file_.data() + next_, add);
    next_ += add;
    block_ = std::move(block);
    br.data = block_.get();
    br.size = kept + add;
    br.pos -= keep;
    br.base += keep;
    return true;
  }

  uint64_t Rest() override {
    const uint64_t rest = file_.size() - next_;
    next_ = file_.size();
    return rest;
  }

  int calls = 0;

 private:
  const std::string& file_;
  std::size_t window_;
  std::size_t next_ = 0;
  std::unique_ptr<uint8_t[]> block_;
};

struct Decoded {
  bool started = false;
  std::vector<std::vector<uint32_t>> rows;
  bool whole = false;
  Status error;
  std::size_t extraBytes = 0;
  int maxChainSteps = 0;
  bool operator==(const Decoded&) const = default;
};

// Decodes file whole in memory (windowBytes 0) or a window at a time.
Decoded Decode(const std::string& file, std::size_t windowBytes, int* sourceCalls = nullptr) {
  Decoded d;
  pic::Decoder dec;
  std::unique_ptr<StringSource> source;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(file.data());
  std::size_t size = file.size();
  if (windowBytes) {
    source = std::make_unique<StringSource>(file, windowBytes);
    source->Start(data, size);
  }
  d.started = pic::DecodeStart(dec, data, size, d.error, source.get());
  if (d.started) {
    for (int y = 0; y < dec.header.height; ++y) {
      if (!pic::DecodeRow(dec, d.error)) break;
      d.rows.push_back(dec.row);
    }
    if (int(d.rows.size()) == dec.header.height) d.whole = pic::DecodeEnd(dec, d.extraBytes, d.error);
  }
  d.maxChainSteps = dec.maxChainSteps;
  if (sourceCalls && source) *sourceCalls = source->calls;
  return d;
}

struct SourceCase {
  const char* name;
  const char* bmp;  // under the source tree
  int16_t type0, forceDepth;
  friend void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }
};

const SourceCase kSourceCases[] = {
    {"HouseType15Depth24", "examples/house.bmp", 0, 0},  {"HouseType0Depth16", "examples/house.bmp", 1, 0},
    {"HouseType0Depth15", "examples/house.bmp", 1, 15},  {"HouseType0Depth8", "examples/house8.bmp", 1, 0},
    {"HouseType15Depth8", "examples/house8.bmp", 0, 0},  {"HouseType0Depth4", "examples/house4.bmp", 1, 0},
    {"RoseType15Depth24", "tests/data/readers/rose24.bmp", 0, 0},
};

std::string MakePic(const SourceCase& c) {
  test::TempDir dir;
  test::WriteFile(dir / "in.bmp", test::ReadFile(std::string(TOVIX_SOURCE_DIR "/") + c.bmp));
  test::CaptureMessages quiet;
  EXPECT_EQ(ConvertFile(FileJob{dir / "in.bmp", dir / "OUT.PIC", RunSettings{.type0 = c.type0 != 0, .forceDepth = c.forceDepth}}),
            0)
      << quiet.Text();
  return test::ReadFile(dir / "OUT.PIC");
}

class PicSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(PicSource, EveryWindowSizeDecodesAsTheWholeFile) {
  const std::string pic = MakePic(GetParam());
  ASSERT_GT(pic.size(), 100u);
  const Decoded whole = Decode(pic, 0);
  ASSERT_TRUE(whole.whole) << whole.error;
  for (const std::size_t window : {1, 2, 3, 7, 8, 9, 15, 16, 17, 64, 1000, 4096, 1 << 20}) {
    SCOPED_TRACE("window of " + std::to_string(window) + " bytes");
    int calls = 0;
    const Decoded got = Decode(pic, window, &calls);
    EXPECT_TRUE(got == whole) << got.started << " rows " << got.rows.size() << "/" << whole.rows.size() << " "
                              << got.whole << " " << got.error << " extra " << got.extraBytes << " steps "
                              << got.maxChainSteps << "/" << whole.maxChainSteps;
    if (window < pic.size()) {
      EXPECT_GE(calls, int(pic.size() / window)) << "read a window at a time";
    }
  }
}

// Cut short at a spread of places, from inside the header to the end byte,
// and followed by bytes past its end: the same rows and the same error.
TEST_P(PicSource, CutAndLengthenedFilesGiveTheSameErrors) {
  const std::string pic = MakePic(GetParam());
  std::vector<std::string> files;
  for (std::size_t n = 0; n < pic.size(); n += 1 + pic.size() / 37) files.push_back(pic.substr(0, n));
  files.push_back(pic.substr(0, pic.size() - 1));
  files.push_back(pic + std::string(300, '\0'));
  files.push_back(pic + "\x1A");
  for (const std::string& file : files) {
    SCOPED_TRACE(std::to_string(file.size()) + " bytes of " + std::to_string(pic.size()));
    const Decoded whole = Decode(file, 0);
    for (const std::size_t window : {1, 8, 13, 256}) {
      SCOPED_TRACE("window of " + std::to_string(window) + " bytes");
      EXPECT_TRUE(Decode(file, window) == whole) << whole.error;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pics, PicSource, ::testing::ValuesIn(kSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovix
