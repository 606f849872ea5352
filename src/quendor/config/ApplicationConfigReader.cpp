#include "config/ApplicationConfigReader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "support/error/Errors.h"

namespace quendor::config {
namespace {

using support::ConfigurationError;
using support::config::ConfigKeyError;
using support::config::ConfigValue;
using support::config::LayeredConfig;

const std::string kHeader = "The configuration cannot be read:";

std::string report(const std::vector<std::string>& problems) {
  std::string message = kHeader;
  for (const std::string& p : problems) message += "\n  " + p;
  return message;
}

// One reading of the tree: the lookups, the conversions and the problems
// found so far, at most one per full key.
class Reading {
 public:
  explicit Reading(const LayeredConfig& config) : config_(config) {}

  std::optional<ConfigValue> value(const std::string& key) {
    try {
      return config_.getValue(key);
    } catch (const ConfigKeyError& e) {
      failed(key, e);
      return std::nullopt;
    }
  }

  std::optional<std::string> optionalText(const std::string& key) {
    auto v = value(key);
    if (!v) return std::nullopt;
    return v->value;
  }

  std::string requiredText(const std::string& key) {
    auto v = value(key);
    if (!v) {
      missing(key);
      return {};
    }
    return v->value;
  }

  // A whole number in decimal: an optional sign and digits, blanks around
  // allowed; from `min` to `max`.
  std::int64_t wholeNumber(const std::string& key, std::int64_t min, std::int64_t max) {
    auto v = value(key);
    if (!v) {
      missing(key);
      return 0;
    }
    const std::string& text = v->value;
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    std::string digits = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
      negative = digits[0] == '-';
      digits.erase(0, 1);
    }
    const bool allDigits =
        !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!allDigits) {
      problem(key, "not a whole number" + from(*v));
      return 0;
    }
    std::int64_t n = 0;
    bool inRange = true;
    for (char c : digits) {
      if (n > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
        inRange = false;
        break;
      }
      n = n * 10 + (c - '0');
    }
    if (negative) n = -n;
    if (!inRange || n < min || n > max) {
      problem(key, fmt::format("the number is not from {} to {}{}", min, max, from(*v)));
      return 0;
    }
    return n;
  }

  // A constant name of ServiceType, in capitals or in lower case.
  service::ServiceType serviceType(const std::string& key) {
    auto v = value(key);
    if (!v) {
      missing(key);
      return service::ServiceType::PROCESS;
    }
    for (auto t : service::kAllServiceTypes) {
      const std::string upper(service::name(t));
      std::string lower = upper;
      for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
      if (v->value == upper || v->value == lower) return t;
    }
    problem(key, "not a service type, expected SERVICE, PROCESS or DUMMY" + from(*v));
    return service::ServiceType::PROCESS;
  }

  // A list of text; absent when it has no element.
  std::optional<std::vector<std::string>> list(const std::string& key) {
    try {
      auto elements = config_.getList(key);
      if (elements.empty()) return std::nullopt;
      return elements;
    } catch (const ConfigKeyError& e) {
      failed(key, e);
      return std::nullopt;
    }
  }

  void missing(const std::string& key) { problem(key, "required setting has no value"); }

  bool hasProblem(const std::string& key) const { return reported_.count(key) > 0; }

  void problem(const std::string& key, const std::string& reason) {
    if (reported_.insert(key).second) problems_.push_back(key + ": " + reason);
  }

  const std::vector<std::string>& problems() const { return problems_; }

 private:
  static std::string from(const ConfigValue& v) { return " (given by " + v.origin + ")"; }

  // A lookup that threw: report under the key that failed (an element of a
  // list, or the key itself) and count the key asked for as reported.
  void failed(const std::string& key, const ConfigKeyError& e) {
    problem(e.key(), e.detail());
    reported_.insert(key);
  }

  const LayeredConfig& config_;
  std::set<std::string> reported_;
  std::vector<std::string> problems_;
};

