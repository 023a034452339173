// The WebP library, loaded when the first WebP file is read rather than when
// the program starts, in two parts: the decoder (libwebp), which every WebP
// file needs, and the demuxer (libwebpdemux), which only an animation needs,
// for the place of its first frame in the file and the canvas it lies on.
// A system that lacks the demuxer still converts still images.
#pragma once

#include <webp/decode.h>
#include <webp/demux.h>

namespace tovix::webp {

// The decoder's entry points, each as the library declares it. The header's
// inline helpers (WebPGetFeatures, WebPInitDecoderConfig) call the
// ...Internal ones with the version the header was written for.
struct Api {
  decltype(&WebPGetDecoderVersion) GetDecoderVersion;
  decltype(&WebPGetFeaturesInternal) GetFeaturesInternal;
  decltype(&WebPInitDecoderConfigInternal) InitDecoderConfigInternal;
  decltype(&WebPDecode) Decode;
  decltype(&WebPFreeDecBuffer) FreeDecBuffer;

  VP8StatusCode GetFeatures(const uint8_t* data, size_t size, WebPBitstreamFeatures* features) const {
    return GetFeaturesInternal(data, size, features, WEBP_DECODER_ABI_VERSION);
  }
  bool InitDecoderConfig(WebPDecoderConfig* config) const {
    return InitDecoderConfigInternal(config, WEBP_DECODER_ABI_VERSION) != 0;
  }
};

// The demuxer's: the frames of an animation, and the animation decoder that
// composites them (which the tests and the fuzz target take as the
// reference for a first frame; the reader places the frame itself).
struct DemuxApi {
  decltype(&WebPGetDemuxVersion) GetDemuxVersion;
  decltype(&WebPDemuxInternal) DemuxInternal;
  decltype(&WebPDemuxDelete) DemuxDelete;
  decltype(&WebPDemuxGetI) DemuxGetI;
  decltype(&WebPDemuxGetFrame) DemuxGetFrame;
  decltype(&WebPDemuxReleaseIterator) DemuxReleaseIterator;
  decltype(&WebPAnimDecoderOptionsInitInternal) AnimDecoderOptionsInitInternal;
  decltype(&WebPAnimDecoderNewInternal) AnimDecoderNewInternal;
  decltype(&WebPAnimDecoderGetInfo) AnimDecoderGetInfo;
  decltype(&WebPAnimDecoderGetNext) AnimDecoderGetNext;
  decltype(&WebPAnimDecoderDelete) AnimDecoderDelete;

  // The whole file parsed (allowPartial false), or as much of it as is
  // there, with how far that got in state.
  WebPDemuxer* Demux(const WebPData* data, bool allowPartial, WebPDemuxState* state) const {
    return DemuxInternal(data, allowPartial ? 1 : 0, state, WEBP_DEMUX_ABI_VERSION);
  }
  bool AnimDecoderOptionsInit(WebPAnimDecoderOptions* options) const {
    return AnimDecoderOptionsInitInternal(options, WEBP_DEMUX_ABI_VERSION) != 0;
  }
  WebPAnimDecoder* AnimDecoderNew(const WebPData* data, const WebPAnimDecoderOptions* options) const {
    return AnimDecoderNewInternal(data, options, WEBP_DEMUX_ABI_VERSION);
  }
};

// The decoder, loaded on the first call (once, whichever thread calls
// first); null when it could not be loaded, with the reason in
// LoadFailure().
const Api* Library();
// The demuxer, likewise, with the reason in DemuxLoadFailure().
const DemuxApi* DemuxLibrary();

// Why the part could not be loaded (the dynamic loader's words, which name
// the file), or null when it was loaded or not yet asked for. The text
// lasts as long as the program.
const char* LoadFailure();
const char* DemuxLoadFailure();

// Loads the part by the name soname into api, without touching what
// Library() or DemuxLibrary() hold: false, with the reason in failure (text
// that lasts as long as the program), when the file or one of the entry
// points is not there.
bool LoadFrom(const char* soname, Api& api, const char*& failure);
bool LoadFrom(const char* soname, DemuxApi& api, const char*& failure);

}  // namespace tovix::webp
