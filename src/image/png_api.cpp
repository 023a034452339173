/*
 * Gives access to libspng's decoding and encoding calls through one struct of function pointers.
 * Library() has the shared instance load itself once and returns the same pointer from then on,
 * and LoadFailure() reads the reason that load left behind. LoadFrom() runs the same table against
 * a library name the caller chooses and leaves the shared instance alone.
 */
#include "image/png_api.h"

#include "image/codec_library.h"

namespace tovix::png {

namespace {

using image::Put;

// Reading and writing share this table, and loading is all or nothing: if only spng_encode_row,
// the last entry, were missing, the addresses already found would be dropped, the library closed,
// and PNG reading refused as well.
constexpr image::EntryPoint<Api> kEntryPoints[] = {
    {"spng_ctx_new2", Put<Api, &Api::ctx_new2>},
    {"spng_ctx_free", Put<Api, &Api::ctx_free>},
    {"spng_strerror", Put<Api, &Api::strerror>},
    {"spng_set_crc_action", Put<Api, &Api::set_crc_action>},
    {"spng_set_chunk_limits", Put<Api, &Api::set_chunk_limits>},
    {"spng_set_option", Put<Api, &Api::set_option>},
    {"spng_set_png_file", Put<Api, &Api::set_png_file>},
    {"spng_set_png_stream", Put<Api, &Api::set_png_stream>},
    {"spng_get_ihdr", Put<Api, &Api::get_ihdr>},
    {"spng_get_plte", Put<Api, &Api::get_plte>},
    {"spng_get_trns", Put<Api, &Api::get_trns>},
    {"spng_get_bkgd", Put<Api, &Api::get_bkgd>},
    {"spng_get_phys", Put<Api, &Api::get_phys>},
    {"spng_get_offs", Put<Api, &Api::get_offs>},
    {"spng_get_text", Put<Api, &Api::get_text>},
    {"spng_decoded_image_size", Put<Api, &Api::decoded_image_size>},
    {"spng_decode_image", Put<Api, &Api::decode_image>},
    {"spng_decode_row", Put<Api, &Api::decode_row>},
    {"spng_get_row_info", Put<Api, &Api::get_row_info>},
    {"spng_decode_chunks", Put<Api, &Api::decode_chunks>},
    {"spng_set_ihdr", Put<Api, &Api::set_ihdr>},
    {"spng_set_plte", Put<Api, &Api::set_plte>},
    {"spng_set_phys", Put<Api, &Api::set_phys>},
    {"spng_set_offs", Put<Api, &Api::set_offs>},
    {"spng_set_text", Put<Api, &Api::set_text>},
    {"spng_encode_image", Put<Api, &Api::encode_image>},
    {"spng_encode_row", Put<Api, &Api::encode_row>},
};

image::LazyLibrary<Api> g_library(TOVIX_SPNG_SONAME, kEntryPoints);

TOVIX_DLOPEN_NOTE(kPngNote, "[{\"feature\":\"png\",\"description\":\"PNG images: tovix reads them, untovix -p writes "
                            "them\",\"priority\":\"recommended\",\"soname\":[\"" TOVIX_SPNG_SONAME "\"]}]");

}  // namespace

bool LoadFrom(const char* soname, Api& api, const char*& failure) {
  return image::LoadFrom<Api>(soname, kEntryPoints, api, failure);
}

// A failed load also uses up the once flag, so later calls return null without trying again.
const Api* Library() { return g_library.Get(); }

const char* LoadFailure() { return g_library.Failure(); }

}  // namespace tovix::png
