#include "config/BuiltInConfiguration.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "support/error/Errors.h"

namespace quendor::config {
namespace {

// The settings outside the service list. The configuration directory applies
// in the production profile, the one the agent runs in. The user "admin" is
// named with an empty password (which counts as no password, so it cannot
// log in) so that the installation can supply one by any layer, also by the
// environment, which can only override keys that another layer names.
constexpr const char* kSettings = R"yaml("%prod.quendor.config.location": "../conf/qv/"
http:
  host: "127.0.0.1"
  port: "9521"
security:
  users:
    embedded:
      users:
        admin: ""
      roles:
        admin: "admin"
application:
  repairing:
    initial-delay: "10"
    period: "4"
  version:
    service: "0.0.0-SNAPSHOT"
  properties:
    security: "/etc/orbisk/security.cfg"
    db: "/etc/orbisk/dbusers.cfg"
    vr: "/etc/orbisk/visit-request-service.cfg"
    ports: "/etc/orbisk/ports.cfg"
  config:
    visit-request:
      xmx: "512m"
    vosta:
      xmx: "512m"
    proxy:
      xmx: "750m"
    auth:
      xmx: "512m"
    events:
      xmx: "512m"
    notification:
      xmx: "512m"
)yaml";

struct BuiltInService {
  std::string id;
  std::vector<std::string> tags;
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> health;
};

// The nine start arguments of a web service (ten with `extra`, which goes
// before "-jar"); the heap size and the jar version come from placeholders so
// that they can be changed without touching the list.
std::vector<std::string> webArgs(const std::string& id, const std::string& heapKey, const std::string& heapDefault,
                                 const std::optional<std::string>& extra = std::nullopt) {
  std::vector<std::string> args{
      "-Dservice.properties=../conf/" + id + ".properties",
      "-Dspring.config.additional-location=file:../conf/" + id + ".properties",
      "-Dfile.encoding=UTF8",
      "-Dlogging.config=file:../conf/logback-spring.xml",
      "-Dlogback.configurationFile=file:../conf/logback-spring.xml",
      "-Dlogging.file.name=../logs/" + id + ".log",
      "-Xmx${application.config." + heapKey + ".xmx:" + heapDefault + "}",
  };
  if (extra) args.push_back(*extra);
  args.push_back("-jar");
  args.push_back("../lib/" + id + "-${application.version.service}.jar");
  return args;
}

std::vector<BuiltInService> services() {
  const std::string java = "../../jre/bin/java";
  const std::vector<std::string> web{"Core services", "Web"};
  return {
      {"message-broker", {"Message Broker", "3rd party"}, "/usr/share/tavrel-ws/broker/bin/rabbit-server.sh", {},
       std::nullopt},
      {"orbiskd", {"Core services", "Server"}, "/bin/sh", {"-c", "/usr/sbin/orbiskd"}, std::nullopt},
      {"auth-service", web, java, webArgs("auth-service", "auth", "512m"), "localhost:9501/actuator/health"},
      {"events-service", web, java, webArgs("events-service", "events", "512m"), "localhost:9511/actuator/health"},
      {"notification-service", web, java,
       webArgs("notification-service", "notification", "512m", "--add-opens java.base/java.lang=ALL-UNNAMED"),
       "localhost:9502/actuator/health"},
      {"proxy-service", web, java, webArgs("proxy-service", "proxy", "750m"), "localhost:9505/actuator/health"},
      {"visit-request-service", web, java, webArgs("visit-request-service", "visit-request", "512m"),
       "localhost:9600/actuator/health"},
      {"dalmek-vosta", web, java, webArgs("dalmek-vosta", "vosta", "512m"), "localhost:9700/actuator/health"},
  };
}

// A YAML double-quoted scalar.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A list in both forms: the plain comma-separated key and the indexed keys.
void appendList(std::string& out, const std::string& indent, const std::string& key,
                const std::vector<std::string>& elements) {
  std::string joined;
  for (const std::string& e : elements) {
    if (e.find(',') != std::string::npos)
      throw support::IllegalStateError("A built-in list element holds a comma: " + e);
    joined += (joined.empty() ? "" : ",") + e;
  }
  out += fmt::format("{}{}: {}\n", indent, key, quoted(joined));
  for (std::size_t i = 0; i < elements.size(); ++i)
    out += fmt::format("{}\"{}[{}]\": {}\n", indent, key, i, quoted(elements[i]));
}

std::string build() {
  std::string out = kSettings;
  out += "  services:\n";
  for (const BuiltInService& s : services()) {
    out += fmt::format("    - id: {}\n", quoted(s.id));
    out += "      type: \"PROCESS\"\n";
    appendList(out, "      ", "tags", s.tags);
    out += "      start-config:\n";
    out += fmt::format("        command: {}\n", quoted(s.command));
    if (!s.args.empty()) appendList(out, "        ", "args", s.args);
    if (s.health) out += fmt::format("      health: {}\n", quoted(*s.health));
  }
  return out;
}

}  // namespace

const std::string& BuiltInConfiguration::yaml() {
  static const std::string text = build();
  return text;
}

}  // namespace quendor::config
