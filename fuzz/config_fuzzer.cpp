// The configuration files of the configuration directory, read through the
// layered configuration reader over the built-in configuration (with the
// health-port rule attached, as at start-up) and then into the configuration
// model. A bad file may only make reading fail with ConfigurationError.
//
// Input: up to three parts separated by the line "#==" (a comment in both
// formats): a YAML file, a properties file and the visit-request property
// file that the health-port rule reads. A missing part is a missing file (the
// visit-request file is then empty).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "config/ApplicationConfigReader.h"
#include "config/BuiltInConfiguration.h"
#include "config/interceptor/VisitRequestPortInterceptor.h"
#include "support/config/LayeredConfig.h"
#include "support/error/Errors.h"

namespace {

namespace fs = std::filesystem;
using quendor::support::ConfigurationError;
using quendor::support::config::LayeredConfig;

// Lookups of keys named only by the fuzzed files, beyond those of the model.
constexpr std::size_t kMaxExtraLookups = 64;

struct Paths {
  fs::path confDir, yaml, properties, vr;
};

const Paths& paths() {
  static const Paths p = [] {
    const fs::path root = quendor::fuzz::scratchDir();
    Paths out{root / "conf" / "qv", root / "conf" / "qv" / "a.yaml", root / "conf" / "qv" / "b.properties",
              root / "visit-request-service.cfg"};
    fs::create_directories(out.confDir);
    return out;
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parts = quendor::fuzz::splitInput(input, "\n#==\n", 3);
  const Paths& p = paths();
  quendor::fuzz::writeFile(p.yaml, parts[0]);
  std::error_code ec;
  if (parts.size() > 1) {
    quendor::fuzz::writeFile(p.properties, parts[1]);
  } else {
    fs::remove(p.properties, ec);
  }
  quendor::fuzz::writeFile(p.vr, parts.size() > 2 ? parts[2] : std::string_view());

  LayeredConfig::Options options;
  options.builtInYaml = quendor::config::BuiltInConfiguration::yaml();
  options.environment = {"QUENDOR_CONFIG_LOCATION=" + p.confDir.string()};
  // Pinned, so that a file cannot point the rule at a device or a FIFO.
  options.arguments = {"-Dapplication.properties.vr=" + p.vr.string()};
  options.interceptor = std::make_shared<quendor::config::interceptor::VisitRequestPortInterceptor>();

  try {
    const LayeredConfig layered = LayeredConfig::load(options);
    std::size_t lookups = 0;
    for (const std::string& key : layered.keys()) {
      if (++lookups > kMaxExtraLookups) break;
      try {
        (void)layered.get(key);
        (void)layered.getList(key);
        (void)layered.childNames(key);
      } catch (const ConfigurationError&) {
        // A problem of this key only; the model may still read.
      }
    }
    const auto model = quendor::config::ApplicationConfigReader::read(layered);
    // The built-in entries cannot be removed, and every entry read has its
    // required settings.
    if (model.services.size() < 8) quendor::fuzz::fail("fewer than the eight built-in services");
    for (const auto& service : model.services) {
      if (service.id.empty()) quendor::fuzz::fail("a service without an id");
      if (service.tags.empty()) quendor::fuzz::fail("a service without tags");
      if (service.startConfig.command.empty()) quendor::fuzz::fail("a service without a start command");
    }
  } catch (const ConfigurationError&) {
  }
  return 0;
}
