#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/config/ConfigInterceptor.h"

namespace quendor::support::config {

// The layered configuration reader. Layers, lowest first: the built-in
// configuration, the files directly in the configuration directory
// (".properties", ".yaml", ".yml"), environment variables, process properties
// ("-Dkey=value" arguments). Keys are flat, kebab-case, with indexed list
// entries ("application.services[0].id"). "%prod." keys apply in the
// production profile. Values may hold "${key}" and "${key:default}"
// placeholders; an empty value counts as no value. Read-only once built.
class LayeredConfig final {
 public:
  struct Options {
    // The built-in configuration, as YAML text.
    std::string builtInYaml;
    // Command-line arguments; those of the form -Dkey=value are process properties.
    std::vector<std::string> arguments;
    // Environment as "NAME=value" entries (tests pass their own).
    std::vector<std::string> environment;
    // Hook applied to every lookup, outermost (may be null).
    std::shared_ptr<ConfigInterceptor> interceptor;
  };

  // Reads every layer. Throws ConfigurationError naming the file when a file
  // cannot be read or parsed.
  static LayeredConfig load(const Options& options);

  // The final value of one key: layers, profile, placeholders, then the
  // interceptor. Throws ConfigurationError for a placeholder that has no
  // value and no default.
  std::optional<std::string> get(const std::string& key) const;

  // Every key (after removing the "%prod." prefix) that any layer gives,
  // sorted; used to find list indexes and map entries.
  std::vector<std::string> keys() const;

  // Lists of text: the plain key as comma-separated text when non-empty,
  // else the indexed keys "key[0]", "key[1]", ... in ascending index. Empty
  // when neither gives an element.
  std::vector<std::string> getList(const std::string& key) const;

  // Names directly below a map key: for "security.users.embedded.users" and
  // keys "security.users.embedded.users.admin", returns {"admin"}.
  std::vector<std::string> childNames(const std::string& prefix) const;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
};

}  // namespace quendor::support::config
