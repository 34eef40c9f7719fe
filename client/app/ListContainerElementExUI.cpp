#include "client/app/ListContainerElementExUI.h"

#include "client/app/HoverColorControl.h"

using namespace DuiLib;

CListContainerElementExUI::CListContainerElementExUI() {
    SetRichEvent(true);
}

CControlUI* CListContainerElementExUI::CreateControl() {
    return new CListContainerElementExUI();
}

LPCTSTR CListContainerElementExUI::GetClass() const {
    return L"ListContainerElementExUI";
}

LPVOID CListContainerElementExUI::GetInterface(LPCTSTR name) {
    if (name != nullptr && wcscasecmp(name, L"ListContainerElementEx") == 0) {
        return this;
    }
    return CListContainerElementUI::GetInterface(name);
}

void CListContainerElementExUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    // "cursor" is read by the base, which knows the same cursor names.
    CDuiString passOn;
    hover_control::ReadHotColor(name, value, &m_dwHotBkColor, &passOn);
    CListContainerElementUI::SetAttribute(name, passOn.GetData());
}

void CListContainerElementExUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_MOUSEMOVE) {
        hover_control::ShowCursor(GetCursor());
        return;
    }
    if (event.Type == UIEVENT_SETCURSOR) {
        return;
    }
    CListContainerElementUI::DoEvent(event);
}

void CListContainerElementExUI::PaintBkColor(HDC dc) {
    // The element is hot while the pointer is on it and it is enabled (the list element's own tracking).
    if (!hover_control::PaintHoverColor(*this, dc, m_bHot, false, m_dwHotBkColor, m_dwPushedBkColor)) {
        CListContainerElementUI::PaintBkColor(dc);
    }
}
