#pragma once

#include "testing/HttpTest.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace quendor::core::status::testing {

// A loopback health endpoint on an ephemeral port that answers GET /health
// with a settable status code and body and counts the requests.
class HealthTestServer {
 public:
  HealthTestServer() {
    server_.Get("/health", [this](const test::http::Request& req, test::http::Response& res) {
      requests_.fetch_add(1);
      std::function<void()> hook;
      {
        std::lock_guard lock(mutex_);
        clientPorts_.insert(req.remote_port);
        lastHeaders_ = req.headers;
        res.status = status_;
        res.set_content(body_, "application/json");
        hook = onRequest_;
      }
      if (hook) hook();
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing before the server runs, so the destructor waits.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HealthTestServer() {
    server_.stop();
    thread_.join();
  }
  HealthTestServer(const HealthTestServer&) = delete;
  HealthTestServer& operator=(const HealthTestServer&) = delete;

  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  // Runs inside the handler, before the answer is sent.
  void onRequest(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onRequest_ = std::move(hook);
  }
  int requests() const { return requests_.load(); }
  // The client ports seen, one per connection.
  std::set<int> clientPorts() {
    std::lock_guard lock(mutex_);
    return clientPorts_;
  }
  test::http::Headers lastHeaders() {
    std::lock_guard lock(mutex_);
    return lastHeaders_;
  }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_) + "/health"; }

 private:
  test::http::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  int status_ = 200;
  std::string body_ = R"({"status":"UP"})";
  std::function<void()> onRequest_;
  std::set<int> clientPorts_;
  test::http::Headers lastHeaders_;
};

}  // namespace quendor::core::status::testing
