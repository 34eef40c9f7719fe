#include "platform/winapi/DebugOutput.h"

#include <unistd.h>

#include <string>

#include "platform/winapi/CodePage.h"

namespace {

void WriteLine(std::string line) {
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
    if (!text) {
        return;
    }
    try {
        const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
        if (length <= 1) {
            WriteLine(std::string());
            return;
        }
        std::wstring wide(static_cast<size_t>(length), L'\0');
        MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
        wide.resize(static_cast<size_t>(length - 1));
        WriteLine(winapi::WideToUtf8(wide));
    } catch (...) {
        // Debug output never fails its caller.
    }
}

void OutputDebugStringW(LPCWSTR text) {
    if (!text) {
        return;
    }
    try {
        WriteLine(winapi::WideToUtf8(text));
    } catch (...) {
    }
}
