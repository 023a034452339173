// The JPEG library (libjpeg-turbo, its libjpeg 6.2 interface), loaded when
// the first JPEG is read rather than when the program starts, as the PNG
// library is: a run that reads no JPEG never maps it, and a system that
// lacks it refuses JPEG files alone, with the loader's words.
#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace tovix::jpeg {

// The library's entry points, each as the library declares it.
struct Api {
  decltype(&jpeg_std_error) std_error;
  decltype(&jpeg_CreateDecompress) create_decompress;
  decltype(&jpeg_destroy_decompress) destroy_decompress;
  decltype(&jpeg_save_markers) save_markers;
  decltype(&jpeg_read_header) read_header;
  decltype(&jpeg_start_decompress) start_decompress;
  decltype(&jpeg_read_scanlines) read_scanlines;
  decltype(&jpeg_has_multiple_scans) has_multiple_scans;
  decltype(&jpeg_resync_to_restart) resync_to_restart;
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
// Library() holds: false, with the reason in failure, when the file or one
// of the entry points is not there.
bool LoadFrom(const char* soname, Api& api, const char*& failure);

}  // namespace tovix::jpeg
