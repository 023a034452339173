// The TIFF library, loaded when the first TIFF is read rather than when the
// program starts: a run that reads no TIFF never maps it, and the programs
// still start on a system that lacks it.
#pragma once

#include <tiffio.h>

namespace tovix::tiff {

// The library's entry points, each as the library declares it. The open
// options (TIFFOpenOptions, TIFFClientOpenExt) came with libtiff 4.5.
struct Api {
  decltype(&TIFFGetVersion) GetVersion;
  decltype(&TIFFOpenOptionsAlloc) OpenOptionsAlloc;
  decltype(&TIFFOpenOptionsFree) OpenOptionsFree;
  decltype(&TIFFOpenOptionsSetMaxSingleMemAlloc) OpenOptionsSetMaxSingleMemAlloc;
  decltype(&TIFFOpenOptionsSetErrorHandlerExtR) OpenOptionsSetErrorHandlerExtR;
  decltype(&TIFFOpenOptionsSetWarningHandlerExtR) OpenOptionsSetWarningHandlerExtR;
  decltype(&TIFFClientOpenExt) ClientOpenExt;
  decltype(&TIFFClose) Close;
  decltype(&TIFFGetField) GetField;
  decltype(&TIFFGetFieldDefaulted) GetFieldDefaulted;
  decltype(&TIFFNumberOfDirectories) NumberOfDirectories;
  decltype(&TIFFIsTiled) IsTiled;
  decltype(&TIFFScanlineSize) ScanlineSize;
  decltype(&TIFFStripSize) StripSize;
  decltype(&TIFFTileSize) TileSize;
  decltype(&TIFFTileRowSize) TileRowSize;
  decltype(&TIFFNumberOfStrips) NumberOfStrips;
  decltype(&TIFFReadScanline) ReadScanline;
  decltype(&TIFFReadEncodedStrip) ReadEncodedStrip;
  decltype(&TIFFReadTile) ReadTile;
  decltype(&TIFFRGBAImageOK) RGBAImageOK;
  decltype(&TIFFReadRGBAStripExt) ReadRGBAStripExt;
  decltype(&TIFFReadRGBATileExt) ReadRGBATileExt;
};

// The library, loaded on the first call (once, whichever thread calls
// first); null when it could not be loaded, with the reason in
// LoadFailure().
const Api* Library();

// Why the library could not be loaded (the dynamic loader's words), or
// null when it was loaded or not yet asked for. The text lasts as long as
// the program.
const char* LoadFailure();

// Loads the library by the name soname into api, without touching what
// Library() holds: false, with the reason in failure (text that lasts as
// long as the program), when the file or one of the entry points is not
// there.
bool LoadFrom(const char* soname, Api& api, const char*& failure);

}  // namespace tovix::tiff
