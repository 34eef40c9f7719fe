#pragma once
// Driving the toolkit's windows as a person would, in process (tests) and for the automation socket
// (AutomationServer.h).
//
// Every function may be called from any thread. The work runs on the window's own thread, inside
// whatever message loop it is running (a modal loop included), and the caller waits for it; a call
// made on the window's thread runs inline. An action that opens a modal window (a click that shows a
// message box) returns as soon as that modal loop starts, so the caller can drive the new window.
// A call returns false when the window is gone before its thread handled it, or after a minute without
// an answer.
//
// Controls are named as in the skin, case ignored. A name selects the first visible control of that name
// in layout order (pre-order, as DumpWindow lists them); "name#2" the second, and so on. Actions (not
// DumpWindow) return false when the window or control is not found, the window is hidden or disabled (a
// modal window's owner), or the control is hidden or disabled.

#include <string>
#include <vector>

#include "platform/duilib/DuiExport.h"
#include "platform/winapi/WinTypes.h"

namespace DuiLib::Automation {

struct WindowEntry {
    HWND window;
    std::wstring className;
    std::wstring caption;
    bool visible;  // the window's own WS_VISIBLE
    bool modal;    // running ShowModal
    bool enabled;
    HWND owner;
    RECT rect;  // desktop coordinates
};

struct ControlEntry {
    int depth;  // 0 for the root
    std::wstring name;
    std::wstring kind;  // the skin kind: "Button", "Option", "MenuElement"...
    std::wstring text;  // as shown: a password edit's text is one '*' per character
    std::wstring tooltip;
    bool enabled;
    bool focused;
    // -1 when it does not apply; 0/1 for Option, CheckBox and list elements; the page of a TabLayout;
    // the selected index of a List or Combo (-1 for none).
    int selected;
    // Progress "40/100"; Edit and RichEdit the shown text; Combo its current text; empty otherwise.
    std::wstring value;
    RECT rect;  // the window's client coordinates
};

// The toolkit windows alive, in creation order.
DUILIB_API std::vector<WindowEntry> ListWindows();
// Every visible control of the window in layout order (pre-order); a hidden control hides what it holds.
// False when the window is not a toolkit window with controls.
DUILIB_API bool DumpWindow(HWND window, std::vector<ControlEntry>* out);
// As a person clicking it: a press and release on the control. Button: "click"; Option: "click" and
// selected (an option without group toggles); CheckBox: "click" and toggled; list element: selected
// and "itemclick"; MenuElement: "itemclick" and the menu closes.
DUILIB_API bool Click(HWND window, const std::wstring& control);
// Replaces the text of an editable Edit or RichEdit ("textchanged" once). False for other kinds and
// read-only edits.
DUILIB_API bool SetText(HWND window, const std::wstring& control, const std::wstring& text);
// Focuses the control, then types the text one character at a time (WM_CHAR through the window's
// message path, filters included).
DUILIB_API bool TypeText(HWND window, const std::wstring& control, const std::wstring& text);
// Focuses the control (an empty name: whatever has the focus) and presses and releases a key through the
// window's message path: "Return", "Escape", "Tab", "Back", "Delete", "Space", "Up", "Down", "Left",
// "Right", "Home", "End", "F1".."F12", a letter or digit, or a combination joined by "+" whose
// modifiers ("Ctrl", "Alt", "Shift") are held while the last key is pressed ("Ctrl+Alt+A"). The key
// state (GetKeyState) follows. Keys held with Alt alone arrive as WM_SYSKEYDOWN/WM_SYSKEYUP.
DUILIB_API bool PressKey(HWND window, const std::wstring& control, const std::wstring& key);
// One half of a key press, as a person holding or letting go of one key: focuses the control (an empty
// name: whatever has the focus) and sends the key's down (or up) message alone; the key state follows, so
// keys held by earlier calls count as held modifiers. `key` is one name of PressKey's ("Ctrl", "A"...).
DUILIB_API bool SendOneKey(HWND window, const std::wstring& control, const std::wstring& key, bool down);
// Presses a system-wide hot key ("Ctrl+Alt+A": modifiers, then one key) as the user would: the window
// that registered it (RegisterHotKey) gets WM_HOTKEY. False for a text that is not such a combination
// and when nobody registered it. No window needs the focus.
DUILIB_API bool PressHotKey(const std::wstring& key);
// List or Combo: selects the item ("itemselect"); TabLayout: shows the page ("tabselect").
DUILIB_API bool Select(HWND window, const std::wstring& control, int index);
// The pointer enters (or leaves) the control: menu elements "setfocus" ("killfocus"), controls with rich
// events "mouseenter" ("mouseleave").
DUILIB_API bool Hover(HWND window, const std::wstring& control, bool enter);
// What a picture of a window shows.
struct PictureInfo {
    int width = 0;
    int height = 0;
    // Characters of the window's texts that no installed font could draw (each would show as a box).
    int unknownGlyphs = 0;
    // Texts that did not fit their control and were cut with an ellipsis.
    int cutTexts = 0;
    // The rectangles (client coordinates) this picture redrew.
    std::vector<RECT> redrawn;
};
enum class Redraw {
    kChanged,  // only what changed since the last picture (as the screen is kept up to date)
    kAll,      // the whole window (what PictureInfo counts then covers every text)
};
// Brings the window's picture up to date (the layout, then what changed, or everything) without encoding
// it; what the redraw did goes to *info (null: not wanted). False as TakePicture.
DUILIB_API bool RedrawPicture(HWND window, Redraw redraw, PictureInfo* info = nullptr);
// The window as a person sees it now, as PNG bytes: drawn with or without a display. False when the
// window is gone or has no controls or no size (a hidden window is drawn all the same).
DUILIB_API bool TakePicture(HWND window, std::string* png, PictureInfo* info = nullptr,
                            Redraw redraw = Redraw::kAll);

// A web page shown in a window (a web control's, or a view hosted over a control).
struct PageEntry {
    std::wstring control;  // the smallest named visible control holding the page; empty for none
    std::string address;   // the page's texts come from outside: shown, never run or logged
    std::string title;
    bool loading;
    bool shown;
    RECT rect;  // the window's client coordinates
};
// The pages shown in the window, in the order they were made. False when the window is gone.
DUILIB_API bool ListPages(HWND window, std::vector<PageEntry>* out);
// Runs `script` in the main frame of the page the control holds (a web control, or the control a page is
// hosted over) and waits up to `limitMs` for it: true with the result as JSON text in *result ("" for
// undefined), false with *error (the script's error, or why it did not run). On the window's own thread
// the wait runs the thread's messages.
DUILIB_API bool RunScript(HWND window, const std::wstring& control, const std::string& script,
                          std::string* result, std::string* error, int limitMs = 30000);

// As the title-bar close box: clicks the window's "closebtn" when it has a visible, enabled one; else
// posts WM_CLOSE with IDCLOSE.
DUILIB_API bool CloseWindow(HWND window);

}  // namespace DuiLib::Automation
