#include "support/http/HttpServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "support/error/Errors.h"
#include "support/http/HttpStatusError.h"
#include "support/http/MediaType.h"
#include "support/log/Log.h"
#include "support/log/LogText.h"

namespace quendor::support::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const log::LoggerPtr& logger() {
  static const log::LoggerPtr log = log::getLogger("quendor.support.http.HttpServer");
  return log;
}

constexpr const char* kTextPlain = "text/plain;charset=UTF-8";
// Threads that serve from the start and never retire. Further ones are
// added while every thread is inside a handler and none of those handlers
// has ended for kBlockedAfter (they block: a start, a health check), and
// retire after kRetireAfter without work, so an idle listener has no thread
// that wakes up. Short handlers that keep every thread busy (load) add none.
constexpr std::size_t kPermanentThreads = 4;
constexpr milliseconds kBlockedAfter{2};
constexpr milliseconds kRetireAfter{10000};
// After the last answer of a connection the socket is shut down for sending
// and what the peer still sends is read and dropped, within these bounds, so
// that closing with unread input does not reset the connection and destroy
// answers the peer has not read yet.
constexpr milliseconds kLingerTime{1000};
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr std::size_t kReadChunk = 4096;

HttpResponse textAnswer(int status, std::string text) { return HttpResponse::of(status, kTextPlain, std::move(text)); }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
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

bool readsBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// One answer as it goes on the wire: head and body in one buffer.
std::string serialize(const HttpResponse& r, bool close, bool headOnly) {
  const auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(r.status));
  const bool noBody = r.status == 204 || r.status == 304 || r.status < 200;
  std::string out;
  out.reserve(160 + r.body.size());
  out.append("HTTP/1.1 ").append(std::to_string(r.status)).append(" ").append(reason.data(), reason.size());
  out.append("\r\n");
  if (!r.contentType.empty()) out.append("Content-Type: ").append(r.contentType).append("\r\n");
  for (const auto& [name, value] : r.headers) out.append(name).append(": ").append(value).append("\r\n");
  if (!noBody) out.append("Content-Length: ").append(std::to_string(r.body.size())).append("\r\n");
  if (close) out.append("Connection: close\r\n");
  out.append("\r\n");
  if (!noBody && !headOnly) out.append(r.body);
  return out;
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(Options options, const Router& router, AccessControl accessControl)
      : options_(std::move(options)),
        router_(router),
        access_(std::move(accessControl)),
        acceptor_(asio::make_strand(ioc_)),
        acceptRetry_(acceptor_.get_executor()),
        work_(asio::make_work_guard(ioc_)) {}
  ~Impl() { stop(); }

  void bind();
  int port() const { return port_; }
  void start();
  void stop();
  HttpResponse handle(HttpRequest& request) const;

  // The access policy alone: an answer when the request is refused (401).
  std::optional<HttpResponse> refusal(HttpRequest& request) const;
  // Everything after the access policy: routing, media types, handler.
  HttpResponse serve(HttpRequest& request) const;

  class Connection;
  using ConnectionPtr = std::shared_ptr<Connection>;

  const Options& options() const { return options_; }
  bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

  // Bookkeeping of connections, under mutex_.
  bool markIdle(Connection& c);
  bool leaveIdle(Connection& c);
  void forget(Connection& c);
  // A handler slot for a connection whose request is complete: true when it
  // may run now; otherwise it waits in line until a slot is released.
  bool acquireSlot(const ConnectionPtr& c);
  void releaseSlot();

 private:
  void accept();
  void onAccept(const boost::system::error_code& ec, tcp::socket socket);
  void addThread(bool permanent);
  void threadMain(bool permanent);
  void watchMain();
  void joinFinished(std::unique_lock<std::mutex>& lock);
  HttpResponse challenge() const;

  const Options options_;
  const Router& router_;
  const AccessControl access_;

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  asio::steady_timer acceptRetry_;  // on the acceptor's strand
  bool acceptFailing_ = false;
  asio::executor_work_guard<asio::io_context::executor_type> work_;

  std::atomic<bool> stopping_{false};
  bool bound_ = false;
  bool started_ = false;
  bool stopped_ = false;
  int port_ = -1;
  std::mutex stopMutex_;

  std::mutex mutex_;
  // Every open connection; the idle ones (no request begun) in the order in
  // which they became idle, longest first; those waiting for a handler slot.
  std::list<std::weak_ptr<Connection>> all_;
  std::list<std::weak_ptr<Connection>> idle_;
  std::deque<ConnectionPtr> waiting_;
  std::size_t busy_ = 0;       // handlers running
  std::size_t completed_ = 0;  // handlers ended, ever
  std::size_t running_ = 0;    // threads serving
  std::size_t maxThreads_ = 1;
  // The watcher sleeps without a time-out until every thread is inside a
  // handler, then looks every kBlockedAfter whether one has ended.
  std::condition_variable watchCv_;
  bool watcherIdle_ = false;
  std::thread watcher_;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> finished_;
};

