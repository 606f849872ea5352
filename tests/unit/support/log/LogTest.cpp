/*
 * Checks how log records look and where they go. Most tests read the records back through a
 * LogCapture, which has to exist before anything is logged. The last one needs a process with no
 * log file open yet, so it runs in a child process and reads the written file itself.
 */
#include "support/log/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>
#include <regex>
#include <stdexcept>

#include "support/error/Errors.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace quendor::support::log {
namespace {

TEST(LogTest, RecordMatchesPatternWithPaddedLevelSimpleNameAndLine) {
  test::LogCapture capture;
  auto logger = getLogger("quendor.core.ServiceManager");
  QLOG_INFO(logger, "stopping {}", "auth-service");
  QLOG_WARN(logger, "w");
  QLOG_ERROR(logger, "e");
  auto records = capture.records();
  ASSERT_EQ(records.size(), 3u);
  // The level is padded on the left to five characters, so INFO has two spaces before it and ERROR
  // one. Of the logger's name only the part after the last dot is written.
  std::regex info(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}  INFO ServiceManager:\d+ - stopping auth-service)");
  EXPECT_TRUE(std::regex_match(records[0].line, info)) << records[0].line;
  EXPECT_NE(records[1].line.find(" WARN ServiceManager:"), std::string::npos) << records[1].line;
  EXPECT_NE(records[2].line.find(" ERROR ServiceManager:"), std::string::npos) << records[2].line;
}

TEST(LogTest, AttachedFailureFollowsMessageOnNextLine) {
  test::LogCapture capture;
  auto logger = getLogger("quendor.X");
  IoError failure("disk gone");
  QLOG_ERROR_EX(logger, failure, "Failed to start the component {}", "a");
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  // The message, a line break, then the type of the exception and its text.
  EXPECT_EQ(records[0].message, "Failed to start the component a\nquendor::support::IoError: disk gone");
}

TEST(LogTest, DebugIsNotWritten) {
  test::LogCapture capture;
  auto logger = getLogger("quendor.Y");
  logger->debug("hidden");
  EXPECT_TRUE(capture.records().empty());
}

// Runs in a child process of its own: it sets up the one log file of the
// process. Records logged before go to standard error and, the first 256 of
// them, also to the file once it is open, in their order and before what
// follows; the rest are counted there.
[[noreturn]] void logEarlyThenOpenTheFile(const std::filesystem::path& dir) {
  auto logger = getLogger("quendor.core.Early");
  for (int i = 0; i < 300; ++i) QLOG_WARN(logger, "early {}", i);
  setupFileLogging(dir.string());
  setupFileLogging(dir.string());  // once only
  QLOG_INFO(logger, "after");
  // Read while the process is still logging, so each record must already have reached the file.
  std::ifstream in(dir / "quendor.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto endsWith = [&](std::size_t i, const std::string& end) {
    return i < lines.size() && lines[i].size() >= end.size() &&
           lines[i].compare(lines[i].size() - end.size(), end.size(), end) == 0;
  };
  auto has = [&](std::size_t i, const std::string& part) {
    return i < lines.size() && lines[i].find(part) != std::string::npos;
  };
  // 300 early records make 256 lines, at 0 to 255, and one line that counts the other 44. With
  // "after" at 257 that gives 258; a second setup that took effect could add to them.
  const bool ok = lines.size() == 258 && has(0, " WARN Early:") && endsWith(0, " - early 0") &&
                  endsWith(255, " - early 255") &&
                  endsWith(256, " - 44 more records logged before the log file was opened are only on standard error") &&
                  has(257, " INFO Early:") && endsWith(257, " - after");
  std::fprintf(stderr, "lines %zu\n", lines.size());
  // Ends the child at once with the verdict as its exit code, without running destructors of
  // static objects.
  std::_Exit(ok ? 0 : 1);
}

TEST(LogDeathTest, EarlyRecordsGoToTheFileFirstInTheirOrderBounded) {
  // This style starts the test program anew for the child, so no earlier test has opened the log
  // file there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  // Record 299 is past the 256 kept for the file, so finding it shows that standard error gets all
  // of them.
  EXPECT_EXIT(logEarlyThenOpenTheFile(dir.path() / "logs"), ::testing::ExitedWithCode(0), "early 299");
}

}  // namespace
}  // namespace quendor::support::log
