// The main window without a desktop: the tab strip's width, the message catalogue's small actions and the
// heap texts it takes over, the two-step close and what a close request does with the user's settings,
// Escape, the play-page prefixes and where a page's new window goes, reselecting an open web tab, the
// downloads' progress on their items, and closing while a download task runs.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "client/browsermanager/WebTabBar.h"
#include "client/browsermanager/WindowUI.h"
#include "client/gamesmainwindow/MainWindowMessages.h"
#include "messagebox/MessageBoxFacade.h"
#include "platform/duilib/Automation.h"
#include "platform/duilib/UIMenu.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/HotKeys.h"
#include "platform/winapi/WindowGeometry.h"
#include "tests/duilib/DuiTestSupport.h"
#include "tests/gamesmainwindow/MainWindowTestSupport.h"
#include "update/UpdateFacade.h"
#include "usersmanager/ClientConfigManager.h"
#include "usersmanager/LanguageManager.h"

using namespace DuiLib;
using namespace mainwindowtest;
using Browser::CMainWindow;
using duitest::Pump;

namespace {

// Each test gets a fresh main window with a real desktop-less skin. Tests that close or rebuild
// the window go through Close and Open, so TearDown still finds a consistent state.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { Open(); }

    // The resource path and the language are set before the window is made, because Init builds
    // the skin and its texts from them.
    void Open() {
        CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        LanguageManager::GetInstance().ResetLanguage("en");
        // In SetUp a fatal failure here makes gtest skip the test body. The users module must be
        // ready because the window greets the current user while it opens.
        ASSERT_TRUE(m_modules.usersReady);
        m_window = new RecordingMainWindow(&m_modules.root);
        CefBrowserSettings settings;
        // The window opens at 1650 by 950, which the strip tests rely on: TabStripWidth(1650) is
        // 1420.
        m_window->Init(&m_delegate, RECT{0, 0, 1650, 950}, settings, L"about:blank");
        ASSERT_NE(Window(), nullptr);
        // The start-up maximise would change the size the tests set.
        KillTimer(Window(), Browser::TIMER_CLICK_MAXIMIZE);
        // Pump runs the messages the window queued while it opened, so every test starts after its
        // first layout.
        Pump();
    }

    void TearDown() override { Close(); }

    // Close may run twice, once from a test and once from TearDown. The IsWindow check destroys
    // the window only while it still exists.
    void Close() {
        if (m_window && IsWindow(Window())) {
            DestroyWindow(Window());
        }
        Pump();
        // Dropping the CefRefPtr releases the fixture's reference, so Window() may not be called
        // again until Open runs.
        m_window = nullptr;
    }

    // A new window in place of the current one.
    void Reopen() {
        Close();
        Open();
    }

    HWND Window() const { return m_window->GetHWND(); }
    CControlUI* Find(const wchar_t* name) { return m_window->PaintManager().FindControl(name); }

    // SendMessageW returns only after the window has handled the message, so a test can check its
    // effect at once. Posted messages need a Pump first.
    void Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        SendMessageW(Window(), message, wParam, lParam);
    }

    // SWP_NOMOVE keeps the position and changes only the size. Pump then lets the window handle
    // the size change before the test reads the strip.
    void Resize(int width, int height) {
        SetWindowPos(Window(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        Pump();
    }

    // Runs the thread's messages until `done` holds (up to thirty seconds).
    bool Await(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            MSG msg;
            if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                // CPaintManagerUI::TranslateMessage gives the skin's message filters the first
                // turn. Only the messages they leave are dispatched, as in the client's own loop.
                if (!CPaintManagerUI::TranslateMessage(&msg)) {
                    DispatchMessageW(&msg);
                }
            } else {
                // Yielding instead of blocking in GetMessage keeps the deadline checked even when
                // no message arrives.
                std::this_thread::yield();
            }
        }
        // Re-checking after the loop returns true if the condition came to hold just as the
        // deadline passed.
        return done();
    }

    // Members are destroyed in reverse order, so m_window's reference goes before the delegate and
    // the modules it was given.
    Modules m_modules;
    RecordingDelegate m_delegate;
    CefRefPtr<RecordingMainWindow> m_window;
};

// The function is static, so these cases run without a window. From 0 up to 316 the strip stays at
// 97 and never goes negative. The last case spells its client width as 317 + 97 + 2 * 147 = 708
// and expects 97 + 2 * 147 = 391.
TEST(TabStripWidthTest, LeavesRoomForTheHomeTabAndWholeTabsAndIsNeverNegative) {
    struct Case {
        int clientWidth;
        int stripWidth;
    };
    const Case cases[] = {{1260, 979}, {1650, 1420}, {171, 97},
                          {250, 97},   {316, 97},    {317 + 97 + 2 * 147, 97 + 2 * 147},
                          {170, 97},   {100, 97},    {0, 97}};
    for (const Case& c : cases) {
        // Streaming the client width names the failing case, since the loop would otherwise report
        // only the two numbers.
        EXPECT_EQ(CMainWindow::TabStripWidth(c.clientWidth), c.stripWidth) << c.clientWidth;
    }
}

