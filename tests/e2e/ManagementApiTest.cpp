// The management API of the real binary in a temporary installation: access,
// refusals, the JSON answers, service control and the listener's bounds.

#include <gtest/gtest.h>
#include "testing/HttpTest.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/Installation.h"
#include "unit/support/http/Base64ForTests.h"
#include "unit/support/http/RawClient.h"

namespace quendor::e2e {
namespace {

using namespace std::chrono_literals;
using test::Installation;

const char* kIds[] = {"message-broker", "orbiskd", "auth-service", "events-service",
                      "notification-service", "proxy-service", "visit-request-service", "dalmek-vosta"};

// Answers the agent's health checks with {"status":"UP"}.
class HealthEndpoint {
 public:
  HealthEndpoint() {
    server_.Get("/health", [](const test::http::Request&, test::http::Response& res) {
      res.set_content(R"({"status":"UP"})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~HealthEndpoint() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  test::http::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Every built-in service becomes a sleeping child marked with the
// installation's marker; the web services report healthy; the visit-request
// flag file is missing, so that service is disabled.
std::string configuration(const Installation& inst, int healthPort, bool withPassword) {
  std::string yaml;
  if (withPassword) yaml += "security:\n  users:\n    embedded:\n      users:\n        admin: \"e2e:pa:ss\"\n";
  yaml += "application:\n  properties:\n";
  for (const char* p : {"security", "db", "vr", "ports"})
    yaml += std::string("    ") + p + ": \"../conf/missing-" + p + ".cfg\"\n";
  yaml += "  services:\n";
  for (int i = 0; i < 8; ++i) {
    yaml += "    - start-config:\n        command: \"/bin/sleep\"\n        args: \"" + inst.sleeperArgs() + "\"\n";
    if (i >= 2) yaml += "      health: \"127.0.0.1:" + std::to_string(healthPort) + "/health\"\n";
  }
  return yaml;
}

class Agent {
 public:
  explicit Agent(bool withPassword = true) : port_(test::freePort()) {
    inst_.writeConfig("e2e.yaml", configuration(inst_, health_.port(), withPassword));
    inst_.start({"-Dhttp.port=" + std::to_string(port_)});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto res = client(500ms).Get("/q/openapi.json");
      if (res && res->status == 200) return;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the agent does not serve; its log:\n" << inst_.log() << inst_.output();
  }
  ~Agent() {
    inst_.signal(SIGTERM);
    inst_.waitExit(20s);
  }

  test::http::Client client(std::chrono::milliseconds timeout = 10s) const {
    test::http::Client c("127.0.0.1", port_);
    c.set_connection_timeout(timeout);
    c.set_read_timeout(timeout);
    return c;
  }
  test::http::Headers auth(test::http::Headers more = {}) const {
    more.emplace("Authorization", test::basicAuthorization("admin:e2e:pa:ss"));
    return more;
  }
  test::http::Result get(const std::string& path) const { return client().Get(path, auth()); }
  test::http::Result post(const std::string& path, const std::string& body) const {
    return client().Post(path, auth(), body, "application/json");
  }
  std::vector<pid_t> children() const {
    auto pids = test::processesMarked(inst_.marker());
    pids.erase(std::remove(pids.begin(), pids.end(), inst_.pid()), pids.end());
    std::sort(pids.begin(), pids.end());
    return pids;
  }
  // Waits (bounded) until the number of running children is n.
  bool waitChildren(std::size_t n) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (children().size() == n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return children().size() == n;
  }
  int port() const { return port_; }
  const Installation& installation() const { return inst_; }

 private:
  HealthEndpoint health_;
  Installation inst_;
  int port_;
};

std::string allStatusOk() {
  std::string json = "[";
  for (const char* id : kIds) {
    if (std::string(id) == "visit-request-service") continue;
    json += std::string(json.size() > 1 ? "," : "") + R"({"id":")" + id + R"(","status":{"health":"OK"}})";
  }
  return json + "]";
}

TEST(ManagementApiE2eTest, AccessPolicyAndRefusals) {
  Agent agent;
  const std::string good = test::basicAuthorization("admin:e2e:pa:ss");
  const std::string wrong = test::basicAuthorization("admin:e2e:pa");
  struct Case {
    std::string method;
    std::string path;
    test::http::Headers headers;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"GET", "/api/system/status", {}, "", 401},
      {"GET", "/api/services", {}, "", 401},
      {"GET", "/api/services/status", {}, "", 401},
      {"POST", "/api/services/start", {{"Content-Type", "application/json"}}, "{}", 401},
      {"GET", "/api/services/status", {{"Authorization", wrong}}, "", 401},
      {"GET", "/auth-service/prod", {{"Authorization", wrong}}, "", 401},
      {"GET", "/q/openapi", {{"Authorization", wrong}}, "", 401},
      {"GET", "/q/openapi", {{"Authorization", "Basic " + test::base64("admine2e")}}, "", 401},
      {"GET", "/q/openapi", {{"Authorization", "Basic %%%"}}, "", 401},
      {"GET", "/api/system/status", {{"Authorization", "bASIC " + test::base64("admin:e2e:pa:ss")}}, "", 200},
      {"GET", "/q/openapi", {}, "", 200},
      {"GET", "/api/system/status/x", {}, "", 404},
      {"GET", "/api/services", {{"Authorization", good}}, "", 404},
      {"GET", "/api/services/nothing", {{"Authorization", good}}, "", 404},
      {"GET", "/api/services/start", {{"Authorization", good}}, "", 405},
      {"DELETE", "/api/system/status", {{"Authorization", good}}, "", 405},
      {"POST", "/api/services/stop", {{"Authorization", good}, {"Content-Type", "text/plain"}}, "{}", 415},
      {"GET", "/api/services/config", {{"Authorization", good}, {"Content-Type", "text/xml"}}, "", 415},
      {"POST", "/api/services/start",
       {{"Authorization", good}, {"Content-Type", "application/json"}, {"Accept", "application/json"}}, "{}", 406},
      {"POST", "/api/services/start", {{"Authorization", good}, {"Content-Type", "application/json"}}, "{\"tags\":", 400},
      {"POST", "/api/services/restart", {{"Authorization", good}, {"Content-Type", "application/json"}},
       "{\"services\":\"orbiskd\"}", 400},
      {"POST", "/api/services/start", {{"Authorization", good}, {"Content-Type", "application/json"}}, "{}", 204},
  };
  auto c = agent.client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.method + " " + k.path);
    test::http::Request req;
    req.method = k.method;
    req.path = k.path;
    req.headers = k.headers;
    req.body = k.body;
    auto res = c.send(req);
    ASSERT_TRUE(res) << test::http::to_string(res.error());
    EXPECT_EQ(res->status, k.status);
    if (k.status == 401) {
      EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "basic");
      EXPECT_EQ(res->body, "");
    }
    if (k.status == 204) {
      EXPECT_EQ(res->body, "");
    }
  }

  // What a plain "curl -X POST" sends: no Content-Length, no body.
  test::RawClient raw(agent.port());
  ASSERT_TRUE(raw.send("POST /api/services/repair HTTP/1.1\r\nHost: x\r\nAuthorization: " + good + "\r\n\r\n"));
  std::string answer = raw.readAnswer(5s);
  EXPECT_EQ(answer.rfind("HTTP/1.1 204", 0), 0u) << answer;
  // A body without a Content-Type.
  ASSERT_TRUE(raw.send("POST /api/services/start HTTP/1.1\r\nHost: x\r\nAuthorization: " + good +
                       "\r\nContent-Length: 2\r\n\r\n{}"));
  answer = raw.readAnswer(5s);
  EXPECT_EQ(answer.rfind("HTTP/1.1 415", 0), 0u) << answer;
}

TEST(ManagementApiE2eTest, TheBuiltInUserListAloneLocksTheApi) {
  Agent agent(false);
  auto c = agent.client();
  for (const char* credentials : {"admin:", "admin:admin", "admin:e2e:pa:ss"}) {
    SCOPED_TRACE(credentials);
    for (const char* path : {"/api/system/status", "/api/services/status", "/api/services/config"}) {
      auto res = c.Get(path, {{"Authorization", test::basicAuthorization(credentials)}});
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 401);
    }
  }
}

TEST(ManagementApiE2eTest, StatusConfigAndGroupedJson) {
  Agent agent;
  ASSERT_TRUE(agent.waitChildren(7));  // the visit-request service is disabled
  auto res = agent.get("/api/services/status");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(res->body, allStatusOk());

  res = agent.get("/api/services/config");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body,
            R"([{"id":"message-broker","tags":["Message Broker","3rd party"]},{"id":"orbiskd","tags":["Core services","Server"]},)"
            R"({"id":"auth-service","tags":["Core services","Web"]},{"id":"events-service","tags":["Core services","Web"]},)"
            R"({"id":"notification-service","tags":["Core services","Web"]},{"id":"proxy-service","tags":["Core services","Web"]},)"
            R"({"id":"visit-request-service","tags":["Core services","Web"]},{"id":"dalmek-vosta","tags":["Core services","Web"]}])");

