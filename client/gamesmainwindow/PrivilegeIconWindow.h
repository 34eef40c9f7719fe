#pragma once
// CPrivilegeIconWindow: the balloon under the main window's level button ("userlevel"), skin
// "SkinXml\GamesMainWindow\PrivilegeIconWindow.xml" (330 x 160, its top 12 pixels the arrow pointing at the
// button). It shows the user's level ("Lvl. %d"), the progress to the next level and a line about it, five
// perk buttons of which the user's privilege enables the first ones, and up to seven badges.
//
// It asks for its own data: the level request when it opens, the privilege request once the level came.
// Each reply travels with its message (lParam a heap std::string, which the window deletes), so the balloon
// shows its own requests' replies, never another request's that the login facade stored meanwhile. The
// level reply is also handed to the owner (WM_LEVEL_INFO_READY, sent, with a copy of the reply) so that the
// main window's level button follows. "perksbtn" and "pursebtn" post WM_OPEN_PRIVILEGE_PAGE (wParam 0 and 1)
// to the owner.
//
// It closes as soon as it loses the focus, and once the pointer is on neither the level button nor the
// balloon (nor the strip between them), however it got there. The balloon follows the pointer from the
// moves both windows are told of (a window the pointer leaves is told of a move to a point outside it) and
// from where the desktop last saw it (GetCursorPos), which it looks at a few times a second; a pointer seen
// outside at two looks in a row closes it. A reply that comes after it closed finds no window and is dropped
// by the request. The object deletes itself when its window is gone
// (OnFinalMessage): make it with new and Open it; after a failed Open the object is gone too. UI thread only.

#include <memory>
#include <string>

#include "commlib/FacadeBase.h"
#include "platform/duilib/UIlib.h"

#ifndef WM_OPEN_PRIVILEGE_PAGE
#define WM_OPEN_PRIVILEGE_PAGE (WM_USER + 118)
#endif

class CPrivilegeIconWindow : public DuiLib::WindowImplBase {
public:
    static constexpr int kWidth = 330;
    static constexpr int kHeight = 160;
    static constexpr int kPerks = 5;
    static constexpr int kBadges = 7;

    // How often the balloon looks where the pointer is, in milliseconds.
    static constexpr UINT kPointerCheckMs = 150;

    // `parent`: the root facade (not owned); `anchor`: the balloon's top left corner on the desktop;
    // `level`: the level button's rectangle on the desktop, over which the pointer keeps the balloon open
    // (the pointer is there as the balloon opens).
    CPrivilegeIconWindow(CFacadeBase* parent, POINT anchor, RECT level);
    ~CPrivilegeIconWindow() override;

    // Creates the pop-up owned by `owner` at the anchor with its balloon region and shows it with the
    // focus. False (and the object deleted) when the window cannot be made.
    bool Open(HWND owner);

    // A count read from the leading decimal digits of a reply member (a text such as "3" or "2 badges", or
    // a number); 0 when there are none, the value is negative, or the member is absent. Never throws.
    static int ReadCount(const std::string& replyText, const char* member);

    LPCTSTR GetWindowClassName() const override;  // "CPrivilegeIconWindow"
    DuiLib::CDuiString GetSkinFile() override;
    DuiLib::CDuiString GetSkinFolder() override;
    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    void OnFinalMessage(HWND window) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

private:
    DuiLib::CControlUI* Find(const wchar_t* name);
    void OnLevelReply(std::unique_ptr<std::string> reply);
    void OnPrivilegeReply(std::unique_ptr<std::string> reply);
    // The owner's moves of the pointer, seen before the owner handles them.
    class OwnerMoves : public DuiLib::IMessageFilterUI {
    public:
        explicit OwnerMoves(CPrivilegeIconWindow& balloon) : m_Balloon(balloon) {}
        LRESULT MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    private:
        CPrivilegeIconWindow& m_Balloon;
    };

    // The pointer was told to be at `point` of `window`'s client area.
    void PointerMovedIn(HWND window, LPARAM point);
    // A look at where the pointer is: closes the balloon when it was outside at this look and the one before.
    void FollowPointer();
    void StopWatchingOwner();

    CFacadeBase* m_pParent;
    POINT m_Anchor;
    RECT m_Level;
    // Where the pointer was last seen, on the desktop, and what GetCursorPos said then: a GetCursorPos that
    // still says so has seen nothing newer.
    POINT m_Pointer;
    POINT m_CursorAtPointer{};
    int m_OutsideLooks = 0;
    OwnerMoves m_OwnerMoves{*this};
    DuiLib::CPaintManagerUI* m_pOwnerManager = nullptr;
    HWND m_hOwner = nullptr;
    DuiLib::CControlUI* m_pLevelBox = nullptr;
    DuiLib::CControlUI* m_pLevelInfo = nullptr;
    DuiLib::CControlUI* m_pUpdateInfo = nullptr;
    DuiLib::CProgressUI* m_pProgress = nullptr;
    DuiLib::CControlUI* m_pPerks[kPerks] = {};
    DuiLib::CControlUI* m_pBadges[kBadges] = {};
};
