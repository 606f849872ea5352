#include "support/http/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "support/error/Errors.h"
#include "support/http/HttpStatusError.h"
#include "support/http/MediaType.h"
#include "support/log/Log.h"

namespace quendor::support::http {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const log::LoggerPtr& logger() {
  static const log::LoggerPtr log = log::getLogger("quendor.support.http.HttpServer");
  return log;
}

constexpr const char* kTextPlain = "text/plain;charset=UTF-8";
// How often blocked waits look at the stop flag, and how often the poller
// looks for expired idle connections.
constexpr milliseconds kSlice{100};

HttpResponse textAnswer(int status, std::string text) { return HttpResponse::of(status, kTextPlain, std::move(text)); }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool containsIgnoreCase(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (equalsIgnoreCase(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

// Text that is safe to put into a log line: control characters escaped.
std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02X}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    std::string_view part = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!part.empty()) {
      std::size_t eq = part.find('=');
      std::string name = Router::percentDecode(part.substr(0, eq), true);
      std::string value = eq == std::string_view::npos ? std::string() : Router::percentDecode(part.substr(eq + 1), true);
      params.emplace_back(std::move(name), std::move(value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return params;
}

void addressOf(const sockaddr_storage& addr, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof buf);
    port = ntohs(a.sin6_port);
  }
  ip = buf;
}

// The byte stream of one connection, bounded: each wait for the peer lasts
// at most the read or write time-out, one request (head and body) must
// arrive within the request deadline, and the head (request line and header
// fields) may not exceed its limit. A bound that is hit poisons the stream:
// every further read and write fails and the connection is closed.
class BoundedStream final : public httplib::Stream {
 public:
  BoundedStream(int fd, const HttpServer::Options& options, const std::atomic<bool>& stopping)
      : fd_(fd), options_(options), stopping_(stopping) {}

  // Starts the clock and the head count for the next request.
  void beginRequest() {
    readDeadline_ = SteadyClock::now() + options_.requestReadDeadline;
    writeDeadline_.reset();
    inHead_ = true;
    headBytes_ = 0;
    headState_ = 0;
  }
  bool hasBuffered() const { return offset_ < length_; }
  static constexpr std::size_t kFlushBytes = 64 * 1024;
  bool poisoned() const { return poisoned_; }

  bool is_readable() const override { return hasBuffered() || waitFor(POLLIN, readWaitDeadline()); }
  bool is_writable() const override {
    return !poisoned_ && waitFor(POLLOUT, SteadyClock::now() + options_.writeTimeout);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (poisoned_) return -1;
    if (size == 0) return 0;
    if (!hasBuffered()) {
      for (;;) {
        ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (n > 0) {
          offset_ = 0;
          length_ = static_cast<std::size_t>(n);
          break;
        }
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(POLLIN, readWaitDeadline())) continue;
        poisoned_ = true;
        return -1;
      }
    }
    std::size_t n = std::min(size, length_ - offset_);
    if (inHead_) {
      for (std::size_t i = 0; i < n; ++i) {
        if (++headBytes_ > options_.maxHeaderBytes) {
          poisoned_ = true;
          return -1;
        }
        if (advanceHeadState(buffer_[offset_ + i])) {
          inHead_ = false;
          n = i + 1;
          break;
        }
      }
    }
    std::memcpy(ptr, buffer_.data() + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }

  // Writes are gathered and sent when the answer is complete (flush), so
  // that the head and body of an answer leave in one send; a large body is
  // sent in pieces of kFlushBytes.
  ssize_t write(const char* ptr, size_t size) override {
    if (poisoned_) return -1;
    if (!writeDeadline_) writeDeadline_ = SteadyClock::now() + options_.requestReadDeadline;
    out_.append(ptr, size);
    if (out_.size() >= kFlushBytes && !flush()) return -1;
    return static_cast<ssize_t>(size);
  }

  // Sends what has been written; false (and the stream poisoned) when the
  // peer does not take it within the bounds.
  bool flush() {
    std::size_t sent = 0;
    while (!poisoned_ && sent < out_.size()) {
      ssize_t n = ::send(fd_, out_.data() + sent, out_.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
          waitFor(POLLOUT, std::min(SteadyClock::now() + options_.writeTimeout, *writeDeadline_)))
        continue;
      poisoned_ = true;
    }
    out_.clear();
    return !poisoned_;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) addressOf(addr, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) addressOf(addr, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  SteadyClock::time_point readWaitDeadline() const {
    return std::min(SteadyClock::now() + options_.readTimeout, readDeadline_);
  }

  // Waits for the socket, in slices so that a stop is noticed.
  bool waitFor(short events, SteadyClock::time_point deadline) const {
    for (;;) {
      if (stopping_.load()) return false;
      auto now = SteadyClock::now();
      if (now >= deadline) return false;
      auto wait = std::min(std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1), kSlice);
      pollfd p{fd_, events, 0};
      int r = ::poll(&p, 1, static_cast<int>(wait.count()));
      if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
      if (r < 0 && errno != EINTR) return false;
    }
  }

  // Recognises the blank line that ends the head: CR LF CR LF.
  bool advanceHeadState(char c) {
    if (c == '\r') {
      headState_ = headState_ == 2 ? 3 : 1;
    } else if (c == '\n') {
      headState_ = headState_ == 1 ? 2 : headState_ == 3 ? 4 : 0;
    } else {
      headState_ = 0;
    }
    return headState_ == 4;
  }

  const int fd_;
  const HttpServer::Options& options_;
  const std::atomic<bool>& stopping_;
  std::array<char, 4096> buffer_{};
  std::size_t offset_ = 0;
  std::size_t length_ = 0;
  SteadyClock::time_point readDeadline_{};
  std::optional<SteadyClock::time_point> writeDeadline_;
  bool inHead_ = true;
  std::size_t headBytes_ = 0;
  int headState_ = 0;
  bool poisoned_ = false;
  std::string out_;  // written, not yet sent
};

struct Connection {
  Connection(int socket, const HttpServer::Options& options, const std::atomic<bool>& stopping)
      : fd(socket), stream(socket, options, stopping) {}
  const int fd;
  BoundedStream stream;
  std::size_t served = 0;
  // Set when a request's body was left unread: the stream cannot carry
  // another request.
  bool closeAfter = false;
  SteadyClock::time_point idleDeadline{};
};

// The connection whose request the current worker thread is answering.
thread_local Connection* tlCurrent = nullptr;

// Runs each accepted socket's hand-over at once on the accepting thread:
// the hand-over only parks the socket with the poller.
class InlineTaskQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

class HttpServer::Impl {
 public:
  Impl(Options options, const Router& router, AccessControl accessControl)
      : options_(std::move(options)), router_(router), access_(std::move(accessControl)), server_(*this) {
    configure();
  }
  ~Impl() { stop(); }

  void bind();
  int port() const { return port_; }
  void start();
  void stop();
  HttpResponse handle(HttpRequest& request) const;

 private:
  // cpp-httplib parses requests and writes answers; accepting, idle
  // keep-alive waits and the worker pool are ours.
  class Listener final : public httplib::Server {
   public:
    explicit Listener(Impl& impl) : impl_(impl) {}
    bool processOne(httplib::Stream& stream, bool lastRequest, bool& clientClosed) {
      return process_request(stream, lastRequest, clientClosed, {});
    }
    // cpp-httplib listens with a backlog of 5, too short for a burst of
    // connections; listening again on Linux only changes the backlog.
    void widenBacklog(int backlog) { ::listen(svr_sock_, backlog); }
    void closeListeningSocket() {
      socket_t s = svr_sock_.exchange(INVALID_SOCKET);
      if (s != INVALID_SOCKET) {
        ::shutdown(s, SHUT_RDWR);
        ::close(s);
      }
    }

   private:
    bool process_and_close_socket(socket_t sock) override {
      impl_.adopt(sock);
      return true;
    }
    Impl& impl_;
  };

  void configure();
  void dispatch(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
  static void apply(const HttpResponse& out, httplib::Response& res);
  HttpResponse challenge() const;

  void adopt(int fd);
  void parkLocked(std::unique_ptr<Connection> c);
  void pollLoop();
  void workerLoop();
  void serve(std::unique_ptr<Connection> c);
  void closeConnection(Connection& c, bool linger);

  const Options options_;
  const Router& router_;
  const AccessControl access_;
  Listener server_;

  std::atomic<bool> stopping_{false};
  bool bound_ = false;
  bool started_ = false;
  bool stopped_ = false;
  int port_ = -1;
  std::mutex stopMutex_;

  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::thread listenThread_;
  std::thread pollThread_;
  std::vector<std::thread> workers_;

  // Guards the three places a connection can be: parked with the poller,
  // ready for a worker, or with a worker (counted in active_).
  std::mutex mutex_;
  std::condition_variable readyCv_;
  std::unordered_map<int, std::unique_ptr<Connection>> parked_;
  std::deque<std::unique_ptr<Connection>> ready_;
  std::size_t active_ = 0;
};

void HttpServer::Impl::configure() {
  server_.new_task_queue = [] { return new InlineTaskQueue(); };
  server_.set_tcp_nodelay(true);
  // Only SO_REUSEADDR: a port that another process listens on must fail.
  server_.set_socket_options([](socket_t sock) {
    int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  server_.set_keep_alive_max_count(options_.keepAliveMaxCount);
  server_.set_keep_alive_timeout(std::max<time_t>(1, options_.keepAliveTimeout.count() / 1000));
  server_.set_read_timeout(options_.readTimeout);
  server_.set_write_timeout(options_.writeTimeout);
  server_.set_payload_max_length(options_.maxBodyBytes);
  server_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      QLOG_ERROR_EX(logger(), e, "Request failed");
    } catch (...) {
      QLOG_ERROR(logger(), "Request failed\n{}", log::describeCurrentFailure());
    }
    res.status = 500;
    res.headers.clear();
    res.set_content("Internal Server Error", kTextPlain);
  });

  // Methods that carry a body go through the content-reader handlers, so the
  // body is read only where a length or chunked encoding announces one (a
  // POST without Content-Length is not read until EOF). Everything else is
  // answered from the pre-routing hook. The pattern matches any path, also
  // one with a decoded line break.
  auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    dispatch(req, res, &reader);
  };
  const std::string any = "[\\s\\S]*";
  server_.Post(any, withBody);
  server_.Put(any, withBody);
  server_.Patch(any, withBody);
  server_.Delete(any, withBody);
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string& m = req.method;
    if (m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE") return httplib::Server::HandlerResponse::Unhandled;
    dispatch(req, res, nullptr);
    return httplib::Server::HandlerResponse::Handled;
  });
}

