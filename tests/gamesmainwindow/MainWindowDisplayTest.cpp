// The main window with real browsers under the test program's Xvfb server, opened by the root-window manager
// on the pages of a platform service of the test's: the six fixed tabs take the browsers 1 to 6 in order; a
// web tab opened after another window made a browser takes the browser made for it, not the caller's guess;
// titles show on later tabs only; only the tab in front shows its page; closing ends the browsers and the
// window and tells the manager once, which then ends the loop. With the main context's manager: closing the
// main window closes the sub-windows, and the message loop ends after the last of them. Every test runs in a
// process of its own, so the engine's browser ids start at 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "client/browsermanager/BrowserWindowManager.h"
#include "client/browsermanager/MainContext.h"
#include "client/browsermanager/WebTabBar.h"
#include "client/gamesmainwindow/MainWindowMessages.h"
#include "platform/duilib/Automation.h"
#include "tests/browsermanager/BrowserHostTestSupport.h"
#include "tests/gamesmainwindow/MainWindowTestSupport.h"
#include "usersmanager/LanguageManager.h"

using namespace DuiLib;
using namespace mainwindowtest;
using webtest::LoopUntil;

namespace {

// The root-window manager, counting its requests to end the loop instead of ending one.
class CountingManager : public Browser::BrowserWindowManager {
public:
    explicit CountingManager(CFacadeBase* root) : BrowserWindowManager(true, false, false, root) {}
    int quits = 0;

protected:
    void QuitMessageLoop() override { ++quits; }
};

// A browser of another window (as a sub-window makes one), which takes the next browser id.
class OtherOwner : public hosttest::RecordingDelegate<Browser::BrowserWindow::Delegate> {};

// The desktop, the service's pages, the client's modules over them and the engine's settings.
class DisplayFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { webtest::Desktop(); }

    void Prepare() {
        ASSERT_FALSE(webtest::Desktop().Display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(m_server.Started());
        CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        LanguageManager::GetInstance().ResetLanguage("en");
        m_modules = std::make_unique<Modules>(m_server.Address(""));
        ASSERT_TRUE(m_modules->usersReady);
        m_settings.cache_path = m_folder.Path() + "/Cache";
        m_settings.user_data_path = m_folder.Path() + "/Data";
    }

    testsupport::TempFolder m_folder{"/tmp/vesk-mainwindow-display"};
    webtest::PageServer m_server;
    std::unique_ptr<Modules> m_modules;
    CefSettings m_settings;
};

class MainWindowDisplayTest : public DisplayFixture {
protected:
    void SetUp() override {
        Prepare();
        ASSERT_TRUE(CefInitialize(CefMainArgs(), m_settings, nullptr, nullptr));
        m_manager = std::make_unique<CountingManager>(&m_modules->root);
    }

    void TearDown() override {
        m_window = nullptr;
        m_manager.reset();
        CefShutdown();
        m_modules.reset();
    }

    Browser::CMainWindow* Open() {
        Browser::RootWindowRef window = m_manager->CreateRootWindow(RECT{0, 0, 1650, 950}, "");
        m_window = dynamic_cast<Browser::CMainWindow*>(window.get());
        if (m_window) {
            KillTimer(m_window->GetHWND(), Browser::TIMER_CLICK_MAXIMIZE);
        }
        return m_window.get();
    }

    static WebTabInfo* Info(CControlUI* item) { return reinterpret_cast<WebTabInfo*>(item->GetTag()); }

    std::vector<int> TabBrowserIds() {
        std::vector<int> ids;
        CWebTabBar* strip = m_window->GetTabBar();
        for (int i = 0; i < strip->GetCount(); ++i) {
            ids.push_back(Info(strip->GetItemAt(i))->nBrowserId);
        }
        return ids;
    }

    bool AllTabsHaveBrowsers() {
        const std::vector<int> ids = TabBrowserIds();
        return std::find(ids.begin(), ids.end(), 0) == ids.end();
    }

