#include "foundation/format.h"

#include <gtest/gtest.h>

// Keeps the suite non-empty while the modules grow; the formatter's own tests cover it.
TEST(BuildSanity, SafeFormatFallsBackToRawText)
{
  EXPECT_EQ(qv::SafeFormat("%q", {1}), "%q");
}
