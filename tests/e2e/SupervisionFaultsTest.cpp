// Supervision of the real binary under faults seen from outside: starts that
// race the orderly stop, trees that ignore TERM, an inherited "ignore" of
// SIGCHLD, a flood of idle connections, and the users' secrets in the
// environment of the children.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/Installation.h"
#include "testing/Wait.h"

namespace quendor::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using test::Installation;

const char* const kIds[] = {"message-broker", "orbiskd", "auth-service", "events-service",
                            "notification-service", "proxy-service", "visit-request-service", "dalmek-vosta"};
const std::string kPassword = "e2e-Pw-17";
const std::string kAuthorization = "Basic YWRtaW46ZTJlLVB3LTE3";  // admin:e2e-Pw-17

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The eight built-in services, each running `/bin/sh -c <script>`, with the
// visit-request flag present so that every service is enabled.
std::string shellServices(const Installation& inst, const std::vector<std::string>& scripts) {
  inst.write("props/visit-request-service.cfg", "visit-request-service.enabled=1\n");
  std::ostringstream y;
  y << "application:\n  properties:\n    vr: ../props/visit-request-service.cfg\n"
    << "    db: ../props/dbusers.cfg\n    ports: ../props/ports.cfg\n    security: ../props/security.cfg\n"
    << "  services:\n";
  for (const auto& script : scripts) {
    y << "    - start-config:\n        command: /bin/sh\n        args: [\"-c\", " << quoted(script) << "]\n";
  }
  return y.str();
}

// A sleeping child marked with text: its command line holds it.
std::string sleeper(const std::string& mark) { return "exec sleep " + mark; }
// The same, deaf to TERM.
std::string deafSleeper(const std::string& mark) { return "trap '' TERM; exec sleep " + mark; }

void startWithPassword(Installation& inst, int port, std::vector<std::string> env = {}) {
  env.push_back("SECURITY_USERS_EMBEDDED_USERS_ADMIN=" + kPassword);
  inst.start({"-Dhttp.port=" + std::to_string(port)}, env);
}

