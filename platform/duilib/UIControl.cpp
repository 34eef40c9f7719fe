/*
 * Implements the base control: it stores a control's appearance, size and state, turns skin
 * attribute strings into those settings, and paints background, image and border. Attributes
 * arrive one at a time through SetAttribute or as a quoted list through ApplyAttributeList, which
 * splits the list and calls SetAttribute for each pair; SetAttribute sends each name to a setter,
 * using the parse helpers for colours, rectangles, sizes and booleans. Setters that change size or
 * placement ask the parent, or the control itself when it has none, to lay out again, while
 * appearance setters only repaint the control's rectangle. SetManager attaches the manager and
 * parent and runs DoInit at most once. Events the control does not handle climb the parent chain.
 */
#include "platform/duilib/UIControl.h"

#include <cwchar>
#include <cwctype>
#include <string>

#include "platform/duilib/Internal.h"
#include "platform/duilib/UIManager.h"
#include "platform/duilib/UIRender.h"

namespace DuiLib {

namespace detail {

// Pulls the picture file out of an image string, or returns the whole string when it has no
// file='...' part. For "file='a.png' dest='0,0,8,8'" it returns "a.png"; an unclosed quote gives
// everything after file='.
std::wstring PictureFile(const std::wstring& value) {
    const size_t file = value.find(L"file='");
    if (file != std::wstring::npos) {
        // 6 is the length of file=' itself.
        const size_t start = file + 6;
        const size_t end = value.find(L'\'', start);
        return value.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    }
    return value;
}

// Applies the visible, enabled and hit-test filters of FindControl; with UIFIND_HITTEST, data must
// point to a POINT. The hit test is half-open: a point on the right or bottom edge is outside.
bool MatchesFindFlags(CControlUI* control, LPVOID data, UINT flags) {
    if ((flags & UIFIND_VISIBLE) != 0 && !control->IsVisible()) {
        return false;
    }
    if ((flags & UIFIND_ENABLED) != 0 && !control->IsEnabled()) {
        return false;
    }
    if ((flags & UIFIND_HITTEST) != 0) {
        const POINT* pt = static_cast<const POINT*>(data);
        const RECT& rc = control->GetPos();
        if (pt->x < rc.left || pt->x >= rc.right || pt->y < rc.top || pt->y >= rc.bottom) {
            return false;
        }
    }
    return true;
}

}  // namespace detail

namespace {

using detail::Is;

// True when text ends with suffix, as "hotimage" with "image"; a suffix longer than the text is
// never matched.
bool EndsWith(const std::wstring& text, const std::wstring& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Reads "#RRGGBB", "0xAARRGGBB" or bare hex into an ARGB value. Six digits or fewer get full
// alpha: "#FF0000" gives 0xFFFF0000, while "0x80FF0000" keeps alpha 0x80. Null, empty, more than
// eight digits or any non-hex character gives 0, which the paint methods treat as no colour.
DWORD ParseColor(LPCTSTR value) {
    if (!value) {
        return 0;
    }
    std::wstring text(value);
    if (!text.empty() && text[0] == L'#') {
        text.erase(0, 1);
    } else if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
        text.erase(0, 2);
    }
    if (text.empty() || text.size() > 8) {
        return 0;
    }
    DWORD color = 0;
    for (wchar_t ch : text) {
        if (!std::iswxdigit(static_cast<wint_t>(ch))) {
            return 0;
        }
        const int digit =
            std::iswdigit(static_cast<wint_t>(ch)) ? ch - L'0' : (std::towlower(ch) - L'a' + 10);
        color = (color << 4) | static_cast<DWORD>(digit);
    }
    if (text.size() <= 6) {
        color |= 0xFF000000;
    }
    return color;
}

namespace {
// Reads count comma-separated integers into out. wcstol skips blanks before each number and the
// loop skips spaces after it, so "1, 2 ,3,4" is accepted; text after the last number is ignored. A
// missing number or comma fails, possibly after out was partly written.
bool ParseInts(LPCTSTR value, long* out, int count) {
    if (!value) {
        return false;
    }
    const wchar_t* at = value;
    for (int i = 0; i < count; ++i) {
        wchar_t* end = nullptr;
        const long number = std::wcstol(at, &end, 10);
        if (end == at) {
            return false;
        }
        out[i] = number;
        at = end;
        while (*at == L' ') {
            ++at;
        }
        if (i + 1 < count) {
            if (*at != L',') {
                return false;
            }
            ++at;
        }
    }
    return true;
}
}  // namespace

// Four values in left, top, right, bottom order, as in "10,20,110,50".
bool ParseRect(LPCTSTR value, RECT* rc) {
    long values[4];
    if (!ParseInts(value, values, 4)) {
        return false;
    }
    *rc = RECT{static_cast<LONG>(values[0]), static_cast<LONG>(values[1]), static_cast<LONG>(values[2]),
               static_cast<LONG>(values[3])};
    return true;
}

bool ParseSize(LPCTSTR value, SIZE* size) {
    long values[2];
    if (!ParseInts(value, values, 2)) {
        return false;
    }
    *size = SIZE{static_cast<LONG>(values[0]), static_cast<LONG>(values[1])};
    return true;
}

// Only "true" (any case) and "1" count as true; null, "yes" or "0" are false.
bool ParseBool(LPCTSTR value) {
    return value && (detail::EqualNoCase(value, L"true") || std::wcscmp(value, L"1") == 0);
}

CControlUI::CControlUI() = default;

// A control still attached hands itself to its manager's ReapObjects as it goes.
CControlUI::~CControlUI() {
    if (m_pManager) {
        m_pManager->ReapObjects(this);
    }
}

CDuiString CControlUI::GetName() const {
    return m_sName;
}

void CControlUI::SetName(LPCTSTR name) {
    m_sName = name;
}

LPCTSTR CControlUI::GetClass() const {
    return L"ControlUI";
}

// Answers only to DUI_CTR_CONTROL; a null name gives null.
LPVOID CControlUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_CONTROL)) {
        return this;
    }
    return nullptr;
}

