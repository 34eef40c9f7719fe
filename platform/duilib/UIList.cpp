/*
 * Implements lists, list elements and combo boxes, which share one set of element bookkeeping
 * helpers in the anonymous namespace. A list or combo adds or removes a child through its own
 * AddAt/RemoveAt, then AdoptElement or ForgetElement shifts its m_iCurSel and ReindexElements
 * renumbers the elements, while SelectElement moves the selection and sends "itemselect".
 * Elements, through CListItemBase, pass clicks and keys via ElementEvent to their owner's
 * SelectItem and DoEvent. The owner keeps the selected index and each element its own selected
 * flag, and the helpers change both together. A combo's drop-down is a popup window built from
 * generated markup holding a CListUI named "combolist", and a choice there returns to the combo's
 * SelectItem through the chosen element's name.
 */
#include "platform/duilib/UIList.h"

#include <functional>

#include "platform/duilib/Internal.h"
#include "platform/duilib/UIManager.h"
#include "platform/duilib/WinImplBase.h"
#include "platform/winapi/WindowGeometry.h"

namespace DuiLib {

namespace {

using detail::Is;

// Null in, null out; also null for any control that does not answer the list-item interface, such
// as a list header.
IListItemUI* AsListItem(CControlUI* control) {
    return control ? static_cast<IListItemUI*>(control->GetInterface(DUI_CTR_LISTITEM)) : nullptr;
}

// What a click on a list element does, for both kinds of element: the owner selects it, then the
// element notifies "itemclick". The element may leave the window in a handler; it is deleted later.
void ClickElement(CControlUI* element, IListOwnerUI* owner, int index) {
    // The manager is read before SelectItem runs, because the selection's handlers may take the
    // element out of its window and so change what GetManager returns.
    CPaintManagerUI* manager = element->GetManager();
    if (owner) {
        owner->SelectItem(index, true, true);
    }
    // Only an element still in the same window sends "itemclick"; one removed during the
    // selection's handlers stays silent.
    if (manager && element->GetManager() == manager) {
        manager->SendNotify(element, DUI_MSGTYPE_ITEMCLICK);
    }
}

// The events both kinds of element handle; true when handled.
bool ElementEvent(CControlUI* element, IListOwnerUI* owner, int index, TEventUI& event) {
    switch (event.Type) {
        // Presses are claimed only by enabled elements, so a disabled element lets its base class
        // see them.
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_RBUTTONDOWN:
            return element->IsEnabled();
        case UIEVENT_BUTTONUP:
            if (element->IsEnabled()) {
                ClickElement(element, owner, index);
            }
            return true;
        case UIEVENT_DBLCLICK:
            if (element->IsEnabled()) {
                element->Activate();
            }
            return true;
        // Enter activates (the elements ask for it through UIFLAG_WANTRETURN); any other key goes
        // to the owner, so arrow keys on a focused element move the owner's selection.
        case UIEVENT_KEYDOWN:
            if (event.chKey == VK_RETURN && element->IsEnabled()) {
                element->Activate();
                return true;
            }
            if (owner) {
                owner->DoEvent(event);
                return true;
            }
            return false;
        default:
            return false;
    }
}

// What lists and combos do with their elements. `owner` counts and finds elements by its own
// GetCount/GetItemAt; `curSel` is its selection.

void ReindexElements(CContainerUI& owner) {
    // GetCount and GetItemAt are virtual, so for a list with a header the loop counts elements
    // only, and index i is the element's index, not its position among the children.
    for (int i = 0; i < owner.GetCount(); ++i) {
        if (IListItemUI* item = AsListItem(owner.GetItemAt(i))) {
            item->SetIndex(i);
        }
    }
}

// After `control` was added as element `index`: the element learns its owner, and one the skin marks
// selected is the selection (true then).
bool AdoptElement(CContainerUI& owner, CControlUI* control, int index, int& curSel) {
    // An insert at or before the selection pushes it down one: curSel 2 with an insert at 1 or 2
    // becomes 3; with an insert at 3 it stays 2.
    if (curSel >= index) {
        ++curSel;
    }
    bool selected = false;
    if (IListItemUI* item = AsListItem(control)) {
        item->SetOwner(&owner);
        // An element marked selected before it was added (for example by the skin's "selected"
        // attribute) takes the selection from the previous one, and only the element's flag is
        // cleared there, without notifying.
        if (item->IsSelected()) {
            if (IListItemUI* previous = AsListItem(owner.GetItemAt(curSel))) {
                previous->Select(false, false);
            }
            curSel = index;
            selected = true;
        }
    }
    ReindexElements(owner);
    return selected;
}

// After element `index` was removed.
void ForgetElement(CContainerUI& owner, int index, int& curSel) {
    // Removing the selected element leaves no selection; removing one above it shifts it up:
    // curSel 3 with element 1 removed becomes 2, and with element 3 removed becomes -1.
    if (curSel == index) {
        curSel = -1;
    } else if (curSel > index) {
        --curSel;
    }
    ReindexElements(owner);
}

// Moves the selection to element `index` (-1: none) and notifies "itemselect" when triggerEvent. The
// owner's own part, `selected` (given the element selected, or null), runs before the notification. False
// when `index` is not an enabled element.
bool SelectElement(CContainerUI& owner, int index, bool triggerEvent, int& curSel,
                   const std::function<void(CControlUI* selected)>& selected) {
    // Reselecting the current index, including -1 when nothing is selected, succeeds without any
    // element change or notification.
    if (index == curSel) {
        return true;
    }
    CControlUI* control = index < 0 ? nullptr : owner.GetItemAt(index);
    IListItemUI* item = AsListItem(control);
    // A negative index clears the selection and cannot fail; a non-negative one must name an
    // enabled list element.
    if (index >= 0 && (!item || !control->IsEnabled())) {
        return false;
    }
    const int old = curSel;
    if (IListItemUI* previous = AsListItem(owner.GetItemAt(old))) {
        previous->Select(false, triggerEvent);
    }
    curSel = index;
    if (item) {
        item->Select(true, triggerEvent);
    }
    // The owner's callback runs after both elements' flags and curSel are updated, so it sees the
    // new state.
    selected(item ? control : nullptr);
    CPaintManagerUI* manager = owner.GetManager();
    if (triggerEvent && manager) {
        // Example: with curSel 2, SelectItem(5) deselects element 2, selects element 5, then
        // notifies with wParam 5 and lParam 2.
        manager->SendNotify(&owner, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(index),
                            static_cast<LPARAM>(old));
    }
    return true;
}

}  // namespace

// --- Header ----------------------------------------------------------------------------------------

LPCTSTR CListHeaderUI::GetClass() const {
    return L"ListHeaderUI";
}

LPVOID CListHeaderUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_LISTHEADER)) {
        return static_cast<CListHeaderUI*>(this);
    }
    return CHorizontalLayoutUI::GetInterface(name);
}

