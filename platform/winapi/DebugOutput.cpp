/*
 * Maps both OutputDebugString entry points onto WriteLine, which writes one line ending in a
 * newline to standard error. ANSI text is first widened from the ANSI code page, and both forms
 * are written as UTF-8.
 */
#include "platform/winapi/DebugOutput.h"

#include <unistd.h>

#include <string>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/PosixIo.h"

namespace {

// The line is taken by value so the newline can be appended to it; an empty text still writes a
// lone line break.
void WriteLine(std::string line) {
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }
    winapi::posix::WriteAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
    if (!text) {
        return;
    }
    try {
        // With length -1 the count includes the terminating NUL, so 1 means an empty text and 0 a
        // failed conversion; both write an empty line.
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
