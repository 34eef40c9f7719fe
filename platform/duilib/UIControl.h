#pragma once
// CControlUI, the base of every control, and the events the paint manager hands to controls.
//
// A control belongs to the thread of its window. A container owns its children (Add hands a control
// created with new over; Remove deletes it unless told not to). Kinds are told apart with
// GetInterface(DUI_CTR_BUTTON) and the like, which returns the object as that kind or null, or with
// GetClass() ("ButtonUI", "MenuElementUI"...); dynamic_cast works as well.
//
// Drawing: the paint manager calls DoPaint with the part of the window to redraw; DoPaint calls the Paint*
// steps, which draw with CRenderEngine (UIRender.h). Invalidate asks for the control's rectangle to be
// redrawn.

#include <map>

#include "platform/duilib/UIBase.h"

namespace DuiLib {

class CPaintManagerUI;
class CControlUI;

enum EVENTTYPE_UI {
    UIEVENT__FIRST = 1,
    UIEVENT__KEYBEGIN,
    UIEVENT_KEYDOWN,
    UIEVENT_KEYUP,
    UIEVENT_CHAR,
    UIEVENT_SYSKEY,
    UIEVENT__KEYEND,
    UIEVENT__MOUSEBEGIN,
    UIEVENT_MOUSEMOVE,
    UIEVENT_MOUSELEAVE,
    UIEVENT_MOUSEENTER,
    UIEVENT_MOUSEHOVER,
    UIEVENT_BUTTONDOWN,
    UIEVENT_BUTTONUP,
    UIEVENT_RBUTTONDOWN,
    UIEVENT_DBLCLICK,
    UIEVENT_CONTEXTMENU,
    UIEVENT_SCROLLWHEEL,
    UIEVENT__MOUSEEND,
    UIEVENT_KILLFOCUS,
    UIEVENT_SETFOCUS,
    UIEVENT_WINDOWSIZE,
    UIEVENT_SETCURSOR,
    UIEVENT_TIMER,
    UIEVENT_NOTIFY,
    UIEVENT_COMMAND,
    UIEVENT__LAST,
};

// Button states (bits).
#define UISTATE_FOCUSED 0x00000001
#define UISTATE_SELECTED 0x00000002
#define UISTATE_DISABLED 0x00000004
#define UISTATE_HOT 0x00000008
#define UISTATE_PUSHED 0x00000010
#define UISTATE_READONLY 0x00000020
#define UISTATE_CAPTURED 0x00000040

// GetControlFlags bits.
#define UIFLAG_TABSTOP 0x00000001
#define UIFLAG_SETCURSOR 0x00000002
#define UIFLAG_WANTRETURN 0x00000004

// FindControl flags.
#define UIFIND_ALL 0x00000000
#define UIFIND_VISIBLE 0x00000001
#define UIFIND_ENABLED 0x00000002
#define UIFIND_HITTEST 0x00000004
#define UIFIND_UPDATETEST 0x00000008
#define UIFIND_TOP_FIRST 0x00000010
#define UIFIND_ME_FIRST 0x80000000

// Text styles (CLabelUI::SetTextStyle).
#ifndef DT_TOP
#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_END_ELLIPSIS 0x00008000
#endif

struct TEventUI {
    int Type = 0;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse{0, 0};
    TCHAR chKey = 0;
    WORD wKeyState = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

typedef CControlUI*(CALLBACK* FINDCONTROLPROC)(CControlUI*, LPVOID);

class DUILIB_API CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    virtual CDuiString GetName() const;
    virtual void SetName(LPCTSTR name);
    virtual LPCTSTR GetClass() const;
    // This control as the kind `name` (a DUI_CTR_ name), or null.
    virtual LPVOID GetInterface(LPCTSTR name);
    virtual UINT GetControlFlags() const;

