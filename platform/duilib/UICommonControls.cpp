/*
 * Implements the common controls: labels, link-aware text, buttons, options and checkboxes,
 * single-line and rich edits, progress bars, and a host for a native window. Both edits share the
 * text model in the anonymous namespace. EditDoEvent passes each key or character through
 * EditEvent, which changes a CTextEditState (text, ordered selection ends, caret side, limits).
 * The result then decides whether the control's own text is copied, repainted or notified. Options
 * with a group name register with the paint manager's option group, and selecting one deselects
 * the others. Markup reaches every control through a SetAttribute chain that falls back to the
 * base class.
 */
#include "platform/duilib/UICommonControls.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "platform/duilib/Internal.h"
#include "platform/duilib/UIManager.h"

namespace DuiLib {

namespace {

using detail::Is;

// Inclusive of the edges, so that an empty rectangle still holds its own corner (a control the layout
// gave no room can be clicked by the automation).
bool Inside(const RECT& rc, POINT pt) {
    // With rc.left 0 and rc.right 10, both x = 0 and x = 10 count as inside, so a release on the
    // far edge of a button still activates it.
    return pt.x >= rc.left && pt.x <= rc.right && pt.y >= rc.top && pt.y <= rc.bottom;
}

int ToInt(LPCTSTR value) {
    // Parses base 10 and ignores trailing text, so "12px" gives 12 and text that isn't a number
    // gives 0; value must not be null.
    return static_cast<int>(std::wcstol(value, nullptr, 10));
}

// --- Text editing shared by the edits ---

enum class EditResult { kNone, kChanged, kMoved, kReturn };

void ClampSelection(CTextEditState& state) {
    // Keeps 0 <= selStart <= selEnd <= length; for a length of 5, selStart 7 and selEnd 2 become 5
    // and 2, then swap to 2 and 5; caretAtStart is left as it was.
    const long length = static_cast<long>(state.text.GetLength());
    state.selStart = std::max(0L, std::min(state.selStart, length));
    state.selEnd = std::max(0L, std::min(state.selEnd, length));
    if (state.selStart > state.selEnd) {
        std::swap(state.selStart, state.selEnd);
    }
}

long Caret(const CTextEditState& state) {
    // The selection is stored as ordered ends, and caretAtStart says which of them is the caret.
    return state.caretAtStart ? state.selStart : state.selEnd;
}

// Moves the caret to `to`; with `extend` the selection's other end stays where it was, else the selection
// collapses at the caret.
void MoveCaret(CTextEditState& state, long to, bool extend) {
    const long length = static_cast<long>(state.text.GetLength());
    to = std::max(0L, std::min(to, length));
    // The anchor is the end opposite the caret. From 2..5 with the caret at 5, extending to 3
    // gives 2..3 with the caret at the end; extending again to 1 gives 1..2 and flips caretAtStart
    // to true.
    const long anchor = extend ? (state.caretAtStart ? state.selEnd : state.selStart) : to;
    state.selStart = std::min(anchor, to);
    state.selEnd = std::max(anchor, to);
    state.caretAtStart = to < anchor;
}

// Replaces the selection (or inserts at the caret when nothing is selected) with `text`, within the limit.
bool ReplaceSelection(CTextEditState& state, const std::wstring& text) {
    // Clamped first so that the substring arithmetic below stays inside the string.
    ClampSelection(state);
    std::wstring current = state.text.Str();
    const long start = state.selStart;
    const long end = state.selEnd;
    std::wstring insert = text;
    // kept is the number of characters that survive the replacement.
    const size_t kept = current.size() - static_cast<size_t>(end - start);
    // A maxChar of 0 means no limit. With maxChar 10, a 9-character text and an empty selection,
    // inserting "abc" keeps only "a". If the text is already longer than the limit (set through
    // SetText), the insertion becomes empty.
    if (state.maxChar > 0 && kept + insert.size() > state.maxChar) {
        insert.resize(state.maxChar > kept ? state.maxChar - kept : 0);
    }
    // An empty insertion over a non-empty selection still deletes it, which is how Cut and Delete
    // use this; only "nothing in, nothing out" reports no change.
    if (insert.empty() && start == end) {
        return false;
    }
    current.replace(static_cast<size_t>(start), static_cast<size_t>(end - start), insert);
    state.text = current;
    // The selection collapses after the inserted text, so typing continues from there.
    state.selStart = state.selEnd = start + static_cast<long>(insert.size());
    state.caretAtStart = false;
    return true;
}

std::wstring SelectedText(const CTextEditState& state) {
    // Clamps its own copies and leaves the state untouched, so it is usable on a const state.
    const std::wstring text = state.text.Str();
    const long length = static_cast<long>(text.size());
    const long start = std::max(0L, std::min(state.selStart, length));
    const long end = std::max(start, std::min(state.selEnd, length));
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

// Turns one CHAR or KEYDOWN event into an edit of state; window is used only for the clipboard.
EditResult EditEvent(CTextEditState& state, const TEventUI& event, HWND window) {
    if (event.Type == UIEVENT_CHAR) {
        const wchar_t ch = event.chKey;
        // Characters below space and DEL are dropped; Backspace and Enter take effect through
        // their KEYDOWN below instead.
        if (state.readOnly || ch < 0x20 || ch == 0x7F) {
            return EditResult::kNone;
        }
        // Only digit characters pass, so a minus sign or a decimal point is refused too.
        if (state.numberOnly && !std::iswdigit(static_cast<wint_t>(ch))) {
            return EditResult::kNone;
        }
        // kNone here also covers a character refused because maxChar is reached.
        return ReplaceSelection(state, std::wstring(1, ch)) ? EditResult::kChanged : EditResult::kNone;
    }
    if (event.Type != UIEVENT_KEYDOWN) {
        return EditResult::kNone;
    }
    const bool shift = (event.wKeyState & detail::kKeyShift) != 0;
    // Ctrl with Alt is another key (AltGr on many keyboards), not an edit's shortcut.
    const bool ctrl = (event.wKeyState & detail::kKeyControl) != 0 && GetKeyState(VK_MENU) >= 0;
    // The positions below index into the text, so they are brought into range first.
    ClampSelection(state);
    if (ctrl) {
        switch (event.chKey) {
            case 'A':
                // Ctrl+A selects everything with the caret at the end; only a repaint is needed.
                state.selStart = 0;
                state.selEnd = static_cast<long>(state.text.GetLength());
                state.caretAtStart = false;
                return EditResult::kMoved;
            case 'C':
            case 'X': {
                // A password is never handed out.
                if (state.passwordMode || state.selStart == state.selEnd) {
                    return EditResult::kNone;
                }
                detail::CopyToClipboard(window, SelectedText(state));
                // Copy leaves the text alone, and in a read-only edit Cut acts as Copy.
                if (event.chKey == 'C' || state.readOnly) {
                    return EditResult::kNone;
                }
                return ReplaceSelection(state, L"") ? EditResult::kChanged : EditResult::kNone;
            }
            case 'V':
                // The text comes back as typed characters, which replace the selection.
                if (!state.readOnly) {
                    detail::PasteFromClipboard(window);
                }
                // No change is reported here; each pasted character reports its own.
                return EditResult::kNone;
            default:
                // Other Ctrl keys fall through to the navigation keys, so Ctrl+Left moves like
                // Left.
                break;
        }
    }
    switch (event.chKey) {
        case VK_LEFT:
        case VK_RIGHT: {
            const bool left = event.chKey == VK_LEFT;
            // From a selection 2..5 with the caret at 5, Left without Shift collapses to 2, while
            // Shift+Left gives 2..4.
            long to = Caret(state) + (left ? -1 : 1);
            if (!shift && state.selStart != state.selEnd) {
                // Without Shift an arrow first ends the selection on its side.
                to = left ? state.selStart : state.selEnd;
            }
            MoveCaret(state, to, shift);
            return EditResult::kMoved;
        }
        case VK_HOME:
        // There is no line model, so Up and Down jump to the ends of the text like Home and End,
        // even in multi-line text.
        case VK_UP:
            MoveCaret(state, 0, shift);
            return EditResult::kMoved;
        case VK_END:
        case VK_DOWN:
            MoveCaret(state, static_cast<long>(state.text.GetLength()), shift);
            return EditResult::kMoved;
        case VK_RETURN:
            // Enter inserts a newline only in a multi-line edit that wants returns; elsewhere
            // kReturn makes the caller send "return". A read-only multi-line edit that wants
            // returns reports nothing.
            if (state.multiLine && state.wantReturn) {
                if (state.readOnly) {
                    return EditResult::kNone;
                }
                return ReplaceSelection(state, L"\n") ? EditResult::kChanged : EditResult::kNone;
            }
            return EditResult::kReturn;
        case VK_BACK:
        case VK_DELETE: {
            if (state.readOnly) {
                return EditResult::kNone;
            }
            // Either key deletes a selection as a whole.
            if (state.selStart != state.selEnd) {
                return ReplaceSelection(state, L"") ? EditResult::kChanged : EditResult::kNone;
            }
            // Backspace removes the character before the caret, Delete the one after it.
            const long caret = state.selStart;
            const long length = static_cast<long>(state.text.GetLength());
            // Backspace at the start or Delete at the end has nothing to remove.
            if (event.chKey == VK_BACK ? caret == 0 : caret >= length) {
                return EditResult::kNone;
            }
            std::wstring current = state.text.Str();
            // For "abc" with the caret at 1, Backspace erases index 0, giving "bc" with the caret
            // at 0; Delete erases index 1, giving "ac" with the caret at 1.
            const long at = event.chKey == VK_BACK ? caret - 1 : caret;
            current.erase(static_cast<size_t>(at), 1);
            state.text = current;
            state.selStart = state.selEnd = at;
            state.caretAtStart = false;
            return EditResult::kChanged;
        }
        default:
            // Other keys report kNone, which EditDoEvent still counts as handled.
            return EditResult::kNone;
    }
}

UINT EditControlFlags(const CControlUI& control) {
    // A disabled edit shows no cursor and is no tab stop.
    if (!control.IsEnabled()) {
        return 0;
    }
    return UIFLAG_SETCURSOR | (control.IsKeyboardEnabled() ? UIFLAG_TABSTOP : 0);
}

void SetSelection(CTextEditState& state, long startChar, long endChar) {
    state.selStart = startChar;
    // A negative endChar means the end of the text, so SetSel(0, -1) selects everything;
    // out-of-range ends are clamped after, with the caret at the later end.
    state.selEnd = endChar < 0 ? static_cast<long>(state.text.GetLength()) : endChar;
    state.caretAtStart = false;
    ClampSelection(state);
}

CDuiString ShownText(const CTextEditState& state) {
    if (state.passwordMode) {
        // In password mode the display is one passwordChar per character, and the stored text is
        // untouched.
        return CDuiString(std::wstring(static_cast<size_t>(state.text.GetLength()), state.passwordChar));
    }
    return state.text;
}

// After the edited text changed: the control's own text follows it, the control is repainted and, when
// `notify`, "textchanged" is sent.
void TextEdited(CControlUI* control, const CTextEditState& state, CDuiString& controlText, bool notify) {
    // The control's own text string mirrors the edit state, so code that reads either sees the
    // same text.
    controlText = state.text;
    control->Invalidate();
    CPaintManagerUI* manager = control->GetManager();
    if (manager && notify) {
        manager->SendNotify(control, DUI_MSGTYPE_TEXTCHANGED);
    }
}

// The whole text replaced, the caret after it.
void ReplaceText(CControlUI* control, CTextEditState& state, CDuiString& controlText, LPCTSTR text,
                 bool notify) {
    state.text = text;
    // The caret is placed after the new text with nothing selected.
    state.selStart = state.selEnd = state.text.GetLength();
    state.caretAtStart = false;
    TextEdited(control, state, controlText, notify);
}

void ReplaceSelectedText(CControlUI* control, CTextEditState& state, CDuiString& controlText, LPCTSTR text,
                         bool notify) {
    // A null text counts as empty, which deletes the selection.
    if (ReplaceSelection(state, text ? text : L"")) {
        TextEdited(control, state, controlText, notify);
    }
}

// An edit's part of DoEvent: keys and characters edit the text; presses and moves of the pointer stop at
// the edit. False for what the control's base handles.
bool EditDoEvent(CControlUI* control, CTextEditState& state, CDuiString& controlText, TEventUI& event) {
    // In an enabled edit every key and character event is consumed, even when nothing changed, so
    // the base class never sees them; a disabled edit passes them on.
    if ((event.Type == UIEVENT_CHAR || event.Type == UIEVENT_KEYDOWN) && control->IsEnabled()) {
        CPaintManagerUI* owner = control->GetManager();
        // The paint window, or null without a manager, is only used for the clipboard.
        switch (EditEvent(state, event, owner ? owner->GetPaintWindow() : nullptr)) {
            case EditResult::kChanged:
                TextEdited(control, state, controlText, true);
                return true;
            case EditResult::kMoved:
                control->Invalidate();
                return true;
            case EditResult::kReturn:
                if (CPaintManagerUI* manager = control->GetManager()) {
                    manager->SendNotify(control, DUI_MSGTYPE_RETURN);
                }
                return true;
            case EditResult::kNone:
                return true;
        }
    }
    // A press puts the caret back in place: a selection made as the field was reached with Tab ends there.
    if (event.Type == UIEVENT_BUTTONDOWN && state.selStart != state.selEnd) {
        state.selStart = state.selEnd = Caret(state);
        state.caretAtStart = false;
        control->Invalidate();
    }
    // Presses, releases, moves and cursor requests stop here; focus and mouse enter or leave go to
    // the base.
    return event.Type == UIEVENT_BUTTONDOWN || event.Type == UIEVENT_BUTTONUP ||
           event.Type == UIEVENT_SETCURSOR || event.Type == UIEVENT_MOUSEMOVE;
}

}  // namespace

// --- CLabelUI --------------------------------------------------------------------------------------

CLabelUI::CLabelUI() = default;

LPCTSTR CLabelUI::GetClass() const {
    return L"LabelUI";
}

LPVOID CLabelUI::GetInterface(LPCTSTR name) {
    // Returns itself for its own interface name, else asks its base, so a lookup by any ancestor's
    // name also succeeds; the same pattern repeats in each control below.
    if (name && Is(name, DUI_CTR_LABEL)) {
        return static_cast<CLabelUI*>(this);
    }
    return CControlUI::GetInterface(name);
}

void CLabelUI::SetTextStyle(UINT style) {
    // Label setters that change the look repaint at once.
    m_uTextStyle = style;
    Invalidate();
}

UINT CLabelUI::GetTextStyle() const {
    return m_uTextStyle;
}

void CLabelUI::SetDisabledTextColor(DWORD color) {
    m_dwDisabledTextColor = color;
    Invalidate();
}

DWORD CLabelUI::GetDisabledTextColor() const {
    return m_dwDisabledTextColor;
}

void CLabelUI::SetFont(int index) {
    m_iFont = index;
    Invalidate();
}

int CLabelUI::GetFont() const {
    return m_iFont;
}

RECT CLabelUI::GetTextPadding() const {
    return m_rcTextPadding;
}

void CLabelUI::SetTextPadding(RECT rc) {
    m_rcTextPadding = rc;
    Invalidate();
}

bool CLabelUI::IsShowHtml() const {
    return m_bShowHtml;
}

void CLabelUI::SetShowHtml(bool showHtml) {
    m_bShowHtml = showHtml;
    Invalidate();
}

void CLabelUI::SetAutoCalcWidth(bool autoCalc) {
    // Only stores the flag; nothing repaints.
    m_bAutoCalcWidth = autoCalc;
}

bool CLabelUI::GetAutoCalcWidth() const {
    return m_bAutoCalcWidth;
}

SIZE CLabelUI::EstimateSize(SIZE available) {
    return CControlUI::EstimateSize(available);
}

void CLabelUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    RECT rc;
    if (Is(name, L"align")) {
        // The horizontal bits are cleared first; any other value, "left" included, leaves DT_LEFT,
        // which is 0.
        m_uTextStyle &= ~static_cast<UINT>(DT_LEFT | DT_CENTER | DT_RIGHT);
        if (Is(value, L"center")) {
            m_uTextStyle |= DT_CENTER;
        } else if (Is(value, L"right")) {
            m_uTextStyle |= DT_RIGHT;
        }
    } else if (Is(name, L"valign")) {
        m_uTextStyle &= ~static_cast<UINT>(DT_TOP | DT_VCENTER | DT_BOTTOM);
        // "center" is accepted as well as "vcenter"; any other value leaves DT_TOP.
        if (Is(value, L"vcenter") || Is(value, L"center")) {
            m_uTextStyle |= DT_VCENTER;
        } else if (Is(value, L"bottom")) {
            m_uTextStyle |= DT_BOTTOM;
        }
    } else if (Is(name, L"endellipsis")) {
        m_uTextStyle =
            ParseBool(value) ? (m_uTextStyle | DT_END_ELLIPSIS) : (m_uTextStyle & ~DT_END_ELLIPSIS);
    } else if (Is(name, L"wordbreak")) {
        // Word wrap and single line exclude each other: wrapping on drops DT_SINGLELINE, off
        // restores it.
        m_uTextStyle = ParseBool(value) ? ((m_uTextStyle | DT_WORDBREAK) & ~DT_SINGLELINE)
                                        : ((m_uTextStyle & ~DT_WORDBREAK) | DT_SINGLELINE);
    } else if (Is(name, L"font")) {
        SetFont(ToInt(value));
    } else if (Is(name, L"textpadding")) {
        // A malformed rectangle leaves the padding as it was.
        if (ParseRect(value, &rc)) {
            SetTextPadding(rc);
        }
    } else if (Is(name, L"showhtml")) {
        SetShowHtml(ParseBool(value));
    } else if (Is(name, L"disabledtextcolor")) {
        SetDisabledTextColor(ParseColor(value));
    } else if (Is(name, L"autocalcwidth")) {
        SetAutoCalcWidth(ParseBool(value));
    } else {
        // Names not handled here go to the base control.
        CControlUI::SetAttribute(name, value);
    }
}

// --- CTextUI ---------------------------------------------------------------------------------------

CTextUI::CTextUI() {
    // Text controls wrap their words by default.
    m_uTextStyle = DT_WORDBREAK;
}

LPCTSTR CTextUI::GetClass() const {
    return L"TextUI";
}

LPVOID CTextUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_TEXT)) {
        return static_cast<CTextUI*>(this);
    }
    return CLabelUI::GetInterface(name);
}

