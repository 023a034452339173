// The PNG library, loaded when the first PNG is read or written rather than
// when the program starts: a run that converts no PNG (most runs, and every
// run of a small file, where loading the library and its zlib was a fifth of
// the program's own start-up) never maps it, and the programs still start
// on a system that lacks it.
#pragma once

#include <spng.h>

namespace tovix::png {

// The library's entry points, each as the library declares it.
struct Api {
  decltype(&spng_ctx_new2) ctx_new2;
  decltype(&spng_ctx_free) ctx_free;
  decltype(&spng_strerror) strerror;
  decltype(&spng_set_crc_action) set_crc_action;
  decltype(&spng_set_chunk_limits) set_chunk_limits;
  decltype(&spng_set_option) set_option;
  decltype(&spng_set_png_file) set_png_file;
  decltype(&spng_set_png_stream) set_png_stream;
  decltype(&spng_get_ihdr) get_ihdr;
  decltype(&spng_get_plte) get_plte;
  decltype(&spng_get_trns) get_trns;
  decltype(&spng_get_bkgd) get_bkgd;
  decltype(&spng_get_phys) get_phys;
  decltype(&spng_get_offs) get_offs;
  decltype(&spng_get_text) get_text;
  decltype(&spng_decoded_image_size) decoded_image_size;
  decltype(&spng_decode_image) decode_image;
  decltype(&spng_decode_row) decode_row;
  decltype(&spng_get_row_info) get_row_info;
  decltype(&spng_decode_chunks) decode_chunks;
  decltype(&spng_set_ihdr) set_ihdr;
  decltype(&spng_set_plte) set_plte;
  decltype(&spng_set_phys) set_phys;
  decltype(&spng_set_offs) set_offs;
  decltype(&spng_set_text) set_text;
  decltype(&spng_encode_image) encode_image;
  decltype(&spng_encode_row) encode_row;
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

}  // namespace tovix::png
