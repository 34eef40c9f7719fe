#pragma once
// CToolBarWindow: the game tool bar of the main window, a child window hosted by its "gametool" control
// (ToolBarWindow.xml) over play pages. Its buttons ask the parent (the main window) for the sub-account
// window (WM_SMALL_NUMBER_LOGIN), the screenshot program (WM_CAPTURE_SCREEN), full screen
// (WM_TOGGLE_FULL_SCREEN) and the play page's mute (WM_GAME_TOOL_SOUND), and clear the browser cache through
// the cache cleaner, which ends the client. Its sound buttons show what the main window tells of the page
// (ShowSoundMuted), never a guess of their own. While the main window is in full screen the bar is five
// pixels high and a mouse move over it shows the exit-full-screen button of the message box facade.
//
// The main window creates it once, as its child; the window deletes itself in OnFinalMessage, so it goes
// with its parent. UI thread only.

#include <string>

#include "commlib/FacadeBase.h"
#include "platform/duilib/UIlib.h"

class CToolBarWindow : public DuiLib::WindowImplBase {
public:
    // `parent` is the root facade (not owned).
    explicit CToolBarWindow(CFacadeBase* parent);

    // Makes a bar as a child of `window` (caption "ToolBarWindow") and shows it; null, with nothing left
    // over, when it cannot be made.
    static CToolBarWindow* CreateChildOf(HWND window, CFacadeBase* parent);

    LPCTSTR GetWindowClassName() const override;  // "CToolBarWindow"
    void OnFinalMessage(HWND window) override;
    void InitWindow() override;
    DuiLib::CDuiString GetSkinFile() override;
    // WM_MOUSEMOVE in full screen shows the exit-full-screen button; every message then goes on.
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    DuiLib::CDuiString GetSkinFolder() override;
    void Notify(DuiLib::TNotifyUI& msg) override;

    // The main window entered (true) or left full screen: the flag, and which of "fullscreenbtn" and
    // "exitfullbtn" shows.
    void SetFullScreen(bool fullScreen);
    bool IsFullScreen() const { return m_bFullScreen; }
    // Whether the play page is muted: "closevoicebtn" (unmute) shows when it is, "openvoicebtn" (mute) when
    // it is not.
    void ShowSoundMuted(bool muted);

protected:
    ~CToolBarWindow() override;

private:
    DuiLib::CControlUI* Find(const wchar_t* name);
    void ClearCache();
    HWND Parent() const;

    CFacadeBase* m_pParent;
    bool m_bFullScreen = false;
    DuiLib::CControlUI* m_pOpenVoiceBtn = nullptr;
    DuiLib::CControlUI* m_pCloseVoiceBtn = nullptr;
    DuiLib::CControlUI* m_pFullScreenBtn = nullptr;
    DuiLib::CControlUI* m_pExitFullBtn = nullptr;
    // Set while CreateChildOf runs: the destructor clears it, which tells that the window freed the object.
    bool* m_pAlive = nullptr;
};