void HttpServer::Impl::bind() {
  if (bound_) throw IllegalStateError("The HTTP listener is bound already");
  errno = 0;
  int port = options_.port;
  bool ok;
  if (port == 0) {
    port = server_.bind_to_any_port(options_.host);
    ok = port > 0;
  } else {
    ok = server_.bind_to_port(options_.host, port);
  }
  if (!ok) {
    int err = errno;
    throw IoError(fmt::format("Cannot bind the HTTP listener to {}:{}: {}", options_.host, options_.port,
                              err != 0 ? std::strerror(err) : "cannot resolve or bind the address"));
  }
  server_.widenBacklog(static_cast<int>(std::min<std::size_t>(options_.maxConnections, 4096)));
  port_ = port;
  bound_ = true;
}

void HttpServer::Impl::start() {
  if (!bound_) throw IllegalStateError("The HTTP listener is not bound");
  if (started_) throw IllegalStateError("The HTTP listener is serving already");
  started_ = true;
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epollFd_ < 0 || wakeFd_ < 0) throw IoError(fmt::format("Cannot start the HTTP listener: {}", std::strerror(errno)));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wakeFd_;
  ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
  for (std::size_t i = 0; i < std::max<std::size_t>(1, options_.workerCount); ++i)
    workers_.emplace_back([this] { workerLoop(); });
  pollThread_ = std::thread([this] { pollLoop(); });
  listenThread_ = std::thread([this] { server_.listen_after_bind(); });
}

