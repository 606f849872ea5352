#include "configserver/loader/impl/ReadOnceConfigurationPropertiesLoader.h"

#include <cstddef>
#include <optional>
#include <utility>

namespace quendor::configserver::loader::impl {
namespace {

// A sequence over a list that the sequences of all loads share.
class SharedListSource final : public api::PropertySequence::Source {
 public:
  explicit SharedListSource(std::shared_ptr<const std::vector<api::ConfigurationProperty>> properties)
      : properties_(std::move(properties)) {}

  std::optional<api::ConfigurationProperty> next() override {
    if (pos_ >= properties_->size()) return std::nullopt;
    return (*properties_)[pos_++];
  }

 private:
  std::shared_ptr<const std::vector<api::ConfigurationProperty>> properties_;
  std::size_t pos_ = 0;
};

}  // namespace

ReadOnceConfigurationPropertiesLoader::ReadOnceConfigurationPropertiesLoader(
    api::ConfigurationPropertiesLoaderPtr delegate)
    : delegate_(std::move(delegate)) {}

api::PropertySequence ReadOnceConfigurationPropertiesLoader::load() const {
  std::shared_ptr<const Properties> properties;
  {
    std::lock_guard lock(mutex_);
    if (!properties_) properties_ = std::make_shared<const Properties>(delegate_->load().collect());
    properties = properties_;
  }
  return api::PropertySequence(std::make_unique<SharedListSource>(std::move(properties)));
}

}  // namespace quendor::configserver::loader::impl
