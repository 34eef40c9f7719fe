/*
 * Makes a horizontal layout act like a button. A press sends a left-button-down notification, and
 * a release sends a click followed by a left-button-up one. The pointer entering or leaving
 * toggles a hot state that chooses the background paint. A shared flag is cleared in the
 * destructor and copied at the start of DoEvent, which lets the event code notice that a
 * notification handler destroyed the control before it touches the object again.
 */
#include "client/app/ClickHorizontalLayoutUI.h"

#include "client/app/HoverColorControl.h"

using namespace DuiLib;

namespace {
constexpr wchar_t kLeftButtonDown[] = L"leftbuttondown";
constexpr wchar_t kLeftButtonUp[] = L"leftbuttonup";
}  // namespace

CClickHorizontalLayoutUI::CClickHorizontalLayoutUI() = default;

// Any DoEvent still on the stack holds its own copy of the flag and sees false.
CClickHorizontalLayoutUI::~CClickHorizontalLayoutUI() {
    *m_alive = false;
}

CControlUI* CClickHorizontalLayoutUI::CreateControl() {
    return new CClickHorizontalLayoutUI();
}

LPCTSTR CClickHorizontalLayoutUI::GetClass() const {
    return L"ClickHorizontalLayoutUI";
}

LPVOID CClickHorizontalLayoutUI::GetInterface(LPCTSTR name) {
    // Compared without regard to case; other names go to the base layout.
    if (name != nullptr && wcscasecmp(name, L"ClickHorizontalLayout") == 0) {
        return this;
    }
    return CHorizontalLayoutUI::GetInterface(name);
}

void CClickHorizontalLayoutUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    // "cursor" is read by the base, which knows the same cursor names.
    CDuiString passOn;
    hover_control::ReadHotColor(name, value, &m_dwHotBkColor, &passOn);
    // The base receives passOn, not the original value.
    CHorizontalLayoutUI::SetAttribute(name, passOn.GetData());
}

void CClickHorizontalLayoutUI::DoEvent(TEventUI& event) {
    // A local copy of the shared pointer keeps the flag alive even if a notification deletes this
    // object.
    const std::shared_ptr<bool> alive = m_alive;
    switch (event.Type) {
        case UIEVENT_BUTTONDOWN:
            if (IsEnabled() && m_pManager != nullptr) {
                m_pManager->SendNotify(this, kLeftButtonDown);
            }
            break;
        case UIEVENT_BUTTONUP:
            if (m_pManager != nullptr) {
                // The click goes out on every release, enabled or not, unlike the press
                // notification.
                m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
                // The click may have taken the control out of its window (or deleted it).
                if (*alive && m_pManager != nullptr) {
                    m_pManager->SendNotify(this, kLeftButtonUp);
                }
            }
            break;
        case UIEVENT_MOUSEMOVE:
            hover_control::ShowCursor(GetCursor());
            // Returns before the base so it cannot replace the cursor just shown.
            return;
        case UIEVENT_SETCURSOR:
            // Kept from the base, which would set the cursor back.
            return;
        case UIEVENT_MOUSEENTER:
            if (IsEnabled()) {
                m_uButtonState |= UISTATE_HOT;
                Invalidate();
            }
            break;
        case UIEVENT_MOUSELEAVE:
            if (IsEnabled()) {
                m_uButtonState &= ~UISTATE_HOT;
                Invalidate();
            }
            break;
        default:
            break;
    }
    // Skips the base entirely once the control was destroyed during a notification.
    if (*alive) {
        CHorizontalLayoutUI::DoEvent(event);
    }
}

void CClickHorizontalLayoutUI::PaintBkColor(HDC dc) {
    if (!hover_control::PaintHoverColor(*this, dc, (m_uButtonState & UISTATE_HOT) != 0,
                                        (m_uButtonState & UISTATE_PUSHED) != 0, m_dwHotBkColor,
                                        m_dwPushedBkColor)) {
        // The base paints the background only when the hover helper painted nothing.
        CHorizontalLayoutUI::PaintBkColor(dc);
    }
}
