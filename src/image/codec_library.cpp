/*
 * Wraps the dynamic loader's open, lookup and close, and copies its error text into static
 * storage, because dlerror's own text may be overwritten by a later loader call.
 */
#include "image/codec_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace tovix::image::detail {

namespace {

// The reasons given, kept for the program's life (a few; after them one
// that says no more).
const char* Keep(std::string text) {
  static std::mutex mutex;
  // Fixed slots, each written once, so a pointer handed out earlier is never moved or changed. The
  // eighth reason fills kept[7]; the ninth gets the fixed text.
  static std::string kept[8];
  static int used = 0;
  std::lock_guard<std::mutex> lock(mutex);
  if (used == 8) return "a library could not be loaded";
  kept[used] = std::move(text);
  return kept[used++].c_str();
}

}  // namespace

void* OpenLibrary(const char* soname, const char*& failure) {
  // RTLD_NOW makes an unresolvable reference fail here, not at a later call.
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    failure = Keep(why ? why : std::string(soname) + ": cannot be loaded");
  }
  return library;
}

void* FindSymbol(void* library, const char* symbol, const char*& failure) {
  // Drops any older error, so that the text read below belongs to this lookup.
  dlerror();
  void* address = dlsym(library, symbol);
  if (!address) {
    const char* why = dlerror();
    failure = Keep(why ? why : std::string(symbol) + ": not found");
  }
  return address;
}

void CloseLibrary(void* library) { dlclose(library); }

}  // namespace tovix::image::detail
