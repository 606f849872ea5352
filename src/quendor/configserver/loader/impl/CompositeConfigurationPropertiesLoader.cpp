#include "configserver/loader/impl/CompositeConfigurationPropertiesLoader.h"

#include <memory>
#include <optional>
#include <utility>

namespace quendor::configserver::loader::impl {
namespace {

// Holds the loaders (shared) so that parts can still be loaded after the
// composite itself is gone.
class CompositeSource final : public api::PropertySequence::Source {
 public:
  explicit CompositeSource(const std::vector<api::ConfigurationPropertiesLoaderPtr>& loaders) : loaders_(loaders) {}

  std::optional<api::ConfigurationProperty> next() override {
    while (true) {
      if (current_) {
        if (auto p = current_->next()) return p;
        current_.reset();  // closes the exhausted part before the next one is loaded
      }
      if (nextPart_ >= loaders_.size()) return std::nullopt;
      const auto& loader = loaders_[nextPart_++];
      current_.emplace(loader->load());
    }
  }

  void close() override { current_.reset(); }

 private:
  std::vector<api::ConfigurationPropertiesLoaderPtr> loaders_;
  std::size_t nextPart_ = 0;
  std::optional<api::PropertySequence> current_;
};

}  // namespace

CompositeConfigurationPropertiesLoader::CompositeConfigurationPropertiesLoader(
    std::vector<api::ConfigurationPropertiesLoaderPtr> loaders)
    : loaders_(std::move(loaders)) {}

api::PropertySequence CompositeConfigurationPropertiesLoader::load() const {
  return api::PropertySequence(std::make_unique<CompositeSource>(loaders_));
}

}  // namespace quendor::configserver::loader::impl