// The greeting uses the name of the user that the modules provide. The only action opening records
// is a single game-list request.
TEST_F(MainWindowTest, BuildsItsSkinAndTheFixedTabsPagesAndGreetsTheUser) {
    for (const wchar_t* name :
         {L"windowhead",        L"headpicture",  L"titlepicbtn",  L"messagelb",        L"titlelabel",
          L"textTitle",         L"userlevel",    L"signbtn",      L"clearcachebtn",    L"questionbtn",
          L"mainmenubtn",       L"minbtn",       L"maxbtn",       L"restorebtn",       L"closebtn",
          L"webbackbtn",        L"webupbtn",     L"webupdatebtn", L"tabbarcontainer",  L"webdownbtn",
          L"gametool",          L"tabcontainer", L"game_btn",     L"game_bkimg_label", L"game_list",
          L"unistall_game_btn", L"mywebbtn",     L"gamesbtn",     L"favoritebtn"}) {
        // Utf8 turns the wide control name into a printable label for a failing check.
        EXPECT_NE(Find(name), nullptr) << Utf8(name);
    }
    EXPECT_EQ(std::wstring(Find(L"textTitle")->GetText().GetData()), L"Hi, Demo Player");
    // The home, client and four web tabs; the pages of all six.
    ASSERT_NE(m_window->GetTabBar(), nullptr);
    // The strip and the page container must hold the same count, six, one page per fixed tab.
    EXPECT_EQ(m_window->GetTabBar()->GetCount(), 6);
    EXPECT_EQ(m_window->GetTabPages()->GetCount(), 6);
    EXPECT_EQ(m_window->calls, std::vector<std::string>{"game-list-request"});
}

// 1420 and 979 are the TabStripWidth values for 1650 and 1260 from the table above, so the window
// sizes its strip with that function.
TEST_F(MainWindowTest, TheStripTakesTheWidthOfItsClientAreaButNotWhenMinimised) {
    Resize(1650, 950);
    EXPECT_EQ(m_window->GetTabBar()->GetFixedWidth(), 1420);
    EXPECT_FALSE(Find(L"webdownbtn")->IsVisible()) << "six tabs fit";
    Resize(1260, 800);
    EXPECT_EQ(m_window->GetTabBar()->GetFixedWidth(), 979);
    EXPECT_EQ(m_window->GetTabBar()->GetHiddenTabCount(), 0);
    ShowWindow(Window(), SW_MINIMIZE);
    Pump();
    // Minimising shrinks the client area, but the strip keeps the width it had at 1260.
    EXPECT_EQ(m_window->GetTabBar()->GetFixedWidth(), 979) << "a minimised window keeps its strip";
}

// The eleven cases run in order on one window, so each expectation holds after all the messages
// before it, not from a fresh state.
TEST_F(MainWindowTest, CatalogueSmallActions) {
    m_window->GetTabBar()->SelectTab(1);  // the client tab, where the game's settings button is
    CControlUI* uninstall = Find(L"unistall_game_btn");
    Find(L"detail_name_label")->SetTag(12);  // the panel shows the game the messages are for
    CControlUI* forward = Find(L"webupbtn");
    CControlUI* back = Find(L"webbackbtn");
    CControlUI* gameTool = Find(L"gametool");
    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        std::function<bool()> holds;
    };
    // The uninstall button shows for any non-zero lParam (1 and 7) and hides for 0. All three
    // cases carry the game id that matches the panel's tag of 12.
    const Case cases[] = {
        {WM_SHOW_UNINSTALL_BUTTON, 12, 1, [&] { return uninstall->IsVisible(); }},
        {WM_SHOW_UNINSTALL_BUTTON, 12, 0, [&] { return !uninstall->IsVisible(); }},
        {WM_SHOW_UNINSTALL_BUTTON, 12, 7, [&] { return uninstall->IsVisible(); }},
        {WM_WEB_NAV_STATE, 1, 1, [&] { return forward->IsEnabled() && !back->IsEnabled(); }},
        {WM_WEB_NAV_STATE, 2, 1, [&] { return forward->IsEnabled() && back->IsEnabled(); }},
        {WM_WEB_NAV_STATE, 1, 0, [&] { return !forward->IsEnabled() && back->IsEnabled(); }},
        {WM_WEB_NAV_STATE, 3, 0, [&] { return !forward->IsEnabled() && back->IsEnabled(); }},
        {WM_WEB_NAV_STATE, 2, 5, [&] { return !forward->IsEnabled() && !back->IsEnabled(); }},
        {WM_GAME_TOOL_MODE, 1, 0, [&] { return gameTool->GetFixedHeight() == 5; }},
        {WM_GAME_TOOL_MODE, 2, 0, [&] { return gameTool->GetFixedHeight() == 5; }},
        {WM_GAME_TOOL_MODE, 0, 0, [&] { return gameTool->GetFixedHeight() == 35; }},
    };
    // The message is printed as its offset from WM_USER, which makes a failing case easier to find
    // than the raw number would.
    for (const Case& c : cases) {
        Send(c.message, c.wParam, c.lParam);
        EXPECT_TRUE(c.holds()) << "message WM_USER+" << c.message - WM_USER << " " << c.wParam << "/"
                               << c.lParam;
    }
}