  const std::string grouped =
      R"([{"id":"Message Broker","status":{"health":"OK"},"localization":{"id":{"en":"Message Broker","ru":"Брокер Сообщений"}}},)"
      R"({"id":"Core services","status":{"health":"OK"},"localization":{"id":{"en":"Core services","ru":"Служебные сервисы"}}}])";
  for (const char* query : {"?grouped=true", "?grouped=True", "?grouped=true&grouped=no"}) {
    SCOPED_TRACE(query);
    res = agent.get(std::string("/api/services/status") + query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, grouped);
  }
  for (const char* query : {"?grouped=1", "?grouped=", "?grouped=no&grouped=true"}) {
    SCOPED_TRACE(query);
    res = agent.get(std::string("/api/services/status") + query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, allStatusOk());
  }

  res = agent.get("/api/system/status");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(res->body, "\"OK\"");
}

TEST(ManagementApiE2eTest, StartStopRestartAndRepairControlTheChildren) {
  Agent agent;
  ASSERT_TRUE(agent.waitChildren(7));

  auto res = agent.post("/api/services/stop", R"({"services":["orbiskd"],"tags":["No such tag"]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_TRUE(agent.waitChildren(6));
  // The stopped service is the first one that is not OK; within the start-up
  // window it is reported as starting.
  res = agent.get("/api/system/status");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "\"STARTING\"");
  EXPECT_TRUE(agent.installation().waitForLog("Returning non OK status of service: orbiskd, status: STARTING"));
  res = agent.get("/api/services/status?grouped=true");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find(R"({"id":"Core services","status":{"health":"FAILED"})"), std::string::npos) << res->body;

