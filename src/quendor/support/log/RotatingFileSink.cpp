#include "support/log/RotatingFileSink.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "support/error/Errors.h"
#include "support/log/Log.h"

namespace quendor::support::log {
namespace {

constexpr const char* kLoggerName = "quendor.support.log.RotatingFileSink";

std::string errnoText(int error) { return std::generic_category().message(error); }

}  // namespace

RotatingFileSink::RotatingFileSink(Options options) : options_(std::move(options)) {
  formatter_ = makeFormatter();
  // A file that cannot be opened now is the caller's failure, not a report.
  failing_ = true;
  if (!open() || (size_ > 0 && (rotate(), !file_)))
    throw IoError(fmt::format("Cannot open the log file {}: {}", options_.file.string(), lastError_));
  failing_ = false;
}

RotatingFileSink::~RotatingFileSink() { close(); }

std::filesystem::path RotatingFileSink::fileName(std::size_t index) const {
  if (index == 0) return options_.file;
  const auto& f = options_.file;
  return f.parent_path() / fmt::format("{}.{}{}", f.stem().string(), index, f.extension().string());
}

bool RotatingFileSink::open() {
  std::error_code ec;
  const auto folder = options_.file.parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  errno = 0;
#ifdef _WIN32
  file_ = ::_wfopen(options_.file.c_str(), L"abN");  // N: not inherited by children
#else
  file_ = std::fopen(options_.file.c_str(), "abe");  // e: close-on-exec
#endif
  if (!file_) {
    lastError_ = errno != 0 ? errnoText(errno) : "unknown error";
    writeFailed("open", lastError_);
    nextOpen_ = Clock::now() + options_.retryInterval;
    return false;
  }
  // Not a regular file (a device): nothing to rotate.
  const auto size = std::filesystem::file_size(options_.file, ec);
  size_ = ec ? 0 : static_cast<std::size_t>(size);
  return true;
}

void RotatingFileSink::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void RotatingFileSink::rotate() {
  close();
  std::error_code ec;
  for (std::size_t i = options_.maxFiles; i > 0 && !ec; --i) {
    const auto from = fileName(i - 1);
    if (!std::filesystem::exists(from, ec)) continue;
    std::filesystem::remove(fileName(i), ec);
    ec.clear();
    std::filesystem::rename(from, fileName(i), ec);
  }
  if (ec) {
    if (!rotationFailing_) {
      report(spdlog::level::err, fmt::format("Cannot rotate the log file {}: {}; it grows on until it can be",
                                             options_.file.string(), ec.message()));
    }
    rotationFailing_ = true;
    nextRotation_ = Clock::now() + options_.retryInterval;
  } else {
    rotationFailing_ = false;
  }
  open();
}

bool RotatingFileSink::write(const spdlog::memory_buf_t& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0) {
    size_ += text.size();
    return true;
  }
  const int error = errno;
  close();
  writeFailed("write", error != 0 ? errnoText(error) : "unknown error");
  nextOpen_ = Clock::now() + options_.retryInterval;
  return false;
}

void RotatingFileSink::writeFailed(const std::string& what, const std::string& reason) {
  if (failing_) return;
  failing_ = true;
  report(spdlog::level::err, fmt::format("Cannot {} the log file {}: {}; records are left out until it can be written",
                                         what, options_.file.string(), reason));
}

void RotatingFileSink::append(spdlog::memory_buf_t& out, spdlog::level::level_enum level, const std::string& text) {
  spdlog::details::log_msg msg(spdlog::source_loc{__FILE__, __LINE__, ""}, kLoggerName, level, text);
  formatter_->format(msg, out);
}

void RotatingFileSink::report(spdlog::level::level_enum level, const std::string& text) {
  try {
    spdlog::memory_buf_t line;
    append(line, level, text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // Standard error is the last resort; nothing is left to tell.
  }
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  try {
    spdlog::memory_buf_t text;
    formatter_->format(msg, text);
    const auto now = Clock::now();
    if (!file_ && (now < nextOpen_ || !open())) {
      ++lost_;
      return;
    }
    if (size_ > 0 && size_ + text.size() > options_.maxSize && now >= nextRotation_) {
      rotate();
      if (!file_) {
        ++lost_;
        return;
      }
    }
    if (lost_ > 0) {
      // Tell the reader of the log that there is a gap, before what follows it.
      spdlog::memory_buf_t note;
      append(note, spdlog::level::warn,
             fmt::format("{} records could not be written to the log file and are missing here", lost_));
      note.append(text.data(), text.data() + text.size());
      text = std::move(note);
    }
    if (!write(text)) {
      ++lost_;
      return;
    }
    if (failing_) report(spdlog::level::info, fmt::format("The log file {} is written again", options_.file.string()));
    failing_ = false;
    lost_ = 0;
  } catch (...) {
    // Formatting ran out of memory: the record is left out.
    ++lost_;
  }
}

void RotatingFileSink::flush_() {
  // Every record is flushed as it is written.
  if (file_) std::fflush(file_);
}

}  // namespace quendor::support::log
