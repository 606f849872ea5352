#pragma once

#include <spdlog/spdlog.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace quendor::support::log {

using LoggerPtr = std::shared_ptr<spdlog::logger>;

// The named logger of one class ("quendor.core.ServiceManager"). All loggers
// write to one shared destination: standard error until setupFileLogging has
// run, the rotating log file afterwards. Safe to call from any thread, also
// from static initialisers.
LoggerPtr getLogger(const std::string& name);

// Points every logger at the rotating file "<dir>/quendor.log": rotated when
// it reaches 10 MiB and once at every start (a non-empty old file becomes
// quendor.1.log), 5 old files kept, records from level info upward, flushed
// after every record; a failure to write it never reaches the caller of a
// logger (see RotatingFileSink). The records logged before, which went to
// standard error, are written to the file first, in their order. Creates the
// directory if it is missing. Throws IoError when the file cannot be opened;
// does nothing once the file is open (any thread may call it).
void setupFileLogging(const std::string& logDir);

// Flushes every record written so far (before the process ends).
void flush();

// Writes one last info record through logger, flushes, and from then on drops
// every record of every logger: the process is about to end, and no record
// of another thread may follow this one.
void logFinalRecord(const LoggerPtr& logger, spdlog::source_loc location, std::string_view message);

// Adds or removes an extra destination (tests capture records this way).
void addSink(const spdlog::sink_ptr& sink);
void removeSink(const spdlog::sink_ptr& sink);

// The log pattern: "%d{yyyy-MM-dd HH:mm:ss,SSS} %5p %c{1}:%L - %m%n".
std::unique_ptr<spdlog::formatter> makeFormatter();

// The text of a failure attached to a record: its type and what(), written on
// the line after the message.
std::string describeFailure(const std::exception& e);
std::string describeCurrentFailure();

}  // namespace quendor::support::log

// Logging macros that record the source line. The message uses "{}"
// placeholders filled in argument order.
#define QLOG_INFO(logger, ...) SPDLOG_LOGGER_CALL((logger), spdlog::level::info, __VA_ARGS__)
#define QLOG_WARN(logger, ...) SPDLOG_LOGGER_CALL((logger), spdlog::level::warn, __VA_ARGS__)
#define QLOG_ERROR(logger, ...) SPDLOG_LOGGER_CALL((logger), spdlog::level::err, __VA_ARGS__)

// An error record with a failure attached: the message, then on the next line
// the failure's type and what().
#define QLOG_ERROR_EX(logger, failure, fmtstr, ...)                                   \
  SPDLOG_LOGGER_CALL((logger), spdlog::level::err, fmtstr "\n{}" __VA_OPT__(, ) __VA_ARGS__, \
                     ::quendor::support::log::describeFailure(failure))
