#pragma once
// What the toolkit's sources share and nothing outside uses: the log, text conversion, the registry of
// toolkit windows and paint managers, and the private messages.

#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/duilib/UIBase.h"

namespace DuiLib {
class CPaintManagerUI;
}

namespace DuiLib::detail {

// The logger "DuiLib" (stderr unless a test attached other sinks).
spdlog::logger& Log();
std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& text);
std::wstring Lower(const std::wstring& text);
bool EqualNoCase(const std::wstring& a, const std::wstring& b);

struct RegisteredWindow {
    HWND window = nullptr;
    std::wstring className;
    bool modal = false;
};
// Toolkit windows, in creation order. Any thread.
void RegisterWindow(HWND window, const std::wstring& className);
void UnregisterWindow(HWND window);
void SetWindowModal(HWND window, bool modal);
bool IsWindowModal(HWND window);
std::vector<RegisteredWindow> RegisteredWindows();

// Paint managers by window; only the window's thread may use what it finds.
void RegisterManager(HWND window, CPaintManagerUI* manager);
void UnregisterManager(HWND window, CPaintManagerUI* manager);
CPaintManagerUI* FindManager(HWND window);

// Private window messages (registered numbers).
UINT AutomationMessage();   // wParam: the task's id
UINT UpdateMessage();       // layout and repaint pending
UINT AsyncNotifyMessage();  // a notification queued with SendNotify(async)
UINT WindowInitMessage();   // "windowinit"

// Runs the automation task `id` (on the window's thread).
void RunAutomationTask(WPARAM id);
// Tells the caller of the automation task running on this thread, if any, that it may return: the task
// is entering a modal loop.
void ReleaseAutomationCaller();

}  // namespace DuiLib::detail
