/*
 * Feeds byte strings to Utf8Decoder::decode and checks that valid UTF-8 passes unchanged while
 * each ill-formed part becomes a replacement character.
 */
#include "support/process/Utf8Decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace quendor::support::process {
namespace {

// U+FFFD, the replacement character, encoded in UTF-8.
const std::string R = "\xEF\xBF\xBD";

TEST(Utf8DecoderTest, ReplacesEachMaximalIllFormedSubsequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The number of replacements depends on how far a sequence could still have become valid. E2 82
  // is the start of a valid character, so cut short it gives one. E0 must be followed by A0 to BF,
  // so in E0 80 AF the lead stands alone and each byte gives its own, three in all.
  const Case cases[] = {
      {"", ""},
      {"plain ascii\n", "plain ascii\n"},
      {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},               // two-byte
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                           // euro sign
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                   // four-byte
      {"a\xFF" "b", "a" + R + "b"},                               // never valid
      {"\x80", R},                                                // lone continuation
      {"\xC0\xAF", R + R},                                        // overlong lead
      {"\xE0\x80\xAF", R + R + R},                                // overlong three-byte
      {"\xED\xA0\x80", R + R + R},                                // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},                        // above U+10FFFF
      {"\xE2\x82", R},                                            // truncated at end
      {"\xE2\x82" "A", R + "A"},                                  // truncated, then ASCII
      {"\xF0\x9F\x98" "\xE2\x82\xAC", R + "\xE2\x82\xAC"},        // truncated, then valid
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Utf8Decoder::decode(c.in), c.out);
  }
}

}  // namespace
}  // namespace quendor::support::process
