// The PNG library loaded by name on first use: what a load that fails
// reports, and that the programs map the library only for a PNG.

#include "image/png_api.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_support.h"

namespace tovix {
namespace {

struct LoadCase {
  const char* what;
  const char* soname;
  bool loads;
  const char* reason;  // a part of the loader's words when it fails
  friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.what; }
};

class PngLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PngLoad, LoadsOrSaysWhy) {
  const LoadCase& c = GetParam();
  png::Api api{};
  const char* failure = nullptr;
  const bool loaded = png::LoadFrom(c.soname, api, failure);
  ASSERT_EQ(loaded, c.loads) << (failure ? failure : "");
  if (c.loads) {
    EXPECT_EQ(failure, nullptr);
    ASSERT_NE(api.strerror, nullptr);
    ASSERT_NE(api.encode_row, nullptr);
    // An entry point that works: the library's own text for a code.
    EXPECT_STREQ(api.strerror(SPNG_EMEM), "out of memory");
  } else {
    ASSERT_NE(failure, nullptr);
    EXPECT_NE(std::string(failure).find(c.reason), std::string::npos) << failure;
    EXPECT_EQ(api.ctx_new2, nullptr) << "nothing taken from a library that failed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PngLoad,
    ::testing::Values(LoadCase{"the_library", TOVIX_SPNG_SONAME, true, ""},
                      LoadCase{"no_such_file", "libspng-not-installed.so.9", false, "libspng-not-installed.so.9"},
                      // A library that is there but holds none of the entry points.
                      LoadCase{"not_the_library", "libz.so.1", false, "spng_ctx_new2"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(PngLibrary, IsLoadedOnceForEveryCaller) {
  const png::Api* first = png::Library();
  ASSERT_NE(first, nullptr) << png::LoadFailure();
  EXPECT_EQ(png::Library(), first);
  EXPECT_EQ(png::LoadFailure(), nullptr);
}

// The dynamic loader's own account (LD_DEBUG=files) of the files a run
// maps: the PNG library and its zlib only for a run that reads or writes a
// PNG.
struct MapCase {
  const char* what;
  const char* program;
  const char* input;   // in the fixtures folder, or "" for a PIC made first
  const char* option;  // an option before the file, or ""
  bool mapsLibrary;
  friend void PrintTo(const MapCase& c, std::ostream* os) { *os << c.what; }
};

class ProgramMaps : public ::testing::TestWithParam<MapCase> {};

TEST_P(ProgramMaps, ThePngLibraryOnlyForAPng) {
  const MapCase& c = GetParam();
  test::TempDir dir;
  std::string input;
  if (*c.input) {
    input = std::string(TOVIX_PNG_DATA) + "/" + c.input;
  } else {
    const test::RunResult made = test::RunTovix({"-e", "-oa.pic", std::string(TOVIX_PNG_DATA) + "/rgb8.bmp"}, dir.path());
    ASSERT_EQ(made.exitCode, 0) << made.out;
    input = dir / "a.pic";
  }
  std::vector<std::string> args = {"-c", "LD_DEBUG=files exec \"$0\" \"$@\" 2>&1", c.program};
  if (*c.option) args.push_back(c.option);
  if (std::string(c.program) == TOVIX_BIN) args.push_back("-ob.pic");
  args.push_back(input);
  const test::RunResult r = test::RunProgram("/bin/sh", args, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("file=libc.so.6"), std::string::npos) << "no account of the files mapped:\n" << r.out;
  EXPECT_EQ(r.out.find("file=" TOVIX_SPNG_SONAME) != std::string::npos, c.mapsLibrary) << r.out;
  EXPECT_EQ(r.out.find("file=libz.so") != std::string::npos, c.mapsLibrary) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Runs, ProgramMaps,
                         ::testing::Values(MapCase{"tovix_bmp", TOVIX_BIN, "rgb8.bmp", "", false},
                                           MapCase{"tovix_png", TOVIX_BIN, "rgb8.png", "", true},
                                           MapCase{"untovix_bmp", UNTOVIX_BIN, "", "", false},
                                           MapCase{"untovix_png", UNTOVIX_BIN, "", "-p", true}),
                         [](const auto& info) { return std::string(info.param.what); });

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

// A system whose libspng.so.0 is not the PNG library (here zlib under that
// name, found first through LD_LIBRARY_PATH): each PNG is refused with the
// loader's reason, nothing is made for it, and the other files are
// converted; untovix -p says so and makes nothing.
TEST(PngLibraryMissing, RefusesEachPngAndConvertsTheRest) {
  const std::string zlib = LoadedFile("libz.so");
  ASSERT_FALSE(zlib.empty()) << "the test program maps no zlib";
  test::TempDir dir;
  ASSERT_EQ(mkdir((dir / "lib").c_str(), 0755), 0);
  ASSERT_EQ(symlink(zlib.c_str(), (dir / "lib/" TOVIX_SPNG_SONAME).c_str()), 0);
  const std::string data = TOVIX_PNG_DATA;
  for (const char* name : {"rgb8.png", "rgb8.bmp"}) test::WriteFile(dir / name, test::ReadFile(data + "/" + name));
  const std::string withFake = "LD_LIBRARY_PATH=\"$PWD/lib\" exec \"$0\" \"$@\"";

  const test::RunResult r = test::RunProgram("/bin/sh", {"-c", withFake, TOVIX_BIN, "rgb8.png", "rgb8.bmp"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  const std::string refusal = "rgb8.png: " + test::Sjis("PNG入力でエラー発生(");
  const std::size_t at = r.out.find(refusal);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string reason = r.out.substr(at + refusal.size(), r.out.find('\n', at) - at - refusal.size());
  EXPECT_NE(reason.find("spng_ctx_new2"), std::string::npos) << reason;
  EXPECT_NE(r.out.find("[BMP->PIC] rgb8.bmp -> rgb8.PIC"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[PNG->PIC]"), std::string::npos) << r.out;
  EXPECT_TRUE(test::FileExists(dir / "rgb8.PIC"));

  // The BMP's PIC, as the PNG's would have been: untovix -p on it.
  ASSERT_EQ(rename((dir / "rgb8.PIC").c_str(), (dir / "x.pic").c_str()), 0);
  const test::RunResult u = test::RunProgram("/bin/sh", {"-c", withFake, UNTOVIX_BIN, "-p", "x.pic"}, dir.path());
  EXPECT_EQ(u.exitCode, 1);
  EXPECT_NE(u.out.find("x.PNG " + test::Sjis("を PNG にできません(")), std::string::npos) << u.out;
  EXPECT_FALSE(test::FileExists(dir / "x.PNG"));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tovix-"), std::string::npos) << entry.path();
}

// The programs name the libraries they load at run time where packaging
// tools look for them: ELF notes of owner "FDO", type 0x407c0c0a, each a
// JSON text; one of them holds the file name the PNG loader asks for.
TEST(DlopenNote, NamesTheLibraryInBothPrograms) {
  for (const char* program : {TOVIX_BIN, UNTOVIX_BIN}) {
    SCOPED_TRACE(program);
    test::TempDir dir;
    const test::RunResult r = test::RunProgram(
        "/bin/sh", {"-c", "objcopy -O binary --only-section=.note.dlopen \"$0\" note.bin", program}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string notes = test::ReadFile(dir / "note.bin");
    auto word = [&](std::size_t at) {
      return uint32_t(uint8_t(notes[at])) | uint32_t(uint8_t(notes[at + 1])) << 8 |
             uint32_t(uint8_t(notes[at + 2])) << 16 | uint32_t(uint8_t(notes[at + 3])) << 24;
    };
    auto padded = [](std::size_t n) { return (n + 3) / 4 * 4; };
    int found = 0, count = 0;
    for (std::size_t at = 0; at + 12 <= notes.size();) {
      const std::size_t nameSize = word(at), descSize = word(at + 4);
      ASSERT_EQ(nameSize, 4u) << "the owner's size, note " << count;
      EXPECT_EQ(word(at + 8), 0x407c0c0au);
      EXPECT_EQ(notes.substr(at + 12, 4), std::string("FDO\0", 4));
      ASSERT_LE(at + 16 + descSize, notes.size()) << "a note past the section's end";
      const std::string json = notes.substr(at + 16, descSize);
      EXPECT_EQ(json.back(), '\0');
      EXPECT_EQ(json.front(), '[');
      if (json.find("\"soname\":[\"" TOVIX_SPNG_SONAME "\"]") != std::string::npos &&
          json.find("\"feature\":\"png\"") != std::string::npos)
        ++found;
      ++count;
      at += 16 + padded(descSize);
    }
    EXPECT_GE(count, 1) << "no note";
    EXPECT_EQ(found, 1) << "the PNG library's note, once";
  }
}

}  // namespace
}  // namespace tovix
