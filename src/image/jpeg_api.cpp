/*
 * Resolves the libjpeg decompression calls by name into a table of function pointers, shared
 * through Library() and loaded on first use, or filled separately for a caller through LoadFrom().
 */
#include "image/jpeg_api.h"

#include "image/codec_library.h"

namespace tovix::jpeg {

namespace {

using image::Put;

// jpeg_CreateDecompress is the function behind the header's jpeg_create_decompress macro, which
// adds the library version and struct size; a caller going through the table must pass both
// itself.
constexpr image::EntryPoint<Api> kEntryPoints[] = {
    {"jpeg_std_error", Put<Api, &Api::std_error>},
    {"jpeg_CreateDecompress", Put<Api, &Api::create_decompress>},
    {"jpeg_destroy_decompress", Put<Api, &Api::destroy_decompress>},
    {"jpeg_save_markers", Put<Api, &Api::save_markers>},
    {"jpeg_read_header", Put<Api, &Api::read_header>},
    {"jpeg_start_decompress", Put<Api, &Api::start_decompress>},
    {"jpeg_read_scanlines", Put<Api, &Api::read_scanlines>},
    {"jpeg_has_multiple_scans", Put<Api, &Api::has_multiple_scans>},
    {"jpeg_resync_to_restart", Put<Api, &Api::resync_to_restart>},
};

image::LazyLibrary<Api> g_library(TOVIX_JPEG_SONAME, kEntryPoints);

// Nothing in the code refers to the note; the macro's gnu::used keeps it in the object all the
// same.
TOVIX_DLOPEN_NOTE(kJpegNote, "[{\"feature\":\"jpeg\",\"description\":\"JPEG images: tovix reads "
                             "them\",\"priority\":\"recommended\",\"soname\":[\"" TOVIX_JPEG_SONAME "\"]}]");

}  // namespace

bool LoadFrom(const char* soname, Api& api, const char*& failure) {
  return image::LoadFrom<Api>(soname, kEntryPoints, api, failure);
}

const Api* Library() { return g_library.Get(); }

const char* LoadFailure() { return g_library.Failure(); }

}  // namespace tovix::jpeg
