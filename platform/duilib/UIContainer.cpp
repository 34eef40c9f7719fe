/*
 * Implements the container controls: a container keeps an ordered list of child controls, lays
 * them out inside its inset, paints them clipped to its own rectangle and can scroll them
 * vertically. Each layout's SetPos calls CControlUI::SetPos and then LayOut with its stacking:
 * none (items overlap, each filling the inner area), vertical or horizontal. CScrollBarUI here
 * holds only a range and a position; LayOut and PaintScrollBar read them, and ScrollBy changes the
 * position and lays the items out again. Adding and removing items keeps each item's paint manager
 * and parent in step with the container, and CTabLayoutUI also keeps its selected index in step
 * with the list so that only that item is shown.
 */
#include "platform/duilib/UIContainer.h"

#include <algorithm>
#include <cwchar>

#include "platform/duilib/Canvas.h"
#include "platform/duilib/Internal.h"
#include "platform/duilib/UIManager.h"
#include "platform/duilib/UIRender.h"

namespace DuiLib {

namespace {
using detail::Is;

// When low exceeds high, low wins because std::max is applied last: Clamp(5, 10, 3) is 10, so a
// minimum size larger than the maximum takes precedence.
int Clamp(int value, int low, int high) {
    return std::max(low, std::min(value, high));
}
}  // namespace

// --- CContainerUI ----------------------------------------------------------------------------------

CContainerUI::CContainerUI() = default;

// Delayed destroy is switched off first so that RemoveAll deletes auto-destroyed items now rather
// than handing them to the manager for later cleanup; both scroll bars belong to the container.
CContainerUI::~CContainerUI() {
    m_bDelayedDestroy = false;
    RemoveAll();
    delete m_pVerticalScrollBar;
    delete m_pHorizontalScrollBar;
}

LPCTSTR CContainerUI::GetClass() const {
    return L"ContainerUI";
}

// "IContainer" yields the IContainerUI base and DUI_CTR_CONTAINER yields the class pointer, so the
// caller must cast the result to the type that matches the name it asked for.
LPVOID CContainerUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, L"IContainer")) {
        return static_cast<IContainerUI*>(this);
    }
    if (name && Is(name, DUI_CTR_CONTAINER)) {
        return static_cast<CContainerUI*>(this);
    }
    return CControlUI::GetInterface(name);
}

