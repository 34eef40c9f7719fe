// The login window's lists in process: where the language list stands for a button's corner (with the skins
// as shipped), that it stays above other windows, what a flag's click tells its owner; which user ids the
// users list may delete the folder of.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cwchar>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "login/LanguageListWindow.h"
#include "login/LoginMessages.h"
#include "login/LoginedUsersListWindow.h"
#include "platform/duilib/Automation.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/WindowGeometry.h"
#include "tests/support/RecordingWindow.h"

namespace {

using namespace DuiLib;

// The owner of the list: keeps the names it is sent, copied while the message is handled.
class Owner {
public:
    HWND Handle() const { return m_Window.Handle(); }
    std::string Chosen() {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait_for(lock, std::chrono::seconds(30), [this] { return !m_Chosen.empty(); });
        return m_Chosen;
    }

private:
    void Heard(UINT message, WPARAM wParam) {
        if (message != WM_LANGUAGE_SELECTED || wParam == 0) {
            return;
        }
        const std::wstring chosen = reinterpret_cast<const wchar_t*>(wParam);
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Chosen.assign(chosen.begin(), chosen.end());
        m_Changed.notify_all();
    }

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::string m_Chosen;
    testsupport::WindowThread m_Window{
        [this](UINT message, WPARAM wParam, LPARAM) { Heard(message, wParam); }};
};

TEST(LanguageListTest, StandsAboveTheButtonsCornerAndHandsTheFlagToItsOwner) {
    CPaintManagerUI::Term();
    const std::string folder = VESK_SKIN_FOLDER;
    CPaintManagerUI::SetResourcePath(std::wstring(folder.begin(), folder.end()).c_str());
    Owner owner;
    ASSERT_NE(owner.Handle(), nullptr);

    // The list lives on a thread of its own, as on the login window's thread, until it has gone.
    std::promise<HWND> opened;
    std::thread listThread([&owner, &opened] {
        auto* list = new CLanguageListWindow(owner.Handle());
        list->Init(nullptr, L"SkinXml\\KivLogin\\MenuLanguage.xml", POINT{100, 300}, nullptr, nullptr, 1);
        const HWND window = list->GetHWND();
        if (window == nullptr) {
            delete list;
            opened.set_value(nullptr);
            return;
        }
        list->ShowLanguageList(100, 300);
        opened.set_value(window);
        SetTimer(nullptr, 0, 20, nullptr);
        MSG msg;
        while (IsWindow(window) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    });
    const HWND window = opened.get_future().get();
    ASSERT_NE(window, nullptr);

    RECT rect{};
    EXPECT_TRUE(GetWindowRect(window, &rect));
    EXPECT_EQ(rect.left, 97);
    EXPECT_EQ(rect.top, 156);
    EXPECT_EQ(rect.right, 126);
    EXPECT_EQ(rect.bottom, 300);
    EXPECT_NE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);

    EXPECT_TRUE(Automation::Click(window, L"germanyElement"));
    EXPECT_EQ(owner.Chosen(), "germany");
    listThread.join();
    EXPECT_FALSE(IsWindow(window));
    CPaintManagerUI::Term();
}

// Forgetting a user deletes that user's folder under "Users": a name that is empty, "." or "..", or holds a
// separator would reach "Users" itself, the shared game records or another folder.
TEST(LoginedUsersListTest, OnlyAPlainFolderNameNamesAUserToForget) {
    const struct {
        const wchar_t* userId;
        bool folder;
    } cases[] = {
        {L"100001", true}, {L"lin.tester", true}, {L"", false},      {L".", false},
        {L"..", false},    {L"../x", false},      {L"a\\..", false}, {L"shared/list.data", false},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(CLoginedUsersListWindow::IsUserFolderName(item.userId), item.folder)
            << std::string(item.userId, item.userId + std::wcslen(item.userId));
    }
}

}  // namespace
