#include "support/log/LogText.h"

#include <gtest/gtest.h>

#include <string>

namespace quendor::support::log {
namespace {

TEST(LogTextTest, EscapesEveryKindOfLineBreakAndControl) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"auth-service", "auth-service"},
      {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7F", "del\\x7F"},
      {"nel\xC2\x85", "nel\\u0085"},            // C1 next line
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
      {"bad\xFF\xC3", "bad\\xFF\\xC3"},         // not UTF-8
      {"surrogate\xED\xA0\x80", "surrogate\\xED\\xA0\\x80"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(loggable(c.in), c.out);
  }
}

TEST(LogTextTest, CutsLongTextAndMarksTheCut) {
  EXPECT_EQ(loggable(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(loggable(std::string(8000, 'a')), std::string(200, 'a') + "...[cut]");
  // Characters, not bytes, are counted; an escaped one counts once.
  EXPECT_EQ(loggable("\xC3\xA9\xC3\xA9\n\n", 3), "\xC3\xA9\xC3\xA9\\x0A...[cut]");
}

}  // namespace
}  // namespace quendor::support::log