// One connection. Everything it does runs on its own strand: reads, writes,
// its timer and its handler, one at a time.
class HttpServer::Impl::Connection final : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& impl, tcp::socket socket)
      : impl_(impl), options_(impl.options()), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

  void beginSoon() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      boost::system::error_code ec;
      self->socket_.set_option(tcp::no_delay(true), ec);
      self->enterIdle();
    });
  }

  // Closes at once (from any thread).
  void closeSoon() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
  }
  // Runs the handler of a request that waited for a slot (the slot is held).
  void runSoon() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->closed_) {
        self->impl_.releaseSlot();
        return;
      }
      self->runHandler();
    });
  }

  // Fields guarded by the Impl's mutex.
  std::list<std::weak_ptr<Connection>>::iterator allIt;
  std::list<std::weak_ptr<Connection>>::iterator idleIt;
  bool idle = false;
  bool evicted = false;
  bool waiting = false;

 private:
  enum class State { IDLE, HEAD, BODY, WAITING, HANDLING, WRITING, LINGERING };

  void enterIdle() {
    state_ = State::IDLE;
    if (impl_.stopping()) return close();
    if (buffer_.size() > 0) return beginRequest();  // a pipelined request
    if (!impl_.markIdle(*this)) return close();
    // A large request's buffer is not kept while the connection idles.
    if (buffer_.capacity() > 4 * kReadChunk) buffer_.shrink_to_fit();
    arm(SteadyClock::now() + options_.keepAliveTimeout);
    readSome();
  }

  void beginRequest() {
    state_ = State::HEAD;
    requestDeadline_ = SteadyClock::now() + options_.requestReadDeadline;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options_.maxHeaderBytes + 64, UINT32_MAX)));
    parser_->body_limit(boost::none);  // checked here, after the access policy
    scanned_ = 0;
    lineStart_ = true;
    firstLine_ = true;
    request_ = HttpRequest{};
    pendingAnswer_.reset();
    closeAfter_ = false;
    headOnly_ = false;
    process();
  }

  void readSome() {
    auto space = buffer_.prepare(kReadChunk);
    socket_.async_read_some(space, [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
      self->onRead(ec, n);
    });
  }

  void onRead(const boost::system::error_code& ec, std::size_t n) {
    if (closed_) return;
    if (ec) return close();
    buffer_.commit(n);
    if (state_ == State::IDLE) {
      if (!impl_.leaveIdle(*this)) return close();
      return beginRequest();
    }
    process();
  }

  // Reads more of the current request, within the read time-out and the
  // request deadline.
  void readMore() {
    arm(std::min(SteadyClock::now() + options_.readTimeout, requestDeadline_));
    readSome();
  }

  void process() {
    if (state_ == State::HEAD) return processHead();
    if (state_ == State::BODY) return processBody();
  }

  // Finds the end of the head in what has arrived, failing closed on every
  // line ending but CR LF and on folded lines.
  void processHead() {
    const auto* data = static_cast<const char*>(buffer_.data().data());
    const std::size_t size = buffer_.size();
    std::size_t end = 0;
    for (std::size_t i = scanned_; i < size && end == 0; ++i) {
      const char c = data[i];
      if (c == '\n') {
        if (i == 0 || data[i - 1] != '\r') return fail(400);
        if (lineStart_) {
          end = i + 1;  // the blank line
        }
        lineStart_ = true;
        firstLine_ = false;
        continue;
      }
      if (i > 0 && data[i - 1] == '\r') return fail(400);  // a CR not followed by LF
      if (lineStart_ && !firstLine_ && (c == ' ' || c == '\t')) return fail(400);  // obs-fold
      if (c != '\r') lineStart_ = false;
    }
    if (end == 0) {
      scanned_ = size;
      if (size > options_.maxHeaderBytes) return fail(431);
      return readMore();
    }
    if (end > options_.maxHeaderBytes) return fail(431);

    boost::system::error_code ec;
    const std::size_t used = parser_->put(asio::buffer(data, end), ec);
    if (ec || used != end || !parser_->is_header_done()) return fail(400);
    buffer_.consume(end);
    if (!takeHead()) return fail(400);

    const auto& head = parser_->get();
    const bool chunked = parser_->chunked();
    const std::uint64_t length = chunked ? 0 : parser_->content_length().value_or(0);
    const bool bodyAnnounced = chunked || length > 0;
    request_.bodyPresent = bodyAnnounced;
    keepAlive_ = head.keep_alive();
    headOnly_ = request_.method == "HEAD";

    // The access policy decides before anything else of the request is
    // looked at. A refused request's body is read only when it is announced
    // with a length within the bound; otherwise the connection ends after
    // the answer.
    if (auto refused = impl_.refusal(request_)) {
      if (!bodyAnnounced) return answer(std::move(*refused));
      if (!chunked && length <= options_.maxBodyBytes) {
        pendingAnswer_ = std::move(*refused);
        return startBody();
      }
      closeAfter_ = true;
      return answer(std::move(*refused));
    }
    if (!bodyAnnounced) return ready();
    if (!readsBody(request_.method)) {
      // Left unread: this connection carries no further request.
      closeAfter_ = true;
      return ready();
    }
    if (length > options_.maxBodyBytes) return fail(413);
    startBody();
  }

  // Copies the parsed head into the request; false for framing that is not
  // exactly one of the two the listener reads (a length, or chunked alone).
  bool takeHead() {
    const auto& head = parser_->get();
    request_.method = std::string(head.method_string());
    request_.target = std::string(head.target());
    int transferEncodings = 0;
    bool contentLength = false;
    for (const auto& field : head) {
      const std::string_view name(field.name_string().data(), field.name_string().size());
      const std::string_view value(field.value().data(), field.value().size());
      if (equalsIgnoreCase(name, "Transfer-Encoding")) {
        ++transferEncodings;
        if (!equalsIgnoreCase(value, "chunked")) return false;
      }
      if (equalsIgnoreCase(name, "Content-Length")) contentLength = true;
      request_.headers.emplace_back(std::string(name), std::string(value));
    }
    return transferEncodings <= 1 && !(transferEncodings == 1 && contentLength);
  }

  void startBody() {
    state_ = State::BODY;
    parser_->body_limit(options_.maxBodyBytes);
    const auto expect = request_.header("Expect");
    if (expect && equalsIgnoreCase(*expect, "100-continue") && parser_->get().version() >= 11 &&
        buffer_.size() == 0 && !pendingAnswer_) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      arm(SteadyClock::now() + options_.writeTimeout);
      asio::async_write(socket_, asio::buffer(kContinue),
                        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                          if (self->closed_) return;
                          if (ec) return self->close();
                          self->processBody();
                        });
      return;
    }
    processBody();
  }

  void processBody() {
    while (!parser_->is_done()) {
      if (buffer_.size() == 0) return readMore();
      boost::system::error_code ec;
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) {
        if (used == 0) return readMore();
        continue;
      }
      if (ec == bhttp::error::body_limit) return fail(413);
      if (ec) return fail(400);
    }
    request_.body = std::move(parser_->get().body());
    parser_.reset();
    if (pendingAnswer_) {
      HttpResponse refused = std::move(*pendingAnswer_);
      pendingAnswer_.reset();
      return answer(std::move(refused));
    }
    ready();
  }

  // The request is complete: run its handler here when a slot is free,
  // otherwise wait (still bound by the request deadline).
  void ready() {
    parser_.reset();
    state_ = State::WAITING;
    if (impl_.acquireSlot(shared_from_this())) return runHandler();
    arm(requestDeadline_);
  }

  void runHandler() {
    state_ = State::HANDLING;
    disarm();
    HttpResponse out;
    try {
      out = impl_.serve(request_);
    } catch (...) {
      out = textAnswer(500, "Internal Server Error");
    }
    impl_.releaseSlot();
    answer(std::move(out));
  }

  void answer(HttpResponse response) {
    ++served_;
    const bool last = served_ >= options_.keepAliveMaxCount;
    const bool close = closeAfter_ || !keepAlive_ || last || impl_.stopping();
    out_ = serialize(response, close, headOnly_);
    state_ = State::WRITING;
    arm(SteadyClock::now() + options_.writeTimeout);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this(), close](const boost::system::error_code& ec, std::size_t) {
                        if (self->closed_) return;
                        if (ec) return self->close();
                        self->out_.clear();
                        if (close) return self->linger();
                        self->enterIdle();
                      });
  }

  // An answer for a request that cannot be read on: the connection ends.
  void fail(int status) {
    closeAfter_ = true;
    headOnly_ = false;
    const char* text = status == 431   ? "Request Header Fields Too Large"
                       : status == 413 ? "Payload Too Large"
                                       : "Bad Request";
    answer(textAnswer(status, text));
  }

  void linger() {
    state_ = State::LINGERING;
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    buffer_.clear();
    arm(SteadyClock::now() + kLingerTime);
    drain();
  }

  void drain() {
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(kReadChunk),
                            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                              if (self->closed_) return;
                              self->drained_ += n;
                              if (ec || self->drained_ > kLingerBytes) return self->close();
                              self->drain();
                            });
  }

  // The connection's one deadline. The timer is moved only when the new
  // deadline is earlier than the wait already under way: a wait that ends
  // before the deadline looks again and waits for the rest. So the usual
  // request, whose deadlines only move later (idle, then the write, then
  // idle again), costs no timer operation of its own.
  void arm(SteadyClock::time_point deadline) {
    deadline_ = deadline;
    if (timerPending_ && timerExpiry_ <= deadline) return;
    wait(deadline);
  }
  void disarm() { deadline_ = SteadyClock::time_point::max(); }

  void wait(SteadyClock::time_point until) {
    const std::uint64_t generation = ++timerGeneration_;
    timerPending_ = true;
    timerExpiry_ = until;
    timer_.expires_at(until);
    timer_.async_wait([self = shared_from_this(), generation](const boost::system::error_code& ec) {
      if (generation != self->timerGeneration_) return;  // replaced by a later wait
      self->timerPending_ = false;
      if (ec || self->closed_ || self->deadline_ == SteadyClock::time_point::max()) return;
      if (SteadyClock::now() < self->deadline_) return self->wait(self->deadline_);
      self->onDeadline();
    });
  }

  void onDeadline() { close(); }

  void close() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ec;
    timer_.cancel();
    socket_.close(ec);
    impl_.forget(*this);
  }

  Impl& impl_;
  const Options& options_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::uint64_t timerGeneration_ = 0;
  SteadyClock::time_point deadline_ = SteadyClock::time_point::max();  // none while a handler runs
  bool timerPending_ = false;  // a wait is under way, ending at timerExpiry_
  SteadyClock::time_point timerExpiry_{};
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  State state_ = State::IDLE;
  SteadyClock::time_point requestDeadline_{};
  std::size_t scanned_ = 0;
  bool lineStart_ = true;
  bool firstLine_ = true;
  HttpRequest request_;
  std::optional<HttpResponse> pendingAnswer_;
  bool closeAfter_ = false;
  bool keepAlive_ = true;
  bool headOnly_ = false;
  std::size_t served_ = 0;
  std::size_t drained_ = 0;
  std::string out_;
  bool closed_ = false;
};

