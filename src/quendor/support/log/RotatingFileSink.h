#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace quendor::support::log {

// The log file. Each record is written and flushed at once. When the file
// would grow beyond its size bound, and once when it is opened and not empty,
// it is rotated: "quendor.log" becomes "quendor.1.log", the older ones move
// up to "quendor.<maxFiles>.log" and the oldest is removed. Rotation closes
// the file before renaming and opens it again afterwards, which works also
// where an open file cannot be renamed.
//
// Writing never throws and never takes the process down: a record that
// cannot be written (a full disk, a directory that went away) is left out,
// the failure is reported once on standard error (again only after writing
// has worked in between), the file is closed and opened again at a later
// record, not more often than once per retry interval. The first record
// written after such a gap is preceded by one record that tells how many
// were left out. A rotation that fails is reported the same way; the records
// then go on into the unrotated file.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Options {
    std::filesystem::path file;
    std::size_t maxSize = 10 * 1024 * 1024;
    std::size_t maxFiles = 5;
    std::chrono::milliseconds retryInterval{1000};
  };

  // Creates the folder when it is missing, opens the file (rotating it first
  // when it is not empty). Throws IoError when the file cannot be opened.
  explicit RotatingFileSink(Options options);
  ~RotatingFileSink() override;
  RotatingFileSink(const RotatingFileSink&) = delete;
  RotatingFileSink& operator=(const RotatingFileSink&) = delete;

  // The file name of old file `index` ("quendor.1.log"); 0 is the file itself.
  std::filesystem::path fileName(std::size_t index) const;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  using Clock = std::chrono::steady_clock;

  // Opens the file for appending; on failure reports it and returns false.
  bool open();
  void close();
  // Closes, renames the files up by one, opens again.
  void rotate();
  // Writes and flushes; on failure reports it, closes the file and returns false.
  bool write(const spdlog::memory_buf_t& text);
  // A report on standard error, in the log pattern.
  void report(spdlog::level::level_enum level, const std::string& text);
  // Opening or writing failed: reported unless already reported since
  // writing last worked.
  void writeFailed(const std::string& what, const std::string& reason);
  void append(spdlog::memory_buf_t& out, spdlog::level::level_enum level, const std::string& text);

  Options options_;
  std::FILE* file_ = nullptr;
  std::size_t size_ = 0;
  bool failing_ = false;          // records are being left out (and this was reported)
  bool rotationFailing_ = false;  // the last rotation failed (and this was reported)
  std::size_t lost_ = 0;          // records left out since writing last worked
  std::string lastError_;         // why the file could not be opened
  Clock::time_point nextOpen_{};
  Clock::time_point nextRotation_{};
};

}  // namespace quendor::support::log
