// The JPEG library loaded by name on first use: what a load that fails
// reports, that tovix maps the library only for a JPEG, that a system
// without it refuses the JPEGs alone, and the ELF note that names it.

#include "image/jpeg_api.h"

#include <gtest/gtest.h>
#include <jerror.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/test_support.h"

namespace tovix {
namespace {

const std::string kData = TOVIX_JPEG_DATA;

struct LoadCase {
  const char* what;
  const char* soname;
  bool loads;
  const char* reason;  // a part of the loader's words when it fails
  friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.what; }
};

class JpegLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(JpegLoad, LoadsOrSaysWhy) {
  const LoadCase& c = GetParam();
  jpeg::Api api{};
  const char* failure = nullptr;
  const bool loaded = jpeg::LoadFrom(c.soname, api, failure);
  ASSERT_EQ(loaded, c.loads) << (failure ? failure : "");
  if (c.loads) {
    EXPECT_EQ(failure, nullptr);
    ASSERT_NE(api.std_error, nullptr);
    ASSERT_NE(api.read_scanlines, nullptr);
    // An entry point that works: the library's own words for a code.
    jpeg_error_mgr err{};
    api.std_error(&err);
    EXPECT_STREQ(err.jpeg_message_table[JERR_BAD_PRECISION], "Unsupported JPEG data precision %d");
  } else {
    ASSERT_NE(failure, nullptr);
    EXPECT_NE(std::string(failure).find(c.reason), std::string::npos) << failure;
    EXPECT_EQ(api.std_error, nullptr) << "nothing taken from a library that failed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, JpegLoad,
    ::testing::Values(LoadCase{"the_library", TOVIX_JPEG_SONAME, true, ""},
                      LoadCase{"no_such_file", "libjpeg-not-installed.so.9", false, "libjpeg-not-installed.so.9"},
                      // A library that is there but holds none of the entry points.
                      LoadCase{"not_the_library", "libz.so.1", false, "jpeg_std_error"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(JpegLibrary, IsLoadedOnceForEveryCaller) {
  const jpeg::Api* first = jpeg::Library();
  ASSERT_NE(first, nullptr) << jpeg::LoadFailure();
  EXPECT_EQ(jpeg::Library(), first);
  EXPECT_EQ(jpeg::LoadFailure(), nullptr);
}

// The dynamic loader's own account (LD_DEBUG=files) of the files a run
// maps: the JPEG library only for a run that reads a JPEG.
TEST(JpegLibrary, IsMappedOnlyForAJpeg) {
  for (const char* input : {"baseline420.bmp", "baseline420.jpg"}) {
    SCOPED_TRACE(input);
    test::TempDir dir;
    const test::RunResult r = test::RunProgram(
        "/bin/sh", {"-c", "LD_DEBUG=files exec \"$0\" \"$@\" 2>&1", TOVIX_BIN, "-ob.pic", kData + "/" + input},
        dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("file=libc.so.6"), std::string::npos) << "no account of the files mapped:\n" << r.out;
    const bool jpeg = std::string(input).ends_with(".jpg");
    EXPECT_EQ(r.out.find("file=" TOVIX_JPEG_SONAME) != std::string::npos, jpeg) << r.out;
  }
}

// The file of a library this test program has loaded, from its maps.
std::string LoadedFile(const std::string& prefix) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (path.substr(path.rfind('/') + 1).rfind(prefix, 0) == 0) return path;
  }
  return {};
}

// A system whose libjpeg.so.62 is not the JPEG library (here zlib under
// that name, found first through LD_LIBRARY_PATH): each JPEG is refused
// with the loader's reason, nothing is made for it, and the other files
// are converted.
TEST(JpegLibraryMissing, RefusesEachJpegAndConvertsTheRest) {
  const std::string zlib = LoadedFile("libz.so");
  ASSERT_FALSE(zlib.empty()) << "the test program maps no zlib";
  test::TempDir dir;
  ASSERT_EQ(mkdir((dir / "lib").c_str(), 0755), 0);
  ASSERT_EQ(symlink(zlib.c_str(), (dir / "lib/" TOVIX_JPEG_SONAME).c_str()), 0);
  for (const char* name : {"grey.jpg", "grey.bmp"}) test::WriteFile(dir / name, test::ReadFile(kData + "/" + name));
  const test::RunResult r = test::RunProgram(
      "/bin/sh", {"-c", "LD_LIBRARY_PATH=\"$PWD/lib\" exec \"$0\" \"$@\"", TOVIX_BIN, "grey.jpg", "grey.bmp"},
      dir.path());
  EXPECT_EQ(r.exitCode, 1);
  const std::string refusal = "grey.jpg: " + test::Sjis("JPEG入力でエラー発生(");
  const std::size_t at = r.out.find(refusal);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string reason = r.out.substr(at + refusal.size(), r.out.find('\n', at) - at - refusal.size());
  EXPECT_NE(reason.find("jpeg_std_error"), std::string::npos) << reason;
  EXPECT_NE(r.out.find("[BMP->PIC] grey.bmp -> grey.PIC"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[JPG->PIC]"), std::string::npos) << r.out;
  EXPECT_TRUE(test::FileExists(dir / "grey.PIC"));
  EXPECT_EQ(test::ListDir(dir.path()).size(), 4u) << "grey.jpg, grey.bmp, grey.PIC and lib/";
}

// tovix names the library it loads at run time where packaging tools look
// for it: an ELF note of owner "FDO", type 0x407c0c0a, whose JSON holds the
// file name the loader asks for.
TEST(JpegDlopenNote, NamesTheLibrary) {
  test::TempDir dir;
  const test::RunResult r = test::RunProgram(
      "/bin/sh", {"-c", "objcopy -O binary --only-section=.note.dlopen \"$0\" note.bin", TOVIX_BIN}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::string notes = test::ReadFile(dir / "note.bin");
  // The notes one after the other, each padded to 4 bytes.
  auto word = [&](std::size_t at) {
    return uint32_t(uint8_t(notes[at])) | uint32_t(uint8_t(notes[at + 1])) << 8 |
           uint32_t(uint8_t(notes[at + 2])) << 16 | uint32_t(uint8_t(notes[at + 3])) << 24;
  };
  bool found = false;
  for (std::size_t at = 0; at + 16 <= notes.size();) {
    const uint32_t owner = word(at), size = word(at + 4);
    EXPECT_EQ(owner, 4u);
    EXPECT_EQ(word(at + 8), 0x407c0c0au);
    EXPECT_EQ(notes.substr(at + 12, 4), std::string("FDO\0", 4));
    const std::string json = notes.substr(at + 16, size);
    if (json.find("\"feature\":\"jpeg\"") != std::string::npos) {
      found = true;
      EXPECT_NE(json.find("\"soname\":[\"" TOVIX_JPEG_SONAME "\"]"), std::string::npos) << json;
    }
    at += 16 + ((size + 3) & ~3u);
  }
  EXPECT_TRUE(found) << "no note of the JPEG library";
}

}  // namespace
}  // namespace tovix
