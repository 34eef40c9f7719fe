#pragma once
// Lists, list elements and combo boxes.
//
// A list (CListUI) is a vertical layout whose items are list elements (IListItemUI) and, optionally, a
// header (CListHeaderUI, not an element). A combo box holds list elements the same way; its drop-down
// list is not shown here, so its elements are never visible: the combo's text is the selected
// element's text (or what SetText put there).
//
// Notifications: SelectItem notifies "itemselect" (wParam the new index, lParam the old one) when the
// selection changes and triggerEvent; clicking an element selects it (with "itemselect") and then
// notifies "itemclick" from the element. Indexes count elements only. A closed combo's arrow keys select
// (and notify) too; its open drop-down list only notifies what Enter or a click chose.

#include "platform/duilib/UICommonControls.h"
#include "platform/duilib/UIContainer.h"

namespace DuiLib {

class IListItemUI;

class DUILIB_API IListOwnerUI {
public:
    virtual ~IListOwnerUI() = default;
    virtual int GetCurSel() const = 0;
    virtual bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true) = 0;
    virtual void DoEvent(TEventUI& event) = 0;
};

class DUILIB_API IListItemUI {
public:
    virtual ~IListItemUI() = default;
    virtual int GetIndex() const = 0;
    virtual void SetIndex(int index) = 0;
    virtual IListOwnerUI* GetOwner() = 0;
    virtual void SetOwner(CControlUI* owner) = 0;
    virtual bool IsSelected() const = 0;
    // Marks the element selected (without asking its owner); true when it is.
    virtual bool Select(bool select = true, bool triggerEvent = true) = 0;
    virtual bool IsExpanded() const = 0;
    virtual bool Expand(bool expand = true) = 0;
};

class DUILIB_API CListHeaderUI : public CHorizontalLayoutUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
};

class DUILIB_API CListHeaderItemUI : public CLabelUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
};

class DUILIB_API CListUI : public CVerticalLayoutUI, public IListOwnerUI {
public:
    CListUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    UINT GetControlFlags() const override;

    CListHeaderUI* GetHeader() const;
    // Elements (the header is not counted).
    CControlUI* GetItemAt(int index) const override;
    int GetItemIndex(CControlUI* control) const override;
    bool SetItemIndex(CControlUI* control, int index) override;
    int GetCount() const override;
    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    bool RemoveAt(int index, bool doNotDestroy = false) override;
    void RemoveAll() override;

    int GetCurSel() const override;
    bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true) override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void SetPos(RECT rc, bool needInvalidate = true) override;

protected:
    // The header and the elements, as a vertical layout lays them out.
    int ElementOffset() const;
    CListHeaderUI* m_pHeader = nullptr;
    int m_iCurSel = -1;
};

// What both kinds of list element share: the element's index and owner, and its selection. `element`
// is the element itself, whose own overrides of CControlUI use the protected parts.
class DUILIB_API CListItemBase : public IListItemUI {
public:
    int GetIndex() const override;
    void SetIndex(int index) override;
    IListOwnerUI* GetOwner() override;
    void SetOwner(CControlUI* owner) override;
    bool IsSelected() const override;
    bool Select(bool select = true, bool triggerEvent = true) override;
    bool IsExpanded() const override;
    bool Expand(bool expand = true) override;

protected:
    explicit CListItemBase(CControlUI* element);
    // After the element's SetVisible: a selected element that is hidden leaves the selection.
    void LeaveSelectionWhenHidden();
    // Activate: "itemactivate".
    bool ActivateItem();
    // DoEvent's element part (a click selects it and notifies "itemclick"...); false for what the
    // element's base handles.
    bool ItemEvent(TEventUI& event);
    // SetAttribute's element part ("selected"); false for what the element's base handles.
    bool SetItemAttribute(LPCTSTR name, LPCTSTR value);

    // Marks the element hot while the pointer is on it (the owner's "itemhotbkcolor").
    void TrackHot(const TEventUI& event);
    // The element's background and text colours and text padding from its owner's "item..." attributes,
    // for its state.
    DWORD ItemBkColor() const;
    DWORD ItemTextColor() const;
    RECT ItemTextPadding() const;
    int ItemFont() const;

    int m_iIndex = -1;
    bool m_bSelected = false;
    bool m_bHot = false;
    IListOwnerUI* m_pOwner = nullptr;

private:
    CControlUI* m_pElement;
};

class DUILIB_API CListElementUI : public CControlUI, public CListItemBase {
public:
    CListElementUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    UINT GetControlFlags() const override;

    void SetVisible(bool visible = true) override;
    bool Activate() override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintBkColor(HDC dc) override;
};

class DUILIB_API CListLabelElementUI : public CListElementUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    SIZE EstimateSize(SIZE available) override;
    void PaintText(HDC dc) override;
};

class DUILIB_API CListContainerElementUI : public CContainerUI, public CListItemBase {
public:
    CListContainerElementUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    UINT GetControlFlags() const override;

    void SetVisible(bool visible = true) override;
    bool Activate() override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintBkColor(HDC dc) override;
};

class DUILIB_API CComboUI : public CContainerUI, public IListOwnerUI {
public:
    CComboUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    UINT GetControlFlags() const override;

    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    bool RemoveAt(int index, bool doNotDestroy = false) override;
    void RemoveAll() override;

    CDuiString GetText() const override;
    void SetText(LPCTSTR text) override;
    void SetEnabled(bool enable = true) override;
    int GetCurSel() const override;
    bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true) override;
    // Whether the wheel changes the selection (kept; there is no wheel here).
    void SetScrollSelect(bool scrollSelect);
    bool GetScrollSelect() const;
    RECT GetTextPadding() const;
    void SetTextPadding(RECT rc);
    void SetInternVisible(bool visible = true) override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void SetPos(RECT rc, bool needInvalidate = true) override;
    // Opens the drop-down list under the combo (a popup window "ComboDropWindow" of its visible items,
    // each "comboitem<index>", the selection highlighted). The arrow keys move the highlight without
    // selecting, whether they reach the list or the combo; a click on an item, or Enter, selects it here
    // and closes the list; Escape closes it. A press on the combo opens it. Nothing when it has no visible
    // item or is disabled.
    void DropDown();
    // Whether the drop-down list is open.
    bool IsDroppedDown() const;
    // The state pictures (normal, hot, pushed, focused, disabled) and the combo's text.
    void PaintStatusImage(HDC dc) override;
    void PaintText(HDC dc) override;

protected:
    bool IsItemShown(int index) const override;
    int m_iCurSel = -1;
    bool m_bHot = false;
    bool m_bScrollSelect = true;
    RECT m_rcTextPadding{0, 0, 0, 0};
    HWND m_hDropWnd = nullptr;
};

}  // namespace DuiLib
