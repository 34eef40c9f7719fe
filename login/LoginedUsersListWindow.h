#pragma once
// CLoginedUsersListWindow: the users remembered on this computer (the folders under "Users" of the program
// folder), dropped below the login window's account field. A click on an entry fills the login form for
// that user (CLoginWindow::LoadKivConfig); an entry's small close button forgets the user by deleting the
// user's folder under "Users" (and nothing else: a name that is not a plain folder name is refused).
//
// A menu window: it frees itself when its window is gone. When CMenuWnd::Init cannot build the skin there
// is no window and the creator deletes the object. UI thread only.

#include <string>

#include "commlib/FacadeBase.h"
#include "login/LoginExport.h"
#include "platform/duilib/UIlib.h"

class CLoginWindow;

class ZORV_LOGIN_API CLoginedUsersListWindow : public DuiLib::CMenuWnd {
public:
    // An entry's height; the list shows up to kMostShownEntries entries whole, with its insets (the skin's
    // 3 pixels above and below: a pixel less and the list would scroll by one pixel, with a scroll bar).
    static constexpr int kEntryHeight = 25;
    static constexpr int kMostShownEntries = 5;
    static constexpr int kListInsets = 6;

    // parent: the root facade; loginWindow: the window an entry's click fills (may be null). Neither is
    // owned.
    CLoginedUsersListWindow(CFacadeBase* parent, CLoginWindow* loginWindow);
    ~CLoginedUsersListWindow() override;

    // Adds an entry: the user id (the user's folder name) as the user data of its "username" label, the
    // user name as its text. Nothing when the list has no "usersmenu".
    void AddUserItem(const wchar_t* userId, const wchar_t* userName);
    // The entries added so far (removing one does not lower it).
    int GetUserCount() const { return m_nUserCount; }
    // The click of an entry's close button: deletes that user's folder under "Users" and removes the
    // entry.
    void DeleteUserItem(DuiLib::TNotifyUI& msg);

    // "CLoginedUsersListWindow"
    LPCTSTR GetWindowClassName() const override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    LPCTSTR GetResourceID() const override;

    // Whether `userId` names a folder directly inside "Users": not empty, not "." or "..", no separator.
    static bool IsUserFolderName(const std::wstring& userId);

private:
    // After an entry went: the list shrinks to the entries left (closes without any).
    void FitToEntries(int entries);

    CFacadeBase* m_pParent;
    CLoginWindow* m_pLoginWindow;
    int m_nUserCount;
    DuiLib::CDialogBuilder m_DialogBuilder;
};
