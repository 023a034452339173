#include "image/png_api.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace tovix::png {

namespace {

std::once_flag g_once;
Api g_api{};
bool g_loaded = false;
const char* g_failure = nullptr;

// The reasons given, kept for the program's life (one per failed load).
const char* Keep(std::string text) {
  static std::mutex mutex;
  static std::string kept[4];
  static int used = 0;
  std::lock_guard<std::mutex> lock(mutex);
  if (used == 4) return "the PNG library could not be loaded";
  kept[used] = std::move(text);
  return kept[used++].c_str();
}

template <class Fn>
bool Resolve(void* handle, const char* name, Fn& fn, const char*& failure) {
  fn = reinterpret_cast<Fn>(dlsym(handle, name));
  if (fn) return true;
  const char* why = dlerror();
  failure = Keep(why ? why : std::string(name) + ": not found");
  return false;
}

}  // namespace

bool LoadFrom(const char* soname, Api& api, const char*& failure) {
  // Kept open for the program's life: the entry points stay valid.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    failure = Keep(why ? why : std::string(soname) + ": cannot be loaded");
    return false;
  }
  Api a{};
  const bool ok = Resolve(handle, "spng_ctx_new2", a.ctx_new2, failure) &&
                  Resolve(handle, "spng_ctx_free", a.ctx_free, failure) &&
                  Resolve(handle, "spng_strerror", a.strerror, failure) &&
                  Resolve(handle, "spng_set_crc_action", a.set_crc_action, failure) &&
                  Resolve(handle, "spng_set_chunk_limits", a.set_chunk_limits, failure) &&
                  Resolve(handle, "spng_set_option", a.set_option, failure) &&
                  Resolve(handle, "spng_set_png_file", a.set_png_file, failure) &&
                  Resolve(handle, "spng_set_png_stream", a.set_png_stream, failure) &&
                  Resolve(handle, "spng_get_ihdr", a.get_ihdr, failure) &&
                  Resolve(handle, "spng_get_plte", a.get_plte, failure) &&
                  Resolve(handle, "spng_get_trns", a.get_trns, failure) &&
                  Resolve(handle, "spng_get_bkgd", a.get_bkgd, failure) &&
                  Resolve(handle, "spng_get_phys", a.get_phys, failure) &&
                  Resolve(handle, "spng_get_offs", a.get_offs, failure) &&
                  Resolve(handle, "spng_get_text", a.get_text, failure) &&
                  Resolve(handle, "spng_decoded_image_size", a.decoded_image_size, failure) &&
                  Resolve(handle, "spng_decode_image", a.decode_image, failure) &&
                  Resolve(handle, "spng_decode_row", a.decode_row, failure) &&
                  Resolve(handle, "spng_get_row_info", a.get_row_info, failure) &&
                  Resolve(handle, "spng_decode_chunks", a.decode_chunks, failure) &&
                  Resolve(handle, "spng_set_ihdr", a.set_ihdr, failure) &&
                  Resolve(handle, "spng_set_plte", a.set_plte, failure) &&
                  Resolve(handle, "spng_set_phys", a.set_phys, failure) &&
                  Resolve(handle, "spng_set_offs", a.set_offs, failure) &&
                  Resolve(handle, "spng_set_text", a.set_text, failure) &&
                  Resolve(handle, "spng_encode_image", a.encode_image, failure) &&
                  Resolve(handle, "spng_encode_row", a.encode_row, failure);
  if (!ok) {
    dlclose(handle);
    return false;
  }
  api = a;
  return true;
}

const Api* Library() {
  std::call_once(g_once, [] { g_loaded = LoadFrom(TOVIX_SPNG_SONAME, g_api, g_failure); });
  return g_loaded ? &g_api : nullptr;
}

const char* LoadFailure() { return g_failure; }

}  // namespace tovix::png
