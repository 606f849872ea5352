/*
 * Wraps a loaded sequence and drops properties that fail a predicate. Each call for a property
 * pulls from the source until one passes.
 */
#include "configserver/loader/impl/FilteringConfigurationPropertiesLoader.h"

#include <memory>
#include <optional>
#include <utility>

namespace quendor::configserver::loader::impl {
namespace {

class FilteringSource final : public api::PropertySequence::Source {
 public:
  FilteringSource(api::PropertySequence source, FilteringConfigurationPropertiesLoader::Predicate predicate)
      : source_(std::move(source)), predicate_(std::move(predicate)) {}

  std::optional<api::ConfigurationProperty> next() override {
    // One call may consume many source properties; with none left that pass, it runs to the
    // source's end.
    while (auto p = source_.next()) {
      if (predicate_(*p)) return p;
    }
    return std::nullopt;
  }

  void close() override { source_.close(); }

 private:
  api::PropertySequence source_;
  FilteringConfigurationPropertiesLoader::Predicate predicate_;
};

}  // namespace

FilteringConfigurationPropertiesLoader::FilteringConfigurationPropertiesLoader(
    api::ConfigurationPropertiesLoaderPtr source, Predicate predicate)
    : source_(std::move(source)), predicate_(std::move(predicate)) {}

api::PropertySequence FilteringConfigurationPropertiesLoader::load() const {
  // The predicate is copied into the sequence, so whatever it captures must stay valid as long as
  // the sequence does.
  return api::PropertySequence(std::make_unique<FilteringSource>(source_->load(), predicate_));
}

}  // namespace quendor::configserver::loader::impl