LPCTSTR CListHeaderItemUI::GetClass() const {
    return L"ListHeaderItemUI";
}

LPVOID CListHeaderItemUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_LISTHEADERITEM)) {
        return static_cast<CListHeaderItemUI*>(this);
    }
    return CLabelUI::GetInterface(name);
}

// --- CListUI ---------------------------------------------------------------------------------------

CListUI::CListUI() = default;

LPCTSTR CListUI::GetClass() const {
    return L"ListUI";
}

LPVOID CListUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_LIST)) {
        return static_cast<CListUI*>(this);
    }
    // "IListOwner" is the name CListItemBase::SetOwner asks for; CComboUI answers the same name,
    // which is how an element finds either kind of owner.
    if (name && Is(name, L"IListOwner")) {
        return static_cast<IListOwnerUI*>(this);
    }
    return CVerticalLayoutUI::GetInterface(name);
}

UINT CListUI::GetControlFlags() const {
    // A list is a tab stop only while both enabled and keyboard-enabled.
    return IsEnabled() && IsKeyboardEnabled() ? UIFLAG_TABSTOP : 0;
}

CListHeaderUI* CListUI::GetHeader() const {
    return m_pHeader;
}

int CListUI::ElementOffset() const {
    return m_pHeader ? 1 : 0;
}

