// The shared libraries the two programs ask the dynamic linker for, read from
// their ELF files: the C library always, the C++ runtime only in a build
// that does not link it in (TOVIX_STATIC_RUNTIME).
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tovix {
namespace {

// The DT_NEEDED names of a 64-bit ELF file, in order; empty (with a test
// failure) when the file is not one or has no dynamic section.
std::vector<std::string> NeededLibraries(const std::string& path) {
  const std::string file = test::ReadFile(path);
  std::vector<std::string> names;
  Elf64_Ehdr eh;
  if (file.size() < sizeof eh || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
      file[EI_CLASS] != ELFCLASS64) {
    ADD_FAILURE() << path << " is not a 64-bit ELF file";
    return names;
  }
  std::memcpy(&eh, file.data(), sizeof eh);
  auto section = [&](std::size_t i) {
    Elf64_Shdr sh{};
    const std::size_t at = std::size_t(eh.e_shoff) + i * eh.e_shentsize;
    if (at + sizeof sh <= file.size()) std::memcpy(&sh, file.data() + at, sizeof sh);
    return sh;
  };
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr dyn = section(i);
    if (dyn.sh_type != SHT_DYNAMIC) continue;
    const Elf64_Shdr str = section(dyn.sh_link);
    for (std::size_t at = dyn.sh_offset; at + sizeof(Elf64_Dyn) <= dyn.sh_offset + dyn.sh_size; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn d;
      if (at + sizeof d > file.size()) break;
      std::memcpy(&d, file.data() + at, sizeof d);
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag != DT_NEEDED) continue;
      const std::size_t name = std::size_t(str.sh_offset + d.d_un.d_val);
      if (d.d_un.d_val >= str.sh_size || name >= file.size()) {
        ADD_FAILURE() << path << ": a library name outside the string table";
        continue;
      }
      names.emplace_back(file.c_str() + name);
    }
    return names;
  }
  ADD_FAILURE() << path << " has no dynamic section";
  return names;
}

bool Has(const std::vector<std::string>& names, const std::string& prefix) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
}

struct ProgramCase {
  const char* name;
  const char* path;
  friend void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }
};

class ProgramRuntime : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramRuntime, LoadsTheCxxRuntimeOnlyWhenNotLinkedIn) {
  const std::vector<std::string> needed = NeededLibraries(GetParam().path);
  std::string list;
  for (const std::string& n : needed) list += " " + n;
  SCOPED_TRACE("needed:" + list);
  EXPECT_TRUE(Has(needed, "libc.so.")) << "the C library stays shared";
#if TOVIX_STATIC_RUNTIME_USED
  EXPECT_FALSE(Has(needed, "libstdc++.so."));
  EXPECT_FALSE(Has(needed, "libgcc_s.so."));
#else
  EXPECT_TRUE(Has(needed, "libstdc++.so.") || Has(needed, "libc++.so."));
#endif
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramRuntime,
                         ::testing::Values(ProgramCase{"tovix", TOVIX_BIN}, ProgramCase{"untovix", UNTOVIX_BIN}),
                         [](const auto& info) { return std::string(info.param.name); });

// The test program itself keeps the shared runtime: the option is the
// programs' alone.
TEST(TestProgramRuntime, KeepsTheSharedRuntime) {
  const std::vector<std::string> needed = NeededLibraries("/proc/self/exe");
  EXPECT_TRUE(Has(needed, "libstdc++.so.") || Has(needed, "libc++.so."));
}

}  // namespace
}  // namespace tovix