UINT CTextUI::GetControlFlags() const {
    // "{a" in the text marks a link, and only then does an enabled text ask for a cursor.
    return IsEnabled() && m_sText.Find(L"{a") >= 0 ? UIFLAG_SETCURSOR : 0;
}

void CTextUI::DoEvent(TEventUI& event) {
    // A press on a text with a link follows the link ("link", wParam the link's number).
    if (event.Type == UIEVENT_BUTTONUP && IsEnabled() && m_sText.Find(L"{a") >= 0) {
        if (m_pManager) {
            m_pManager->SendNotify(this, DUI_MSGTYPE_LINK, 0);
        }
        return;
    }
    // The press is swallowed so the base doesn't act on it; the release sends the notification.
    if (event.Type == UIEVENT_BUTTONDOWN && IsEnabled() && m_sText.Find(L"{a") >= 0) {
        return;
    }
    CLabelUI::DoEvent(event);
}

// --- CButtonUI -------------------------------------------------------------------------------------

CButtonUI::CButtonUI() {
    // Buttons draw one line, centered both ways.
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
}

LPCTSTR CButtonUI::GetClass() const {
    return L"ButtonUI";
}

LPVOID CButtonUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_BUTTON)) {
        return static_cast<CButtonUI*>(this);
    }
    return CLabelUI::GetInterface(name);
}

