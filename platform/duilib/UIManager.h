#pragma once
// CPaintManagerUI: the skin resource of the process (static part) and, per window, the window's tree of
// controls, its focus, timers, option groups, fonts, notifications and message filters.
//
// Static functions may be called from any thread, but they set process-wide state that windows read
// while they are built: set the resource up before the first window. A manager object belongs to its
// window's thread. Notifications are delivered synchronously, in the order the notifiers were added,
// on the window's thread.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/duilib/UIBase.h"
#include "platform/duilib/UIControl.h"

namespace DuiLib {

class CPaintManagerUI;
struct MenuCmd;
namespace detail {
class Canvas;
Canvas& CanvasOf(CPaintManagerUI& manager);
// A new menu record the manager keeps until DeletePtr or its own end (UIMenu.h).
MenuCmd* NewMenuRecord(CPaintManagerUI& manager);
}  // namespace detail

struct TNotifyUI {
    CDuiString sType;
    CDuiString sVirtualWnd;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse{0, 0};
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class INotifyUI {
public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

// Sees a window's messages before they are handled (AddPreMessageFilter: in the message loop, before
// dispatch; AddMessageFilter: at the start of the manager's handling). Setting bHandled stops them.
class IMessageFilterUI {
public:
    virtual ~IMessageFilterUI() = default;
    virtual LRESULT MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

// Resolves a control text by id for a window that wants to (the language texts otherwise).
class IQueryControlText {
public:
    virtual ~IQueryControlText() = default;
    virtual LPCTSTR QueryControlText(LPCTSTR id, LPCTSTR type) = 0;
};

// The drawing seam: a renderer attached with CPaintManagerUI::SetRenderer is asked to paint a window
// whenever its controls changed (after the layout pass), on the window's thread, in place of the
// toolkit's own drawing. Without one, the toolkit draws each window into its picture with cairo and pango
// (only what changed): at once for a window shown on a display, else when its picture is asked for.
class IRenderUI {
public:
    virtual ~IRenderUI() = default;
    virtual void Paint(HWND window, CControlUI* root) = 0;
};

struct TFontInfo {
    int id = -1;
    CDuiString sFontName;
    int iSize = 12;
    bool bBold = false;
    bool bUnderline = false;
    bool bItalic = false;
};

// What a picture name resolved to in the skin resource (no picture is decoded; PNG sizes are read from
// their header).
struct TImageInfo {
    CDuiString sPath;
    bool bExists = false;
    int nX = 0;
    int nY = 0;
};

typedef std::vector<CControlUI*> CStdPtrArray;

class DUILIB_API CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // --- The process's skin resource ------------------------------------------------------------
    static HINSTANCE GetInstance();
    static void SetInstance(HINSTANCE instance);
    // The program folder, native, with a trailing "/".
    static CDuiString GetInstancePath();
    static CDuiString GetCurrentPath();
    static void SetCurrentPath(LPCTSTR path);
    static HINSTANCE GetResourceDll();
    static void SetResourceDll(HINSTANCE instance);
    // The folder skin paths are relative to (the program folder until set); a trailing separator is added.
    static const CDuiString& GetResourcePath();
    static void SetResourcePath(LPCTSTR path);
    // A zip file (relative to the resource path unless absolute) from which skins and pictures are read
    // instead of the folder. Its entries are read once and cached. An empty name goes back to the folder.
    // An absolute path ("/...") is always a file of the disk, zip or not.
    static const CDuiString& GetResourceZip();
    static bool IsCachedResourceZip();
    static void SetResourceZip(LPCTSTR zipName, bool cachedResZip = false);
    // The zip's bytes (copied).
    static void SetResourceZip(LPVOID data, unsigned size);
    static int GetResourceType();
    static void SetResourceType(int type);
    // Reads a file of the skin resource (path with "\" or "/", relative to the resource). False when it
    // is missing or the zip cannot be read.
    static bool ReadResourceFile(LPCTSTR path, std::string* bytes);
    static bool ResourceFileExists(LPCTSTR path);
    // Runs the calling thread's message loop until WM_QUIT, with the pre-translation filters.
    static void MessageLoop();
    // The pre-translation filters of the message's window and its parents; true when one handled it.
    static bool TranslateMessage(const LPMSG msg);
    // Forgets the resource settings and the cached zip.
    static void Term();
    static void SetRenderer(IRenderUI* renderer);
    static IRenderUI* GetRenderer();

    // --- One window ------------------------------------------------------------------------------
    void Init(HWND window, LPCTSTR name = nullptr);
    HWND GetPaintWindow() const;
    HDC GetPaintDC() const;
    LPCTSTR GetName() const;
    POINT GetMousePos() const;
    SIZE GetClientSize() const;
    SIZE GetInitSize();
    void SetInitSize(int cx, int cy);
    RECT& GetSizeBox();
    void SetSizeBox(RECT& rc);
    RECT& GetCaptionRect();
    void SetCaptionRect(RECT& rc);
    SIZE GetRoundCorner() const;
    void SetRoundCorner(int cx, int cy);
    SIZE GetMinInfo() const;
    void SetMinInfo(int cx, int cy);
    SIZE GetMaxInfo() const;
    void SetMaxInfo(int cx, int cy);
    void SetTransparent(int opacity);
    void SetBackgroundTransparent(bool transparent);
    // A Window attribute of the skin that has no setter above, or null.
    LPCTSTR GetWindowAttribute(LPCTSTR name) const;
    void SetWindowAttribute(LPCTSTR name, LPCTSTR value);

    // Fonts of the window's texts, by id (sizes in pixels).
    void AddFont(int id, LPCTSTR name, int size, bool bold, bool underline, bool italic, bool isDefault);
    TFontInfo* GetDefaultFontInfo();
    TFontInfo* GetFontInfo(int id);
    void SetDefaultFont(LPCTSTR name, int size, bool bold, bool underline, bool italic);

    // Pictures: whether a name exists in the skin resource, and its size (cached). Drawing decodes each
    // picture once per skin resource.
    const TImageInfo* GetImage(LPCTSTR bitmap);
    const TImageInfo* GetImageEx(LPCTSTR bitmap);
    void RemoveImage(LPCTSTR bitmap);
    void RemoveAllImages();
    // Forgets the sizes kept here and every decoded picture, so that files written anew are read again.
    void ReloadSharedImages();

    // Attributes applied to every control of a kind before its own ("Default" elements).
    void AddDefaultAttributeList(LPCTSTR controlName, LPCTSTR attributes);
    LPCTSTR GetDefaultAttributeList(LPCTSTR controlName) const;

    // Takes the root of the window's controls over (the previous one is deleted).
    bool AttachDialog(CControlUI* root);
    bool InitControls(CControlUI* control, CControlUI* parent = nullptr);
    // Forgets every reference the window keeps to the control and what it holds (focus, hover, timers,
    // option groups), before it leaves the window.
    void ReapObjects(CControlUI* control);
    // Deletes the control (already out of the tree) from the message loop, after the event being handled.
    void AddDelayedCleanup(CControlUI* control);
    CControlUI* GetRoot() const;
    // The first control of that name (pre-order) or null. Every lookup by name ignores case, as skins
    // and the code that reads them do not always spell a name alike ("bCloseBtn", "bclosebtn").
    CControlUI* FindControl(LPCTSTR name) const;
    // The top-most visible, enabled control at the point (client coordinates).
    CControlUI* FindControl(POINT pt) const;
    CControlUI* FindSubControlByPoint(CControlUI* parent, POINT pt) const;
    // The parent itself or the first control below it of that name (case ignored), or null.
    CControlUI* FindSubControlByName(CControlUI* parent, LPCTSTR name) const;
    CControlUI* FindSubControlByClass(CControlUI* parent, LPCTSTR className, int index = 0);

    CControlUI* GetFocus() const;
    // Moves the keyboard focus to the control (null: no control), notifying "killfocus" to the old one
    // and "setfocus" to the new one; the window takes the keyboard focus too when focusWnd.
    void SetFocus(CControlUI* control, bool focusWnd = true);
    void SetFocusNeeded(CControlUI* control);
    bool SetNextTabControl(bool forward = true);

    // Timers of a control: UIEVENT_TIMER to the control, whose default is the "timer" notification
    // (wParam the id). The control's timers end when it is removed from the window.
    bool SetTimer(CControlUI* control, UINT timerId, UINT elapse);
    bool KillTimer(CControlUI* control, UINT timerId);
    void KillTimer(CControlUI* control);
    void RemoveAllTimers();

    void SetCapture();
    void ReleaseCapture();
    bool IsCaptured();

    bool AddNotifier(INotifyUI* notifier);
    bool RemoveNotifier(INotifyUI* notifier);
    // Synchronous unless async: then it is delivered from the window's message loop (dropped when the
    // sender is gone by then).
    void SendNotify(TNotifyUI& msg, bool async = false);
    void SendNotify(CControlUI* control, LPCTSTR type, WPARAM wParam = 0, LPARAM lParam = 0,
                    bool async = false);

    bool AddPreMessageFilter(IMessageFilterUI* filter);
    bool RemovePreMessageFilter(IMessageFilterUI* filter);
    bool AddMessageFilter(IMessageFilterUI* filter);
    bool RemoveMessageFilter(IMessageFilterUI* filter);
    bool PreMessageHandler(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // The manager's handling of a window message (layout on WM_SIZE, mouse, keys, focus, timers, the
    // end of the window); true when it handled the message.
    bool MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    bool AddOptionGroup(LPCTSTR groupName, CControlUI* control);
    CStdPtrArray* GetOptionGroup(LPCTSTR groupName);
    void RemoveOptionGroup(LPCTSTR groupName, CControlUI* control);
    void RemoveAllOptionGroups();

    // Asks for a repaint of the whole window (or of `rc`), done from the window's message loop.
    void Invalidate();
    void Invalidate(RECT& rc);
    void NeedUpdate();
    bool IsUpdateNeeded() const;
    // Lays the controls out now if anything changed since the last pass.
    void UpdateLayout();

    // The manager of a window of the process (only on that window's thread), or null.
    static CPaintManagerUI* FromWindow(HWND window);

    // Frees a record the toolkit posted to this manager's window (the MenuCmd of WM_MENUCLICK). A
    // pointer the manager did not hand out is left alone (logged); records never freed go with the
    // manager.
    void DeletePtr(void* ptr);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    friend class CControlUI;
    friend detail::Canvas& detail::CanvasOf(CPaintManagerUI& manager);
    friend MenuCmd* detail::NewMenuRecord(CPaintManagerUI& manager);
};

}  // namespace DuiLib