CControlUI* CContainerUI::GetItemAt(int index) const {
    // Any out-of-range index gives nullptr; RemoveAt relies on this to reject bad indices.
    if (index < 0 || index >= static_cast<int>(m_items.size())) {
        return nullptr;
    }
    return m_items[static_cast<size_t>(index)];
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
    // Linear search; -1 when the control is not an item.
    auto it = std::find(m_items.begin(), m_items.end(), control);
    return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

// The index refers to the list with the control taken out, and the size does not change, so it
// must lie within 0..count-1: moving A to 2 in A,B,C gives B,C,A. Visibility is recomputed because
// IsItemShown may depend on the index.
bool CContainerUI::SetItemIndex(CControlUI* control, int index) {
    const int current = CContainerUI::GetItemIndex(control);
    if (current < 0 || index < 0 || index >= static_cast<int>(m_items.size())) {
        return false;
    }
    m_items.erase(m_items.begin() + current);
    m_items.insert(m_items.begin() + index, control);
    UpdateItemsVisibility();
    NeedUpdate();
    return true;
}

int CContainerUI::GetCount() const {
    return static_cast<int>(m_items.size());
}

bool CContainerUI::Add(CControlUI* control) {
    // Goes through the base AddAt explicitly, so overrides of AddAt are not reached from here;
    // CTabLayoutUI overrides Add for that reason.
    return CContainerUI::AddAt(control, static_cast<int>(m_items.size()));
}

bool CContainerUI::AddAt(CControlUI* control, int index) {
    // Rejects null, an index outside 0..count (count appends) and a control that is already an
    // item, so no item appears twice.
    if (!control || index < 0 || index > static_cast<int>(m_items.size()) ||
        CContainerUI::GetItemIndex(control) >= 0) {
        return false;
    }
    m_items.insert(m_items.begin() + index, control);
    // With a manager, the manager takes the new item in with this container as its parent; without
    // one, only the parent is recorded and initialisation is skipped.
    if (m_pManager) {
        m_pManager->InitControls(control, this);
    } else {
        control->SetManager(nullptr, this, false);
    }
    UpdateItemsVisibility();
    NeedUpdate();
    return true;
}

bool CContainerUI::Remove(CControlUI* control, bool doNotDestroy) {
    const int index = CContainerUI::GetItemIndex(control);
    if (index < 0) {
        return false;
    }
    return CContainerUI::RemoveAt(index, doNotDestroy);
}

// Three outcomes: detached only (the caller keeps ownership when doNotDestroy is set or auto
// destroy is off), detached and queued on the manager (delayed destroy), or deleted now. Removing
// an item does not recompute visibility.
bool CContainerUI::RemoveAt(int index, bool doNotDestroy) {
    CControlUI* control = CContainerUI::GetItemAt(index);
    if (!control) {
        return false;
    }
    m_items.erase(m_items.begin() + index);
    if (doNotDestroy || !m_bAutoDestroy) {
        if (m_pManager) {
            // The manager is told about the control while the control still points to it; only
            // after that is the control detached.
            m_pManager->ReapObjects(control);
        }
        control->SetManager(nullptr, nullptr, false);
    } else if (m_bDelayedDestroy && m_pManager) {
        // The control may be the one whose event is being handled (a button removing its own row):
        // it leaves the window now and is deleted from the message loop.
        CPaintManagerUI* manager = m_pManager;
        manager->ReapObjects(control);
        control->SetManager(nullptr, nullptr, false);
        manager->AddDelayedCleanup(control);
    } else {
        delete control;
    }
    NeedUpdate();
    return true;
}

void CContainerUI::RemoveAll() {
    // Removes from the back so that no remaining item shifts and each index stays valid. The
    // explicit base RemoveAt skips any subclass bookkeeping, and false applies the auto and
    // delayed destroy rules.
    while (!m_items.empty()) {
        CContainerUI::RemoveAt(static_cast<int>(m_items.size()) - 1, false);
    }
}

void CContainerUI::DoEvent(TEventUI& event) {
    // A wheel notch over a scrolled container moves its items by three lines of text (smooth wheels by
    // their share of a notch).
    if (event.Type == UIEVENT_SCROLLWHEEL) {
        // The high word of wParam, read as signed, is the wheel delta; a positive delta (wheel
        // turned away) scrolls up, hence the minus. A full notch moves kWheelStep pixels and half
        // a notch moves half that.
        const int delta = static_cast<short>(HIWORD(event.wParam));
        // ScrollBy returns true whenever a scroll range exists, even at either end, so the event
        // stops here; without a range it goes on to CControlUI.
        if (delta != 0 && ScrollBy(-delta * kWheelStep / kWheelNotch)) {
            return;
        }
    }
    CControlUI::DoEvent(event);
}

bool CContainerUI::IsItemShown(int) const {
    // The base container shows every item; CTabLayoutUI overrides this to show only its selection.
    return true;
}

void CContainerUI::UpdateItemsVisibility() {
    const bool shown = IsVisible();
    for (size_t i = 0; i < m_items.size(); ++i) {
        // An item is shown only when the container itself is visible and the item is chosen by
        // IsItemShown.
        m_items[i]->SetInternVisible(shown && IsItemShown(static_cast<int>(i)));
    }
}

void CContainerUI::SetVisible(bool visible) {
    // Returns early on an unchanged value so that items are not updated again for nothing.
    if (m_bVisible == visible) {
        return;
    }
    CControlUI::SetVisible(visible);
    UpdateItemsVisibility();
}

void CContainerUI::SetInternVisible(bool visible) {
    // Unlike SetVisible, this always passes the container's state on to the items.
    CControlUI::SetInternVisible(visible);
    UpdateItemsVisibility();
}

void CContainerUI::SetMouseEnabled(bool enable) {
    CControlUI::SetMouseEnabled(enable);
}

RECT CContainerUI::GetInset() const {
    return m_rcInset;
}

void CContainerUI::SetInset(RECT inset) {
    // NeedUpdate asks for a new layout, because the inset changes the inner area that LayOut
    // fills.
    m_rcInset = inset;
    NeedUpdate();
}

int CContainerUI::GetChildPadding() const {
    return m_iChildPadding;
}

void CContainerUI::SetChildPadding(int padding) {
    m_iChildPadding = padding;
    NeedUpdate();
}

UINT CContainerUI::GetChildAlign() const {
    return m_iChildAlign;
}

void CContainerUI::SetChildAlign(UINT align) {
    m_iChildAlign = align;
    NeedUpdate();
}

UINT CContainerUI::GetChildVAlign() const {
    return m_iChildVAlign;
}

void CContainerUI::SetChildVAlign(UINT align) {
    m_iChildVAlign = align;
    NeedUpdate();
}

bool CContainerUI::IsAutoDestroy() const {
    return m_bAutoDestroy;
}

void CContainerUI::SetAutoDestroy(bool autoDestroy) {
    // Read by RemoveAt: when false, removed items are only detached and the caller must delete
    // them.
    m_bAutoDestroy = autoDestroy;
}

bool CContainerUI::IsDelayedDestroy() const {
    return m_bDelayedDestroy;
}

void CContainerUI::SetDelayedDestroy(bool delayed) {
    // Read by RemoveAt; the destructor turns it off before removing all items.
    m_bDelayedDestroy = delayed;
}

bool CContainerUI::IsMouseChildEnabled() const {
    return m_bMouseChildEnabled;
}

void CContainerUI::SetMouseChildEnabled(bool enable) {
    // Read by FindControl: when false, a hit test never reaches this container's items.
    m_bMouseChildEnabled = enable;
}

// Starting from the clamped index, walks forward or backward to the first item that answers
// "ListItem" and is visible and enabled. With 5 items, index 9 and backward, the walk starts at 4;
// it returns -1 when the list is empty or nothing qualifies.
int CContainerUI::FindSelectable(int index, bool forward) const {
    const int count = GetCount();
    if (count == 0) {
        return -1;
    }
    index = Clamp(index, 0, count - 1);
    for (int i = index; i >= 0 && i < count; i += forward ? 1 : -1) {
        CControlUI* item = GetItemAt(i);
        if (item->GetInterface(L"ListItem") && item->IsVisible() && item->IsEnabled()) {
            return i;
        }
    }
    return -1;
}

// The item rectangle shrunk by the inset, never inverted: a width of 100 with insets of 60 and 60
// gives left 60 and right 40, so right is raised to 60 and the width becomes 0.
RECT CContainerUI::InnerRect() const {
    RECT rc = m_rcItem;
    rc.left += m_rcInset.left;
    rc.top += m_rcInset.top;
    rc.right -= m_rcInset.right;
    rc.bottom -= m_rcInset.bottom;
    if (rc.right < rc.left) {
        rc.right = rc.left;
    }
    if (rc.bottom < rc.top) {
        rc.bottom = rc.top;
    }
    return rc;
}

// Float items sit at their fixed offset from the container's top-left corner (the inset is
// ignored) with their fixed size, and they do not move with scrolling.
void CContainerUI::SetFloatPos(CControlUI* control) {
    const SIZE xy = control->GetFixedXY();
    RECT rc;
    rc.left = m_rcItem.left + xy.cx;
    rc.top = m_rcItem.top + xy.cy;
    rc.right = rc.left + control->GetFixedWidth();
    rc.bottom = rc.top + control->GetFixedHeight();
    control->SetPos(rc, false);
}

void CContainerUI::LayOut(Stacking stacking) {
    const RECT inner = InnerRect();
    const int innerWidth = inner.right - inner.left;
    const int innerHeight = inner.bottom - inner.top;
    std::vector<CControlUI*> stacked;
    for (CControlUI* item : m_items) {
        // Hidden items are skipped and keep their last position; float items are placed apart and
        // take no space in the stacking.
        if (!item->IsVisible()) {
            continue;
        }
        if (item->IsFloat()) {
            SetFloatPos(item);
        } else {
            stacked.push_back(item);
        }
    }
    // No stacking: every item starts at the inner top-left plus its own padding and overlaps the
    // others. A positive estimate sets its size; otherwise it fills the inner area less its
    // padding. Min and max clamp the result, and a negative size becomes 0.
    if (stacking == Stacking::kNone) {
        for (CControlUI* item : stacked) {
            const RECT pad = item->GetPadding();
            const SIZE estimate = item->EstimateSize(SIZE{innerWidth, innerHeight});
            int width = estimate.cx > 0 ? estimate.cx : innerWidth - pad.left - pad.right;
            int height = estimate.cy > 0 ? estimate.cy : innerHeight - pad.top - pad.bottom;
            width = Clamp(width, item->GetMinWidth(), item->GetMaxWidth());
            height = Clamp(height, item->GetMinHeight(), item->GetMaxHeight());
            const int x = inner.left + pad.left;
            const int y = inner.top + pad.top;
            item->SetPos(RECT{x, y, x + std::max(0, width), y + std::max(0, height)}, false);
        }
        return;
    }

    const bool vertical = stacking == Stacking::kVertical;
    const int length = vertical ? innerHeight : innerWidth;
    int across = vertical ? innerWidth : innerHeight;
    // First pass: the padding along the axis, plus the clamped estimate of each item with a
    // positive estimate, go into fixedTotal; items with no estimate share what is left.
    int fixedTotal = 0;
    int autoCount = 0;
    std::vector<SIZE> estimates;
    for (CControlUI* item : stacked) {
        const RECT pad = item->GetPadding();
        const SIZE estimate = item->EstimateSize(SIZE{innerWidth, innerHeight});
        estimates.push_back(estimate);
        const int along = vertical ? estimate.cy : estimate.cx;
        fixedTotal += vertical ? pad.top + pad.bottom : pad.left + pad.right;
        if (along > 0) {
            fixedTotal += vertical ? Clamp(along, item->GetMinHeight(), item->GetMaxHeight())
                                   : Clamp(along, item->GetMinWidth(), item->GetMaxWidth());
        } else {
            ++autoCount;
        }
    }
    if (stacked.size() > 1) {
        fixedTotal += m_iChildPadding * static_cast<int>(stacked.size() - 1);
    }
    // With a length of 300, fixed items of 50 and 70, four items and a child padding of 10 (30
    // across three gaps), fixedTotal is 150 and each of the two auto items gets 75. Integer
    // division drops any remainder pixel, and an overflow gives 0.
    const int share = autoCount > 0 ? std::max(0, (length - fixedTotal) / autoCount) : 0;

    // Items taller than a container with a vertical scroll bar: the bar takes its width off the right
    // side and the items move up by the bar's position.
    m_scrollTrack = RECT{0, 0, 0, 0};
    int scrolled = 0;
    // Only vertical stacking scrolls. The range is always passed to the bar, which clamps its
    // position (to 0 when everything fits); a track is reserved only when the range is positive.
    if (vertical && m_pVerticalScrollBar) {
        const int range = std::max(0, fixedTotal - length);
        m_pVerticalScrollBar->SetScrollRange(range);
        if (range > 0) {
            // The bar cannot be wider than the items' cross size, so across never turns negative.
            const int barWidth = std::min(across, ScrollBarWidth());
            across -= barWidth;
            m_scrollTrack = RECT{inner.right - barWidth, inner.top, inner.right, inner.bottom};
            scrolled = m_pVerticalScrollBar->GetScrollPos();
        }
    }

    // Second pass: items start above the inner top by the scroll position. Each one advances the
    // cursor by its padding, its size and the child padding, and may run past the inner area,
    // where painting clips it.
    int at = (vertical ? inner.top : inner.left) - scrolled;
    for (size_t i = 0; i < stacked.size(); ++i) {
        CControlUI* item = stacked[i];
        const RECT pad = item->GetPadding();
        const SIZE estimate = estimates[i];
        int along = vertical ? estimate.cy : estimate.cx;
        if (along <= 0) {
            along = share;
        }
        // An item with no cross estimate fills the cross size less its padding (less the bar's
        // width when a track is shown).
        int side = vertical ? estimate.cx : estimate.cy;
        if (side <= 0) {
            side = across - (vertical ? pad.left + pad.right : pad.top + pad.bottom);
        }
        RECT rc;
        if (vertical) {
            along = Clamp(along, item->GetMinHeight(), item->GetMaxHeight());
            side = Clamp(side, item->GetMinWidth(), item->GetMaxWidth());
            at += pad.top;
            rc.left = inner.left + pad.left;
            rc.top = at;
            rc.right = rc.left + std::max(0, side);
            rc.bottom = rc.top + std::max(0, along);
            at = rc.bottom + pad.bottom + m_iChildPadding;
        } else {
            along = Clamp(along, item->GetMinWidth(), item->GetMaxWidth());
            side = Clamp(side, item->GetMinHeight(), item->GetMaxHeight());
            at += pad.left;
            rc.left = at;
            rc.top = inner.top + pad.top;
            rc.right = rc.left + std::max(0, along);
            rc.bottom = rc.top + std::max(0, side);
            at = rc.right + pad.right + m_iChildPadding;
        }
        item->SetPos(rc, false);
    }
}

void CContainerUI::SetPos(RECT rc, bool needInvalidate) {
    CControlUI::SetPos(rc, needInvalidate);
    // The plain container does not stack: its items overlap in the inner area.
    LayOut(Stacking::kNone);
}

void CContainerUI::DoPaint(HDC dc, const RECT& paint) {
    // The base control paints the container's own look before the clip is set, so only the items
    // and the scroll bar are clipped.
    if (!detail::Intersects(paint, m_rcItem)) {
        return;
    }
    CControlUI::DoPaint(dc, paint);
    // Items are cut at the container's edge, as a person sees a container's content.
    detail::PaintContext* context = detail::ContextOf(dc);
    if (context) {
        cairo_save(context->cr);
        // The clip is the item rectangle, not the inner one, so items reaching into the inset stay
        // visible. The save and the restore are guarded by the same context test so that they pair
        // up.
        cairo_rectangle(context->cr, m_rcItem.left, m_rcItem.top, m_rcItem.right - m_rcItem.left,
                        m_rcItem.bottom - m_rcItem.top);
        cairo_clip(context->cr);
    }
    // List order sets the paint order, with later items on top; FindControl's UIFIND_TOP_FIRST
    // walks the list backwards to match.
    for (CControlUI* item : m_items) {
        if (item->IsVisible()) {
            item->DoPaint(dc, paint);
        }
    }
    // The scroll bar is painted after the items, so it covers them.
    PaintScrollBar(dc);
    if (context) {
        cairo_restore(context->cr);
    }
}

int CContainerUI::ScrollBarWidth() const {
    const int width = m_pVerticalScrollBar ? m_pVerticalScrollBar->GetFixedWidth() : 0;
    // A bar without a positive fixed width takes kDefaultScrollBarWidth.
    return width > 0 ? width : kDefaultScrollBarWidth;
}

void CContainerUI::PaintScrollBar(HDC dc) {
    // LayOut leaves the track empty when nothing overflows, and in that case nothing is painted.
    if (!m_pVerticalScrollBar || m_scrollTrack.bottom <= m_scrollTrack.top) {
        return;
    }
    const int range = m_pVerticalScrollBar->GetScrollRange();
    const int track = m_scrollTrack.bottom - m_scrollTrack.top;
    if (m_pVerticalScrollBar->GetBkColor() != 0) {
        CRenderEngine::DrawColor(dc, m_scrollTrack, m_pVerticalScrollBar->GetBkColor());
    }
    // The thumb's share of the track is the share of the items that is shown.
    const int thumb = std::min(track, std::max(kMinimumThumb, track * track / (track + range)));
    // The thumb moves over the track less its own length: at position 150 of 300 the offset is
    // 120*150/300 = 60.
    const int top =
        m_scrollTrack.top + (range > 0 ? (track - thumb) * m_pVerticalScrollBar->GetScrollPos() / range : 0);
    // The thumb is inset by 2 pixels on each side and drawn only if something remains; it takes
    // the bar's border colour when one is set, and kThumbColor otherwise.
    const RECT rc{m_scrollTrack.left + 2, top + 2, m_scrollTrack.right - 2, top + thumb - 2};
    if (rc.right > rc.left && rc.bottom > rc.top) {
        const DWORD color = m_pVerticalScrollBar->GetBorderColor() != 0
                                ? m_pVerticalScrollBar->GetBorderColor()
                                : kThumbColor;
        CRenderEngine::DrawColor(dc, rc, color);
    }
}

bool CContainerUI::ScrollBy(int pixels) {
    // False only without a bar or a range, which lets DoEvent pass the wheel on.
    if (!m_pVerticalScrollBar || m_pVerticalScrollBar->GetScrollRange() == 0) {
        return false;
    }
    const int before = m_pVerticalScrollBar->GetScrollPos();
    // SetScrollPos clamps, so a scroll past either end stops there. The layout is redone only if
    // the position moved, through the virtual SetPos, so a vertical layout restacks vertically.
    m_pVerticalScrollBar->SetScrollPos(before + pixels);
    if (m_pVerticalScrollBar->GetScrollPos() != before) {
        SetPos(m_rcItem, false);
        Invalidate();
    }
    return true;
}

void CContainerUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    RECT rc;
    if (Is(name, L"inset")) {
        // A value that does not parse as a rectangle leaves the inset unchanged.
        if (ParseRect(value, &rc)) {
            SetInset(rc);
        }
    } else if (Is(name, L"childpadding")) {
        // Read as a base-10 number; text that is not a number gives 0.
        SetChildPadding(static_cast<int>(std::wcstol(value, nullptr, 10)));
    } else if (Is(name, L"childalign")) {
        // Any value other than "center" or "right" means left (and for childvalign, other than
        // "vcenter" or "bottom" means top).
        SetChildAlign(Is(value, L"center") ? DT_CENTER : (Is(value, L"right") ? DT_RIGHT : DT_LEFT));
    } else if (Is(name, L"childvalign")) {
        SetChildVAlign(Is(value, L"vcenter") ? DT_VCENTER : (Is(value, L"bottom") ? DT_BOTTOM : DT_TOP));
    } else if (Is(name, L"mousechild")) {
        SetMouseChildEnabled(ParseBool(value));
    } else if (Is(name, L"vscrollbar")) {
        // Each of these switches one bar and keeps the other as it is; a style attribute first
        // creates its bar if needed and then applies the list to it.
        EnableScrollBar(ParseBool(value), m_pHorizontalScrollBar != nullptr);
    } else if (Is(name, L"hscrollbar")) {
        EnableScrollBar(m_pVerticalScrollBar != nullptr, ParseBool(value));
    } else if (Is(name, L"vscrollbarstyle")) {
        EnableScrollBar(true, m_pHorizontalScrollBar != nullptr);
        m_pVerticalScrollBar->ApplyAttributeList(value);
    } else if (Is(name, L"hscrollbarstyle")) {
        EnableScrollBar(m_pVerticalScrollBar != nullptr, true);
        m_pHorizontalScrollBar->ApplyAttributeList(value);
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    // Items are moved first, each with this container as parent, and the container itself follows.
    for (CControlUI* item : m_items) {
        item->SetManager(manager, this, init);
    }
    CControlUI::SetManager(manager, parent, init);
}

CControlUI* CContainerUI::FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) {
    // A container the mouse does not reach may still hold items it reaches.
    if (!detail::MatchesFindFlags(this, data, flags)) {
        return nullptr;
    }
    // With UIFIND_ME_FIRST the container is tried before its items; without it, after them, so
    // items win.
    if ((flags & UIFIND_ME_FIRST) != 0) {
        if (CControlUI* found = CControlUI::FindControl(proc, data, flags)) {
            return found;
        }
    }
    // Items scrolled out of a container are not under the pointer, whatever lies there.
    bool itemsReached = (flags & UIFIND_HITTEST) == 0 || m_bMouseChildEnabled;
    // For hit tests data points to a POINT. While a scroll track is shown, items are reached only
    // through a point that lies inside the container's rectangle.
    if (itemsReached && (flags & UIFIND_HITTEST) != 0 && m_scrollTrack.bottom > m_scrollTrack.top) {
        const POINT* point = static_cast<const POINT*>(data);
        itemsReached = point->x >= m_rcItem.left && point->x < m_rcItem.right && point->y >= m_rcItem.top &&
                       point->y < m_rcItem.bottom;
    }
    if (itemsReached) {
        // A copy: a find procedure must not be disturbed by a change of the items.
        const std::vector<CControlUI*> items = m_items;
        if ((flags & UIFIND_TOP_FIRST) != 0) {
            for (auto it = items.rbegin(); it != items.rend(); ++it) {
                if (CControlUI* found = (*it)->FindControl(proc, data, flags)) {
                    return found;
                }
            }
        } else {
            for (CControlUI* item : items) {
                if (CControlUI* found = item->FindControl(proc, data, flags)) {
                    return found;
                }
            }
        }
    }
    // With UIFIND_ME_FIRST the container was already tried, so nothing is left to return.
    if ((flags & UIFIND_ME_FIRST) == 0) {
        return CControlUI::FindControl(proc, data, flags);
    }
    return nullptr;
}