UINT CButtonUI::GetControlFlags() const {
    // Tab stop follows the keyboard flag, cursor handling follows enabled.
    return (IsKeyboardEnabled() ? UIFLAG_TABSTOP : 0) | (IsEnabled() ? UIFLAG_SETCURSOR : 0);
}

bool CButtonUI::Activate() {
    // When the base refuses, no click is sent.
    if (!CControlUI::Activate()) {
        return false;
    }
    if (m_pManager) {
        m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
    }
    return true;
}

void CButtonUI::SetEnabled(bool enable) {
    CControlUI::SetEnabled(enable);
    // Disabling drops every state bit, so a button released later cannot activate from an old
    // press.
    if (!IsEnabled()) {
        m_uButtonState = 0;
    }
}

void CButtonUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
        case UIEVENT_KEYDOWN:
            // Space or Enter activates at key down and does not reach the base.
            if (IsKeyboardEnabled() && (event.chKey == VK_SPACE || event.chKey == VK_RETURN)) {
                Activate();
                return;
            }
            break;
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_DBLCLICK:
            // A double click counts as another press, so two quick clicks give two activations.
            if (IsEnabled() && Inside(m_rcItem, event.ptMouse)) {
                m_uButtonState |= UISTATE_PUSHED | UISTATE_CAPTURED;
                Invalidate();
            }
            return;
        case UIEVENT_MOUSEMOVE:
            // While captured, the button looks pushed only when the pointer is over it; releasing
            // outside cancels.
            if (m_uButtonState & UISTATE_CAPTURED) {
                if (Inside(m_rcItem, event.ptMouse)) {
                    m_uButtonState |= UISTATE_PUSHED;
                } else {
                    m_uButtonState &= ~UISTATE_PUSHED;
                }
                Invalidate();
            }
            return;
        case UIEVENT_BUTTONUP:
            // A release without a captured press does nothing.
            if (m_uButtonState & UISTATE_CAPTURED) {
                const bool inside = Inside(m_rcItem, event.ptMouse);
                m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
                Invalidate();
                // Nothing of this control is touched after the notification: its handler may remove it.
                if (inside) {
                    Activate();
                }
            }
            return;
        case UIEVENT_MOUSEENTER:
            if (IsEnabled()) {
                // Only an enabled button turns hot; leaving always clears it. These events still
                // go on to the base.
                m_uButtonState |= UISTATE_HOT;
                Invalidate();
            }
            break;
        case UIEVENT_MOUSELEAVE:
            m_uButtonState &= ~UISTATE_HOT;
            Invalidate();
            break;
        case UIEVENT_SETFOCUS:
            // Focus bits are kept even when disabled and passed on to the base.
            m_uButtonState |= UISTATE_FOCUSED;
            break;
        case UIEVENT_KILLFOCUS:
            m_uButtonState &= ~UISTATE_FOCUSED;
            break;
        default:
            break;
    }
    CLabelUI::DoEvent(event);
}

