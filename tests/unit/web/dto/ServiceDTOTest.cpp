/*
 * Pins the exact JSON text of the service DTOs by comparing whole dump() strings, so member order
 * and the presence of optional members both count. Each DTO is converted to ordered_json, which
 * keeps insertion order where plain json would sort the keys.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "web/dto/ServiceConfigDTO.h"
#include "web/dto/ServiceStatusDTO.h"

namespace quendor::web::dto {
namespace {

using core::status::ComponentStatus;

TEST(ServiceDTOTest, StatusOfOneServiceHasNoLocalization) {
  ServiceStatusDTO dto("auth-service", ComponentStatus::failed(), std::nullopt);
  EXPECT_FALSE(dto.getLocalization());
  EXPECT_EQ(nlohmann::ordered_json(dto).dump(), R"({"id":"auth-service","status":{"health":"FAILED"}})");
}

TEST(ServiceDTOTest, LabelsAreWrappedUnderTheKeyId) {
  // Labels go in as ru, en but are expected out as en, ru: output follows key order, not the order
  // given here.
  ServiceStatusDTO dto("Core services", ComponentStatus::ok(), ServiceStatusDTO::Labels{{"ru", "Служебные сервисы"}, {"en", "Core services"}});
  ASSERT_TRUE(dto.getLocalization());
  EXPECT_EQ(dto.getLocalization()->size(), 1u);
  EXPECT_EQ(nlohmann::ordered_json(dto).dump(),
            R"({"id":"Core services","status":{"health":"OK"},"localization":{"id":{"en":"Core services","ru":"Служебные сервисы"}}})");
}

TEST(ServiceDTOTest, ConfigFromTheEntryWritesBothMembersAlways) {
  config::service::ServiceConfig entry;
  entry.id = "orbiskd";
  entry.tags = {"Core services", "Server"};
  // Set so the exact match below proves that health stays out of the JSON.
  entry.health = "localhost:1/health";
  auto dto = ServiceConfigDTO::from(entry);
  EXPECT_EQ(dto.getId(), "orbiskd");
  EXPECT_EQ(nlohmann::ordered_json(dto).dump(), R"({"id":"orbiskd","tags":["Core services","Server"]})");
  EXPECT_EQ(nlohmann::ordered_json(ServiceConfigDTO("x", {})).dump(), R"({"id":"x","tags":[]})");
}

}  // namespace
}  // namespace quendor::web::dto
