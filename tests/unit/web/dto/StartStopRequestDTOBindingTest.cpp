#include "web/dto/StartStopRequestDTOBinding.h"

#include <gtest/gtest.h>

#include "support/error/Errors.h"

namespace quendor::web::dto {
namespace {

using Texts = std::vector<std::string>;

TEST(StartStopRequestDTOBindingTest, BindsSelections) {
  struct Case {
    std::string body;
    bool present;
    std::optional<Texts> tags;
    std::optional<Texts> services;
  };
  const Case cases[] = {
      {"", false, std::nullopt, std::nullopt},
      {"null", false, std::nullopt, std::nullopt},
      {" null ", false, std::nullopt, std::nullopt},
      {"{}", true, std::nullopt, std::nullopt},
      {R"({"tags":null,"services":null})", true, std::nullopt, std::nullopt},
      {R"({"tags":[]})", true, Texts{}, std::nullopt},
      {R"({"services":["auth-service"]})", true, std::nullopt, Texts{"auth-service"}},
      {R"({"tags":["Web","Core services"],"other":{"x":[1,2]},"services":["orbiskd"]})", true,
       Texts{"Web", "Core services"}, Texts{"orbiskd"}},
      {R"({"tags":["Служебные"]})", true, Texts{"Служебные"}, std::nullopt},
      {R"({"tags":["a"],"tags":["b"]})", true, Texts{"b"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto request = StartStopRequestDTOBinding::fromJson(c.body);
    ASSERT_EQ(request.has_value(), c.present);
    if (!request) continue;
    EXPECT_EQ(request->tags, c.tags);
    EXPECT_EQ(request->services, c.services);
    EXPECT_EQ(request->getTags(), c.tags.value_or(Texts{}));
    EXPECT_EQ(request->getServices(), c.services.value_or(Texts{}));
  }
}

TEST(StartStopRequestDTOBindingTest, RefusesWhatCannotBeBound) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string cases[] = {
      " ",
      " \r\n\t",
      "{",
      "{} x",
      "nul",
      R"({"tags":"Web"})",
      R"({"services":"orbiskd"})",
      R"({"tags":{"a":1}})",
      R"({"tags":[1]})",
      R"({"tags":[null]})",
      "[]",
      "\"text\"",
      "5",
      "{\"tags\":[\"\xFF\"]}",
      deep,
  };
  for (const auto& body : cases) {
    SCOPED_TRACE(body.substr(0, 40));
    EXPECT_THROW(StartStopRequestDTOBinding::fromJson(body), support::MalformedInputError);
  }
}

}  // namespace
}  // namespace quendor::web::dto