UINT CControlUI::GetControlFlags() const {
    return 0;
}

// A control can act only while it is both visible and enabled.
bool CControlUI::Activate() {
    return IsVisible() && IsEnabled();
}

CPaintManagerUI* CControlUI::GetManager() const {
    return m_pManager;
}

// Init runs only when init is set, a manager is given and the control was not inited before, so
// moving a control between parents does not run DoInit twice.
void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    m_pManager = manager;
    m_pParent = parent;
    if (init && manager && !m_bInited) {
        Init();
    }
}

CControlUI* CControlUI::GetParent() const {
    return m_pParent;
}

CDuiString CControlUI::GetText() const {
    return m_sText;
}

void CControlUI::SetText(LPCTSTR text) {
    // An unchanged text returns early and causes no repaint.
    if (m_sText == text) {
        return;
    }
    m_sText = text;
    Invalidate();
}

DWORD CControlUI::GetBkColor() const {
    return m_dwBackColor;
}

void CControlUI::SetBkColor(DWORD color) {
    m_dwBackColor = color;
    Invalidate();
}

DWORD CControlUI::GetBkColor2() const {
    return m_dwBackColor2;
}

void CControlUI::SetBkColor2(DWORD color) {
    m_dwBackColor2 = color;
    Invalidate();
}

LPCTSTR CControlUI::GetBkImage() {
    return m_sBkImage;
}

// SetImageAttribute records the string and warns about a missing file; m_sBkImage is what
// PaintBkImage draws.
void CControlUI::SetBkImage(LPCTSTR image) {
    SetImageAttribute(L"bkimage", image);
    m_sBkImage = image;
    Invalidate();
}

DWORD CControlUI::GetBorderColor() const {
    return m_dwBorderColor;
}

void CControlUI::SetBorderColor(DWORD color) {
    m_dwBorderColor = color;
    Invalidate();
}

int CControlUI::GetBorderSize() const {
    return m_nBorderSize;
}

void CControlUI::SetBorderSize(int size) {
    m_nBorderSize = size;
    Invalidate();
}

