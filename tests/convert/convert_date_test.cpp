// The date copy: each output file ends with its input file's modification
// time (or the one a PMT header stores) to the two seconds of the packed
// DOS form, unless -d- turns the copy off.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <ostream>

#include "convert/convert_test_util.h"

namespace tovix::test {
namespace {

struct DatedFile {
  std::string name;
  std::string bytes;
  std::time_t mtime;
  long nsec = 0;
};

struct DateCase {
  const char* what;
  std::vector<DatedFile> files;
  std::vector<std::string> args;
  // Each output file with its expected time; none: the time it was written.
  std::vector<std::pair<std::string, std::optional<std::time_t>>> outputs;
  friend void PrintTo(const DateCase& c, std::ostream* os) { *os << c.what; }
};

class DateCopy : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateCopy, GivesTheOutputItsDate) {
  const DateCase& c = GetParam();
  RunDir dir;
  for (const DatedFile& f : c.files) {
    dir.Write(f.name, f.bytes);
    SetMtime(dir.Path(f.name), f.mtime, f.nsec);
  }
  const std::time_t start = std::time(nullptr);
  RunResult r = dir.Run(c.args);
  const std::time_t end = std::time(nullptr);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  for (const auto& [name, expected] : c.outputs) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(dir.Exists(name));
    long nsec = -1;
    const std::time_t t = Mtime(dir.Path(name), &nsec);
    if (expected) {
      EXPECT_EQ(t, *expected);
      EXPECT_EQ(nsec, 0);
    } else {
      // File times come from a coarser clock than time(): allow for it.
      EXPECT_GE(t, start - 2);
      EXPECT_LE(t, end + 2);
    }
  }
}

const std::time_t kMorning = LocalTime(2001, 2, 3, 4, 5, 6);
const std::time_t kEvening = LocalTime(2019, 11, 12, 21, 58, 40);
const std::time_t kStored = LocalTime(2010, 6, 15, 8, 30, 20);

std::string Bmp(uint32_t seed = 1) { return BmpFile(FullColourImage(6, 3, seed), 24); }

std::string PmtDated(uint16_t date, uint16_t time) {
  PmtFields f;
  f.depth = 24;
  f.date = date;
  f.time = time;
  return PmtFile(FullColourImage(6, 3), f);
}
constexpr uint16_t kStoredDate = (2010 - 1980) << 9 | 6 << 5 | 15;
constexpr uint16_t kStoredTime = 8 << 11 | 30 << 5 | 20 / 2;
constexpr uint16_t kMonthZero = (2010 - 1980) << 9 | 0 << 5 | 15;

INSTANTIATE_TEST_SUITE_P(
    Cases, DateCopy,
    ::testing::Values(
        DateCase{"by_default", {{"a.bmp", Bmp(), kMorning}}, {"a.bmp"}, {{"a.PIC", kMorning}}},
        DateCase{"with_d", {{"a.bmp", Bmp(), kMorning}}, {"-d", "a.bmp"}, {{"a.PIC", kMorning}}},
        DateCase{
            "d_minus_last_wins", {{"a.bmp", Bmp(), kMorning}}, {"-d-", "a.bmp", "-d"}, {{"a.PIC", kMorning}}},
        DateCase{"odd_second_goes_down",
                 {{"a.bmp", Bmp(), kMorning + 1, 500000000}},
                 {"a.bmp"},
                 {{"a.PIC", kMorning}}},
        DateCase{"off", {{"a.bmp", Bmp(), kMorning}}, {"-d-", "a.bmp"}, {{"a.PIC", std::nullopt}}},
        DateCase{"single_output", {{"a.bmp", Bmp(), kEvening}}, {"-oout", "a.bmp"}, {{"out.PIC", kEvening}}},
        DateCase{"each_its_own",
                 {{"a.bmp", Bmp(1), kMorning}, {"b.bmp", Bmp(2), kEvening}},
                 {"a.bmp", "b.bmp"},
                 {{"a.PIC", kMorning}, {"b.PIC", kEvening}}},
        // a date the packed form cannot hold is not copied, nor is the one before it
        DateCase{"unreadable_before_1980",
                 {{"a.bmp", Bmp(1), kMorning}, {"b.bmp", Bmp(2), LocalTime(1975, 5, 6, 12, 0, 0)}},
                 {"a.bmp", "b.bmp"},
                 {{"a.PIC", kMorning}, {"b.PIC", std::nullopt}}},
        DateCase{"unreadable_after_2107",
                 {{"b.bmp", Bmp(), LocalTime(2110, 1, 2, 12, 0, 0)}},
                 {"b.bmp"},
                 {{"b.PIC", std::nullopt}}},
        DateCase{"pmt_stored",
                 {{"a.pmt", PmtDated(kStoredDate, kStoredTime), kMorning}},
                 {"a.pmt"},
                 {{"a.PIC", kStored}}},
        DateCase{"pmy_stored",
                 {{"a.pmy", PmtDated(kStoredDate, kStoredTime), kMorning}},
                 {"a.pmy"},
                 {{"a.PIC", kStored}}},
        DateCase{"pmt_stored_off",
                 {{"a.pmt", PmtDated(kStoredDate, kStoredTime), kMorning}},
                 {"-d-", "a.pmt"},
                 {{"a.PIC", std::nullopt}}},
        DateCase{"pmt_none_stored",
                 {{"a.pmt", PmtDated(0, kStoredTime), kMorning}},
                 {"a.pmt"},
                 {{"a.PIC", kMorning}}},
        // the stored date replaces the file's even where the file's cannot be read
        DateCase{"pmt_stored_file_unreadable",
                 {{"a.pmt", PmtDated(kStoredDate, kStoredTime), LocalTime(1975, 5, 6, 12, 0, 0)}},
                 {"a.pmt"},
                 {{"a.PIC", kStored}}},
        // a stored date that names no day cannot be set: the output keeps its own
        DateCase{"pmt_stored_invalid",
                 {{"a.pmt", PmtDated(kMonthZero, kStoredTime), kMorning}},
                 {"a.pmt"},
                 {{"a.PIC", std::nullopt}}},
        // the pixel file's date, not the info file's
        DateCase{"raw",
                 {{"a.q0", RawRgbFile(FullColourImage(6, 3)), kMorning}, {"a.ipr", "6 3 0 0\n", kEvening}},
                 {"a.q0"},
                 {{"a.PIC", kMorning}}},
        DateCase{"djp",
                 {{"a.djp", DjpFile(FullColourImage(6, 3), 24), kEvening}},
                 {"a.djp"},
                 {{"a.PIC", kEvening}}}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tovix::test
