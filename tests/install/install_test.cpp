// The manual pages as groff reads them, and what `cmake --install` puts
// under a prefix.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tovix {
namespace {

using test::RunProgram;
using test::TempDir;

const std::string kSourceDir = TOVIX_SOURCE_DIR;

// A shell command line with $1 set to arg; standard error joins standard
// output.
test::RunResult Shell(const std::string& script, const std::string& arg) {
  // The redirect is appended to the end of the script, so in a script of several commands it
  // covers the last one alone. The word sh becomes $0, which leaves arg as $1 and free of shell
  // quoting. The run starts in the source directory, so paths such as man/tovix.1 resolve there.
  return RunProgram("/bin/sh", {"-c", script + " 2>&1", "sh", arg}, kSourceDir);
}

// command -v exits with a non-zero status when the shell finds no groff, and the page tests then
// skip instead of failing.
bool HaveGroff() { return Shell("command -v groff >/dev/null", "").exitCode == 0; }

struct PageCase {
  const char* page;
  // Tags that must head a paragraph of the rendered page: the section names
  // and every option.
  std::vector<std::string> tags;
  friend void PrintTo(const PageCase& c, std::ostream* os) { *os << c.page; }
};

// Headings that both pages must have; With adds them to the tags of each page.
const std::vector<std::string> kSections = {"NAME",        "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                            "ENVIRONMENT", "FILES",    "EXAMPLES",    "SEE ALSO"};

// Takes the page's own tags by value and appends the shared headings, so kSections stays unchanged
// for the next page.
std::vector<std::string> With(std::vector<std::string> tags) {
  tags.insert(tags.end(), kSections.begin(), kSections.end());
  return tags;
}

class ManPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(ManPage, GroffWarnsOfNothing) {
  if (!HaveGroff()) GTEST_SKIP() << "groff is not installed (tools/install-deps.sh installs it)";
  // With -z groff formats the page but prints none of it, and -ww turns on every warning. What
  // remains in the output is diagnostics, so it has to be empty.
  const test::RunResult r = Shell("groff -ww -z -man \"$1\"", "man/" + std::string(GetParam().page));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
}

TEST_P(ManPage, DescribesEveryOption) {
  if (!HaveGroff()) GTEST_SKIP() << "groff is not installed (tools/install-deps.sh installs it)";
  // The -P options go to the terminal driver and turn off colour escapes and overstriking.
  // Otherwise bold or underlined tags would carry control characters and the plain comparison
  // below would miss them.
  const test::RunResult r = Shell("groff -man -Tascii -P-cbou \"$1\"", "man/" + std::string(GetParam().page));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  for (const std::string& tag : GetParam().tags) {
    // Sections stand at the margin, option tags at the paragraph indent; a
    // short tag shares its line with the text.
    bool found = false;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line) && !found;) {
      // A tag counts only when a space or the end of the line follows it. So "--" is not satisfied
      // by a line that starts with "--version", and "-d, -d-" must appear as one whole tag. The
      // length is tested before the next character is read.
      for (const std::string lead : {"", "       "})
        if (line.compare(0, lead.size() + tag.size(), lead + tag) == 0 &&
            (line.size() == lead.size() + tag.size() || line[lead.size() + tag.size()] == ' '))
          found = true;
    }
    EXPECT_TRUE(found) << tag;
  }
}

// Test names may hold only letters, digits and underscores, so the page's file name with its dot
// cannot serve; the first letter is enough to tell the two pages apart.
INSTANTIATE_TEST_SUITE_P(
    Pages, ManPage,
    ::testing::Values(PageCase{"tovix.1", With({".FMT", "-oFILE", "-0", "-e", "-cN", "-aM:N", "-pbN", "-d, -d-",
                                                 "-z, -z2", "-o-, -o/dev/stdout", "--output-dir=DIR, --output-dir DIR",
                                                 "--help, -h, -H, -?, -", "--version", "--", "FORMATS",
                                                 "OUTPUT"})},
                      PageCase{"untovix.1", With({"-i, -I", "-p, -P", "-f, -F", "--output-dir=DIR, --output-dir DIR",
                                                   "--help, -h, -H, -?, -", "--version",
                                                   "--", "OUTPUT"})}),
    [](const auto& info) { return std::string(info.param.page[0] == 't' ? "tovix" : "untovix"); });

