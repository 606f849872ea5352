/*
 * Rewrites properties one at a time as they are pulled from the delegate's sequence. load() opens
 * the delegate and hands copies of both mappings to the sequence, while applyMapper() does the
 * same conversion for a single property without loading anything.
 */
#include "configserver/loader/impl/MappingConfigurationPropertiesLoader.h"

#include <memory>
#include <optional>
#include <utility>

namespace quendor::configserver::loader::impl {
namespace {

class MappingSource final : public api::PropertySequence::Source {
 public:
  // The mappings are copied in: a sequence may outlive its loader.
  MappingSource(api::PropertySequence delegate, MappingConfigurationPropertiesLoader::KeyMapper keyMapper,
                MappingConfigurationPropertiesLoader::ValueMapper valueMapper)
      : delegate_(std::move(delegate)), keyMapper_(std::move(keyMapper)), valueMapper_(std::move(valueMapper)) {}

  // Yields exactly one property per delegate property. Two keys mapped to the same name both come
  // out, since duplicates aren't merged here. An exception from a mapping reaches the consumer,
  // and the property already pulled is lost.
  std::optional<api::ConfigurationProperty> next() override {
    auto p = delegate_.next();
    if (!p) return std::nullopt;
    return api::ConfigurationProperty(keyMapper_(p->key()), valueMapper_(p->value()));
  }

  void close() override { delegate_.close(); }

 private:
  api::PropertySequence delegate_;
  MappingConfigurationPropertiesLoader::KeyMapper keyMapper_;
  MappingConfigurationPropertiesLoader::ValueMapper valueMapper_;
};

}  // namespace

// Delegates to the full constructor with a mapping that returns the value as it is, so a boolean
// stays a boolean.
MappingConfigurationPropertiesLoader::MappingConfigurationPropertiesLoader(
    api::ConfigurationPropertiesLoaderPtr delegate, KeyMapper keyMapper)
    : MappingConfigurationPropertiesLoader(std::move(delegate), std::move(keyMapper),
                                           [](const api::PropertyValue& v) { return v; }) {}

MappingConfigurationPropertiesLoader::MappingConfigurationPropertiesLoader(
    api::ConfigurationPropertiesLoaderPtr delegate, KeyMapper keyMapper, ValueMapper valueMapper)
    : delegate_(std::move(delegate)), keyMapper_(std::move(keyMapper)), valueMapper_(std::move(valueMapper)) {}

api::PropertySequence MappingConfigurationPropertiesLoader::load() const {
  return api::PropertySequence(std::make_unique<MappingSource>(delegate_->load(), keyMapper_, valueMapper_));
}

// Must stay in step with next() of the sequence, which repeats this conversion on its own copies.
api::ConfigurationProperty MappingConfigurationPropertiesLoader::applyMapper(
    const api::ConfigurationProperty& property) const {
  return api::ConfigurationProperty(keyMapper_(property.key()), valueMapper_(property.value()));
}

}  // namespace quendor::configserver::loader::impl
