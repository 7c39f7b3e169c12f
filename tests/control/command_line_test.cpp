#include <gtest/gtest.h>

#include "control/command_line.h"

TEST(BoundedCompare, Basics) { EXPECT_EQ(bounded_compare("abc", "abd", 3), -1); }
