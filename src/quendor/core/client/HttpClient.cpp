#include "core/client/HttpClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>

#include <fmt/format.h>

#include "support/error/Errors.h"
#include "support/url/UriParser.h"

namespace quendor::core::client {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

struct Target {
  std::string host;
  bool ip6 = false;
  long port = 80;
  std::string pathAndQuery;
};

// Splits an absolute http URL by RFC 3986. A text that is no such URL (a
// blank, a character a URI cannot hold, no host) is a configuration error of
// the address, not a failure of the endpoint; a URL whose port no socket can
// have is well formed and fails later, as an endpoint that cannot be reached.
Target parse(const std::string& url) {
  const auto invalid = [&](const std::string& why) {
    return support::ConfigurationError(
        fmt::format("Invalid health check URL \"{}\": {}", HttpClient::withoutPassword(url), why));
  };
  const auto parsed = support::url::parseUri(url);
  if (!parsed) throw invalid("not a well-formed URI");
  const boost::urls::url_view& uri = *parsed;
  Target t;
  std::string scheme(uri.scheme());
  t.host = std::string(uri.encoded_host_address());
  t.ip6 = uri.host_type() == boost::urls::host_type::ipv6;
  const std::string port(uri.port());

  for (auto& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (scheme != "http") throw invalid("not an http URL");
  if (!uri.has_authority() || t.host.empty()) throw invalid("no host");
  if (!port.empty()) {
    // Digits only, by the grammar; anything longer than 6 is out of range.
    t.port = port.size() > 6 ? 1'000'000 : std::stol(port);
  }
  // The path and the query as written; the fragment is not sent.
  const auto path = uri.encoded_path();
  if (path.empty() || path.front() != '/') t.pathAndQuery.push_back('/');
  t.pathAndQuery.append(path.data(), path.size());
  if (uri.has_query()) {
    t.pathAndQuery.push_back('?');
    const auto query = uri.encoded_query();
    t.pathAndQuery.append(query.data(), query.size());
  }
  return t;
}

bool isTimeout(const boost::system::error_code& ec) { return ec == beast::error::timeout; }

}  // namespace

struct HttpClient::Impl {
  asio::io_context ioc{1};
  std::optional<beast::tcp_stream> stream;
  std::string origin;  // host and port of stream
  beast::flat_buffer buffer;

  // Runs what has been started on the calling thread until it is done.
  void run() {
    ioc.restart();
    ioc.run();
  }

  void drop() {
    if (stream) {
      boost::system::error_code ignored;
      stream->socket().close(ignored);
      run();  // lets the aborted operations end
      stream.reset();
    }
    buffer.clear();
    origin.clear();
  }