CControlUI* CListUI::GetItemAt(int index) const {
    // The header, when present, is child 0, so element i is child i + 1; negative indexes never
    // reach the container.
    if (index < 0) {
        return nullptr;
    }
    return CContainerUI::GetItemAt(index + ElementOffset());
}

int CListUI::GetItemIndex(CControlUI* control) const {
    const int index = CContainerUI::GetItemIndex(control);
    // The header's own child index maps to -1, as does a control that is not a child.
    return index < 0 || (m_pHeader && control == m_pHeader) ? -1 : index - ElementOffset();
}

bool CListUI::SetItemIndex(CControlUI* control, int index) {
    // The header cannot be moved this way; after a move every element's stored index is
    // renumbered.
    if (control == m_pHeader || !CContainerUI::SetItemIndex(control, index + ElementOffset())) {
        return false;
    }
    ReindexElements(*this);
    return true;
}

int CListUI::GetCount() const {
    return CContainerUI::GetCount() - ElementOffset();
}

bool CListUI::Add(CControlUI* control) {
    return AddAt(control, GetCount());
}

bool CListUI::AddAt(CControlUI* control, int index) {
    if (!control) {
        return false;
    }
    // A header is recognised by its interface rather than by the index passed in: it always goes
    // to child 0, and a second header is refused.
    if (auto* header = static_cast<CListHeaderUI*>(control->GetInterface(DUI_CTR_LISTHEADER))) {
        if (m_pHeader) {
            return false;
        }
        if (!CContainerUI::AddAt(control, 0)) {
            return false;
        }
        m_pHeader = header;
        return true;
    }
    // Element indexes run from 0 to GetCount(), the last meaning append; the header offset is
    // added only for the container call.
    if (index < 0 || index > GetCount() || !CContainerUI::AddAt(control, index + ElementOffset())) {
        return false;
    }
    AdoptElement(*this, control, index, m_iCurSel);
    return true;
}

bool CListUI::Remove(CControlUI* control, bool doNotDestroy) {
    // The header pointer is cleared first so that ElementOffset is 0 again once child 0 is gone.
    if (control && control == m_pHeader) {
        m_pHeader = nullptr;
        return CContainerUI::RemoveAt(0, doNotDestroy);
    }
    const int index = GetItemIndex(control);
    return index >= 0 && RemoveAt(index, doNotDestroy);
}

bool CListUI::RemoveAt(int index, bool doNotDestroy) {
    // GetItemAt rejects negative and too-large indexes before the container is asked, so a failed
    // remove leaves curSel untouched.
    if (!GetItemAt(index) || !CContainerUI::RemoveAt(index + ElementOffset(), doNotDestroy)) {
        return false;
    }
    ForgetElement(*this, index, m_iCurSel);
    return true;
}

void CListUI::RemoveAll() {
    m_iCurSel = -1;
    // Children are removed from the end while elements remain; the header, at child 0, is the last
    // child left and stays.
    while (GetCount() > 0) {
        CContainerUI::RemoveAt(CContainerUI::GetCount() - 1, false);
    }
}

int CListUI::GetCurSel() const {
    return m_iCurSel;
}

bool CListUI::SelectItem(int index, bool takeFocus, bool triggerEvent) {
    // takeFocus moves the focus to the newly selected element; clearing the selection moves
    // nothing.
    return SelectElement(*this, index, triggerEvent, m_iCurSel, [takeFocus](CControlUI* selected) {
        if (selected && takeFocus) {
            selected->SetFocus();
        }
    });
}

void CListUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_KEYDOWN && IsEnabled()) {
        const int count = GetCount();
        switch (event.chKey) {
            case VK_UP:
                // Up needs an element above the selection and Down one below it; the search for a
                // selectable element starts next to the current one in the key's direction.
                if (m_iCurSel > 0) {
                    SelectItem(FindSelectable(m_iCurSel - 1, false), true);
                }
                return;
            case VK_DOWN:
                if (m_iCurSel + 1 < count) {
                    SelectItem(FindSelectable(m_iCurSel + 1, true), true);
                }
                return;
            default:
                break;
        }
    }
    CVerticalLayoutUI::DoEvent(event);
}

void CListUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (Is(name, L"header")) {
        if (m_pHeader) {
            // header="hidden" hides an existing header; any other value shows it. The drop-down's
            // markup uses this to hide its list's header.
            m_pHeader->SetVisible(!Is(value, L"hidden"));
        }
        // The attribute is still stored through CControlUI, past CVerticalLayoutUI, which has no
        // use for it.
        CControlUI::SetAttribute(name, value);
    } else {
        CVerticalLayoutUI::SetAttribute(name, value);
    }
}

void CListUI::SetPos(RECT rc, bool needInvalidate) {
    CVerticalLayoutUI::SetPos(rc, needInvalidate);
}

// --- CListItemBase --------------------------------------------------------------------------------

CListItemBase::CListItemBase(CControlUI* element) : m_pElement(element) {}

int CListItemBase::GetIndex() const {
    return m_iIndex;
}

void CListItemBase::SetIndex(int index) {
    m_iIndex = index;
}

IListOwnerUI* CListItemBase::GetOwner() {
    return m_pOwner;
}

void CListItemBase::SetOwner(CControlUI* owner) {
    m_pOwner = owner ? static_cast<IListOwnerUI*>(owner->GetInterface(L"IListOwner")) : nullptr;
}

bool CListItemBase::IsSelected() const {
    return m_bSelected;
}

// triggerEvent is ignored here: the element only records the flag and repaints, and the owner
// sends any notification.
bool CListItemBase::Select(bool select, bool) {
    m_bSelected = select;
    m_pElement->Invalidate();
    return true;
}

bool CListItemBase::IsExpanded() const {
    return false;
}

bool CListItemBase::Expand(bool) {
    return false;
}

void CListItemBase::LeaveSelectionWhenHidden() {
    // Only a selected element that is now hidden and has an owner clears the owner's selection;
    // SelectItem(-1) uses the default triggerEvent, so "itemselect" is sent with wParam -1.
    if (!m_pElement->IsVisible() && m_bSelected && m_pOwner) {
        m_pOwner->SelectItem(-1);
    }
}

bool CListItemBase::ActivateItem() {
    // The call is qualified to CControlUI's Activate, because the elements' own Activate overrides
    // call ActivateItem and an unqualified call would come straight back here.
    if (!m_pElement->CControlUI::Activate()) {
        return false;
    }
    if (CPaintManagerUI* manager = m_pElement->GetManager()) {
        manager->SendNotify(m_pElement, DUI_MSGTYPE_ITEMACTIVATE);
    }
    return true;
}

bool CListItemBase::ItemEvent(TEventUI& event) {
    return ElementEvent(m_pElement, m_pOwner, m_iIndex, event);
}

bool CListItemBase::SetItemAttribute(LPCTSTR name, LPCTSTR value) {
    if (!Is(name, L"selected")) {
        return false;
    }
    // The flag is set without notifying; AdoptElement reads it when the element is added and makes
    // it the owner's selection.
    Select(ParseBool(value), false);
    return true;
}

// --- CListElementUI --------------------------------------------------------------------------------

CListElementUI::CListElementUI() : CListItemBase(this) {}

LPCTSTR CListElementUI::GetClass() const {
    return L"ListElementUI";
}

LPVOID CListElementUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_LISTITEM)) {
        return static_cast<IListItemUI*>(this);
    }
    return CControlUI::GetInterface(name);
}

