// A whole file read into memory, for the benchmarks that take files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tovix::bench {

// The file's bytes; empty when it cannot be opened.
inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> data;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) data.insert(data.end(), chunk, chunk + n);
  std::fclose(f);
  return data;
}

}  // namespace tovix::bench
