/*
 * Sends real HTTP requests to the management API on a loopback port and checks status codes,
 * headers, bodies and the operations that reached the services. A request passes access control
 * and routing to a controller, which calls a real ServiceManager over fake services; these write
 * their calls to a shared journal. The fixture starts the manager, moves a settable clock past the
 * grace window and clears the journal before the server starts, so a test sees the effects of its
 * own requests. Later tests cover odd identifiers, grouped and system status, failures and the API
 * description.
 */
#include "web/ManagementApi.h"

#include <gtest/gtest.h>
#include "testing/HttpTest.h"
#include <yaml-cpp/yaml.h>

#include <future>
#include <map>

#include "config/BuiltInConfiguration.h"
#include "core/ServiceFactory.h"
#include "core/ServiceManager.h"
#include "core/check/FixedServiceEnabledChecker.h"
#include "support/config/LayeredConfig.h"
#include "testing/LogCapture.h"
#include "unit/support/http/Base64ForTests.h"
#include "unit/support/http/RawClient.h"
#include "unit/web/FakeService.h"
#include "web/ComponentHealthMapper.h"
#include "web/OpenApiDocument.h"
#include "web/controller/ServiceRestController.h"
#include "web/controller/SystemStatusRestController.h"

namespace quendor::web {
namespace {

using core::status::ComponentStatus;
using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// Wall time stands still until a test moves it, while steady time is the real one.
class SettableClock final : public support::time::Clock {
 public:
  std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::time_point(now.load()); }
  // Atomic because the server's threads may read it while the test thread sets it. The fixed start
  // keeps results independent of the host's date.
  std::atomic<std::chrono::system_clock::duration> now{std::chrono::seconds(1'700'000'000)};
};

class FakeFactory final : public core::ServiceFactory {
 public:
  explicit FakeFactory(std::shared_ptr<test::Journal> journal) : ServiceFactory(checker_), journal_(std::move(journal)) {}
  std::unique_ptr<core::Service> create(const config::service::ServiceConfig& config) override {
    auto s = std::make_unique<test::FakeService>(config, journal_);
    // A non-owning pointer, kept so that tests can steer the fake. The caller owns the service, so
    // the pointer is good only as long as the caller keeps it.
    byId[config.id] = s.get();
    return s;
  }
  std::map<std::string, test::FakeService*> byId;

 private:
  core::check::FixedServiceEnabledChecker checker_{true};
  std::shared_ptr<test::Journal> journal_;
};

support::config::LayeredConfig layered(std::vector<std::string> arguments) {
  support::config::LayeredConfig::Options options;
  options.builtInYaml = config::BuiltInConfiguration::yaml();
  options.arguments = std::move(arguments);
  return support::config::LayeredConfig::load(options);
}

// The management API on a real loopback listener, over a real service
// manager whose services are fakes.
class ManagementApiTest : public ::testing::Test {
 protected:
  // The order matters: the manager must exist before the controllers that refer to it, and the
  // routes must be registered before the server is started with the router.
  void SetUp() override {
    appConfig_.repairing.initialDelay = 10;
    appConfig_.repairing.period = 4;
    // A virtual call, so a derived fixture can supply other services. It works here because SetUp
    // runs on the finished object; from the constructor the override would not be reached.
    appConfig_.services = serviceConfigs();
    manager_ = std::make_unique<core::ServiceManager>(appConfig_, factory_, mapper_);
    manager_->onStart();
    // Without this step a failed service would be reported by the system status as STARTING
    // instead of FAILED.
    closeGraceWindow();
    // Drops what starting the manager recorded, so the tests can compare the journal with exact
    // lists.
    journal_->clear();

    services_ = std::make_unique<controller::ServiceRestController>(*manager_);
    systemStatus_ = std::make_unique<controller::SystemStatusRestController>(*manager_, mapper_);
    ManagementApi::registerRoutes(router_, *services_, *systemStatus_);
    // What the configuration endpoint registers on the same listener.
    support::http::Route config;
    config.method = "GET";
    // Any path of two segments fits this template, including some that begin with /api, which is
    // why the access tests probe its border with the protected paths.
    config.pathTemplate = "/{service}/{profile}";
    config.produces = {"application/vnd.spring-cloud.config-server.v2+json"};
    config.handler = [](const support::http::HttpRequest& r) {
      return support::http::HttpResponse::ok("application/vnd.spring-cloud.config-server.v2+json",
                                             "{\"name\":\"" + r.pathParam("service") + "\"}");
    };
    router_.add(config);

    // The password contains colons, so credentials must be split at the first colon only. The
    // viewer gets a role but no password.
    startServer(layered({"-Dsecurity.users.embedded.users.admin=pa:ss:word",
                         "-Dsecurity.users.embedded.roles.viewer=none"}));
  }

  // The order of this list is the order in which the tests expect operations and status entries.
  // Three services carry "Web" and three "Core services", with two in both groups, so selections
  // by tag overlap.
  virtual std::vector<config::service::ServiceConfig> serviceConfigs() const {
    return {test::serviceConfig("message-broker", {"Message Broker", "3rd party"}),
            test::serviceConfig("orbiskd", {"Core services", "Server"}),
            test::serviceConfig("auth-service", {"Core services", "Web"}),
            test::serviceConfig("events-service", {"Core services", "Web"}),
            test::serviceConfig("dalmek-vosta", {"Web"})};
  }

  void startServer(const support::config::LayeredConfig& config) {
    auto settings = HttpListenerSettings::read(config);
    // Port 0 lets the system choose a free port, which keeps parallel test runs apart; client()
    // asks the server for the real number.
    settings.port = 0;
    server_ = std::make_unique<support::http::HttpServer>(settings.serverOptions(), router_,
                                                          ManagementApi::accessControl(settings));
    server_->bind();
    server_->start();
  }

  // Moves the wall clock on by 120 s. From the start time T, T+120 lies outside the grace window,
  // while T+119 is still inside, as the system status test shows.
  void closeGraceWindow() { clock_.now = clock_.now.load() + std::chrono::seconds(120); }
  // Throws std::out_of_range for an identifier that the factory has not created.
  test::FakeService& service(const std::string& id) { return *factory_.byId.at(id); }

  // Takes the port of the current server, so a client made before a call to startServer must not
  // be used after it.
  test::http::Client client() {
    test::http::Client c("127.0.0.1", server_->port());
    // A server that does not answer fails the request after five seconds instead of hanging the
    // test.
    c.set_read_timeout(5s);
    return c;
  }
  test::http::Headers auth(test::http::Headers more = {}) {
    more.emplace("Authorization", test::basicAuthorization("admin:pa:ss:word"));
    return more;
  }
  // Sends the admin's credentials but sets no Content-Type, so a caller decides whether the
  // request has one.
  test::http::Result post(const std::string& path, const std::string& body, test::http::Headers headers = {}) {
    test::http::Request req;
    req.method = "POST";
    req.path = path;
    req.headers = auth(std::move(headers));
    req.body = body;
    // Each call has a client of its own, which lets two threads post at the same time.
    return client().send(req);
  }
  test::http::Result postJson(const std::string& path, const std::string& body) {
    return post(path, body, {{"Content-Type", "application/json"}});
  }

  std::shared_ptr<test::Journal> journal_ = std::make_shared<test::Journal>();
  SettableClock clock_;
  // Takes clock_, and factory_ below takes journal_, so both must stay declared after what they
  // use.
  ComponentHealthMapper mapper_{clock_};
  FakeFactory factory_{journal_};
  config::ApplicationConfig appConfig_;
  std::unique_ptr<core::ServiceManager> manager_;
  std::unique_ptr<controller::ServiceRestController> services_;
  std::unique_ptr<controller::SystemStatusRestController> systemStatus_;
  support::http::Router router_;
  // Declared last and so destroyed first, before the router, the controllers and the manager that
  // its requests work with.
  std::unique_ptr<support::http::HttpServer> server_;
};

TEST_F(ManagementApiTest, CredentialsAndTheAccessPolicy) {
  // The real password cut off at its last colon; it would pass if the comparison stopped there.
  const std::string wrong = test::basicAuthorization("admin:pa:ss");
  struct Case {
    std::string path;
    // With nullopt no header is sent at all, which is a different case from sending wrong
    // credentials.
    std::optional<std::string> authorization;
    int status;
  };
  // Open paths answer without credentials but still refuse wrong ones: /q/openapi gives 200 to an
  // anonymous request and 401 to a bad password. "viewer:" is refused because an account without a
  // password does not accept an empty one. The scheme name is matched in any case. /api/servicesX
  // fits the two-segment template with service "api" and answers 200, whereas /api/services is
  // protected and, once past the login, unknown.
  const Case cases[] = {
      {"/api/system/status", std::nullopt, 401},
      {"/api/services", std::nullopt, 401},
      {"/api/services/status", std::nullopt, 401},
      {"/api/services/config", std::nullopt, 401},
      {"/api/services/unknown/deeper", std::nullopt, 401},
      {"/api/services/status", wrong, 401},
      {"/auth-service/prod", wrong, 401},
      {"/q/openapi", wrong, 401},
      {"/q/openapi", "Basic " + test::base64("adminpa:ss:word"), 401},
      {"/auth-service/prod", "Basic not*base64", 401},
      {"/auth-service/prod", "Basic " + test::base64("viewer:"), 401},
      {"/api/system/status", "basic " + test::base64("admin:pa:ss:word"), 200},
      {"/api/system/status", "BASIC " + test::base64("admin:pa:ss:word"), 200},
      {"/auth-service/prod", std::nullopt, 200},
      {"/q/openapi", std::nullopt, 200},
      {"/api/servicesX", std::nullopt, 200},  // the configuration endpoint, not protected
      {"/api/system/status/x", std::nullopt, 404},
      {"/api/services", "Basic " + test::base64("admin:pa:ss:word"), 404},
      {"/api/services/unknown", "Basic " + test::base64("admin:pa:ss:word"), 404},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path + " " + k.authorization.value_or("<anonymous>"));
    test::http::Headers headers;
    if (k.authorization) headers.emplace("Authorization", *k.authorization);
    auto res = c.Get(k.path, headers);
    // The result is empty if the request itself failed, so it is asserted before its fields are
    // read.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
    if (k.status == 401) {
      // A refusal carries the challenge and an empty body, so it says nothing about whether the
      // path exists.
      EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "basic");
      EXPECT_EQ(res->body, "");
    }
  }
}

TEST_F(ManagementApiTest, TheBuiltInConfigurationAloneLocksEveryProtectedPath) {
  // Replaces the fixture's server with one that has no password configured; router and manager
  // stay the same.
  server_->stop();
  startServer(layered({}));
  auto c = client();
  for (const char* path : {"/api/system/status", "/api/services/status", "/api/services/config"}) {
    // The empty string stands for no header. "admin:" is the built-in user with an empty password,
    // which must not match a password that is not set.
    for (const char* credentials : {"", "admin:", "admin:admin"}) {
      SCOPED_TRACE(std::string(path) + " " + credentials);
      test::http::Headers headers;
      if (*credentials) headers.emplace("Authorization", test::basicAuthorization(credentials));
      auto res = c.Get(path, headers);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 401);
    }
  }
  auto res = c.Post("/api/services/repair", auth({{"Authorization", test::basicAuthorization("admin:")}}), "", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  // The refused repair left no trace in the journal, so access is decided before the operation
  // runs.
  EXPECT_TRUE(journal_->entries().empty());
}

TEST_F(ManagementApiTest, RefusalsOfTheRestLayer) {
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    test::http::Headers headers;
    std::string body;
    int status;
  };
  const test::http::Headers json{{"Content-Type", "application/json"}};
  // The rows are grouped by answer: 405 for a wrong method, 415 for a missing or wrong
  // Content-Type, 406 for an Accept header that leaves out what the operation offers, 400 for a
  // body that is not the expected JSON object. A body of blanks is an error, although an empty
  // body sent as JSON is valid and selects every service.
  const Case cases[] = {
      {"GET on a POST operation", "GET", "/api/services/start", {}, "", 405},
      {"POST on a GET operation", "POST", "/api/services/status", {}, "", 405},
      {"PUT on the system status", "PUT", "/api/system/status", {}, "", 405},
      {"start without a content type", "POST", "/api/services/start", {}, "{}", 415},
      {"stop without a content type, empty body", "POST", "/api/services/stop", {}, "", 415},
      {"restart with text", "POST", "/api/services/restart", {{"Content-Type", "text/plain"}}, "{}", 415},
      {"repair with text", "POST", "/api/services/repair", {{"Content-Type", "text/plain"}}, "", 415},
      {"status with form data", "GET", "/api/services/status",
       {{"Content-Type", "application/x-www-form-urlencoded"}}, "", 415},
      {"start accepting JSON only", "POST", "/api/services/start",
       {{"Content-Type", "application/json"}, {"Accept", "application/json"}}, "{}", 406},
      {"repair accepting JSON only", "POST", "/api/services/repair", {{"Accept", "application/json"}}, "", 406},
      {"status accepting text only", "GET", "/api/services/status", {{"Accept", "text/plain"}}, "", 406},
      {"invalid JSON", "POST", "/api/services/start", json, "{\"tags\":", 400},
      {"tags as text", "POST", "/api/services/stop", json, "{\"tags\":\"Web\"}", 400},
      {"services as text", "POST", "/api/services/restart", json, "{\"services\":\"orbiskd\"}", 400},
      {"an array body", "POST", "/api/services/start", json, "[]", 400},
      {"a body of one blank", "POST", "/api/services/stop", json, " ", 400},
      {"a body of only blanks", "POST", "/api/services/restart", json, " \r\n\t", 400},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    test::http::Request req;
    req.method = k.method;
    req.path = k.path;
    req.headers = auth(k.headers);
    req.body = k.body;
    auto res = c.send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
  }
  // Checked once after the loop: the journal was cleared in SetUp, so one operation from any row
  // would show here.
  EXPECT_TRUE(journal_->entries().empty()) << "an operation ran";
}

