/*
 * Checks upper- and lower-casing of UTF-8 text against Unicode's full mappings, where one
 * character may become several and ill-formed bytes pass through unchanged. A last test switches
 * the process locale and expects the same results.
 */
#include "utils/UnicodeCase.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace quendor::utils {
namespace {

struct CaseCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Sharp s becomes two letters, so the result can have more characters than the input. Its literal
// is split before "e" because e is a hex digit and would extend \x9F.
TEST(UnicodeCaseTest, UpperCaseByTheFullMappings) {
  const CaseCase cases[] = {
      {"ASCII", "internal MySQL 1.2-x_", "INTERNAL MYSQL 1.2-X_"},
      {"dotless i", "\xC4\xB1nternal", "INTERNAL"},
      {"long s", "my\xC5\xBFql", "MYSQL"},
      {"sharp s grows", "stra\xC3\x9F" "e", "STRASSE"},
      {"ligature grows", "\xEF\xAC\x81x", "FIX"},
      {"Greek and Cyrillic", "\xCE\xB1\xCF\x82\xD0\xB6", "\xCE\x91\xCE\xA3\xD0\x96"},
      {"outside the BMP", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},
      {"no case", "\xE2\x82\xAC 42 \xE4\xB8\xAD", "\xE2\x82\xAC 42 \xE4\xB8\xAD"},
      {"ill-formed bytes kept", "a\xFF\xC3(b\xED\xA0\x80", "A\xFF\xC3(B\xED\xA0\x80"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UnicodeCase::toUpperCase(c.input), c.expected);
  }
}

// Capital sigma depends on its place: in the second word of that row the first one becomes U+03C3
// and the last, before the full stop, U+03C2. Standing alone it follows no letter and becomes
// U+03C3.
TEST(UnicodeCaseTest, LowerCaseByTheFullMappings) {
  const CaseCase cases[] = {
      {"ASCII", "LINUX Windows 10 RUNNING", "linux windows 10 running"},
      {"dotted capital I keeps its dot", "\xC4\xB0X", "i\xCC\x87x"},
      {"Kelvin sign", "\xE2\x84\xAA", "k"},
      {"final sigma at the end of a word", "\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x9F\xCE\xA3.",
       "\xCE\xBF\xCF\x82 \xCF\x83\xCE\xBF\xCF\x82."},
      {"sigma alone is not final", "\xCE\xA3", "\xCF\x83"},
      {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},
      {"ill-formed bytes kept", "A\xFF" "B", "a\xFF" "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UnicodeCase::toLowerCase(c.input), c.expected);
  }
}

TEST(UnicodeCaseTest, TheHostLocaleChangesNothing) {
  const char* before = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string behind the returned pointer.
  const std::string saved = before ? before : "C";
  for (const char* locale : {"tr_TR.UTF-8", "tr_TR", "az_AZ.UTF-8", "C.UTF-8"}) {
    // A null result means the host lacks this locale, and the row is skipped.
    if (!std::setlocale(LC_ALL, locale)) continue;
    SCOPED_TRACE(locale);
    EXPECT_EQ(UnicodeCase::toUpperCase("internal"), "INTERNAL");
    EXPECT_EQ(UnicodeCase::toLowerCase("LINUX"), "linux");
  }
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace quendor::utils