void HttpServer::Impl::stop() {
  std::lock_guard<std::mutex> guard(stopMutex_);
  if (stopped_) return;
  stopped_ = true;
  stopping_.store(true);
  server_.closeListeningSocket();
  if (listenThread_.joinable()) listenThread_.join();
  if (wakeFd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
  }
  if (pollThread_.joinable()) pollThread_.join();
  readyCv_.notify_all();
  for (auto& t : workers_) t.join();
  workers_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [fd, c] : parked_) ::close(fd);
  parked_.clear();
  for (auto& c : ready_) ::close(c->fd);
  ready_.clear();
  if (epollFd_ >= 0) ::close(epollFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  epollFd_ = wakeFd_ = -1;
}

void HttpServer::Impl::adopt(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_.load() || parked_.size() + ready_.size() + active_ >= options_.maxConnections) {
    lock.unlock();
    ::close(fd);
    return;
  }
  parkLocked(std::make_unique<Connection>(fd, options_, stopping_));
}

// Hands a connection to the poller until its next request begins or its
// idle time runs out. Called with mutex_ held.
void HttpServer::Impl::parkLocked(std::unique_ptr<Connection> c) {
  c->idleDeadline = SteadyClock::now() + options_.keepAliveTimeout;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = c->fd;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, c->fd, &ev) != 0) {
    ::close(c->fd);
    return;
  }
  int fd = c->fd;
  parked_[fd] = std::move(c);
  // The poller sleeps without a time-out while nothing is parked: make it
  // take up this connection's idle deadline. (Later connections only add
  // later deadlines.)
  if (parked_.size() == 1) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
  }
}

