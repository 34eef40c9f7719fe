// The other process of the cross-process window tests.
//   CrossProcessPeer serve CLASS CAPTION: makes a top-level window, prints "ready", then one line per
//     message it is given from WM_USER on and per WM_COPYDATA (with who sent it, as the window learns
//     it); kind 7 first sends "pong" back to the window captioned "Parent Caption"; kind 99 ends it.
//   CrossProcessPeer find CAPTION: prints "found PID" for a window of another process, else "none".

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/CrossProcess.h"

namespace {

LRESULT CALLBACK PeerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
        const auto* copyData = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        DWORD pid = 0;
        DWORD uid = 0;
        const BOOL known = winapi::CopyDataSender(&pid, &uid);
        const std::string text(static_cast<const char*>(copyData->lpData), copyData->cbData);
        unsigned sum = 0;
        for (unsigned char c : text) {
            sum = sum * 31 + c;
        }
        LRESULT back = 0;
        if (copyData->dwData == 7) {
            const HWND parent = FindWindowW(nullptr, L"Parent Caption");
            char pong[] = "pong";
            COPYDATASTRUCT reply{8, 4, pong};
            back = parent != nullptr ? SendMessageW(parent, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&reply))
                                     : -1;
        }
        std::printf("copydata kind=%lu wparam=%lu size=%u sum=%u known=%d pid=%u uid=%u back=%ld\n",
                    static_cast<unsigned long>(copyData->dwData), static_cast<unsigned long>(wParam),
                    copyData->cbData, sum, known, pid, uid, static_cast<long>(back));
        std::fflush(stdout);
        if (copyData->dwData == 99) {
            PostQuitMessage(0);
        }
        return static_cast<LRESULT>(copyData->cbData + 1000 * copyData->dwData) + back;
    }
    if (message >= WM_USER) {
        std::printf("message %u\n", message);
        std::fflush(stdout);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "serve") == 0) {
        const std::wstring className = winapi::Utf8ToWide(argv[2]);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = PeerProc;
        windowClass.lpszClassName = className.c_str();
        RegisterClassW(&windowClass);
        const HWND window = CreateWindowExW(0, className.c_str(), winapi::Utf8ToWide(argv[3]).c_str(), 0, 0,
                                            0, 100, 100, nullptr, nullptr, nullptr, nullptr);
        if (window == nullptr) {
            return 2;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            DispatchMessageW(&msg);
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "find") == 0) {
        const HWND window = FindWindowW(nullptr, winapi::Utf8ToWide(argv[2]).c_str());
        DWORD pid = 0;
        if (window != nullptr && GetWindowThreadProcessId(window, &pid) != 0) {
            std::printf("found %u\n", pid);
        } else {
            std::printf("none\n");
        }
        return 0;
    }
    std::fprintf(stderr, "usage: CrossProcessPeer serve CLASS CAPTION | find CAPTION\n");
    return 2;
}
