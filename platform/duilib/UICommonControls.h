#pragma once
// The common controls: labels and texts, buttons, options and check boxes, edits, rich edits, progress
// bars and the host of a native window.
//
// Notifications (through the window's paint manager, synchronously):
// - CButtonUI: "click" when activated (a press and release on it, or Activate).
// - COptionUI: activated, a grouped option is selected (the option of the group that loses the
//   selection is notified "selectchanged" first, then the one that gains it) and an option without group
//   toggles; then "click". Selected()/SetCheck() notify "selectchanged" only when the state changes and
//   triggerEvent is true.
// - CEditUI / CRichEditUI: "textchanged" after every change of the text (typed or set with SetText once
//   the control is part of a window), "return" on Enter (a multi-line rich edit inserts a new line
//   instead), "setfocus"/"killfocus" as the focus moves.

#include "platform/duilib/UIContainer.h"
#include "platform/duilib/UIControl.h"

namespace DuiLib {

class DUILIB_API CLabelUI : public CControlUI {
public:
    CLabelUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;

    void SetTextStyle(UINT style);
    UINT GetTextStyle() const;
    void SetDisabledTextColor(DWORD color);
    DWORD GetDisabledTextColor() const;
    void SetFont(int index);
    int GetFont() const;
    RECT GetTextPadding() const;
    void SetTextPadding(RECT rc);
    bool IsShowHtml() const;
    void SetShowHtml(bool showHtml = true);
    void SetAutoCalcWidth(bool autoCalc);
    bool GetAutoCalcWidth() const;

    SIZE EstimateSize(SIZE available) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintText(HDC dc) override;

protected:
    UINT m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
    DWORD m_dwDisabledTextColor = 0;
    int m_iFont = -1;
    RECT m_rcTextPadding{0, 0, 0, 0};
    bool m_bShowHtml = false;
    bool m_bAutoCalcWidth = false;
};

// A label whose text may hold links ({a}...{/a} markup); an activated link notifies "link".
class DUILIB_API CTextUI : public CLabelUI {
public:
    CTextUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    UINT GetControlFlags() const override;
    void DoEvent(TEventUI& event) override;
};

class DUILIB_API CButtonUI : public CLabelUI {
public:
    CButtonUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    UINT GetControlFlags() const override;

    bool Activate() override;
    void SetEnabled(bool enable = true) override;
    void DoEvent(TEventUI& event) override;

    LPCTSTR GetNormalImage();
    void SetNormalImage(LPCTSTR image);
    LPCTSTR GetHotImage();
    void SetHotImage(LPCTSTR image);
    LPCTSTR GetPushedImage();
    void SetPushedImage(LPCTSTR image);
    LPCTSTR GetFocusedImage();
    void SetFocusedImage(LPCTSTR image);
    LPCTSTR GetDisabledImage();
    void SetDisabledImage(LPCTSTR image);
    LPCTSTR GetForeImage();
    void SetForeImage(LPCTSTR image);
    LPCTSTR GetHotForeImage();
    void SetHotForeImage(LPCTSTR image);
    void SetHotBkColor(DWORD color);
    DWORD GetHotBkColor() const;
    void SetHotTextColor(DWORD color);
    DWORD GetHotTextColor() const;
    void SetPushedTextColor(DWORD color);
    DWORD GetPushedTextColor() const;
    void SetFocusedTextColor(DWORD color);
    DWORD GetFocusedTextColor() const;
    UINT GetButtonState() const { return m_uButtonState; }

    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintStatusImage(HDC dc) override;
    void PaintText(HDC dc) override;

protected:
    // The text colour of the button's state (the label's when the state sets none).
    virtual DWORD StateTextColor();
    UINT m_uButtonState = 0;
    DWORD m_dwHotBkColor = 0;
    DWORD m_dwHotTextColor = 0;
    DWORD m_dwPushedTextColor = 0;
    DWORD m_dwFocusedTextColor = 0;
};

class DUILIB_API COptionUI : public CButtonUI {
public:
    COptionUI();
    ~COptionUI() override;
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;

    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    bool Activate() override;
    void SetEnabled(bool enable = true) override;

    LPCTSTR GetSelectedImage();
    void SetSelectedImage(LPCTSTR image);
    LPCTSTR GetSelectedHotImage();
    void SetSelectedHotImage(LPCTSTR image);
    void SetSelectedTextColor(DWORD color);
    DWORD GetSelectedTextColor() const;
    void SetSelectedBkColor(DWORD color);
    DWORD GetSelectBkColor() const;

    LPCTSTR GetGroup() const;
    void SetGroup(LPCTSTR groupName = nullptr);
    bool IsSelected() const;
    virtual void Selected(bool selected, bool triggerEvent = true);

    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintStatusImage(HDC dc) override;

protected:
    DWORD StateTextColor() override;

public:

protected:
    bool m_bSelected = false;
    CDuiString m_sGroupName;
    DWORD m_dwSelectedTextColor = 0;
    DWORD m_dwSelectedBkColor = 0;
};

class DUILIB_API CCheckBoxUI : public COptionUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    void SetCheck(bool check, bool triggerEvent = true);
    bool GetCheck() const;
};