void HttpServer::Impl::pollLoop() {
  std::array<epoll_event, 64> events{};
  while (!stopping_.load()) {
    // Sleep until an event or the earliest idle deadline; with nothing parked
    // until an event (a new parked connection or the stop write wakeFd_), so
    // an idle listener costs no wake-ups.
    int timeoutMs = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!parked_.empty()) {
        auto earliest = SteadyClock::time_point::max();
        for (const auto& [fd, c] : parked_) earliest = std::min(earliest, c->idleDeadline);
        const auto left = std::chrono::duration_cast<milliseconds>(earliest - SteadyClock::now()) + milliseconds(1);
        timeoutMs = static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, 60'000));
      }
    }
    int n = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), timeoutMs);
    if (n < 0 && errno != EINTR) {
      QLOG_ERROR(logger(), "Waiting for HTTP connections failed: {}", std::strerror(errno));
      break;
    }
    std::size_t woken = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int i = 0; i < n; ++i) {
        int fd = events[static_cast<std::size_t>(i)].data.fd;
        if (fd == wakeFd_) {
          std::uint64_t count = 0;
          [[maybe_unused]] auto r = ::read(wakeFd_, &count, sizeof count);
          continue;
        }
        auto it = parked_.find(fd);
        if (it == parked_.end()) continue;
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
        ready_.push_back(std::move(it->second));
        parked_.erase(it);
        ++woken;
      }
      const auto now = SteadyClock::now();
      for (auto it = parked_.begin(); it != parked_.end();) {
        if (it->second->idleDeadline <= now) {
          int fd = it->first;
          ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
          it = parked_.erase(it);
          ::close(fd);
        } else {
          ++it;
        }
      }
    }
    for (std::size_t i = 0; i < woken; ++i) readyCv_.notify_one();
  }
}