// Depth first in list order, comparing names case-insensitively; each item is compared before its
// own items are searched, and the container's own name is never compared.
CControlUI* CContainerUI::FindSubControl(LPCTSTR name) {
    if (!name) {
        return nullptr;
    }
    for (CControlUI* item : m_items) {
        if (detail::EqualNoCase(item->GetName().Str(), name)) {
            return item;
        }
        if (auto* container = static_cast<CContainerUI*>(item->GetInterface(DUI_CTR_CONTAINER))) {
            if (CControlUI* found = container->FindSubControl(name)) {
                return found;
            }
        }
    }
    return nullptr;
}

// Creates or deletes each bar to match the flags. Deleting a bar loses its range and position; the
// next layout resets the track.
void CContainerUI::EnableScrollBar(bool enableVertical, bool enableHorizontal) {
    if (enableVertical && !m_pVerticalScrollBar) {
        m_pVerticalScrollBar = new CScrollBarUI();
    } else if (!enableVertical && m_pVerticalScrollBar) {
        delete m_pVerticalScrollBar;
        m_pVerticalScrollBar = nullptr;
    }
    if (enableHorizontal && !m_pHorizontalScrollBar) {
        m_pHorizontalScrollBar = new CScrollBarUI();
        m_pHorizontalScrollBar->SetHorizontal(true);
    } else if (!enableHorizontal && m_pHorizontalScrollBar) {
        delete m_pHorizontalScrollBar;
        m_pHorizontalScrollBar = nullptr;
    }
}

