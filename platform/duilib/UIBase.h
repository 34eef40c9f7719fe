#pragma once
// Basic types of the window toolkit: texts, points, rectangles, sizes, resource names, kinds of
// controls and notifications, and CWindowWnd, the toolkit's window over the message runtime.
//
// Threads: a CWindowWnd and everything in it belong to the thread that created its window; other
// threads post to it (PostMessage) or go through Automation.h. The value types may be used anywhere.

#include <cstdarg>
#include <string>

#include "platform/duilib/DuiExport.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/WinTypes.h"
#include "platform/winapi/WindowGeometry.h"

typedef wchar_t TCHAR;
typedef const wchar_t* LPCTSTR;
typedef wchar_t* LPTSTR;
#ifndef _T
#define _T(x) L##x
#endif

namespace DuiLib {

// Kinds of controls, as skin elements and GetInterface names.
#define DUI_CTR_CONTROL (L"Control")
#define DUI_CTR_CONTAINER (L"Container")
#define DUI_CTR_VERTICALLAYOUT (L"VerticalLayout")
#define DUI_CTR_HORIZONTALLAYOUT (L"HorizontalLayout")
#define DUI_CTR_TABLAYOUT (L"TabLayout")
#define DUI_CTR_LABEL (L"Label")
#define DUI_CTR_TEXT (L"Text")
#define DUI_CTR_BUTTON (L"Button")
#define DUI_CTR_OPTION (L"Option")
#define DUI_CTR_CHECKBOX (L"CheckBox")
#define DUI_CTR_EDIT (L"Edit")
#define DUI_CTR_RICHEDIT (L"RichEdit")
#define DUI_CTR_PROGRESS (L"Progress")
#define DUI_CTR_SCROLLBAR (L"ScrollBar")
#define DUI_CTR_LIST (L"List")
#define DUI_CTR_LISTHEADER (L"ListHeader")
#define DUI_CTR_LISTHEADERITEM (L"ListHeaderItem")
#define DUI_CTR_LISTITEM (L"ListItem")
#define DUI_CTR_LISTLABELELEMENT (L"ListLabelElement")
#define DUI_CTR_LISTCONTAINERELEMENT (L"ListContainerElement")
#define DUI_CTR_COMBO (L"Combo")
#define DUI_CTR_MENU (L"Menu")
#define DUI_CTR_MENUELEMENT (L"MenuElement")
#define DUI_CTR_NATIVECONTROL (L"NativeControl")

// Notification types (TNotifyUI::sType).
#define DUI_MSGTYPE_CLICK (L"click")
#define DUI_MSGTYPE_SELECTCHANGED (L"selectchanged")
#define DUI_MSGTYPE_SETFOCUS (L"setfocus")
#define DUI_MSGTYPE_KILLFOCUS (L"killfocus")
#define DUI_MSGTYPE_RETURN (L"return")
#define DUI_MSGTYPE_TEXTCHANGED (L"textchanged")
#define DUI_MSGTYPE_ITEMSELECT (L"itemselect")
#define DUI_MSGTYPE_ITEMCLICK (L"itemclick")
#define DUI_MSGTYPE_ITEMACTIVATE (L"itemactivate")
#define DUI_MSGTYPE_TABSELECT (L"tabselect")
#define DUI_MSGTYPE_WINDOWINIT (L"windowinit")
#define DUI_MSGTYPE_TIMER (L"timer")
#define DUI_MSGTYPE_MENU (L"menu")
#define DUI_MSGTYPE_LINK (L"link")
#define DUI_MSGTYPE_MOUSEENTER (L"mouseenter")
#define DUI_MSGTYPE_MOUSELEAVE (L"mouseleave")
#define DUI_MSGTYPE_VALUECHANGED (L"valuechanged")

// Where skins and pictures come from (CPaintManagerUI::SetResourceType). A zip is used whenever one was
// set with SetResourceZip; otherwise files under the resource path.
enum UILIB_RESOURCETYPE {
    UILIB_FILE = 1,
    UILIB_ZIP,
    UILIB_RESOURCE,
    UILIB_ZIPRESOURCE,
};

// A wide text with the toolkit's operations. Format takes printf-style formats with the client's
// platform's meaning: a wide text argument is %s, a narrow one %hs (winapi::ToLibraryWideFormat).
class DUILIB_API CDuiString {
public:
    CDuiString() = default;
    CDuiString(TCHAR ch);
    CDuiString(LPCTSTR text, int length = -1);
    CDuiString(const std::wstring& text);
    CDuiString(const CDuiString&) = default;
    CDuiString(CDuiString&&) noexcept = default;
    CDuiString& operator=(const CDuiString&) = default;
    CDuiString& operator=(CDuiString&&) noexcept = default;
    ~CDuiString() = default;

    void Empty();
    int GetLength() const;
    bool IsEmpty() const;
    TCHAR GetAt(int index) const;
    void Append(LPCTSTR text);
    void Assign(LPCTSTR text, int length = -1);
    LPCTSTR GetData() const;
    const std::wstring& Str() const { return m_text; }
    void SetAt(int index, TCHAR ch);
    operator LPCTSTR() const;

    TCHAR operator[](int index) const;
    CDuiString& operator=(LPCTSTR text);
    CDuiString& operator=(const std::wstring& text);
    CDuiString& operator=(TCHAR ch);
    CDuiString operator+(const CDuiString& other) const;
    CDuiString operator+(LPCTSTR text) const;
    CDuiString& operator+=(const CDuiString& other);
    CDuiString& operator+=(LPCTSTR text);
    CDuiString& operator+=(TCHAR ch);