// Getter returns "" for an image never set; the setter stores through SetImageAttribute under the
// same attribute name, so markup and code share one entry.
#define DUI_IMAGE_PROPERTY(Class, Getter, Setter, attribute)      \
    LPCTSTR Class::Getter() {                                     \
        auto it = m_images.find(attribute);                       \
        return it == m_images.end() ? L"" : it->second.GetData(); \
    }                                                             \
    void Class::Setter(LPCTSTR image) {                           \
        SetImageAttribute(attribute, image);                      \
        Invalidate();                                             \
    }

// Each line defines one getter and setter pair for the named image attribute.
DUI_IMAGE_PROPERTY(CButtonUI, GetNormalImage, SetNormalImage, L"normalimage")
DUI_IMAGE_PROPERTY(CButtonUI, GetHotImage, SetHotImage, L"hotimage")
DUI_IMAGE_PROPERTY(CButtonUI, GetPushedImage, SetPushedImage, L"pushedimage")
DUI_IMAGE_PROPERTY(CButtonUI, GetFocusedImage, SetFocusedImage, L"focusedimage")
DUI_IMAGE_PROPERTY(CButtonUI, GetDisabledImage, SetDisabledImage, L"disabledimage")
DUI_IMAGE_PROPERTY(CButtonUI, GetForeImage, SetForeImage, L"foreimage")
DUI_IMAGE_PROPERTY(CButtonUI, GetHotForeImage, SetHotForeImage, L"hotforeimage")
DUI_IMAGE_PROPERTY(COptionUI, GetSelectedImage, SetSelectedImage, L"selectedimage")
DUI_IMAGE_PROPERTY(COptionUI, GetSelectedHotImage, SetSelectedHotImage, L"selectedhotimage")
DUI_IMAGE_PROPERTY(CProgressUI, GetForeImage, SetForeImage, L"foreimage")

