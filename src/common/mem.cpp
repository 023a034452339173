#include "common/mem.h"

#include "common/messages.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace tovix {

namespace {
long g_count = 0;
long g_failAt = 0;  // 0: no failure planned
bool g_failAfter = false;
}  // namespace

namespace detail {

bool AllocAllowed() {
  ++g_count;
  if (g_failAt == 0) return true;
  if (g_count == g_failAt) return false;
  return !(g_failAfter && g_count > g_failAt);
}

void ReportAllocFailure(uint32_t n, uint32_t size) { PrintAbout(kMemAllocFailed, int(n), int(size)); }

}  // namespace detail

bool SeamAllowsAlloc() { return detail::AllocAllowed(); }

std::vector<uint8_t> MemAlloc(uint32_t n, uint32_t size) {
  if (detail::AllocAllowed()) {
    try {
      return std::vector<uint8_t>(std::size_t(n) * size);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
  }
  detail::ReportAllocFailure(n, size);
  return {};
}

std::unique_ptr<uint8_t[]> MemAllocUnfilled(uint32_t n, uint32_t size) {
  if (detail::AllocAllowed()) {
    // Default-initialised: the bytes are left as the allocator gives them.
    if (uint8_t* p = new (std::nothrow) uint8_t[std::size_t(n) * size]) return std::unique_ptr<uint8_t[]>(p);
  }
  detail::ReportAllocFailure(n, size);
  return nullptr;
}

std::vector<uint8_t> PlainAlloc(std::size_t bytes) {
  if (detail::AllocAllowed()) {
    try {
      return std::vector<uint8_t>(bytes);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
  }
  return {};
}

void* SeamMalloc(std::size_t bytes) { return detail::AllocAllowed() ? std::malloc(bytes) : nullptr; }

void* SeamCalloc(std::size_t count, std::size_t bytes) {
  return detail::AllocAllowed() ? std::calloc(count, bytes) : nullptr;
}

void* SeamRealloc(void* ptr, std::size_t bytes) {
  return detail::AllocAllowed() ? std::realloc(ptr, bytes) : nullptr;
}

void SeamFree(void* ptr) { std::free(ptr); }

FilePtr FileOpen(const std::string& name, const char* mode) {
  FilePtr fp(std::fopen(name.c_str(), mode));
  if (!fp) PrintAbout(kFileOpenFailed, name.c_str());
  return fp;
}

namespace alloc_seam {

void FailAt(long nth, bool andAfter) {
  g_count = 0;
  g_failAt = nth;
  g_failAfter = andAfter;
}

void Reset() { FailAt(0, false); }

long Count() { return g_count; }

}  // namespace alloc_seam

}  // namespace tovix