    std::unique_ptr<CountingManager> m_manager;
    CefRefPtr<Browser::CMainWindow> m_window;
};

TEST_F(MainWindowDisplayTest, TheFixedTabsTakeTheFirstSixBrowsersAndALaterTabTheOneMadeForIt) {
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(m_manager->GetRootWindowCount(), 1u);
    ASSERT_TRUE(LoopUntil([&] { return AllTabsHaveBrowsers(); }))
        << ::testing::PrintToString(TabBrowserIds());
    EXPECT_EQ(TabBrowserIds(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(m_window->GetLastBrowserId(), 6);

    // Another window makes a browser: the next id is no longer the main window's count + 1.
    OtherOwner other;
    Browser::BrowserWindow otherWindow(&other, CefString(m_server.Address("/games/")).ToWString());
    otherWindow.CreateBrowser(m_window->GetHWND(), L"", RECT{0, 0, 10, 10}, CefBrowserSettings(), nullptr);
    ASSERT_TRUE(LoopUntil([&] { return !other.created.empty(); }));
    EXPECT_EQ(other.created.front()->GetIdentifier(), 7);

    const std::wstring url = CefString(m_server.Address("/games/?tab=later")).ToWString();
    m_window->OpenWebTab(url, kLoginId, L"{}", L"", kBrowserTypeGoogle, 7);
    CWebTabBar* strip = m_window->GetTabBar();
    ASSERT_EQ(strip->GetCount(), 7);
    WebTabInfo* later = Info(strip->GetItemAt(1));
    EXPECT_EQ(later->strUrl, url);
    ASSERT_TRUE(LoopUntil([&] { return later->nBrowserId != 0; }));
    EXPECT_EQ(later->nBrowserId, 8) << "the browser made for the tab, not the guess";
    // Its page's title shows on it; the fixed tabs keep theirs.
    auto* option = static_cast<CContainerUI*>(strip->GetItemAt(1))->FindSubControl(L"moption");
    EXPECT_TRUE(LoopUntil([&] {
        return std::wstring(option->GetText().GetData()).find(L" | ") != std::wstring::npos;
    })) << Utf8(option->GetText().GetData());
    auto* premium = static_cast<CContainerUI*>(strip->GetItemAt(3))->FindSubControl(L"moption");
    EXPECT_EQ(std::wstring(premium->GetText().GetData()), L"Premium");

    std::string png;
    ASSERT_TRUE(Automation::TakePicture(m_window->GetHWND(), &png));
    std::ofstream(m_folder.Path() + "/../vesk-mainwindow.png", std::ios::binary) << png;

    otherWindow.GetClientHandler()->GetBrowserList().front()->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(LoopUntil([&] { return other.destroyedCount == 1; }));
}

// Only the tab in front shows its page: the others' pages are hidden from the engine (not drawn, their
// timers throttled), whichever tab a person picks.
TEST_F(MainWindowDisplayTest, OnlyTheSelectedTabsPageIsShown) {
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(LoopUntil([&] { return AllTabsHaveBrowsers(); }))
        << ::testing::PrintToString(TabBrowserIds());
    const HWND window = m_window->GetHWND();
    // The numbers (from 1, in the order the browsers were made) of the pages shown.
    auto shownPages = [window] {
        std::vector<Automation::PageEntry> pages;
        std::vector<int> shown;
        if (Automation::ListPages(window, &pages)) {
            for (size_t i = 0; i < pages.size(); ++i) {
                if (pages[i].shown) {
                    shown.push_back(static_cast<int>(i) + 1);
                }
            }
        }
        return shown;
    };
    for (const int tab : {3, 6, 2, 1}) {
        SCOPED_TRACE(tab);
        ASSERT_TRUE(Automation::Click(window, L"moption#" + std::to_wstring(tab)));
        EXPECT_TRUE(LoopUntil([&] { return shownPages() == std::vector<int>{tab}; }))
            << ::testing::PrintToString(shownPages());
    }
}

TEST_F(MainWindowDisplayTest, ClosingEndsTheBrowsersAndTheWindowAndTellsTheManagerOnce) {
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(LoopUntil([&] { return AllTabsHaveBrowsers(); }));
    const HWND window = m_window->GetHWND();
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(LoopUntil([&] { return !IsWindowVisible(window); }));
    EXPECT_TRUE(IsWindow(window)) << "the first close only hides the window";
    ASSERT_TRUE(LoopUntil([&] { return m_manager->GetRootWindowCount() == 0; }));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(m_window->IsFinalised());
    EXPECT_EQ(m_window->GetBrowserWindow(), nullptr);
    EXPECT_EQ(m_manager->quits, 1);
    EXPECT_EQ(m_modules->host.GetBrowserWindow(), nullptr) << "the session record forgets the browser window";
}

// The whole client's arrangement: the main context with its root-window manager, which ends the real loop.
class MainWindowInContextTest : public DisplayFixture {
protected:
    void SetUp() override {
        Prepare();
        m_context = std::make_unique<Browser::MainContext>(CefCommandLine::CreateCommandLine(),
                                                           &m_modules->root, true);
        ASSERT_TRUE(m_context->Initialize(CefMainArgs(), m_settings, nullptr, nullptr));
    }

    void TearDown() override {
        m_context->Shutdown();
        m_context.reset();
        m_modules.reset();
    }

    std::unique_ptr<Browser::MainContext> m_context;
};

TEST_F(MainWindowInContextTest, ClosingTheMainWindowClosesItsSubWindowsAndTheLoopEndsAfterTheLast) {
    Browser::BrowserWindowManager* manager = m_context->GetRootWindowManager();
    Browser::RootWindowRef root = manager->CreateRootWindow(RECT{0, 0, 1650, 950}, "");
    auto* window = dynamic_cast<Browser::CMainWindow*>(root.get());
    ASSERT_NE(window, nullptr);
    root = nullptr;
    // A page's new windows: a common tab window for a page, a game window for a play page.
    window->OnNewTab(nullptr, CefString(m_server.Address("/games/?popup=1")).ToWString());
    window->OnNewTab(nullptr, CefString(m_server.Address("/play/?game=1004")).ToWString());
    ASSERT_TRUE(LoopUntil([&] { return manager->GetSubWindowCount() == 2; }));

    // The loop ends when the manager ends it: only once the main window and both sub-windows are gone.
    // (A minute later the test ends it itself, with windows still open.)
    PostMessageW(window->GetHWND(), WM_CLOSE, 0, 0);
    CefPostDelayedTask(TID_UI, CefCreateClosureTask([] { CefQuitMessageLoop(); }), 60000);
    CefRunMessageLoop();
    EXPECT_EQ(manager->GetRootWindowCount(), 0u);
    EXPECT_EQ(manager->GetSubWindowCount(), 0u);
}

TEST_F(MainWindowInContextTest, AWindowWithoutItsSkinIsNoneAndNotKept) {
    testsupport::TempFolder empty("/tmp/vesk-mainwindow-noskin");
    CPaintManagerUI::SetResourcePath(CefString(empty.Path() + "/").ToWString().c_str());
    Browser::BrowserWindowManager* manager = m_context->GetRootWindowManager();
    EXPECT_EQ(manager->CreateRootWindow(RECT{0, 0, 1650, 950}, ""), nullptr);
    EXPECT_EQ(manager->GetRootWindowCount(), 0u);
    EXPECT_EQ(m_modules->host.GetBrowserWindow(), nullptr) << "no browser window is left behind";
}

}  // namespace
