#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "configserver/loader/api/ConfigurationPropertiesLoader.h"

namespace quendor::configserver::loader::impl::gateway {

using Map = std::map<std::string, api::PropertyValue>;

// Every property of one load, failing the test when a key comes twice.
inline Map collect(const api::ConfigurationPropertiesLoader& loader) {
  Map out;
  auto sequence = loader.load();
  while (auto p = sequence.next()) {
    EXPECT_TRUE(out.emplace(p->key(), p->value()).second) << "repeated key " << p->key();
  }
  return out;
}

inline api::PropertyValue text(std::string s) { return api::PropertyValue(std::move(s)); }

}  // namespace quendor::configserver::loader::impl::gateway
