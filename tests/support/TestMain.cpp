/*
 * Test entry: GoogleTest strips its own flags before the run.
 */
#include <gtest/gtest.h>

#include "tests/support/TestRun.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Exit code is 77 when every test skipped.
    return testsupport::RunAllTests();
}