// Null while the vertical bar is disabled; LayOut, ScrollBy and PaintScrollBar all test for that.
CScrollBarUI* CContainerUI::GetVerticalScrollBar() const {
    return m_pVerticalScrollBar;
}

CScrollBarUI* CContainerUI::GetHorizontalScrollBar() const {
    return m_pHorizontalScrollBar;
}

// --- Layouts ---------------------------------------------------------------------------------------

LPCTSTR CVerticalLayoutUI::GetClass() const {
    return L"VerticalLayoutUI";
}

LPVOID CVerticalLayoutUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_VERTICALLAYOUT)) {
        return static_cast<CVerticalLayoutUI*>(this);
    }
    return CContainerUI::GetInterface(name);
}

void CVerticalLayoutUI::SetPos(RECT rc, bool needInvalidate) {
    // Calls CControlUI::SetPos rather than CContainerUI::SetPos, so the items are laid out once,
    // stacked, instead of first overlapping.
    CControlUI::SetPos(rc, needInvalidate);
    LayOut(Stacking::kVertical);
}

LPCTSTR CHorizontalLayoutUI::GetClass() const {
    return L"HorizontalLayoutUI";
}

LPVOID CHorizontalLayoutUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_HORIZONTALLAYOUT)) {
        return static_cast<CHorizontalLayoutUI*>(this);
    }
    return CContainerUI::GetInterface(name);
}