    // As a person using the control ("click" for a button); false when it is disabled or hidden.
    virtual bool Activate();
    virtual CPaintManagerUI* GetManager() const;
    virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);
    virtual CControlUI* GetParent() const;

    virtual CDuiString GetText() const;
    virtual void SetText(LPCTSTR text);

    DWORD GetBkColor() const;
    void SetBkColor(DWORD color);
    DWORD GetBkColor2() const;
    void SetBkColor2(DWORD color);
    LPCTSTR GetBkImage();
    void SetBkImage(LPCTSTR image);
    DWORD GetBorderColor() const;
    void SetBorderColor(DWORD color);
    int GetBorderSize() const;
    void SetBorderSize(int size);
    SIZE GetBorderRound() const;
    void SetBorderRound(SIZE round);
    virtual DWORD GetTextColor() const;
    virtual void SetTextColor(DWORD color);

    // The rectangle in the window's client coordinates, as the last layout placed it.
    virtual const RECT& GetPos() const;
    virtual RECT GetRelativePos() const;
    virtual void SetPos(RECT rc, bool needInvalidate = true);
    virtual int GetWidth() const;
    virtual int GetHeight() const;
    virtual int GetX() const;
    virtual int GetY() const;
    virtual RECT GetPadding() const;
    virtual void SetPadding(RECT padding);
    virtual SIZE GetFixedXY() const;
    virtual void SetFixedXY(SIZE xy);
    virtual int GetFixedWidth() const;
    virtual void SetFixedWidth(int cx);
    virtual int GetFixedHeight() const;
    virtual void SetFixedHeight(int cy);
    virtual int GetMinWidth() const;
    virtual void SetMinWidth(int cx);
    virtual int GetMaxWidth() const;
    virtual void SetMaxWidth(int cx);
    virtual int GetMinHeight() const;
    virtual void SetMinHeight(int cy);
    virtual int GetMaxHeight() const;
    virtual void SetMaxHeight(int cy);

    virtual CDuiString GetToolTip() const;
    virtual void SetToolTip(LPCTSTR text);
    virtual void SetToolTipWidth(int width);
    virtual int GetToolTipWidth() const;
    virtual TCHAR GetShortcut() const;
    virtual void SetShortcut(TCHAR ch);
    virtual bool IsContextMenuUsed() const;
    virtual void SetContextMenuUsed(bool used);
    virtual const CDuiString& GetUserData();
    virtual void SetUserData(LPCTSTR text);
    virtual UINT_PTR GetTag() const;
    virtual void SetTag(UINT_PTR tag);
    // A system cursor id (32649 for the hand, IDC_ values); 0 for the default arrow.
    virtual WORD GetCursor() const;
    virtual void SetCursor(WORD cursor);
    // With rich events the control also notifies "mouseenter" and "mouseleave".
    void SetRichEvent(bool rich);
    bool IsRichEvent() const;

    virtual bool IsVisible() const;
    // The control's own visible flag, whatever its container shows (a combo's items are never shown in
    // place).
    bool IsOwnVisible() const { return m_bVisible; }
    virtual void SetVisible(bool visible = true);
    // Visibility given by the parent (a hidden parent or an unselected tab page).
    virtual void SetInternVisible(bool visible = true);
    virtual bool IsEnabled() const;
    virtual void SetEnabled(bool enable = true);
    virtual bool IsMouseEnabled() const;
    virtual void SetMouseEnabled(bool enable = true);
    virtual bool IsKeyboardEnabled() const;
    virtual void SetKeyboardEnabled(bool enable = true);
    virtual bool IsFocused() const;
    virtual void SetFocus();
    virtual bool IsFloat() const;
    virtual void SetFloat(bool isFloat = true);