// The message-box module is put in so a guide can open at all. The count of top-level windows
// shows whether one did.
TEST_F(MainWindowTest, OnlyTheThreeKnownUserGuidesOpenAndUnhandledMessagesChangeNothing) {
    CMessageBoxFacade boxes(&m_modules.root);
    m_modules.root.SetModule(ModuleNumber::kMessageBoxFacade, &boxes);
    const size_t before = Automation::ListWindows().size();
    // Guide numbers 103, 99 and 0 open nothing; only 100, sent afterwards, adds exactly one
    // window.
    for (const WPARAM which : {WPARAM{103}, WPARAM{99}, WPARAM{0}}) {
        Send(WM_SHOW_USER_GUIDE, which);
    }
    for (const UINT message :
         {UINT{WM_START_CLIENT_GAME}, UINT{WM_TO_PAID_GAME_DETAIL}, UINT{WM_REQUEST_TIMEOUT},
          UINT{WM_REQUEST_FAILED}, UINT{WM_USER + 105}, UINT{WM_USER + 158}}) {
        Send(message, 3, 4);
    }
    Pump();
    EXPECT_EQ(Automation::ListWindows().size(), before);
    // None of the unhandled messages recorded an action or hid the window.
    EXPECT_EQ(m_window->calls, std::vector<std::string>{"game-list-request"});
    EXPECT_TRUE(IsWindowVisible(Window()));
    Send(WM_SHOW_USER_GUIDE, 100);
    Pump();
    EXPECT_EQ(Automation::ListWindows().size(), before + 1) << "the first guide opens";
    // The module is removed before the local facade goes out of scope, so the root keeps no
    // address of a destroyed object.
    m_modules.root.SetModule(ModuleNumber::kMessageBoxFacade, nullptr);
}

// Without the update module, a finished download opens no window. With it, one finish window
// appears.
TEST_F(MainWindowTest, AFinishedUpdateDownloadShowsTheFinishWindowOnlyWithTheUpdateModule) {
    const size_t before = Automation::ListWindows().size();
    Send(WM_UPDATE_DOWNLOAD_DONE);
    Pump();
    EXPECT_EQ(Automation::ListWindows().size(), before);
    CUpdateFacade update(&m_modules.root);
    m_modules.root.SetModule(ModuleNumber::kUpdateFacade, &update);
    Send(WM_UPDATE_DOWNLOAD_DONE);
    Pump();
    EXPECT_EQ(Automation::ListWindows().size(), before + 1);
    m_modules.root.SetModule(ModuleNumber::kUpdateFacade, nullptr);
}

// Each message carries a heap std::string in its lParam, as a request thread would post it. The
// window takes it over and passes it to exactly one handler.
TEST_F(MainWindowTest, HeapTextsReachTheirHandlerOnceAndAreFreedEvenWhenItFails) {
    m_window->calls.clear();
    struct Case {
        UINT message;
        WPARAM wParam;
        std::string expected;
    };
    const Case cases[] = {{WM_GET_CLIENT_GAME_LIST_FINISH, 0, "game-list not json"},
                          {WM_PRE_REGISTER_RESULT, 1004, "pre-register 1004 not json"},
                          {WM_DOWNLOAD_RESOURCE, 0, "resource not json"},
                          {WM_TO_PLATFORM_STORE, 0, "store not json"},
                          {WM_OPEN_CLIENT_PAGE, 0, "client-page not json"}};
    // The second pass makes the recording window's text handlers throw. The same single call is
    // expected, so a failure does not skip or repeat the handler.
    for (const bool fail : {false, true}) {
        m_window->throwOnText = fail;
        for (const Case& c : cases) {
            m_window->calls.clear();
            // Posted as the request threads post them; the sanitizers' run finds a text left behind.
            ASSERT_TRUE(PostMessageW(Window(), c.message, c.wParam,
                                     reinterpret_cast<LPARAM>(new std::string("not json"))));
            Pump();
            // The pre-register case expects its wParam, 1004, in the recorded call, so that
            // handler receives wParam along with the text.
            EXPECT_EQ(m_window->calls, std::vector<std::string>{c.expected}) << (fail ? "failing" : "");
        }
    }
    EXPECT_TRUE(IsWindow(Window())) << "a failing handler does not end the window";
}

