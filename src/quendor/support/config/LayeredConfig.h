#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/config/ConfigInterceptor.h"
#include "support/error/Errors.h"

namespace quendor::support::config {

// A problem with one key (a placeholder without a value, a failing
// interceptor). The message is "<key>: <reason>", followed by
// " (given by <origin>)" when the origin of the value is known. None of them
// ever holds the value or a part of it, which may be a secret.
class ConfigKeyError : public ConfigurationError {
 public:
  ConfigKeyError(std::string key, std::string reason, std::string origin = {})
      : ConfigurationError(key + ": " + describe(reason, origin)),
        key_(std::move(key)),
        reason_(std::move(reason)),
        origin_(std::move(origin)) {}
  const std::string& key() const { return key_; }
  const std::string& reason() const { return reason_; }
  // Where the value came from ("built-in", "file <path>", ...); empty when unknown.
  const std::string& origin() const { return origin_; }
  // The reason with the origin, as in the message.
  std::string detail() const { return describe(reason_, origin_); }

 private:
  static std::string describe(const std::string& reason, const std::string& origin) {
    return origin.empty() ? reason : reason + " (given by " + origin + ")";
  }

  std::string key_;
  std::string reason_;
  std::string origin_;
};

// The layered configuration reader. Layers, lowest first: the built-in
// configuration, the files directly in the configuration directory
// (".properties", ".yaml", ".yml"), environment variables, process properties
// ("-Dkey=value" arguments). Keys are flat, kebab-case, with indexed list
// entries ("application.services[0].id"). "%prod." keys apply in the
// production profile. Values may hold "${key}" and "${key:default}"
// placeholders; an empty value counts as no value. Read-only once built.
//
// Details:
// - The configuration directory is the value of kConfigLocationKey, looked up
//   in the built-in configuration, the environment and the process properties
//   (the built-in value is "%prod.quendor.config.location: ../conf/qv/", a
//   relative path being resolved against the working directory). Its files
//   are read in the byte order of their names; a later file overrides an
//   earlier one. Inside one YAML file the first occurrence of a key wins
//   (duplicate keys, repeated documents); inside a properties file the last.
// - A YAML mapping becomes dotted keys, a sequence indexed keys ("a[0]",
//   "a[0].b"); a sequence of texts is also given as the plain key with the
//   texts joined by commas ("a: [x, y]" gives "a[0]", "a[1]" and "a" = "x,y"),
//   unless an element holds a comma. A scalar is taken as written ("010"
//   stays "010"), a null is an empty value.
// - Each layer answers a key with its "%prod." form when it has one, else
//   with its plain form; the highest layer that gives either wins, also when
//   its value is empty (which then means no value). Keys of other profiles
//   ("%dev.") are ignored.
// - An environment variable gives a key written in upper case with every
//   character but a letter or digit replaced by "_" (APPLICATION_REPAIRING_PERIOD,
//   APPLICATION_SERVICES_0__ID). The environment is consulted by key only:
//   it overrides keys but cannot add list entries or map entries that no
//   other layer names.
// - A placeholder's key is looked up like any key (also through the
//   interceptor) and its value replaces the placeholder; the default, which
//   may itself hold placeholders, is used when the key has no value. An
//   unterminated "${" is kept as text. A placeholder that refers back to a
//   key being expanded is a ConfigKeyError.
// - A placeholder without a value and without a default is reported under
//   the key whose own value holds it (the key asked for, or a key with a
//   value that its placeholders lead to), with that value's origin; the
//   message never names the placeholder, which is a part of the value.
class LayeredConfig final {
 public:
  // The setting that names the configuration directory.
  static constexpr const char* kConfigLocationKey = "quendor.config.location";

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

  // Reads every layer. Throws ConfigurationError naming each file that cannot
  // be read or parsed (all of them, in one message). Logs one warning when
  // the configuration directory is missing or holds no configuration file.
  static LayeredConfig load(const Options& options);

  // The final value of one key: layers, profile, placeholders, then the
  // interceptor. Throws ConfigKeyError for a placeholder that has no
  // value and no default, and for a failure of the interceptor.
  std::optional<std::string> get(const std::string& key) const;

  // As get, with the origin of the value ("built-in", "file <path>",
  // "environment variable <NAME>", "-D").
  std::optional<ConfigValue> getValue(const std::string& key) const;

  // Every key (after removing the "%prod." prefix) that any layer but the
  // environment gives, also with an empty value, sorted; used to find list
  // indexes and map entries.
  std::vector<std::string> keys() const;

  // Lists of text: the plain key as comma-separated text when non-empty
  // (split at every comma, empty parts dropped, no trimming), else the
  // indexed keys "key[0]", "key[1]", ... in ascending index, elements without
  // a value skipped. Empty when neither gives an element. Throws as get.
  std::vector<std::string> getList(const std::string& key) const;

  // Names directly below a map key: for "security.users.embedded.users" and
  // keys "security.users.embedded.users.admin", returns {"admin"}. A name
  // ends at the next "." or "[". Sorted, each once.
  std::vector<std::string> childNames(const std::string& prefix) const;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
};

}  // namespace quendor::support::config
