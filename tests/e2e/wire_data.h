// The expected bytes both platforms' whole-program tests compare against,
// read from testdata/wire.json (requests, answers, configuration files).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pluginlib/json/json.h"

namespace perfplugin::e2e {

// The whole data file.
inline const json::Object& WireData() {
  static const json::Object data = [] {
    json::Object o;
    Error err = json::FactoryJSONImpl().GetDeserializerJSON()->ReadFile(
        &o, std::string(PERFPLUGIN_E2E_DATA) + "/wire.json");
    EXPECT_EQ(err, nullptr) << "wire.json: " << (err ? err->Error() : "");
    return o;
  }();
  return data;
}

// The member `key` of `o` (of WireData() when `o` is null) as an object, a
// text or an array; empty when it is missing or of another kind.
inline const json::Object& WireObject(const std::string& key, const json::Object* o = nullptr) {
  static const json::Object none;
  const json::Object& in = o != nullptr ? *o : WireData();
  auto it = in.find(key);
  const json::Object* got = it == in.end() ? nullptr : it->second.get_if<json::Object>();
  EXPECT_NE(got, nullptr) << "wire.json: no object " << key;
  return got != nullptr ? *got : none;
}

inline std::string WireText(const std::string& key, const json::Object* o = nullptr) {
  const json::Object& in = o != nullptr ? *o : WireData();
  auto it = in.find(key);
  const std::string* got = it == in.end() ? nullptr : it->second.get_if<std::string>();
  EXPECT_NE(got, nullptr) << "wire.json: no text " << key;
  return got != nullptr ? *got : std::string();
}

inline std::vector<json::Object> WireList(const std::string& key) {
  std::vector<json::Object> out;
  auto it = WireData().find(key);
  const json::Array* got = it == WireData().end() ? nullptr : it->second.get_if<json::Array>();
  EXPECT_NE(got, nullptr) << "wire.json: no array " << key;
  if (got == nullptr) return out;
  for (const json::Value& v : *got) {
    if (const json::Object* o = v.get_if<json::Object>()) out.push_back(*o);
  }
  return out;
}

}  // namespace perfplugin::e2e
