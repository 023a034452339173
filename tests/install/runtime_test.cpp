// The shared libraries the two programs ask the dynamic linker for, read from
// their ELF files: the C library always, the C++ runtime only in a build
// that does not link it in (TOVIX_STATIC_RUNTIME), the PNG library never.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>


namespace tovix {
namespace {

// bytes of the file from offset on, or fewer where it ends.
std::string ReadAt(std::ifstream& f, uint64_t offset, std::size_t bytes) {
  std::string s(bytes, '\0');
  f.clear();
  f.seekg(std::streamoff(offset));
  f.read(s.data(), std::streamsize(bytes));
  s.resize(std::size_t(f.gcount()));
  return s;
}

// The DT_NEEDED names of a 64-bit ELF file, in order; empty (with a test
// failure) when the file is not one or has no dynamic section. Reads the
// headers and the two sections alone (a test program runs to 100 MB).
std::vector<std::string> NeededLibraries(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<std::string> names;
  Elf64_Ehdr eh;
  const std::string head = ReadAt(f, 0, sizeof eh);
  if (head.size() < sizeof eh || std::memcmp(head.data(), ELFMAG, SELFMAG) != 0 || head[EI_CLASS] != ELFCLASS64) {
    ADD_FAILURE() << path << " is not a 64-bit ELF file";
    return names;
  }
  std::memcpy(&eh, head.data(), sizeof eh);
  const std::string table = ReadAt(f, eh.e_shoff, std::size_t(eh.e_shnum) * eh.e_shentsize);
  auto section = [&](std::size_t i) {
    Elf64_Shdr sh{};
    const std::size_t at = i * eh.e_shentsize;
    if (at + sizeof sh <= table.size()) std::memcpy(&sh, table.data() + at, sizeof sh);
    return sh;
  };
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr dyn = section(i);
    if (dyn.sh_type != SHT_DYNAMIC) continue;
    const Elf64_Shdr str = section(dyn.sh_link);
    const std::string entries = ReadAt(f, dyn.sh_offset, std::size_t(dyn.sh_size));
    const std::string strings = ReadAt(f, str.sh_offset, std::size_t(str.sh_size));
    for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= entries.size(); at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn d;
      std::memcpy(&d, entries.data() + at, sizeof d);
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag != DT_NEEDED) continue;
      if (d.d_un.d_val >= strings.size()) {
        ADD_FAILURE() << path << ": a library name outside the string table";
        continue;
      }
      names.emplace_back(strings.c_str() + d.d_un.d_val);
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

// The PNG library is loaded when the first PNG is read or written, not by
// the dynamic linker at start (nor its zlib).
TEST_P(ProgramRuntime, AsksForNoPngLibraryAtStart) {
  const std::vector<std::string> needed = NeededLibraries(GetParam().path);
  EXPECT_FALSE(Has(needed, "libspng."));
  EXPECT_FALSE(Has(needed, "libz."));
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
