// The health-port rule of the visit-request service, over a fake rest of the
// configuration reader that answers a fuzzed health address and points at a
// fuzzed visit-request property file. Only ConfigurationError (an address or
// port that does not parse) and MalformedInputError (a malformed property
// file) may escape. Keys other than the health keys, and addresses that
// cannot name the port 9600, come back unchanged; the origin always does.
//
// Input: up to three parts separated by the line "#==": the health address,
// the property file, and the key looked up (default
// "application.services[6].health").

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "config/interceptor/VisitRequestPortInterceptor.h"
#include "support/config/ConfigInterceptor.h"
#include "support/error/Errors.h"

namespace {

using quendor::support::config::ConfigValue;

class FakeContext final : public quendor::support::config::LookupContext {
 public:
  std::optional<ConfigValue> proceed(const std::string& key) override {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, ConfigValue> values;
};

// "application.services[<digits>].health", written out by hand so that the
// oracle does not share the rule's pattern.
bool isHealthKey(std::string_view key) {
  constexpr std::string_view kHead = "application.services[";
  constexpr std::string_view kTail = "].health";
  if (key.size() <= kHead.size() + kTail.size()) return false;
  if (key.substr(0, kHead.size()) != kHead || key.substr(key.size() - kTail.size()) != kTail) return false;
  const auto digits = key.substr(kHead.size(), key.size() - kHead.size() - kTail.size());
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parts = quendor::fuzz::splitInput(input, "\n#==\n", 3);
  static const std::filesystem::path vrFile = quendor::fuzz::scratchDir() / "visit-request-service.cfg";
  quendor::fuzz::writeFile(vrFile, parts.size() > 1 ? parts[1] : std::string_view());

  const std::string key = parts.size() > 2 ? std::string(parts[2]) : "application.services[6].health";
  const ConfigValue given{std::string(parts[0]), "file ../conf/qv/a.yaml"};
  FakeContext context;
  context.values["application.properties.vr"] = {vrFile.string(), "built-in"};
  context.values[key] = given;

  quendor::config::interceptor::VisitRequestPortInterceptor rule;
  std::optional<ConfigValue> result;
  try {
    result = rule.getValue(context, key);
  } catch (const quendor::support::ConfigurationError&) {
    return 0;
  } catch (const quendor::support::MalformedInputError&) {
    return 0;
  }
  if (!result) quendor::fuzz::fail("a key with a value lost it");
  if (result->origin != given.origin) quendor::fuzz::fail("the origin changed");
  if (result->value != given.value) {
    if (!isHealthKey(key)) quendor::fuzz::fail("changed the value of a key other than a health key");
    if (given.value.find("9600") == std::string::npos)
      quendor::fuzz::fail("changed an address that does not name the port 9600");
  }
  return 0;
}
