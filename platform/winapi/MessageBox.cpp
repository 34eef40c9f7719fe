/*
 * Implements MessageBoxW by logging to standard error and delegating the display to a process-wide
 * presenter function, and implements SetParent on top of the window table's parent field.
 * MessageBoxW rejects unknown button sets, supplies a default caption and text, and passes a null
 * owner for one that no longer exists. It returns the presenter's answer, or IDOK when there is no
 * presenter or it returns 0.
 */
#include "platform/winapi/MessageBox.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/PosixIo.h"

namespace {

// Atomic so that registration and boxes may run on different threads; each box loads the pointer
// once and uses that value throughout.
std::atomic<winapi::MessageBoxPresenter> g_presenter{nullptr};

// One write, so that lines of boxes of several threads do not mix.
void WriteToStandardError(LPCWSTR caption, LPCWSTR text) {
    std::string line = "[message box] " + winapi::WideToUtf8(caption) + ": " + winapi::WideToUtf8(text);
    // Line breaks become spaces, so "a\nb" is logged as "a b" and each box stays one line.
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    line += '\n';
    winapi::posix::WriteAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

namespace winapi {

std::vector<int> MessageBoxButtons(UINT type) {
    // Only the low four bits choose the set; icon and default-button bits are ignored, and values
    // 6 to 15 give an empty list, which MessageBoxW rejects.
    switch (type & MB_TYPEMASK) {
        case MB_OK:
            return {IDOK};
        case MB_OKCANCEL:
            return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE:
            return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL:
            return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO:
            return {IDYES, IDNO};
        case MB_RETRYCANCEL:
            return {IDRETRY, IDCANCEL};
        default:
            return {};
    }
}

// MB_ABORTRETRYIGNORE and MB_YESNO fall to 0 because neither has a cancel button.
int MessageBoxCloseAnswer(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OK:
            return IDOK;
        case MB_OKCANCEL:
        case MB_YESNOCANCEL:
        case MB_RETRYCANCEL:
            return IDCANCEL;
        default:
            return 0;
    }
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    g_presenter.store(presenter);
}

}  // namespace winapi

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    if (winapi::MessageBoxButtons(type).empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!caption) {
        caption = L"Error";
    }
    if (!text) {
        text = L"";
    }
    WriteToStandardError(caption, text);
    // An owner destroyed before the call is passed to the presenter as null rather than as a dead
    // handle.
    if (owner && !IsWindow(owner)) {
        owner = nullptr;
    }
    if (winapi::MessageBoxPresenter presenter = g_presenter.load()) {
        if (const int answer = presenter(owner, text, caption, type)) {
            return answer;
        }
    }
    return IDOK;
}

HWND SetParent(HWND window, HWND newParent) {
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (newParent && !IsWindow(newParent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Bounded, in case GWLP_HWNDPARENT changes made a cycle already.
    HWND ancestor = newParent;
    // Walks up from the new parent; meeting the window means the new parent is the window or one
    // of its descendants. A chain that does not reach it within 4096 steps is accepted.
    for (int depth = 0; ancestor && depth < 4096; ++depth) {
        if (ancestor == window) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        ancestor = GetParent(ancestor);
    }
    const HWND previous = reinterpret_cast<HWND>(
        SetWindowLongPtrW(window, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(newParent)));
    // Where the window is shown changed: a desktop showing it follows.
    if (previous != newParent) {
        if (winapi::VisibilityObserver observer = winapi::GetVisibilityObserver()) {
            observer(window);
        }
    }
    return previous;
}
