#pragma once

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/log/Log.h"

namespace quendor::test {

// One captured record.
struct LogRecord {
  spdlog::level::level_enum level;
  std::string logger;   // full logger name
  std::string message;  // the formatted message (with an attached failure after a newline)
  std::string line;     // the whole record in the file pattern, without the line end
};

// Captures every record logged while it exists.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // Messages only (first line of each), in order; optionally of one logger
  // (matched against the simple or the full name).
  std::vector<std::string> messages(const std::string& logger = "") const;
  // Whether any record's message equals text.
  bool contains(const std::string& text) const;
  // Number of records whose message equals text.
  int count(const std::string& text) const;
  void clear();
  // Waits (bounded, 10 s by default) until some record's message equals text.
  bool waitFor(const std::string& text, int timeoutMs = 10000) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace quendor::test
