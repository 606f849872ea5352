#include "support/log/Log.h"

#include <cxxabi.h>
#include <fmt/format.h>
#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "support/error/Errors.h"
#include "support/log/RotatingFileSink.h"

namespace quendor::support::log {
namespace {

// Records kept from before the log file is open, to be written to it first.
// Only a few are logged that early; the bound holds whatever happens.
constexpr std::size_t kMaxEarlyRecords = 256;

// "%5p": the level name right-aligned in five columns.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      // Shorter names carry their own leading blank, because the text is appended as it stands,
      // with no padding added later.
      case spdlog::level::info: name = " INFO"; break;
      case spdlog::level::warn: name = " WARN"; break;
      case spdlog::level::err: name = "ERROR"; break;
      case spdlog::level::critical: name = "FATAL"; break;
      default: name = "  OFF"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // The pattern formatter copies its flags through clone, so each flag must return a new object of
  // its own type.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// "%c{1}": the last segment of the logger's dotted name, the simple class name.
class SimpleNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name(msg.logger_name.data(), msg.logger_name.size());
    // In "quendor.core.ServiceManager" the last dot is at index 12, so 13 characters go and
    // "ServiceManager" stays. A name without a dot is kept whole.
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) name.remove_prefix(dot + 1);
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<SimpleNameFlag>(); }
};

// The one destination of every logger. Until the log file is open it writes
// to standard error and keeps a copy of each record (the first
// kMaxEarlyRecords of them); opening the file writes those first, in their
// order, so the file tells the whole start. It can be sealed after a last
// record: from then on records are dropped, so that nothing written by
// another thread can follow the last record of a process that is about to
// end.
class SealableDistSink final : public spdlog::sinks::dist_sink<std::mutex> {
 public:
  explicit SealableDistSink(spdlog::sink_ptr early) : early_(std::move(early)) { sinks_.push_back(early_); }

  void finalRecord(const spdlog::details::log_msg& msg) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sealed_) return;
    sink_it_(msg);
    dist_sink::flush_();
    sealed_ = true;
  }

  // Writes the records kept so far to the file, then sends every record
  // there instead of to standard error. Once only; false when it was done.
  bool openFile(const spdlog::sink_ptr& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!early_) return false;
    for (const auto& record : earlyRecords_) file->log(record);
    if (earlyDropped_ > 0) {
      const std::string text =
          fmt::format("{} more records logged before the log file was opened are only on standard error", earlyDropped_);
      file->log(spdlog::details::log_msg(spdlog::source_loc{__FILE__, __LINE__, ""}, "quendor.support.log.Log",
                                         spdlog::level::warn, text));
    }
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), early_), sinks_.end());
    sinks_.push_back(file);
    early_.reset();
    earlyRecords_.clear();
    earlyRecords_.shrink_to_fit();
    return true;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (sealed_) return;
    dist_sink::sink_it_(msg);
    if (!early_ || !early_->should_log(msg.level)) return;
    if (earlyRecords_.size() < kMaxEarlyRecords) {
      earlyRecords_.emplace_back(msg);
    } else {
      ++earlyDropped_;
    }
  }

 private:
  // All guarded by mutex_.
  bool sealed_ = false;
  spdlog::sink_ptr early_;  // standard error, until the file is open
  std::vector<spdlog::details::log_msg_buffer> earlyRecords_;
  std::size_t earlyDropped_ = 0;
};

spdlog::sink_ptr makeStderrSink() {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_formatter(makeFormatter());
  sink->set_level(spdlog::level::info);
  return sink;
}

struct Registry {
  std::mutex mutex;
  std::shared_ptr<SealableDistSink> dist = std::make_shared<SealableDistSink>(makeStderrSink());
  std::map<std::string, LoggerPtr> loggers;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: loggers may be used during exit
  return *r;
}

}  // namespace

std::unique_ptr<spdlog::formatter> makeFormatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
  f->add_flag<LevelFlag>('*');
  f->add_flag<SimpleNameFlag>('?');
  // The two custom flags stand for level and simple name, giving for example " INFO
  // ServiceManager:42 - started" after the time.
  f->set_pattern("%Y-%m-%d %H:%M:%S,%e %* %?:%# - %v");
  return f;
}

LoggerPtr getLogger(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(name);
  if (it != r.loggers.end()) return it->second;
  // Constructed directly, so the logger is known to this registry and not to spdlog's global one.
  auto logger = std::make_shared<spdlog::logger>(name, r.dist);
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  r.loggers.emplace(name, logger);
  return logger;
}

void setupFileLogging(const std::string& logDir) {
  auto& r = registry();
  // Held while the file is opened, so that two callers (start-up and a
  // signal) open it once.
  static std::mutex opening;
  std::lock_guard lock(opening);
  static bool opened = false;
  if (opened) return;
  RotatingFileSink::Options options;
  options.file = std::filesystem::path(logDir) / "quendor.log";
  auto sink = std::make_shared<RotatingFileSink>(options);
  sink->set_level(spdlog::level::info);
  r.dist->openFile(sink);
  opened = true;
}

void logFinalRecord(const LoggerPtr& logger, spdlog::source_loc location, std::string_view message) {
  spdlog::details::log_msg msg(location, logger->name(), spdlog::level::info, message);
  try {
    registry().dist->finalRecord(msg);
  } catch (...) {
    // The process ends next whatever a destination did.
  }
}

void flush() {
  try {
    registry().dist->flush();
  } catch (...) {
    // Nothing is left to tell it to: the process is ending.
  }
}

// Extra sinks stay attached when setupFileLogging runs, since that replaces only the primary one.
void addSink(const spdlog::sink_ptr& sink) { registry().dist->add_sink(sink); }
void removeSink(const spdlog::sink_ptr& sink) { registry().dist->remove_sink(sink); }

std::string describeFailure(const std::exception& e) {
  int status = 0;
  const char* mangled = typeid(e).name();
  // The demangled text is allocated with malloc, hence the free below, which accepts null. If
  // demangling fails, the mangled name is used.
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string type = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);
  return type + ": " + e.what();
}

std::string describeCurrentFailure() {
  try {
    // Rethrows the exception being handled to learn its type, so this must be called from within a
    // catch block; with no current exception, throw ends the process.
    throw;
  } catch (const std::exception& e) {
    return describeFailure(e);
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace quendor::support::log
