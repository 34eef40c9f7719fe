#pragma once

#include <gtest/gtest.h>

#include <cstdio>

namespace testsupport {

// The exit code of a run whose tests were all skipped and none failed; ctest reports only that as a skip.
constexpr int kSkippedRun = 77;

// Prints a run as GoogleTest's own printer does, but a skipped test as "[   SKIP   ]": the test discovery has
// ctest take any output holding GoogleTest's skip mark for a skip, and a run whose suite set-up failed (its
// tests are then skipped) or whose test failed before it skipped prints that mark too. A skip is told by
// the exit code instead (kSkippedRun).
class RunPrinter : public ::testing::EmptyTestEventListener {
public:
    void OnTestIterationStart(const ::testing::UnitTest& run, int) override {
        std::printf("[==========] Running %d tests from %d test suites.\n", run.test_to_run_count(),
                    run.test_suite_to_run_count());
        std::fflush(stdout);
    }
    void OnTestStart(const ::testing::TestInfo& test) override {
        std::printf("[ RUN      ] %s.%s\n", test.test_suite_name(), test.name());
        std::fflush(stdout);
    }
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (result.type() == ::testing::TestPartResult::kSuccess) {
            return;
        }
        const char* kind = result.skipped() ? "Skipped" : "Failure";
        if (result.file_name()) {
            std::printf("%s:%d: %s\n%s\n", result.file_name(), result.line_number(), kind, result.message());
        } else {
            std::printf("%s\n%s\n", kind, result.message());
        }
        std::fflush(stdout);
    }
    void OnTestEnd(const ::testing::TestInfo& test) override {
        const ::testing::TestResult& result = *test.result();
        const char* mark = result.Failed()    ? "[  FAILED  ]"
                           : result.Skipped() ? "[   SKIP   ]"
                                              : "[       OK ]";
        std::printf("%s %s.%s (%lld ms)\n", mark, test.test_suite_name(), test.name(),
                    static_cast<long long>(result.elapsed_time()));
        std::fflush(stdout);
    }
    void OnTestIterationEnd(const ::testing::UnitTest& run, int) override {
        std::printf("[==========] %d tests from %d test suites ran. (%lld ms total)\n",
                    run.test_to_run_count(), run.test_suite_to_run_count(),
                    static_cast<long long>(run.elapsed_time()));
        std::printf("[  PASSED  ] %d tests.\n", run.successful_test_count());
        if (run.skipped_test_count() > 0) {
            std::printf("[   SKIP   ] %d tests.\n", run.skipped_test_count());
        }
        if (run.failed_test_count() > 0) {
            std::printf("[  FAILED  ] %d tests.\n", run.failed_test_count());
        }
        // A failure outside any test: a suite's set-up or tear-down, or the whole run's.
        for (int i = 0; i < run.total_test_suite_count(); ++i) {
            const ::testing::TestSuite& suite = *run.GetTestSuite(i);
            if (suite.ad_hoc_test_result().Failed()) {
                std::printf("[  FAILED  ] %s: its set-up or tear-down\n", suite.name());
            }
        }
        if (run.ad_hoc_test_result().Failed()) {
            std::printf("[  FAILED  ] the run's set-up or tear-down\n");
        }
        std::fflush(stdout);
    }
};

// Runs the tests InitGoogleTest selected, printed by RunPrinter: 0 when they passed, kSkippedRun when every
// one of them skipped without a failure anywhere in the run, 1 otherwise.
inline int RunAllTests() {
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    if (listeners.default_result_printer()) {
        delete listeners.Release(listeners.default_result_printer());
        listeners.Append(new RunPrinter);
    }
    const int result = RUN_ALL_TESTS();
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    if (result == 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0) {
        return kSkippedRun;
    }
    return result;
}

}  // namespace testsupport
