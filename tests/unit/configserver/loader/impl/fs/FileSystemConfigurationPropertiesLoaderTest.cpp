#include "configserver/loader/impl/fs/FileSystemConfigurationPropertiesLoader.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "configserver/loader/impl/CompositeConfigurationPropertiesLoader.h"
#include "support/error/Errors.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace quendor::configserver::loader::impl::fs {
namespace {

using api::ConfigurationProperty;
using Props = std::vector<ConfigurationProperty>;

const std::string kError = "Error reading configuration properties from ";

// Works on a copy and orders it by key, so a comparison of several properties does not depend on
// the order the loader yields them in.
Props sorted(Props p) {
  std::sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
  return p;
}

// On Linux /proc/self/fd has one entry per open descriptor. The count also takes in "." and ".."
// and the descriptor opendir itself holds, so only the difference between two calls has a meaning.
int openDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

TEST(FileSystemConfigurationPropertiesLoaderTest, UnreadablePathLogsOneErrorAndYieldsNothing) {
  test::TempDir dir;
  // Not plain small files: never waited on, never read without bound.
  const auto fifo = dir.path() / "fifo.properties";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto device = dir.path() / "zero.properties";
  std::filesystem::create_symlink("/dev/zero", device);
  const auto big = dir.write("big.properties", "k=v\n");
  std::filesystem::resize_file(big, 100 * 1024 * 1024);
  const std::string paths[] = {(dir.path() / "missing.properties").string(),
                               dir.path().string(),
                               "relative/not/made/absolute.properties",
                               fifo.string(),
                               device.string(),
                               big.string()};
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    test::LogCapture capture;
    FileSystemConfigurationPropertiesLoader loader(path);
    EXPECT_TRUE(loader.load().collect().empty());
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, spdlog::level::err);
    EXPECT_EQ(records[0].logger, "quendor.configserver.loader.impl.fs.FileSystemConfigurationPropertiesLoader");
    EXPECT_EQ(capture.messages(), std::vector<std::string>{kError + path});
    // The failure is attached on the following line.
    EXPECT_NE(records[0].message.find("\nquendor::support::IoError: "), std::string::npos) << records[0].message;
  }
}

TEST(FileSystemConfigurationPropertiesLoaderTest, ReadsFileAfreshOnEveryLoad) {
  test::TempDir dir;
  // k stands twice in the file and the later line wins, which leaves two properties, not three.
  auto path = dir.write("a.properties", "k=old\nk=later\nother=1\n");
  FileSystemConfigurationPropertiesLoader loader(path);
  EXPECT_EQ(sorted(loader.load().collect()), (Props{{"k", "later"}, {"other", "1"}}));
  // The same loader is used again, so a result kept from the first load would still show other=1.
  dir.write("a.properties", "k=new\n");
  EXPECT_EQ(loader.load().collect(), (Props{{"k", "new"}}));
}

TEST(FileSystemConfigurationPropertiesLoaderTest, WholeFileIsReadInsideLoad) {
  test::TempDir dir;
  auto path = dir.write("a.properties", "k=v\n");
  FileSystemConfigurationPropertiesLoader loader(path);
  const int before = openDescriptors();
  auto seq = loader.load();
  EXPECT_EQ(openDescriptors(), before);
  // An open file stays readable on Linux after its removal, so this step proves something only
  // together with the descriptor count above.
  std::filesystem::remove(path);
  EXPECT_EQ(seq.collect(), (Props{{"k", "v"}}));
}

TEST(FileSystemConfigurationPropertiesLoaderTest, EmptyOrCommentOnlyFileYieldsNothingSilently) {
  test::TempDir dir;
  for (const char* content : {"", "# only\n! comments\n\n"}) {
    test::LogCapture capture;
    FileSystemConfigurationPropertiesLoader loader(dir.write("c.properties", content));
    EXPECT_TRUE(loader.load().collect().empty());
    EXPECT_TRUE(capture.records().empty());
  }
}

TEST(FileSystemConfigurationPropertiesLoaderTest, InvalidUtf8BecomesReplacementCharacter) {
  test::TempDir dir;
  // The bytes FE and FF never occur in valid UTF-8, and each becomes its own U+FFFD, written EF BF
  // BD. The literal is split before "b" because b is a hex digit and would otherwise extend the
  // \xFF escape.
  FileSystemConfigurationPropertiesLoader loader(dir.write("u.properties", "k=a\xFE\xFF" "b\n"));
  test::LogCapture capture;
  EXPECT_EQ(loader.load().collect(), (Props{{"k", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"}}));
  EXPECT_TRUE(capture.records().empty());
}

TEST(FileSystemConfigurationPropertiesLoaderTest, MalformedEscapeFailsCallerWithFileClosed) {
  test::TempDir dir;
  FileSystemConfigurationPropertiesLoader loader(dir.write("bad.properties", "ok=1\nbad=\\u12x4\n"));
  test::LogCapture capture;
  const int before = openDescriptors();
  // The error must come from load() itself, not from reading the sequence later. The valid line
  // ok=1 before the bad one does not save the result.
  EXPECT_THROW(loader.load(), support::MalformedInputError);
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_TRUE(capture.records().empty());
}

TEST(FileSystemConfigurationPropertiesLoaderTest, CompositeWithMissingFirstFileYieldsLaterParts) {
  test::TempDir dir;
  const auto missing = (dir.path() / "missing.properties").string();
  auto second = dir.write("b.properties", "k=b\n");
  auto third = dir.write("c.properties", "k=c\n");
  CompositeConfigurationPropertiesLoader composite({std::make_shared<FileSystemConfigurationPropertiesLoader>(missing),
                                                    std::make_shared<FileSystemConfigurationPropertiesLoader>(second),
                                                    std::make_shared<FileSystemConfigurationPropertiesLoader>(third)});
  test::LogCapture capture;
  // The composite does not merge equal keys: both values of k come out, in the order of the
  // loaders.
  EXPECT_EQ(composite.load().collect(), (Props{{"k", "b"}, {"k", "c"}}));
  EXPECT_EQ(capture.messages(), std::vector<std::string>{kError + missing});
}

}  // namespace
}  // namespace quendor::configserver::loader::impl::fs
