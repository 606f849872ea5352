/*
 * Builds named spdlog loggers that share one fan-out sink, held in a process-wide registry, so
 * that swapping a sink behind it also redirects loggers handed out earlier. A record passes its
 * logger's level check, then the shared sink, which forwards it unless sealed, and is laid out by
 * the target sink's formatter with the two custom flags. The registry's mutex guards the logger
 * map and the primary sink, while the shared sink has a mutex of its own. Sealing cannot be
 * undone, so logFinalRecord belongs at the very end of the process.
 */
#include "support/log/Log.h"

#include <cxxabi.h>
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <filesystem>
#include <cstdlib>
#include <map>
#include <mutex>
#include <typeinfo>

#include "support/error/Errors.h"

namespace quendor::support::log {
namespace {

// With the current file and five old ones, the logs take about 60 MiB at most.
constexpr std::size_t kMaxFileSize = 10 * 1024 * 1024;
constexpr std::size_t kMaxFiles = 5;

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

// The one destination of every logger. It can be sealed after a last record:
// from then on records are dropped, so that nothing written by another
// thread can follow the last record of a process that is about to end.
class SealableDistSink final : public spdlog::sinks::dist_sink<std::mutex> {
 public:
  void finalRecord(const spdlog::details::log_msg& msg) {
    // The base sink holds this same mutex while it calls sink_it_, so no record can slip in
    // between the last write and the seal. The base methods are called directly because log()
    // would lock the mutex a second time.
    std::lock_guard<std::mutex> lock(mutex_);
    // A second final record is dropped, so the first one stays last.
    if (sealed_) return;
    dist_sink::sink_it_(msg);
    dist_sink::flush_();
    sealed_ = true;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!sealed_) dist_sink::sink_it_(msg);
  }

 private:
  bool sealed_ = false;  // guarded by mutex_
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<SealableDistSink> dist = std::make_shared<SealableDistSink>();
  spdlog::sink_ptr primary;  // standard error before set-up, the file after
  std::map<std::string, LoggerPtr> loggers;

  Registry() {
    primary = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    primary->set_formatter(makeFormatter());
    dist->add_sink(primary);
  }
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
  std::error_code ec;
  // The error code keeps this call from throwing; a directory that could not be created shows up
  // as a failed open below.
  std::filesystem::create_directories(logDir, ec);
  std::string file = (std::filesystem::path(logDir) / "quendor.log").string();
  spdlog::sink_ptr sink;
  try {
    sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file, kMaxFileSize, kMaxFiles, true);
  } catch (const spdlog::spdlog_ex& e) {
    throw IoError("Cannot open the log file " + file + ": " + e.what());
  }
  sink->set_formatter(makeFormatter());
  sink->set_level(spdlog::level::info);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The new file is already open here, so a failed open leaves logging on the earlier sink.
  r.dist->remove_sink(r.primary);
  r.primary = sink;
  r.dist->add_sink(sink);
}

void logFinalRecord(const LoggerPtr& logger, spdlog::source_loc location, std::string_view message) {
  // The record is built by hand and given straight to the sink, so the logger's own level does not
  // filter it.
  spdlog::details::log_msg msg(location, logger->name(), spdlog::level::info, message);
  registry().dist->finalRecord(msg);
}

void flush() {
  auto& r = registry();
  r.dist->flush();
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
