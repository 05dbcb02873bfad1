/*
 * Checks that both providers return a non-null stream and that fresh provider instances return the
 * very same object, compared by pointer.
 */
#include "pluginlib/pluginUtils/standard_io.h"

#include <gtest/gtest.h>

namespace perfplugin::pluginUtils {
namespace {

TEST(StandardIOTest, OneStreamPerProcess) {
  auto r = StandardIOReaderImpl().GetReader();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r, StandardIOReaderImpl().GetReader());
  auto w = StandardIOWriterImpl().GetWriter();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w, StandardIOWriterImpl().GetWriter());
}

}  // namespace
}  // namespace perfplugin::pluginUtils