    bool operator==(LPCTSTR text) const;
    bool operator!=(LPCTSTR text) const;
    bool operator<=(LPCTSTR text) const;
    bool operator<(LPCTSTR text) const;
    bool operator>=(LPCTSTR text) const;
    bool operator>(LPCTSTR text) const;
    bool operator==(const CDuiString& other) const;
    bool operator!=(const CDuiString& other) const;
    bool operator<(const CDuiString& other) const;

    int Compare(LPCTSTR text) const;
    int CompareNoCase(LPCTSTR text) const;
    void MakeUpper();
    void MakeLower();

    CDuiString Left(int length) const;
    CDuiString Mid(int start, int length = -1) const;
    CDuiString Right(int length) const;

    // Index of the first match at or after `start`, or -1.
    int Find(TCHAR ch, int start = 0) const;
    int Find(LPCTSTR text, int start = 0) const;
    int ReverseFind(TCHAR ch) const;
    // Replaces every occurrence; returns how many.
    int Replace(LPCTSTR from, LPCTSTR to);

    // Replaces the text; returns its length (-1 and an empty text when the format fails).
    int Format(LPCTSTR format, ...);
    int SmallFormat(LPCTSTR format, ...);

private:
    int FormatList(LPCTSTR format, va_list args);
    std::wstring m_text;
};

class DUILIB_API CDuiPoint : public POINT {
public:
    CDuiPoint();
    CDuiPoint(const POINT& src);
    CDuiPoint(int x, int y);
    CDuiPoint(LPARAM lParam);
};

class DUILIB_API CDuiSize : public SIZE {
public:
    CDuiSize();
    CDuiSize(const SIZE& src);
    CDuiSize(const RECT rc);
    CDuiSize(int cx, int cy);
};

class DUILIB_API CDuiRect : public RECT {
public:
    CDuiRect();
    CDuiRect(const RECT& src);
    CDuiRect(int left, int top, int right, int bottom);

    int GetWidth() const;
    int GetHeight() const;
    void Empty();
    bool IsNull() const;
    void Join(const RECT& rc);
    void ResetOffset();
    void Normalize();
    void Offset(int cx, int cy);
    void Inflate(int cx, int cy);
    void Deflate(int cx, int cy);
    void Union(CDuiRect& rc);
};

// A resource named by text or by number (MAKEINTRESOURCE form).
class DUILIB_API STRINGorID {
public:
    STRINGorID(LPCTSTR name) : m_lpstr(name) {}
    STRINGorID(UINT id) : m_lpstr(MAKEINTRESOURCEW(id)) {}
    LPCTSTR m_lpstr;
};

// A toolkit window: a window of the message runtime whose procedure is HandleMessage.
//
// Create registers the class GetWindowClassName names (once per process) and creates the window on the
// calling thread, which then owns it. When the window is destroyed (and only when its creation
// succeeded), OnFinalMessage is called last, after WM_NCDESTROY: a subclass may delete itself there.
class DUILIB_API CWindowWnd {
public:
    CWindowWnd();
    virtual ~CWindowWnd();
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const;
    operator HWND() const;

    bool RegisterWindowClass();

    // NULL when the window could not be created (the reason is logged); OnFinalMessage is then not
    // called, so the object stays the caller's.
    HWND Create(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle, const RECT rc, HMENU menu = nullptr);
    HWND Create(HWND parent, LPCTSTR name, DWORD style, DWORD exStyle, int x = CW_USEDEFAULT,
                int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT, HMENU menu = nullptr);
    HWND CreateDuiWindow(HWND parent, LPCTSTR name, DWORD style = 0, DWORD exStyle = 0);

    // Shows (with the keyboard focus when takeFocus) or hides the window.
    void ShowWindow(bool show = true, bool takeFocus = true);
    // Shows the window with the focus and runs a message loop on the calling thread (the window's)
    // until the window is destroyed. The owner (GW_OWNER) is disabled meanwhile and enabled again
    // before the window goes; messages sent and posted to any window of the thread keep being handled;
    // modal loops nest. Returns the value given to the last Close (or WM_CLOSE's wParam); -1 when
    // there is no window. A WM_QUIT ends the loop and is posted again for the loop outside.
    UINT ShowModal();
    // Posts WM_CLOSE with `ret`; the window closes when it handles it.
    void Close(UINT ret = IDOK);
    // Over the owner when it is visible and not minimised, else over the desktop; kept on the desktop.
    void CenterWindow();
    // Keeps the icon id (there is no icon to show).
    void SetIcon(UINT resourceId);
    // Resizes the client area; -1 keeps that dimension.
    void ResizeClient(int cx = -1, int cy = -1);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    virtual LPCTSTR GetWindowClassName() const = 0;
    virtual UINT GetClassStyle() const;
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void OnFinalMessage(HWND window);

    static LRESULT CALLBACK __WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // The value the modal loop returns; set from WM_CLOSE's wParam.
    UINT GetModalResult() const { return m_modalResult; }
    bool IsModal() const { return m_modal; }

protected:
    HWND m_hWnd = nullptr;
    UINT m_iconId = 0;

private:
    UINT m_modalResult = 0;
    bool m_modal = false;
    bool m_creating = false;
    bool m_createFailed = false;
};

}  // namespace DuiLib