    virtual CControlUI* FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags);

    void Invalidate();
    bool IsUpdateNeeded() const;
    void NeedUpdate();
    void NeedParentUpdate();
    DWORD GetAdjustColor(DWORD color);

    virtual void Init();
    virtual void DoInit();

    // Entry point of events: the control's own, then DoEvent.
    virtual void Event(TEventUI& event);
    virtual void DoEvent(TEventUI& event);

    // A skin attribute; unknown names are kept (GetCustomAttribute) and otherwise ignored.
    virtual void SetAttribute(LPCTSTR name, LPCTSTR value);
    // `list` is of the form: name="value" name2="value2".
    CControlUI* ApplyAttributeList(LPCTSTR list);
    LPCTSTR GetCustomAttribute(LPCTSTR name) const;

    // The size the layout should give the control when it is not fixed: cx or cy 0 means "share the
    // room left".
    virtual SIZE EstimateSize(SIZE available);

    // Draws the control where it meets `paint`: background colour (with its gradient), background
    // picture, state pictures, text, border. Does nothing for a control outside `paint`.
    virtual void DoPaint(HDC dc, const RECT& paint);
    virtual void PaintBkColor(HDC dc);
    virtual void PaintBkImage(HDC dc);
    virtual void PaintStatusImage(HDC dc);
    virtual void PaintText(HDC dc);
    virtual void PaintBorder(HDC dc);

    // Pictures the control names (bkimage, normalimage...), for the renderer and the checks of a skin.
    const std::map<CDuiString, CDuiString>& GetImages() const { return m_images; }

protected:
    // Records a picture attribute and reports a picture the skin resource lacks.
    void SetImageAttribute(LPCTSTR attribute, LPCTSTR value);

    CPaintManagerUI* m_pManager = nullptr;
    CControlUI* m_pParent = nullptr;
    CDuiString m_sName;
    CDuiString m_sText;
    CDuiString m_sToolTip;
    CDuiString m_sUserData;
    UINT_PTR m_pTag = 0;
    TCHAR m_chShortcut = 0;
    WORD m_cursor = 0;
    bool m_bUpdateNeeded = true;
    bool m_bVisible = true;
    bool m_bInternVisible = true;
    bool m_bEnabled = true;
    bool m_bMouseEnabled = true;
    bool m_bKeyboardEnabled = true;
    bool m_bFocused = false;
    bool m_bFloat = false;
    bool m_bMenuUsed = false;
    bool m_bRichEvent = false;
    bool m_bInited = false;
    RECT m_rcItem{0, 0, 0, 0};
    // The part of the window being redrawn, while DoPaint runs.
    RECT m_rcPaint{0, 0, 0, 0};
    RECT m_rcPadding{0, 0, 0, 0};
    SIZE m_cXY{0, 0};
    SIZE m_cxyFixed{0, 0};
    SIZE m_cxyMin{0, 0};
    SIZE m_cxyMax{9999, 9999};
    // The float rectangle ("pos") relative to the parent.
    RECT m_rcFloat{0, 0, 0, 0};
    int m_nTooltipWidth = 300;
    DWORD m_dwBackColor = 0;
    DWORD m_dwBackColor2 = 0;
    DWORD m_dwBorderColor = 0;
    DWORD m_dwTextColor = 0;
    int m_nBorderSize = 0;
    SIZE m_cxyBorderRound{0, 0};
    CDuiString m_sBkImage;
    std::map<CDuiString, CDuiString> m_images;
    std::map<CDuiString, CDuiString> m_customAttributes;
};

// Reads "#FFRRGGBB" / "0xFFRRGGBB" / "FFRRGGBB"; 0 for anything else.
DUILIB_API DWORD ParseColor(LPCTSTR value);
// Reads "l,t,r,b" into rc; false (rc unchanged) when the text is not four integers.
DUILIB_API bool ParseRect(LPCTSTR value, RECT* rc);
// Reads "cx,cy".
DUILIB_API bool ParseSize(LPCTSTR value, SIZE* size);
// "true" (any case) or "1".
DUILIB_API bool ParseBool(LPCTSTR value);

}  // namespace DuiLib
