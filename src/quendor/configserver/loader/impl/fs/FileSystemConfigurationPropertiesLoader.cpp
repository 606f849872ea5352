/*
 * Loads a properties file into memory and hands out its entries as a property sequence. Nothing is
 * cached, so a changed file shows at the next load(). An I/O failure is logged and swallowed,
 * which means a caller cannot tell an unreadable file from an empty one by the result; other
 * errors leave load().
 */
#include "configserver/loader/impl/fs/FileSystemConfigurationPropertiesLoader.h"

#include <utility>
#include <vector>

#include "support/error/Errors.h"
#include "support/log/Log.h"
#include "support/properties/PropertiesReader.h"

namespace quendor::configserver::loader::impl::fs {
namespace {

const support::log::LoggerPtr& logger() {
  static const support::log::LoggerPtr log =
      support::log::getLogger("quendor.configserver.loader.impl.fs.FileSystemConfigurationPropertiesLoader");
  return log;
}

}  // namespace

FileSystemConfigurationPropertiesLoader::FileSystemConfigurationPropertiesLoader(std::filesystem::path path)
    : path_(std::move(path)) {}

api::PropertySequence FileSystemConfigurationPropertiesLoader::load() const {
  // Declared outside the try block because the conversion below needs it after a successful read.
  support::properties::PropertiesReader::Entries entries;
  try {
    // Reads and closes the whole file; a malformed escape is not an IoError
    // and passes on.
    entries = support::properties::PropertiesReader::readFile(path_.string());
  } catch (const support::IoError& e) {
    QLOG_ERROR_EX(logger(), e, "Error reading configuration properties from {}", path_.string());
    return api::PropertySequence::of({});
  }
  std::vector<api::ConfigurationProperty> properties;
  properties.reserve(entries.size());
  // The entries are local and not used again, so their texts are moved, not copied; their order is
  // kept.
  for (auto& [key, value] : entries) properties.emplace_back(std::move(key), std::move(value));
  return api::PropertySequence::of(std::move(properties));
}

}  // namespace quendor::configserver::loader::impl::fs
