// A test on the platform's test double: every test starts from a fresh
// platform.
#pragma once

#include <gtest/gtest.h>

#include "platform/test_double.h"
#include "tui/keyboard.h"
#include "tui/window.h"

// Standard input becomes /dev/null for the rest of the test program, once:
// no test, and no child program a test starts, reads the terminal the
// tests were started from.
void test_stdin_detach();

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_stdin_detach();
        test_platform_reset();
    }
};

// A test of the screen and the keys: a fresh platform, an empty key store
// and hot-key table, and the window layer started.
class TuiTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        kbd_reset();
        ASSERT_EQ(win_init(), 0);
    }
};
