// The configuration endpoint of the real binary: the documents per service id
// over the agent's one listener, from property files of a temporary
// installation given by relative paths.
#include <gtest/gtest.h>
#include "testing/HttpTest.h"
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "testing/Installation.h"

namespace quendor::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

const char* const kMediaType = "application/vnd.spring-cloud.config-server.v2+json";

// Harmless sleeping children for the eight built-in services, the property
// files below <root>/props, given relative to the working directory.
std::string agentConfig(const Installation& inst) {
  std::ostringstream y;
  y << "application:\n"
    << "  properties:\n"
    << "    db: ../props/dbusers.cfg\n"
    << "    security: ../props/security.cfg\n"
    << "    ports: ../props/ports.cfg\n"
    << "    vr: ../props/visit-request-service.cfg\n"
    << "  services:\n";
  for (int i = 0; i < 8; ++i) {
    y << "    - start-config:\n"
      << "        command: /bin/sleep\n"
      << "        args: \"" << inst.marker() << "\"\n";
  }
  return y.str();
}

void writeProperties(const Installation& inst) {
  inst.write("props/dbusers.cfg",
             "dbServerType=MySQL\nmysql.host=db-host\nmysql.port=3306\nmysql.database=main\nmysql.login=agent\n"
             "mysql.pass=db-secret\nauth-service.login=auth-user\n");
  inst.write("props/security.cfg",
             "KeyStore.pkcs12.FilePath=C\\\\\\:\\\\certs\\\\gw.p12\nKeyStore.pkcs12.Password=ks-secret\n"
             "REST.Mutualauth.Enabled=1\nCRL.Enabled=0\nCRL.FilePath=/etc/orbisk/crl.pem\n");
  inst.write("props/ports.cfg", "RestApi.Gateway.Port=8443\nRestApi.Gateway.UseTls=1\nRestApi.Gateway.Enabled=1\n");
  // The agent's own enable check reads this file too: the service stays
  // enabled.
  inst.write("props/visit-request-service.cfg",
             "visit-request-service.enabled=1\nvisit-request-service.port=8090\nguest.password=g\n");
}

class ConfigServerTest : public ::testing::Test {
 protected:
  void start() {
    inst_.writeConfig("services.yaml", agentConfig(inst_));
    port_ = freePort();
    inst_.start({"-Dhttp.port=" + std::to_string(port_)});
    client_ = std::make_unique<test::http::Client>("127.0.0.1", port_);
    client_->set_connection_timeout(2s);
    client_->set_read_timeout(5s);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto r = client_->Get("/probe/ready")) return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the listener did not answer\n" << inst_.log() << inst_.output();
  }

  void TearDown() override {
    if (client_) {
      inst_.signal(SIGTERM);
      EXPECT_EQ(inst_.waitExit(30s), 0);
    }
  }

  test::http::Result get(const std::string& path, const test::http::Headers& headers = {}) {
    return client_->Get(path, headers);
  }

  Json source(const std::string& path) {
    auto r = get(path);
    if (!r || r->status != 200) {
      ADD_FAILURE() << path << ": " << (r ? std::to_string(r->status) : "no answer");
      return Json::object();
    }
    return Json::parse(r->body)["propertySources"][0]["source"];
  }

  Installation inst_;
  int port_ = 0;
  std::unique_ptr<test::http::Client> client_;
};

TEST_F(ConfigServerTest, DocumentsPerServiceId) {
  writeProperties(inst_);
  start();

  auto r = get("/auth-service/prod");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), kMediaType);
  const Json auth = Json::parse(r->body);
  EXPECT_EQ(auth["name"], "auth-service");
  EXPECT_EQ(auth["profiles"], Json::array({"prod"}));
  EXPECT_EQ(r->body.rfind(R"({"name":"auth-service","profiles":["prod"],"propertySources":[{"source":{)", 0), 0u);
  EXPECT_EQ(auth["propertySources"][0]["source"],
            Json::parse(R"({"datasource.database":"main","datasource.host":"db-host",
              "datasource.password":"db-secret","datasource.port":"3306","datasource.type":"MySQL",
              "datasource.user":"auth-user","server.crl.enabled":false,"server.crl.file.path":"/etc/orbisk/crl.pem",
              "server.ssl.client-auth":"need","server.ssl.enabled":true,"server.ssl.key-store":"C:\\certs\\gw.p12",
              "server.ssl.key-store-password":"ks-secret","visit-request-service.port":"8090",
              "web.server.port":"8443"})"));

  // Percent-decoded segments, another profile: the same source.
  auto decoded = get("/auth%2Dservice/d%65v");
  ASSERT_TRUE(decoded);
  const Json dev = Json::parse(decoded->body);
  EXPECT_EQ(dev["profiles"], Json::array({"dev"}));
  EXPECT_EQ(dev["propertySources"], auth["propertySources"]);

  EXPECT_EQ(source("/visit-request-service/prod"),
            Json::parse(R"({"datasource.database":"main","datasource.host":"db-host",
              "datasource.password":"db-secret","datasource.port":"3306","datasource.type":"MySQL",
              "datasource.user":"agent","guest.password":"g","visit-request-service.enabled":"1",
              "web.server.port":"8090"})"));
  EXPECT_EQ(source("/Auth-Service/prod").size(), 6u);
  EXPECT_EQ(source("/proxy-service/prod")["datasource.database.type"], "DBSERVERTYPE_MYSQL");

  // Open, but wrong credentials are refused by the listener.
  auto wrong = get("/auth-service/prod", {{"Authorization", "Basic bm9ib2R5Om5vdGhpbmc="}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);

  // An edit shows in the next answer, without a restart.
  inst_.write("props/ports.cfg", "RestApi.Gateway.Port=9443\n");
  const Json edited = source("/auth-service/prod");
  EXPECT_EQ(edited["web.server.port"], "9443");
  EXPECT_FALSE(edited.contains("server.ssl.enabled"));

  const std::string log = inst_.log();
  EXPECT_NE(log.find(" INFO ConfigServerRestController:"), std::string::npos);
  EXPECT_NE(log.find(" - Configuration properties request. Service: auth-service, profile: dev\n"), std::string::npos);
  for (const char* secret : {"db-secret", "ks-secret"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(ConfigServerTest, MissingAndBrokenFiles) {
  start();
  auto r = get("/auth-service/prod");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"name":"auth-service","profiles":["prod"],"propertySources":[{}]})");
  EXPECT_TRUE(inst_.waitForLog("Unsupported database type: UNKNOWN"));
  EXPECT_TRUE(inst_.waitForLog("Error reading configuration properties from ../props/security.cfg"));

  inst_.write("props/dbusers.cfg", "dbServerType=mysql \n");
  r = get("/events-service/prod");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);

  inst_.write("props/dbusers.cfg", "dbServerType=internal\nmysql.host=h\n");
  inst_.write("props/ports.cfg", "RestApi.Gateway.Port=\\u80\n");
  r = get("/auth-service/prod");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(source("/events-service/prod"), Json::parse(R"({"datasource.host":"h","datasource.type":"internal"})"));
}

}  // namespace
}  // namespace quendor::test