void HttpServer::Impl::bind() {
  if (bound_) throw IllegalStateError("The HTTP listener is bound already");
  const auto cannot = [&](const std::string& why) {
    return IoError(fmt::format("Cannot bind the HTTP listener to {}:{}: {}", options_.host, options_.port, why));
  };
  if (options_.port < 0 || options_.port > 65535) throw cannot("not a port number");
  boost::system::error_code ec;
  tcp::resolver resolver(ioc_);
  const auto endpoints = resolver.resolve(options_.host, std::to_string(options_.port),
                                          tcp::resolver::numeric_service | tcp::resolver::passive, ec);
  if (ec) throw cannot(ec.message());
  std::string why = "cannot resolve the address";
  for (const auto& entry : endpoints) {
    acceptor_.open(entry.endpoint().protocol(), ec);
    if (ec) {
      why = ec.message();
      continue;
    }
#if !defined(_WIN32)
    // Only to rebind over connections in TIME_WAIT; on Windows the same
    // option would let a second listener take a port in use.
    acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    acceptor_.bind(entry.endpoint(), ec);
    if (!ec) {
      const int backlog = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(options_.maxConnections, 16), 4096));
      acceptor_.listen(backlog, ec);
    }
    if (!ec) {
      port_ = acceptor_.local_endpoint().port();
      bound_ = true;
      return;
    }
    why = ec.message();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }
  throw cannot(why);
}

