// A stand-in managed service for the demo installation and the benchmarks:
// serves GET /actuator/health with {"status":"UP"} on 127.0.0.1:<port>, and
// with --exit-after N ends by itself after N seconds (so that the agent's
// relaunch can be watched). Ends on TERM or INT.
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

httplib::Server* g_server = nullptr;

void onSignal(int) {
  if (g_server) g_server->stop();
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int exitAfter = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--exit-after") == 0) exitAfter = std::atoi(argv[i + 1]);
  }
  if (port <= 0) {
    std::cerr << "usage: quendor-demo-service --port N [--exit-after SECONDS]\n";
    return 2;
  }
  httplib::Server server;
  g_server = &server;
  server.Get("/actuator/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"UP"})", "application/json");
  });
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  if (exitAfter > 0) {
    std::thread([exitAfter] {
      std::this_thread::sleep_for(std::chrono::seconds(exitAfter));
      std::_Exit(3);
    }).detach();
  }
  if (!server.listen("127.0.0.1", port)) {
    std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  return 0;
}
