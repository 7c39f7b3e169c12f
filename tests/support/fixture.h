// A test on the platform's test double: every test starts from a fresh
// platform.
#pragma once

#include <gtest/gtest.h>

#include "platform/test_double.h"

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override { test_platform_reset(); }
};