void HttpServer::Impl::start() {
  if (!bound_) throw IllegalStateError("The HTTP listener is not bound");
  if (started_) throw IllegalStateError("The HTTP listener is serving already");
  started_ = true;
  accept();
  std::unique_lock lock(mutex_);
  maxThreads_ = std::max<std::size_t>(1, options_.workerCount) + 1;
  const std::size_t permanent = std::min(kPermanentThreads, maxThreads_);
  for (std::size_t i = 0; i < permanent; ++i) {
    ++running_;
    lock.unlock();
    addThread(true);
    lock.lock();
  }
  lock.unlock();
  watcher_ = std::thread([this] { watchMain(); });
}

void HttpServer::Impl::watchMain() {
  std::unique_lock lock(mutex_);
  for (;;) {
    watcherIdle_ = true;
    watchCv_.wait(lock, [&] { return stopping() || (busy_ >= running_ && running_ < maxThreads_); });
    watcherIdle_ = false;
    if (stopping()) return;
    const std::size_t seen = completed_;
    watchCv_.wait_for(lock, kBlockedAfter, [&] { return stopping(); });
    if (stopping()) return;
    if (completed_ == seen && busy_ >= running_ && running_ < maxThreads_) {
      ++running_;
      joinFinished(lock);
      lock.unlock();
      addThread(false);
      lock.lock();
    }
  }
}

