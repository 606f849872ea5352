#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/ApplicationConfigReader.h"
#include "config/BuiltInConfiguration.h"
#include "support/config/LayeredConfig.h"
#include "testing/TempDir.h"

namespace quendor::config::testing {

// The built-in configuration with a configuration directory of its own in a
// temp folder, plus environment and -D arguments.
struct Installation {
  test::TempDir dir;
  std::map<std::string, std::string> files;  // name in the configuration directory -> content
  std::vector<std::string> env;
  std::vector<std::string> args;
  std::shared_ptr<support::config::ConfigInterceptor> interceptor;

  support::config::LayeredConfig layered() const {
    const std::string conf = (dir.path() / "conf" / "qv").string();
    std::filesystem::create_directories(conf);
    for (const auto& [name, content] : files) dir.write("conf/qv/" + name, content);
    support::config::LayeredConfig::Options options;
    options.builtInYaml = BuiltInConfiguration::yaml();
    options.environment = env;
    options.environment.push_back("QUENDOR_CONFIG_LOCATION=" + conf);
    options.arguments = args;
    options.interceptor = interceptor;
    return support::config::LayeredConfig::load(options);
  }

  ApplicationConfig read() const { return ApplicationConfigReader::read(layered()); }
};

}  // namespace quendor::config::testing
