// The codec libraries, each loaded by name when the first file that needs it
// is read or written rather than when the program starts: a run maps only
// the libraries its files need (linking all of them would add a millisecond
// to the start of every run, twice the time a small file takes), and a
// system that lacks one still runs the program for every other format. A
// library is described by its file name and the table of its entry points;
// the ELF note of each (TOVIX_DLOPEN_NOTE) tells packaging tools which
// libraries the program loads this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <type_traits>

namespace tovix::image {

// One entry point of a library: its symbol, and how its address goes into
// the struct of function pointers Api.
template <class Api>
struct EntryPoint {
  const char* symbol;
  void (*put)(Api& api, void* address);
};

// Puts an address into the member Member of an Api (an EntryPoint's put).
template <class Api, auto Member>
void Put(Api& api, void* address) {
  using Fn = std::remove_reference_t<decltype(api.*Member)>;
  api.*Member = reinterpret_cast<Fn>(address);
}

namespace detail {
// The library soname, opened and kept open for the program's life; null,
// with the dynamic loader's words in failure, when it cannot be.
void* OpenLibrary(const char* soname, const char*& failure);
// The address of symbol in the library; null, with the reason in failure.
void* FindSymbol(void* library, const char* symbol, const char*& failure);
void CloseLibrary(void* library);
}  // namespace detail

// Loads the library soname and every entry point of entries into api:
// false, api untouched, with the reason in failure (a text that lasts as
// long as the program), when the file or one of the entry points is not
// there.
template <class Api>
bool LoadFrom(const char* soname, std::span<const EntryPoint<Api>> entries, Api& api, const char*& failure) {
  void* library = detail::OpenLibrary(soname, failure);
  if (!library) return false;
  Api loaded{};
  for (const EntryPoint<Api>& entry : entries) {
    void* address = detail::FindSymbol(library, entry.symbol, failure);
    if (!address) {
      detail::CloseLibrary(library);
      return false;
    }
    entry.put(loaded, address);
  }
  api = loaded;
  return true;
}

// A library loaded on the first Get, once, whichever thread asks first.
template <class Api>
class LazyLibrary {
 public:
  constexpr LazyLibrary(const char* soname, std::span<const EntryPoint<Api>> entries)
      : soname_(soname), entries_(entries) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The entry points, or null when the library could not be loaded.
  const Api* Get() {
    std::call_once(once_, [this] { loaded_ = LoadFrom(soname_, entries_, api_, failure_); });
    return loaded_ ? &api_ : nullptr;
  }
  // Why it could not be loaded, or null when it was or has not been asked for.
  const char* Failure() const { return failure_; }

 private:
  const char* soname_;
  std::span<const EntryPoint<Api>> entries_;
  std::once_flag once_;
  Api api_{};
  bool loaded_ = false;
  const char* failure_ = nullptr;
};

// The ELF note that names a library loaded at run time, as systemd and the
// distributions' packaging tools read it: owner "FDO", type 0x407c0c0a, and a
// JSON array of what is loaded (feature, description, priority, soname).
template <std::size_t N>
struct DlopenNote {
  uint32_t nameSize, descriptionSize, type;
  char owner[4];
  alignas(4) char json[N];
};

}  // namespace tovix::image

// Declares the note called name, in the section the tools read; json is a
// string literal. The object that declares it must be linked in, which the
// loader's own file is wherever its library is used.
#define TOVIX_DLOPEN_NOTE(name, json)                                                                      \
  [[gnu::used, gnu::section(".note.dlopen")]] alignas(4) const ::tovix::image::DlopenNote<sizeof(json)> name { \
    4, sizeof(json), 0x407c0c0a, "FDO", json                                                               \
  }
