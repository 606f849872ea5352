/*
 * Pins the outer forms of a configuration document: its JSON, its readable text, its equality and
 * its hash. The first test compares the whole dumped JSON string, so the order of members counts
 * as much as which ones are left out. The second starts from one document and changes one detail
 * at a time to show which differences equality sees. The documents are built in memory, so no
 * loader takes part.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "configserver/ServiceConfigurationProperties.h"

namespace quendor::configserver {
namespace {

using PropertySource = ServiceConfigurationProperties::PropertySource;
using loader::api::PropertyValue;

TEST(ServiceConfigurationPropertiesTest, JsonLeavesOutAbsentAndEmptyMembers) {
  struct Case {
    ServiceConfigurationProperties doc;
    std::string json;
  };
  // The first case gives its properties as b, a, e and expects a, b, e, so the source object is
  // sorted by key. The empty text of e stays: leaving out applies to members of the document and
  // of a property source, not to property values.
  const std::vector<Case> cases = {
      {ServiceConfigurationProperties("auth-service", {"prod"},
                                      {PropertySource(std::nullopt, {{"b", PropertyValue(std::string("8443"))},
                                                                     {"a", true},
                                                                     {"e", PropertyValue(std::string())}})}),
       R"({"name":"auth-service","profiles":["prod"],"propertySources":[{"source":{"a":true,"b":"8443","e":""}}]})"},
      {ServiceConfigurationProperties("s", {"p"}, {PropertySource(std::nullopt, {})}),
       R"({"name":"s","profiles":["p"],"propertySources":[{}]})"},
      {ServiceConfigurationProperties("s", {"p"}, {PropertySource(std::string("named"), {{"k", false}})}),
       R"({"name":"s","profiles":["p"],"propertySources":[{"name":"named","source":{"k":false}}]})"},
      {ServiceConfigurationProperties("", {}, {PropertySource(std::string(), {})}), R"({"propertySources":[{}]})"},
      {ServiceConfigurationProperties("", {}, {}), R"({})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.doc.toJson().dump(), c.json);
}

TEST(ServiceConfigurationPropertiesTest, TextFormEqualityAndHash) {
  const ServiceConfigurationProperties a(
      "auth-service", {"prod"}, {PropertySource(std::nullopt, {{"k", PropertyValue(std::string("v"))}, {"t", true}})});
  // An absent name prints as null, and values print without quotes, so this form does not show
  // whether t is a boolean or text.
  EXPECT_EQ(a.toString(),
            "ServiceConfigurationProperties(name=auth-service, profiles=[prod], propertySources=["
            "ServiceConfigurationProperties.PropertySource(name=null, source={k=v, t=true})])");
  // Same properties in the other order: neither equality nor the hash may depend on the order of
  // insertion.
  const ServiceConfigurationProperties same(
      "auth-service", {"prod"}, {PropertySource(std::nullopt, {{"t", true}, {"k", PropertyValue(std::string("v"))}})});
  // A boolean is never equal to its text.
  const ServiceConfigurationProperties text(
      "auth-service", {"prod"},
      {PropertySource(std::nullopt,
                      {{"k", PropertyValue(std::string("v"))}, {"t", PropertyValue(std::string("true"))}})});
  EXPECT_EQ(a, same);
  EXPECT_EQ(std::hash<ServiceConfigurationProperties>{}(a), std::hash<ServiceConfigurationProperties>{}(same));
  EXPECT_NE(a, text);
  EXPECT_NE(a, ServiceConfigurationProperties("auth-service", {"dev"}, a.getPropertySources()));
  // An absent and an empty name differ here, although the JSON leaves out both.
  EXPECT_NE(PropertySource(std::nullopt, {}), PropertySource(std::string(""), {}));
}

}  // namespace
}  // namespace quendor::configserver
