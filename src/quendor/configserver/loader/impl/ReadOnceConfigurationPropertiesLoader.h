#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "configserver/loader/api/ConfigurationPropertiesLoader.h"

namespace quendor::configserver::loader::impl {

// Loads its delegate once, at its first load(), and yields the same
// properties, in the same order, on every later load(). For one request's
// tree of loaders, in which several loaders read the same file: the file is
// then read once per request. Build it per request and drop it with the tree,
// so that the next request reads the file afresh. A failure of the first load
// passes on and is not remembered (the next load tries again).
class ReadOnceConfigurationPropertiesLoader final : public api::ConfigurationPropertiesLoader {
 public:
  explicit ReadOnceConfigurationPropertiesLoader(api::ConfigurationPropertiesLoaderPtr delegate);

  api::PropertySequence load() const override;

 private:
  using Properties = std::vector<api::ConfigurationProperty>;

  api::ConfigurationPropertiesLoaderPtr delegate_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const Properties> properties_;  // guarded by mutex_
};

}  // namespace quendor::configserver::loader::impl
