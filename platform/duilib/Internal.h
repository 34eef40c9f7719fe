#pragma once
// What the toolkit's sources share and nothing outside uses: the log, text conversion, names and
// pictures of skins, the control search conditions, the registry of toolkit windows and paint managers,
// and the private messages.

#include <cwchar>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/duilib/UIBase.h"

typedef struct _cairo cairo_t;

namespace DuiLib {
class CControlUI;
class CPaintManagerUI;
}  // namespace DuiLib

namespace DuiLib::detail {

// Calls `apply` for each name='value' (or name="value") of a skin's setting list, in order; the list ends
// at the first setting that is not of that form.
void ForEachQuotedSetting(
    const std::wstring& text,
    const std::function<void(const std::wstring& name, const std::wstring& value)>& apply);

// The logger "DuiLib" (stderr unless a test attached other sinks).
spdlog::logger& Log();
std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& text);
std::wstring Lower(const std::wstring& text);
bool EqualNoCase(std::wstring_view a, std::wstring_view b);
// A text as the quoted value of an attribute in skin markup: markup characters and quotes escaped.
std::wstring MarkupAttribute(const std::wstring& text);

// Whether two names (attribute names, kinds) are the same, case counting.
inline bool Is(LPCTSTR name, LPCTSTR expected) {
    return std::wcscmp(name, expected) == 0;
}

inline bool Intersects(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The file a picture value names: the file='...' part of "file='x.png' dest='0,0,14,14'", else the
// whole value.
std::wstring PictureFile(const std::wstring& value);

// Whether `control` passes what FindControl's flags ask of it: visible, enabled, and for a hit test
// the point in `data` inside its rectangle.
bool MatchesFindFlags(CControlUI* control, LPVOID data, UINT flags);

// A process-wide table with its lock (a member `lock`) held for as long as this object lives.
template <typename Table>
class Locked {
public:
    explicit Locked(Table& table) : m_table(table), m_guard(table.lock) {}
    Table* operator->() const { return &m_table; }
    Table& operator*() const { return m_table; }

private:
    Table& m_table;
    std::lock_guard<std::mutex> m_guard;
};

struct RegisteredWindow {
    HWND window = nullptr;
    std::wstring className;
    bool modal = false;
};
// Toolkit windows, in creation order. Any thread.
void RegisterWindow(HWND window, const std::wstring& className);
void UnregisterWindow(HWND window);
void SetWindowModal(HWND window, bool modal);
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

// The display (Display.cpp): whether the window is shown on the desktop, and handing it its new picture.
// The window's thread only.
class Canvas;
// A top-level window the toolkit just made: shown on the desktop when its thread is the display's; a
// window of another thread stays headless (logged).
void AttachToDisplay(HWND window);
void DetachFromDisplay(HWND window);
bool IsShownOnDisplay(HWND window);
// Whether a top-level window the calling thread makes now would be shown on the desktop.
bool CanShowOnDisplay();
// A pop-up (a menu) that goes when the person presses elsewhere: while it is shown the display holds the
// pointer, and a press outside it (on another window of the program, or outside the program) sends it
// WM_KILLFOCUS with the window pressed (null outside the program), as losing the focus would.
void DismissOnOutsidePress(HWND window);
// After a redraw: the desktop shows the rectangles the canvas redrew.
void PresentOnDisplay(HWND window, Canvas& canvas);
// The display's part of a toolkit window's messages (its own message, and the window's moves, sizes and
// enabling, which the desktop window follows); true when the message was the display's own.
bool HandleDisplayMessage(HWND window, UINT message, WPARAM wParam);

// The work area of the monitor a window is on (or nearest to); a window is never larger than it.
RECT WorkAreaOf(HWND window);
// `wish` (a skin's size) made to fit in `area`, never below `least` (the skin's minimum, which wins).
SIZE FitSize(SIZE wish, SIZE least, const RECT& area);

// The clipboard of the edits: the desktop's when the calling thread shows windows on a desktop, else one
// kept in the process. A paste comes to `window` as WM_CHAR messages (at once, or when the desktop hands
// the text over). The window's thread.
void CopyToClipboard(HWND window, const std::wstring& text);
void PasteFromClipboard(HWND window);

// The keys held as the window's thread last saw them (WM_KEYDOWN and WM_KEYUP of Shift and Ctrl, in
// message order): MK_SHIFT and MK_CONTROL of a key event's wKeyState.
constexpr WORD kKeyShift = 0x0004;
constexpr WORD kKeyControl = 0x0008;

// What is hosted in the window (DisplayHost.h) drawn over its picture; whether there is any.
bool HasHosted(HWND window);
void PaintHosted(HWND window, cairo_t* cr);

// Runs the automation task `id` (on the window's thread).
void RunAutomationTask(WPARAM id);
// Tells the caller of the automation task running on this thread, if any, that it may return: the task
// is entering a modal loop.
void ReleaseAutomationCaller();

}  // namespace DuiLib::detail