  // Whether the kept connection can carry another request: the peer has not
  // closed it and sent nothing unasked.
  bool alive() {
    if (!stream || buffer.size() != 0) return false;
    boost::system::error_code ec;
    auto& socket = stream->socket();
    socket.non_blocking(true, ec);
    if (ec) return false;
    char probe;
    socket.read_some(asio::buffer(&probe, 1), ec);
    return ec == asio::error::would_block;
  }
};

HttpClient::HttpClient(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds exchangeTimeout,
                       std::size_t maxBody)
    : connectTimeout_(connectTimeout), exchangeTimeout_(exchangeTimeout), maxBody_(maxBody),
      impl_(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() {
  if (impl_) impl_->drop();
}

std::string HttpClient::withoutPassword(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t authorityEnd = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  if (at == std::string::npos || at < start) return url;
  const std::size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon) + url.substr(at);
}

HttpClient::Response HttpClient::get(const std::string& url) {
  const Target target = parse(url);
  const std::string shown = withoutPassword(url);
  const auto failed = [&](const std::string& why) {
    return support::IoError(fmt::format("GET {} failed: {}", shown, why));
  };
  if (target.port < 1 || target.port > 65535) throw failed(fmt::format("Port {} cannot be connected to", target.port));
  Impl& s = *impl_;
  const std::string origin = fmt::format("{}:{}", target.host, target.port);
  const std::string hostHeader = (target.ip6 ? "[" + target.host + "]" : target.host) +
                                 (target.port == 80 ? std::string() : ":" + std::to_string(target.port));
  const std::string request = "GET " + target.pathAndQuery + " HTTP/1.1\r\nHost: " + hostHeader + "\r\n\r\n";
  const auto deadline = SteadyClock::now() + exchangeTimeout_;

  bool reused = s.origin == origin && s.alive();
  if (!reused) s.drop();
  for (;;) {
    boost::system::error_code ec;
    if (!s.stream) {
      std::vector<tcp::endpoint> endpoints;
      const auto address = asio::ip::make_address(target.host, ec);
      if (!ec) {
        endpoints.emplace_back(address, static_cast<unsigned short>(target.port));
      } else {
        // Health addresses name the local host: its resolution does not wait
        // on the network.
        tcp::resolver resolver(s.ioc);
        const auto results = resolver.resolve(target.host, std::to_string(target.port), ec);
        if (ec) throw failed(fmt::format("Unknown host {}: {}", target.host, ec.message()));
        for (const auto& r : results) endpoints.push_back(r.endpoint());
      }
      s.stream.emplace(s.ioc);
      s.stream->expires_after(connectTimeout_);
      s.stream->async_connect(endpoints, [&](const boost::system::error_code& e, const tcp::endpoint&) { ec = e; });
      s.run();
      if (ec) {
        s.drop();
        if (isTimeout(ec)) throw failed(fmt::format("Connect timed out after {} ms", connectTimeout_.count()));
        throw failed(ec.message());
      }
      boost::system::error_code ignored;
      s.stream->socket().set_option(tcp::no_delay(true), ignored);
      s.origin = origin;
    }

    bhttp::response_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxHead));
    parser.body_limit(boost::none);  // set once the status says the body is read
    s.stream->expires_at(deadline);
    asio::async_write(*s.stream, asio::buffer(request), [&](const boost::system::error_code& e, std::size_t) {
      ec = e;
      if (ec) return;
      bhttp::async_read_header(*s.stream, s.buffer, parser,
                               [&](const boost::system::error_code& e2, std::size_t) { ec = e2; });
    });
    s.run();
    const bool nothingBack = !parser.got_some() && s.buffer.size() == 0;
    if (ec && reused && nothingBack && !isTimeout(ec)) {
      // The kept connection was closed by the peer meanwhile: once more on a
      // new one.
      s.drop();
      reused = false;
      continue;
    }
    const auto describe = [&](const boost::system::error_code& e) -> std::string {
      if (isTimeout(e)) return fmt::format("No complete answer within {} ms", exchangeTimeout_.count());
      if (e == bhttp::error::header_limit) return fmt::format("Answer head larger than {} bytes", kMaxHead);
      if (e == bhttp::error::body_limit) return fmt::format("Answer larger than {} bytes", maxBody_);
      if (e == asio::error::eof || e == bhttp::error::partial_message || e == asio::error::connection_reset)
        return "Connection lost before the answer was complete";
      if (e.category() == bhttp::make_error_code(bhttp::error::bad_version).category())
        return fmt::format("Malformed answer: {}", e.message());
      return e.message();
    };
    if (ec) {
      s.drop();
      throw failed(describe(ec));
    }

    Response response;
    response.status = parser.get().result_int();
    if (response.status != 200) {
      // Not read: only what arrived together with the head is looked at, so
      // that the connection can be kept when the whole answer is there.
      const std::uint64_t length = parser.chunked() ? UINT64_MAX : parser.content_length().value_or(UINT64_MAX);
      const bool complete = parser.is_done() || length <= s.buffer.size();
      if (complete && parser.get().keep_alive()) {
        if (!parser.is_done()) s.buffer.consume(static_cast<std::size_t>(length));
      } else {
        s.drop();
      }
      return response;
    }
    if (parser.content_length().value_or(0) > maxBody_) {
      s.drop();
      throw failed(describe(bhttp::error::body_limit));
    }
    parser.body_limit(maxBody_);
    bhttp::async_read(*s.stream, s.buffer, parser, [&](const boost::system::error_code& e, std::size_t) { ec = e; });
    s.run();
    if (ec) {
      s.drop();
      throw failed(describe(ec));
    }
    response.body = std::move(parser.get().body());
    if (!parser.get().keep_alive()) s.drop();
    return response;
  }
}

}  // namespace quendor::core::client