UINT CListElementUI::GetControlFlags() const {
    // UIFLAG_WANTRETURN lets Enter reach DoEvent, where ElementEvent turns it into Activate.
    return UIFLAG_WANTRETURN;
}

void CListElementUI::SetVisible(bool visible) {
    CControlUI::SetVisible(visible);
    // The base runs first so that IsVisible already reflects the new state when the selection is
    // checked.
    LeaveSelectionWhenHidden();
}

bool CListElementUI::Activate() {
    return ActivateItem();
}

void CListElementUI::DoEvent(TEventUI& event) {
    // Hot tracking sees every event, including the ones ElementEvent then claims.
    TrackHot(event);
    if (!ItemEvent(event)) {
        CControlUI::DoEvent(event);
    }
}

void CListElementUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (!SetItemAttribute(name, value)) {
        CControlUI::SetAttribute(name, value);
    }
}

LPCTSTR CListLabelElementUI::GetClass() const {
    return L"ListLabelElementUI";
}

LPVOID CListLabelElementUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_LISTLABELELEMENT)) {
        return static_cast<CListLabelElementUI*>(this);
    }
    return CListElementUI::GetInterface(name);
}

SIZE CListLabelElementUI::EstimateSize(SIZE available) {
    SIZE size = CControlUI::EstimateSize(available);
    if (size.cy == 0) {
        // A text line, as the default font would need it.
        size.cy = 20;
    }
    return size;
}

// --- CListContainerElementUI -----------------------------------------------------------------------

CListContainerElementUI::CListContainerElementUI() : CListItemBase(this) {}

LPCTSTR CListContainerElementUI::GetClass() const {
    return L"ListContainerElementUI";
}

LPVOID CListContainerElementUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_LISTITEM)) {
        return static_cast<IListItemUI*>(this);
    }
    if (name && Is(name, DUI_CTR_LISTCONTAINERELEMENT)) {
        return static_cast<CListContainerElementUI*>(this);
    }
    return CContainerUI::GetInterface(name);
}

UINT CListContainerElementUI::GetControlFlags() const {
    return UIFLAG_WANTRETURN;
}

void CListContainerElementUI::SetVisible(bool visible) {
    CContainerUI::SetVisible(visible);
    LeaveSelectionWhenHidden();
}

bool CListContainerElementUI::Activate() {
    return ActivateItem();
}

void CListContainerElementUI::DoEvent(TEventUI& event) {
    TrackHot(event);
    if (!ItemEvent(event)) {
        CContainerUI::DoEvent(event);
    }
}

void CListContainerElementUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (!SetItemAttribute(name, value)) {
        CContainerUI::SetAttribute(name, value);
    }
}

// --- The combo's drop-down list ----------------------------------------------------------------------

namespace {

// Each drop-down row is 28 pixels; the popup is never taller than 200 pixels, and the list's
// scrollbar covers the rest.
constexpr int kDropItemHeight = 28;
constexpr int kDropMaxHeight = 200;

// A popup under the combo listing its visible items ("comboitem<index>" by the combo's index), the combo's
// selection highlighted. The arrow keys move the highlight and choose nothing; a click on an item or Enter
// on the highlighted one selects it in the combo (its "itemselect" as from the combo itself) and closes the
// list; losing the focus or Escape closes it choosing nothing. It frees itself when its window is gone.
class CComboDropWnd : public WindowImplBase {
public:
    // The markup string is kept for the window's lifetime, because GetSkinFile hands out its
    // c_str() as the skin.
    CComboDropWnd(CComboUI* combo, std::wstring markup) : m_pCombo(combo), m_Markup(std::move(markup)) {}

    LPCTSTR GetWindowClassName() const override { return L"ComboDropWindow"; }
    CDuiString GetSkinFolder() override { return L""; }
    CDuiString GetSkinFile() override { return m_Markup.c_str(); }
    // The window deletes its own object when its last message arrives, so the object must be
    // heap-allocated and nothing else may delete it after creation.
    void OnFinalMessage(HWND) override { delete this; }

