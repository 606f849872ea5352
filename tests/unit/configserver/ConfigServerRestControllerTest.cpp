/*
 * Runs ConfigServerRestController against four small properties files in a temp folder and checks
 * the document it builds for a service id and a profile. The constants pair the file contents with
 * the property sets expected from them, and tests merge those sets to state what a service should
 * receive. The fixture only sets the paths, so a test decides which files exist and can rewrite
 * them between requests or in the middle of one. A second fixture puts a router and an HTTP server
 * on top of the same controller to check paths, media types and status codes.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/ApplicationConfig.h"
#include "configserver/ConfigServerRestController.h"
#include "support/error/Errors.h"
#include "support/http/HttpRequest.h"
#include "support/http/HttpServer.h"
#include "support/http/Router.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace quendor::configserver {
namespace {

using loader::api::PropertyValue;
using Source = ServiceConfigurationProperties::PropertySource::Source;

// A PropertyValue holds text or a boolean; the explicit std::string leaves no doubt which one is
// meant.
PropertyValue text(const char* s) { return PropertyValue(std::string(s)); }

// The general login is agent while auth-service has a login of its own, so a test can tell which
// of the two was picked.
const std::string kDb =
    "dbServerType=mysql\n"
    "mysql.host=db-host\nmysql.port=3306\nmysql.database=main\nmysql.login=agent\nmysql.pass=db-secret\n"
    "auth-service.login=auth-user\n";
const std::string kSecurity =
    "KeyStore.pkcs12.FilePath=/etc/orbisk/gw.p12\nKeyStore.pkcs12.Password=ks-secret\n"
    "REST.Mutualauth.Enabled=1\nCRL.Enabled=0\nCRL.FilePath=/etc/orbisk/crl.pem\n";
// RestApi.Gateway.Enabled has no counterpart in kGateway: a key that is not asked for must not
// reach the answer.
const std::string kPorts = "RestApi.Gateway.Port=8443\nRestApi.Gateway.UseTls=1\nRestApi.Gateway.Enabled=1\n";
// The host in the last line must not appear in kVisitRequest. The literal is split after \x9C
// because a hex escape takes in all hex digits that follow, and the b of the next word is one.
const std::string kVr =
    "visit-request-service.enabled=1\nvisit-request-service.port=8090\nanonymous.auth.enabled=0\n"
    "guest.password=guest-secret\nterminal.password=terminal-secret\n"
    "personal.data.processing.explanation=\xC3\x9C"
    "bersicht\nvisit-request.approval.notify-guest=true\n"
    "visit-request-service.host=vr-host\n";

// The plain database set, which an id without special treatment receives. The keys lose their
// mysql. prefix, and the type stays as written in the file.
const Source kServiceDb = {{"datasource.host", text("db-host")},       {"datasource.port", text("3306")},
                           {"datasource.database", text("main")},      {"datasource.user", text("agent")},
                           {"datasource.password", text("db-secret")}, {"datasource.type", text("mysql")}};
// Seven properties drawn from the security and the ports file together. The CRL and TLS flags turn
// into real booleans, 0 into false and 1 into true, mutual authentication 1 turns into the text
// need, and the port stays text.
const Source kGateway = {{"server.ssl.key-store", text("/etc/orbisk/gw.p12")},
                         {"server.ssl.key-store-password", text("ks-secret")},
                         {"server.ssl.client-auth", text("need")},
                         {"server.crl.enabled", false},
                         {"server.crl.file.path", text("/etc/orbisk/crl.pem")},
                         {"web.server.port", text("8443")},
                         {"server.ssl.enabled", true}};
// Unlike the gateway flags, the 1, 0 and true in this set stay text. The service's port comes out
// as web.server.port.
const Source kVisitRequest = {{"visit-request-service.enabled", text("1")},
                              {"web.server.port", text("8090")},
                              {"anonymous.auth.enabled", text("0")},
                              {"guest.password", text("guest-secret")},
                              {"terminal.password", text("terminal-secret")},
                              {"personal.data.processing.explanation", text("\xC3\x9C"
                                                                            "bersicht")},
                              {"visit-request.approval.notify-guest", text("true")}};

// insert keeps an entry that is already there, so the earlier part would win on a shared key. The
// sets merged in these tests share no key, so their sizes simply add up.
Source merged(std::initializer_list<Source> parts) {
  Source out;
  for (const auto& p : parts) out.insert(p.begin(), p.end());
  return out;
}

class ConfigServerRestControllerTest : public ::testing::Test {
 protected:
  ConfigServerRestControllerTest() {
    config_.properties.db = (dir_.path() / "dbusers.cfg").string();
    config_.properties.security = (dir_.path() / "security.cfg").string();
    config_.properties.ports = (dir_.path() / "ports.cfg").string();
    config_.properties.vr = (dir_.path() / "visit-request-service.cfg").string();
  }

  // Gives a test a consistent starting point. A later write to one of these names replaces that
  // file's whole content.
  void writeAll() {
    dir_.write("dbusers.cfg", kDb);
    dir_.write("security.cfg", kSecurity);
    dir_.write("ports.cfg", kPorts);
    dir_.write("visit-request-service.cfg", kVr);
  }

  // Makes one request and returns the properties of its only source, checking on the way that name
  // and profile are echoed and that the source is unnamed. The early return keeps a failed run
  // from indexing an empty list; ASSERT macros cannot be used in a function that returns a value.
  Source sourceOf(const std::string& service, const std::string& profile = "prod") {
    const auto doc = controller_.getConfigurationProperties(service, profile);
    EXPECT_EQ(doc.getName(), service);
    EXPECT_EQ(doc.getProfiles(), std::vector<std::string>{profile});
    EXPECT_EQ(doc.getPropertySources().size(), 1u);
    if (doc.getPropertySources().empty()) return {};
    EXPECT_EQ(doc.getPropertySources()[0].getName(), std::nullopt);
    return doc.getPropertySources()[0].getSource();
  }

  test::TempDir dir_;
  config::ApplicationConfig config_;
  // Created before the constructor body sets the paths, so the tests depend on the controller
  // seeing later changes to config_. The member config_ must stay declared above it.
  ConfigServerRestController controller_{config_};
};

// Ids are matched exactly: a different case or a trailing space gives the plain database set, just
// as an unknown id does. Besides its own login and the gateway set, auth-service receives the
// visit-request port under its full name.
TEST_F(ConfigServerRestControllerTest, TreePerServiceId) {
  writeAll();
  Source authDb = kServiceDb;
  authDb["datasource.user"] = text("auth-user");
  EXPECT_EQ(sourceOf("auth-service"), merged({authDb, kGateway, {{"visit-request-service.port", text("8090")}}}));
  EXPECT_EQ(sourceOf("visit-request-service"), merged({kServiceDb, kVisitRequest}));
  for (const std::string other : {"events-service", "no-such-service", "Auth-Service", "Visit-Request-Service",
                                  "auth-service ", "proxy-service"}) {
    SCOPED_TRACE(other);
    Source expected = kServiceDb;
    if (other == "proxy-service") {
      // Replaces the plain set instead of adding to it. There is no datasource.type here;
      // datasource.database.type carries the name of a constant instead of the raw mysql.
      expected = {
          {"datasource.host", text("db-host")},           {"datasource.port", text("3306")},
          {"datasource.database", text("main")},          {"datasource.user", text("agent")},
          {"datasource.password", text("db-secret")},     {"datasource.main.database", text("TC-DB-MAIN")},
          {"datasource.log.database", text("TC-DB-LOG")}, {"datasource.database.type", text("DBSERVERTYPE_MYSQL")}};
    }
    EXPECT_EQ(sourceOf(other), expected);
  }
}

// The profile has no part in choosing properties and is only echoed. The documents still compare
// unequal, because their profiles differ.
TEST_F(ConfigServerRestControllerTest, ProfileOnlyChangesProfiles) {
  writeAll();
  const auto prod = controller_.getConfigurationProperties("auth-service", "prod");
  const auto dev = controller_.getConfigurationProperties("auth-service", "dev");
  EXPECT_EQ(prod.getPropertySources(), dev.getPropertySources());
  EXPECT_EQ(dev.getProfiles(), std::vector<std::string>{"dev"});
  EXPECT_NE(prod, dev);
}

// Without a single file the request still succeeds, and the source is written as an empty object
// with neither name nor properties. The log also fixes the order of reading: database, security,
// ports, visit-request. The unknown database type is reported between the first two.
TEST_F(ConfigServerRestControllerTest, AllFilesMissing) {
  test::LogCapture logs;
  const auto doc = controller_.getConfigurationProperties("auth-service", "prod");
  EXPECT_EQ(doc.toJson().dump(), R"({"name":"auth-service","profiles":["prod"],"propertySources":[{}]})");
  const std::string e = "Error reading configuration properties from ";
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{
                                 "Configuration properties request. Service: auth-service, profile: prod",
                                 e + config_.properties.db,
                                 "Unsupported database type: UNKNOWN",
                                 e + config_.properties.security,
                                 e + config_.properties.ports,
                                 e + config_.properties.vr,
                             }));
}

TEST_F(ConfigServerRestControllerTest, VisitRequestFileWithoutPort) {
  writeAll();
  dir_.write("visit-request-service.cfg", "visit-request-service.enabled=1\nguest.password=g\n");
  const Source source = sourceOf("auth-service");
  // A key missing from the file is left out of the answer, not sent with an empty value.
  EXPECT_EQ(source.count("visit-request-service.port"), 0u);
  EXPECT_EQ(source.count("guest.password"), 0u);
  // Six database and seven gateway properties; with a port in the visit-request file there would
  // be 14.
  EXPECT_EQ(source.size(), 6u + 7u);
}

TEST_F(ConfigServerRestControllerTest, EditShowsInTheNextRequest) {
  writeAll();
  EXPECT_EQ(sourceOf("auth-service").at("web.server.port"), text("8443"));
  dir_.write("ports.cfg", "RestApi.Gateway.Port=9443\n");
  dir_.write("dbusers.cfg", "dbServerType=postgres\npostgres.host=pg\n");
  const Source source = sourceOf("auth-service");
  EXPECT_EQ(source.at("web.server.port"), text("9443"));
  // The rewritten ports.cfg has no UseTls line, and nothing from the earlier request fills the
  // gap.
  EXPECT_EQ(source.count("server.ssl.enabled"), 0u);
  EXPECT_EQ(source.at("datasource.host"), text("pg"));
  EXPECT_EQ(source.at("datasource.type"), text("postgres"));
}

// The database set consumes its file up to four times per request; a request
// reads it once, so all of its parts see the same contents.
TEST_F(ConfigServerRestControllerTest, EachFileIsReadOncePerRequest) {
  writeAll();
  for (const std::string id : {"events-service", "auth-service", "proxy-service"}) {
    SCOPED_TRACE(id);
    // Undoes the edit made in the previous round, which would otherwise leave postgres in place.
    dir_.write("dbusers.cfg", kDb);
    // Steps through the loader by hand to stop in mid-request. Once next() has delivered a
    // property, the database file has been read, so the edit must come after it.
    auto sequence = controller_.createConfigurationPropertiesLoader(id)->load();
    const auto first = sequence.next();
    ASSERT_TRUE(first);
    // Edited while the request is under way: the request keeps what it read.
    dir_.write("dbusers.cfg", "dbServerType=postgres\npostgres.host=pg\n");
    Source source = ConfigServerRestController::collectProperties(std::move(sequence));
    // The sequence no longer contains the property taken by hand. Putting it back makes the checks
    // independent of which property comes first.
    source.emplace(first->key(), first->value());
    EXPECT_EQ(source.at("datasource.host"), text("db-host"));
    EXPECT_EQ(source.count("datasource.password"), 1u);
    // The next request reads the file afresh.
    EXPECT_EQ(sourceOf(id).at("datasource.host"), text("pg"));
  }
}

// Braces and percent signs must come out as they went in, which would not hold if the joined
// message were treated as a format string.
TEST_F(ConfigServerRestControllerTest, RequestLineIsLoggedAsJoined) {
  test::LogCapture logs;
  controller_.getConfigurationProperties("{}{0}%s", "{} %d");
  EXPECT_EQ(logs.messages("ConfigServerRestController"),
            std::vector<std::string>{"Configuration properties request. Service: {}{0}%s, profile: {} %d"});
}

// The open endpoint's callers must not forge records or flood the log.
TEST_F(ConfigServerRestControllerTest, RequestLineEscapesControlsAndIsCut) {
  test::LogCapture logs;
  controller_.getConfigurationProperties("a\n2026-01-01 00:00:00,000 ERROR X:1 - forged\r", "p\x1B[0m\xC2\x85");
  // Each value is cut on its own: 8000 and 300 characters both end after 200, followed by the cut
  // mark.
  controller_.getConfigurationProperties(std::string(8000, 's'), std::string(300, 'p'));
  EXPECT_EQ(logs.messages("ConfigServerRestController"),
            (std::vector<std::string>{
                "Configuration properties request. Service: a\\x0A2026-01-01 00:00:00,000 ERROR X:1 - forged\\x0D, "
                "profile: p\\x1B[0m\\u0085",
                "Configuration properties request. Service: " + std::string(200, 's') + "...[cut], profile: " +
                    std::string(200, 'p') + "...[cut]"}));
}

// These three ids have property sets of their own, and together they bring all four passwords into
// an answer.
TEST_F(ConfigServerRestControllerTest, NoPropertyValueIsLogged) {
  writeAll();
  test::LogCapture logs;
  for (const std::string id : {"auth-service", "visit-request-service", "proxy-service"}) {
    controller_.getConfigurationProperties(id, "prod");
  }
  // Goes through the records of all loggers, since the loaders and file readers below the
  // controller can log too.
  for (const auto& r : logs.records()) {
    for (const std::string secret : {"db-secret", "ks-secret", "guest-secret", "terminal-secret"}) {
      EXPECT_EQ(r.line.find(secret), std::string::npos) << r.line;
    }
  }
}

TEST_F(ConfigServerRestControllerTest, MalformedFileFailsTheRequest) {
  // The request is for auth-service because that id draws on all four files.
  for (const std::string bad : {"dbusers.cfg", "security.cfg", "ports.cfg", "visit-request-service.cfg"}) {
    SCOPED_TRACE(bad);
    // Repairs the file broken in the previous round, so that only one is malformed at a time.
    writeAll();
    dir_.write(bad, "x=\\u12\n");
    EXPECT_THROW(controller_.getConfigurationProperties("auth-service", "prod"), support::MalformedInputError);
  }
}

// A kind that is present but unknown throws, whereas a missing database file only logs the type as
// UNKNOWN and the request goes on. The trailing space in the last kind counts, so it does not
// match mysql.
TEST_F(ConfigServerRestControllerTest, KindThatNamesNoConstantFailsTheRequest) {
  writeAll();
  for (const std::string kind : {"", "mysqlx", "mysql "}) {
    SCOPED_TRACE("[" + kind + "]");
    dir_.write("dbusers.cfg", "dbServerType=" + kind + "\n");
    for (const std::string id : {"auth-service", "events-service", "proxy-service"}) {
      EXPECT_THROW(controller_.getConfigurationProperties(id, "prod"), support::IllegalStateError);
    }
  }
}

// Works on sequences built by hand and so needs neither files nor the fixture.
TEST(ConfigServerRestControllerCollectTest, RepeatedKeyFails) {
  using loader::api::ConfigurationProperty;
  using loader::api::PropertySequence;
  EXPECT_EQ(ConfigServerRestController::collectProperties(
                PropertySequence::of({ConfigurationProperty("a", std::string("1")), ConfigurationProperty("b", true)})),
            (Source{{"a", text("1")}, {"b", true}}));
  // Even with the same value: there is no merge rule.
  EXPECT_THROW(ConfigServerRestController::collectProperties(PropertySequence::of(
                   {ConfigurationProperty("a", std::string("1")), ConfigurationProperty("a", std::string("1"))})),
               support::IllegalStateError);
}

// Through the HTTP layer: percent-decoded segments, the media type, the JSON
// document and failures as 500.
class ConfigServerRouteTest : public ConfigServerRestControllerTest {
 protected:
  // The base fixture is complete at this point, so controller_ exists. Its routes go into router_
  // before the server is built on it.
  ConfigServerRouteTest() {
    controller_.registerRoutes(router_);
    server_ = std::make_unique<support::http::HttpServer>(support::http::HttpServer::Options{}, router_,
                                                          support::http::HttpServer::AccessControl{});
  }

  // Passes a request straight to the server's handle method, so no connection is opened here.
  // Without an accept argument the header is absent, not empty.
  support::http::HttpResponse get(const std::string& target, std::optional<std::string> accept = std::nullopt) {
    support::http::HttpRequest request;
    request.method = "GET";
    request.target = target;
    if (accept) request.headers.emplace_back("Accept", *accept);
    return server_->handle(request);
  }

  // Declared before server_ and therefore destroyed after it, so the server never outlives its
  // router.
  support::http::Router router_;
  std::unique_ptr<support::http::HttpServer> server_;
};

TEST_F(ConfigServerRouteTest, AnswersTheDocument) {
  writeAll();
  // The byte FF never occurs in valid UTF-8, which makes this password undecodable in the middle.
  dir_.write("dbusers.cfg", "dbServerType=internal\nmysql.host=h\nmysql.pass=p\xFFq\n");
  // %2D decodes to a hyphen and %6F to an o, so this asks for visit-request-service and prod.
  const auto r = get("/visit%2Drequest%2Dservice/pr%6Fd");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "application/vnd.spring-cloud.config-server.v2+json");
  const auto body = nlohmann::ordered_json::parse(r.body);
  EXPECT_EQ(body["name"], "visit-request-service");
  EXPECT_EQ(body["profiles"], nlohmann::ordered_json::array({"prod"}));
  ASSERT_EQ(body["propertySources"].size(), 1u);
  EXPECT_FALSE(body["propertySources"][0].contains("name"));
  const auto& source = body["propertySources"][0]["source"];
  // The database file yields just host, password and type this time; the other seven come from the
  // visit-request file.
  EXPECT_EQ(source.size(), 3u + 7u);
  EXPECT_EQ(source["web.server.port"], "8090");
  EXPECT_EQ(source["visit-request-service.enabled"], "1");
  EXPECT_EQ(source["datasource.type"], "internal");
  // Non-ASCII as is; an undecodable byte read as U+FFFD.
  EXPECT_EQ(source["datasource.password"], "p\xEF\xBF\xBDq");
  EXPECT_NE(r.body.find("\xC3\x9C"
                        "bersicht"),
            std::string::npos);
  // Compact, members in order.
  EXPECT_EQ(r.body.rfind(R"({"name":"visit-request-service","profiles":["prod"],"propertySources":[{"source":{)", 0),
            0u);

  // Booleans must arrive as JSON true and false, while the port remains a string.
  const auto auth = nlohmann::ordered_json::parse(get("/auth-service/prod").body);
  EXPECT_EQ(auth["propertySources"][0]["source"]["server.ssl.enabled"], true);
  EXPECT_EQ(auth["propertySources"][0]["source"]["server.crl.enabled"], false);
  EXPECT_EQ(auth["propertySources"][0]["source"]["web.server.port"], "8443");
}

TEST_F(ConfigServerRouteTest, DecodedSegmentReachesTheLogAsOneId) {
  test::LogCapture logs;
  // The path is split before it is decoded. Decoding first would turn %2F into a separator and
  // give three segments instead of two.
  EXPECT_EQ(get("/a%2Fb%7B%7D/x%20y").status, 200);
  EXPECT_TRUE(logs.contains("Configuration properties request. Service: a/b{}, profile: x y"));
}

TEST_F(ConfigServerRouteTest, FailuresAnswer500) {
  writeAll();
  dir_.write("security.cfg", "CRL.FilePath=\\u00\n");
  EXPECT_EQ(get("/auth-service/prod").status, 500);
  // The broken security file does not matter to this id, which uses the database file alone.
  EXPECT_EQ(get("/events-service/prod").status, 200);
  // The trailing space makes the kind unknown, and now the file that events-service does need
  // causes the failure.
  dir_.write("dbusers.cfg", "dbServerType=mysql \n");
  EXPECT_EQ(get("/events-service/prod").status, 500);
}

// An Accept header has to name the document's own type or a wildcard that covers it. No files are
// written, since a request without them still answers 200.
TEST_F(ConfigServerRouteTest, OnlyItsMediaType) {
  EXPECT_EQ(get("/auth-service/prod", "application/vnd.spring-cloud.config-server.v2+json").status, 200);
  EXPECT_EQ(get("/auth-service/prod", "*/*").status, 200);
  EXPECT_EQ(get("/auth-service/prod", "text/plain").status, 406);
}

}  // namespace
}  // namespace quendor::configserver