void HttpServer::Impl::addThread(bool permanent) {
  try {
    std::thread t([this, permanent] { threadMain(permanent); });
    std::lock_guard lock(mutex_);
    threads_.push_back(std::move(t));
  } catch (const std::system_error& e) {
    std::lock_guard lock(mutex_);
    --running_;
    QLOG_ERROR_EX(logger(), e, "Cannot start a thread of the HTTP listener");
    if (running_ == 0) throw IoError("Cannot start the HTTP listener's threads");
  }
}

void HttpServer::Impl::threadMain(bool permanent) {
  if (permanent) {
    ioc_.run();
  } else {
    for (;;) {
      const std::size_t n = ioc_.run_one_for(kRetireAfter);
      if (ioc_.stopped()) break;
      if (n == 0) {
        std::lock_guard lock(mutex_);
        if (busy_ + 1 < running_) break;  // no longer needed
      }
    }
  }
  std::lock_guard lock(mutex_);
  --running_;
  finished_.push_back(std::this_thread::get_id());
}

// Joins threads that have ended. Called with mutex_ held.
void HttpServer::Impl::joinFinished(std::unique_lock<std::mutex>& lock) {
  while (!finished_.empty()) {
    const auto id = finished_.back();
    finished_.pop_back();
    auto it = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == id; });
    if (it == threads_.end()) continue;
    std::thread t = std::move(*it);
    threads_.erase(it);
    lock.unlock();
    t.join();
    lock.lock();
  }
}

void HttpServer::Impl::accept() {
  acceptor_.async_accept(asio::make_strand(ioc_), [this](const boost::system::error_code& ec, tcp::socket socket) {
    onAccept(ec, std::move(socket));
  });
}

void HttpServer::Impl::onAccept(const boost::system::error_code& ec, tcp::socket socket) {
  if (stopping() || !acceptor_.is_open()) return;
  if (ec) {
    // Out of descriptors and the like: the listener tries again a little
    // later (at once it would spin), and says so once until it accepts again.
    if (!acceptFailing_) QLOG_WARN(logger(), "Accepting an HTTP connection failed: {}", ec.message());
    acceptFailing_ = true;
    acceptRetry_.expires_after(milliseconds(100));
    acceptRetry_.async_wait([this](const boost::system::error_code& waitError) {
      if (!waitError && !stopping()) accept();
    });
    return;
  }
  acceptFailing_ = false;
  ConnectionPtr connection;
  ConnectionPtr victim;
  {
    std::lock_guard lock(mutex_);
    if (all_.size() >= options_.maxConnections) {
      // At the bound the longest-idle connection makes room; when none is
      // idle the new one is refused.
      while (!victim && !idle_.empty()) {
        victim = idle_.front().lock();
        if (victim) {
          victim->idle = false;
          victim->evicted = true;
        }
        idle_.pop_front();
      }
    }
    if (all_.size() < options_.maxConnections || victim) {
      connection = std::make_shared<Connection>(*this, std::move(socket));
      connection->allIt = all_.insert(all_.end(), connection);
    }
  }
  if (victim) victim->closeSoon();
  if (connection) {
    connection->beginSoon();
  } else {
    boost::system::error_code ignored;
    socket.close(ignored);
  }
  accept();
}