TEST(Install, LaysOutTheProgramsPagesAndDocuments) {
  TempDir prefix;
  // CMake puts DESTDIR in front of the prefix, so a value inherited from the caller's environment
  // would send the files outside the temporary directory.
  const test::RunResult r = RunProgram(TOVIX_CMAKE, {"--install", TOVIX_BUILD_DIR, "--prefix", prefix.path()},
                                       prefix.path(), [] { unsetenv("DESTDIR"); });
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // Installed as they are in the checkout.
  const struct {
    const char* installed;
    const char* source;
  } copies[] = {{"share/man/man1/tovix.1", "man/tovix.1"},
                {"share/man/man1/untovix.1", "man/untovix.1"},
                {"share/doc/tovix/README.md", "README.md"},
                {"share/doc/tovix/LICENSE", "LICENSE"},
                {"share/doc/tovix/docs/messages.md", "docs/messages.md"}};
  for (const auto& c : copies) {
    ASSERT_TRUE(test::FileExists(prefix / c.installed)) << c.installed;
    EXPECT_EQ(test::ReadFile(prefix / c.installed), test::ReadFile(kSourceDir + "/" + c.source)) << c.installed;
  }
  // The message catalogues, as the build compiled them.
  for (const std::string lang : {"en", "ja"}) {
    const std::string mo = "/" + lang + "/LC_MESSAGES/tovix.mo";
    ASSERT_TRUE(test::FileExists(prefix / ("share/locale" + mo))) << mo;
    EXPECT_EQ(test::ReadFile(prefix / ("share/locale" + mo)), test::ReadFile(std::string(TOVIX_BUILD_DIR) + "/locale" + mo));
  }
  for (const char* program : {"tovix", "untovix"}) {
    const std::string path = prefix / (std::string("bin/") + program);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    // The owner's execute bit is checked on its own, so a wrong mode is reported apart from a
    // program that fails to run.
    EXPECT_NE(st.st_mode & S_IXUSR, 0u) << path;
    const test::RunResult version = RunProgram(path, {"--version"}, prefix.path());
    EXPECT_EQ(version.exitCode, 0) << program;
    // Only the first line is compared, its newline included. Without a newline npos + 1 wraps to
    // 0, the left side is empty and the check fails.
    EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), std::string(program) + " 1.0.0\n");
  }
}

// The installed programs find their catalogues under the prefix they were
// installed in, and still after the whole tree is moved elsewhere.
TEST(Install, TheProgramsFindTheirCataloguesWhereverTheTreeIs) {
  TempDir top;
  // Both places lie under one temporary directory, so the rename below is a plain move within one
  // file system.
  const std::string prefix = top / "first";
  const test::RunResult r = RunProgram(TOVIX_CMAKE, {"--install", TOVIX_BUILD_DIR, "--prefix", prefix}, top.path(),
                                       [] { unsetenv("DESTDIR"); });
  ASSERT_EQ(r.exitCode, 0) << r.out;
  test::ChildLocale english(test::LocaleVars{{"LANG", "en_US.UTF-8"}});
  for (const std::string& at : {prefix, top / "moved"}) {
    // The first pass runs the programs where they were installed; the second moves the tree before
    // it runs them. The old prefix is gone by then, so a catalogue path fixed at install time
    // would lead nowhere.
    if (at != prefix) {
      ASSERT_EQ(std::rename(prefix.c_str(), at.c_str()), 0);
    }
    EXPECT_EQ(RunProgram(at + "/bin/tovix", {".xyz"}, top.path()).out, "unknown format\n") << at;
    EXPECT_EQ(RunProgram(at + "/bin/untovix", {"-q"}, top.path()).out, "invalid option. [ -q ]\n") << at;
  }
}

}  // namespace
}  // namespace tovix
