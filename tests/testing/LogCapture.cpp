/*
 * Adds a spdlog sink to the log for the lifetime of a LogCapture and keeps the records in memory
 * for tests to query. Logging threads and the test share the list under the sink's mutex, and
 * queries work on a copy of it. contains, count and waitFor all compare against what messages()
 * returns, so they see only the first line of a message.
 */
#include "testing/LogCapture.h"

#include <chrono>
#include <thread>

namespace quendor::test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  Sink() { set_formatter(support::log::makeFormatter()); }
  std::vector<LogRecord> snapshot() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 protected:
  // base_sink calls this with mutex_ held, so it must not lock it again. The name and payload are
  // views into the caller's data and are copied.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    std::string line(buf.data(), buf.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    records_.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                        std::string(msg.payload.data(), msg.payload.size()), line});
  }
  void flush_() override {}

 private:
  std::vector<LogRecord> records_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { support::log::addSink(sink_); }
LogCapture::~LogCapture() { support::log::removeSink(sink_); }

std::vector<LogRecord> LogCapture::records() const { return sink_->snapshot(); }

std::vector<std::string> LogCapture::messages(const std::string& logger) const {
  std::vector<std::string> out;
  for (auto& r : sink_->snapshot()) {
    if (!logger.empty()) {
      // The simple name is what follows the last dot: Baz for foo.bar.Baz.
      auto dot = r.logger.rfind('.');
      std::string simple = dot == std::string::npos ? r.logger : r.logger.substr(dot + 1);
      if (logger != r.logger && logger != simple) continue;
    }
    out.push_back(r.message.substr(0, r.message.find('\n')));
  }
  return out;
}

bool LogCapture::contains(const std::string& text) const { return count(text) > 0; }

int LogCapture::count(const std::string& text) const {
  int n = 0;
  for (auto& m : messages())
    if (m == text) ++n;
  return n;
}

void LogCapture::clear() { sink_->reset(); }

bool LogCapture::waitFor(const std::string& text, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (contains(text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return contains(text);
}

}  // namespace quendor::test
