/*
 * Implements the hosted-window control: each placing or visibility change goes first to the
 * toolkit's base control, then, when m_hWnd is set, is repeated on the native window.
 */
#include "client/browsermanager/WindowUI.h"

#include <cwchar>

#include "platform/winapi/Messages.h"
#include "platform/winapi/WindowGeometry.h"

CWindowUI::CWindowUI() = default;

CWindowUI::~CWindowUI() = default;

LPCTSTR CWindowUI::GetClass() const {
    return L"WindowUI";
}

LPVOID CWindowUI::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, DUI_CTR_WINDOWUI) == 0) {
        return this;
    }
    return CControlUI::GetInterface(name);
}

void CWindowUI::SetPos(RECT rc, bool needInvalidate) {
    CControlUI::SetPos(rc, needInvalidate);
    if (m_hWnd) {
        // The rectangle is read back from the base control rather than taken from rc, so the
        // window follows whatever position the toolkit stored.
        const RECT& pos = GetPos();
        SetWindowPos(m_hWnd, nullptr, pos.left, pos.top, pos.right - pos.left, pos.bottom - pos.top,
                     SWP_NOACTIVATE | SWP_NOZORDER);
    }
}

void CWindowUI::SetVisible(bool visible) {
    CControlUI::SetVisible(visible);
    if (m_hWnd) {
        ShowWindow(m_hWnd, visible ? SW_SHOWNORMAL : SW_HIDE);
    }
}

void CWindowUI::SetInternVisible(bool visible) {
    CControlUI::SetInternVisible(visible);
    if (m_hWnd) {
        ShowWindow(m_hWnd, visible ? SW_SHOWNORMAL : SW_HIDE);
    }
}