SIZE CControlUI::GetBorderRound() const {
    return m_cxyBorderRound;
}

void CControlUI::SetBorderRound(SIZE round) {
    m_cxyBorderRound = round;
    Invalidate();
}

DWORD CControlUI::GetTextColor() const {
    return m_dwTextColor;
}

void CControlUI::SetTextColor(DWORD color) {
    m_dwTextColor = color;
    Invalidate();
}

const RECT& CControlUI::GetPos() const {
    return m_rcItem;
}

// Shifts the rectangle by the parent's top-left corner: item (110,50,200,80) in a parent at
// (100,40) gives (10,10,100,40). Without a parent the absolute rectangle is returned.
RECT CControlUI::GetRelativePos() const {
    RECT rc = m_rcItem;
    if (m_pParent) {
        const RECT& parent = m_pParent->GetPos();
        rc.left -= parent.left;
        rc.right -= parent.left;
        rc.top -= parent.top;
        rc.bottom -= parent.top;
    }
    return rc;
}

// An inverted rectangle is clamped to zero size, so right 5 with left 10 becomes width 0. Storing
// the position also clears the update flag, since the control now has a fresh place.
void CControlUI::SetPos(RECT rc, bool needInvalidate) {
    if (rc.right < rc.left) {
        rc.right = rc.left;
    }
    if (rc.bottom < rc.top) {
        rc.bottom = rc.top;
    }
    if (needInvalidate && m_pManager) {
        // The old place and the new one.
        RECT old = m_rcItem;
        m_pManager->Invalidate(old);
    }
    m_rcItem = rc;
    m_bUpdateNeeded = false;
    if (needInvalidate) {
        Invalidate();
    }
}

int CControlUI::GetWidth() const {
    return m_rcItem.right - m_rcItem.left;
}

int CControlUI::GetHeight() const {
    return m_rcItem.bottom - m_rcItem.top;
}

int CControlUI::GetX() const {
    return m_rcItem.left;
}

int CControlUI::GetY() const {
    return m_rcItem.top;
}

RECT CControlUI::GetPadding() const {
    return m_rcPadding;
}

void CControlUI::SetPadding(RECT padding) {
    m_rcPadding = padding;
    NeedParentUpdate();
}

SIZE CControlUI::GetFixedXY() const {
    return m_cXY;
}

// The fixed position doubles as the float rectangle's top-left, so it and "pos" move a float item
// alike.
void CControlUI::SetFixedXY(SIZE xy) {
    m_cXY = xy;
    m_rcFloat.left = xy.cx;
    m_rcFloat.top = xy.cy;
    NeedParentUpdate();
}

int CControlUI::GetFixedWidth() const {
    return m_cxyFixed.cx;
}

// A negative width is ignored; a change asks the parent to lay out again, since one item's size
// moves its siblings.
void CControlUI::SetFixedWidth(int cx) {
    if (cx < 0) {
        return;
    }
    m_cxyFixed.cx = cx;
    NeedParentUpdate();
}

int CControlUI::GetFixedHeight() const {
    return m_cxyFixed.cy;
}

void CControlUI::SetFixedHeight(int cy) {
    if (cy < 0) {
        return;
    }
    m_cxyFixed.cy = cy;
    NeedParentUpdate();
}

int CControlUI::GetMinWidth() const {
    return m_cxyMin.cx;
}

void CControlUI::SetMinWidth(int cx) {
    if (cx >= 0) {
        m_cxyMin.cx = cx;
        NeedParentUpdate();
    }
}

int CControlUI::GetMaxWidth() const {
    return m_cxyMax.cx;
}

void CControlUI::SetMaxWidth(int cx) {
    if (cx >= 0) {
        m_cxyMax.cx = cx;
        NeedParentUpdate();
    }
}

int CControlUI::GetMinHeight() const {
    return m_cxyMin.cy;
}

void CControlUI::SetMinHeight(int cy) {
    if (cy >= 0) {
        m_cxyMin.cy = cy;
        NeedParentUpdate();
    }
}

int CControlUI::GetMaxHeight() const {
    return m_cxyMax.cy;
}