TEST_F(ManagementApiTest, PostsAnswer204WithoutABody) {
  // The first row accepts text/plain, the second adds a charset to the content type; neither may
  // lead to a refusal.
  const std::pair<std::string, test::http::Headers> cases[] = {
      {"/api/services/start", {{"Content-Type", "application/json"}, {"Accept", "text/plain"}}},
      {"/api/services/stop", {{"Content-Type", "application/json;charset=UTF-8"}, {"Accept", "*/*"}}},
      {"/api/services/restart", {{"Content-Type", "application/json"}}},
      {"/api/services/repair", {}},
  };
  for (const auto& [path, headers] : cases) {
    SCOPED_TRACE(path);
    // The repair reads no body and needs no Content-Type.
    auto res = post(path, path == "/api/services/repair" ? "" : "{}", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
    EXPECT_EQ(res->body, "");
    EXPECT_FALSE(res->has_header("Content-Type"));
  }
}

TEST_F(ManagementApiTest, APostWithoutContentLengthIsAnsweredAtOnce) {
  // Writes the bytes by hand to control the headers exactly. An HTTP/1.1 request with neither
  // Content-Length nor Transfer-Encoding has no body, so the server must answer without waiting
  // for one.
  test::RawClient raw(server_->port());
  ASSERT_TRUE(raw.send("POST /api/services/start HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                       test::basicAuthorization("admin:pa:ss:word") + "\r\nContent-Type: application/json\r\n\r\n"));
  std::string answer = raw.readAnswer(3s);
  // rfind with position 0 tests whether the answer starts with this text.
  EXPECT_EQ(answer.rfind("HTTP/1.1 204", 0), 0u) << answer;
  // No body: every service selected.
  EXPECT_EQ(journal_->of("start"), (Texts{"message-broker", "orbiskd", "auth-service", "events-service", "dalmek-vosta"}));

  // A body without any Content-Type header counts as an octet stream.
  journal_->clear();
  // Sent on the same connection, so the first answer must have left it open and in step. The two
  // bytes of {} make this a request with a body.
  ASSERT_TRUE(raw.send("POST /api/services/start HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                       test::basicAuthorization("admin:pa:ss:word") + "\r\nContent-Length: 2\r\n\r\n{}"));
  answer = raw.readAnswer(3s);
  EXPECT_EQ(answer.rfind("HTTP/1.1 415", 0), 0u) << answer;
  EXPECT_TRUE(journal_->entries().empty());
}

TEST_F(ManagementApiTest, SelectionOfStartAndStop) {
  const Texts all{"message-broker", "orbiskd", "auth-service", "events-service", "dalmek-vosta"};
  struct Case {
    std::string body;
    Texts selected;
  };
  // An empty body or null selects everything, while an object selects only what it names, so {}
  // selects nothing. Tags and services are joined: "Core services" gives orbiskd, auth-service and
  // events-service, and the list adds dalmek-vosta; auth-service matches twice but runs once. The
  // result follows the configured order, not that of the request. Names are case-sensitive, and
  // unknown ones are ignored rather than refused.
  const Case cases[] = {
      {"", all},
      {"null", all},
      {"{}", {}},
      {R"({"tags":[],"services":[]})", {}},
      {R"({"services":["auth-service"]})", {"auth-service"}},
      {R"({"services":["dalmek-vosta","message-broker"]})", {"message-broker", "dalmek-vosta"}},
      {R"({"tags":["Web"],"extra":1})", {"auth-service", "events-service", "dalmek-vosta"}},
      {R"({"tags":["Core services"],"services":["dalmek-vosta","auth-service"]})",
       {"orbiskd", "auth-service", "events-service", "dalmek-vosta"}},
      {R"({"tags":["web","No such tag"],"services":["no-such-service","Orbiskd"]})", {}},
  };
  for (const char* op : {"start", "stop"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(op) + " " + c.body);
      journal_->clear();
      auto res = postJson(std::string("/api/services/") + op, c.body);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 204);
      // An equal count means that the journal holds no other kind of operation besides the one
      // requested.
      EXPECT_EQ(journal_->entries().size(), c.selected.size());
      EXPECT_EQ(journal_->of(op), c.selected);
    }
  }
}

TEST_F(ManagementApiTest, RestartStopsAllSelectedThenStartsThem) {
  auto res = postJson("/api/services/restart", R"({"services":["events-service","orbiskd"]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  // The request names events-service first, but the configured order applies, and both stops come
  // before the first start.
  EXPECT_EQ(journal_->entries(),
            (Texts{"stop:orbiskd", "stop:events-service", "start:orbiskd", "start:events-service"}));
}

TEST_F(ManagementApiTest, RepairIsForcedAndWaitsForARunningRepair) {
  service("orbiskd").setStatus(ComponentStatus::failed());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  // std::exchange returns true on the first call and false afterwards, so only the first repair
  // signals and waits. A second set_value on the same promise would throw.
  service("orbiskd").onRepair = [&, first = true]() mutable {
    if (std::exchange(first, false)) {
      entered.set_value();
      released.wait();
    }
  };
  // Runs on its own thread because this request does not return until the repair is released.
  auto first = std::async(std::launch::async, [&] { return post("/api/services/repair", "")->status; });
  // The second request goes out once the first is certainly inside the repair; otherwise either
  // could be first.
  entered.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return post("/api/services/repair", "")->status; });
  // The second repair may not run while the first holds the manager.
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
  // Lets the first repair finish, after which the second can take its turn.
  release.set_value();
  EXPECT_EQ(first.get(), 204);
  EXPECT_EQ(second.get(), 204);
  EXPECT_EQ(journal_->of("forced-repair"), (Texts{"orbiskd", "orbiskd"}));
  EXPECT_EQ(journal_->of("repaired"), (Texts{"orbiskd", "orbiskd"}));
  // A request through the API must use the forced form, which is journaled under another name than
  // the ordinary repair.
  EXPECT_TRUE(journal_->of("repair").empty());
  const auto entries = journal_->entries();
  auto firstDone = std::find(entries.begin(), entries.end(), "repaired:orbiskd");
  // The search begins where the first repair ended, so it finds a second start only if the two did
  // not overlap. If the first end is missing, this search is empty too and the check fails.
  auto secondStart = std::find(firstDone, entries.end(), "forced-repair:orbiskd");
  EXPECT_NE(secondStart, entries.end());
}

TEST_F(ManagementApiTest, ServiceStatusAndConfigJson) {
  service("orbiskd").setStatus(ComponentStatus::failed());
  // Without a status the service is left out of the status list, but it still appears in the
  // configuration list below.
  service("events-service").setStatus(std::nullopt);  // disabled
  auto c = client();
  auto res = c.Get("/api/services/status", auth());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  // Compared as text, so the order of keys and services and the absence of blanks are part of the
  // contract.
  EXPECT_EQ(res->body,
            R"([{"id":"message-broker","status":{"health":"OK"}},{"id":"orbiskd","status":{"health":"FAILED"}},)"
            R"({"id":"auth-service","status":{"health":"OK"}},{"id":"dalmek-vosta","status":{"health":"OK"}}])");

  res = c.Get("/api/services/config", auth());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body,
            R"([{"id":"message-broker","tags":["Message Broker","3rd party"]},{"id":"orbiskd","tags":["Core services","Server"]},)"
            R"({"id":"auth-service","tags":["Core services","Web"]},{"id":"events-service","tags":["Core services","Web"]},)"
            R"({"id":"dalmek-vosta","tags":["Web"]}])");
}

// Identifiers that JSON must escape, that are not ASCII, or not UTF-8 at
// all: the status list is written as the JSON writer writes these strings.
class ManagementApiOddIdentifiersTest : public ManagementApiTest {
 protected:
  // Shared by the fixture and the test, so the expected list is built from the same identifiers in
  // the same order.
  static std::vector<std::string> ids() {
    return {"quo\"te", "back\\slash", "tab\tand\x01", "del\x7f", "Брокер", "bad\xff\xfeutf8", "plain-id"};
  }
  std::vector<config::service::ServiceConfig> serviceConfigs() const override {
    std::vector<config::service::ServiceConfig> configs;
    for (const auto& id : ids()) configs.push_back(test::serviceConfig(id, {"Web"}));
    return configs;
  }
};

TEST_F(ManagementApiOddIdentifiersTest, StatusListEscapesAsTheJsonWriter) {
  service("plain-id").setStatus(ComponentStatus::failed());
  // ordered_json keeps keys in the order of insertion, so "id" comes before "status" as in the
  // answer; the plain json type would sort them.
  nlohmann::ordered_json expected = nlohmann::ordered_json::array();
  for (const auto& id : ids()) {
    expected.push_back({{"id", id}, {"status", {{"health", id == "plain-id" ? "FAILED" : "OK"}}}});
  }
  auto c = client();
  auto res = c.Get("/api/services/status", auth());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Indent -1 gives the compact form, and false leaves non-ASCII characters as UTF-8. The replace
  // handler writes U+FFFD for invalid bytes, where the default handler would throw.
  EXPECT_EQ(res->body, expected.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  // One identifier is also checked against a literal, so the test does not rest on the library's
  // output alone.
  EXPECT_NE(res->body.find(R"("quo\"te")"), std::string::npos);
}

TEST_F(ManagementApiTest, GroupedStatus) {
  const std::string perService =
      R"([{"id":"message-broker","status":{"health":"OK"}},{"id":"orbiskd","status":{"health":"FAILED"}},)"
      R"({"id":"auth-service","status":{"health":"OK"}},{"id":"events-service","status":{"health":"OK"}},)"
      R"({"id":"dalmek-vosta","status":{"health":"OK"}}])";
  // One failed member makes its group FAILED: orbiskd does so for "Core services". Tags such as
  // "Web" and "Server" form no group here, so dalmek-vosta, which has only "Web", does not appear.
  const std::string grouped =
      R"([{"id":"Message Broker","status":{"health":"OK"},"localization":{"id":{"en":"Message Broker","ru":"Брокер Сообщений"}}},)"
      R"({"id":"Core services","status":{"health":"FAILED"},"localization":{"id":{"en":"Core services","ru":"Служебные сервисы"}}}])";
  service("orbiskd").setStatus(ComponentStatus::failed());
  // Grouped answers never pass through the grace window.
  clock_.now = clock_.now.load() - std::chrono::seconds(120);
  // Grouping needs the word true, in any case; 1, yes or an empty value do not switch it on. When
  // the parameter is repeated, the first one decides.
  const std::pair<std::string, std::string> cases[] = {
      {"", perService},
      {"?grouped=true", grouped},
      {"?grouped=TRUE", grouped},
      {"?grouped=tRuE", grouped},
      {"?grouped=1", perService},
      {"?grouped=", perService},
      {"?grouped", perService},
      {"?grouped=yes", perService},
      {"?grouped=true&grouped=false", grouped},
      {"?grouped=false&grouped=true", perService},
  };
  auto c = client();
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(query);
    auto res = c.Get("/api/services/status" + query, auth());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, expected);
  }
}

TEST_F(ManagementApiTest, SystemStatusIsTheFirstNonOkServiceMapped) {
  test::LogCapture logs;
  auto c = client();
  auto get = [&] {
    auto res = c.Get("/api/system/status", auth());
    EXPECT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    return res ? res->body : std::string();
  };
  EXPECT_EQ(get(), "\"OK\"");
  EXPECT_TRUE(logs.messages("SystemStatusRestController").empty());

  service("auth-service").setStatus(ComponentStatus::failed());
  service("dalmek-vosta").setStatus(ComponentStatus::failed());
  // The earlier request also asked the services for their status, and those entries would spoil
  // the exact list below.
  journal_->clear();
  EXPECT_EQ(get(), "\"FAILED\"");
  // The search stops at the first service that is not OK, so dalmek-vosta is not asked although it
  // has failed too.
  EXPECT_EQ(journal_->of("status"), (Texts{"message-broker", "orbiskd", "auth-service"}));
  EXPECT_EQ(logs.messages("SystemStatusRestController"),
            (Texts{"Returning non OK status of service: auth-service, status: FAILED"}));

  // Within the grace window.
  clock_.now = clock_.now.load() - std::chrono::seconds(1);
  EXPECT_EQ(get(), "\"STARTING\"");
  EXPECT_TRUE(logs.contains("Returning non OK status of service: auth-service, status: STARTING"));

  // Services without a status do not count, so a system in which none has one is OK.
  for (const auto& [id, s] : factory_.byId) s->setStatus(std::nullopt);
  EXPECT_EQ(get(), "\"OK\"");
}

TEST_F(ManagementApiTest, AFailingOperationIsA500) {
  service("orbiskd").failStatus(true);
  test::LogCapture logs;
  auto c = client();
  for (const char* path : {"/api/system/status", "/api/services/status", "/api/services/status?grouped=true"}) {
    SCOPED_TRACE(path);
    auto res = c.Get(path, auth());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    // The client gets a fixed text; details of the failure belong in the log.
    EXPECT_EQ(res->body, "Internal Server Error");
  }
  // Undone first, so that the next 500 can come only from the repair that throws.
  service("orbiskd").failStatus(false);
  service("message-broker").setStatus(ComponentStatus::failed());
  service("message-broker").onRepair = [] { throw std::runtime_error("repair failed"); };
  auto res = post("/api/services/repair", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  // Logged once for the one failed request to this path.
  EXPECT_EQ(logs.count("Request GET /api/system/status failed"), 1);
}

TEST_F(ManagementApiTest, ApiDescriptionForms) {
  struct Case {
    std::string path;
    test::http::Headers headers;
    bool json;
  };
  // A suffix in the path outranks the Accept header: .json stays JSON even for a client that asks
  // for YAML. Without a suffix, the format parameter or an Accept header naming application/json
  // selects JSON, and everything else gets YAML. A client that accepts only text/html is therefore
  // answered with YAML and not with 406.
  const Case cases[] = {
      {"/q/openapi", {}, false},
      {"/q/openapi?format=json", {}, true},
      {"/q/openapi?format=JSON", {}, true},
      {"/q/openapi?format=yaml", {}, false},
      {"/q/openapi", {{"Accept", "application/json"}}, true},
      {"/q/openapi", {{"Accept", "text/html, application/json;q=0.5"}}, true},
      {"/q/openapi", {{"Accept", "text/html"}}, false},
      {"/q/openapi.json", {}, true},
      {"/q/openapi.json", {{"Accept", "application/yaml"}}, true},
      {"/q/openapi.yaml", {{"Accept", "application/json"}}, false},
      {"/q/openapi.yml", {{"Accept", "application/json"}}, false},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    // No credentials are sent: the description is open to anonymous clients.
    auto res = c.Get(k.path, k.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    if (k.json) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json;charset=UTF-8");
      EXPECT_EQ(res->body, OpenApiDocument::json());
    } else {
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/yaml;charset=UTF-8");
      EXPECT_EQ(res->body, OpenApiDocument::yaml());
    }
  }
}

}  // namespace
}  // namespace quendor::web