void CButtonUI::SetHotBkColor(DWORD color) {
    // Colour setters only store; unlike the label setters they don't repaint, so a change shows at
    // the next repaint.
    m_dwHotBkColor = color;
}

DWORD CButtonUI::GetHotBkColor() const {
    return m_dwHotBkColor;
}

void CButtonUI::SetHotTextColor(DWORD color) {
    m_dwHotTextColor = color;
}

DWORD CButtonUI::GetHotTextColor() const {
    return m_dwHotTextColor;
}

void CButtonUI::SetPushedTextColor(DWORD color) {
    m_dwPushedTextColor = color;
}

DWORD CButtonUI::GetPushedTextColor() const {
    return m_dwPushedTextColor;
}

void CButtonUI::SetFocusedTextColor(DWORD color) {
    m_dwFocusedTextColor = color;
}

DWORD CButtonUI::GetFocusedTextColor() const {
    return m_dwFocusedTextColor;
}

void CButtonUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (Is(name, L"hotbkcolor")) {
        SetHotBkColor(ParseColor(value));
    } else if (Is(name, L"hottextcolor")) {
        SetHotTextColor(ParseColor(value));
    } else if (Is(name, L"pushedtextcolor")) {
        SetPushedTextColor(ParseColor(value));
    } else if (Is(name, L"focusedtextcolor")) {
        SetFocusedTextColor(ParseColor(value));
    } else {
        CLabelUI::SetAttribute(name, value);
    }
}

// --- COptionUI -------------------------------------------------------------------------------------

COptionUI::COptionUI() = default;

COptionUI::~COptionUI() {
    // Leaving the group keeps the manager from holding a pointer to a destroyed option.
    if (!m_sGroupName.IsEmpty() && m_pManager) {
        m_pManager->RemoveOptionGroup(m_sGroupName, this);
    }
}

LPCTSTR COptionUI::GetClass() const {
    return L"OptionUI";
}

LPVOID COptionUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_OPTION)) {
        return static_cast<COptionUI*>(this);
    }
    return CButtonUI::GetInterface(name);
}

void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    // When moving to another manager, the option leaves the old group first and joins the new one
    // after the base has switched managers.
    if (m_pManager && m_pManager != manager && !m_sGroupName.IsEmpty()) {
        m_pManager->RemoveOptionGroup(m_sGroupName, this);
    }
    CButtonUI::SetManager(manager, parent, init);
    if (manager && !m_sGroupName.IsEmpty()) {
        manager->AddOptionGroup(m_sGroupName, this);
    }
}

bool COptionUI::Activate() {
    if (!CControlUI::Activate()) {
        return false;
    }
    // A grouped option only selects, so clicking a selected radio keeps it on; an ungrouped one
    // toggles. The click is sent after "selectchanged".
    if (!m_sGroupName.IsEmpty()) {
        Selected(true);
    } else {
        Selected(!m_bSelected);
    }
    if (m_pManager) {
        m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
    }
    return true;
}

void COptionUI::SetEnabled(bool enable) {
    CButtonUI::SetEnabled(enable);
}

void COptionUI::SetSelectedTextColor(DWORD color) {
    m_dwSelectedTextColor = color;
}

DWORD COptionUI::GetSelectedTextColor() const {
    return m_dwSelectedTextColor;
}

void COptionUI::SetSelectedBkColor(DWORD color) {
    m_dwSelectedBkColor = color;
}

DWORD COptionUI::GetSelectBkColor() const {
    return m_dwSelectedBkColor;
}

