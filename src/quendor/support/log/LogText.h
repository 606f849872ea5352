#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quendor::support::log {

// Text from outside (a request's path, a header value, a requested service
// name) made safe to put into one log record:
// - control characters cannot start a line of their own or forge a record:
//   C0 controls and DEL become "\xNN", C1 controls and the Unicode line and
//   paragraph separators (U+2028, U+2029) become "\uNNNN", a byte that is not
//   part of well-formed UTF-8 becomes "\xNN";
// - it is cut after maxChars characters (of the input) and then ends in
//   "...[cut]", so that a caller cannot fill the log with one request.
// A backslash stays as it is (the escapes are for reading, not for decoding).
inline constexpr std::size_t kMaxLoggedChars = 200;
std::string loggable(std::string_view text, std::size_t maxChars = kMaxLoggedChars);

}  // namespace quendor::support::log
