// Compares the reader with the reference platform's own reader of a UTF-8
// text (a properties table loaded through a UTF-8 input stream reader), on a
// table of tricky inputs and on random ones. Needs a JDK (javac and java on
// PATH or under JAVA_HOME) and is skipped without one.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/error/Errors.h"
#include "support/properties/PropertiesReader.h"
#include "testing/TempDir.h"

namespace quendor::support::properties {
namespace {

namespace fs = std::filesystem;

// Prints, per file, "#" and then the entries as sorted lines "key=value" with
// every UTF-16 unit outside printable ASCII (and "\", "=") as \uXXXX; a lone
// surrogate is printed as U+FFFD (the reader holds UTF-8 text, which cannot
// carry one). A malformed escape prints "MALFORMED".
constexpr const char* kReference = R"(
import java.io.*;
import java.nio.charset.StandardCharsets;
import java.util.*;

public class Reference {
  static String escape(String s) {
    StringBuilder b = new StringBuilder();
    for (int i = 0; i < s.length(); i++) {
      char c = s.charAt(i);
      if (Character.isHighSurrogate(c) && i + 1 < s.length() && Character.isLowSurrogate(s.charAt(i + 1))) {
        b.append(String.format("\\u%04X\\u%04X", (int) c, (int) s.charAt(i + 1)));
        i++;
      } else if (Character.isSurrogate(c)) {
        b.append("\\uFFFD");
      } else if (c < 0x20 || c > 0x7E || c == '\\' || c == '=') {
        b.append(String.format("\\u%04X", (int) c));
      } else {
        b.append(c);
      }
    }
    return b.toString();
  }

  public static void main(String[] args) throws IOException {
    PrintStream out = new PrintStream(new FileOutputStream(args[0]), true, "US-ASCII");
    for (int i = 1; i < args.length; i++) {
      out.println("#");
      Properties p = new Properties();
      try (Reader r = new InputStreamReader(new FileInputStream(args[i]), StandardCharsets.UTF_8)) {
        p.load(r);
      } catch (IllegalArgumentException e) {
        out.println("MALFORMED");
        continue;
      }
      List<String> lines = new ArrayList<>();
      for (String k : p.stringPropertyNames()) lines.add(escape(k) + "=" + escape(p.getProperty(k)));
      Collections.sort(lines);
      for (String l : lines) out.println(l);
    }
  }
}
)";

std::string findTool(const std::string& name) {
  std::vector<fs::path> dirs;
  if (const char* home = std::getenv("JAVA_HOME")) dirs.push_back(fs::path(home) / "bin");
  if (const char* path = std::getenv("PATH")) {
    std::stringstream s(path);
    for (std::string d; std::getline(s, d, ':');) dirs.emplace_back(d);
  }
  for (const auto& d : dirs) {
    std::error_code ec;
    if (!d.empty() && fs::is_regular_file(d / name, ec)) return (d / name).string();
  }
  return {};
}

// The same form as the reference's, from the reader's UTF-8 text.
std::string escape(const std::string& utf8) {
  std::string out;
  char buf[16];
  auto unit = [&](std::uint32_t u) {
    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(u));
    out += buf;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp;
    int len;
    if (b < 0x80) cp = b, len = 1;
    else if (b < 0xE0) cp = b & 0x1F, len = 2;
    else if (b < 0xF0) cp = b & 0x0F, len = 3;
    else cp = b & 0x07, len = 4;
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else if (cp < 0x20 || cp > 0x7E || cp == '\\' || cp == '=') {
      unit(cp);
    } else {
      out.push_back(static_cast<char>(cp));
    }
  }
  return out;
}

std::string ours(const std::string& input) {
  std::string out = "#\n";
  try {
    std::vector<std::string> lines;
    for (const auto& [k, v] : PropertiesReader::parse(input)) lines.push_back(escape(k) + "=" + escape(v));
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) out += l + "\n";
  } catch (const MalformedInputError&) {
    out += "MALFORMED\n";
  }
  return out;
}