LPCTSTR COptionUI::GetGroup() const {
    return m_sGroupName;
}

void COptionUI::SetGroup(LPCTSTR groupName) {
    // A null name becomes empty, which removes the option from its group; an unchanged name
    // returns early without registering twice.
    const CDuiString group(groupName ? groupName : L"");
    if (group == m_sGroupName) {
        return;
    }
    if (m_pManager && !m_sGroupName.IsEmpty()) {
        m_pManager->RemoveOptionGroup(m_sGroupName, this);
    }
    m_sGroupName = group;
    if (m_pManager && !m_sGroupName.IsEmpty()) {
        m_pManager->AddOptionGroup(m_sGroupName, this);
    }
}

bool COptionUI::IsSelected() const {
    return m_bSelected;
}

void COptionUI::Selected(bool selected, bool triggerEvent) {
    // An unchanged state sends nothing, which also ends the recursion over the group.
    if (m_bSelected == selected) {
        return;
    }
    // Others are cleared only when selecting. If A is selected and B.Selected(true) runs, A sends
    // "selectchanged" with 0 first, then B with 1.
    if (selected && m_pManager && !m_sGroupName.IsEmpty()) {
        // A copy: a handler may change the group.
        CStdPtrArray* group = m_pManager->GetOptionGroup(m_sGroupName);
        const CStdPtrArray others = group ? *group : CStdPtrArray();
        for (CControlUI* control : others) {
            // Group entries without the option interface are skipped.
            auto* option = static_cast<COptionUI*>(control->GetInterface(DUI_CTR_OPTION));
            if (option && option != this && option->IsSelected()) {
                option->Selected(false, triggerEvent);
            }
        }
    }
    m_bSelected = selected;
    Invalidate();
    if (triggerEvent && m_pManager) {
        m_pManager->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED, selected ? 1 : 0);
    }
}

void COptionUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (Is(name, L"group")) {
        SetGroup(value);
    } else if (Is(name, L"selected")) {
        // Selection from markup sends no notification.
        Selected(ParseBool(value), false);
    } else if (Is(name, L"selectedtextcolor")) {
        SetSelectedTextColor(ParseColor(value));
    } else if (Is(name, L"selectedbkcolor")) {
        SetSelectedBkColor(ParseColor(value));
    } else {
        CButtonUI::SetAttribute(name, value);
    }
}

// --- CCheckBoxUI -----------------------------------------------------------------------------------

LPCTSTR CCheckBoxUI::GetClass() const {
    return L"CheckBoxUI";
}

LPVOID CCheckBoxUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_CHECKBOX)) {
        return static_cast<CCheckBoxUI*>(this);
    }
    return COptionUI::GetInterface(name);
}

void CCheckBoxUI::SetCheck(bool check, bool triggerEvent) {
    // A checkbox is an option, so one given a group behaves like a radio button.
    Selected(check, triggerEvent);
}

bool CCheckBoxUI::GetCheck() const {
    return IsSelected();
}

// --- CEditUI ---------------------------------------------------------------------------------------

CEditUI::CEditUI() {
    // Edits draw one line, vertically centered.
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER;
}

LPCTSTR CEditUI::GetClass() const {
    return L"EditUI";
}

LPVOID CEditUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_EDIT)) {
        return static_cast<CEditUI*>(this);
    }
    return CLabelUI::GetInterface(name);
}

UINT CEditUI::GetControlFlags() const {
    return EditControlFlags(*this);
}

void CEditUI::SetEnabled(bool enable) {
    CLabelUI::SetEnabled(enable);
}

CDuiString CEditUI::GetText() const {
    // Reads the edit state, not the label text; TextEdited keeps the two equal.
    return m_edit.text;
}

void CEditUI::SetText(LPCTSTR text) {
    // Sends "textchanged" only when m_bInited is set, so text from markup at load time stays
    // quiet.
    ReplaceText(this, m_edit, m_sText, text, m_bInited);
}

void CEditUI::SetMaxChar(UINT max) {
    // The limit doesn't cut existing text; it only bounds later insertions.
    m_edit.maxChar = max;
}

UINT CEditUI::GetMaxChar() const {
    return m_edit.maxChar;
}

void CEditUI::SetReadOnly(bool readOnly) {
    m_edit.readOnly = readOnly;
    Invalidate();
}

bool CEditUI::IsReadOnly() const {
    return m_edit.readOnly;
}

void CEditUI::SetPasswordMode(bool passwordMode) {
    m_edit.passwordMode = passwordMode;
    Invalidate();
}

bool CEditUI::IsPasswordMode() const {
    return m_edit.passwordMode;
}

void CEditUI::SetPasswordChar(TCHAR ch) {
    m_edit.passwordChar = ch;
}

TCHAR CEditUI::GetPasswordChar() const {
    return m_edit.passwordChar;
}

void CEditUI::SetNumberOnly(bool numberOnly) {
    m_edit.numberOnly = numberOnly;
}

bool CEditUI::IsNumberOnly() const {
    return m_edit.numberOnly;
}

int CEditUI::GetWindowStyls() const {
    return 0;
}

void CEditUI::SetTipValue(LPCTSTR value) {
    m_sTipValue = value;
}

LPCTSTR CEditUI::GetTipValue() {
    return m_sTipValue;
}

void CEditUI::SetTipValueColor(LPCTSTR color) {
    // Takes the colour as a string and parses it here, unlike the background colour setter.
    m_dwTipValueColor = ParseColor(color);
}

DWORD CEditUI::GetTipValueColor() const {
    return m_dwTipValueColor;
}

void CEditUI::SetNativeEditBkColor(DWORD color) {
    m_dwEditbkColor = color;
}

