/*
 * WindowImplBase builds a window from its skin on WM_CREATE. It attaches the skin to the paint
 * manager, registers itself as that manager's pre-message filter and notifier, fits the skin's
 * size to the monitor's work area, calls InitWindow and posts the init message. HandleMessage
 * routes each message first to HandleCustomMessage, then to one of the virtual On* handlers, then
 * to the caption double-click check, the paint manager and the base window procedure. The default
 * On* handlers mark a message unhandled, so it falls through to the paint manager unless a
 * subclass handles it. Maximise and restore are done here so that the window keeps to the work
 * area.
 */
#include "platform/duilib/WinImplBase.h"

#include <algorithm>

#include "platform/duilib/Internal.h"
#include "platform/winapi/Desktop.h"
#include "platform/winapi/Paths.h"

namespace DuiLib {

// A thin forward to the toolkit's internal dismissal hook.
void CloseOnOutsidePress(HWND window) {
    detail::DismissOnOutsidePress(window);
}

WindowImplBase::WindowImplBase() = default;

WindowImplBase::~WindowImplBase() {
    // Drops the registrations OnCreate made, so that the paint manager holds no pointer to this
    // object once it is destroyed.
    m_pm.RemovePreMessageFilter(this);
    m_pm.RemoveNotifier(this);
}

void WindowImplBase::OnFinalMessage(HWND) {
    // Unregisters at the window's last message, before a subclass may delete itself there.
    m_pm.RemovePreMessageFilter(this);
    m_pm.RemoveNotifier(this);
}

void WindowImplBase::Notify(TNotifyUI& msg) {
    // Only "click" notifications are acted on; every other type is ignored here.
    if (msg.sType == DUI_MSGTYPE_CLICK) {
        OnClick(msg);
    }
}

void WindowImplBase::OnClick(TNotifyUI& msg) {
    // A notification without a sender is ignored. Names are compared exactly, so a differently
    // named button gets no default action.
    if (!msg.pSender) {
        return;
    }
    const CDuiString name = msg.pSender->GetName();
    if (name == L"closebtn") {
        Close(IDCLOSE);
    } else if (name == L"minbtn") {
        // These buttons go through WM_SYSCOMMAND, so OnSysCommand, or a subclass's override of it,
        // decides how the window changes.
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (name == L"maxbtn") {
        SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    } else if (name == L"restorebtn") {
        SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    }
}

// The three resource queries below return fixed defaults; building the skin in OnCreate does not
// call them.
UILIB_RESOURCETYPE WindowImplBase::GetResourceType() const {
    return UILIB_FILE;
}

LPCTSTR WindowImplBase::GetResourceID() const {
    return L"";
}

CDuiString WindowImplBase::GetZIPFileName() const {
    return CDuiString();
}

LRESULT WindowImplBase::MessageHandler(UINT message, WPARAM wParam, LPARAM, bool& bHandled) {
    // The pre-filter looks only at WM_KEYDOWN; a nonzero result from ResponseDefaultKeyEvent
    // consumes the key before normal dispatch.
    if (message == WM_KEYDOWN && ResponseDefaultKeyEvent(wParam)) {
        bHandled = true;
        return TRUE;
    }
    return FALSE;
}

LRESULT WindowImplBase::ResponseDefaultKeyEvent(WPARAM) {
    return FALSE;
}

CControlUI* WindowImplBase::CreateControl(LPCTSTR) {
    return nullptr;
}

LPCTSTR WindowImplBase::QueryControlText(LPCTSTR, LPCTSTR) {
    return nullptr;
}

// The default On* handlers clear bHandled, so HandleMessage passes the message on to the caption
// check, the paint manager and the base window procedure.
LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnNcActivate(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnNcCalcSize(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnNcPaint(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnNcHitTest(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnGetMinMaxInfo(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnMouseWheel(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnMouseHover(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnChar(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnSysCommand(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    bHandled = TRUE;
    HWND window = m_hWnd;
    // The low four bits of wParam are used by the system, so they are masked off before the
    // command is compared.
    switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            // Close goes through WM_CLOSE, so the OnClose path runs as for any close request.
            SendMessage(WM_CLOSE, 0, 0);
            return 0;
        case SC_MINIMIZE:
            ::ShowWindow(window, SW_MINIMIZE);
            return 0;
        case SC_MAXIMIZE: {
            // A window that is already maximised is left as it is.
            if (IsZoomed(window)) {
                return 0;
            }
            // Maximised first, so that the window keeps its normal rectangle for the restore.
            ::ShowWindow(window, SW_SHOWMAXIMIZED);
            // A maximised window covers its monitor's work area.
            const RECT area = detail::WorkAreaOf(window);
            // The window takes the whole work area: for an area of (0, 0, 1920, 1040) it is placed
            // at 0, 0 at 1920 by 1040.
            SetWindowPos(window, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case SC_RESTORE: {
            WINDOWPLACEMENT placement{};
            placement.length = sizeof placement;
            // Both are read before SW_RESTORE, which changes whether the window is zoomed.
            const bool wasZoomed = IsZoomed(window) != FALSE;
            const bool placed = GetWindowPlacement(window, &placement) != FALSE;
            ::ShowWindow(window, SW_RESTORE);
            if (wasZoomed && placed) {
                // Back to the normal rectangle, as far as it fits in the work area.
                const RECT& normal = placement.rcNormalPosition;
                const RECT area = detail::WorkAreaOf(window);
                const SIZE size = detail::FitSize(SIZE{normal.right - normal.left, normal.bottom - normal.top},
                                                  m_pm.GetMinInfo(), area);
                // Keeps the fitted window inside the area: in an area from 0 to 1920 with a width
                // of 800 and normal.left at 1500, x becomes min(1500, 1120) = 1120. y is clamped
                // the same way.
                const LONG x = std::max(area.left, std::min(normal.left, area.right - size.cx));
                const LONG y = std::max(area.top, std::min(normal.top, area.bottom - size.cy));
                SetWindowPos(window, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return 0;
        }
        default:
            // Other commands are left for the paint manager and the base window procedure.
            bHandled = FALSE;
            return 0;
    }
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = TRUE;
    // The paint manager is set up for this window before the builder uses it to make controls.
    m_pm.Init(m_hWnd);
    m_pm.AddPreMessageFilter(this);

    CDuiString skin = GetSkinFolder();
    const CDuiString file = GetSkinFile();
    // Adds a "/" only when the folder lacks a separator: "skins" and "main.xml" give
    // "skins/main.xml", while an empty folder leaves the file name alone.
    if (!skin.IsEmpty() && !winapi::IsPathSeparator(skin[skin.GetLength() - 1])) {
        skin += L"/";
    }
    skin += file;
    CDialogBuilder builder;
    // The window itself is the builder's callback, so custom kinds named in the skin reach
    // CreateControl.
    CControlUI* root = builder.Create(skin.GetData(), nullptr, this, &m_pm);
    if (!root) {
        detail::Log().error("window {}: the skin {} could not be built", detail::Utf8(GetWindowClassName()),
                            detail::Utf8(skin.Str()));
        // Returning -1 from WM_CREATE makes the window's creation fail.
        return -1;
    }
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    // The skin's size is a wish: the window fits in its monitor's work area (keeping the skin's minimum).
    const SIZE wish = m_pm.GetInitSize();
    // A skin that gives no positive size in both directions keeps the window's size; SWP_NOMOVE
    // keeps its position either way.
    if (wish.cx > 0 && wish.cy > 0) {
        const SIZE size = detail::FitSize(wish, m_pm.GetMinInfo(), detail::WorkAreaOf(m_hWnd));
        SetWindowPos(m_hWnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Layout runs after the final size is set, so that InitWindow sees controls in their places.
    m_pm.UpdateLayout();
    InitWindow();
    // Posted, not sent, so the init message arrives through the message loop after creation has
    // returned.
    PostMessage(detail::WindowInitMessage(), 0, 0);
    return 0;
}

LRESULT WindowImplBase::OnKeyDown(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnKillFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnSetFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnLButtonUp(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnMouseMove(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    BOOL handled = FALSE;
    // A custom handler that sets handled ends the message here, before any default handling.
    LRESULT result = HandleCustomMessage(message, wParam, lParam, handled);
    if (handled) {
        return result;
    }
    // Starts as handled; an On* handler clears it to pass the message on, and the default case
    // clears it for messages not listed.
    handled = TRUE;
    switch (message) {
        case WM_CREATE:
            result = OnCreate(message, wParam, lParam, handled);
            break;
        case WM_CLOSE:
            result = OnClose(message, wParam, lParam, handled);
            break;
        case WM_DESTROY:
            result = OnDestroy(message, wParam, lParam, handled);
            break;
        case WM_NCACTIVATE:
            result = OnNcActivate(message, wParam, lParam, handled);
            break;
        case WM_NCCALCSIZE:
            result = OnNcCalcSize(message, wParam, lParam, handled);
            break;
        case WM_NCPAINT:
            result = OnNcPaint(message, wParam, lParam, handled);
            break;
        case WM_NCHITTEST:
            result = OnNcHitTest(message, wParam, lParam, handled);
            break;
        case WM_GETMINMAXINFO:
            result = OnGetMinMaxInfo(message, wParam, lParam, handled);
            break;
        case WM_MOUSEWHEEL:
            result = OnMouseWheel(message, wParam, lParam, handled);
            break;
        case WM_SIZE:
            result = OnSize(message, wParam, lParam, handled);
            break;
        case WM_CHAR:
            result = OnChar(message, wParam, lParam, handled);
            break;
        case WM_SYSCOMMAND:
            result = OnSysCommand(message, wParam, lParam, handled);
            break;
        case WM_KEYDOWN:
            result = OnKeyDown(message, wParam, lParam, handled);
            break;
        case WM_KILLFOCUS:
            result = OnKillFocus(message, wParam, lParam, handled);
            break;
        case WM_SETFOCUS:
            result = OnSetFocus(message, wParam, lParam, handled);
            break;
        case WM_LBUTTONUP:
            result = OnLButtonUp(message, wParam, lParam, handled);
            break;
        case WM_LBUTTONDOWN:
            result = OnLButtonDown(message, wParam, lParam, handled);
            break;
        case WM_MOUSEMOVE:
            result = OnMouseMove(message, wParam, lParam, handled);
            break;
        case WM_MOUSEHOVER:
            result = OnMouseHover(message, wParam, lParam, handled);
            break;
        default:
            handled = FALSE;
            break;
    }
    if (handled) {
        return result;
    }
    // Only a double-click left unhandled by the On* handlers reaches the caption check.
    if (message == WM_LBUTTONDBLCLK && OnCaptionDoubleClick(lParam)) {
        return 0;
    }
    // The paint manager then gets the message; only what it leaves goes to the base procedure.
    if (m_pm.MessageHandler(message, wParam, lParam, result)) {
        return result;
    }
    return CWindowWnd::HandleMessage(message, wParam, lParam);
}

bool WindowImplBase::OnCaptionDoubleClick(LPARAM lParam) {
    // A double-click on the bare caption of a window that can be maximised maximises or restores it, as
    // the desktop's own captions do; the caption's buttons and fields keep their clicks.
    if (!(GetStyle() & WS_MAXIMIZEBOX)) {
        return false;
    }
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    const SIZE client = m_pm.GetClientSize();
    const RECT& caption = m_pm.GetCaptionRect();
    // The caption rectangle's right value is a distance from the client's right edge, while its
    // other values are coordinates: in a client 800 wide with caption.right at 100, x must be
    // below 700.
    if (pt.x < caption.left || pt.x >= client.cx - caption.right || pt.y < caption.top ||
        pt.y >= caption.bottom) {
        return false;
    }
    CControlUI* control = m_pm.FindControl(pt);
    // A control with a tab stop or its own cursor flag takes the press as its own click.
    if (control && (control->GetControlFlags() & (UIFLAG_TABSTOP | UIFLAG_SETCURSOR)) != 0) {
        return false;
    }
    // The sent command is handled by OnSysCommand, which fits the window to the work area.
    SendMessage(WM_SYSCOMMAND, IsZoomed(m_hWnd) ? SC_RESTORE : SC_MAXIMIZE, 0);
    return true;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    // The default hook handles nothing, so every message goes on to the switch in HandleMessage.
    bHandled = FALSE;
    return 0;
}

LONG WindowImplBase::GetStyle() {
    // Returns 0 before the window exists, so OnCaptionDoubleClick finds no WS_MAXIMIZEBOX.
    return m_hWnd ? static_cast<LONG>(GetWindowLongPtrW(m_hWnd, GWL_STYLE)) : 0;
}

}  // namespace DuiLib
