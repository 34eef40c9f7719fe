// The shortcut check on every key released in the client's windows: the text of the key pressed
// (CAnalyzeKeyValue::GetOperateKeyChar), then which of the user's hot keys it is
// (CUsersFacade::GetFastKeyOperate), which loads the user's settings file anew. The file holds 50
// sub-accounts. Each pair is timed alone; the goal is a median under 100 microseconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/markup/MarkupXml.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/WindowGeometry.h"
#include "usersmanager/AnalyzeKeyValue.h"
#include "usersmanager/UsersFacade.h"

namespace {

// The settings file is written under Users/<this uid> in the program folder and removed after the
// rounds.
constexpr wchar_t kUid[] = L"bench-hotkeys";
constexpr int kSubAccounts = 50;
constexpr int kRounds = 5000;
constexpr double kGoalMicroseconds = 100.0;

std::wstring SettingFile() {
    return winapi::ProgramFolder() + L"Users/" + kUid + L"/UserSetting.data";
}

// Loads the settings file, goes down into UserSetting and then SmallNumber, and adds 50 User
// entries there before saving the file as UTF-8. Each find and descent must succeed in this order,
// and the first failure returns false without saving.
bool AddSubAccounts() {
    CMarkupXml document;
    if (!document.Load(SettingFile()) || !document.FindElem(L"UserSetting") || !document.IntoElem() ||
        !document.FindElem(L"SmallNumber") || !document.IntoElem()) {
        return false;
    }
    for (int i = 0; i < kSubAccounts; ++i) {
        const std::wstring name = L"sub-account-" + std::to_wstring(i) + L"@vesk.test";
        if (!document.AddElem(L"User") || !document.SetAttrib(L"UserName", name) ||
            !document.SetAttrib(L"Password",
                                L"c2VjcmV0LXBhc3N3b3JkLWVuY3J5cHRlZC1ieS10aGUtbG9naW4td2luZG93") ||
            !document.SetAttrib(L"Url", L"https://www.vesk.test/game/" + std::to_wstring(i))) {
            return false;
        }
    }
    // The file is saved in full, so every round of GetFastKeyOperate loads a file that holds all
    // 50 entries.
    return document.Save(SettingFile(), MarkupEncoding::kUtf8);
}

}  // namespace

int main() {
    CUsersFacade facade(nullptr);
    // UpdateUserSetting must succeed first, because AddSubAccounts loads the file it writes. The
    // || stops at the first failure.
    if (!facade.UpdateUserSetting(L"bench", kUid, L"") || !AddSubAccounts()) {
        std::fprintf(stderr, "HotKeyBench: the settings file could not be written\n");
        return 1;
    }
    // Control stays held for the whole loop, so every round asks about the same key with the same
    // modifier state.
    winapi::SetKeyDown(VK_CONTROL, true);
    std::vector<double> micros;
    micros.reserve(kRounds);
    int matched = 0;
    for (int i = 0; i < kRounds; ++i) {
        // The clock starts before the key object is built, so each figure covers building the key
        // text and the hot-key lookup together.
        const auto start = std::chrono::steady_clock::now();
        CAnalyzeKeyValue key;
        wchar_t text[50];
        wchar_t name[CUsersFacade::kKeyNameChars];
        if (key.GetOperateKeyChar(VK_TAB, 0, text) && facade.GetFastKeyOperate(text, name)) {
            ++matched;
        }
        const auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    winapi::SetKeyDown(VK_CONTROL, false);
    std::error_code ignored;
    // Cleanup happens before reporting, so the folder is removed whether or not the goal is met.
    std::filesystem::remove_all(winapi::WideToUtf8(winapi::ProgramFolder() + L"Users/" + kUid), ignored);

    // With 5000 rounds, the median is element 2500 and the 90th percentile is element 4500 of the
    // sorted times.
    std::sort(micros.begin(), micros.end());
    const double median = micros[micros.size() / 2];
    std::printf("hot-key check (key text + settings file with %d sub-accounts), %d rounds, %d matched\n",
                kSubAccounts, kRounds, matched);
    std::printf("  lowest %.1f us, median %.1f us, 90th percentile %.1f us, highest %.1f us\n",
                micros.front(), median, micros[micros.size() * 9 / 10], micros.back());
    std::printf("  goal: median under %.0f us: %s\n", kGoalMicroseconds,
                median < kGoalMicroseconds ? "met" : "MISSED");
    // The exit status fails if any round did not match, even when the median meets the goal.
    return matched == kRounds ? 0 : 1;
}
