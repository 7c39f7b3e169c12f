// Tests that take many seconds: declared with these in place of TEST,
// TEST_F and TEST_P (suite and name on the line of the declaration), they
// carry the label "slow" instead of "unit", which ctest reads from the
// declarations themselves; `ctest -L unit` stays quick.
#pragma once

#include <gtest/gtest.h>

#define SLOW_TEST(suite, name) TEST(suite, name)
#define SLOW_TEST_F(fixture, name) TEST_F(fixture, name)
#define SLOW_TEST_P(suite, name) TEST_P(suite, name)
