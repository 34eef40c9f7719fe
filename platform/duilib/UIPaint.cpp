// How each common control, list element and combo draws itself (the Paint* steps), with CRenderEngine.
#include <algorithm>

#include "platform/duilib/Canvas.h"
#include "platform/duilib/Internal.h"
#include "platform/duilib/UICommonControls.h"
#include "platform/duilib/UIList.h"
#include "platform/duilib/UIManager.h"
#include "platform/duilib/UIRender.h"

namespace DuiLib {

namespace {

// The toolkit's text colour when a skin gives none.
constexpr DWORD kDefaultTextColor = 0xFF000000;
// The marked part of an edited text, over either a light or a dark field.
constexpr DWORD kSelectionColor = 0x803875D7;
// A disabled control's text, when the skin gives no colour for it: the text colour at half strength.
DWORD Dimmed(DWORD color) {
    // Halves only the alpha byte and keeps the red, green and blue bytes: the default 0xFF000000
    // becomes 0x7F000000, the same black at about half opacity.
    return (((color >> 24) / 2) << 24) | (color & 0xFFFFFF);
}

// Moves each edge inward by the matching side of `by`. When the insets are wider or taller than
// the rectangle, right and bottom are clamped to left and top, so the result is empty rather than
// inverted. For example, {0,0,10,10} shrunk by {6,0,6,0} gives left 6 and right 4, which is
// clamped to 6.
RECT Shrink(const RECT& rc, const RECT& by) {
    RECT out{rc.left + by.left, rc.top + by.top, rc.right - by.right, rc.bottom - by.bottom};
    out.right = std::max(out.right, out.left);
    out.bottom = std::max(out.bottom, out.top);
    return out;
}

// Null when the control has no such attribute. Otherwise the pointer refers to the string held in
// the map, so it stays valid only while that map entry does.
LPCTSTR ImageOf(const std::map<CDuiString, CDuiString>& images, LPCTSTR attribute) {
    auto it = images.find(attribute);
    return it == images.end() ? nullptr : it->second.GetData();
}

// Draws the first of the attributes that names a picture; false when none does.
bool DrawFirst(HDC dc, CPaintManagerUI* manager, const RECT& item, const RECT& paint,
               const std::map<CDuiString, CDuiString>& images, std::initializer_list<LPCTSTR> attributes) {
    // The order of `attributes` is the fallback order. A named picture that DrawImageString fails
    // to draw moves on to the next attribute rather than ending the search.
    for (LPCTSTR attribute : attributes) {
        if (LPCTSTR image = ImageOf(images, attribute)) {
            if (CRenderEngine::DrawImageString(dc, manager, item, paint, image)) {
                return true;
            }
        }
    }
    return false;
}

// A zero colour counts as "not given by the skin" and becomes opaque black.
DWORD OrDefault(DWORD color) {
    return color != 0 ? color : kDefaultTextColor;
}

// The colour comes from a custom attribute of the list owner, read through dynamic_cast. It is 0
// when the owner is not a control or lacks the attribute, and callers treat 0 as "fall back".
DWORD OwnerColor(IListOwnerUI* owner, LPCTSTR attribute) {
    auto* control = dynamic_cast<CControlUI*>(owner);
    LPCTSTR value = control ? control->GetCustomAttribute(attribute) : nullptr;
    return value ? ParseColor(value) : 0;
}

}  // namespace

// --- Labels and buttons ----------------------------------------------------------------------------

void CLabelUI::PaintText(HDC dc) {
    if (m_sText.IsEmpty()) {
        return;
    }
    // A disabled label uses its own disabled colour if the skin set one; otherwise it uses the
    // normal text colour dimmed.
    DWORD color = OrDefault(m_dwTextColor);
    if (!IsEnabled()) {
        color = m_dwDisabledTextColor != 0 ? m_dwDisabledTextColor : Dimmed(color);
    }
    const RECT rc = Shrink(m_rcItem, m_rcTextPadding);
    if (m_bShowHtml) {
        CRenderEngine::DrawHtmlText(dc, m_pManager, rc, m_sText, color, m_iFont, m_uTextStyle);
    } else {
        CRenderEngine::DrawText(dc, m_pManager, rc, m_sText, color, m_iFont, m_uTextStyle);
    }
}

// The checks go in priority order: disabled, then pushed, then hot, then focused. A state whose
// colour is 0 falls through to the next check. For example, a button that is both pushed and hot,
// with no pushed colour but a hot colour, draws in the hot colour.
DWORD CButtonUI::StateTextColor() {
    if (!IsEnabled()) {
        return m_dwDisabledTextColor != 0 ? m_dwDisabledTextColor : Dimmed(OrDefault(m_dwTextColor));
    }
    if ((m_uButtonState & UISTATE_PUSHED) && m_dwPushedTextColor != 0) {
        return m_dwPushedTextColor;
    }
    if ((m_uButtonState & UISTATE_HOT) && m_dwHotTextColor != 0) {
        return m_dwHotTextColor;
    }
    if ((m_uButtonState & UISTATE_FOCUSED) && m_dwFocusedTextColor != 0) {
        return m_dwFocusedTextColor;
    }
    return OrDefault(m_dwTextColor);
}

void CButtonUI::PaintStatusImage(HDC dc) {
    const bool hot = (m_uButtonState & UISTATE_HOT) != 0;
    // The hot background colour is painted first, so any state picture drawn below covers it.
    if (hot && IsEnabled() && m_dwHotBkColor != 0) {
        CRenderEngine::DrawColor(dc, m_rcItem, GetAdjustColor(m_dwHotBkColor));
    }
    // Each state falls back to "normalimage" when its own picture is missing or fails to draw.
    if (!IsEnabled()) {
        DrawFirst(dc, m_pManager, m_rcItem, m_rcPaint, m_images, {L"disabledimage", L"normalimage"});
    } else if (m_uButtonState & UISTATE_PUSHED) {
        DrawFirst(dc, m_pManager, m_rcItem, m_rcPaint, m_images,
                  {L"pushedimage", L"hotimage", L"normalimage"});
    } else if (hot) {
        DrawFirst(dc, m_pManager, m_rcItem, m_rcPaint, m_images, {L"hotimage", L"normalimage"});
    } else if (m_uButtonState & UISTATE_FOCUSED) {
        DrawFirst(dc, m_pManager, m_rcItem, m_rcPaint, m_images, {L"focusedimage", L"normalimage"});
    } else {
        DrawFirst(dc, m_pManager, m_rcItem, m_rcPaint, m_images, {L"normalimage"});
    }
    // The fore picture is a second layer over the state picture. Its hot variant is used only
    // while the button is enabled and hot.
    if (hot && IsEnabled()) {
        DrawFirst(dc, m_pManager, m_rcItem, m_rcPaint, m_images, {L"hotforeimage", L"foreimage"});
    } else {
        DrawFirst(dc, m_pManager, m_rcItem, m_rcPaint, m_images, {L"foreimage"});
    }
}

void CButtonUI::PaintText(HDC dc) {
    if (m_sText.IsEmpty()) {
        return;
    }
    const RECT rc = Shrink(m_rcItem, m_rcTextPadding);
    const DWORD color = StateTextColor();
    if (m_bShowHtml) {
        CRenderEngine::DrawHtmlText(dc, m_pManager, rc, m_sText, color, m_iFont, m_uTextStyle);
    } else {
        CRenderEngine::DrawText(dc, m_pManager, rc, m_sText, color, m_iFont, m_uTextStyle);
    }
}

DWORD COptionUI::StateTextColor() {
    // The selected colour wins only while the option is enabled. A disabled selected option takes
    // the button's disabled colour.
    if (m_bSelected && IsEnabled() && m_dwSelectedTextColor != 0) {
        return m_dwSelectedTextColor;
    }
    return CButtonUI::StateTextColor();
}

void COptionUI::PaintStatusImage(HDC dc) {
    // When no selected picture draws, the whole button painting runs as well, including its hot
    // background colour over the selected background colour.
    if (!m_bSelected) {
        CButtonUI::PaintStatusImage(dc);
        return;
    }
    if (m_dwSelectedBkColor != 0) {
        CRenderEngine::DrawColor(dc, m_rcItem, GetAdjustColor(m_dwSelectedBkColor));
    }
    // Hot counts only while enabled, matching the button's own rule.
    const bool hot = (m_uButtonState & UISTATE_HOT) != 0 && IsEnabled();
    const bool drawn = hot ? DrawFirst(dc, m_pManager, m_rcItem, m_rcPaint, m_images,
                                       {L"selectedhotimage", L"selectedimage"})
                           : DrawFirst(dc, m_pManager, m_rcItem, m_rcPaint, m_images, {L"selectedimage"});
    if (!drawn) {
        CButtonUI::PaintStatusImage(dc);
    }
}

// --- Edits -----------------------------------------------------------------------------------------

void CEditUI::PaintStatusImage(HDC dc) {
    if (!IsEnabled()) {
        DrawFirst(dc, m_pManager, m_rcItem, m_rcPaint, m_images, {L"disabledimage", L"normalimage"});
    } else if (IsFocused()) {
        DrawFirst(dc, m_pManager, m_rcItem, m_rcPaint, m_images, {L"focusedimage", L"normalimage"});
    } else {
        DrawFirst(dc, m_pManager, m_rcItem, m_rcPaint, m_images, {L"normalimage"});
    }
}

void CEditUI::PaintText(HDC dc) {
    const RECT rc = Shrink(m_rcItem, m_rcTextPadding);
    const CDuiString shown = GetShownText();
    // An edit always draws on one line, whatever text style the skin gave.
    const UINT style = (m_uTextStyle | DT_SINGLELINE) & ~static_cast<UINT>(DT_WORDBREAK);
    // An empty text resets the scroll, and the hint shows only while unfocused. The code then
    // continues, so a focused empty field still gets its caret below.
    if (shown.IsEmpty()) {
        m_edit.scrollX = 0;
        if (!IsFocused() && !m_sTipValue.IsEmpty()) {
            CRenderEngine::DrawText(dc, m_pManager, rc, m_sTipValue, m_dwTipValueColor, m_iFont, style);
        }
    }
    const bool editing = IsFocused() && IsEnabled();
    // An enabled but unfocused field also takes this path and draws in the normal text colour.
    if (!shown.IsEmpty() && !editing) {
        // At rest the text reads from its start (ending in an ellipsis when it is longer than the field).
        m_edit.scrollX = 0;
        DWORD color = OrDefault(m_dwTextColor);
        if (!IsEnabled()) {
            color = m_dwDisabledTextColor != 0 ? m_dwDisabledTextColor : Dimmed(color);
        }
        CRenderEngine::DrawText(dc, m_pManager, rc, shown, color, m_iFont, style);
        return;
    }
    // Reached only for an empty field that is not being edited, after any hint was drawn.
    if (!editing) {
        return;
    }
    // While it is edited the text scrolls so that the caret stays in view, and the selection is marked.
    const std::wstring text = shown.Str();
    // Returns the pixel width of the first `index` characters, with `index` clamped to [0, text
    // length]. Each call measures the whole prefix again.
    const auto xOf = [&](long index) {
        const long at = std::max(0L, std::min<long>(index, static_cast<long>(text.size())));
        return static_cast<int>(
            CRenderEngine::GetTextSize(m_pManager, text.substr(0, static_cast<size_t>(at)).c_str(), m_iFont).cx);
    };
    // Two pixels are kept back for the caret, and the width is never below 1, so the scroll
    // arithmetic holds for a collapsed field.
    const int width = std::max<int>(1, rc.right - rc.left - 2);
    // The caret sits at whichever end of the selection `caretAtStart` names.
    const int caretX = xOf(m_edit.caretAtStart ? m_edit.selStart : m_edit.selEnd);
    const int textWidth = xOf(static_cast<long>(text.size()));
    int& scroll = m_edit.scrollX;
    // The view scrolls just enough to show the caret. With width 100, scroll 0 and the caret at
    // 250, the scroll becomes 150. If the caret then moves back to 120, which is below 150, the
    // scroll becomes 120.
    if (caretX - scroll > width) {
        scroll = caretX - width;
    } else if (caretX < scroll) {
        scroll = caretX;
    }
    // No empty room is left on the right while text is scrolled out on the left.
    scroll = std::max(0, std::min(scroll, std::max(0, textWidth - width)));
    // One line's height, measured on "Ag", centres the selection band and the caret vertically in
    // the field.
    const SIZE line = CRenderEngine::GetTextSize(m_pManager, L"Ag", m_iFont);
    const LONG top = rc.top + std::max<LONG>(0, ((rc.bottom - rc.top) - line.cy) / 2);
    const LONG bottom = std::min(rc.bottom, top + line.cy);
    if (m_edit.selStart != m_edit.selEnd) {
        // The band is clipped to the field's left and right edges and widened by one pixel on the
        // right, level with the caret's offset.
        const LONG left = std::max(rc.left, static_cast<LONG>(rc.left + xOf(m_edit.selStart) - scroll));
        const LONG right = std::min(rc.right, static_cast<LONG>(rc.left + xOf(m_edit.selEnd) - scroll + 1));
        CRenderEngine::DrawColor(dc, RECT{left, top, right, bottom}, kSelectionColor);
    }
    if (!text.empty()) {
        CRenderEngine::DrawScrolledText(dc, m_pManager, rc, shown, OrDefault(m_dwTextColor), m_iFont, style,
                                        scroll);
    }
    // A read-only field is drawn with its selection but without a caret. The caret's x is kept one
    // pixel inside the right edge.
    if (!m_edit.readOnly) {
        const LONG x = std::min(static_cast<LONG>(rc.left + caretX - scroll + 1), rc.right - 1);
        CRenderEngine::DrawLine(dc, RECT{x, top, x, bottom}, 1, OrDefault(m_dwTextColor));
    }
}

void CRichEditUI::PaintText(HDC dc) {
    const CDuiString shown = GetShownText();
    // The text area is the item rectangle less the inset, then less the text padding.
    const RECT rc = Shrink(Shrink(m_rcItem, m_rcInset), m_rcTextPadding);
    UINT style = DT_TOP | DT_LEFT;
    // Text wraps when the control is multi-line or word-wrapped, and stays on one line otherwise.
    style |= m_edit.multiLine || m_bWordWrap ? DT_WORDBREAK : DT_SINGLELINE;
    if (shown.IsEmpty()) {
        if (!IsFocused() && !m_sTipValue.IsEmpty()) {
            CRenderEngine::DrawText(dc, m_pManager, rc, m_sTipValue, 0xFFBAC0C5, m_iFont, style);
        }
        return;
    }
    // A disabled rich edit dims its text colour and does not look at a disabled text colour.
    CRenderEngine::DrawText(dc, m_pManager, rc, shown,
                            IsEnabled() ? OrDefault(m_dwTextColor) : Dimmed(OrDefault(m_dwTextColor)),
                            m_iFont, style);
}

// --- Progress --------------------------------------------------------------------------------------

void CProgressUI::PaintStatusImage(HDC dc) {
    const int range = m_nMax - m_nMin;
    // An empty or reversed range draws nothing, which also avoids dividing by zero.
    if (range <= 0) {
        return;
    }
    RECT filled = m_rcItem;
    // With min 0, max 200, value 50 and a bar 400 wide, the share is 0.25 and the fill ends 100
    // pixels right of the left edge. A vertical bar fills upward from its bottom edge.
    const double share = static_cast<double>(m_nValue - m_nMin) / range;
    if (m_bHorizontal) {
        filled.right = m_rcItem.left + static_cast<LONG>((m_rcItem.right - m_rcItem.left) * share + 0.5);
    } else {
        filled.top = m_rcItem.bottom - static_cast<LONG>((m_rcItem.bottom - m_rcItem.top) * share + 0.5);
    }
    if (filled.right <= filled.left || filled.bottom <= filled.top) {
        return;
    }
    // The fill is intersected with the area being repainted, and nothing is drawn when they do not
    // overlap.
    RECT clip{std::max(filled.left, m_rcPaint.left), std::max(filled.top, m_rcPaint.top),
              std::min(filled.right, m_rcPaint.right), std::min(filled.bottom, m_rcPaint.bottom)};
    if (clip.right <= clip.left || clip.bottom <= clip.top) {
        return;
    }
    if (LPCTSTR image = ImageOf(m_images, L"foreimage")) {
        // The picture spans the whole bar; the value uncovers its part.
        CRenderEngine::DrawImageString(dc, m_pManager, m_rcItem, clip, image);
    } else if (LPCTSTR color = GetCustomAttribute(L"forecolor")) {
        // The colour fills the unclipped fill rectangle, unlike the picture, which is limited to
        // the clip.
        CRenderEngine::DrawColor(dc, filled, ParseColor(color));
    }
}

// --- List elements ---------------------------------------------------------------------------------

void CListItemBase::TrackHot(const TEventUI& event) {
    // Only enter and leave change the hot flag. Entering makes the element hot only when it is
    // enabled, and each change repaints it.
    if (event.Type != UIEVENT_MOUSEENTER && event.Type != UIEVENT_MOUSELEAVE) {
        return;
    }
    m_bHot = event.Type == UIEVENT_MOUSEENTER && m_pElement->IsEnabled();
    m_pElement->Invalidate();
}

DWORD CListItemBase::ItemBkColor() const {
    // A disabled element uses only the disabled colour. When that is absent the result is 0, and
    // the element draws its own background.
    if (!m_pElement->IsEnabled()) {
        return OwnerColor(m_pOwner, L"itemdisabledbkcolor");
    }
    if (m_bSelected) {
        if (DWORD color = OwnerColor(m_pOwner, L"itemselectedbkcolor")) {
            return color;
        }
    }
    if (m_bHot) {
        // A menu marks the element under the pointer as a list marks its selection.
        if (DWORD color = OwnerColor(m_pOwner, L"itemhotbkcolor")) {
            return color;
        }
        // For a menu element with no hot colour, the hot element takes the selected colour.
        if (m_pElement->GetInterface(DUI_CTR_MENUELEMENT)) {
            return OwnerColor(m_pOwner, L"itemselectedbkcolor");
        }
    }
    // A result of 0 tells PaintBkColor to draw the element's own background.
    return OwnerColor(m_pOwner, L"itembkcolor");
}

DWORD CListItemBase::ItemTextColor() const {
    if (!m_pElement->IsEnabled()) {
        if (DWORD color = OwnerColor(m_pOwner, L"itemdisabledtextcolor")) {
            return color;
        }
    } else if (m_bSelected) {
        if (DWORD color = OwnerColor(m_pOwner, L"itemselectedtextcolor")) {
            return color;
        }
    } else if (m_bHot) {
        if (DWORD color = OwnerColor(m_pOwner, L"itemhottextcolor")) {
            return color;
        }
    }
    // When no state colour applies, the owner's item colour is used, then the element's own text
    // colour, then black.
    const DWORD color = OwnerColor(m_pOwner, L"itemtextcolor");
    return color != 0 ? color : OrDefault(m_pElement->GetTextColor());
}

RECT CListItemBase::ItemTextPadding() const {
    auto* control = dynamic_cast<CControlUI*>(m_pOwner);
    LPCTSTR value = control ? control->GetCustomAttribute(L"itemtextpadding") : nullptr;
    RECT rc{0, 0, 0, 0};
    // A value that ParseRect rejects is read as one number and used as the left padding only.
    // Anything unreadable gives 0.
    if (value && !ParseRect(value, &rc)) {
        rc = RECT{static_cast<LONG>(std::wcstol(value, nullptr, 10)), 0, 0, 0};
    }
    return rc;
}

int CListItemBase::ItemFont() const {
    auto* control = dynamic_cast<CControlUI*>(m_pOwner);
    LPCTSTR value = control ? control->GetCustomAttribute(L"itemfont") : nullptr;
    // -1 when the owner sets no "itemfont".
    return value ? static_cast<int>(std::wcstol(value, nullptr, 10)) : -1;
}

void CListElementUI::PaintBkColor(HDC dc) {
    if (DWORD color = ItemBkColor()) {
        CRenderEngine::DrawColor(dc, m_rcItem, color);
    } else {
        CControlUI::PaintBkColor(dc);
    }
}

void CListLabelElementUI::PaintText(HDC dc) {
    if (m_sText.IsEmpty()) {
        return;
    }
    // List label text is always drawn on one line, centred vertically. Its colour, font and
    // padding come from the owner list.
    CRenderEngine::DrawText(dc, m_pManager, Shrink(m_rcItem, ItemTextPadding()), m_sText, ItemTextColor(),
                            ItemFont(), DT_SINGLELINE | DT_VCENTER);
}

void CListContainerElementUI::PaintBkColor(HDC dc) {
    if (DWORD color = ItemBkColor()) {
        CRenderEngine::DrawColor(dc, m_rcItem, color);
    } else {
        CContainerUI::PaintBkColor(dc);
    }
}

// --- Combo -----------------------------------------------------------------------------------------

void CComboUI::PaintStatusImage(HDC dc) {
    // The state pictures go in priority order: disabled, focused, hot, normal. A focused combo
    // shows its focused picture even while hot.
    if (!IsEnabled()) {
        DrawFirst(dc, m_pManager, m_rcItem, m_rcPaint, m_images, {L"disabledimage", L"normalimage"});
    } else if (IsFocused()) {
        DrawFirst(dc, m_pManager, m_rcItem, m_rcPaint, m_images, {L"focusedimage", L"normalimage"});
    } else if (m_bHot) {
        DrawFirst(dc, m_pManager, m_rcItem, m_rcPaint, m_images, {L"hotimage", L"normalimage"});
    } else {
        DrawFirst(dc, m_pManager, m_rcItem, m_rcPaint, m_images, {L"normalimage"});
    }
}

void CComboUI::PaintText(HDC dc) {
    const CDuiString text = GetText();
    if (text.IsEmpty()) {
        return;
    }
    // The font id comes from the custom "font" attribute read as a number, and is -1 when that
    // attribute is absent.
    LPCTSTR font = GetCustomAttribute(L"font");
    const DWORD color = OrDefault(m_dwTextColor);
    // A disabled combo dims its text colour. It does not look at a disabled text colour.
    CRenderEngine::DrawText(
        dc, m_pManager, Shrink(m_rcItem, m_rcTextPadding), text, IsEnabled() ? color : Dimmed(color),
        font ? static_cast<int>(std::wcstol(font, nullptr, 10)) : -1, DT_SINGLELINE | DT_VCENTER);
}

}  // namespace DuiLib
