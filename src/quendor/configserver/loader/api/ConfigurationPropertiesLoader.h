#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "configserver/loader/api/ConfigurationProperty.h"

namespace quendor::configserver::loader::api {

// A finite, ordered sequence of properties, produced lazily while it is
// consumed, consumed once by one consumer. Move-only; closed when it goes out
// of scope (also when consuming it threw). Closing a derived sequence closes
// the one it was derived from.
class PropertySequence final {
 public:
  // What produces the properties. next() yields the next property or nothing
  // at the end; close() releases what the source holds (called once).
  class Source {
   public:
    virtual ~Source() = default;
    virtual std::optional<ConfigurationProperty> next() = 0;
    virtual void close() {}
  };

  PropertySequence() = default;
  explicit PropertySequence(std::unique_ptr<Source> source) : source_(std::move(source)) {}
  PropertySequence(PropertySequence&& other) noexcept : source_(std::move(other.source_)) {}
  PropertySequence& operator=(PropertySequence&& other) noexcept {
    if (this != &other) {
      close();
      source_ = std::move(other.source_);
    }
    return *this;
  }
  PropertySequence(const PropertySequence&) = delete;
  PropertySequence& operator=(const PropertySequence&) = delete;
  ~PropertySequence() { close(); }

  // A sequence over a fixed list, in list order.
  static PropertySequence of(std::vector<ConfigurationProperty> properties);

  // The next property, or nothing at the end (and after close).
  std::optional<ConfigurationProperty> next() { return source_ ? source_->next() : std::nullopt; }

  // Consumes the rest of the sequence into a list, then closes it.
  std::vector<ConfigurationProperty> collect() {
    std::vector<ConfigurationProperty> out;
    while (auto p = next()) out.push_back(std::move(*p));
    close();
    return out;
  }

  void close() noexcept {
    if (source_) {
      auto s = std::move(source_);
      try {
        s->close();
      } catch (...) {
      }
    }
  }

 private:
  std::unique_ptr<Source> source_;
};

namespace detail {
class ListSource final : public PropertySequence::Source {
 public:
  explicit ListSource(std::vector<ConfigurationProperty> properties) : properties_(std::move(properties)) {}
  std::optional<ConfigurationProperty> next() override {
    if (pos_ >= properties_.size()) return std::nullopt;
    // Each property is yielded once: handed on, not copied.
    return std::move(properties_[pos_++]);
  }

 private:
  std::vector<ConfigurationProperty> properties_;
  std::size_t pos_ = 0;
};
}  // namespace detail

inline PropertySequence PropertySequence::of(std::vector<ConfigurationProperty> properties) {
  return PropertySequence(std::make_unique<detail::ListSource>(std::move(properties)));
}

// A source of properties. Every load builds a new sequence from the current
// contents of its sources; nothing is cached. Loaders are immutable and may be
// loaded from several threads at once.
//
// Loaders are shared, never copied: a tree of loaders holds its parts as
// ConfigurationPropertiesLoaderPtr, and a sequence that loads parts lazily (the
// composite's) keeps the parts it still has to load alive, so a sequence may
// outlive the tree it came from.
class ConfigurationPropertiesLoader {
 public:
  virtual ~ConfigurationPropertiesLoader() = default;
  virtual PropertySequence load() const = 0;
};

using ConfigurationPropertiesLoaderPtr = std::shared_ptr<const ConfigurationPropertiesLoader>;

}  // namespace quendor::configserver::loader::api