    void Notify(TNotifyUI& msg) override {
        // Only clicks on elements named "comboitem..." are taken; anything else goes on to the
        // base handler.
        if (msg.sType == DUI_MSGTYPE_ITEMCLICK && msg.pSender != nullptr) {
            if (Choose(msg.pSender)) {
                return;
            }
        }
        WindowImplBase::Notify(msg);
    }

    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
        // Losing the focus, for example to a click outside the popup, closes it with nothing
        // chosen.
        if (message == WM_KILLFOCUS) {
            Close(IDCANCEL);
        } else if (message == WM_KEYDOWN) {
            auto* list = static_cast<CListUI*>(m_pm.FindControl(L"combolist"));
            switch (wParam) {
                case VK_UP:
                case VK_DOWN:
                    if (list != nullptr) {
                        const bool down = wParam == VK_DOWN;
                        // triggerEvent false: the highlight moves only within the popup's own
                        // list, and the combo's selection and text stay as they were until Enter
                        // or a click.
                        const int next = list->FindSelectable(list->GetCurSel() + (down ? 1 : -1), down);
                        if (next >= 0) {
                            list->SelectItem(next, false, false);
                        }
                    }
                    bHandled = TRUE;
                    return 0;
                case VK_RETURN:
                    // With no highlighted element, GetItemAt(-1) returns null, Choose fails, and
                    // Enter closes the popup choosing nothing.
                    if (list == nullptr || !Choose(list->GetItemAt(list->GetCurSel()))) {
                        Close(IDCANCEL);
                    }
                    bHandled = TRUE;
                    return 0;
                case VK_ESCAPE:
                    Close(IDCANCEL);
                    bHandled = TRUE;
                    return 0;
                default:
                    break;
            }
        }
        return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
    }

private:
    // Selects the combo's item that `element` of the list stands for and closes the list; false when
    // `element` stands for none.
    bool Choose(CControlUI* element) {
        const std::wstring name = element != nullptr ? element->GetName().GetData() : L"";
        if (name.rfind(L"comboitem", 0) != 0) {
            return false;
        }
        // "comboitem" is nine letters, so the rest is the combo's index: "comboitem12" gives 12.
        const int index = std::stoi(name.substr(9));
        // The combo pointer is read before Close, so nothing of this object is used after the
        // window starts to close, which ends with the object deleting itself.
        CComboUI* combo = m_pCombo;
        Close(IDOK);
        combo->SelectItem(index, false, true);
        return true;
    }

    CComboUI* m_pCombo;
    std::wstring m_Markup;
};

}  // namespace

