#include "core/client/HttpClient.h"

#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uriparser/Uri.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>

#include <fmt/format.h>

#include "support/error/Errors.h"

namespace quendor::core::client {

namespace {

struct Target {
  std::string host;
  int port = 80;
  std::string pathAndQuery;
};

std::string range(const UriTextRangeA& r) {
  if (r.first == nullptr || r.afterLast == nullptr) return {};
  return std::string(r.first, r.afterLast);
}

// Splits an absolute http URL by RFC 3986; anything that is not one (a blank,
// a character a URI cannot hold, a port out of range) is a configuration
// error of the address, not a failure of the endpoint.
Target parse(const std::string& url) {
  const auto invalid = [&](const std::string& why) {
    return support::ConfigurationError(fmt::format("Invalid health check URL \"{}\": {}", url, why));
  };
  UriUriA uri;
  const char* errorPos = nullptr;
  if (uriParseSingleUriA(&uri, url.c_str(), &errorPos) != URI_SUCCESS) {
    throw invalid(fmt::format("malformed at position {}", errorPos ? errorPos - url.c_str() : 0));
  }
  Target t;
  std::string scheme = range(uri.scheme);
  t.host = range(uri.hostText);
  const std::string port = range(uri.portText);
  const char* authorityEnd = nullptr;
  if (uri.portText.first != nullptr) {
    authorityEnd = uri.portText.afterLast;
  } else if (uri.hostText.afterLast != nullptr) {
    authorityEnd = uri.hostText.afterLast;
    if (uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr) ++authorityEnd;  // the ']'
  }
  const char* end = uri.fragment.first != nullptr ? uri.fragment.first - 1 : url.c_str() + url.size();
  uriFreeUriMembersA(&uri);

  for (auto& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (scheme != "http") throw invalid("not an http URL");
  if (t.host.empty() || authorityEnd == nullptr) throw invalid("no host");
  if (!port.empty()) {
    if (port.size() > 5) throw invalid("port out of range");
    t.port = std::stoi(port);  // digits only, by the grammar
    if (t.port < 1 || t.port > 65535) throw invalid("port out of range");
  }
  if (authorityEnd == end || *authorityEnd != '/') t.pathAndQuery.push_back('/');
  t.pathAndQuery.append(authorityEnd, end);
  return t;
}

// The client reports only "Connection" when it cannot connect; one probe
// tells the caller why (an unknown host, a refused connection). Refusals and
// unreachable hosts answer at once; the probe is bounded like a connect.
std::string diagnoseConnect(const std::string& host, int port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return fmt::format("Unknown host {}: {}", host, ::gai_strerror(rc));
  std::string reason = "Cannot connect";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (s < 0) continue;
    int error = 0;
    if (::connect(s, a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        pollfd p{s, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
          socklen_t len = sizeof error;
          ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len);
        } else {
          error = ETIMEDOUT;
        }
      }
    }
    ::close(s);
    if (error == 0) {
      reason = "Connection lost";
    } else {
      reason = std::strerror(error);
    }
  }
  ::freeaddrinfo(found);
  return reason;
}

std::string describe(httplib::Error error, const std::string& reason, std::chrono::milliseconds connectTimeout,
                     std::chrono::milliseconds exchangeTimeout) {
  using httplib::Error;
  switch (error) {
    case Error::ConnectionTimeout:
      return fmt::format("Connect timed out after {} ms", connectTimeout.count());
    case Error::Read:
      return fmt::format("Reading the answer failed (connection lost or no answer within {} ms)",
                         exchangeTimeout.count());
    case Error::Write:
      return "Sending the request failed (connection lost)";
    case Error::Canceled:
      return reason.empty() ? "Canceled" : reason;
    default:
      return httplib::to_string(error);
  }
}

}  // namespace

HttpClient::HttpClient(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds exchangeTimeout,
                       std::size_t maxBody)
    : connectTimeout_(connectTimeout), exchangeTimeout_(exchangeTimeout), maxBody_(maxBody) {}

HttpClient::~HttpClient() = default;

HttpClient::Response HttpClient::get(const std::string& url) {
  const Target target = parse(url);
  const std::string origin = fmt::format("{}:{}", target.host, target.port);
  if (!client_ || origin_ != origin) {
    client_ = std::make_unique<httplib::Client>(target.host, target.port);
    client_->set_keep_alive(true);
    client_->set_follow_location(false);
    client_->set_connection_timeout(connectTimeout_);
    client_->set_read_timeout(exchangeTimeout_);
    client_->set_write_timeout(exchangeTimeout_);
    origin_ = origin;
  }

  // The read time-out bounds each wait for data; this bounds the whole body,
  // so a slowly dripping endpoint cannot hold the caller for longer.
  const auto deadline = std::chrono::steady_clock::now() + exchangeTimeout_;
  Response response;
  std::string reason;
  int status = 0;
  auto onResponse = [&](const httplib::Response& r) {
    status = r.status;
    return true;
  };
  auto onContent = [&](const char* data, size_t length) {
    if (std::chrono::steady_clock::now() > deadline) {
      reason = fmt::format("No complete answer within {} ms", exchangeTimeout_.count());
      return false;
    }
    if (status != 200) return true;  // read to the end and discard
    if (response.body.size() + length > maxBody_) {
      reason = fmt::format("Answer larger than {} bytes", maxBody_);
      return false;
    }
    response.body.append(data, length);
    return true;
  };
  // The client's time-outs bound each single wait for data, so an endpoint
  // that drips its status line or headers a byte at a time would never trip
  // them: a watchdog shuts the connection down once the whole exchange has
  // run out of time.
  std::mutex watchMutex;
  std::condition_variable watchWake;
  bool finished = false;
  bool expired = false;
  std::thread watchdog([&] {
    std::unique_lock lock(watchMutex);
    if (!watchWake.wait_until(lock, deadline, [&] { return finished; })) {
      expired = true;
      client_->stop();
    }
  });
  auto result = client_->Get(target.pathAndQuery.c_str(), httplib::Headers{}, onResponse, onContent);
  {
    std::lock_guard lock(watchMutex);
    finished = true;
  }
  watchWake.notify_one();
  watchdog.join();
  if (expired && reason.empty()) reason = fmt::format("No complete answer within {} ms", exchangeTimeout_.count());
  if (!result && expired) {
    client_->stop();
    throw support::IoError(fmt::format("GET {} failed: {}", url, reason));
  }
  if (!result) {
    // A failed exchange leaves the connection in an unknown state.
    client_->stop();
    const std::string why = result.error() == httplib::Error::Connection
                                ? diagnoseConnect(target.host, target.port, connectTimeout_)
                                : describe(result.error(), reason, connectTimeout_, exchangeTimeout_);
    throw support::IoError(fmt::format("GET {} failed: {}", url, why));
  }
  response.status = result->status;
  return response;
}

}  // namespace quendor::core::client
