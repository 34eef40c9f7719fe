/*
 * Keeps the drop-down of remembered users. AddUserItem builds one menu entry per user from a
 * shared entry markup, and Notify routes clicks: an entry's click goes to the login window, and
 * its close button's click goes to DeleteUserItem. DeleteUserItem deletes the user's folder,
 * removes the entry and shrinks the window through FitToEntries. The close button's tag carries
 * the address of its entry, which is how a click finds the entry it belongs to.
 */
#include "login/LoginedUsersListWindow.h"

#include <exception>

#include "login/LoginWindow.h"
#include "login/LoginWindowCommon.h"
#include "platform/winapi/WindowGeometry.h"
#include "utilitylib/FileOps.h"

using namespace DuiLib;
using login_window::FindNamedControl;
using login_window::FindNamedSubControl;

namespace {
constexpr wchar_t kClassName[] = L"CLoginedUsersListWindow";
constexpr wchar_t kItemSkin[] = L"SkinXml\\KivLogin\\LoginedUserItem.xml";
}  // namespace

CLoginedUsersListWindow::CLoginedUsersListWindow(CFacadeBase* parent, CLoginWindow* loginWindow)
    : m_pParent(parent), m_pLoginWindow(loginWindow), m_nUserCount(0) {}

CLoginedUsersListWindow::~CLoginedUsersListWindow() = default;

// For example "u123" passes, while "", "..", "a\\b" and "../x" fail, so the joined path cannot
// leave "Users".
bool CLoginedUsersListWindow::IsUserFolderName(const std::wstring& userId) {
    return !userId.empty() && userId != L"." && userId != L".." &&
           userId.find_first_of(L"/\\") == std::wstring::npos;
}

void CLoginedUsersListWindow::AddUserItem(const wchar_t* userId, const wchar_t* userName) {
    CControlUI* found = FindNamedControl(m_pm, kClassName, L"usersmenu");
    auto* menu = found != nullptr ? static_cast<CListUI*>(found->GetInterface(DUI_CTR_LIST)) : nullptr;
    if (menu == nullptr) {
        return;
    }
    // The entry's markup is read once and kept for the next entries.
    CControlUI* content = m_DialogBuilder.GetMarkup()->IsValid()
                              ? m_DialogBuilder.Create(static_cast<IDialogBuilderCallback*>(nullptr))
                              : m_DialogBuilder.Create(kItemSkin);
    // A markup that does not build leaves both the list and the count unchanged.
    if (content == nullptr) {
        return;
    }
    auto* element = new CMenuElementUI;
    element->Add(content);
    if (CControlUI* label = FindNamedSubControl(m_pm, element, kClassName, L"username")) {
        label->SetText(userName != nullptr ? userName : L"");
        // The label's user data holds the id that both an entry click (Notify) and a deletion
        // (DeleteUserItem) read back.
        label->SetUserData(userId != nullptr ? userId : L"");
        label->SetCursor(static_cast<WORD>(reinterpret_cast<UINT_PTR>(IDC_HAND)));
    }
    if (CControlUI* closeButton = FindNamedSubControl(m_pm, element, kClassName, L"itemclosebtn")) {
        // DeleteUserItem reads this tag back as the entry to remove, so it must be the element and
        // not its content.
        closeButton->SetTag(reinterpret_cast<UINT_PTR>(element));
    }
    // The entry takes the height that its markup gives the content.
    element->SetFixedHeight(content->GetFixedHeight());
    menu->Add(element);
    ++m_nUserCount;
}

void CLoginedUsersListWindow::DeleteUserItem(TNotifyUI& msg) {
    try {
        // The tag was set by AddUserItem; a tag of 0 gives no element, and the click is ignored.
        auto* element = reinterpret_cast<CControlUI*>(msg.pSender->GetTag());
        CControlUI* label = element != nullptr ? m_pm.FindSubControlByName(element, L"username") : nullptr;
        if (label == nullptr) {
            return;
        }
        // The user id names one folder directly inside "Users": anything else would reach the shared game
        // records or "Users" itself.
        const std::wstring userId = label->GetUserData().GetData();
        if (IsUserFolderName(userId)) {
            const std::wstring folder = login_window::ProgramFolder() + L"Users\\" + userId;
            // Only an existing directory is deleted; a refused or missing folder still lets the
            // entry go.
            if (FileOps::DirExist(folder.c_str()) == 1) {
                FileOps::DeleteDirectory(folder.c_str(), true);
            }
        }
        CControlUI* found = m_pm.FindControl(L"usersmenu");
        auto* menu = found != nullptr ? static_cast<CListUI*>(found->GetInterface(DUI_CTR_LIST)) : nullptr;
        if (menu != nullptr) {
            menu->Remove(element);
            // With no entries left, FitToEntries closes the list.
            FitToEntries(menu->GetCount());
        }
    } catch (const std::exception& error) {
        login_window::ReportCaught(m_pParent, L"CLoginedUsersListWindow::DeleteUserItem %s", &error);
    }
}

void CLoginedUsersListWindow::FitToEntries(int entries) {
    if (entries <= 0) {
        Close(IDCANCEL);
        return;
    }
    RECT rect{};
    // For example, with 3 entries left the height is 25*3+6 = 81. The window only ever shrinks,
    // and above 5 entries it keeps its size and scrolls.
    if (entries <= kMostShownEntries && GetWindowRect(m_hWnd, &rect)) {
        const int height = kEntryHeight * entries + kListInsets;
        if (height < rect.bottom - rect.top) {
            // SWP_NOMOVE keeps the window's top-left corner in place while its height drops.
            SetWindowPos(m_hWnd, nullptr, 0, 0, rect.right - rect.left, height, SWP_NOMOVE | SWP_NOZORDER);
        }
    }
}

void CLoginedUsersListWindow::Notify(TNotifyUI& msg) {
    if (msg.pSender == nullptr) {
        return;
    }
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender->GetName() == L"itemclosebtn") {
        DeleteUserItem(msg);
    } else if (msg.sType == DUI_MSGTYPE_ITEMCLICK &&
               std::wstring(msg.pSender->GetClass()) == L"MenuElementUI") {
        CControlUI* label = m_pm.FindSubControlByName(msg.pSender, L"username");
        if (label != nullptr && m_pLoginWindow != nullptr) {
            m_pLoginWindow->LoadKivConfig(label->GetUserData().GetData());
        }
    }
}

LPCTSTR CLoginedUsersListWindow::GetWindowClassName() const {
    return L"CLoginedUsersListWindow";
}

LPCTSTR CLoginedUsersListWindow::GetResourceID() const {
    // This is the same skin resource id as the library's other windows.
    return MAKEINTRESOURCEW(login_window::kSkinResourceId);
}