void CHorizontalLayoutUI::SetPos(RECT rc, bool needInvalidate) {
    // Same as the vertical layout along the other axis; the horizontal bar takes no part in this
    // layout.
    CControlUI::SetPos(rc, needInvalidate);
    LayOut(Stacking::kHorizontal);
}

// --- CTabLayoutUI ----------------------------------------------------------------------------------

LPCTSTR CTabLayoutUI::GetClass() const {
    return L"TabLayoutUI";
}

LPVOID CTabLayoutUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_TABLAYOUT)) {
        return static_cast<CTabLayoutUI*>(this);
    }
    return CContainerUI::GetInterface(name);
}

bool CTabLayoutUI::IsItemShown(int index) const {
    // Only the selected item is shown; -1 shows none.
    return index == m_iCurSel;
}

bool CTabLayoutUI::Add(CControlUI* control) {
    // Routed through this class's AddAt so that the selection is kept.
    return AddAt(control, GetCount());
}

bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
    const bool first = m_items.empty();
    if (!CContainerUI::AddAt(control, index)) {
        return false;
    }
    // An insert at or before the selection shifts it so the same item stays selected: with the
    // selection at 2, an insert at 1 moves it to 3.
    if (m_iCurSel >= index && !first) {
        ++m_iCurSel;
    }
    // The first item becomes the selection only once initialised; before that DoInit chooses.
    // Visibility is recomputed because the base AddAt ran with the old selection.
    if (first && m_bInited) {
        m_iCurSel = 0;
    }
    UpdateItemsVisibility();
    return true;
}

