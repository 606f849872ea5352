// The properties-file reader on arbitrary bytes. It may refuse a malformed
// \uXXXX escape and nothing else; what it returns is well-formed UTF-8 with
// each key once.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "FuzzSupport.h"
#include "support/error/Errors.h"
#include "support/properties/PropertiesReader.h"

using quendor::support::MalformedInputError;
using quendor::support::properties::PropertiesReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  PropertiesReader::Entries entries;
  try {
    entries = PropertiesReader::parse(input);
  } catch (const MalformedInputError&) {
    return 0;
  }
  std::set<std::string_view> keys;
  for (const auto& [key, value] : entries) {
    if (!keys.insert(key).second) quendor::fuzz::fail("a key is returned twice");
    if (!quendor::fuzz::isWellFormedUtf8(key)) quendor::fuzz::fail("a key is not well-formed UTF-8");
    if (!quendor::fuzz::isWellFormedUtf8(value)) quendor::fuzz::fail("a value is not well-formed UTF-8");
  }
  return 0;
}
