/*
 * Loads WebP support as two independent libraries, each with its own table, struct of function
 * pointers and lazy instance. Library() touches only the decoder and DemuxLibrary() only the
 * demuxer, so a failure of one leaves the other's result and reason as they were. The LoadFrom()
 * overloads fill a caller's struct instead.
 */
#include "image/webp_api.h"

#include "image/codec_library.h"

namespace tovix::webp {

namespace {

using image::Put;

// The ...Internal symbols are listed because the plain names are inline functions in the WebP
// header, which dlsym could not find; the struct's own wrappers add the ABI version.
constexpr image::EntryPoint<Api> kEntryPoints[] = {
    {"WebPGetDecoderVersion", Put<Api, &Api::GetDecoderVersion>},
    {"WebPGetFeaturesInternal", Put<Api, &Api::GetFeaturesInternal>},
    {"WebPInitDecoderConfigInternal", Put<Api, &Api::InitDecoderConfigInternal>},
    {"WebPDecode", Put<Api, &Api::Decode>},
    {"WebPFreeDecBuffer", Put<Api, &Api::FreeDecBuffer>},
};

constexpr image::EntryPoint<DemuxApi> kDemuxEntryPoints[] = {
    {"WebPGetDemuxVersion", Put<DemuxApi, &DemuxApi::GetDemuxVersion>},
    {"WebPDemuxInternal", Put<DemuxApi, &DemuxApi::DemuxInternal>},
    {"WebPDemuxDelete", Put<DemuxApi, &DemuxApi::DemuxDelete>},
    {"WebPDemuxGetI", Put<DemuxApi, &DemuxApi::DemuxGetI>},
    {"WebPDemuxGetFrame", Put<DemuxApi, &DemuxApi::DemuxGetFrame>},
    {"WebPDemuxReleaseIterator", Put<DemuxApi, &DemuxApi::DemuxReleaseIterator>},
    {"WebPAnimDecoderOptionsInitInternal", Put<DemuxApi, &DemuxApi::AnimDecoderOptionsInitInternal>},
    {"WebPAnimDecoderNewInternal", Put<DemuxApi, &DemuxApi::AnimDecoderNewInternal>},
    {"WebPAnimDecoderGetInfo", Put<DemuxApi, &DemuxApi::AnimDecoderGetInfo>},
    {"WebPAnimDecoderGetNext", Put<DemuxApi, &DemuxApi::AnimDecoderGetNext>},
    {"WebPAnimDecoderDelete", Put<DemuxApi, &DemuxApi::AnimDecoderDelete>},
};

image::LazyLibrary<Api> g_library(TOVIX_WEBP_SONAME, kEntryPoints);
// Has its own once flag, so the demuxer is opened only when DemuxLibrary() is first called, even
// if the decoder is long loaded.
image::LazyLibrary<DemuxApi> g_demux(TOVIX_WEBP_SONAME_2, kDemuxEntryPoints);

// One note holds both libraries as two objects of a single JSON array, with the demuxer at the
// lower priority, "suggested".
TOVIX_DLOPEN_NOTE(kWebpNote, "[{\"feature\":\"webp\",\"description\":\"WebP images: tovix reads them\","
                             "\"priority\":\"recommended\",\"soname\":[\"" TOVIX_WEBP_SONAME "\"]},"
                             "{\"feature\":\"webp-animation\",\"description\":\"WebP animations: tovix reads their "
                             "first frame\",\"priority\":\"suggested\",\"soname\":[\"" TOVIX_WEBP_SONAME_2 "\"]}]");

}  // namespace

bool LoadFrom(const char* soname, Api& api, const char*& failure) {
  return image::LoadFrom<Api>(soname, kEntryPoints, api, failure);
}

// The type of api picks the overload, and with it the table: a DemuxApi is filled from the
// demuxer's symbols.
bool LoadFrom(const char* soname, DemuxApi& api, const char*& failure) {
  return image::LoadFrom<DemuxApi>(soname, kDemuxEntryPoints, api, failure);
}

const Api* Library() { return g_library.Get(); }
const DemuxApi* DemuxLibrary() { return g_demux.Get(); }

const char* LoadFailure() { return g_library.Failure(); }
// Pairs with DemuxLibrary(); a decoder failure does not show here.
const char* DemuxLoadFailure() { return g_demux.Failure(); }

}  // namespace tovix::webp
