// The sub-window managers with real browsers under the test program's Xvfb server, against the platform
// service's pages: one common-tab window for many pages, one payment window whose later pages load into it
// (also one that comes before its browser exists), one game window per pair of address and login id, only
// web addresses opened, and every window closed and gone after CloseAllWindows, from any thread.
#include <gtest/gtest.h>

#include <thread>

#include "platform/duilib/Automation.h"

#include "tests/subwindow/SubWindowTestSupport.h"
#include "usersmanager/ClientConfigManager.h"

namespace {

using Browser::CommonTabWindowManager;
using Browser::GameWindowManager;
using Browser::PaymentWindowManager;
using subwindowtest::LoopUntil;
using subwindowtest::OpenWindowCount;

class SubWindowManagerTest : public subwindowtest::SubWindowTest {};

constexpr RECT kNoBounds{0, 0, 0, 0};

TEST_F(SubWindowManagerTest, OrdinaryPagesShareOneCommonTabWindowEachWithABrowserOfItsOwn) {
    CommonTabWindowManager& manager = CommonTabWindowManager::GetInstance();
    for (const char* title : {"One", "Two", "Three"}) {
        manager.createWindow(CefString(Site(std::string("/page?t=") + title)));
    }
    ASSERT_EQ(manager.GetWindowCount(), 1u);
    CefRefPtr<Browser::CommonTabWindow> window = manager.GetWindows().front();
    ASSERT_TRUE(LoopUntil([&] { return window->GetPageCount() == 3; })) << window->GetPageCount();
    EXPECT_EQ(OpenWindowCount(), 1u);
    // The pages belong to the logged-in user, and the newest is in front.
    EXPECT_EQ(window->GetLoginId(), L"main@vesk.test");
    ASSERT_TRUE(LoopUntil([&] { return Address(*window) == Site("/page?t=Three"); })) << Address(*window);
    EXPECT_EQ(context->GetRootWindowManager()->GetSubWindowCount(), 1u);
}

TEST_F(SubWindowManagerTest, APlayPageNeverBecomesACommonTabPageButOpensAGameWindow) {
    CommonTabWindowManager& manager = CommonTabWindowManager::GetInstance();
    manager.createWindow(CefString(Site("/page?t=Home")));
    CefRefPtr<Browser::CommonTabWindow> window = manager.GetWindows().front();
    ASSERT_TRUE(LoopUntil([&] { return window->GetPageCount() == 1; }));
    ASSERT_TRUE(LoopUntil(
        [&] { return Address(*window) == Site("/page?t=Home") && !window->GetBrowser()->IsLoading(); }));

    ClientConfigManager::GetInstance().SaveConfig(std::wstring(L"LastGameType"), std::wstring(L"Client"));
    ClientConfigManager::GetInstance().SaveConfig(std::wstring(L"LastGameId"), std::wstring(L"1001"));
    manager.createWindow(CefString(Site("/play/?game=1004")));
    EXPECT_EQ(GameWindowManager::GetInstance().GetWindowCount(), 1u);
    // The last game played is a web game, of no game id.
    EXPECT_EQ(ClientConfigManager::GetInstance().ReadConfig(std::wstring(L"LastGameType"), std::wstring()),
              L"Web");
    EXPECT_EQ(ClientConfigManager::GetInstance().ReadConfig(std::wstring(L"LastGameId"), std::wstring()),
              L"-1");
    ASSERT_EQ(manager.GetWindowCount(), 1u);
    // Nothing else arrives for the common-tab window: a page made for the play page would have come by now,
    // before the game window's browser.
    CefRefPtr<Browser::GameWindow> game = GameWindowManager::GetInstance().GetWindows().front();
    ASSERT_TRUE(LoopUntil([&] { return game->GetBrowser() != nullptr && !game->GetBrowser()->IsLoading(); }));
    EXPECT_EQ(window->GetPageCount(), 1);
    EXPECT_EQ(game->GetLoginId(), L"main@vesk.test");
}

TEST_F(SubWindowManagerTest, OneGameWindowPerPairOfAddressAndLoginId) {
    GameWindowManager& manager = GameWindowManager::GetInstance();
    const CefString game(Site("/page?t=Game"));
    manager.createWindow(&root, host.Handle(), kNoBounds, game, L"alice", L"");
    manager.createWindow(&root, host.Handle(), kNoBounds, game, L"alice", L"");
    EXPECT_EQ(manager.GetWindowCount(), 1u) << "the same game for the same account comes to the front";
    manager.createWindow(&root, host.Handle(), kNoBounds, game, L"Alice", L"");
    manager.createWindow(&root, host.Handle(), kNoBounds, CefString(Site("/page?t=Other")), L"alice", L"");
    EXPECT_EQ(manager.GetWindowCount(), 3u) << "login ids are told apart by case, addresses exactly";
    // A sub-account opened from a game window goes the same way.
    manager.OpenGameWindow(&root, host.Handle(), game, L"alice", L"");
    EXPECT_EQ(manager.GetWindowCount(), 3u);
    for (const auto& window : manager.GetWindows()) {
        EXPECT_EQ(window->GetGameWindowDelegate(), &manager);
    }
}

TEST_F(SubWindowManagerTest, LaterPaymentPagesLoadIntoTheOnePaymentWindow) {
    PaymentWindowManager& manager = PaymentWindowManager::GetInstance();
    manager.createWindow(&root, host.Handle(), kNoBounds, CefString(Site("/page?t=Pay1")), L"alice", L"{}");
    ASSERT_EQ(manager.GetWindowCount(), 1u);
    CefRefPtr<Browser::PaymentWindow> window = manager.GetWindows().front();
    ASSERT_TRUE(LoopUntil([&] { return Address(*window) == Site("/page?t=Pay1"); }));

    // An empty account keeps the window's; a given one replaces it.
    manager.createWindow(&root, host.Handle(), kNoBounds, CefString(Site("/page?t=Pay2")), L"", L"");
    ASSERT_TRUE(LoopUntil([&] { return Address(*window) == Site("/page?t=Pay2"); })) << Address(*window);
    EXPECT_EQ(window->GetLoginId(), L"alice");
    EXPECT_EQ(window->GetLoginCookie(), L"{}");
    manager.createWindow(&root, host.Handle(), kNoBounds, CefString(Site("/page?t=Pay3")), L"bob",
                         L"{\"a\":\"b\"}");
    ASSERT_TRUE(LoopUntil([&] { return Address(*window) == Site("/page?t=Pay3"); })) << Address(*window);
    EXPECT_EQ(window->GetLoginId(), L"bob");
    EXPECT_EQ(window->GetLoginCookie(), L"{\"a\":\"b\"}");
    EXPECT_EQ(manager.GetWindowCount(), 1u);
}

TEST_F(SubWindowManagerTest, APaymentPageThatComesBeforeTheBrowserLoadsOnceItIsThere) {
    PaymentWindowManager& manager = PaymentWindowManager::GetInstance();
    // Both in one go: the window's browser is announced from the loop, after this.
    manager.createWindow(CefString(Site("/page?t=First")));
    manager.createWindow(CefString(Site("/page?t=Second")));
    ASSERT_EQ(manager.GetWindowCount(), 1u);
    CefRefPtr<Browser::PaymentWindow> window = manager.GetWindows().front();
    ASSERT_TRUE(LoopUntil([&] { return Address(*window) == Site("/page?t=Second"); })) << Address(*window);
}

TEST_F(SubWindowManagerTest, OnlyWebAddressesOpenAWindowOrAPage) {
    const std::wstring refused[] = {L"",
                                    L"about:blank",
                                    L"file:///etc/passwd",
                                    L"javascript:alert(document.cookie)",
                                    L"data:text/html,<b>x</b>",
                                    L"ftp://example.test/",
                                    L"http://",
                                    L"/relative/page",
                                    L"vesk://open"};
    for (const std::wstring& url : refused) {
        CommonTabWindowManager::GetInstance().createWindow(CefString(url));
        GameWindowManager::GetInstance().createWindow(CefString(url));
        PaymentWindowManager::GetInstance().createWindow(CefString(url));
        EXPECT_EQ(OpenWindowCount(), 0u) << CefString(url).ToString();
    }
    // Any case of the scheme is a web address.
    CommonTabWindowManager::GetInstance().createWindow(
        CefString("HTTP://localhost:" + std::to_string(server.Service().Port()) + "/page?t=Upper"));
    ASSERT_EQ(OpenWindowCount(), 1u);
    CefRefPtr<Browser::CommonTabWindow> window = CommonTabWindowManager::GetInstance().GetWindows().front();
    ASSERT_TRUE(LoopUntil([&] { return window->GetPageCount() == 1; }));
    // An open window takes no such page either.
    for (const std::wstring& url : refused) {
        window->AddTab(url, L"", L"");
    }
    CommonTabWindowManager::GetInstance().createWindow(CefString(Site("/page?t=Last")));
    ASSERT_TRUE(LoopUntil([&] { return Address(*window) == Site("/page?t=Last"); }));
    EXPECT_EQ(window->GetPageCount(), 2);
}

TEST_F(SubWindowManagerTest, WithoutAMainWindowOrLoginNothingOpens) {
    context->SetMainWindowHandle(nullptr);
    CommonTabWindowManager::GetInstance().createWindow(CefString(Site("/page?t=A")));
    context->SetMainWindowHandle(host.Handle());
    root.SetModule(ModuleNumber::kLoginFacade, nullptr);
    GameWindowManager::GetInstance().createWindow(CefString(Site("/page?t=B")));
    root.SetModule(ModuleNumber::kLoginFacade, &login);
    EXPECT_EQ(OpenWindowCount(), 0u);
}

TEST_F(SubWindowManagerTest, CloseAllWindowsClosesEveryWindowAndEachLeavesBothSets) {
    CommonTabWindowManager::GetInstance().createWindow(CefString(Site("/page?t=Tab")));
    GameWindowManager::GetInstance().createWindow(CefString(Site("/page?t=Game")));
    PaymentWindowManager::GetInstance().createWindow(CefString(Site("/page?t=Pay")));
    ASSERT_TRUE(LoopUntil([] {
        return PaymentWindowManager::GetInstance().GetWindows().front()->GetBrowser() &&
               GameWindowManager::GetInstance().GetWindows().front()->GetBrowser();
    }));
    ASSERT_EQ(context->GetRootWindowManager()->GetSubWindowCount(), 3u);

    // From another thread, as a bridge or request thread would.
    std::thread([] { CloseAll(); }).join();
    ASSERT_TRUE(LoopUntil([] { return OpenWindowCount() == 0; }));
    EXPECT_EQ(context->GetRootWindowManager()->GetSubWindowCount(), 0u);
    EXPECT_TRUE(DuiLib::Automation::ListWindows().size() >= 1u);
    for (const auto& entry : DuiLib::Automation::ListWindows()) {
        EXPECT_NE(entry.caption, L"Tolvane") << "a sub-window is still there";
    }
}

}  // namespace
