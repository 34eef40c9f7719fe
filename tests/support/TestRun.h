#pragma once

#include <gtest/gtest.h>

namespace testsupport {

// The exit code of a run whose tests were all skipped and none failed; ctest reports only that as a skip.
// Reading "[  SKIPPED ]" in the output instead would report a run as skipped whose suite set-up failed (its
// tests are then skipped) or whose test failed before it skipped.
constexpr int kSkippedRun = 77;

// Runs the tests InitGoogleTest selected: 0 when they passed, kSkippedRun when every one of them skipped
// without a failure, 1 otherwise.
inline int RunAllTests() {
    const int result = RUN_ALL_TESTS();
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    if (result == 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0) {
        return kSkippedRun;
    }
    return result;
}

}  // namespace testsupport
