#pragma once

#include <filesystem>

#include "configserver/loader/api/ConfigurationPropertiesLoader.h"

namespace quendor::configserver::loader::impl::fs {

// Reads one properties file (UTF-8, undecodable bytes as U+FFFD) afresh on
// every load(). The whole file is read, and closed, inside load(); the
// sequence holds only the entries read. A relative path is resolved against
// the working directory when the file is opened.
//
// A file that cannot be read (missing, no permission, not a regular file: a
// directory, a FIFO, a device; or larger than 4 MiB) is logged as "Error
// reading configuration properties from <path>" and yields an empty
// sequence; it is never waited on. A malformed file (a bad \uXXXX escape) throws
// support::MalformedInputError to the caller.
class FileSystemConfigurationPropertiesLoader final : public api::ConfigurationPropertiesLoader {
 public:
  explicit FileSystemConfigurationPropertiesLoader(std::filesystem::path path);

  api::PropertySequence load() const override;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quendor::configserver::loader::impl::fs
