#pragma once
// WindowImplBase: a toolkit window built from a skin file, the base of the client's windows.
//
// Life of a window: Create -> WM_CREATE builds the skin GetSkinFolder() + GetSkinFile() (texts "%[id]"
// resolved through CResourceManager, custom kinds through CreateControl), sizes the window to the skin's
// "size", calls InitWindow, and posts itself "windowinit" (delivered from the message loop, like a first
// paint). A skin that cannot be built makes Create return NULL (logged). Messages go to
// HandleCustomMessage first; what it leaves unhandled goes to the handlers below and the paint manager.
// Close -> WM_CLOSE -> OnClose -> the window is destroyed -> OnFinalMessage (a subclass may delete
// itself there). The window's thread only.

#include "platform/duilib/UIBase.h"
#include "platform/duilib/UIDlgBuilder.h"
#include "platform/duilib/UIManager.h"

namespace DuiLib {

class DUILIB_API WindowImplBase : public CWindowWnd,
                                  public INotifyUI,
                                  public IMessageFilterUI,
                                  public IDialogBuilderCallback {
public:
    WindowImplBase();
    ~WindowImplBase() override;

    virtual void InitWindow() {}
    void OnFinalMessage(HWND window) override;
    // The default handling: "click" on "closebtn" closes the window (Close(IDCLOSE)); "minbtn",
    // "maxbtn" and "restorebtn" minimise, maximise and restore it.
    void Notify(TNotifyUI& msg) override;

    virtual void OnClick(TNotifyUI& msg);

    virtual CDuiString GetSkinFolder() = 0;
    virtual CDuiString GetSkinFile() = 0;
    LPCTSTR GetWindowClassName() const override = 0;
    // Which resource the skin comes from; the process's resource settings decide here (see
    // CPaintManagerUI::SetResourceZip), so these are kept for the client's code only.
    virtual UILIB_RESOURCETYPE GetResourceType() const;
    virtual LPCTSTR GetResourceID() const;
    virtual CDuiString GetZIPFileName() const;

    // Pre-translation filter of the window's messages (in the message loop): WM_KEYDOWN goes to
    // ResponseDefaultKeyEvent.
    LRESULT MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    // True when the key was handled; the default handles none.
    virtual LRESULT ResponseDefaultKeyEvent(WPARAM wParam);

    // Custom kinds of the skin; null by default.
    CControlUI* CreateControl(LPCTSTR className) override;
    virtual LPCTSTR QueryControlText(LPCTSTR id, LPCTSTR type);

    virtual LRESULT OnClose(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnDestroy(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnNcActivate(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnNcCalcSize(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnNcPaint(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnNcHitTest(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnGetMinMaxInfo(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnMouseWheel(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnMouseHover(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnSize(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnChar(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnSysCommand(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnCreate(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnKeyDown(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnKillFocus(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnSetFocus(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnLButtonDown(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnLButtonUp(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnMouseMove(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Before the handlers above; bHandled TRUE stops the message there.
    virtual LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LONG GetStyle();

protected:
    CPaintManagerUI m_pm;

private:
    // A double-click at a point of the client area (lParam): true when it was on the bare caption of a
    // window with WS_MAXIMIZEBOX, which it then maximised or restored (WM_SYSCOMMAND).
    bool OnCaptionDoubleClick(LPARAM lParam);
};

// A pop-up of the program's own (a balloon, a drop-down) that goes when the person presses elsewhere: on
// the desktop a press outside it, on another window of the program or outside the program, sends it
// WM_KILLFOCUS as losing the focus would (menus do this by themselves). Without a desktop it changes
// nothing: moving the focus (SetFocus) still sends WM_KILLFOCUS. The window's thread, after Create.
DUILIB_API void CloseOnOutsidePress(HWND window);

}  // namespace DuiLib
