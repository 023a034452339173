// A small SHA-256 (FIPS 180-4) for the byte-identity tests: the digest of a
// whole output file as 64 lower-case hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

namespace tovix::test {

std::string Sha256Hex(std::string_view bytes);

}  // namespace tovix::test
