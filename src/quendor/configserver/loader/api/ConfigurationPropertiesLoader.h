#pragma once

#include <memory>
#include <optional>
#include <utility>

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

  // The next property, or nothing at the end (and after close).
  std::optional<ConfigurationProperty> next() { return source_ ? source_->next() : std::nullopt; }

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

// A source of properties. Every load builds a new sequence from the current
// contents of its sources; nothing is cached. Loaders are immutable and may be
// loaded from several threads at once.
class ConfigurationPropertiesLoader {
 public:
  virtual ~ConfigurationPropertiesLoader() = default;
  virtual PropertySequence load() const = 0;
};

}  // namespace quendor::configserver::loader::api