void CComboUI::DropDown() {
    CPaintManagerUI* manager = GetManager();
    if (manager == nullptr || !IsEnabled()) {
        return;
    }
    const RECT pos = GetPos();
    const int width = pos.right - pos.left;
    std::wstring items;
    int shown = 0;
    // The popup's element names keep the combo's own indexes even when hidden items are skipped:
    // with items 0 and 2 visible, the rows are "comboitem0" and "comboitem2".
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* item = GetItemAt(i);
        if (item == nullptr || !item->IsOwnVisible()) {
            continue;
        }
        ++shown;
        // Item text passes through MarkupAttribute before it is placed inside the quoted
        // attribute; the current selection carries selected="true", which AdoptElement in the
        // popup's list turns into its highlight.
        items += L"<ListLabelElement name=\"comboitem" + std::to_wstring(i) + L"\" height=\"" +
                 std::to_wstring(kDropItemHeight) + L"\" text=\"" + detail::MarkupAttribute(item->GetText().GetData()) +
                 L"\"" + (i == m_iCurSel ? L" selected=\"true\"" : L"") + L"/>";
    }
    if (shown == 0) {
        return;
    }
    // Two extra pixels cover the one-pixel inset on each side: 3 items give 3 * 28 + 2 = 86; 10
    // items give 282, capped at 200.
    const int height = std::min(shown * kDropItemHeight + 2, kDropMaxHeight);
    const std::wstring markup =
        L"<Window size=\"" + std::to_wstring(width) + L"," + std::to_wstring(height) +
        L"\"><Font id=\"0\" name=\"Arial\" size=\"13\" default=\"true\"/>"
        L"<VerticalLayout bkcolor=\"#FF1F1F1F\" bordersize=\"1\" bordercolor=\"#FF3C3C3C\" inset=\"1,1,1,1\">"
        L"<List name=\"combolist\" header=\"hidden\" vscrollbar=\"true\" itemtextcolor=\"#FFCFCFCF\" "
        L"itemhottextcolor=\"#FFFFFFFF\" itemselectedtextcolor=\"#FFFFFFFF\" itembkcolor=\"#FF1F1F1F\" "
        L"itemhotbkcolor=\"#FF2E2E2E\" itemselectedbkcolor=\"#FF333333\" itemtextpadding=\"10,0,10,0\">" +
        items + L"</List></VerticalLayout></Window>";
    // The popup's top-left corner is the combo's bottom-left, changed from the paint window's
    // client coordinates to screen coordinates.
    POINT corner{pos.left, pos.bottom};
    ClientToScreen(manager->GetPaintWindow(), &corner);
    auto* drop = new CComboDropWnd(this, markup);
    // If creation fails, OnFinalMessage never runs, so the object is deleted here instead.
    if (drop->Create(manager->GetPaintWindow(), L"", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, corner.x,
                     corner.y, width, height) == nullptr) {
        delete drop;
        return;
    }
    // Position and size are applied again after creation, so the popup sits right under the combo
    // at its width.
    MoveWindow(drop->GetHWND(), corner.x, corner.y, width, height, TRUE);
    // The handle is kept so that IsDroppedDown and the combo's key forwarding can find the popup.
    m_hDropWnd = drop->GetHWND();
    drop->ShowWindow(true, true);
}

bool CComboUI::IsDroppedDown() const {
    // The handle stays stored after the popup closes; IsWindow tells whether it still names a
    // window.
    return m_hDropWnd != nullptr && IsWindow(m_hDropWnd);
}

// --- CComboUI --------------------------------------------------------------------------------------

CComboUI::CComboUI() = default;

LPCTSTR CComboUI::GetClass() const {
    return L"ComboUI";
}

LPVOID CComboUI::GetInterface(LPCTSTR name) {
    if (name && Is(name, DUI_CTR_COMBO)) {
        return static_cast<CComboUI*>(this);
    }
    if (name && Is(name, L"IListOwner")) {
        return static_cast<IListOwnerUI*>(this);
    }
    return CContainerUI::GetInterface(name);
}

UINT CComboUI::GetControlFlags() const {
    return IsEnabled() && IsKeyboardEnabled() ? UIFLAG_TABSTOP : 0;
}

bool CComboUI::IsItemShown(int) const {
    // The combo never shows its elements itself; they appear only as copies in the drop-down.
    return false;
}

bool CComboUI::Add(CControlUI* control) {
    return AddAt(control, GetCount());
}

bool CComboUI::AddAt(CControlUI* control, int index) {
    if (!CContainerUI::AddAt(control, index)) {
        return false;
    }
    // An added element marked selected becomes the selection, and its text becomes the combo's
    // text.
    if (AdoptElement(*this, control, index, m_iCurSel)) {
        m_sText = control->GetText();
    }
    return true;
}

bool CComboUI::Remove(CControlUI* control, bool doNotDestroy) {
    const int index = GetItemIndex(control);
    return index >= 0 && RemoveAt(index, doNotDestroy);
}

bool CComboUI::RemoveAt(int index, bool doNotDestroy) {
    if (!CContainerUI::RemoveAt(index, doNotDestroy)) {
        return false;
    }
    ForgetElement(*this, index, m_iCurSel);
    return true;
}