bool CTabLayoutUI::Remove(CControlUI* control, bool doNotDestroy) {
    const int index = GetItemIndex(control);
    if (index < 0 || !CContainerUI::RemoveAt(index, doNotDestroy)) {
        return false;
    }
    // Removing the selected item selects item 0, or -1 when none is left, without a notification;
    // removing an earlier item shifts the selection down (3 becomes 2 after removing 1).
    if (m_iCurSel == index) {
        m_iCurSel = GetCount() > 0 ? 0 : -1;
    } else if (m_iCurSel > index) {
        --m_iCurSel;
    }
    UpdateItemsVisibility();
    return true;
}

void CTabLayoutUI::RemoveAll() {
    // The base loop calls CContainerUI::RemoveAt explicitly, so the selection is reset here, once.
    m_iCurSel = -1;
    CContainerUI::RemoveAll();
}

int CTabLayoutUI::GetCurSel() const {
    return m_iCurSel;
}

bool CTabLayoutUI::SelectItem(int index, bool triggerEvent) {
    if (index < 0 || index >= GetCount()) {
        return false;
    }
    // Reselecting the current item succeeds without a notification.
    if (index == m_iCurSel) {
        return true;
    }
    const int old = m_iCurSel;
    m_iCurSel = index;
    // Visibility and layout are updated before the notification, so handlers see the new
    // selection; wParam carries the new index and lParam the old one, which may be -1.
    UpdateItemsVisibility();
    NeedUpdate();
    if (triggerEvent && m_pManager) {
        m_pManager->SendNotify(this, DUI_MSGTYPE_TABSELECT, static_cast<WPARAM>(m_iCurSel),
                               static_cast<LPARAM>(old));
    }
    return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* control, bool triggerEvent) {
    const int index = GetItemIndex(control);
    // False when the control is not an item.
    return index >= 0 && SelectItem(index, triggerEvent);
}

