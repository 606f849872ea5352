#include "config/interceptor/VisitRequestPortInterceptor.h"

#include <re2/re2.h>
#include <algorithm>
#include <memory>

#include "configserver/loader/impl/PatternMatchingConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/fs/FileSystemConfigurationPropertiesLoader.h"
#include "support/error/Errors.h"
#include "support/url/UriParser.h"

namespace quendor::config::interceptor {
namespace {

constexpr int kTriggerPort = 9600;
constexpr const char* kAddressPrefix = "http://";
constexpr const char* kPathSetting = "application.properties.vr";
constexpr const char* kPortKey = "visit-request-service.port";

std::shared_ptr<const re2::RE2> compile(const char* pattern) {
  return configserver::loader::impl::PatternMatchingConfigurationPropertiesLoader::compile(pattern);
}

const re2::RE2& healthKeyPattern() {
  static const auto pattern = compile(R"(^application\.services\[\d+]\.health$)");
  return *pattern;
}

const std::shared_ptr<const re2::RE2>& portPropertyPattern() {
  static const auto pattern = compile(R"(^visit-request-service\.port$)");
  return pattern;
}

// Whether the decimal digits name the trigger port (leading zeros allowed, as
// a port number is read by value).
bool isTriggerPort(const char* first, const char* afterLast) {
  while (first != afterLast && *first == '0') ++first;
  if (afterLast - first > 5) return false;
  int port = 0;
  for (const char* p = first; p != afterLast; ++p) port = port * 10 + (*p - '0');
  return port == kTriggerPort;
}

// An optional sign followed by decimal digits, nothing else, as a port.
std::optional<int> parsePort(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    if (value > 65535) return std::nullopt;
  }
  if (negative || value < 1) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<support::config::ConfigValue> VisitRequestPortInterceptor::getValue(
    support::config::LookupContext& context, const std::string& key) {
  auto value = context.proceed(key);
  if (!value || !re2::RE2::FullMatch(key, healthKeyPattern())) return value;

  const std::string address = kAddressPrefix + value->value;
  const auto parsed = support::url::parseUri(address);
  if (!parsed) {
    // The address is not quoted: its user information may hold a password.
    throw support::ConfigurationError("The health address is not a valid address");
  }
  const boost::urls::url_view& uri = *parsed;
  const auto port = uri.port();
  if (!uri.has_port() || port.empty() || !isTriggerPort(port.data(), port.data() + port.size())) {
    return value;
  }
  // The new address is the authority (user information, host, the new port)
  // followed by the path, both as written; the query and the fragment are
  // not part of it.
  const std::size_t prefix = std::char_traits<char>::length(kAddressPrefix);
  auto offset = [&](const char* p) { return static_cast<std::size_t>(p - address.data()) - prefix; };
  const auto portStart = offset(port.data());
  const auto portEnd = portStart + port.size();
  std::size_t end = value->value.size();
  if (uri.has_query()) end = std::min(end, offset(uri.encoded_query().data()) - 1);
  if (uri.has_fragment()) end = std::min(end, offset(uri.encoded_fragment().data()) - 1);
  const int newPort = readPort(context);
  value->value = value->value.substr(0, portStart) + std::to_string(newPort) + value->value.substr(portEnd, end - portEnd);
  return value;
}

int VisitRequestPortInterceptor::readPort(support::config::LookupContext& context) const {
  const auto path = context.proceed(kPathSetting);
  if (!path) throw support::ConfigurationError(std::string(kPathSetting) + " has no value");
  configserver::loader::impl::PatternMatchingConfigurationPropertiesLoader loader(
      std::make_shared<configserver::loader::impl::fs::FileSystemConfigurationPropertiesLoader>(path->value),
      portPropertyPattern());
  auto sequence = loader.load();  // closed on every path when it goes out of scope
  const auto property = sequence.next();
  if (!property) return kTriggerPort;
  const auto port = parsePort(configserver::loader::api::valueText(property->value()));
  if (!port) {
    throw support::ConfigurationError(std::string(kPortKey) + " in " + path->value +
                                      " is not a port number (a whole number from 1 to 65535)");
  }
  return *port;
}

}  // namespace quendor::config::interceptor
