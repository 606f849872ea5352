#include "support/properties/PropertiesReader.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/error/Errors.h"
#include "testing/TempDir.h"

namespace quendor::support::properties {
namespace {

using Entries = PropertiesReader::Entries;

// The name goes to SCOPED_TRACE, so a failure tells which row broke.
struct ParseCase {
  const char* name;
  std::string input;
  Entries expected;
};

// UTF-8 bytes of U+FFFD, which the parser is expected to put in place of undecodable bytes and of
// lone surrogate escapes.
const std::string kFffd = "\xEF\xBF\xBD";

// Some literals are split, as in "a\xFF" "b", because a hex escape takes in any hex digit that
// follows: \xFFb would be one escape. Worked row: k=a and three backslashes before the newline.
// The first two make one literal backslash, the third joins the next line, and that line's leading
// blank is dropped, which gives a\b. In the row k=\xC0\xAF\xED\xA0\x80 the first two bytes are
// replaced one by one and the last three as a whole, so three U+FFFD come out.
std::vector<ParseCase> parseCases() {
  return {
      {"separators", "a=1\nb:2\nc 3\nd\t4\ne\f5\n", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}},
      {"blanks around separator", "a  =  1\nb :2\nc:  3  \n", {{"a", "1"}, {"b", "2"}, {"c", "3  "}}},
      {"only first separator ends key", "a==b\nc=d:e\nf: =g\n", {{"a", "=b"}, {"c", "d:e"}, {"f", "=g"}}},
      {"blank then separator counts as one", "a = = b\nc  :  :x\n", {{"a", "= b"}, {"c", ":x"}}},
      {"key without value", "alone\nspaced   \nsep=\n", {{"alone", ""}, {"spaced", ""}, {"sep", ""}}},
      {"empty key", "=v\n:w\n", {{"", "w"}}},
      {"comments after leading blanks", "# c\n! c\n   # c=1\n\t!x=2\nk=v # not a comment\n",
       {{"k", "v # not a comment"}}},
      {"comment lines do not continue", "# comment \\\nk=v\n", {{"k", "v"}}},
      {"blank lines", "\n\n   \n\t\f\nk=v\n\n", {{"k", "v"}}},
      {"continuation drops next line's leading blanks", "k=a\\\n    b\\\n\tc\n", {{"k", "abc"}}},
      {"even trailing backslashes do not continue", "k=a\\\\\nn=b\n", {{"k", "a\\"}, {"n", "b"}}},
      {"three trailing backslashes continue", "k=a\\\\\\\n b\n", {{"k", "a\\b"}}},
      {"continued line is not a comment", "k=a\\\n  #b\n", {{"k", "a#b"}}},
      {"empty continuation line ends the logical line", "k=a\\\n\n x=y\n", {{"k", "a"}, {"x", "y"}}},
      {"blank continuation line ends the logical line", "k=a\\\n   \nx=y\n", {{"k", "a"}, {"x", "y"}}},
      {"backslash at end of text", "k=a\\", {{"k", "a"}}},
      {"continuation inside key", "ke\\\n  y=v\n", {{"key", "v"}}},
      {"escapes", "k=\\t\\n\\r\\f\\\\\\q\\=\\:\\ \\#\n", {{"k", "\t\n\r\f\\q=: #"}}},
      {"escaped separators in key", "a\\=b\\:c\\ d=e\n", {{"a=b:c d", "e"}}},
      {"escaped leading blank of value is kept", "k=\\ x\n", {{"k", " x"}}},
      {"unicode escapes", "k=\\u0041\\u00e9\\u20AC\n\\u006by=1\n", {{"k", "A\xC3\xA9\xE2\x82\xAC"}, {"ky", "1"}}},
      {"surrogate pair", "k=\\uD83D\\uDE00\n", {{"k", "\xF0\x9F\x98\x80"}}},
      {"lone surrogates", "k=\\uD83Dx\\uDE00\n", {{"k", kFffd + "x" + kFffd}}},
      {"LF, CR and CRLF line ends", "a=1\rb=2\r\nc=3\nd=4", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
      {"continuation over CR and CRLF", "a=x\\\r  y\nb=u\\\r\n  v\r\n", {{"a", "xy"}, {"b", "uv"}}},
      {"repeated key keeps last value and first place", "a=1\nb=2\na=3\n", {{"a", "3"}, {"b", "2"}}},
      {"valid UTF-8 passes", "k\xC3\xA9=\xE2\x82\xAC\xF0\x9F\x98\x80\n", {{"k\xC3\xA9", "\xE2\x82\xAC\xF0\x9F\x98\x80"}}},
      {"invalid bytes become U+FFFD", "k=a\xFF" "b\xC3(\xE2\x82" "c\n", {{"k", "a" + kFffd + "b" + kFffd + "(" + kFffd + "c"}}},
      {"overlong bytes are invalid one by one, an encoded surrogate as a whole", "k=\xC0\xAF\xED\xA0\x80\n",
       {{"k", kFffd + kFffd + kFffd}}},
      {"an encoded surrogate cut short is one unit", "k=\xED\xA0" "A\xED\xBF", {{"k", kFffd + "A" + kFffd}}},
      {"truncated sequence at end", "k=\xF0\x9F\x98", {{"k", kFffd}}},
      {"empty input", "", {}},
      {"only a backslash on the last line is an empty entry", "\\\n", {{"", ""}}},
      {"only a backslash at the end of the text is an empty entry", "k=v\n  \\", {{"k", "v"}, {"", ""}}},
      {"empty continuation goes on as a new logical line", "\\\n# comment\n  \\\n  ! comment\nk=v\n",
       {{"k", "v"}}},
      {"empty continuation before a blank line adds nothing", "\\\n\nk=v\n\\\r\n", {{"k", "v"}}},
  };
}

TEST(PropertiesReaderTest, ParsesTrickyInputs) {
  for (const auto& c : parseCases()) {
    SCOPED_TRACE(c.name);
    // The whole result is compared, so an extra entry fails just as a missing one does.
    EXPECT_EQ(PropertiesReader::parse(c.input), c.expected);
  }
}

TEST(PropertiesReaderTest, MalformedUnicodeEscapeIsMalformedInputNotIoError) {
  for (const char* input : {"k=\\u12", "k=\\u12G4\n", "k=\\uXYZW", "\\u00=v\n", "k=\\u\n"}) {
    SCOPED_TRACE(input);
    EXPECT_THROW(PropertiesReader::parse(input), MalformedInputError);
  }
  // Checked at compile time: a handler for IoError must not also catch a malformed text, since the
  // two mean different things to a caller.
  static_assert(!std::is_base_of_v<IoError, MalformedInputError>);
}

// Counts the entries of /proc/self/fd, which needs Linux. The number includes "." and ".." and the
// descriptor that opendir holds itself, so only the difference between two calls means anything.
// Returns -1 if the directory cannot be opened.
int openDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

TEST(PropertiesReaderTest, ReadsFile) {
  test::TempDir dir;
  // The backslash joins the last two lines and the blanks before "lines" are dropped, hence
  // "twolines".
  auto path = dir.write("a.properties", "# c\nx=1\ny = two\\\n  lines\n");
  Entries expected{{"x", "1"}, {"y", "twolines"}};
  EXPECT_EQ(PropertiesReader::readFile(path.string()), expected);
}

TEST(PropertiesReaderTest, FailuresToReadAreIoErrorsAndLeaveNoDescriptorOpen) {
  test::TempDir dir;
  auto unreadable = dir.write("secret.properties", "a=1\n");
  ::chmod(unreadable.c_str(), 0);
  // Root can read a file whatever its mode bits say, so the case of mode 0 is left out for root.
  const bool root = ::geteuid() == 0;
  const int before = openDescriptors();
  EXPECT_THROW(PropertiesReader::readFile((dir.path() / "missing.properties").string()), IoError);
  // Linux lets a directory be opened for reading, so this case can fail with a descriptor already
  // in hand.
  EXPECT_THROW(PropertiesReader::readFile(dir.path().string()), IoError);
  if (!root) {
    EXPECT_THROW(PropertiesReader::readFile(unreadable.string()), IoError);
  }
  EXPECT_EQ(openDescriptors(), before);
}

// Never waited on, never read without bound: each of these is a file that
// cannot be read.
TEST(PropertiesReaderTest, OnlyRegularFilesUpToTheBoundAreRead) {
  test::TempDir dir;
  const auto fifo = dir.path() / "fifo.cfg";
  // Nothing has this FIFO open for writing, so a plain blocking open for reading would wait here
  // for a writer.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO with a writer that never writes.
  const auto heldFifo = dir.path() / "held.cfg";
  ASSERT_EQ(::mkfifo(heldFifo.c_str(), 0600), 0);
  // O_RDWR makes the open succeed on Linux although no reader exists; O_WRONLY with O_NONBLOCK
  // would fail with ENXIO. The descriptor stays open through the loop, so a reader would see
  // neither data nor end of file.
  const int writer = ::open(heldFifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const auto zero = dir.path() / "zero.cfg";
  // The device behind the link yields data without end but reports a size of 0, so a check of the
  // size alone would let it pass.
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const auto big = dir.write("big.cfg", "");
  // Extends the empty file to 104857600 bytes without writing them.
  ASSERT_EQ(::truncate(big.c_str(), 100 * 1024 * 1024), 0);
  // One byte over the limit. As text this is a single comment line, so nothing but the size can
  // make the read fail.
  const auto overBound = dir.write("over.cfg", std::string(PropertiesReader::kMaxFileBytes + 1, '#'));
  // Counted while the writer is open, so that descriptor is in both counts; it is closed after the
  // second one.
  const int before = openDescriptors();
  for (const auto& path : {fifo, heldFifo, zero, big, overBound}) {
    SCOPED_TRACE(path.filename().string());
    EXPECT_THROW(PropertiesReader::readFile(path.string()), IoError);
  }
  EXPECT_EQ(openDescriptors(), before);
  ::close(writer);

  std::string atBound = "k=v\n";
  // Fills the file to exactly the limit with a comment line after the entry. The limit is
  // therefore inclusive, and getting k=v back proves that the file was read.
  atBound.resize(PropertiesReader::kMaxFileBytes, '#');
  EXPECT_EQ(PropertiesReader::readFile(dir.write("at.cfg", atBound).string()), (Entries{{"k", "v"}}));
}

TEST(PropertiesReaderTest, MalformedEscapeInFileFailsAndClosesFile) {
  test::TempDir dir;
  // The good first line does not rescue the file: the bad escape in the second fails the whole
  // read.
  auto path = dir.write("bad.properties", "a=1\nb=\\u00zz\n");
  const int before = openDescriptors();
  EXPECT_THROW(PropertiesReader::readFile(path.string()), MalformedInputError);
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace quendor::support::properties