  res = agent.post("/api/services/start", R"({"services":["orbiskd"]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_TRUE(agent.waitChildren(7));

  // {} selects nothing.
  const auto running = agent.children();
  res = agent.post("/api/services/restart", "{}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(agent.children(), running);

  // Restarting the web services replaces their children and keeps the others.
  res = agent.post("/api/services/restart", R"({"tags":["Web"]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_TRUE(agent.waitChildren(7));
  auto after = agent.children();
  std::vector<pid_t> kept;
  std::set_intersection(running.begin(), running.end(), after.begin(), after.end(), std::back_inserter(kept));
  EXPECT_EQ(kept.size(), 2u) << "only the two services not tagged Web keep their children";

  // An empty body selects every service: all stop.
  res = agent.client().Post("/api/services/stop", agent.auth(), "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_TRUE(agent.waitChildren(0));
  res = agent.client().Post("/api/services/repair", agent.auth(), "", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(agent.children().size(), 0u) << "stopped services are not repaired";
  res = agent.post("/api/services/start", "null");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_TRUE(agent.waitChildren(7));
}

TEST(ManagementApiE2eTest, ABusyPortEndsStartUpBeforeAnyChildIsLaunched) {
  HealthEndpoint health;
  Installation inst;
  inst.writeConfig("e2e.yaml", configuration(inst, health.port(), true));
  test::http::Server occupant;
  const int port = occupant.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  inst.start({"-Dhttp.port=" + std::to_string(port)});
  EXPECT_EQ(inst.waitExit(20s), std::optional<int>(1));
  EXPECT_TRUE(test::processesMarked(inst.marker()).empty());
  EXPECT_NE(inst.log().find(std::to_string(port)), std::string::npos) << inst.log();
}

TEST(ManagementApiE2eTest, AbusiveClientsDoNotStarveTheApi) {
  Agent agent;
  auto served = [&] {
    auto res = agent.client(1000ms).Get("/api/system/status", agent.auth());
    return res && res->status == 200;
  };

  std::vector<std::unique_ptr<test::RawClient>> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<test::RawClient>(agent.port()));
  EXPECT_TRUE(served());

  // An oversized body is not read: without credentials the access policy
  // refuses first, with them the bound does; both end the connection.
  for (const bool withCredentials : {false, true}) {
    test::RawClient big(agent.port());
    big.send("POST /api/services/start HTTP/1.1\r\nHost: x\r\n" +
             (withCredentials ? "Authorization: " + agent.auth().begin()->second + "\r\n" : std::string()) +
             "Content-Type: application/json\r\nContent-Length: 50000000\r\n\r\n");
    EXPECT_EQ(big.readAnswer().rfind(withCredentials ? "HTTP/1.1 413" : "HTTP/1.1 401", 0), 0u);
    EXPECT_TRUE(big.closedWithin(5s));
    EXPECT_TRUE(served());
  }

  test::RawClient header(agent.port());
  std::string head = "GET /q/openapi HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 400; ++i) head += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'a') + "\r\n";
  header.send(head + "\r\n");
  EXPECT_EQ(header.readAnswer().find("200 OK"), std::string::npos);
  EXPECT_TRUE(header.closedWithin(5s));
  EXPECT_TRUE(served());

  // One byte a second: cut off once the request deadline has passed.
  test::RawClient slow(agent.port());
  const std::string request = "GET /q/openapi HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(40, 'z') + "\r\n\r\n";
  bool cut = false;
  for (std::size_t i = 0; i < request.size() && !cut; ++i) {
    if (!slow.send(request.substr(i, 1))) break;
    if (i % 4 == 0) {
      EXPECT_TRUE(served());
    }
    cut = slow.closedWithin(1000ms);
  }
  EXPECT_TRUE(cut) << "a client sending one byte a second was not cut off";
  EXPECT_TRUE(served());
  for (auto& c : idle) EXPECT_TRUE(c->closedWithin(5s));
}

}  // namespace
}  // namespace quendor::e2e