// An unknown hot key (7) and an unknown timer (4242) record nothing. Both the hot key and
// WM_CAPTURE_SCREEN lead to the same screenshot action.
TEST_F(MainWindowTest, TimersAndTheHotKeyGoToTheirActions) {
    m_window->calls.clear();
    Send(WM_TIMER, Browser::TIMER_SHOW_MY_GAMES);
    Send(WM_HOTKEY, Browser::HOTKEY_CAPTURE_SCREEN);
    Send(WM_HOTKEY, 7);
    Send(WM_CAPTURE_SCREEN);
    Send(WM_TIMER, 4242);
    EXPECT_EQ(m_window->calls, (std::vector<std::string>{"my-games", "screenshot", "screenshot"}));
    EXPECT_FALSE(IsZoomed(Window()));
    Send(WM_TIMER, Browser::TIMER_CLICK_MAXIMIZE);
    Pump();
    // After the maximise timer fires, the maximise button hides and the restore button shows, as a
    // click would leave them.
    EXPECT_TRUE(IsZoomed(Window())) << "the maximise button acts as if clicked";
    EXPECT_FALSE(Find(L"maxbtn")->IsVisible());
    EXPECT_TRUE(Find(L"restorebtn")->IsVisible());
}

TEST_F(MainWindowTest, TheUsersScreenshotKeyIsTheWindowsHotKey) {
    m_window->calls.clear();
    // Ctrl+Alt+A reaches the window as the capture hot key. Ctrl+Alt+B is expected to fail to
    // press because no window holds it.
    ASSERT_TRUE(winapi::PressHotKey(MOD_CONTROL | MOD_ALT, 'A'));
    Pump();
    EXPECT_EQ(m_window->calls, std::vector<std::string>{"screenshot"});
    EXPECT_FALSE(winapi::PressHotKey(MOD_CONTROL | MOD_ALT, 'B')) << "no other key is the window's";
}

// The menu's skin gives the uninstall entry the userdata 1004. The recorded call names both the
// entry and that userdata.
TEST_F(MainWindowTest, AGameItemsUninstallEntryReachesTheUninstallAndOtherEntriesDoNothing) {
    constexpr wchar_t kMenuSkin[] =
        LR"(<Window size="160,60">
  <Menu name="menu">
    <MenuElement name="ele_unistall_game" userdata="1004" height="30"><Label text="Uninstall"/></MenuElement>
    <MenuElement name="ele_other" userdata="7" height="30"><Label text="Other"/></MenuElement>
  </Menu>
</Window>)";
    for (const wchar_t* item : {L"ele_other", L"ele_unistall_game"}) {
        m_window->calls.clear();
        auto* menu = new CMenuWnd();
        // The menu gets the main window's paint manager, through which the click reaches the
        // window's recorded calls.
        menu->Init(nullptr, kMenuSkin, POINT{100, 100}, &m_window->PaintManager());
        ASSERT_NE(menu->GetHWND(), nullptr);
        ASSERT_TRUE(Automation::Click(menu->GetHWND(), item));
        Pump();
        const std::vector<std::string> expected =
            std::wstring(item) == L"ele_other" ? std::vector<std::string>{}
                                               : std::vector<std::string>{"menu ele_unistall_game 1004"};
        EXPECT_EQ(m_window->calls, expected) << Utf8(item);
    }
}

// The first WM_CLOSE only hides the window and marks it ready to close. The second destroys it
// without waiting for the delayed close.
TEST_F(MainWindowTest, ClosingHidesFirstAndDestroysOnTheSecondCloseOrASecondLater) {
    PostMessageW(Window(), WM_CLOSE, 0, 0);
    Pump();
    ASSERT_TRUE(IsWindow(Window()));
    EXPECT_FALSE(IsWindowVisible(Window()));
    EXPECT_TRUE(m_window->IsReadyToClose());
    // A second close before the delay is let through.
    PostMessageW(Window(), WM_CLOSE, 0, 0);
    Pump();
    EXPECT_FALSE(IsWindow(Window()));
    EXPECT_TRUE(m_window->IsFinalised());
    EXPECT_EQ(m_delegate.destroyed, 1) << "no browser was made: the window is all that ends";
}

