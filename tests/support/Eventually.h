#pragma once
// Waiting for what another process or thread does in its own time and tells nobody about, such as a
// service recording a request or a program writing a file.

#include <chrono>
#include <thread>

namespace testsupport {

// Whether `condition` holds within `limit`, asked every `interval`.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(interval);
    }
    return true;
}

}  // namespace testsupport