bool HttpServer::Impl::markIdle(Connection& c) {
  std::lock_guard lock(mutex_);
  if (c.evicted || stopping()) return false;
  c.idle = true;
  c.idleIt = idle_.insert(idle_.end(), c.weak_from_this());
  return true;
}

bool HttpServer::Impl::leaveIdle(Connection& c) {
  std::lock_guard lock(mutex_);
  if (c.evicted) return false;
  if (c.idle) {
    idle_.erase(c.idleIt);
    c.idle = false;
  }
  return true;
}

void HttpServer::Impl::forget(Connection& c) {
  std::lock_guard lock(mutex_);
  if (c.idle) {
    idle_.erase(c.idleIt);
    c.idle = false;
  }
  if (c.waiting) {
    waiting_.erase(std::find_if(waiting_.begin(), waiting_.end(), [&](const ConnectionPtr& p) { return p.get() == &c; }));
    c.waiting = false;
  }
  if (c.allIt != std::list<std::weak_ptr<Connection>>::iterator{}) {
    all_.erase(c.allIt);
    c.allIt = {};
  }
}

bool HttpServer::Impl::acquireSlot(const ConnectionPtr& c) {
  std::lock_guard lock(mutex_);
  if (busy_ >= std::max<std::size_t>(1, options_.workerCount)) {
    c->waiting = true;
    waiting_.push_back(c);
    return false;
  }
  ++busy_;
  // Every thread is inside a handler: the watcher looks whether they block.
  if (busy_ >= running_ && watcherIdle_) watchCv_.notify_one();
  return true;
}

void HttpServer::Impl::releaseSlot() {
  std::lock_guard lock(mutex_);
  ++completed_;
  if (!waiting_.empty() && !stopping()) {
    ConnectionPtr next = std::move(waiting_.front());
    waiting_.pop_front();
    next->waiting = false;
    return next->runSoon();  // the slot passes on
  }
  --busy_;
}

void HttpServer::Impl::stop() {
  std::lock_guard<std::mutex> guard(stopMutex_);
  if (stopped_) return;
  stopped_ = true;
  stopping_.store(true);
  if (!started_) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    return;
  }
  asio::post(acceptor_.get_executor(), [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    acceptRetry_.cancel();
  });
  std::vector<ConnectionPtr> open;
  std::deque<ConnectionPtr> waiting;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : all_) {
      if (auto c = weak.lock()) open.push_back(std::move(c));
    }
    waiting.swap(waiting_);
    for (auto& c : waiting) c->waiting = false;
  }
  {
    std::lock_guard lock(mutex_);
    watchCv_.notify_all();
  }
  if (watcher_.joinable()) watcher_.join();
  for (auto& c : open) c->closeSoon();
  open.clear();
  waiting.clear();
  work_.reset();
  std::unique_lock lock(mutex_);
  while (!threads_.empty()) {
    std::thread t = std::move(threads_.front());
    threads_.pop_front();
    lock.unlock();
    t.join();
    lock.lock();
  }
  finished_.clear();
}

HttpResponse HttpServer::Impl::challenge() const {
  HttpResponse r = HttpResponse::of(401, "", "");
  r.headers.emplace_back("WWW-Authenticate", access_.challenge);
  return r;
}

std::optional<HttpResponse> HttpServer::Impl::refusal(HttpRequest& request) const {
  if (access_.authenticator) {
    auto result = access_.authenticator->authenticate(request);
    if (result.outcome == BasicAuthenticator::Outcome::FAILED) return challenge();
    if (result.outcome == BasicAuthenticator::Outcome::AUTHENTICATED) request.user = result.user;
  }
  if (!request.user && access_.isProtected) {
    const std::string_view target = request.target;
    if (access_.isProtected(Router::decodeLeniently(target.substr(0, target.find('?'))))) return challenge();
  }
  return std::nullopt;
}

HttpResponse HttpServer::Impl::handle(HttpRequest& request) const {
  if (auto refused = refusal(request)) return std::move(*refused);
  return serve(request);
}

HttpResponse HttpServer::Impl::serve(HttpRequest& request) const {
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
    QLOG_ERROR_EX(logger(), e, "Request {} {} failed", log::loggable(request.method), log::loggable(request.path));
  } catch (...) {
    QLOG_ERROR(logger(), "Request {} {} failed\n{}", log::loggable(request.method), log::loggable(request.path),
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