// A connection to the agent: blocking with a bound on connect and on each
// read, or left to complete in the background (a flood).
int connectTo(int port, bool background = false, std::chrono::seconds timeout = 30s) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (background ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  timeval tv{static_cast<time_t>(timeout.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && !(background && errno == EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request on a connection of its own; the status code, or -1 when the
// connection failed or closed without an answer.
int request(int port, const std::string& method, const std::string& path, const std::string& body = "",
            std::chrono::seconds timeout = 30s) {
  const int fd = connectTo(port, false, timeout);
  if (fd < 0) return -1;
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + kAuthorization +
                     "\r\nConnection: close\r\n";
  if (method == "POST") text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n" + body;
  if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
    ::close(fd);
    return -1;
  }
  std::string answer;
  char buffer[4096];
  while (answer.find("\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return -1;
  return std::stoi(answer.substr(9, 3));
}

std::size_t countMarked(const std::string& mark) { return test::processesMarked(mark).size(); }

bool noneLeft(const std::string& mark) {
  return test::eventually([&] { return test::processesMarked(mark).empty(); }, 5s);
}

// Every start path refuses once the orderly stop has begun: eight API
// clients keep starting, stopping and restarting while TERM stops a list in
// which one child ignores TERM (so the stop waits its 10 s on it while the
// services before it have already been stopped). No child survives.
TEST(SupervisionFaultsTest, StartsThatRaceTheOrderlyStopLeaveNoChild) {
  Installation inst;
  const int port = test::freePort();
  std::vector<std::string> scripts;
  for (int i = 0; i < 8; ++i) scripts.push_back(i == 3 ? deafSleeper(inst.marker()) : sleeper(inst.marker()));
  inst.writeConfig("services.yaml", shellServices(inst, scripts));
  startWithPassword(inst, port);
  ASSERT_TRUE(test::eventually([&] { return countMarked(inst.marker()) == 8; }, 15s)) << inst.log();
  ASSERT_EQ(request(port, "GET", "/api/services/status"), 200) << inst.log();

  std::atomic<bool> done{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&, c] {
      std::mt19937 rng(static_cast<unsigned>(c * 7919 + 1));
      const char* ops[] = {"start", "stop", "restart"};
      while (!done.load()) {
        const std::string op = ops[rng() % 3];
        std::string body;
        if (rng() % 4 != 0) body = std::string("{\"services\":[\"") + kIds[rng() % 3] + "\"]}";
        if (request(port, "POST", "/api/services/" + op, body) < 0) std::this_thread::sleep_for(5ms);
      }
    });
  }
  std::this_thread::sleep_for(300ms);
  inst.signal(SIGTERM);
  // The deaf child costs at most two 10 s bounds (an API stop of it may be
  // under way when the orderly stop reaches it).
  const auto status = inst.waitExit(60s);
  done = true;
  for (auto& t : clients) t.join();
  EXPECT_EQ(status, 0) << inst.log();
  EXPECT_TRUE(noneLeft(inst.marker())) << countMarked(inst.marker()) << " left\n" << inst.log();
  EXPECT_THAT(inst.log(), HasSubstr("All services have been stopped"));
}

// A stop ends the child's whole tree: fifty grandchildren deaf to TERM are
// gone after an API stop, and after the agent's TERM; so is a daemon that
// left the child's process group and session and whose parent exited.
TEST(SupervisionFaultsTest, AStopLeavesNothingOfTheChildsTree) {
  Installation inst;
  const int port = test::freePort();
  const std::string grandchildren = inst.marker() + "1";
  const std::string daemon = inst.marker() + "2";
  std::vector<std::string> scripts{
      "for i in $(seq 50); do sh -c " + quoted(deafSleeper(grandchildren)) + " & done; wait",
      "(setsid sh -c " + quoted(deafSleeper(daemon)) + " &); " + sleeper(daemon)};
  for (int i = 2; i < 8; ++i) scripts.push_back(sleeper(inst.marker() + "3"));
  inst.writeConfig("services.yaml", shellServices(inst, scripts));
  startWithPassword(inst, port);
  // The child's shell names the mark too: 51 processes.
  ASSERT_TRUE(test::eventually([&] { return countMarked(grandchildren) == 51 && countMarked(daemon) == 2; }, 15s))
      << countMarked(grandchildren) << " " << countMarked(daemon) << "\n" << inst.log();

  EXPECT_EQ(request(port, "POST", "/api/services/stop", R"({"services":["message-broker"]})"), 204);
  EXPECT_TRUE(noneLeft(grandchildren)) << countMarked(grandchildren) << " left\n" << inst.log();

  EXPECT_EQ(request(port, "POST", "/api/services/start", R"({"services":["message-broker"]})"), 204);
  ASSERT_TRUE(test::eventually([&] { return countMarked(grandchildren) == 51; }, 15s)) << inst.log();
  inst.signal(SIGTERM);
  EXPECT_EQ(inst.waitExit(60s), 0) << inst.log();
  EXPECT_TRUE(noneLeft(inst.marker())) << countMarked(inst.marker()) << " left\n" << inst.log();
}

// An agent started with SIGCHLD ignored (the kernel would then reap its
// children itself) still sees every exit: a child that exits is launched
// again, and the stop of a running child waits for its exit.
TEST(SupervisionFaultsTest, InheritedIgnoredSigchldDoesNotBreakSupervision) {
  Installation inst;
  std::vector<std::string> scripts{"sleep 0.2; exit 3"};
  for (int i = 1; i < 8; ++i) scripts.push_back(sleeper(inst.marker()));
  inst.writeConfig("services.yaml", shellServices(inst, scripts));
  ::signal(SIGCHLD, SIG_IGN);
  inst.start({"-Dhttp.port=" + std::to_string(test::freePort())});
  // Only the agent inherits it: the test itself must wait for the agent.
  ::signal(SIGCHLD, SIG_DFL);
  const std::string exited = "Process for: message-broker was finished with the status code: 3";
  ASSERT_TRUE(test::eventually(
      [&] {
        const auto log = inst.log();
        const auto first = log.find(exited);
        return first != std::string::npos && log.find(exited, first + 1) != std::string::npos;
      },
      15s))
      << inst.log();
  ASSERT_TRUE(test::eventually([&] { return countMarked(inst.marker()) == 7; }, 10s));
  inst.signal(SIGTERM);
  EXPECT_EQ(inst.waitExit(30s), 0);
  const auto log = inst.log();
  EXPECT_THAT(log, HasSubstr("dalmek-vosta stopped"));
  EXPECT_THAT(log, Not(HasSubstr("Failed to stop the component")));
  EXPECT_TRUE(noneLeft(inst.marker()));
}

// Idle connections held open by a local client cannot take the descriptors
// that relaunching a crashed child needs, and a legitimate client is still
// answered. The agent starts with the common soft limit of 1024 descriptors.
TEST(SupervisionFaultsTest, AFloodOfIdleConnectionsDoesNotStarveSupervision) {
  constexpr int kFlood = 2000;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kFlood + 200) GTEST_SKIP() << "hard limit too low";
  Installation inst;
  const int port = test::freePort();
  std::vector<std::string> scripts;
  for (int i = 0; i < 8; ++i) scripts.push_back(sleeper(inst.marker()));
  inst.writeConfig("services.yaml", shellServices(inst, scripts));
  rlimit agent{1024, limit.rlim_max};
  ::setrlimit(RLIMIT_NOFILE, &agent);
  startWithPassword(inst, port);
  rlimit own{std::min<rlim_t>(limit.rlim_max, kFlood + 1024), limit.rlim_max};
  ::setrlimit(RLIMIT_NOFILE, &own);
  ASSERT_TRUE(test::eventually([&] { return countMarked(inst.marker()) == 8; }, 15s)) << inst.log();

  std::vector<int> flood;
  for (int i = 0; i < kFlood; ++i) {
    const int fd = connectTo(port, true);
    if (fd >= 0) flood.push_back(fd);
  }
  std::this_thread::sleep_for(500ms);  // the listener takes what it takes
  const auto before = test::processesMarked(inst.marker());
  ASSERT_FALSE(before.empty());
  ::kill(before.front(), SIGKILL);
  EXPECT_TRUE(test::eventually(
      [&] {
        const auto now = test::processesMarked(inst.marker());
        return now.size() == 8 && std::find(now.begin(), now.end(), before.front()) == now.end();
      },
      10s))
      << inst.log();
  EXPECT_THAT(inst.log(), Not(HasSubstr("Failed to start the component")));
  // Whichever way the listener keeps within its bound, the next client gets
  // its answer.
  EXPECT_TRUE(test::eventually([&] { return request(port, "GET", "/api/services/status", "", 5s) == 200; }, 20s));

  for (int fd : flood) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  inst.signal(SIGTERM);
  EXPECT_EQ(inst.waitExit(30s), 0);
  EXPECT_TRUE(noneLeft(inst.marker()));
}

// The users' passwords, set through the environment, are read by the agent
// and reach no child.
TEST(SupervisionFaultsTest, ChildrenDoNotInheritTheUsersSecrets) {
  Installation inst;
  const int port = test::freePort();
  std::vector<std::string> scripts{"env > ../child-env.txt; " + sleeper(inst.marker())};
  for (int i = 1; i < 8; ++i) scripts.push_back(sleeper(inst.marker()));
  inst.writeConfig("services.yaml", shellServices(inst, scripts));
  startWithPassword(inst, port, {"_PROD_SECURITY_USERS_EMBEDDED_USERS_ADMIN=" + kPassword,
                                 "SECURITY_USERS_EMBEDDED_ROLES_ADMIN=admin", "QUENDOR_E2E_KEPT=kept"});
  ASSERT_TRUE(test::eventually([&] { return countMarked(inst.marker()) == 8; }, 15s)) << inst.log();
  EXPECT_EQ(request(port, "GET", "/api/system/status"), 200);
  std::string env;
  ASSERT_TRUE(test::eventually(
      [&] {
        std::ifstream in(inst.root() / "child-env.txt");
        std::stringstream s;
        s << in.rdbuf();
        env = s.str();
        return env.find("QUENDOR_E2E_KEPT=kept") != std::string::npos;
      },
      10s));
  EXPECT_THAT(env, Not(HasSubstr(kPassword)));
  EXPECT_THAT(env, Not(HasSubstr("SECURITY_USERS_EMBEDDED_")));
  inst.signal(SIGTERM);
  EXPECT_EQ(inst.waitExit(30s), 0);
}

}  // namespace
}  // namespace quendor::e2e