// The text-editing state shared by CEditUI and CRichEditUI.
class DUILIB_API CTextEditState {
public:
    CDuiString text;
    UINT maxChar = 255;
    bool readOnly = false;
    bool passwordMode = false;
    TCHAR passwordChar = L'*';
    bool numberOnly = false;
    bool multiLine = false;
    bool wantReturn = false;
    long selStart = 0;
    long selEnd = 0;
    // The caret stands at selStart (true, after a selection made leftwards) or at selEnd; the other end is
    // where the selection was started.
    bool caretAtStart = false;
    // Pixels of the text scrolled out on the left, so that the caret stays in view (single line).
    int scrollX = 0;
};

class DUILIB_API CEditUI : public CLabelUI {
public:
    CEditUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    UINT GetControlFlags() const override;

    void SetEnabled(bool enable = true) override;
    CDuiString GetText() const override;
    void SetText(LPCTSTR text) override;
    void SetMaxChar(UINT max);
    UINT GetMaxChar() const;
    void SetReadOnly(bool readOnly);
    bool IsReadOnly() const;
    void SetPasswordMode(bool passwordMode);
    bool IsPasswordMode() const;
    void SetPasswordChar(TCHAR ch);
    TCHAR GetPasswordChar() const;
    void SetNumberOnly(bool numberOnly);
    bool IsNumberOnly() const;
    int GetWindowStyls() const;
    void SetTipValue(LPCTSTR value);
    LPCTSTR GetTipValue();
    void SetTipValueColor(LPCTSTR color);
    DWORD GetTipValueColor() const;
    void SetNativeEditBkColor(DWORD color);
    DWORD GetNativeEditBkColor() const;
    void SetNativeEditTextColor(LPCTSTR color);
    DWORD GetNativeEditTextColor() const;

    // The selection (shown, with the caret at its end); SetSelAll selects the whole text.
    void SetSel(long startChar, long endChar);
    void SetSelAll();
    void SetReplaceSel(LPCTSTR replace);

    // What the person sees: the text, or one password character per character in password mode.
    CDuiString GetShownText() const;

    void DoEvent(TEventUI& event) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintStatusImage(HDC dc) override;
    // The shown text (or the tip while empty and unfocused) and, with the focus, the caret.
    void PaintText(HDC dc) override;

protected:
    CTextEditState m_edit;
    CDuiString m_sTipValue;
    DWORD m_dwTipValueColor = 0xFFBAC0C5;
    DWORD m_dwEditbkColor = 0xFFFFFFFF;
    DWORD m_dwEditTextColor = 0;
};

// A rich edit: a container (it may hold a scroll bar) with an editable text, which may be markup when
// "showhtml"/rich is used; nothing is drawn.
class DUILIB_API CRichEditUI : public CContainerUI {
public:
    CRichEditUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    UINT GetControlFlags() const override;

    CDuiString GetText() const override;
    void SetText(LPCTSTR text) override;
    bool IsReadOnly() const;
    void SetReadOnly(bool readOnly = true);
    bool IsWantReturn() const;
    void SetWantReturn(bool wantReturn = true);
    bool IsMultiLine() const;
    void SetMultiLine(bool multiLine = true);
    bool IsWordWrap() const;
    void SetWordWrap(bool wordWrap = true);
    int GetLimitText() const;
    void SetLimitText(int chars);
    long GetTextLength() const;
    void SetFont(int index);
    int GetFont() const;
    void SetTextPadding(RECT rc);
    RECT GetTextPadding() const;
    void SetTipValue(LPCTSTR value);
    LPCTSTR GetTipValue();
    bool IsPasswordMode() const;
    void SetPasswordMode(bool passwordMode);

    void SetSel(long startChar, long endChar);
    void SetSelAll();
    void SetSelNone();
    void ReplaceSel(LPCTSTR text, bool canUndo = false);
    CDuiString GetShownText() const;

    void DoEvent(TEventUI& event) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintText(HDC dc) override;

protected:
    CTextEditState m_edit;
    CDuiString m_sTipValue;
    int m_iFont = -1;
    RECT m_rcTextPadding{0, 0, 0, 0};
    bool m_bWordWrap = false;
};

class DUILIB_API CProgressUI : public CLabelUI {
public:
    CProgressUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;

    bool IsHorizontal() const;
    void SetHorizontal(bool horizontal = true);
    int GetMinValue() const;
    void SetMinValue(int min);
    int GetMaxValue() const;
    void SetMaxValue(int max);
    int GetValue() const;
    // Kept within min..max.
    void SetValue(int value);
    LPCTSTR GetForeImage();
    void SetForeImage(LPCTSTR image);

    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    // The fore picture (or the "forecolor") over the part of the bar the value fills.
    void PaintStatusImage(HDC dc) override;

protected:
    bool m_bHorizontal = true;
    int m_nMin = 0;
    int m_nMax = 100;
    int m_nValue = 0;
};

// Hosts a native window (a window of the same thread, usually a child of the toolkit window): the
// hosted window follows the control's position and visibility. The control does not own it.
class DUILIB_API CNativeControlUI : public CControlUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;

    // Hosts `window` (replacing the one hosted before) and places it.
    void Attach(HWND window);
    HWND Detach();
    HWND GetHWND() const;

    void SetPos(RECT rc, bool needInvalidate = true) override;
    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;

private:
    void Place();
    HWND m_hostedWindow = nullptr;
};

}  // namespace DuiLib
