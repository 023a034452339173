/*
 * Binds the GIF decoder calls at run time: a table pairs symbol names with members of Api, and one
 * lazily loaded instance serves Library() and LoadFailure(), while LoadFrom() fills a caller's own
 * Api from the same table.
 */
#include "image/gif_api.h"

#include "image/codec_library.h"

namespace tovix::gif {

namespace {

using image::Put;

// A member of Api without an entry here would stay null after a successful load, since the struct
// starts zeroed and only listed members are filled.
constexpr image::EntryPoint<Api> kEntryPoints[] = {
    {"DGifOpen", Put<Api, &Api::open>},
    {"DGifCloseFile", Put<Api, &Api::close>},
    {"DGifGetRecordType", Put<Api, &Api::get_record_type>},
    {"DGifGetImageDesc", Put<Api, &Api::get_image_desc>},
    {"DGifGetLine", Put<Api, &Api::get_line>},
    {"DGifGetCode", Put<Api, &Api::get_code>},
    {"DGifGetCodeNext", Put<Api, &Api::get_code_next>},
    {"DGifGetExtension", Put<Api, &Api::get_extension>},
    {"DGifGetExtensionNext", Put<Api, &Api::get_extension_next>},
    {"GifErrorString", Put<Api, &Api::error_string>},
};

image::LazyLibrary<Api> g_library(TOVIX_GIF_SONAME, kEntryPoints);

TOVIX_DLOPEN_NOTE(kGifNote, "[{\"feature\":\"gif\",\"description\":\"GIF images: tovix reads "
                            "them\",\"priority\":\"recommended\",\"soname\":[\"" TOVIX_GIF_SONAME "\"]}]");

}  // namespace

bool LoadFrom(const char* soname, Api& api, const char*& failure) {
  return image::LoadFrom<Api>(soname, kEntryPoints, api, failure);
}

const Api* Library() { return g_library.Get(); }

// Starts no load itself, so ask after Library() has returned null.
const char* LoadFailure() { return g_library.Failure(); }

}  // namespace tovix::gif
