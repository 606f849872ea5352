#pragma once

#include <optional>
#include <string_view>

#include "web/dto/StartStopRequestDTO.h"

namespace quendor::web::dto {

// Binds a request body to a StartStopRequestDTO.
class StartStopRequestDTOBinding final {
 public:
  // A body of no bytes and the literal null give an absent request (blanks
  // alone are not JSON and are refused);
  // an object gives a request whose "tags" and "services" are taken when
  // they are arrays of strings and left absent when missing or null; other
  // members are ignored. Throws MalformedInputError for anything else:
  // text that is not JSON, a value that is not an object, a list that is
  // neither an array of strings nor null.
  static std::optional<StartStopRequestDTO> fromJson(std::string_view body);
};

}  // namespace quendor::web::dto
