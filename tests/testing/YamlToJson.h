#pragma once

#include <yaml-cpp/yaml.h>

#include <nlohmann/json.hpp>
#include <string>

namespace quendor::test {

// Reads YAML into JSON: quoted scalars are strings, plain ones booleans (the
// API description has no numbers or nulls); anything else shows as a marker.
inline nlohmann::ordered_json fromYaml(const YAML::Node& node) {
  using Json = nlohmann::ordered_json;
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      Json object = Json::object();
      for (const auto& entry : node) object[entry.first.as<std::string>()] = fromYaml(entry.second);
      return object;
    }
    case YAML::NodeType::Sequence: {
      Json array = Json::array();
      for (const auto& element : node) array.push_back(fromYaml(element));
      return array;
    }
    case YAML::NodeType::Scalar:
      if (node.Tag() == "!") return node.as<std::string>();
      if (node.Scalar() == "true" || node.Scalar() == "false") return node.Scalar() == "true";
      return "<plain scalar: " + node.Scalar() + ">";
    default:
      return nullptr;
  }
}

}  // namespace quendor::test
