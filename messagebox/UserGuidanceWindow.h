#pragma once
// A first-use guide bubble: a text with an arrow whose tip lies at an anchor point. It closes when it
// loses the keyboard focus.
//
// Created with new; the window deletes itself when its native window is gone (OnFinalMessage), so nobody
// holds it after ShowUserGuidance. If ShowUserGuidance fails to create the window, the object deletes
// itself at once. UI thread only.

#include <string>

#include "messagebox/MessageBoxExport.h"
#include "messagebox/WindowCommon.h"
#include "platform/duilib/UIlib.h"

class ZORV_MESSAGEBOX_API CUserGuidanceWindow : public messagebox_detail::SkinnedWindow {
public:
    static constexpr int kWidth = 231;
    static constexpr int kHeight = 141;

    // `variant` 1 to 4 chooses the arrow (upper left, upper right, lower left, lower right corner at the
    // anchor); (x, y) is the anchor in `owner`'s client coordinates.
    CUserGuidanceWindow(int variant, HWND owner, int x, int y);
    ~CUserGuidanceWindow() override;

    // Creates the bubble owned by the owner window, places it by its variant, puts `text` in it and shows
    // it with the focus.
    void ShowUserGuidance(const std::wstring& text);

    DuiLib::CDuiString GetSkinFile() override;
    LPCTSTR GetWindowClassName() const override;
    void InitWindow() override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void OnFinalMessage(HWND window) override;

private:
    void PlaceWindow(const std::wstring& text);

    DuiLib::CControlUI* m_pTopGuide;
    DuiLib::CControlUI* m_pBottomGuide;
    DuiLib::CControlUI* m_pGuideEdit;
    int m_nVariant;
    HWND m_hOwner;
    POINT m_Anchor;
};
