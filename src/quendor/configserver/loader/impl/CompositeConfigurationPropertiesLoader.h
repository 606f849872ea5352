#pragma once

#include <vector>

#include "configserver/loader/api/ConfigurationPropertiesLoader.h"

namespace quendor::configserver::loader::impl {

// Yields the properties of its loaders part by part, in list order. load()
// loads nothing: each part is loaded only when consumption reaches it, and its
// sequence is closed before the next part is loaded. A consumer that stops
// early leaves the later parts unloaded.
class CompositeConfigurationPropertiesLoader final : public api::ConfigurationPropertiesLoader {
 public:
  explicit CompositeConfigurationPropertiesLoader(std::vector<api::ConfigurationPropertiesLoaderPtr> loaders);

  api::PropertySequence load() const override;

 private:
  std::vector<api::ConfigurationPropertiesLoaderPtr> loaders_;
};

}  // namespace quendor::configserver::loader::impl
