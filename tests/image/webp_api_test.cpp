// The WebP library loaded by name on first use, in its two parts: what a
// load that fails reports, that a run maps the decoder only for a WebP file
// and the demuxer only for an animation, that a system without the demuxer
// still converts still images, and the programs' note of both.

#include "image/webp_api.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/test_support.h"

namespace tovix {
namespace {

const std::string kData = TOVIX_WEBP_DATA;

struct LoadCase {
  const char* what;
  const char* soname;
  bool demuxer;  // the demuxer's table, else the decoder's
  bool loads;
  const char* reason;  // a part of the loader's words when it fails
  friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.what; }
};

class WebpLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(WebpLoad, LoadsOrSaysWhy) {
  const LoadCase& c = GetParam();
  const char* failure = nullptr;
  bool loaded = false;
  bool working = false;  // an entry point called: the library's own version
  bool empty = false;    // nothing taken from a library that failed
  if (c.demuxer) {
    webp::DemuxApi api{};
    loaded = webp::LoadFrom(c.soname, api, failure);
    working = loaded && (api.GetDemuxVersion() >> 16) == 1;
    empty = api.DemuxInternal == nullptr;
  } else {
    webp::Api api{};
    loaded = webp::LoadFrom(c.soname, api, failure);
    working = loaded && (api.GetDecoderVersion() >> 16) == 1;
    empty = api.Decode == nullptr;
  }
  ASSERT_EQ(loaded, c.loads) << (failure ? failure : "");
  if (c.loads) {
    EXPECT_EQ(failure, nullptr);
    EXPECT_TRUE(working) << "version 1.x of the library";
  } else {
    ASSERT_NE(failure, nullptr);
    EXPECT_NE(std::string(failure).find(c.reason), std::string::npos) << failure;
    EXPECT_TRUE(empty);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, WebpLoad,
    ::testing::Values(LoadCase{"decoder", TOVIX_WEBP_SONAME, false, true, ""},
                      LoadCase{"demuxer", TOVIX_WEBP_SONAME_2, true, true, ""},
                      LoadCase{"no_such_file", "libwebp-not-installed.so.9", false, false, "libwebp-not-installed.so.9"},
                      // A library that is there but holds none of the entry points.
                      LoadCase{"not_the_decoder", "libz.so.1", false, false, "WebPGetDecoderVersion"},
                      // The decoder is not the demuxer.
                      LoadCase{"decoder_as_demuxer", TOVIX_WEBP_SONAME, true, false, "WebPGetDemuxVersion"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(WebpLibrary, IsLoadedOnceForEveryCaller) {
  const webp::Api* first = webp::Library();
  ASSERT_NE(first, nullptr) << webp::LoadFailure();
  EXPECT_EQ(webp::Library(), first);
  EXPECT_EQ(webp::LoadFailure(), nullptr);
  const webp::DemuxApi* demux = webp::DemuxLibrary();
  ASSERT_NE(demux, nullptr) << webp::DemuxLoadFailure();
  EXPECT_EQ(webp::DemuxLibrary(), demux);
}

// The dynamic loader's own account (LD_DEBUG=files) of the files a run maps.
struct MapCase {
  const char* what;
  const char* input;
  bool mapsDecoder, mapsDemuxer;
  friend void PrintTo(const MapCase& c, std::ostream* os) { *os << c.what; }
};

class WebpMaps : public ::testing::TestWithParam<MapCase> {};

TEST_P(WebpMaps, TheDecoderForAWebpAndTheDemuxerForAnAnimation) {
  const MapCase& c = GetParam();
  test::TempDir dir;
  const std::string input = *c.input ? kData + "/" + c.input : std::string(TOVIX_WEBP_DATA "/../png/rgb8.bmp");
  const test::RunResult r = test::RunProgram(
      "/bin/sh", {"-c", "LD_DEBUG=files exec \"$0\" \"$@\" 2>&1", TOVIX_BIN, "-e", "-ob.pic", input}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("file=libc.so.6"), std::string::npos) << "no account of the files mapped:\n" << r.out;
  EXPECT_EQ(r.out.find("file=" TOVIX_WEBP_SONAME) != std::string::npos, c.mapsDecoder) << r.out;
  EXPECT_EQ(r.out.find("file=" TOVIX_WEBP_SONAME_2) != std::string::npos, c.mapsDemuxer) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Runs, WebpMaps,
                         ::testing::Values(MapCase{"bmp", "", false, false}, MapCase{"still", "lossy_alpha.webp", true, false},
                                           MapCase{"animation", "anim_pil.webp", true, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// A system whose demuxer is not there (zlib under its name, found first
// through LD_LIBRARY_PATH): the animation is refused with the loader's
// words, which name what is missing, and the still image is converted.
TEST(WebpDemuxerMissing, RefusesTheAnimationAndConvertsTheStillImage) {
  test::TempDir dir;
  ASSERT_EQ(mkdir((dir / "lib").c_str(), 0755), 0);
  std::string zlib;
  {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
      const std::size_t slash = line.find('/');
      if (slash != std::string::npos && line.find("/libz.so") != std::string::npos) zlib = line.substr(slash);
    }
  }
  ASSERT_FALSE(zlib.empty()) << "the test program maps no zlib";
  ASSERT_EQ(symlink(zlib.c_str(), (dir / "lib/" TOVIX_WEBP_SONAME_2).c_str()), 0);
  for (const char* name : {"anim_pil.webp", "lossy.webp"}) test::WriteFile(dir / name, test::ReadFile(kData + "/" + name));
  const std::string withFake = "LD_LIBRARY_PATH=\"$PWD/lib\" exec \"$0\" \"$@\"";
  const test::RunResult r =
      test::RunProgram("/bin/sh", {"-c", withFake, TOVIX_BIN, "-e", "anim_pil.webp", "lossy.webp"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  const std::string refusal = "anim_pil.webp: " + test::Sjis("WebP入力でエラー発生(");
  const std::size_t at = r.out.find(refusal);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string reason = r.out.substr(at + refusal.size(), r.out.find('\n', at) - at - refusal.size());
  EXPECT_NE(reason.find("WebPGetDemuxVersion"), std::string::npos) << reason;
  EXPECT_FALSE(test::FileExists(dir / "anim_pil.PIC"));
  EXPECT_NE(r.out.find("[WEBP->PIC] lossy.webp -> lossy.PIC"), std::string::npos) << r.out;
  EXPECT_TRUE(test::FileExists(dir / "lossy.PIC"));
}

// The note that names the libraries loaded at run time holds both parts.
TEST(WebpDlopenNote, NamesBothPartsInTovix) {
  test::TempDir dir;
  const test::RunResult r = test::RunProgram(
      "/bin/sh", {"-c", "objcopy -O binary --only-section=.note.dlopen \"$0\" note.bin", TOVIX_BIN}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::string note = test::ReadFile(dir / "note.bin");
  EXPECT_NE(note.find("\"feature\":\"webp\""), std::string::npos);
  EXPECT_NE(note.find("\"soname\":[\"" TOVIX_WEBP_SONAME "\"]"), std::string::npos);
  EXPECT_NE(note.find("\"soname\":[\"" TOVIX_WEBP_SONAME_2 "\"]"), std::string::npos);
  EXPECT_NE(note.find("FDO"), std::string::npos);
}

}  // namespace
}  // namespace tovix