DWORD CEditUI::GetNativeEditBkColor() const {
    return m_dwEditbkColor;
}

void CEditUI::SetNativeEditTextColor(LPCTSTR color) {
    m_dwEditTextColor = ParseColor(color);
}

DWORD CEditUI::GetNativeEditTextColor() const {
    return m_dwEditTextColor;
}

void CEditUI::SetSel(long startChar, long endChar) {
    SetSelection(m_edit, startChar, endChar);
    Invalidate();
}

void CEditUI::SetSelAll() {
    // An end of -1 selects to the end of the text.
    SetSel(0, -1);
}

void CEditUI::SetReplaceSel(LPCTSTR replace) {
    ReplaceSelectedText(this, m_edit, m_sText, replace, m_bInited);
}

CDuiString CEditUI::GetShownText() const {
    return ShownText(m_edit);
}

void CEditUI::DoEvent(TEventUI& event) {
    // The shared edit logic goes first; the label base gets only what it leaves.
    if (!EditDoEvent(this, m_edit, m_sText, event)) {
        CLabelUI::DoEvent(event);
    }
}

void CEditUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (Is(name, L"readonly")) {
        SetReadOnly(ParseBool(value));
    } else if (Is(name, L"password")) {
        SetPasswordMode(ParseBool(value));
    } else if (Is(name, L"passwordchar")) {
        // An empty value falls back to '*'.
        SetPasswordChar(value[0] ? value[0] : L'*');
    } else if (Is(name, L"maxchar")) {
        // A negative value becomes 0, which means no limit.
        SetMaxChar(static_cast<UINT>(std::max(0, ToInt(value))));
    } else if (Is(name, L"numberonly")) {
        SetNumberOnly(ParseBool(value));
    } else if (Is(name, L"tipvalue")) {
        SetTipValue(value);
    } else if (Is(name, L"tipvaluecolor")) {
        SetTipValueColor(value);
    } else if (Is(name, L"nativebkcolor")) {
        SetNativeEditBkColor(ParseColor(value));
    } else if (Is(name, L"nativetextcolor")) {
        SetNativeEditTextColor(value);
    } else {
        CLabelUI::SetAttribute(name, value);
    }
}

// --- CRichEditUI -----------------------------------------------------------------------------------

CRichEditUI::CRichEditUI() {
    // A rich edit starts with no length limit.
    m_edit.maxChar = 0;
}

LPCTSTR CRichEditUI::GetClass() const {
    return L"RichEditUI";
}

LPVOID CRichEditUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_RICHEDIT)) {
        return static_cast<CRichEditUI*>(this);
    }
    // A rich edit is a container, so other names are looked up there.
    return CContainerUI::GetInterface(name);
}

UINT CRichEditUI::GetControlFlags() const {
    return EditControlFlags(*this);
}

CDuiString CRichEditUI::GetText() const {
    return m_edit.text;
}

void CRichEditUI::SetText(LPCTSTR text) {
    ReplaceText(this, m_edit, m_sText, text, m_bInited);
}

bool CRichEditUI::IsReadOnly() const {
    return m_edit.readOnly;
}

void CRichEditUI::SetReadOnly(bool readOnly) {
    // Unlike the single-line edit, these setters don't repaint.
    m_edit.readOnly = readOnly;
}

bool CRichEditUI::IsWantReturn() const {
    return m_edit.wantReturn;
}

void CRichEditUI::SetWantReturn(bool wantReturn) {
    m_edit.wantReturn = wantReturn;
}

bool CRichEditUI::IsMultiLine() const {
    return m_edit.multiLine;
}

void CRichEditUI::SetMultiLine(bool multiLine) {
    m_edit.multiLine = multiLine;
}

bool CRichEditUI::IsWordWrap() const {
    return m_bWordWrap;
}

void CRichEditUI::SetWordWrap(bool wordWrap) {
    m_bWordWrap = wordWrap;
}

int CRichEditUI::GetLimitText() const {
    return static_cast<int>(m_edit.maxChar);
}

void CRichEditUI::SetLimitText(int chars) {
    // Negative limits become 0, meaning no limit.
    m_edit.maxChar = static_cast<UINT>(std::max(0, chars));
}

long CRichEditUI::GetTextLength() const {
    return m_edit.text.GetLength();
}

void CRichEditUI::SetFont(int index) {
    m_iFont = index;
}

int CRichEditUI::GetFont() const {
    return m_iFont;
}

void CRichEditUI::SetTextPadding(RECT rc) {
    m_rcTextPadding = rc;
}

RECT CRichEditUI::GetTextPadding() const {
    return m_rcTextPadding;
}

void CRichEditUI::SetTipValue(LPCTSTR value) {
    m_sTipValue = value;
}

LPCTSTR CRichEditUI::GetTipValue() {
    return m_sTipValue;
}

bool CRichEditUI::IsPasswordMode() const {
    return m_edit.passwordMode;
}

void CRichEditUI::SetPasswordMode(bool passwordMode) {
    m_edit.passwordMode = passwordMode;
}

void CRichEditUI::SetSel(long startChar, long endChar) {
    SetSelection(m_edit, startChar, endChar);
    Invalidate();
}

void CRichEditUI::SetSelAll() {
    SetSel(0, -1);
}

void CRichEditUI::SetSelNone() {
    // Puts the caret at the end without a repaint.
    m_edit.selStart = m_edit.selEnd = m_edit.text.GetLength();
    m_edit.caretAtStart = false;
}

void CRichEditUI::ReplaceSel(LPCTSTR text, bool) {
    // The second parameter is ignored.
    ReplaceSelectedText(this, m_edit, m_sText, text, m_bInited);
}

CDuiString CRichEditUI::GetShownText() const {
    return ShownText(m_edit);
}

