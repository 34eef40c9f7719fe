/*
 * Helpers shared by the client's custom controls: SetAttribute passes each attribute through
 * ReadHotColor before the base sees it, mouse moves call ShowCursor, and PaintBkColor calls
 * PaintHoverColor, whose false return leaves the painting to the base.
 */
#include "client/app/HoverColorControl.h"

#include <cwchar>

#include "platform/duilib/UIRender.h"
#include "platform/winapi/WindowGeometry.h"

namespace hover_control {

bool ReadHotColor(LPCTSTR name, LPCTSTR value, DWORD* hotColor, DuiLib::CDuiString* passOn) {
    *passOn = value;
    if (name == nullptr || value == nullptr || wcscasecmp(name, L"hotbkcolor") != 0) {
        return false;
    }
    LPCTSTR digits = *value == L'#' ? value + 1 : value;
    *hotColor = static_cast<DWORD>(std::wcstoul(digits, nullptr, 16));
    *passOn = digits;
    return true;
}

void ShowCursor(WORD cursor) {
    ::SetCursor(::LoadCursorW(nullptr, cursor != 0 ? MAKEINTRESOURCEW(cursor) : IDC_ARROW));
}

bool PaintHoverColor(DuiLib::CControlUI& control, HDC dc, bool hot, bool pushed, DWORD hotColor,
                     DWORD pushedColor) {
    if (!hot && !pushed) {
        return false;
    }
    const DWORD color = pushed ? pushedColor : hotColor;
    // A colour of 0 counts as unset, so the base paints the background even while the control is
    // hot or pushed.
    if (color == 0) {
        return false;
    }
    DuiLib::CRenderEngine::DrawColor(dc, control.GetPos(), control.GetAdjustColor(color));
    return true;
}

}  // namespace hover_control
