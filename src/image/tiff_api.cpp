/*
 * Fetches the libtiff calls for opening, querying and decoding by symbol name, so that the program
 * itself has no link-time need of them. The shared instance is filled on the first Library() call;
 * LoadFrom() fills a separate Api and keeps its own failure text.
 */
#include "image/tiff_api.h"

#include "image/codec_library.h"

namespace tovix::tiff {

namespace {

using image::Put;

// Entries are looked up in this order and the first one missing ends the load, so the reason
// concerns that symbol alone. A libtiff without the open options passes TIFFGetVersion and stops
// at TIFFOpenOptionsAlloc.
constexpr image::EntryPoint<Api> kEntryPoints[] = {
    {"TIFFGetVersion", Put<Api, &Api::GetVersion>},
    {"TIFFOpenOptionsAlloc", Put<Api, &Api::OpenOptionsAlloc>},
    {"TIFFOpenOptionsFree", Put<Api, &Api::OpenOptionsFree>},
    {"TIFFOpenOptionsSetMaxSingleMemAlloc", Put<Api, &Api::OpenOptionsSetMaxSingleMemAlloc>},
    {"TIFFOpenOptionsSetErrorHandlerExtR", Put<Api, &Api::OpenOptionsSetErrorHandlerExtR>},
    {"TIFFOpenOptionsSetWarningHandlerExtR", Put<Api, &Api::OpenOptionsSetWarningHandlerExtR>},
    {"TIFFClientOpenExt", Put<Api, &Api::ClientOpenExt>},
    {"TIFFClose", Put<Api, &Api::Close>},
    {"TIFFGetField", Put<Api, &Api::GetField>},
    {"TIFFGetFieldDefaulted", Put<Api, &Api::GetFieldDefaulted>},
    {"TIFFNumberOfDirectories", Put<Api, &Api::NumberOfDirectories>},
    {"TIFFIsTiled", Put<Api, &Api::IsTiled>},
    {"TIFFScanlineSize", Put<Api, &Api::ScanlineSize>},
    {"TIFFStripSize", Put<Api, &Api::StripSize>},
    {"TIFFTileSize", Put<Api, &Api::TileSize>},
    {"TIFFTileRowSize", Put<Api, &Api::TileRowSize>},
    {"TIFFNumberOfStrips", Put<Api, &Api::NumberOfStrips>},
    {"TIFFReadScanline", Put<Api, &Api::ReadScanline>},
    {"TIFFReadEncodedStrip", Put<Api, &Api::ReadEncodedStrip>},
    {"TIFFReadTile", Put<Api, &Api::ReadTile>},
    {"TIFFRGBAImageOK", Put<Api, &Api::RGBAImageOK>},
    {"TIFFReadRGBAStripExt", Put<Api, &Api::ReadRGBAStripExt>},
    {"TIFFReadRGBATileExt", Put<Api, &Api::ReadRGBATileExt>},
};

// The soname macro must expand to a string literal, because the note below joins it to the
// literals around it.
image::LazyLibrary<Api> g_library(TOVIX_TIFF_SONAME, kEntryPoints);

TOVIX_DLOPEN_NOTE(kTiffNote, "[{\"feature\":\"tiff\",\"description\":\"TIFF images: tovix reads "
                             "them\",\"priority\":\"recommended\",\"soname\":[\"" TOVIX_TIFF_SONAME "\"]}]");

}  // namespace

bool LoadFrom(const char* soname, Api& api, const char*& failure) {
  // On success the library handle is not closed, which keeps the addresses in api valid. Api is
  // named explicitly because the array would not deduce the span's type.
  return image::LoadFrom<Api>(soname, kEntryPoints, api, failure);
}

const Api* Library() { return g_library.Get(); }

const char* LoadFailure() { return g_library.Failure(); }

}  // namespace tovix::tiff