ServiceXmx readXmx(Reading& r, const std::string& group) {
  return ServiceXmx{r.requiredText("application.config." + group + ".xmx")};
}

service::ServiceConfig readService(Reading& r, unsigned long index) {
  const std::string p = fmt::format("application.services[{}].", index);
  service::ServiceConfig s;
  s.startConfig.args = r.list(p + "start-config.args");
  s.startConfig.command = r.requiredText(p + "start-config.command");
  s.startConfig.workDir = r.optionalText(p + "start-config.work-dir");
  s.type = r.serviceType(p + "type");
  s.id = r.requiredText(p + "id");
  auto tags = r.list(p + "tags");
  if (tags) {
    s.tags = std::move(*tags);
  } else if (!r.hasProblem(p + "tags")) {
    // A list of services without tags cannot be grouped or batched; this
    // ends the reading at once.
    throw ConfigurationError(report({p + "tags: required setting has no value"}));
  }
  s.health = r.optionalText(p + "health");

  // The stop configuration exists when some layer gives it a command or args.
  const std::string stop = p + "stop-config.";
  auto stopArgs = r.list(stop + "args");
  auto stopCommand = r.optionalText(stop + "command");
  if (stopArgs || stopCommand || r.hasProblem(stop + "args") || r.hasProblem(stop + "command")) {
    service::StopConfig sc;
    sc.args = std::move(stopArgs);
    if (stopCommand) {
      sc.command = *stopCommand;
    } else {
      r.missing(stop + "command");
    }
    s.stopConfig = std::move(sc);
  }
  return s;
}

}  // namespace

std::vector<unsigned long> ApplicationConfigReader::serviceIndexes(const LayeredConfig& config) {
  static const std::string prefix = "application.services[";
  std::set<unsigned long> indexes;
  for (const std::string& key : config.keys()) {
    if (key.compare(0, prefix.size(), prefix) != 0) continue;
    const auto close = key.find(']', prefix.size());
    if (close == std::string::npos) continue;
    const std::string digits = key.substr(prefix.size(), close - prefix.size());
    if (digits.empty() || digits.size() > 9) continue;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (digits.size() > 1 && digits[0] == '0') continue;  // only the canonical form names an entry
    indexes.insert(std::stoul(digits));
  }
  return {indexes.begin(), indexes.end()};
}

ApplicationConfig ApplicationConfigReader::read(const LayeredConfig& config) {
  Reading r(config);
  ApplicationConfig app;

  // The repair schedule itself refuses a period of zero or less (after the
  // services were built), and an initial delay of zero or less means "at
  // once". Both are bounded so that a deadline this far ahead still fits the
  // steady clock (nanoseconds in 64 bits: about 292 years from its start).
  app.repairing.initialDelay =
      r.wholeNumber("application.repairing.initial-delay", -RepairingConfig::kMaxMinutes, RepairingConfig::kMaxMinutes);
  app.repairing.period =
      r.wholeNumber("application.repairing.period", -RepairingConfig::kMaxMinutes, RepairingConfig::kMaxMinutes);

  app.version.service = r.requiredText("application.version.service");

  app.properties.security = r.requiredText("application.properties.security");
  app.properties.db = r.requiredText("application.properties.db");
  app.properties.vr = r.requiredText("application.properties.vr");
  app.properties.ports = r.requiredText("application.properties.ports");

  app.config.visitRequest = readXmx(r, "visit-request");
  app.config.vosta = readXmx(r, "vosta");
  app.config.proxy = readXmx(r, "proxy");
  app.config.auth = readXmx(r, "auth");
  app.config.events = readXmx(r, "events");
  app.config.notification = readXmx(r, "notification");

  for (unsigned long index : serviceIndexes(config)) app.services.push_back(readService(r, index));
  if (app.services.empty()) r.missing("application.services");

  if (!r.problems().empty()) throw ConfigurationError(report(r.problems()));
  return app;
}

}  // namespace quendor::config