void HttpServer::Impl::workerLoop() {
  for (;;) {
    std::unique_ptr<Connection> c;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      readyCv_.wait(lock, [this] { return stopping_.load() || !ready_.empty(); });
      if (stopping_.load()) return;
      c = std::move(ready_.front());
      ready_.pop_front();
      ++active_;
    }
    serve(std::move(c));
  }
}

void HttpServer::Impl::serve(std::unique_ptr<Connection> c) {
  for (;;) {
    c->stream.beginRequest();
    const bool last = c->served + 1 >= options_.keepAliveMaxCount;
    bool clientClosed = false;
    bool ok = false;
    tlCurrent = c.get();
    try {
      ok = server_.processOne(c->stream, last, clientClosed);
    } catch (...) {
      ok = false;
    }
    // Whatever the outcome, the answer written so far goes out now.
    if (!c->stream.flush()) ok = false;
    tlCurrent = nullptr;
    ++c->served;
    const bool keep = ok && !clientClosed && !last && !c->closeAfter && !c->stream.poisoned() && !stopping_.load();
    if (!keep) break;
    if (c->stream.hasBuffered()) continue;  // a pipelined request is waiting
    std::lock_guard<std::mutex> lock(mutex_);
    --active_;
    if (stopping_.load()) {
      ::close(c->fd);
    } else {
      parkLocked(std::move(c));
    }
    return;
  }
  closeConnection(*c, c->closeAfter || c->stream.poisoned());
  std::lock_guard<std::mutex> lock(mutex_);
  --active_;
}

// With linger, the answer is sent off before the socket closes: closing with
// unread input would reset the connection and could discard the answer.
void HttpServer::Impl::closeConnection(Connection& c, bool linger) {
  if (linger) {
    ::shutdown(c.fd, SHUT_WR);
    const auto deadline = SteadyClock::now() + milliseconds(200);
    std::array<char, 4096> sink{};
    std::size_t drained = 0;
    while (drained < 256 * 1024 && SteadyClock::now() < deadline) {
      pollfd p{c.fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(c.fd, sink.data(), sink.size(), MSG_DONTWAIT);
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
    }
  }
  ::close(c.fd);
}

HttpResponse HttpServer::Impl::challenge() const {
  HttpResponse r = HttpResponse::of(401, "", "");
  r.headers.emplace_back("WWW-Authenticate", access_.challenge);
  return r;
}

void HttpServer::Impl::apply(const HttpResponse& out, httplib::Response& res) {
  res.status = out.status;
  for (const auto& [k, v] : out.headers) res.set_header(k, v);
  if (!out.contentType.empty()) {
    res.set_content(out.body, out.contentType);
  } else {
    res.body = out.body;
  }
}

void HttpServer::Impl::dispatch(const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader* reader) {
  auto refuse = [&](int status, const char* text) {
    // The body is not (fully) read: this connection carries no further request.
    if (tlCurrent) tlCurrent->closeAfter = true;
    apply(textAnswer(status, text), res);
    res.set_header("Connection", "close");
  };

  HttpRequest request;
  request.method = req.method;
  request.target = req.target;
  for (const auto& [k, v] : req.headers) {
    // cpp-httplib adds these itself.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    request.headers.emplace_back(k, v);
  }

  bool chunked = false;
  for (const auto& te : request.headerValues("Transfer-Encoding")) chunked = chunked || containsIgnoreCase(te, "chunked");
  const auto lengths = request.headerValues("Content-Length");
  std::optional<std::uint64_t> length;
  for (const auto& text : lengths) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos ||
        (length && *length != std::stoull(text)))
      return refuse(400, "Bad Request");
    length = std::stoull(text);
  }
  if (chunked && length) return refuse(400, "Bad Request");
  if (length && *length > options_.maxBodyBytes) return refuse(413, "Payload Too Large");
  request.bodyPresent = chunked || (length && *length > 0);
  if (request.bodyPresent) {
    if (!reader) {
      // Methods without a body reader (GET and the like) leave it unread.
      if (tlCurrent) tlCurrent->closeAfter = true;
    } else {
      bool tooLarge = false;
      bool ok = (*reader)([&](const char* data, std::size_t n) {
        if (request.body.size() + n > options_.maxBodyBytes) {
          tooLarge = true;
          return false;
        }
        request.body.append(data, n);
        return true;
      });
      if (!ok) {
        if (tooLarge) return refuse(413, "Payload Too Large");
        if (res.status == 415) return refuse(415, "Unsupported Media Type");
        return refuse(400, "Bad Request");
      }
    }
  }

  HttpResponse out = handle(request);
  apply(out, res);
  if (tlCurrent && tlCurrent->closeAfter) res.set_header("Connection", "close");
}

