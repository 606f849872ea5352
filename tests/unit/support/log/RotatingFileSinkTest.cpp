#include "support/log/RotatingFileSink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/error/Errors.h"
#include "support/log/Log.h"
#include "testing/TempDir.h"

namespace quendor::support::log {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// A logger that writes only to one sink of its own.
struct FileLogger {
  std::shared_ptr<RotatingFileSink> sink;
  std::shared_ptr<spdlog::logger> logger;

  explicit FileLogger(const fs::path& file, std::size_t maxSize = 10 * 1024 * 1024) {
    RotatingFileSink::Options options;
    options.file = file;
    options.maxSize = maxSize;
    options.retryInterval = std::chrono::milliseconds(0);
    sink = std::make_shared<RotatingFileSink>(options);
    logger = std::make_shared<spdlog::logger>("quendor.test.FileLogger", sink);
  }
  void info(const std::string& text) { QLOG_INFO(logger, "{}", text); }
};

TEST(RotatingFileSinkTest, RotatesAtItsSizeAndWhenOpenedNonEmptyKeepingFiveOldFiles) {
  test::TempDir dir;
  const auto file = dir.path() / "logs" / "quendor.log";
  {
    FileLogger log(file, 300);  // five records per file
    for (int i = 0; i < 40; ++i) log.info("record " + std::to_string(i));
  }
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(fs::exists(dir.path() / "logs" / ("quendor." + std::to_string(i) + ".log")));
  EXPECT_FALSE(fs::exists(dir.path() / "logs" / "quendor.6.log"));
  for (const auto& entry : fs::directory_iterator(dir.path() / "logs")) EXPECT_LE(fs::file_size(entry), 300u);
  EXPECT_THAT(readFile(file), ::testing::EndsWith(" - record 39\n"));
  EXPECT_THAT(readFile(dir.path() / "logs" / "quendor.5.log"), HasSubstr(" - record 10\n"));  // older ones removed

  // Opening a non-empty file rotates it first; an empty one is kept.
  const std::string last = readFile(file);
  { FileLogger again(file); }
  EXPECT_EQ(readFile(dir.path() / "logs" / "quendor.1.log"), last);
  EXPECT_EQ(fs::file_size(file), 0u);
  { FileLogger again(file); }
  EXPECT_EQ(readFile(dir.path() / "logs" / "quendor.1.log"), last);
}

TEST(RotatingFileSinkTest, FileThatCannotBeOpenedAtFirstIsAnIoError) {
  test::TempDir dir;
  dir.write("logs", "a file where the folder belongs");
  RotatingFileSink::Options options;
  options.file = dir.path() / "logs" / "quendor.log";
  EXPECT_THROW(RotatingFileSink{options}, IoError);
}

// A full disk: every write fails. Nothing is thrown, the failure is reported
// once on standard error, and when the file can be written again the next
// record goes there, after a note of the gap.
TEST(RotatingFileSinkTest, FullDiskIsReportedOnceAndWritingResumesWhenItCan) {
  test::TempDir dir;
  const auto file = dir.path() / "quendor.log";
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full (a device that is always full)";
  fs::create_symlink("/dev/full", file);
  FileLogger log(file);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 20; ++i) log.info("lost " + std::to_string(i));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(err, "Cannot write the log file " + file.string()), 1) << err;
  EXPECT_THAT(err, HasSubstr("ERROR RotatingFileSink:"));

  fs::remove(file);  // space again: the file is a plain one now
  ::testing::internal::CaptureStderr();
  log.info("back");
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("The log file " + file.string() + " is written again"));
  const std::string text = readFile(file);
  EXPECT_THAT(text, HasSubstr(" WARN RotatingFileSink:"));
  EXPECT_THAT(text, HasSubstr(" - 20 records could not be written to the log file and are missing here\n"));
  EXPECT_THAT(text, ::testing::EndsWith(" - back\n"));
}

// The folder goes away under a rotation (replaced by a file: what a folder
// that cannot be written does to a process that may write everywhere). The
// rotation and the reopening fail without harm; once the folder can be used
// again the log goes on there.
TEST(RotatingFileSinkTest, RotationIntoAFolderThatIsGoneFailsWithoutHarmAndTheLogComesBack) {
  test::TempDir dir;
  const auto logs = dir.path() / "logs";
  const auto file = logs / "quendor.log";
  FileLogger log(file, 300);
  log.info("first");
  fs::rename(logs, dir.path() / "moved");
  dir.write("logs", "not a folder");
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 20; ++i) log.info("lost " + std::to_string(i));  // passes the size bound: rotation
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(err, "Cannot open the log file " + file.string()), 1) << err;

  fs::remove(dir.path() / "logs");
  log.info("back");
  const std::string text = readFile(file);
  EXPECT_THAT(text, HasSubstr("records could not be written to the log file"));
  EXPECT_THAT(text, ::testing::EndsWith(" - back\n"));
  EXPECT_THAT(readFile(dir.path() / "moved" / "quendor.log"), HasSubstr(" - first\n"));
}

// A rotation that fails while the file itself stays writable: the records go
// on into the unrotated file, and the failure is reported once.
TEST(RotatingFileSinkTest, FailedRotationKeepsWritingIntoTheSameFile) {
  test::TempDir dir;
  const auto file = dir.path() / "logs" / "quendor.log";
  FileLogger log(file, 300);
  // The oldest file's name is taken by a folder that is not empty, so
  // renaming onto it fails.
  for (int i = 1; i <= 4; ++i) dir.write("logs/quendor." + std::to_string(i) + ".log", "old\n");
  dir.write("logs/quendor.5.log/keep", "");
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 20; ++i) log.info("kept " + std::to_string(i));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(err, "Cannot rotate the log file " + file.string()), 1) << err;
  const std::string text = readFile(file);
  EXPECT_THAT(text, HasSubstr(" - kept 0\n"));
  EXPECT_THAT(text, HasSubstr(" - kept 19\n"));
}

TEST(RotatingFileSinkTest, WritersOnManyThreadsDuringRotationLeaveWholeRecords) {
  test::TempDir dir;
  const auto file = dir.path() / "quendor.log";
  {
    FileLogger log(file, 2000);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
      writers.emplace_back([&log, t] {
        for (int i = 0; i < 200; ++i) log.info("writer " + std::to_string(t) + " record " + std::to_string(i));
      });
    for (auto& w : writers) w.join();
  }
  // std::regex: GoogleTest's own regular expressions on Windows have no
  // bracket expressions.
  const std::regex record(".* INFO FileLogger:[0-9]+ - writer [0-3] record [0-9]+");
  std::size_t records = 0;
  for (std::size_t i = 0; i <= 5; ++i) {
    std::istringstream in(readFile(i == 0 ? file : dir.path() / ("quendor." + std::to_string(i) + ".log")));
    for (std::string line; std::getline(in, line); ++records)
      EXPECT_TRUE(std::regex_match(line, record)) << line;
  }
  EXPECT_GT(records, 100u);
}

}  // namespace
}  // namespace quendor::support::log
