// A stand-in managed service for the demo installation and the benchmarks:
// serves GET /actuator/health with {"status":"UP"} on 127.0.0.1:<port> (any
// other request gets 404), and with --exit-after N ends by itself after N
// seconds (so that the agent's relaunch can be watched). Ends on TERM or INT.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// One client connection. No one else owns it: the handler of the pending read or write holds a
// shared_ptr, so when a handler returns without starting another operation the session is
// destroyed and its socket closes. It must be held by a shared_ptr before read() is called.
class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(tcp::socket socket) : socket_(std::move(socket)) {}

  void read() {
    // A parser takes one message only, so each request gets a new one; buffer_ stays, as it may
    // already hold the start of the next request.
    parser_.emplace();
    bhttp::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](auto ec, std::size_t) {
      if (ec) return;
      self->answer();
    });
  }

 private:
  void answer() {
    const auto& req = parser_->get();
    const bool health = req.method() == bhttp::verb::get && req.target() == "/actuator/health";
    const std::string body = health ? R"({"status":"UP"})" : "Not Found";
    const bool keep = req.keep_alive();
    // A member rather than a local, because async_write does not copy the bytes: they must stay
    // unchanged until its handler runs.
    out_ = std::string(health ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              : "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n" + (keep ? "" : "Connection: close\r\n") +
           "\r\n" + body;
    asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this(), keep](auto ec, std::size_t) {
      if (ec || !keep) return;
      self->read();
    });
  }

  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> parser_;
  std::string out_;
};

void accept(tcp::acceptor& acceptor) {
  acceptor.async_accept([&acceptor](boost::system::error_code ec, tcp::socket socket) {
    // A failed accept is skipped and the loop goes on; only a closed acceptor ends it.
    if (!acceptor.is_open()) return;
    if (!ec) std::make_shared<Session>(std::move(socket))->read();
    accept(acceptor);
  });
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int exitAfter = 0;
  // Options are read in pairs, so a last argument without a value is ignored and an unknown option
  // is skipped with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--exit-after") == 0) exitAfter = std::atoi(argv[i + 1]);
  }
  // Also catches a missing or non-numeric port, which leaves 0.
  if (port <= 0 || port > 65535) {
    std::cerr << "usage: quendor-demo-service --port N [--exit-after SECONDS]\n";
    return 2;
  }
  asio::io_context ioc(1);
  tcp::acceptor acceptor(ioc);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec keeps the first error for the message.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(64, ec);
  if (ec) {
    std::cerr << "cannot listen on 127.0.0.1:" << port << ": " << ec.message() << "\n";
    return 1;
  }
  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) { ioc.stop(); });
  asio::steady_timer exitTimer(ioc);
  if (exitAfter > 0) {
    exitTimer.expires_after(std::chrono::seconds(exitAfter));
    exitTimer.async_wait([](auto ec) {
      // Leaves at once with status 3, unlike the 0 after a signal.
      if (!ec) std::_Exit(3);
    });
  }
  accept(acceptor);
  ioc.run();
  return 0;
}
