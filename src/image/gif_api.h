// The GIF library (giflib), loaded when the first GIF is read rather than
// when the program starts, as the other codec libraries are: a run that
// reads no GIF never maps it, and the programs still start on a system that
// lacks it. Only the decoder's record-level calls are taken: the reader
// walks the file itself, decoding the rows of its first image and reading
// over the rest.
#pragma once

#include <gif_lib.h>

namespace tovix::gif {

// The library's entry points, each as the library declares it.
struct Api {
  decltype(&DGifOpen) open;
  decltype(&DGifCloseFile) close;
  decltype(&DGifGetRecordType) get_record_type;
  decltype(&DGifGetImageDesc) get_image_desc;
  decltype(&DGifGetLine) get_line;
  decltype(&DGifGetCode) get_code;
  decltype(&DGifGetCodeNext) get_code_next;
  decltype(&DGifGetExtension) get_extension;
  decltype(&DGifGetExtensionNext) get_extension_next;
  decltype(&GifErrorString) error_string;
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

}  // namespace tovix::gif
