/*
 * Checks that an extension is set on a file name in place, either replacing the old one or filling
 * in only where there is none.
 */
#include "common/names.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tovix {
namespace {

struct ExtCase {
  const char* name;
  const char* replaced;   // after ReplaceExt(name, "PIC")
  const char* defaulted;  // after DefaultExt(name, "PIC")
};

void PrintTo(const ExtCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class ExtTest : public ::testing::TestWithParam<ExtCase> {};

TEST_P(ExtTest, ReplaceAndDefault) {
  const ExtCase& c = GetParam();
  std::string r = c.name;
  ReplaceExt(r, "PIC");
  EXPECT_EQ(r, c.replaced);
  std::string d = c.name;
  DefaultExt(d, "PIC");
  EXPECT_EQ(d, c.defaulted);
}

// A dot counts only after the last slash of either kind, so "d/x.y\\z" still gains ".PIC". The
// names "." and ".." have no extension, but "...x" has one. In "A." the extension is empty yet
// present: the default leaves it, the replacement fills it.
INSTANTIATE_TEST_SUITE_P(
    Names, ExtTest,
    ::testing::Values(ExtCase{"A.BMP", "A.PIC", "A.BMP"}, ExtCase{"A.B", "A.PIC", "A.B"},
                      ExtCase{"A", "A.PIC", "A.PIC"}, ExtCase{"..\\PICS\\A", "..\\PICS\\A.PIC", "..\\PICS\\A.PIC"},
                      ExtCase{"DIR.X/A", "DIR.X/A.PIC", "DIR.X/A.PIC"},
                      ExtCase{"./a.bmp", "./a.PIC", "./a.bmp"}, ExtCase{"../a", "../a.PIC", "../a.PIC"},
                      ExtCase{".", "..PIC", "..PIC"}, ExtCase{"..", "...PIC", "...PIC"},
                      ExtCase{"...x", "...PIC", "...x"}, ExtCase{"a.b.c", "a.b.PIC", "a.b.c"},
                      ExtCase{"d.x\\y/z", "d.x\\y/z.PIC", "d.x\\y/z.PIC"},
                      ExtCase{"d/x.y\\z", "d/x.y\\z.PIC", "d/x.y\\z.PIC"},
                      ExtCase{"A.", "A.PIC", "A."}, ExtCase{"", ".PIC", ".PIC"}));

// The name must shrink here, so nothing of "jpeg" may stay behind "Q0".
TEST(Names, ReplaceExtCutsALongerExtension) {
  std::string name = "photo.jpeg";
  ReplaceExt(name, "Q0");
  EXPECT_EQ(name, "photo.Q0");
}

}  // namespace
}  // namespace tovix
