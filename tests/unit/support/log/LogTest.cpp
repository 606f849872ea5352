/*
 * Writes through the logging macros and reads the records back from a LogCapture, checking the
 * line layout, the text of an attached exception and the dropping of debug messages. Each test
 * creates its capture before it gets a logger and writes.
 */
#include "support/log/Log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <stdexcept>

#include "support/error/Errors.h"
#include "testing/LogCapture.h"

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
  // The level is padded on the left to five characters, hence two spaces before INFO. The logger
  // name is cut to its last part, ServiceManager.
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
  // The exception's qualified type name and text follow a line break within the same record.
  EXPECT_EQ(records[0].message, "Failed to start the component a\nquendor::support::IoError: disk gone");
}

TEST(LogTest, DebugIsNotWritten) {
  test::LogCapture capture;
  auto logger = getLogger("quendor.Y");
  logger->debug("hidden");
  EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace quendor::support::log
