// The main window with real browsers under the test program's Xvfb server, opened by the root-window manager
// on the pages of a platform service of the test's: the six fixed tabs take the browsers 1 to 6 in order; a
// web tab opened after another window made a browser takes the browser made for it, not the caller's guess;
// titles show on later tabs only; only the tab in front shows its page; the play page's tool bar is there
// whenever a play page is in front, however it came there, and its sound buttons tell and switch that page's
// own mute, which belongs to its game; closing ends the browsers and the window and tells the manager once,
// which then ends the loop. With the main context's manager: closing the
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
#include "client/gamesmainwindow/ToolBarWindow.h"
#include "platform/cef/CefAutomation.h"
#include "platform/duilib/Automation.h"
#include "tests/browsermanager/BrowserHostTestSupport.h"
#include "tests/gamesmainwindow/MainWindowTestSupport.h"
#include "usersmanager/AnalyzeKeyValue.h"
#include "usersmanager/LanguageManager.h"
#include "usersmanager/UserSetting.h"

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

// The play page's tool bar belongs to the page in front. It is there whenever that page is a play page: after
// another tab was in front, after a tab was closed, and not for a play page of a tab behind. Its sound
// buttons tell whether that page is muted, however it was muted (the user's Sound shortcut too), and switch
// the page's own mute. A mute is its game's: the next game shown in the tab plays, the muted one is muted
// again when it comes back.
TEST_F(MainWindowDisplayTest, ThePlayPagesToolBarFollowsThePageInFrontAndItsSoundIsThatGames) {
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(LoopUntil([&] { return AllTabsHaveBrowsers(); }))
        << ::testing::PrintToString(TabBrowserIds());
    const HWND window = m_window->GetHWND();
    CToolBarWindow* bar = m_window->GetToolBarWindow();
    ASSERT_NE(bar, nullptr);
    const HWND barWindow = bar->GetHWND();
    CControlUI* gameTool = m_window->PaintManager().FindControl(L"gametool");
    ASSERT_NE(gameTool, nullptr);
    const auto barShown = [&] { return gameTool->IsVisible() && IsWindowVisible(barWindow); };
    const auto barControl = [&](const wchar_t* name) {
        return CPaintManagerUI::FromWindow(barWindow)->FindControl(name);
    };
    // What the bar's sound buttons offer: "mute", "unmute", or what else they show.
    const auto offered = [&] {
        const bool mute = barControl(L"openvoicebtn")->IsVisible();
        const bool unmute = barControl(L"closevoicebtn")->IsVisible();
        return mute && !unmute   ? std::string("mute")
               : unmute && !mute ? std::string("unmute")
                                 : std::string("both or none");
    };
    // The home tab's browser as the engine sees it (its address tells what went wrong when it is not there).
    const int homeId = TabBrowserIds().front();
    const auto home = [&] {
        std::vector<cef::automation::BrowserEntry> browsers;
        cef::automation::BrowserEntry found;
        found.address = "(no browser " + std::to_string(homeId) + ")";
        if (!cef::automation::ListBrowsers(&browsers, &found.address)) {
            return found;
        }
        for (const auto& entry : browsers) {
            if (entry.id == homeId) {
                found = entry;
            }
        }
        return found;
    };
    const auto show = [&](const std::string& path) {
        std::string error;
        ASSERT_TRUE(cef::automation::Navigate(homeId, m_server.Address(path), &error)) << error;
        ASSERT_TRUE(LoopUntil([&] {
            const auto entry = home();
            return entry.address == m_server.Address(path) && !entry.loading;
        })) << path
            << ": the home tab shows " << home().address;
    };
    const auto mutedGames = [&] {
        tagUserSetting setting{};
        return m_modules->users.GetUserSetting(kUserId, &setting) ? Utf8(setting.MutedGameIds)
                                                                  : std::string("(unreadable)");
    };
    constexpr auto kQuick = std::chrono::seconds(30);
    // The user muted game 7 before (the settings stay in the test's folder between runs).
    ASSERT_TRUE(m_modules->SetSetting(L"MutedGameIds", L"7"));

    show("/play/?game=1004");
    EXPECT_TRUE(LoopUntil(barShown, kQuick)) << "a play page in front shows no tool bar";
    struct Step {
        const char* what;
        std::function<void()> act;
        bool shown;
    };
    const std::wstring altPage = CefString(m_server.Address("/games/?alt=1")).ToWString();
    const Step steps[] = {
        {"the client tab", [&] { ASSERT_TRUE(Automation::Click(window, L"moption#2")); }, false},
        {"the home tab again", [&] { ASSERT_TRUE(Automation::Click(window, L"moption#1")); }, true},
        {"an alt's tab",
         [&] { m_window->OpenWebTab(altPage, L"alt@vesk.test", L"{}", L"", kBrowserTypeGoogle, 7); }, false},
        {"the alt's tab closed", [&] { ASSERT_TRUE(Automation::Click(window, L"bclosebtn")); }, true},
        {"the client tab by the strip", [&] { m_window->GetTabBar()->SelectTab(1); }, false},
        {"the home tab by the strip", [&] { m_window->GetTabBar()->SelectTab(0); }, true},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_TRUE(LoopUntil([&] { return barShown() == step.shown; }, kQuick))
            << "after " << step.what << " the tool bar is " << (barShown() ? "shown" : "hidden");
    }
    // A play page loading in a tab behind leaves the bar to the page in front.
    m_window->GetTabBar()->SelectTab(1);
    std::string error;
    ASSERT_TRUE(cef::automation::Navigate(homeId, m_server.Address("/play/?game=1003"), &error)) << error;
    ASSERT_TRUE(
        LoopUntil([&] { return home().address == m_server.Address("/play/?game=1003") && !home().loading; }));
    EXPECT_FALSE(barShown()) << "the client tab in front got the play page's tool bar";
    m_window->GetTabBar()->SelectTab(0);
    EXPECT_TRUE(barShown());

    // The user's Sound shortcut (Alt+A) mutes the page: the bar offers to unmute it, and its button does.
    show("/play/?game=1004");
    ASSERT_EQ(offered(), "mute");
    PostMessageW(window, WM_SHORTCUT_KEY, 'A', CAnalyzeKeyValue::kAlt);
    ASSERT_TRUE(LoopUntil([&] { return home().muted; }, kQuick))
        << "the Sound shortcut did not mute the page";
    EXPECT_EQ(offered(), "unmute") << "the bar does not tell that the page is muted";
    EXPECT_TRUE(Automation::Click(barWindow, L"closevoicebtn"));
    EXPECT_TRUE(LoopUntil([&] { return !home().muted; }, kQuick)) << "the bar's button left the page muted";
    EXPECT_EQ(offered(), "mute");
    EXPECT_TRUE(Automation::Click(barWindow, L"openvoicebtn"));
    EXPECT_TRUE(LoopUntil([&] { return home().muted; }, kQuick)) << "the bar's button did not mute the page";
    EXPECT_EQ(offered(), "unmute");
    EXPECT_EQ(mutedGames(), "7,1004");
    // The bar says the same after another tab was in front.
    m_window->GetTabBar()->SelectTab(1);
    m_window->GetTabBar()->SelectTab(0);
    EXPECT_EQ(offered(), "unmute");

    // The mute is game 1004's: the next game in the tab plays, and 1004 is muted again when it comes back.
    struct Game {
        const char* path;
        bool muted;
    };
    for (const Game& game : {Game{"/play/?game=1001", false}, Game{"/games/", false},
                             Game{"/play/?game=1004", true}, Game{"/play/?game=1002", false}}) {
        show(game.path);
        EXPECT_TRUE(LoopUntil([&] { return home().muted == game.muted; }, kQuick))
            << game.path << (game.muted ? " plays" : " is muted");
        if (IsPlayPageUrl(CefString(m_server.Address(game.path)).ToWString())) {
            EXPECT_EQ(offered(), game.muted ? "unmute" : "mute") << game.path;
        }
    }
    EXPECT_EQ(mutedGames(), "7,1004");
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