std::vector<std::string> trickyInputs() {
  return {
      "a=1\nb:2\nc 3\n d\t4\n",
      "\\\n# comment after an empty continuation\nk=v\n",
      "  \\\n  ! comment\n",
      "\\\n\\\n#c\n",
      "\\",
      "\\\n",
      "\\\r",
      "\\\r\n",
      "\\\n   ",
      "k=v\n\\",
      "k=v\n  \\\n",
      "k=a\\\n  #b\n",
      "k=a\\\n\n x=y\n",
      "k=a\\\n   \nx=y\n",
      "k=a\\\r\n\r\nx\n",
      "k=a\\",
      "k=a\\\\",
      "k=a\\\\\\\n b\n",
      "ke\\\n  y=v\n",
      "# c \\\nk=v\n",
      "#c\r\n\r\n!d\rk\r\n",
      "=v\n:w\n  =\n",
      "a = = b\nc  :  :x\n\\ k\\ = \\ v\n",
      "k=\\t\\n\\r\\f\\\\\\q\\=\\:\\ \\#\\u0041\\u00e9\n",
      "k=\\uD83D\\uDE00 \\uD83Dx \\uDE00\n",
      "k=\\u12",
      "k=\\u12G4\n",
      "a=\xED\xA0\x80|\xED\xA0" "A|\xED\xBF\xBF|\xED\x9F\xBF|\xED\xA0",
      "a=\xC0\xAF|\xC1\xBF|\xE0\x80\x80|\xE0\x9F\xBF|\xF0\x80\x80\x80|\xF4\x90\x80\x80|\xF5\x80\x80\x80\n",
      "a=\xFF|\xC3(|\xE2\x82" "c|\xF0\x9F\x98|\xF0\x9F" "A|\xF8\x88\x80\x80\x80\n",
      "a=\xF0\x9F\x98",
      "a=\xE2\x82",
      "\xEF\xBB\xBFk=bom\n",
      "a=1\na=2\n",
  };
}

// Random texts over the characters that matter to the format and to the
// decoder; fixed seed, so a difference reproduces. No \u escape of a lone
// surrogate here: as a key it would merge with a key holding U+FFFD, which
// the reference keeps apart (the table above has them where no key merges).
std::vector<std::string> randomInputs(int count) {
  static const std::vector<std::string> kPieces = {
      "\\", "\\", "\n", "\r", "\r\n", " ", "\t", "\f", "#", "!", "=", ":", "k", "v", "u", "0", "A", "\\u0041",
      "\xC3\xA9", "\xED", "\xA0", "\x80", "\xBF", "\xF0", "\x9F", "\xE2", "\xC3", "\xFF"};
  std::mt19937 rng(20240501);
  std::uniform_int_distribution<int> length(0, 24);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string s;
    for (int n = length(rng); n > 0; --n) s += kPieces[piece(rng)];
    out.push_back(std::move(s));
  }
  return out;
}

TEST(PropertiesReaderReferenceTest, SameEntriesAsTheReferenceReader) {
  const std::string javac = findTool("javac"), java = findTool("java");
  if (javac.empty() || java.empty()) GTEST_SKIP() << "no JDK found (javac, java)";
  test::TempDir dir;
  dir.write("Reference.java", kReference);
  const std::string q = "'";
  ASSERT_EQ(std::system(("timeout 120 " + javac + " -d " + q + dir.path().string() + q + " " + q +
                         (dir.path() / "Reference.java").string() + q)
                            .c_str()),
            0);

  std::vector<std::string> inputs = trickyInputs();
  for (auto& r : randomInputs(2000)) inputs.push_back(std::move(r));
  std::string command = "timeout 120 " + java + " -cp " + q + dir.path().string() + q + " Reference " + q +
                        (dir.path() / "out.txt").string() + q;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto file = dir.write("in/" + std::to_string(i), inputs[i]);
    command += " " + q + file.string() + q;
  }
  ASSERT_EQ(std::system(command.c_str()), 0);

  std::ifstream in(dir.path() / "out.txt", std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::vector<std::string> reference;
  for (std::string line; std::getline(all, line);) {
    if (line == "#") {
      reference.emplace_back("#\n");
    } else {
      ASSERT_FALSE(reference.empty());
      reference.back() += line + "\n";
    }
  }
  ASSERT_EQ(reference.size(), inputs.size());
  int differences = 0;
  for (std::size_t i = 0; i < inputs.size() && differences < 10; ++i) {
    if (ours(inputs[i]) != reference[i]) {
      ++differences;
      ADD_FAILURE() << "input " << i << " [" << escape(inputs[i]) << "]\nreference:\n"
                    << reference[i] << "ours:\n"
                    << ours(inputs[i]);
    }
  }
}

}  // namespace
}  // namespace quendor::support::properties