void CTabLayoutUI::DoInit() {
    if (GetCount() == 0) {
        m_iCurSel = -1;
        return;
    }
    // Uses the "selectedid" index when it is in range, and 0 otherwise.
    m_iCurSel = (m_iInitSel >= 0 && m_iInitSel < GetCount()) ? m_iInitSel : 0;
    UpdateItemsVisibility();
}

void CTabLayoutUI::SetPos(RECT rc, bool needInvalidate) {
    CControlUI::SetPos(rc, needInvalidate);
    // Tabs overlap in the inner area, as in the plain container; only the selection is visible.
    LayOut(Stacking::kNone);
}

void CTabLayoutUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (Is(name, L"selectedid")) {
        // Before initialisation the index is kept for DoInit; afterwards it is selected at once,
        // and SelectItem ignores an index out of range.
        m_iInitSel = static_cast<int>(std::wcstol(value, nullptr, 10));
        if (m_bInited) {
            SelectItem(m_iInitSel);
        }
    } else {
        CContainerUI::SetAttribute(name, value);
    }
}

// --- CScrollBarUI ----------------------------------------------------------------------------------

LPCTSTR CScrollBarUI::GetClass() const {
    return L"ScrollBarUI";
}

LPVOID CScrollBarUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_SCROLLBAR)) {
        return static_cast<CScrollBarUI*>(this);
    }
    return CControlUI::GetInterface(name);
}

