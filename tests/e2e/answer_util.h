// Checks of one answer of the executable, the same on both platforms.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pluginlib/json/json.h"

namespace perfplugin::e2e {

// The response split at the end of its header section.
struct Split {
  std::string head;  // status line and header lines, without the blank line
  std::string body;
};
inline Split SplitResponse(const std::string& r) {
  std::size_t at = r.find("\r\n\r\n");
  if (at == std::string::npos) return {r, ""};
  return {r.substr(0, at), r.substr(at + 4)};
}

// Reads `body` into a record of type T and writes it again: equal bytes mean
// every member is present, in order, of the right kind and in the one text
// form.
template <typename T>
void ExpectShape(const std::string& body, T* rec) {
  ASSERT_EQ(json::FactoryJSONImpl().GetDeserializerJSON()->ReadString(rec, body), nullptr);
  Result<std::string> again = json::FactoryJSONImpl().GetSerializerJSON()->WriteByteStream(*rec);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, body);
}

}  // namespace perfplugin::e2e