void CControlUI::SetMaxHeight(int cy) {
    if (cy >= 0) {
        m_cxyMax.cy = cy;
        NeedParentUpdate();
    }
}

CDuiString CControlUI::GetToolTip() const {
    return m_sToolTip;
}

void CControlUI::SetToolTip(LPCTSTR text) {
    m_sToolTip = text;
}

void CControlUI::SetToolTipWidth(int width) {
    m_nTooltipWidth = width;
}

int CControlUI::GetToolTipWidth() const {
    return m_nTooltipWidth;
}

TCHAR CControlUI::GetShortcut() const {
    return m_chShortcut;
}

void CControlUI::SetShortcut(TCHAR ch) {
    m_chShortcut = ch;
}

bool CControlUI::IsContextMenuUsed() const {
    return m_bMenuUsed;
}

void CControlUI::SetContextMenuUsed(bool used) {
    m_bMenuUsed = used;
}

const CDuiString& CControlUI::GetUserData() {
    return m_sUserData;
}

void CControlUI::SetUserData(LPCTSTR text) {
    m_sUserData = text;
}

UINT_PTR CControlUI::GetTag() const {
    return m_pTag;
}

void CControlUI::SetTag(UINT_PTR tag) {
    m_pTag = tag;
}

WORD CControlUI::GetCursor() const {
    return m_cursor;
}

void CControlUI::SetCursor(WORD cursor) {
    m_cursor = cursor;
}

void CControlUI::SetRichEvent(bool rich) {
    m_bRichEvent = rich;
}

bool CControlUI::IsRichEvent() const {
    return m_bRichEvent;
}

// A control shows only when its own flag and the visibility its container passes on are both set.
bool CControlUI::IsVisible() const {
    return m_bVisible && m_bInternVisible;
}

// Hiding a focused control drops the focus so no key input goes to an invisible control.
void CControlUI::SetVisible(bool visible) {
    if (m_bVisible == visible) {
        return;
    }
    m_bVisible = visible;
    if (!visible && m_bFocused && m_pManager) {
        m_pManager->SetFocus(nullptr, false);
    }
    NeedParentUpdate();
}

// This flag belongs to the container; it asks for no layout, since the container that sets it is
// already laying out.
void CControlUI::SetInternVisible(bool visible) {
    m_bInternVisible = visible;
    if (!visible && m_bFocused && m_pManager) {
        m_pManager->SetFocus(nullptr, false);
    }
}

bool CControlUI::IsEnabled() const {
    return m_bEnabled;
}

void CControlUI::SetEnabled(bool enable) {
    if (m_bEnabled == enable) {
        return;
    }
    m_bEnabled = enable;
    if (!enable && m_bFocused && m_pManager) {
        m_pManager->SetFocus(nullptr, false);
    }
    Invalidate();
}

bool CControlUI::IsMouseEnabled() const {
    return m_bMouseEnabled;
}

void CControlUI::SetMouseEnabled(bool enable) {
    m_bMouseEnabled = enable;
}

bool CControlUI::IsKeyboardEnabled() const {
    return m_bKeyboardEnabled;
}

void CControlUI::SetKeyboardEnabled(bool enable) {
    m_bKeyboardEnabled = enable;
}

bool CControlUI::IsFocused() const {
    return m_bFocused;
}

void CControlUI::SetFocus() {
    if (m_pManager) {
        m_pManager->SetFocus(this);
    }
}

bool CControlUI::IsFloat() const {
    return m_bFloat;
}

void CControlUI::SetFloat(bool isFloat) {
    if (m_bFloat == isFloat) {
        return;
    }
    m_bFloat = isFloat;
    NeedParentUpdate();
}

// After the flag filters, a hit test also skips controls with the mouse disabled; the caller's
// proc then picks the result or returns null to refuse it.
CControlUI* CControlUI::FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) {
    if (!detail::MatchesFindFlags(this, data, flags)) {
        return nullptr;
    }
    if ((flags & UIFIND_HITTEST) != 0 && !m_bMouseEnabled) {
        return nullptr;
    }
    return proc(this, data);
}

