#pragma once
// The folder dialog the test opened, once it runs its modal loop; null after 20 s. No event tells that a
// window appeared, so this looks again until it is there. Header-only; the test's own thread.

#include <chrono>
#include <thread>

#include "platform/duilib/Automation.h"

namespace folder_dialog_test {

inline HWND AwaitDialog() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const DuiLib::Automation::WindowEntry& entry : DuiLib::Automation::ListWindows()) {
            if (entry.className == L"FolderDialog" && entry.modal) {
                return entry.window;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
}

}  // namespace folder_dialog_test