// With only one WM_CLOSE, Await keeps running messages until the delayed close destroys the
// window, for up to thirty seconds.
TEST_F(MainWindowTest, TheDelayedCloseEndsTheWindowAfterTheFirstClose) {
    PostMessageW(Window(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(Await([&] { return m_delegate.destroyed == 1; }));
    EXPECT_FALSE(IsWindow(Window()));
}

// When ExitDisplay is "1", nobody is asked: CloseStyle "0" hides to the tray, "1" writes the exit
// log and closes. When it is "0", the window asks and follows the choice: cancel leaves it shown,
// tray hides it, exit logs and closes.
TEST_F(MainWindowTest, ACloseRequestFollowsTheUsersSettings) {
    using Choice = CMainWindow::CloseChoice;
    struct Case {
        const wchar_t* exitDisplay;
        const wchar_t* closeStyle;
        Choice choice;
        std::vector<std::string> calls;
        bool hidden;
        bool closing;
    };
    // Where no "ask" is recorded, the choice field is never read. That is why the first case's
    // kCancel still ends hidden.
    const Case cases[] = {
        {L"1", L"0", Choice::kCancel, {}, true, false},
        {L"0", L"1", Choice::kCancel, {"ask"}, false, false},
        {L"0", L"0", Choice::kTray, {"ask"}, true, false},
        {L"0", L"1", Choice::kTray, {"ask"}, true, false},
        {L"1", L"1", Choice::kCancel, {"exit-log 100001 Demo Player"}, true, true},
        {L"0", L"0", Choice::kExit, {"ask", "exit-log 100001 Demo Player"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(std::wstring(L"ExitDisplay ") + c.exitDisplay + L", CloseStyle " + c.closeStyle));
        // A window already marked to close cannot serve the next case, so a new one replaces it.
        if (m_window->IsReadyToClose()) {
            Reopen();
        }
        ASSERT_TRUE(m_modules.SetSetting(L"ExitDisplay", c.exitDisplay));
        ASSERT_TRUE(m_modules.SetSetting(L"CloseStyle", c.closeStyle));
        m_window->calls.clear();
        m_window->choice = c.choice;
        // An earlier case may have hidden the window; showing it first makes "hidden" mean this
        // case hid it.
        ShowWindow(Window(), SW_SHOW);
        m_window->RequestClose();
        Pump();
        EXPECT_EQ(m_window->calls, c.calls);
        EXPECT_EQ(!IsWindowVisible(Window()), c.hidden);
        EXPECT_EQ(m_window->IsReadyToClose(), c.closing);
    }
}

// There are two failure paths. Without the users module, a close request does nothing. With a
// users module but no current user, it closes at once, without asking and without an exit log.
TEST_F(MainWindowTest, UnreadableSettingsEndTheClientWithoutAnExitLog) {
    m_modules.root.SetModule(ModuleNumber::kUsersFacade, nullptr);
    m_window->RequestClose();
    Pump();
    EXPECT_TRUE(IsWindowVisible(Window())) << "without the users module a close request does nothing";

    CUsersFacade stranger(&m_modules.root);  // no current user: no settings to read
    m_modules.root.SetModule(ModuleNumber::kUsersFacade, &stranger);
    m_window->calls.clear();
    m_window->RequestClose();
    Pump();
    EXPECT_EQ(m_window->calls, std::vector<std::string>{});
    EXPECT_TRUE(m_window->IsReadyToClose());
    // The fixture's own users module goes back before the local stranger is destroyed.
    m_modules.root.SetModule(ModuleNumber::kUsersFacade, &m_modules.users);
}

// ExitDisplay "0" makes every request ask, and each recorded choice cancels. So the count of "ask"
// is the count of close requests.
TEST_F(MainWindowTest, EscapeAsksToCloseOnceAsTheCloseButtonDoes) {
    ASSERT_TRUE(m_modules.SetSetting(L"ExitDisplay", L"0"));
    m_window->calls.clear();
    // From the message loop (the key filter takes it) and sent straight to the window.
    PostMessageW(Window(), WM_KEYDOWN, 27, 0);
    Pump();
    EXPECT_EQ(m_window->calls, std::vector<std::string>{"ask"});
    Send(WM_KEYDOWN, 27);
    EXPECT_EQ(m_window->calls, (std::vector<std::string>{"ask", "ask"}));
    // Enter adds nothing. The system menu's close adds one "ask", and so does a click on the close
    // button.
    Send(WM_KEYDOWN, 13);
    Send(WM_SYSCOMMAND, SC_CLOSE);
    EXPECT_EQ(m_window->calls, (std::vector<std::string>{"ask", "ask", "ask"}));
    ASSERT_TRUE(Automation::Click(Window(), L"closebtn"));
    Pump();
    EXPECT_EQ(m_window->Count("ask"), 4);
    EXPECT_TRUE(IsWindowVisible(Window())) << "every request was cancelled";
}

// Play pages are recognised regardless of letter case. The query must contain "game=", so "gam="
// fails, and the host must match exactly, so a longer host ending elsewhere fails.
TEST_F(MainWindowTest, PlayPagesShowTheGameToolWhateverTheirCaseAndOpenGameWindows) {
    CControlUI* gameTool = Find(L"gametool");
    struct Case {
        const wchar_t* url;
        bool play;
    };
    const Case cases[] = {
        {L"https://www.site.example.test/play/?game=1004", true},
        {L"HTTPS://WWW.SITE.EXAMPLE.TEST/PLAY/?GAME=1004", true},
        {L"https://fr.site.example.test/Play/?Game=7", true},
        {L"https://www.site.example.test/play/?gam=1004", false},
        {L"https://www.site.example.test/games/", false},
        {L"https://www.site.example.test.evil.test/play/?game=1", false},
    };
    for (const Case& c : cases) {
        m_window->calls.clear();
        m_window->OnSetAddress(nullptr, c.url);
        EXPECT_EQ(gameTool->IsVisible(), c.play) << Utf8(c.url);
        // LastGameType is reset to Client before each new tab, so reading Web afterwards shows
        // this call wrote it.
        ClientConfigManager::GetInstance().SaveConfig(std::wstring(L"LastGameType"), std::wstring(L"Client"));
        m_window->OnNewTab(nullptr, c.url);
        const std::string expected = (c.play ? "game-window " : "common-window ") + Utf8(c.url);
        EXPECT_EQ(m_window->calls, std::vector<std::string>{expected});
        EXPECT_EQ(
            ClientConfigManager::GetInstance().ReadConfig(std::wstring(L"LastGameType"), std::wstring()),
            c.play ? L"Web" : L"Client");
        // A play page also stores -1 as the last game id. For other pages the id is not checked.
        if (c.play) {
            EXPECT_EQ(
                ClientConfigManager::GetInstance().ReadConfig(std::wstring(L"LastGameId"), std::wstring()),
                L"-1");
        }
    }
}

// A tab is matched by both page address and account. The same address for the same account selects
// the existing tab and its page; another account gets a new tab.
TEST_F(MainWindowTest, OpeningAnOpenPageForTheSameAccountSelectsItsTab) {
    CWebTabBar* strip = m_window->GetTabBar();
    const int fixed = strip->GetCount();
    m_window->OpenWebTab(L"https://www.site.example.test/games/", L"alice", L"{}", L"", kBrowserTypeGoogle,
                         7);
    m_window->OpenWebTab(L"https://www.site.example.test/user/", L"alice", L"{}", L"", kBrowserTypeGoogle, 8);
    ASSERT_EQ(strip->GetCount(), fixed + 2);
    std::wstring current;
    ASSERT_TRUE(strip->GetCurrentTabUrl(current));
    EXPECT_EQ(current, L"https://www.site.example.test/user/");

    m_window->OpenWebTab(L"https://www.site.example.test/games/", L"alice", L"{}", L"", kBrowserTypeGoogle,
                         9);
    EXPECT_EQ(strip->GetCount(), fixed + 2) << "no second tab";
    ASSERT_TRUE(strip->GetCurrentTabUrl(current));
    EXPECT_EQ(current, L"https://www.site.example.test/games/");
    // The strip item's tag holds a WebTabInfo, and its pPage is the page the container must have
    // selected.
    auto* info = reinterpret_cast<WebTabInfo*>(strip->GetItemAt(2)->GetTag());
    EXPECT_EQ(m_window->GetTabPages()->GetCurSel(), m_window->GetTabPages()->GetItemIndex(info->pPage));

    m_window->OpenWebTab(L"https://www.site.example.test/games/", L"bob", L"{}", L"", kBrowserTypeGoogle, 9);
    EXPECT_EQ(strip->GetCount(), fixed + 3) << "another account gets its own tab";
}

// A download the test drives: its tasks run until it is cancelled.
class BlockingDownload : public Browser::GameTransfer {
public:
    // The progress value is fixed at construction, and a paused download is paused before any task
    // sees it.
    BlockingDownload(int gameId, double progress, bool paused)
        : GameTransfer(Info(gameId), nullptr), m_progress(progress) {
        if (paused) {
            Pause();
        }
    }

    // Block is a pool task's body. It counts itself as running and then holds its worker until
    // ApplyCancel sets the flag.
    void Block() {
        std::unique_lock<std::mutex> guard(m_lock);
        // The count changes under the lock before the notification, so AwaitRunning cannot miss
        // it.
        ++m_running;
        m_changed.notify_all();
        // The predicate also covers a cancel that came before Block started: such a task returns
        // at once.
        m_changed.wait(guard, [this] { return m_cancelled; });
    }
    void AwaitRunning(int count) {
        std::unique_lock<std::mutex> guard(m_lock);
        // This waits for exactly count tasks, not at least count.
        m_changed.wait(guard, [this, count] { return m_running == count; });
    }

protected:
    // Setting the flag under the lock and waking all waiters releases every blocked task at once.
    void ApplyCancel() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_cancelled = true;
        m_changed.notify_all();
    }
    double DownloaderProgress() const override { return m_progress; }

private:
    // The game name is what the progress tests expect to see as an item's title.
    static GameInfo Info(int gameId) {
        GameInfo info;
        info.game_id = gameId;
        info.game_name = "Skyward Harbor";
        return info;
    }

    double m_progress;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_running = 0;
    bool m_cancelled = false;
};

// Every pool worker is filled with a blocking task, and two more tasks are queued behind them. Two
// closes then destroy the window, which must cancel the download, wait for the blocked tasks and
// drop the queued ones.
TEST_F(MainWindowTest, ClosingCancelsTheRunningDownloadsAndWaitsForTheirTasksWhileQueuedTasksNeverStart) {
    CDialogBuilder builder;
    CControlUI* item = builder.Create(L"<HorizontalLayout/>");
    auto download = std::make_shared<BlockingDownload>(1004, 0.4, false);
    BlockingDownload* running = download.get();
    m_window->SetDownloader(item, download);
    std::atomic<int> returned{0};
    std::atomic<bool> queuedStarted{false};
    for (int i = 0; i < CMainWindow::kPoolWorkers; ++i) {
        ASSERT_TRUE(m_window->DownloadPool().Enqueue([running, &returned] {
            running->Block();
            ++returned;
        }));
    }
    // Waiting until all workers run ensures the next two tasks queue instead of starting.
    running->AwaitRunning(CMainWindow::kPoolWorkers);
    // Every worker is busy: these wait.
    m_window->DownloadPool().Enqueue([&queuedStarted] { queuedStarted = true; });
    m_window->DownloadPool().Enqueue([&queuedStarted] { queuedStarted = true; });
    ASSERT_EQ(m_window->DownloadPool().QueuedCount(), 2u);

    PostMessageW(Window(), WM_CLOSE, 0, 0);
    PostMessageW(Window(), WM_CLOSE, 0, 0);
    Pump();
    EXPECT_FALSE(IsWindow(Window()));
    EXPECT_TRUE(m_window->IsFinalised());
    EXPECT_EQ(returned, CMainWindow::kPoolWorkers) << "the window ended only after the tasks returned";
    EXPECT_FALSE(queuedStarted);
    EXPECT_EQ(m_window->DownloadPool().QueuedCount(), 0u);
    // Once the window has ended, the pool refuses new tasks.
    EXPECT_FALSE(m_window->DownloadPool().Enqueue([] {})) << "the pool is over";
    EXPECT_EQ(m_window->GetDownloader(item), nullptr);
    // The item was built outside the window's tree, so the test deletes it.
    delete item;
}

// A game item of the library, as far as the progress timer shows a download on it.
constexpr wchar_t kItemSkin[] =
    LR"(<HorizontalLayout>
  <HorizontalLayout name="layout_game_title"><Label name="label_game_name"/></HorizontalLayout>
  <Label name="label_game_download_status" visible="false"/>
  <Progress name="game_item_progress" min="0" max="100" visible="false"/>
</HorizontalLayout>)";

// A running download shows "Downloading" with its percentage, and a paused one shows "Paused". A
// finished (1.0) or unstarted (0.0) download shows its title. The game id -1 is skipped without
// stopping the items after it.
TEST_F(MainWindowTest, TheProgressTimerShowsEachDownloadOnItsItem) {
    struct Case {
        int gameId;
        double progress;
        bool paused;
        std::wstring status;  // empty: the item shows its title
    };
    const Case cases[] = {{1001, 0.5, false, L"Downloading 50%"},
                          {1002, 0.257, true, L"Paused 25%"},
                          {1003, 1.0, false, L""},
                          {-1, 0.0, false, L"untouched"},
                          {1004, 0.0, false, L""}};
    std::vector<CControlUI*> items;
    for (const Case& c : cases) {
        CDialogBuilder builder;
        CControlUI* item = builder.Create(kItemSkin, nullptr, nullptr, &m_window->PaintManager());
        ASSERT_NE(item, nullptr);
        // The preset text lets the test tell a skipped item from one the timer rewrote.
        static_cast<CContainerUI*>(item)
            ->FindSubControl(L"label_game_download_status")
            ->SetText(L"untouched");
        m_window->SetDownloader(item, std::make_shared<BlockingDownload>(c.gameId, c.progress, c.paused));
        items.push_back(item);
    }
    // A single sent tick updates all items before the checks.
    Send(WM_TIMER, Browser::TIMER_DOWNLOAD_PROGRESS);
    for (size_t i = 0; i < items.size(); ++i) {
        auto* item = static_cast<CContainerUI*>(items[i]);
        const Case& c = cases[i];
        CControlUI* status = item->FindSubControl(L"label_game_download_status");
        auto* bar = static_cast<CProgressUI*>(item->FindSubControl(L"game_item_progress"));
        SCOPED_TRACE(c.gameId);
        if (c.gameId < 0) {
            EXPECT_EQ(std::wstring(status->GetText().GetData()), L"untouched") << "skipped, the others go on";
        } else if (c.status.empty()) {
            EXPECT_FALSE(status->IsVisible());
            EXPECT_FALSE(bar->IsVisible());
            EXPECT_TRUE(item->FindSubControl(L"layout_game_title")->IsVisible());
            EXPECT_EQ(std::wstring(item->FindSubControl(L"label_game_name")->GetText().GetData()),
                      L"Skyward Harbor");
        } else {
            EXPECT_EQ(std::wstring(status->GetText().GetData()), c.status);
            EXPECT_TRUE(bar->IsVisible());
            // The percentage is truncated, not rounded: 0.257 * 100 becomes 25, which matches
            // "Paused 25%".
            EXPECT_EQ(bar->GetValue(), static_cast<int>(c.progress * 100));
            EXPECT_TRUE(item->FindSubControl(L"layout_game_title")->IsVisible()) << "the name stays";
        }
    }
    // Closing lets the downloads go before their items.
    PostMessageW(Window(), WM_CLOSE, 0, 0);
    PostMessageW(Window(), WM_CLOSE, 0, 0);
    Pump();
    // The items are deleted only after the window has closed and let their downloads go.
    for (CControlUI* item : items) {
        delete item;
    }
}

// The progress timer wakes the window only while a download is to be followed: it stops by itself with
// nothing to show, starts with a download, shows its progress on its own, and after the download ended it
// shows the item's name once more before it stops again.
TEST_F(MainWindowTest, TheProgressTimerRunsOnlyWhileADownloadIsFollowed) {
    // The timer's own ticks, however slowly a busy machine delivers them.
    auto awaitTicks = [this](const std::function<bool()>& done) {
        // Each Await round gives up after thirty seconds. The outer loop repeats rounds until
        // sixty seconds have passed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            Await(done);
        }
        return done();
    };
    // With no download, the timer is expected to stop by itself soon after the window opens.
    EXPECT_TRUE(awaitTicks([this] { return !m_window->IsFollowingDownloads(); }))
        << "the timer still runs with no download";

    CDialogBuilder builder;
    CControlUI* item = builder.Create(kItemSkin, nullptr, nullptr, &m_window->PaintManager());
    ASSERT_NE(item, nullptr);
    auto* status = static_cast<CContainerUI*>(item)->FindSubControl(L"label_game_download_status");
    auto download = std::make_shared<BlockingDownload>(1001, 0.5, false);
    m_window->SetDownloader(item, download);
    // Setting a downloader starts the following at once, before any tick arrives.
    EXPECT_TRUE(m_window->IsFollowingDownloads());
    EXPECT_TRUE(awaitTicks([&] { return std::wstring(status->GetText().GetData()) == L"Downloading 50%"; }))
        << "the item shows \"" << Utf8(status->GetText().GetData()) << "\"";
    EXPECT_TRUE(m_window->IsFollowingDownloads()) << "the download still runs";

    download->Cancel();
    EXPECT_TRUE(awaitTicks([this] { return !m_window->IsFollowingDownloads(); }))
        << "the timer still runs after the download ended";
    // The tick after the cancel shows the item's name again, and then the timer stops.
    EXPECT_FALSE(status->IsVisible()) << "the last tick showed the item's name again";
    EXPECT_EQ(std::wstring(
                  static_cast<CContainerUI*>(item)->FindSubControl(L"label_game_name")->GetText().GetData()),
              L"Skyward Harbor");

    // A paused download at 0.25 shows "Paused 25%", which proves the timer woke up again.
    m_window->SetDownloader(item, std::make_shared<BlockingDownload>(1002, 0.25, true));
    EXPECT_TRUE(m_window->IsFollowingDownloads()) << "the next download wakes it again";
    EXPECT_TRUE(awaitTicks([&] { return std::wstring(status->GetText().GetData()) == L"Paused 25%"; }));
    // The download is cancelled and removed before its item is deleted, so no tick reaches a
    // deleted item.
    m_window->GetDownloader(item)->Cancel();
    m_window->SetDownloader(item, nullptr);
    delete item;
}

}  // namespace
