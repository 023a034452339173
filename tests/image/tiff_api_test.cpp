// The TIFF library loaded by name on first use: what a load that fails
// reports, that tovix maps the library only for a TIFF, that a system
// without it refuses each TIFF with the loader's words and converts the
// rest, and that the programs' ELF note names it.

#include "image/tiff_api.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

class TiffLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(TiffLoad, LoadsOrSaysWhy) {
  const LoadCase& c = GetParam();
  tiff::Api api{};
  const char* failure = nullptr;
  const bool loaded = tiff::LoadFrom(c.soname, api, failure);
  ASSERT_EQ(loaded, c.loads) << (failure ? failure : "");
  if (c.loads) {
    EXPECT_EQ(failure, nullptr);
    ASSERT_NE(api.GetVersion, nullptr);
    ASSERT_NE(api.ReadRGBATileExt, nullptr);
    // An entry point that works: the library names itself, at the version
    // whose open options the reader uses.
    EXPECT_EQ(std::string(api.GetVersion()).rfind("LIBTIFF, Version 4.", 0), 0u) << api.GetVersion();
  } else {
    ASSERT_NE(failure, nullptr);
    EXPECT_NE(std::string(failure).find(c.reason), std::string::npos) << failure;
    EXPECT_EQ(api.ClientOpenExt, nullptr) << "nothing taken from a library that failed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, TiffLoad,
    ::testing::Values(LoadCase{"the_library", TOVIX_TIFF_SONAME, true, ""},
                      LoadCase{"no_such_file", "libtiff-not-installed.so.9", false, "libtiff-not-installed.so.9"},
                      // A library that is there but holds none of the entry points.
                      LoadCase{"not_the_library", "libz.so.1", false, "TIFFGetVersion"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(TiffLibrary, IsLoadedOnceForEveryCaller) {
  const tiff::Api* first = tiff::Library();
  ASSERT_NE(first, nullptr) << tiff::LoadFailure();
  EXPECT_EQ(tiff::Library(), first);
  EXPECT_EQ(tiff::LoadFailure(), nullptr);
}

const std::string kData = TOVIX_TIFF_DATA;

// The dynamic loader's own account (LD_DEBUG=files) of the files a run maps.
TEST(TiffProgramMaps, TheTiffLibraryOnlyForATiff) {
  for (const char* input : {"rgb8.bmp", "rgb8.tif"}) {
    SCOPED_TRACE(input);
    test::TempDir dir;
    const test::RunResult r = test::RunProgram(
        "/bin/sh", {"-c", "LD_DEBUG=files exec \"$0\" \"$@\" 2>&1", TOVIX_BIN, "-ob.pic", kData + "/" + input},
        dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("file=libc.so.6"), std::string::npos) << "no account of the files mapped:\n" << r.out;
    EXPECT_EQ(r.out.find("file=" TOVIX_TIFF_SONAME) != std::string::npos, std::string(input).ends_with(".tif"))
        << r.out;
  }
}

// A system whose libtiff.so.6 is not the TIFF library (here zlib under that
// name, found first through LD_LIBRARY_PATH): each TIFF is refused with the
// loader's reason, nothing is made for it, and the other files are
// converted.
TEST(TiffLibraryMissing, RefusesEachTiffAndConvertsTheRest) {
  test::TempDir dir;
  ASSERT_EQ(mkdir((dir / "lib").c_str(), 0755), 0);
  const char* zlib = "/lib/x86_64-linux-gnu/libz.so.1";
  if (access(zlib, R_OK) != 0) zlib = "/usr/lib/x86_64-linux-gnu/libz.so.1";
  ASSERT_EQ(symlink(zlib, (dir / "lib/" TOVIX_TIFF_SONAME).c_str()), 0);
  for (const char* name : {"rgb8.tif", "rgb8.bmp"}) test::WriteFile(dir / name, test::ReadFile(kData + "/" + name));
  const test::RunResult r = test::RunProgram(
      "/bin/sh", {"-c", "LD_LIBRARY_PATH=\"$PWD/lib\" exec \"$0\" \"$@\"", TOVIX_BIN, "rgb8.tif", "rgb8.bmp"},
      dir.path());
  EXPECT_EQ(r.exitCode, 1);
  const std::string refusal = "rgb8.tif: " + test::Sjis("TIFF入力でエラー発生(");
  const std::size_t at = r.out.find(refusal);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string reason = r.out.substr(at + refusal.size(), r.out.find('\n', at) - at - refusal.size());
  EXPECT_NE(reason.find("TIFFGetVersion"), std::string::npos) << reason;
  EXPECT_NE(r.out.find("[BMP->PIC] rgb8.bmp -> rgb8.PIC"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[TIF->PIC]"), std::string::npos) << r.out;
  EXPECT_TRUE(test::FileExists(dir / "rgb8.PIC"));
}

// tovix names the TIFF library in its ELF note, as it does the PNG library.
TEST(TiffDlopenNote, NamesTheLibraryInTovix) {
  test::TempDir dir;
  const test::RunResult r = test::RunProgram(
      "/bin/sh", {"-c", "objcopy -O binary --only-section=.note.dlopen \"$0\" note.bin", TOVIX_BIN}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::string note = test::ReadFile(dir / "note.bin");
  EXPECT_NE(note.find("\"feature\":\"tiff\""), std::string::npos) << note;
  EXPECT_NE(note.find("\"soname\":[\"" TOVIX_TIFF_SONAME "\"]"), std::string::npos) << note;
}

}  // namespace
}  // namespace tovix
