/*
 * Checks the loader for the visit request service: seven keys are picked out of a file, one of
 * them is renamed, and the values stay text. The load helper writes the content, runs the loader
 * and gathers the sequence into a map. A malformed escape passes through the loader as an
 * exception.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "configserver/loader/impl/fs/FileSystemConfigurationPropertiesLoader.h"
#include "configserver/loader/impl/vr/VisitRequestPropertiesLoader.h"
#include "support/error/Errors.h"
#include "testing/TempDir.h"

namespace quendor::configserver::loader::impl::vr {
namespace {

using Map = std::map<std::string, api::PropertyValue>;

// A map would hide a key that is served twice, so the result of emplace is checked while reading.
Map load(const test::TempDir& dir, const std::string& content) {
  Map out;
  VisitRequestPropertiesLoader loader(
      std::make_shared<fs::FileSystemConfigurationPropertiesLoader>(dir.write("visit-request-service.cfg", content)));
  auto sequence = loader.load();
  while (auto p = sequence.next()) EXPECT_TRUE(out.emplace(p->key(), p->value()).second) << p->key();
  return out;
}

TEST(VisitRequestPropertiesLoaderTest, ServesTheSevenKeysWithValuesAsText) {
  test::TempDir dir;
  const std::string content =
      "visit-request-service.enabled=1\n"
      "visit-request-service.port=0\n"
      "anonymous.auth.enabled=true\n"
      "guest.password=g\n"
      "terminal.password=1\n"
      "personal.data.processing.explanation=Ihre Daten \\u00fcber \xC3\xA4\n"
      "visit-request.approval.notify-guest=\n"
      // Not served: other keys, other case, more or less text.
      "visit-request-service.host=h\nVisit-request-service.port=1\nguest.password.x=1\nadmin.password=1\n"
      "visit-request-service.Enabled=1\nvisit-request-serviceXport=1\n";
  // Builds a std::string first, so that the expected "1" and "0" are text values and not flags.
  const auto text = [](const char* s) { return api::PropertyValue(std::string(s)); };
  EXPECT_EQ(load(dir, content), (Map{{"visit-request-service.enabled", text("1")},
                                     {"web.server.port", text("0")},
                                     {"anonymous.auth.enabled", text("true")},
                                     {"guest.password", text("g")},
                                     {"terminal.password", text("1")},
                                     {"personal.data.processing.explanation", text("Ihre Daten \xC3\xBC"
                                                                                   "ber \xC3\xA4")},
                                     {"visit-request.approval.notify-guest", text("")}}));
}

TEST(VisitRequestPropertiesLoaderTest, MalformedFileFails) {
  test::TempDir dir;
  EXPECT_THROW(load(dir, "guest.password=\\u0\n"), support::MalformedInputError);
}

}  // namespace
}  // namespace quendor::configserver::loader::impl::vr
