#pragma once
// Containers and layouts. A container owns its items: Add/AddAt take over a control created with new;
// Remove/RemoveAt/RemoveAll delete it unless doNotDestroy (or SetAutoDestroy(false)).
//
// Layout (no drawing, but positions are meaningful): a container gives every item its inner rectangle
// (its rectangle less the inset); a vertical layout stacks the visible items from the top, each item
// taking its fixed height or an equal share of the height left, its padding around it and childpadding
// between items; a horizontal layout does the same from the left with widths. A float item is placed
// at its "pos" relative to the container, outside the stacking.

#include <vector>

#include "platform/duilib/UIControl.h"

namespace DuiLib {

class CScrollBarUI;

class DUILIB_API IContainerUI {
public:
    virtual ~IContainerUI() = default;
    virtual CControlUI* GetItemAt(int index) const = 0;
    virtual int GetItemIndex(CControlUI* control) const = 0;
    virtual bool SetItemIndex(CControlUI* control, int index) = 0;
    virtual int GetCount() const = 0;
    virtual bool Add(CControlUI* control) = 0;
    virtual bool AddAt(CControlUI* control, int index) = 0;
    virtual bool Remove(CControlUI* control, bool doNotDestroy = false) = 0;
    virtual bool RemoveAt(int index, bool doNotDestroy = false) = 0;
    virtual void RemoveAll() = 0;
};

class DUILIB_API CContainerUI : public CControlUI, public IContainerUI {
public:
    CContainerUI();
    ~CContainerUI() override;

    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;

    CControlUI* GetItemAt(int index) const override;
    int GetItemIndex(CControlUI* control) const override;
    bool SetItemIndex(CControlUI* control, int index) override;
    int GetCount() const override;
    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    bool RemoveAt(int index, bool doNotDestroy = false) override;
    void RemoveAll() override;

    void DoEvent(TEventUI& event) override;
    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;
    void SetMouseEnabled(bool enable = true) override;

    virtual RECT GetInset() const;
    virtual void SetInset(RECT inset);
    virtual int GetChildPadding() const;
    virtual void SetChildPadding(int padding);
    virtual UINT GetChildAlign() const;
    virtual void SetChildAlign(UINT align);
    virtual UINT GetChildVAlign() const;
    virtual void SetChildVAlign(UINT align);
    virtual bool IsAutoDestroy() const;
    virtual void SetAutoDestroy(bool autoDestroy);
    virtual bool IsDelayedDestroy() const;
    virtual void SetDelayedDestroy(bool delayed);
    virtual bool IsMouseChildEnabled() const;
    virtual void SetMouseChildEnabled(bool enable = true);

    virtual int FindSelectable(int index, bool forward = true) const;

    void SetPos(RECT rc, bool needInvalidate = true) override;
    void DoPaint(HDC dc, const RECT& paint) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    CControlUI* FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) override;

    // The first item below this one (any depth, pre-order) with that name (case ignored), or null.
    CControlUI* FindSubControl(LPCTSTR name);

    // A vertical scroll bar scrolls a vertical layout whose items are taller than it: the wheel moves
    // them, a thumb on the right shows where the view is (the bar's bkcolor is its track, its
    // bordercolor the thumb's colour, its width the bar's). Horizontal bars are kept as settings only.
    virtual void EnableScrollBar(bool enableVertical = true, bool enableHorizontal = false);
    virtual CScrollBarUI* GetVerticalScrollBar() const;
    virtual CScrollBarUI* GetHorizontalScrollBar() const;

protected:
    // Places the float item `control` at its "pos" inside this container's rectangle.
    void SetFloatPos(CControlUI* control);
    RECT InnerRect() const;
    // Whether item `index` is shown while the container is (every item; a tab layout's selected page).
    virtual bool IsItemShown(int index) const;
    // Gives every item the visibility this container passes on.
    void UpdateItemsVisibility();
    // Lays the items out stacked (vertical or horizontal) or each in the inner rectangle.
    enum class Stacking { kNone, kVertical, kHorizontal };
    void LayOut(Stacking stacking);

    std::vector<CControlUI*> m_items;
    RECT m_rcInset{0, 0, 0, 0};
    int m_iChildPadding = 0;
    UINT m_iChildAlign = 0;
    UINT m_iChildVAlign = 0;
    bool m_bAutoDestroy = true;
    bool m_bDelayedDestroy = true;
    bool m_bMouseChildEnabled = true;
    CScrollBarUI* m_pVerticalScrollBar = nullptr;
    CScrollBarUI* m_pHorizontalScrollBar = nullptr;

private:
    static constexpr int kDefaultScrollBarWidth = 8;
    static constexpr int kMinimumThumb = 16;
    static constexpr int kWheelStep = 48;    // pixels per notch
    static constexpr int kWheelNotch = 120;  // what one notch of the wheel reports
    static constexpr DWORD kThumbColor = 0xFF7A7A7A;

    int ScrollBarWidth() const;
    void PaintScrollBar(HDC dc);
    // Moves the items of a scrolled container; false when it does not scroll.
    bool ScrollBy(int pixels);

    RECT m_scrollTrack{0, 0, 0, 0};  // empty while the items fit
};

class DUILIB_API CVerticalLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    void SetPos(RECT rc, bool needInvalidate = true) override;
};

class DUILIB_API CHorizontalLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    void SetPos(RECT rc, bool needInvalidate = true) override;
};

// Shows one item (page) at a time. "selectedid" in the skin is the page shown at start (0 by default).
class DUILIB_API CTabLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;

    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    void RemoveAll() override;
    int GetCurSel() const;
    // Shows page `index`; notifies "tabselect" (wParam new, lParam old) when the page changes and
    // triggerEvent. False for an index out of range.
    virtual bool SelectItem(int index, bool triggerEvent = true);
    virtual bool SelectItem(CControlUI* control, bool triggerEvent = true);

    void DoInit() override;
    void SetPos(RECT rc, bool needInvalidate = true) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;

protected:
    bool IsItemShown(int index) const override;
    int m_iCurSel = -1;
    int m_iInitSel = 0;
};

// A scroll bar's settings (nothing scrolls here).
class DUILIB_API CScrollBarUI : public CControlUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    bool IsHorizontal() const;
    void SetHorizontal(bool horizontal = true);
    int GetScrollRange() const;
    void SetScrollRange(int range);
    int GetScrollPos() const;
    void SetScrollPos(int pos);
    bool GetShowButton1() const;
    void SetShowButton1(bool show);
    bool GetShowButton2() const;
    void SetShowButton2(bool show);
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;

private:
    bool m_bHorizontal = false;
    int m_nRange = 100;
    int m_nScrollPos = 0;
    bool m_bShowButton1 = true;
    bool m_bShowButton2 = true;
};

}  // namespace DuiLib
