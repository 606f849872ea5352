#include "testing/HttpTest.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>
#include <vector>

namespace quendor::test::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

std::string Response::get_header_value(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}
bool Response::has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
void Response::set_header(const std::string& name, const std::string& value) { headers.emplace(name, value); }
void Response::set_content(std::string content, const std::string& contentType) {
  body = std::move(content);
  headers.erase("Content-Type");
  headers.emplace("Content-Type", contentType);
}

// --- client ------------------------------------------------------------------

struct Client::Impl {
  asio::io_context ioc{1};
  std::optional<beast::tcp_stream> stream;
  beast::flat_buffer buffer;

  void run() {
    ioc.restart();
    ioc.run();
  }
  void drop() {
    if (!stream) return;
    boost::system::error_code ignored;
    stream->socket().close(ignored);
    run();
    stream.reset();
    buffer.clear();
  }
};

Client::Client(std::string host, int port) : host_(std::move(host)), port_(port), impl_(std::make_unique<Impl>()) {}
Client::~Client() {
  if (impl_) impl_->drop();
}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Result Client::Get(const std::string& path, const Headers& headers) {
  Request r;
  r.path = path;
  r.headers = headers;
  return send(r);
}

Result Client::Post(const std::string& path, const Headers& headers, const std::string& body,
                    const std::string& contentType) {
  Request r;
  r.method = "POST";
  r.path = path;
  r.headers = headers;
  r.body = body;
  if (!contentType.empty()) r.headers.emplace("Content-Type", contentType);
  return send(r);
}

Result Client::send(const Request& request) {
  Impl& s = *impl_;
  boost::system::error_code ec;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool reused = s.stream.has_value();
    if (!s.stream) {
      s.stream.emplace(s.ioc);
      s.stream->expires_after(connectTimeout_);
      const tcp::endpoint endpoint(asio::ip::make_address(host_ == "localhost" ? "127.0.0.1" : host_),
                                   static_cast<unsigned short>(port_));
      s.stream->async_connect(endpoint, [&](const boost::system::error_code& e) { ec = e; });
      s.run();
      if (ec) {
        s.drop();
        return Result("connect: " + ec.message());
      }
    }
    std::string out = request.method + " " + request.path + " HTTP/1.1\r\nHost: " + host_ + ":" +
                      std::to_string(port_) + "\r\n";
    for (const auto& [name, value] : request.headers) out += name + ": " + value + "\r\n";
    if (request.headers.find("Accept") == request.headers.end()) out += "Accept: */*\r\n";
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT")
      out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    if (!keepAlive_) out += "Connection: close\r\n";
    out += "\r\n" + request.body;

    bhttp::response_parser<bhttp::string_body> parser;
    parser.header_limit(1 << 20);
    parser.body_limit(64 << 20);
    if (request.method == "HEAD") parser.skip(true);
    s.stream->expires_after(readTimeout_);
    asio::async_write(*s.stream, asio::buffer(out), [&](const boost::system::error_code& e, std::size_t) {
      ec = e;
      if (!ec) bhttp::async_read(*s.stream, s.buffer, parser, [&](const boost::system::error_code& e2, std::size_t) {
        ec = e2;
      });
    });
    s.run();
    if (ec) {
      const bool retry = reused && !parser.got_some();
      s.drop();
      if (retry) continue;
      return Result("exchange: " + ec.message());
    }
    Response response;
    response.status = parser.get().result_int();
    for (const auto& field : parser.get())
      response.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    response.body = std::move(parser.get().body());
    if (!keepAlive_ || !parser.get().keep_alive()) s.drop();
    return Result(std::move(response));
  }
  return Result("exchange: " + ec.message());
}

// --- server ------------------------------------------------------------------

struct Server::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{asio::make_strand(ioc)};
  std::mutex mutex;
  std::map<std::string, Handler> routes;
  std::atomic<bool> running{false};
  std::vector<std::thread> helpers;

  class Session : public std::enable_shared_from_this<Session> {
   public:
    Session(Impl& impl, tcp::socket socket) : impl_(impl), socket_(std::move(socket)) {}
    void read() {
      parser_.emplace();
      parser_->header_limit(1 << 20);
      parser_->body_limit(64 << 20);
      bhttp::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](auto ec, std::size_t) {
        if (!ec) self->answer();
      });
    }

   private:
    void answer() {
      const auto& msg = parser_->get();
      Request req;
      req.method = std::string(msg.method_string());
      const std::string target(msg.target());
      req.path = target.substr(0, target.find('?'));
      for (const auto& field : msg) req.headers.emplace(std::string(field.name_string()), std::string(field.value()));
      req.body = msg.body();
      boost::system::error_code ec;
      req.remote_port = socket_.remote_endpoint(ec).port();
      Handler handler;
      {
        std::lock_guard lock(impl_.mutex);
        auto it = impl_.routes.find(req.path);
        if (it != impl_.routes.end() && req.method == "GET") handler = it->second;
      }
      Response res;
      if (handler) {
        handler(req, res);
      } else {
        res.status = 404;
      }
      const bool keep = msg.keep_alive();
      out_ = "HTTP/1.1 " + std::to_string(res.status) + " " +
             std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(res.status))) + "\r\n";
      for (const auto& [name, value] : res.headers) out_ += name + ": " + value + "\r\n";
      out_ += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
      if (!keep) out_ += "Connection: close\r\n";
      out_ += "\r\n" + res.body;
      asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this(), keep](auto e, std::size_t) {
        if (!e && keep) self->read();
      });
    }

    Impl& impl_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    std::string out_;
  };

  void accept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](boost::system::error_code ec, tcp::socket socket) {
      if (!acceptor.is_open()) return;
      if (!ec) std::make_shared<Session>(*this, std::move(socket))->read();
      accept();
    });
  }
};

Server::Server() : impl_(std::make_unique<Impl>()) {}

Server::~Server() {
  stop();
  for (auto& t : impl_->helpers) t.join();
}

void Server::Get(const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(handler);
}

int Server::bind_to_any_port(const std::string& host) {
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec), 0);
  if (ec) return 0;
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(64, ec);
  if (ec) return 0;
  return impl_->acceptor.local_endpoint().port();
}

void Server::listen_after_bind() {
  impl_->accept();
  for (int i = 0; i < 3; ++i) impl_->helpers.emplace_back([this] { impl_->ioc.run(); });
  impl_->running = true;
  impl_->ioc.run();
  impl_->running = false;
}

bool Server::is_running() const { return impl_->running.load(); }

void Server::stop() { impl_->ioc.stop(); }

}  // namespace quendor::test::http