void CRichEditUI::DoEvent(TEventUI& event) {
    if (!EditDoEvent(this, m_edit, m_sText, event)) {
        CContainerUI::DoEvent(event);
    }
}

void CRichEditUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    RECT rc;
    if (Is(name, L"readonly")) {
        SetReadOnly(ParseBool(value));
    } else if (Is(name, L"multiline")) {
        SetMultiLine(ParseBool(value));
    } else if (Is(name, L"wantreturn")) {
        SetWantReturn(ParseBool(value));
    } else if (Is(name, L"wordwrap")) {
        SetWordWrap(ParseBool(value));
    } else if (Is(name, L"maxchar") || Is(name, L"limittext")) {
        // Both names set the same limit.
        SetLimitText(ToInt(value));
    } else if (Is(name, L"font")) {
        SetFont(ToInt(value));
    } else if (Is(name, L"textpadding")) {
        if (ParseRect(value, &rc)) {
            SetTextPadding(rc);
        }
    } else if (Is(name, L"tipvalue")) {
        SetTipValue(value);
    } else if (Is(name, L"password")) {
        SetPasswordMode(ParseBool(value));
    } else if (Is(name, L"text")) {
        // Going through SetText updates the edit state and not only the container's text.
        SetText(value);
    } else {
        CContainerUI::SetAttribute(name, value);
    }
}

// --- CProgressUI -----------------------------------------------------------------------------------

CProgressUI::CProgressUI() {
    m_uTextStyle = DT_SINGLELINE | DT_CENTER;
}

LPCTSTR CProgressUI::GetClass() const {
    return L"ProgressUI";
}

LPVOID CProgressUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_PROGRESS)) {
        return static_cast<CProgressUI*>(this);
    }
    return CLabelUI::GetInterface(name);
}

bool CProgressUI::IsHorizontal() const {
    return m_bHorizontal;
}

void CProgressUI::SetHorizontal(bool horizontal) {
    m_bHorizontal = horizontal;
}

int CProgressUI::GetMinValue() const {
    return m_nMin;
}

void CProgressUI::SetMinValue(int min) {
    m_nMin = min;
    // Changing a bound clamps the current value again: with 0..100 and value 80, SetMaxValue(50)
    // makes it 50.
    SetValue(m_nValue);
}

int CProgressUI::GetMaxValue() const {
    return m_nMax;
}

void CProgressUI::SetMaxValue(int max) {
    m_nMax = max;
    SetValue(m_nValue);
}

int CProgressUI::GetValue() const {
    return m_nValue;
}

void CProgressUI::SetValue(int value) {
    // Reversed bounds still work: min 100 with max 0 clamps into 0..100.
    const int low = std::min(m_nMin, m_nMax);
    const int high = std::max(m_nMin, m_nMax);
    m_nValue = std::max(low, std::min(value, high));
    Invalidate();
}

void CProgressUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (Is(name, L"hor")) {
        SetHorizontal(ParseBool(value));
    } else if (Is(name, L"min")) {
        // Markup order matters: a "value" before a larger "max" is already clamped to the old
        // range.
        SetMinValue(ToInt(value));
    } else if (Is(name, L"max")) {
        SetMaxValue(ToInt(value));
    } else if (Is(name, L"value")) {
        SetValue(ToInt(value));
    } else {
        CLabelUI::SetAttribute(name, value);
    }
}

// --- CNativeControlUI ------------------------------------------------------------------------------

LPCTSTR CNativeControlUI::GetClass() const {
    return L"NativeControlUI";
}

LPVOID CNativeControlUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_NATIVECONTROL)) {
        return static_cast<CNativeControlUI*>(this);
    }
    return CControlUI::GetInterface(name);
}

void CNativeControlUI::Attach(HWND window) {
    // The window is positioned at once; Detach hands it back without destroying it.
    m_hostedWindow = window;
    Place();
}

HWND CNativeControlUI::Detach() {
    HWND window = m_hostedWindow;
    m_hostedWindow = nullptr;
    return window;
}

HWND CNativeControlUI::GetHWND() const {
    return m_hostedWindow;
}

void CNativeControlUI::Place() {
    // Without a window, or after it was destroyed, there is nothing to place.
    if (!m_hostedWindow || !IsWindow(m_hostedWindow)) {
        return;
    }
    POINT origin{m_rcItem.left, m_rcItem.top};
    // A child window takes its parent's client coordinates, while a popup or top-level window
    // needs screen coordinates, so the origin is converted through the paint window.
    const bool child = (GetWindowLongPtrW(m_hostedWindow, GWL_STYLE) & WS_CHILD) != 0;
    if (!child && m_pManager && m_pManager->GetPaintWindow()) {
        ClientToScreen(m_pManager->GetPaintWindow(), &origin);
    }
    // Size comes from the control's rectangle; SW_SHOWNA shows the window without activating it.
    MoveWindow(m_hostedWindow, origin.x, origin.y, m_rcItem.right - m_rcItem.left,
               m_rcItem.bottom - m_rcItem.top, TRUE);
    ::ShowWindow(m_hostedWindow, IsVisible() ? SW_SHOWNA : SW_HIDE);
}

void CNativeControlUI::SetPos(RECT rc, bool needInvalidate) {
    // The base sets the rectangle first so that Place uses the new one.
    CControlUI::SetPos(rc, needInvalidate);
    Place();
}

void CNativeControlUI::SetVisible(bool visible) {
    // Visibility changes show or hide the hosted window through Place.
    CControlUI::SetVisible(visible);
    Place();
}

void CNativeControlUI::SetInternVisible(bool visible) {
    CControlUI::SetInternVisible(visible);
    Place();
}

}  // namespace DuiLib