void CComboUI::RemoveAll() {
    m_iCurSel = -1;
    CContainerUI::RemoveAll();
}

CDuiString CComboUI::GetText() const {
    return m_sText;
}

void CComboUI::SetText(LPCTSTR text) {
    m_sText = text;
    Invalidate();
}

void CComboUI::SetEnabled(bool enable) {
    CContainerUI::SetEnabled(enable);
}

int CComboUI::GetCurSel() const {
    return m_iCurSel;
}

bool CComboUI::SelectItem(int index, bool takeFocus, bool triggerEvent) {
    // Clearing the selection keeps the previous text; only a newly selected element replaces it.
    return SelectElement(*this, index, triggerEvent, m_iCurSel, [this, takeFocus](CControlUI* selected) {
        if (selected) {
            m_sText = selected->GetText();
        }
        if (takeFocus) {
            SetFocus();
        }
        Invalidate();
    });
}

void CComboUI::SetScrollSelect(bool scrollSelect) {
    m_bScrollSelect = scrollSelect;
}

bool CComboUI::GetScrollSelect() const {
    return m_bScrollSelect;
}

RECT CComboUI::GetTextPadding() const {
    return m_rcTextPadding;
}

void CComboUI::SetTextPadding(RECT rc) {
    m_rcTextPadding = rc;
}

void CComboUI::SetInternVisible(bool visible) {
    CContainerUI::SetInternVisible(visible);
}

void CComboUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_MOUSEENTER || event.Type == UIEVENT_MOUSELEAVE) {
        // Hot is set on entering only while enabled, and cleared on leaving; each change repaints.
        m_bHot = event.Type == UIEVENT_MOUSEENTER && IsEnabled();
        Invalidate();
    }
    if (event.Type == UIEVENT_KEYDOWN && IsEnabled()) {
        // While the list is open the keys that work it go to it: the desktop may leave the keyboard with the
        // combo's window.
        const bool listKey = event.chKey == VK_UP || event.chKey == VK_DOWN || event.chKey == VK_RETURN ||
                             event.chKey == VK_ESCAPE;
        if (listKey && IsDroppedDown()) {
            ::SendMessageW(m_hDropWnd, WM_KEYDOWN, event.chKey, 0);
            return;
        }
        // With the list closed, the arrows select directly and notify "itemselect" through
        // SelectItem's default triggerEvent.
        if (event.chKey == VK_UP && m_iCurSel > 0) {
            SelectItem(FindSelectable(m_iCurSel - 1, false));
            return;
        }
        if (event.chKey == VK_DOWN && m_iCurSel + 1 < GetCount()) {
            SelectItem(FindSelectable(m_iCurSel + 1, true));
            return;
        }
    }
    // Any press on an enabled combo opens the list; a press on a disabled one, and every release,
    // is swallowed below so the container does not handle it.
    if (event.Type == UIEVENT_BUTTONDOWN && IsEnabled()) {
        DropDown();
        return;
    }
    if (event.Type == UIEVENT_BUTTONDOWN || event.Type == UIEVENT_BUTTONUP) {
        return;
    }
    CContainerUI::DoEvent(event);
}

void CComboUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    RECT rc;
    if (Is(name, L"textpadding")) {
        // A value that does not parse as a rectangle leaves the padding unchanged.
        if (ParseRect(value, &rc)) {
            SetTextPadding(rc);
        }
    } else if (Is(name, L"scrollselect")) {
        SetScrollSelect(ParseBool(value));
    } else if (Is(name, L"text")) {
        SetText(value);
    } else {
        CContainerUI::SetAttribute(name, value);
    }
}

void CComboUI::SetPos(RECT rc, bool needInvalidate) {
    // CControlUI's SetPos is called directly, past CContainerUI's, so no layout of the elements,
    // which the combo never shows, is done.
    CControlUI::SetPos(rc, needInvalidate);
}

}  // namespace DuiLib