// Only an attached, visible control asks for a repaint of its rectangle.
void CControlUI::Invalidate() {
    if (m_pManager && IsVisible()) {
        RECT rc = m_rcItem;
        m_pManager->Invalidate(rc);
    }
}

bool CControlUI::IsUpdateNeeded() const {
    return m_bUpdateNeeded;
}

void CControlUI::NeedUpdate() {
    m_bUpdateNeeded = true;
    if (m_pManager) {
        m_pManager->NeedUpdate();
    }
}

// A change to size or placement is laid out by the parent; a root control marks itself.
void CControlUI::NeedParentUpdate() {
    if (m_pParent) {
        m_pParent->NeedUpdate();
    } else {
        NeedUpdate();
    }
}

DWORD CControlUI::GetAdjustColor(DWORD color) {
    return color;
}

// DoInit runs before m_bInited is set, so SetManager calls made during DoInit can start Init
// again.
void CControlUI::Init() {
    DoInit();
    m_bInited = true;
}

void CControlUI::DoInit() {}

void CControlUI::Event(TEventUI& event) {
    DoEvent(event);
}

// Handled cases return; a context menu on a control without menu use falls through to the parent
// like any other event.
void CControlUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
        case UIEVENT_SETFOCUS:
            m_bFocused = true;
            Invalidate();
            return;
        case UIEVENT_KILLFOCUS:
            m_bFocused = false;
            Invalidate();
            return;
        case UIEVENT_TIMER:
            if (m_pManager) {
                m_pManager->SendNotify(this, DUI_MSGTYPE_TIMER, event.wParam, event.lParam);
            }
            return;
        case UIEVENT_CONTEXTMENU:
            if (IsContextMenuUsed() && m_pManager) {
                m_pManager->SendNotify(this, DUI_MSGTYPE_MENU, event.wParam, event.lParam);
                return;
            }
            break;
        case UIEVENT_MOUSEENTER:
            if (m_bRichEvent && m_pManager) {
                m_pManager->SendNotify(this, DUI_MSGTYPE_MOUSEENTER);
            }
            return;
        case UIEVENT_MOUSELEAVE:
            if (m_bRichEvent && m_pManager) {
                m_pManager->SendNotify(this, DUI_MSGTYPE_MOUSELEAVE);
            }
            return;
        case UIEVENT_SETCURSOR:
            return;
        default:
            break;
    }
    // What a control does not handle goes to its parent, as a press on a label lands on the layout
    // holding it.
    if (m_pParent) {
        m_pParent->DoEvent(event);
    }
}

// An empty or null value removes the image setting. Otherwise the string is kept and a file it
// names is checked against the skin resource; a missing file only logs a warning, and the setting
// stays stored.
void CControlUI::SetImageAttribute(LPCTSTR attribute, LPCTSTR value) {
    const std::wstring text(value ? value : L"");
    if (text.empty()) {
        m_images.erase(attribute);
        return;
    }
    m_images[attribute] = text;
    std::wstring file = detail::PictureFile(text);
    if (file.find(L"='") != std::wstring::npos) {
        // Settings without a file (dest='...' alone) name no picture.
        file.clear();
    }
    if (!file.empty() && !CPaintManagerUI::ResourceFileExists(file.c_str())) {
        detail::Log().warn("picture \"{}\" ({} of control \"{}\") is not in the skin resource",
                           detail::Utf8(file), detail::Utf8(attribute), detail::Utf8(m_sName.Str()));
    }
}