bool CScrollBarUI::IsHorizontal() const {
    return m_bHorizontal;
}

void CScrollBarUI::SetHorizontal(bool horizontal) {
    m_bHorizontal = horizontal;
}

int CScrollBarUI::GetScrollRange() const {
    return m_nRange;
}

void CScrollBarUI::SetScrollRange(int range) {
    // A negative range becomes 0, and the position is pulled into the new range: a position of 250
    // with a range of 100 becomes 100.
    m_nRange = std::max(0, range);
    m_nScrollPos = Clamp(m_nScrollPos, 0, m_nRange);
}

int CScrollBarUI::GetScrollPos() const {
    return m_nScrollPos;
}

void CScrollBarUI::SetScrollPos(int pos) {
    m_nScrollPos = Clamp(pos, 0, m_nRange);
}

bool CScrollBarUI::GetShowButton1() const {
    return m_bShowButton1;
}

void CScrollBarUI::SetShowButton1(bool show) {
    m_bShowButton1 = show;
}

bool CScrollBarUI::GetShowButton2() const {
    return m_bShowButton2;
}

void CScrollBarUI::SetShowButton2(bool show) {
    m_bShowButton2 = show;
}

void CScrollBarUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (Is(name, L"showbutton1")) {
        SetShowButton1(ParseBool(value));
    } else if (Is(name, L"showbutton2")) {
        SetShowButton2(ParseBool(value));
    } else if (Is(name, L"range")) {
        SetScrollRange(static_cast<int>(std::wcstol(value, nullptr, 10)));
    } else if (Is(name, L"value")) {
        // The value is clamped to the range set so far, so in an attribute list "range" must come
        // before "value".
        SetScrollPos(static_cast<int>(std::wcstol(value, nullptr, 10)));
    } else if (Is(name, L"hor")) {
        SetHorizontal(ParseBool(value));
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

}  // namespace DuiLib