HttpResponse HttpServer::Impl::handle(HttpRequest& request) const {
  if (access_.authenticator) {
    auto result = access_.authenticator->authenticate(request);
    if (result.outcome == BasicAuthenticator::Outcome::FAILED) return challenge();
    if (result.outcome == BasicAuthenticator::Outcome::AUTHENTICATED) request.user = result.user;
  }

  const std::string_view target = request.target;
  const std::size_t q = target.find('?');
  try {
    request.segments = Router::splitPath(target.substr(0, q));
    request.query = q == std::string_view::npos ? decltype(request.query){} : parseQuery(target.substr(q + 1));
  } catch (const HttpStatusError& e) {
    return textAnswer(e.status(), e.what());
  }
  request.path.clear();
  for (const auto& s : request.segments) request.path += "/" + s;

  if (!request.user && access_.isProtected && access_.isProtected(request.path)) return challenge();

  auto match = router_.match(request.method, request.segments);
  if (std::holds_alternative<Router::NotFound>(match)) return textAnswer(404, "Not Found");
  if (auto* mna = std::get_if<Router::MethodNotAllowed>(&match)) {
    HttpResponse r = textAnswer(405, "Method Not Allowed");
    std::string allow;
    for (const auto& m : mna->allowed) allow += (allow.empty() ? "" : ", ") + m;
    r.headers.emplace_back("Allow", allow);
    return r;
  }
  auto& found = std::get<Router::Found>(match);
  const Route& route = *found.route;
  request.pathParams = std::move(found.pathParams);

  if (!route.consumes.empty()) {
    auto contentType = request.header("Content-Type");
    if (!contentType && route.readsBody) contentType = "application/octet-stream";
    if (contentType && !MediaType::contentTypeMatches(*contentType, route.consumes))
      return textAnswer(415, "Unsupported Media Type");
  }
  if (!route.produces.empty()) {
    auto values = request.headerValues("Accept");
    std::optional<std::string> accept;
    for (const auto& v : values) accept = accept ? *accept + "," + v : v;
    if (!MediaType::acceptAdmits(accept, route.produces)) return textAnswer(406, "Not Acceptable");
  }

  try {
    return route.handler(request);
  } catch (const HttpStatusError& e) {
    return textAnswer(e.status(), e.what());
  } catch (const std::exception& e) {
    QLOG_ERROR_EX(logger(), e, "Request {} {} failed", request.method, printable(request.path));
  } catch (...) {
    QLOG_ERROR(logger(), "Request {} {} failed\n{}", request.method, printable(request.path),
               log::describeCurrentFailure());
  }
  return textAnswer(500, "Internal Server Error");
}

HttpServer::HttpServer(Options options, const Router& router, AccessControl accessControl)
    : impl_(std::make_unique<Impl>(std::move(options), router, std::move(accessControl))) {}
HttpServer::~HttpServer() = default;
void HttpServer::bind() { impl_->bind(); }
int HttpServer::port() const { return impl_->port(); }
void HttpServer::start() { impl_->start(); }
void HttpServer::stop() { impl_->stop(); }
HttpResponse HttpServer::handle(HttpRequest& request) const { return impl_->handle(request); }

}  // namespace quendor::support::http
