/*
 * Chains a fixed list behind a loaded sequence. load() opens the source at once and wraps it;
 * consumption then drains the source before it touches the list.
 */
#include "configserver/loader/impl/AppendingConfigurationPropertiesLoader.h"

#include <memory>
#include <optional>
#include <utility>

namespace quendor::configserver::loader::impl {
namespace {

// Keeps its own copy of the list, so it doesn't depend on the loader that built it.
class AppendingSource final : public api::PropertySequence::Source {
 public:
  AppendingSource(api::PropertySequence source, const std::vector<api::ConfigurationProperty>& appended)
      : source_(std::move(source)), appended_(appended) {}

  std::optional<api::ConfigurationProperty> next() override {
    if (!sourceDone_) {
      if (auto p = source_.next()) return p;
      // Remembered so that an exhausted source isn't asked again while the list is being yielded.
      sourceDone_ = true;
    }
    if (pos_ >= appended_.size()) return std::nullopt;
    return appended_[pos_++];
  }

  // Only the source needs releasing; the list is plain memory.
  void close() override { source_.close(); }

 private:
  api::PropertySequence source_;
  std::vector<api::ConfigurationProperty> appended_;
  bool sourceDone_ = false;
  std::size_t pos_ = 0;
};

}  // namespace

AppendingConfigurationPropertiesLoader::AppendingConfigurationPropertiesLoader(
    api::ConfigurationPropertiesLoaderPtr source, std::vector<api::ConfigurationProperty> configurationProperties)
    : source_(std::move(source)), configurationProperties_(std::move(configurationProperties)) {}

api::PropertySequence AppendingConfigurationPropertiesLoader::load() const {
  return api::PropertySequence(std::make_unique<AppendingSource>(source_->load(), configurationProperties_));
}

}  // namespace quendor::configserver::loader::impl
