#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendor::support::http {

// A media type "type/subtype" with its parameters ignored for matching.
// Either part may be "*".
class MediaType final {
 public:
  // Parses "application/json; charset=UTF-8"; empty for malformed text.
  static std::optional<MediaType> parse(std::string_view text);

  // Whether the two types are compatible: equal type and subtype ignoring
  // letter case, a "*" matching anything.
  bool compatible(const MediaType& other) const;

  const std::string& type() const { return type_; }
  const std::string& subtype() const { return subtype_; }
  // The quality of an Accept entry ("q" parameter, 1 when absent).
  double quality() const { return quality_; }

  // Whether an Accept header admits one of the produced types. An absent or
  // blank header admits everything; entries with q=0 and malformed entries
  // admit nothing.
  static bool acceptAdmits(const std::optional<std::string>& accept, const std::vector<std::string>& produced);
  // Whether a Content-Type is compatible with one of the consumed types.
  static bool contentTypeMatches(std::string_view contentType, const std::vector<std::string>& consumed);

 private:
  MediaType(std::string type, std::string subtype, double quality)
      : type_(std::move(type)), subtype_(std::move(subtype)), quality_(quality) {}
  std::string type_;
  std::string subtype_;
  double quality_;
};

}  // namespace quendor::support::http
