// Helpers shared by the time tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pluginlib/record/time.h"

namespace perfplugin::record::testing {

// `t` as RFC 3339 text; a failure to write it fails the test.
inline std::string Format(const Time& t) {
  std::string out;
  EXPECT_TRUE(t.AppendRFC3339(&out));
  return out;
}

}  // namespace perfplugin::record::testing
