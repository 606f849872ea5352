#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A small blocking HTTP/1.1 client and a small loopback server for the
// tests, with the shape of the calls the tests make (Get, Post, send; a GET
// route per path).
namespace quendor::test::http {

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;

struct Request {
  std::string method = "GET";
  std::string path;  // the target; on the server side without the query
  Headers headers;
  std::string body;
  int remote_port = 0;  // server side: the client's port
};

struct Response {
  int status = 200;
  std::string body;
  Headers headers;

  std::string get_header_value(const std::string& name) const;
  bool has_header(const std::string& name) const;
  void set_header(const std::string& name, const std::string& value);
  void set_content(std::string content, const std::string& contentType);
};

class Result {
 public:
  Result() = default;
  explicit Result(Response r) : response_(std::move(r)) {}
  explicit Result(std::string error) : error_(std::move(error)) {}
  explicit operator bool() const { return response_.has_value(); }
  const Response* operator->() const { return &*response_; }
  const Response& operator*() const { return *response_; }
  const std::string& error() const { return error_; }

 private:
  std::optional<Response> response_;
  std::string error_ = "no answer";
};

inline const std::string& to_string(const std::string& error) { return error; }

// Sends "Host" and, unless given, "Accept: */*". Without keep-alive every
// request goes on a new connection that is closed after the answer.
class Client {
 public:
  Client(std::string host, int port);
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  void set_connection_timeout(std::chrono::milliseconds timeout) { connectTimeout_ = timeout; }
  void set_read_timeout(std::chrono::milliseconds timeout) { readTimeout_ = timeout; }
  void set_keep_alive(bool on) { keepAlive_ = on; }

  Result Get(const std::string& path, const Headers& headers = {});
  Result Post(const std::string& path, const Headers& headers, const std::string& body,
              const std::string& contentType);
  Result send(const Request& request);

 private:
  struct Impl;
  std::string host_;
  int port_;
  std::chrono::milliseconds connectTimeout_{5000};
  std::chrono::milliseconds readTimeout_{5000};
  bool keepAlive_ = false;
  std::unique_ptr<Impl> impl_;
};

// Answers GET requests for registered paths (404 otherwise) on a few
// threads; handlers may block.
class Server {
 public:
  using Handler = std::function<void(const Request&, Response&)>;
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void Get(const std::string& path, Handler handler);
  // Binds an ephemeral port and returns it (0 when binding fails).
  int bind_to_any_port(const std::string& host);
  // Serves until stop(); blocks.
  void listen_after_bind();
  bool is_running() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quendor::test::http
