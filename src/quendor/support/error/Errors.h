#pragma once

#include <stdexcept>
#include <string>

namespace quendor::support {

// Failures that abort an operation. Each layer catches exactly the kinds it is
// meant to handle and lets the others pass.

// Reading or writing failed: a file, a socket, a child process.
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A waiting caller was interrupted before the awaited event happened.
class InterruptedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A bounded wait ran out.
class TimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The agent's configuration is missing a setting or holds one that does not
// convert. Aborts start-up.
class ConfigurationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Input that is not in the expected format (for example a malformed escape in a
// properties file). Deliberately not an IoError.
class MalformedInputError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// An operation that cannot be carried out in the current state or with the
// given arguments (a programming or configuration error).
class IllegalStateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace quendor::support
