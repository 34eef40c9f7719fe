// The tests' capture of the client's log: captures come and go while other threads log through the shared
// logger, as they do while a test's windows and downloads run.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Eventually.h"
#include "tests/support/LogLines.h"
#include "utilitylib/Logger.h"

namespace {

// Whether every line of `text` is whole and one that was logged: a writer's or the capture's own.
bool HoldsWholeLinesOnly(const std::string& text) {
    if (!text.empty() && text.back() != '\n') {
        return false;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("[Writer]: writer ") == std::string::npos &&
            line.find("[Capture]: round ") == std::string::npos) {
            return false;
        }
    }
    return true;
}

// Each round, every writer logs a burst of lines once a capture is made, and on while it is read and ended
// and the next one is made.
TEST(LogLinesTest, CapturesComeAndGoWhileOtherThreadsLog) {
    constexpr int kRounds = 100;
    constexpr int kBurst = 40;
    std::mutex mutex;
    std::condition_variable changed;
    int round = -1;
    const auto begin = [&](int next) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            round = next;
        }
        changed.notify_all();
    };
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 3; ++writer) {
        writers.emplace_back([&, writer] {
            for (int seen = -1; seen < kRounds - 1;) {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] { return round != seen; });
                    seen = round;
                }
                for (int line = 0; line < kBurst; ++line) {
                    VESK_LOG(warn, "Writer", "writer {} round {} line {}", writer, seen, line);
                }
            }
        });
    }
    for (int r = 0; r < kRounds; ++r) {
        if (HasFailure()) {
            begin(r);  // the writers still need every round to end
            continue;
        }
        testsupport::LogLines log;
        begin(r);
        VESK_LOG(warn, "Capture", "round {}", r);
        EXPECT_TRUE(testsupport::Eventually(
            [&log] { return log.Text().find("[Writer]: ") != std::string::npos; }, std::chrono::seconds(30)))
            << "round " << r << ": no line of the other threads was captured";
        const std::string text = log.Text();
        EXPECT_NE(text.find("[Capture]: round " + std::to_string(r) + "\n"), std::string::npos)
            << "round " << r << ": its own line is missing";
        EXPECT_TRUE(HoldsWholeLinesOnly(text)) << "round " << r << " captured:\n" << text;
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
}

}  // namespace