// Null name or value is ignored. Names match in the order of the chain, so "bkimage" must be
// tested before the general "image" suffix, or m_sBkImage would never be set and the background
// picture would not paint.
void CControlUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (!name || !value) {
        return;
    }
    RECT rc;
    SIZE size;
    // "pos" sets the float rectangle, fixed position and fixed size at once: "10,20,110,50" gives
    // position (10,20) and size 100 x 30. A malformed value changes nothing.
    if (Is(name, L"pos")) {
        if (ParseRect(value, &rc)) {
            m_rcFloat = rc;
            m_cXY = SIZE{rc.left, rc.top};
            m_cxyFixed = SIZE{rc.right - rc.left, rc.bottom - rc.top};
            NeedParentUpdate();
        }
    } else if (Is(name, L"padding")) {
        if (ParseRect(value, &rc)) {
            SetPadding(rc);
        }
    } else if (Is(name, L"bkcolor") || Is(name, L"bkcolor1")) {
        SetBkColor(ParseColor(value));
    } else if (Is(name, L"bkcolor2")) {
        SetBkColor2(ParseColor(value));
    } else if (Is(name, L"bordercolor")) {
        SetBorderColor(ParseColor(value));
    } else if (Is(name, L"bordersize")) {
        // Numeric attributes use wcstol, so text that is not a number gives 0; negative sizes are
        // then dropped by the setters.
        SetBorderSize(static_cast<int>(std::wcstol(value, nullptr, 10)));
    } else if (Is(name, L"borderround")) {
        if (ParseSize(value, &size)) {
            SetBorderRound(size);
        }
    } else if (Is(name, L"bkimage")) {
        SetBkImage(value);
    } else if (Is(name, L"width")) {
        SetFixedWidth(static_cast<int>(std::wcstol(value, nullptr, 10)));
    } else if (Is(name, L"height")) {
        SetFixedHeight(static_cast<int>(std::wcstol(value, nullptr, 10)));
    } else if (Is(name, L"minwidth")) {
        SetMinWidth(static_cast<int>(std::wcstol(value, nullptr, 10)));
    } else if (Is(name, L"minheight")) {
        SetMinHeight(static_cast<int>(std::wcstol(value, nullptr, 10)));
    } else if (Is(name, L"maxwidth")) {
        SetMaxWidth(static_cast<int>(std::wcstol(value, nullptr, 10)));
    } else if (Is(name, L"maxheight")) {
        SetMaxHeight(static_cast<int>(std::wcstol(value, nullptr, 10)));
    } else if (Is(name, L"name")) {
        SetName(value);
    } else if (Is(name, L"text")) {
        SetText(value);
    } else if (Is(name, L"tooltip")) {
        SetToolTip(value);
    } else if (Is(name, L"userdata")) {
        SetUserData(value);
    } else if (Is(name, L"tag")) {
        SetTag(static_cast<UINT_PTR>(std::wcstoull(value, nullptr, 10)));
    } else if (Is(name, L"enabled")) {
        SetEnabled(ParseBool(value));
    } else if (Is(name, L"mouse")) {
        SetMouseEnabled(ParseBool(value));
    } else if (Is(name, L"keyboard")) {
        SetKeyboardEnabled(ParseBool(value));
    } else if (Is(name, L"visible")) {
        SetVisible(ParseBool(value));
    } else if (Is(name, L"float")) {
        SetFloat(ParseBool(value));
    } else if (Is(name, L"shortcut")) {
        // Only the first character is used; an empty value sets the null character.
        SetShortcut(value[0]);
    } else if (Is(name, L"menu")) {
        SetContextMenuUsed(ParseBool(value));
    } else if (Is(name, L"textcolor")) {
        SetTextColor(ParseColor(value));
    } else if (Is(name, L"cursor")) {
        // Maps a cursor name to its cursor number; an unknown name leaves the cursor as it was.
        static const std::pair<const wchar_t*, WORD> kCursors[] = {
            {L"arrow", 32512},    {L"ibeam", 32513},  {L"wait", 32514},   {L"cross", 32515},
            {L"uparrow", 32516},  {L"size", 32640},   {L"icon", 32641},   {L"sizenwse", 32642},
            {L"sizenesw", 32643}, {L"sizewe", 32644}, {L"sizens", 32645}, {L"sizeall", 32646},
            {L"no", 32648},       {L"hand", 32649},
        };
        for (const auto& cursor : kCursors) {
            if (detail::EqualNoCase(value, cursor.first)) {
                SetCursor(cursor.second);
            }
        }
    } else if (EndsWith(name, L"image")) {
        SetImageAttribute(name, value);
    } else {
        // Names no branch knows are kept as text for GetCustomAttribute.
        m_customAttributes[name] = value;
    }
}

