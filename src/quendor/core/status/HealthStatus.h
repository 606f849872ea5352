#pragma once

#include <optional>

namespace quendor::core::status {

// The parsed answer of a health endpoint: {"status":"UP"} or
// {"status":"DOWN"}; no status when the answer carried none.
class HealthStatus final {
 public:
  enum class Status { UP, DOWN };

  explicit HealthStatus(std::optional<Status> status = std::nullopt) : status_(status) {}

  const std::optional<Status>& getStatus() const { return status_; }

  bool operator==(const HealthStatus&) const = default;

 private:
  std::optional<Status> status_;
};

}  // namespace quendor::core::status