namespace detail {

// Splits text of the form name="value" name2='value2' and calls apply for each pair. The value
// runs to the next copy of its own quote, so the other quote kind can appear inside:
// bkimage="file='a.png'" gives name bkimage and value file='a.png'.
void ForEachQuotedSetting(
    const std::wstring& text,
    const std::function<void(const std::wstring& name, const std::wstring& value)>& apply) {
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::iswspace(static_cast<wint_t>(text[at]))) {
            ++at;
        }
        const size_t equals = text.find(L'=', at);
        // Parsing stops silently at the first malformed pair; pairs before it were already
        // applied.
        if (equals == std::wstring::npos || equals + 1 >= text.size()) {
            return;
        }
        std::wstring name = text.substr(at, equals - at);
        while (!name.empty() && std::iswspace(static_cast<wint_t>(name.back()))) {
            name.pop_back();
        }
        const wchar_t quote = text[equals + 1];
        // The quote must follow the equals sign directly, so name= "v" stops the parse.
        if (quote != L'"' && quote != L'\'') {
            return;
        }
        const size_t close = text.find(quote, equals + 2);
        if (close == std::wstring::npos) {
            return;
        }
        apply(name, text.substr(equals + 2, close - equals - 2));
        at = close + 1;
    }
}

}  // namespace detail

// Returns the control itself so calls can be chained.
CControlUI* CControlUI::ApplyAttributeList(LPCTSTR list) {
    if (!list) {
        return this;
    }
    detail::ForEachQuotedSetting(list, [this](const std::wstring& name, const std::wstring& value) {
        SetAttribute(name.c_str(), value.c_str());
    });
    return this;
}

// Null when the name was never stored as a custom attribute.
LPCTSTR CControlUI::GetCustomAttribute(LPCTSTR name) const {
    auto it = m_customAttributes.find(name);
    return it == m_customAttributes.end() ? nullptr : it->second.GetData();
}

// The available size is ignored; a base control asks for its fixed size, 0 x 0 when none is set.
SIZE CControlUI::EstimateSize(SIZE) {
    return m_cxyFixed;
}

// Controls outside the dirty area are skipped. The paint rectangle is kept for PaintBkImage, and
// the steps run from background to border, so each later layer draws over the earlier ones.
void CControlUI::DoPaint(HDC dc, const RECT& paint) {
    if (!detail::Intersects(paint, m_rcItem)) {
        return;
    }
    m_rcPaint = paint;
    PaintBkColor(dc);
    PaintBkImage(dc);
    PaintStatusImage(dc);
    PaintText(dc);
    PaintBorder(dc);
}

// A zero colour paints nothing; a nonzero second colour turns the fill into a gradient from the
// first colour.
void CControlUI::PaintBkColor(HDC dc) {
    if (m_dwBackColor == 0) {
        return;
    }
    if (m_dwBackColor2 != 0) {
        CRenderEngine::DrawGradient(dc, m_rcItem, GetAdjustColor(m_dwBackColor),
                                    GetAdjustColor(m_dwBackColor2), true);
    } else {
        CRenderEngine::DrawColor(dc, m_rcItem, GetAdjustColor(m_dwBackColor));
    }
}

void CControlUI::PaintBkImage(HDC dc) {
    if (!m_sBkImage.IsEmpty()) {
        CRenderEngine::DrawImageString(dc, m_pManager, m_rcItem, m_rcPaint, m_sBkImage);
    }
}

void CControlUI::PaintStatusImage(HDC) {}

void CControlUI::PaintText(HDC) {}

// A border needs both a positive size and a nonzero colour.
void CControlUI::PaintBorder(HDC dc) {
    if (m_nBorderSize > 0 && m_dwBorderColor != 0) {
        CRenderEngine::DrawRect(dc, m_rcItem, m_nBorderSize, GetAdjustColor(m_dwBorderColor),
                                m_cxyBorderRound);
    }
}

}  // namespace DuiLib
