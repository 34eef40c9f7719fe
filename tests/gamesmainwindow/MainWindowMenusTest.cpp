// The main window's menus and tool bar, without a desktop: the main and title menus open where their
// buttons say and post their items' commands, light their items under the pointer, and the title menu's
// badge shows the unread count; the commands of both menus (and the tray menu's exit); the game tool bar in
// "gametool", its buttons, full screen and the exit-full-screen button, and the cache cleaner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "client/app/GamesMainFacade.h"
#include "client/browsermanager/WindowUI.h"
#include "client/gamesmainwindow/MainWindowMenu.h"
#include "client/gamesmainwindow/MainWindowMessages.h"
#include "client/gamesmainwindow/ToolBarWindow.h"
#include "messagebox/MessageBoxDefine.h"
#include "messagebox/MessageBoxFacade.h"
#include "platform/duilib/Automation.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/WindowGeometry.h"
#include "tests/duilib/DuiTestSupport.h"
#include "tests/gamesmainwindow/MainWindowTestSupport.h"
#include "tests/messagebox/OpenerProbe.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestFiles.h"
#include "usersmanager/LanguageManager.h"

using namespace DuiLib;
using namespace mainwindowtest;
using duitest::Pump;
namespace fs = std::filesystem;

namespace {

// Upper bound for AwaitModal's polling; past it AwaitModal gives null, and the tests that wait on
// a box then fail with "no about box" or "no clear-cache window" instead of hanging.
constexpr auto kLimit = std::chrono::seconds(20);
// An auth as the web service hands them out: "+", "/" and "=" in it, and an "&" that must not end it.
constexpr wchar_t kAuth[] = L"AUTH+1/2=&x";

// A main window whose outside effects are recorded; with `recordCommands` the menus' commands are only
// recorded ("main-menu 3", "title-menu 1") instead of being carried out.
class MenusWindow : public RecordingMainWindow {
public:
    using RecordingMainWindow::RecordingMainWindow;

    using Browser::CMainWindow::Text;

    // Stays false by default, so EachCommandDoesItsWorkAndUnknownOnesNothing runs CMainWindow's
    // real handlers. The click test sets it so that a click shows only which index (and, for the
    // main menu, which restore flag) the menu posted, without restarts, exits or pages.
    bool recordCommands = false;
    // Addresses go to the system's opener (VESK_OPENER) instead of being recorded.
    bool realOpener = false;

protected:
    // Records only the program's file name, so the record does not depend on the folder the client
    // runs from. It starts nothing and hands back a fixed non-null handle.
    HINSTANCE StartProgram(const std::wstring& program, const std::wstring& arguments) override {
        calls.push_back("start " + Utf8(fs::path(program).filename().wstring()) + " " + Utf8(arguments));
        return reinterpret_cast<HINSTANCE>(42);
    }
    // With realOpener false it records "system <url>" and reports success. With it true the base
    // class opens the address, so the VESK_OPENER variable decides what runs.
    bool OpenWithSystem(const std::wstring& url) override {
        if (realOpener) {
            return RecordingMainWindow::OpenWithSystem(url);
        }
        calls.push_back("system " + Utf8(url));
        return true;
    }
    // Stands in for the sub-account login window, so the bar's account button leaves only a
    // record.
    void OpenSmallNumberLogin() override { calls.push_back("sub-accounts"); }
    // Records first, then still runs the base handling, so the tool bar's sound buttons change
    // exactly as they would in the client.
    void SetCurrentPageMuted(bool muted) override {
        calls.push_back(muted ? "mute-page" : "unmute-page");
        CMainWindow::SetCurrentPageMuted(muted);
    }
    // The restore flag arrives as the LPARAM and becomes the second number of the record. For
    // example, index 3 with restore 1 gives "main-menu 3 1".
    void OnMainMenuCommand(WPARAM index, LPARAM restore) override {
        if (recordCommands) {
            calls.push_back("main-menu " + std::to_string(index) + " " + std::to_string(restore));
            return;
        }
        CMainWindow::OnMainMenuCommand(index, restore);
    }
    void OnTitleMenuCommand(WPARAM index) override {
        if (recordCommands) {
            calls.push_back("title-menu " + std::to_string(index));
            return;
        }
        CMainWindow::OnTitleMenuCommand(index);
    }
};

// The newest visible toolkit window of that class, or null.
HWND VisibleWindow(const wchar_t* className) {
    // Every match overwrites the one before, so the last matching entry in ListWindows' order is
    // returned.
    HWND found = nullptr;
    for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
        if (entry.className == className && entry.visible) {
            found = entry.window;
        }
    }
    return found;
}

// The toolkit window of that class running its modal loop; null after kLimit. No event tells that a window
// appeared, so this looks again until it is there.
HWND AwaitModal(const wchar_t* className) {
    // One deadline for the whole wait, not for each look.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
            // A window counts only once it is modal and enabled, that is, once its own loop runs
            // and takes input, so a click sent from the helper thread reaches its buttons.
            if (entry.className == className && entry.modal && entry.enabled) {
                return entry.window;
            }
        }
        // Short sleep between looks, so the loop does not spin while the other thread builds the
        // window.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
}

// Each test gets a fresh main window for a logged-in user whose auth is kAuth, with the games and
// message box facades registered. Members are built in declaration order: the environment
// overrides come first, so the window is created headless and reachable by Automation.
class MainWindowMenusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skin folder has to be set before Init, because Init loads the window's layout from
        // it.
        CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        // A test that switched language leaves it switched, so every test starts again in English.
        LanguageManager::GetInstance().ResetLanguage("en");
        // A fatal failure in SetUp skips the test body.
        ASSERT_TRUE(m_modules.usersReady);
        _RESULTDATA data;
        data.uid = kUserId;
        data.loginId = kLoginId;
        data.name = kUserName;
        data.auth = kAuth;
        data.cookies = LR"({"vesk_uid":"100001"})";
        // The window reads this login result during Init; the uid, name and auth end up in the
        // commands' records and addresses.
        m_modules.login.SetLoginSuccessResult(true, &data);
        m_modules.root.SetModule(ModuleNumber::kGamesMainFacade, &m_games);
        // The message box facade has to be registered for the no-browser box of the website test.
        m_modules.root.SetModule(ModuleNumber::kMessageBoxFacade, &m_boxes);
        // The window is reference counted through m_window, so it is not deleted by hand.
        m_window = new MenusWindow(&m_modules.root);
        CefBrowserSettings settings;
        m_window->Init(&m_delegate, RECT{0, 0, 1650, 950}, settings, L"about:blank");
        ASSERT_NE(Window(), nullptr);
        // Stops that timer, so it never fires during a test.
        KillTimer(Window(), Browser::TIMER_CLICK_MAXIMIZE);
        // An offset from the screen's origin makes the ClientToScreen checks below tell client
        // coordinates from screen coordinates.
        SetWindowPos(Window(), nullptr, 40, 30, 1400, 860, SWP_NOZORDER);
        Pump();
        // Drops whatever Init recorded, so each test compares only its own calls.
        m_window->calls.clear();
    }

    void TearDown() override {
        // A menu that a failed test left open is closed before the main window goes.
        if (HWND menu = VisibleWindow(L"MenuWnd")) {
            DestroyWindow(menu);
        }
        if (m_window && IsWindow(Window())) {
            DestroyWindow(Window());
        }
        Pump();
        m_window = nullptr;
        // m_boxes is destroyed with the fixture, so root must not keep pointing at it.
        m_modules.root.SetModule(ModuleNumber::kMessageBoxFacade, nullptr);
    }

    HWND Window() const { return m_window->GetHWND(); }
    // Searches the main window's controls by name and gives null when there is no such control.
    CControlUI* Find(const wchar_t* name) { return m_window->PaintManager().FindControl(name); }
    void Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        SendMessageW(Window(), message, wParam, lParam);
    }
    std::string Site(const std::string& path) const { return "https://www.site.example.test" + path; }

    // Clicks the main window's button and gives back the menu it opened (null for none).
    HWND OpenMenuBy(const wchar_t* button) {
        // EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT; a
        // failed click then shows up as a null menu.
        EXPECT_TRUE(Automation::Click(Window(), button)) << Utf8(button);
        Pump();
        // The newest visible menu, so a menu left from an earlier case must be destroyed first.
        return VisibleWindow(L"MenuWnd");
    }
    static RECT ScreenRect(HWND window) {
        RECT rect{};
        GetWindowRect(window, &rect);
        return rect;
    }
    // Looks up the item in the menu window's own paint manager, then the named control inside it.
    // It returns "(none)" when either is missing, so the failure message says so instead of
    // dereferencing null.
    static std::wstring Attribute(HWND window, const wchar_t* item, const wchar_t* control,
                                  const std::function<std::wstring(CControlUI*)>& read) {
        CPaintManagerUI* manager = CPaintManagerUI::FromWindow(window);
        CControlUI* parent = manager ? manager->FindControl(item) : nullptr;
        CControlUI* found = parent ? manager->FindSubControlByName(parent, control) : nullptr;
        return found ? read(found) : L"(none)";
    }
    // The game tool bar, shown as on a play page.
    HWND ShownToolBar() {
        // The bar exists from Init on but stays hidden until its host control "gametool" is shown,
        // as it would be on a play page.
        CToolBarWindow* bar = m_window->GetToolBarWindow();
        EXPECT_NE(bar, nullptr);
        if (bar == nullptr) {
            return nullptr;
        }
        Find(L"gametool")->SetVisible(true);
        Pump();
        return bar->GetHWND();
    }
    CControlUI* BarControl(const wchar_t* name) {
        CToolBarWindow* bar = m_window->GetToolBarWindow();
        CPaintManagerUI* manager = bar ? CPaintManagerUI::FromWindow(bar->GetHWND()) : nullptr;
        // Null when the bar or its paint manager is missing.
        return manager ? manager->FindControl(name) : nullptr;
    }
    // Writes the picture into VESK_PICTURES. It fails the test when the picture reports any
    // unknown glyph or cut text, and still writes the file.
    static void SavePicture(HWND window, const std::string& file) {
        std::string png;
        Automation::PictureInfo info;
        ASSERT_TRUE(Automation::TakePicture(window, &png, &info)) << file;
        EXPECT_EQ(info.unknownGlyphs, 0) << file;
        EXPECT_EQ(info.cutTexts, 0) << file;
        testsupport::WriteBytes(fs::path(VESK_PICTURES) / file, png);
    }

    // These three overrides come first among the members, so they hold while the window is built
    // and are undone only after it is destroyed.
    testsupport::EnvOverride m_headless{"VESK_HEADLESS", "1"};
    testsupport::TempFolder m_sockets{"/tmp/vesk-menus-ui"};
    // Built from m_sockets.Path(), so m_sockets must stay declared above it.
    testsupport::EnvOverride m_automation{"VESK_AUTOMATION", (m_sockets.Path() + "/ui.sock").c_str()};
    Modules m_modules;
    CGamesMainFacade m_games{&m_modules.root};
    CMessageBoxFacade m_boxes{&m_modules.root};
    RecordingDelegate m_delegate;
    // Set to null in TearDown, which drops the fixture's reference once the window is destroyed.
    CefRefPtr<MenusWindow> m_window;
};

// ---- The menus ----

TEST(TitleMenuBadgeTest, ShowsCountsUpTo99AndDotsAboveAndKeepsItsStateOtherwise) {
    // An empty badge means BadgeText leaves the skin's badge as it is.
    struct Case {
        const wchar_t* count;
        const wchar_t* badge;  // empty: the skin's state is kept
    };
    // Traced through the cases: counts from 1 to 99 show as themselves, 100 and anything larger
    // (even one too big for any integer) show "...", and "0", negatives, empty or non-numeric text
    // give "".
    const Case cases[] = {
        {L"1", L"1"},
        {L"99", L"99"},
        {L"100", L"..."},
        {L"120", L"..."},
        // The main window's own badge for 99 and more unread.
        {L"...", L"..."},
        {L"0", L""},
        {L"", L""},
        {L"-5", L""},
        {L"x", L""},
        {L"99999999999999999999999", L"..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Browser::CTitleMenu::BadgeText(c.count), c.badge) << Utf8(c.count);
    }
}

// Only checks where each menu opens and what it posts; recordCommands keeps the commands
// themselves from running.
TEST_F(MainWindowMenusTest, EachMenuOpensWhereItsButtonSaysAndItsItemsPostTheirCommands) {
    m_window->recordCommands = true;
    struct Case {
        const wchar_t* button;
        const wchar_t* item;
        std::string command;
    };
    const Case cases[] = {
        {L"mainmenubtn", L"systemsetting", "main-menu 0 0"},
        {L"mainmenubtn", L"checkupdate", "main-menu 1 0"},
        {L"mainmenubtn", L"feedback", "main-menu 2 0"},
        {L"mainmenubtn", L"visitwebsite", "main-menu 3 0"},
        {L"mainmenubtn", L"aboutvesk", "main-menu 4 0"},
        {L"titlepicbtn", L"titlemenuaccount", "title-menu 0"},
        {L"titlepicbtn", L"titlemenumessage", "title-menu 1"},
        {L"titlepicbtn", L"titlemenuorder", "title-menu 2"},
        {L"titlepicbtn", L"titlemenuexit", "title-menu 3"},
    };
    // Each case opens its menu again, because a clicked item closes the menu.
    for (const Case& c : cases) {
        m_window->calls.clear();
        const HWND menu = OpenMenuBy(c.button);
        ASSERT_NE(menu, nullptr) << Utf8(c.button);
        const RECT placed = ScreenRect(menu);
        if (std::wstring(c.button) == L"mainmenubtn") {
            // Its right edge at the button's right edge, its top 3 pixels under the button.
            const RECT button = Find(L"mainmenubtn")->GetPos();
            // For example, a button whose client rectangle ends at right 1380 and bottom 60 puts
            // the menu's right edge at screen x of client 1380, and its top at screen y of client
            // 63.
            POINT corner{button.right, button.bottom + 3};
            ClientToScreen(Window(), &corner);
            EXPECT_EQ(placed.right, corner.x);
            EXPECT_EQ(placed.top, corner.y);
        } else {
            // The title menu opens at the fixed client point 20,70, wherever its button is.
            POINT corner{20, 70};
            ClientToScreen(Window(), &corner);
            EXPECT_EQ(placed.left, corner.x);
            EXPECT_EQ(placed.top, corner.y);
        }
        ASSERT_TRUE(Automation::Click(menu, c.item)) << Utf8(c.item);
        Pump();
        // Exactly one command for one click: neither a second post nor a missing one.
        EXPECT_EQ(m_window->calls, std::vector<std::string>{c.command}) << Utf8(c.item);
        EXPECT_FALSE(IsWindow(menu)) << Utf8(c.item) << ": the menu stayed open";
    }
}

// Hovering swaps the item's icon to the second frame of the same picture and whitens its label;
// leaving brings both back.
TEST_F(MainWindowMenusTest, AnItemLightsUpUnderThePointerAndGoesBackWhenItLeaves) {
    struct Case {
        const wchar_t* button;
        const wchar_t* item;
        const wchar_t* normal;
        const wchar_t* hover;
    };
    const Case cases[] = {
        {L"mainmenubtn", L"checkupdate",
         L"file='Resource/GamesMainWindow/update.png' dest='0,0,12,14' source='0,0,12,14'",
         L"file='Resource/GamesMainWindow/update.png' dest='0,0,12,14' source='12,0,24,14'"},
        {L"mainmenubtn", L"feedback",
         L"file='Resource/GamesMainWindow/feedback.png' dest='0,0,13,14' source='0,0,13,14'",
         L"file='Resource/GamesMainWindow/feedback.png' dest='0,0,13,14' source='14,0,26,14'"},
        {L"titlepicbtn", L"titlemenuorder",
         L"file='Resource/GamesMainWindow/titlemenuorder.png' dest='0,0,14,14' source='0,0,14,14'",
         L"file='Resource/GamesMainWindow/titlemenuorder.png' dest='0,0,14,14' source='14,0,28,14'"},
    };
    // Both readers turn a control's value into a wide string, so Attribute can compare a picture
    // and a colour the same way.
    const auto picture = [](CControlUI* control) { return std::wstring(control->GetBkImage()); };
    const auto colour = [](CControlUI* control) { return std::to_wstring(control->GetTextColor()); };
    for (const Case& c : cases) {
        const HWND menu = OpenMenuBy(c.button);
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(Automation::Hover(menu, c.item, true));
        EXPECT_EQ(Attribute(menu, c.item, L"menuico", picture), c.hover);
        // Colours are ARGB: 0xFFFFFFFF is opaque white under the pointer, 0xFFCFCFCF the grey
        // otherwise.
        EXPECT_EQ(Attribute(menu, c.item, L"menulb", colour), std::to_wstring(0xFFFFFFFFu));
        ASSERT_TRUE(Automation::Hover(menu, c.item, false));
        EXPECT_EQ(Attribute(menu, c.item, L"menuico", picture), c.normal);
        EXPECT_EQ(Attribute(menu, c.item, L"menulb", colour), std::to_wstring(0xFFCFCFCFu));
        // Each case's menu is destroyed here, because OpenMenuBy gives back the newest visible
        // menu and an old one would be found again.
        DestroyWindow(menu);
        Pump();
    }
}

// Escape on an open menu closes that menu and asks nothing: the exit box belongs to Escape on the main
// window itself. In each language, since the menus are built from language texts.
TEST_F(MainWindowMenusTest, EscapeOnAnOpenMenuClosesItWithoutTheExitBox) {
    ASSERT_TRUE(m_modules.SetSetting(L"ExitDisplay", L"0"));
    const std::function<HWND()> menus[] = {
        [this] { return OpenMenuBy(L"mainmenubtn"); },
        [this] { return OpenMenuBy(L"titlepicbtn"); },
        [this] {
            // The gear menu has no button in this window, so it is opened directly for a game id.
            m_window->ShowGameItemMenu(1004);
            Pump();
            return VisibleWindow(L"MenuWnd");
        },
    };
    const char* names[] = {"main menu", "title menu", "game's gear menu"};
    // Each language runs all three menus; SetUp puts English back for the next test.
    for (const char* language : {"en", "de"}) {
        LanguageManager::GetInstance().ResetLanguage(language);
        for (size_t i = 0; i < std::size(menus); ++i) {
            const std::string what = std::string(names[i]) + " in " + language;
            m_window->calls.clear();
            const HWND menu = menus[i]();
            // what names the menu and the language, so a failure says which of the six runs broke.
            ASSERT_NE(menu, nullptr) << what;
            ASSERT_TRUE(Automation::PressKey(menu, L"", L"Escape")) << what;
            Pump();
            EXPECT_FALSE(IsWindow(menu)) << what << ": the menu stayed open";
            // Count("ask") is the number of times the window recorded asking whether to close the
            // client.
            EXPECT_EQ(m_window->Count("ask"), 0) << what << ": Escape on the menu asked to close the client";
            // The main window must still be shown after the menu closes.
            EXPECT_TRUE(IsWindowVisible(Window())) << what;
        }
    }
    // Escape on the main window itself still asks.
    ASSERT_TRUE(Automation::PressKey(Window(), L"", L"Escape"));
    // Posted follow-ups run before the count is read.
    Pump();
    // One ask, from this key alone: none of the six menus added one.
    EXPECT_EQ(m_window->Count("ask"), 1);
}

// The cases run in order on one window: first no count at all, then 5, then 120 replacing it.
TEST_F(MainWindowMenusTest, TheTitleMenusBadgeFollowsTheUnreadCountAndItsMessagesItemClearsIt) {
    struct Case {
        int unread;  // 0: no count arrived
        bool shown;
        const wchar_t* badge;
    };
    const Case cases[] = {{0, false, L""}, {5, true, L"5"}, {120, true, L"..."}};
    for (const Case& c : cases) {
        if (c.unread > 0) {
            // The unread count travels in WPARAM.
            Send(WM_MESSAGE_COUNT_READY, c.unread);
        }
        const HWND menu = OpenMenuBy(L"titlepicbtn");
        ASSERT_NE(menu, nullptr);
        CControlUI* badge = CPaintManagerUI::FromWindow(menu)->FindControl(L"messagecount");
        ASSERT_NE(badge, nullptr);
        // With no count ever sent, the badge stays hidden.
        EXPECT_EQ(badge->IsVisible(), c.shown) << c.unread;
        if (c.shown) {
            // Only a shown badge's text is checked; for 120 BadgeText gives "...".
            EXPECT_EQ(std::wstring(badge->GetText().GetData()), c.badge) << c.unread;
        }
        DestroyWindow(menu);
        Pump();
    }

    // The messages item opens the message page and clears the main window's badge.
    m_window->calls.clear();
    const HWND menu = OpenMenuBy(L"titlepicbtn");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(Automation::Click(menu, L"titlemenumessage"));
    Pump();
    // The messages item opens the message page in a common window and nothing else.
    EXPECT_EQ(m_window->calls, std::vector<std::string>{"common-window " + Site("/message/")});
    // The main window's counter is set to "0" and hidden, so a menu opened afterwards shows no
    // badge, as the reopened menu checks.
    EXPECT_EQ(std::wstring(Find(L"messagelb")->GetText().GetData()), L"0");
    EXPECT_FALSE(Find(L"messagelb")->IsVisible());
    const HWND again = OpenMenuBy(L"titlepicbtn");
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(CPaintManagerUI::FromWindow(again)->FindControl(L"messagecount")->IsVisible());
}

// Commands are sent as messages straight to the window, so no menu is involved, and the real
// handlers run.
TEST_F(MainWindowMenusTest, EachCommandDoesItsWorkAndUnknownOnesNothing) {
    struct Case {
        UINT message;
        WPARAM index;
        LPARAM lParam;
        std::vector<std::string> calls;
        bool closes;
    };
    // The auth and the corporate root as values of the query: nothing in them ends the value.
    const std::string website =
        "system https://www.site.example.test/?ct=user&ac=clientLogin&auth=AUTH%2B1%2F2%3D%26x"
        "&to_url=https%3A%2F%2Fcorporate.example.test%2F";
    // Title index 4 and main index 6 have no item, so they record nothing. Main index 3 opens the
    // same address with restore 0 or 1.
    const Case cases[] = {
        {WM_TITLE_MENU_COMMAND, 0, 0, {"common-window " + Site("/user/")}, false},
        {WM_TITLE_MENU_COMMAND, 2, 0, {"common-window " + Site("/user/?ac=order")}, false},
        {WM_TITLE_MENU_COMMAND, 4, 0, {}, false},
        {WM_MAIN_MENU_COMMAND, 3, 0, {website}, false},
        {WM_MAIN_MENU_COMMAND, 3, 1, {website}, false},
        {WM_MAIN_MENU_COMMAND, 6, 0, {}, false},
        // The update check without the update module restores the window and asks nothing.
        {WM_MAIN_MENU_COMMAND, 1, 0, {}, false},
        // The title menu's exit is a logout: the client starts again without the automatic login.
        {WM_TITLE_MENU_COMMAND, 3, 0, {"exit-log 100001 Demo Player", "restart"}, false},
        // The tray menu's exit leaves the client.
        {WM_MAIN_MENU_COMMAND, 5, 1, {"exit-log 100001 Demo Player"}, true},
    };
    for (const Case& c : cases) {
        m_window->calls.clear();
        // SendMessageW runs the handler before it returns; Pump then runs whatever the handler
        // posted.
        Send(c.message, c.index, c.lParam);
        Pump();
        // The message is printed as an offset from WM_USER, which reads more easily in a failure.
        EXPECT_EQ(m_window->calls, c.calls) << c.message - WM_USER << " " << c.index;
        // Only the tray's exit leaves the window ready to close; the title menu's exit restarts
        // the client instead.
        EXPECT_EQ(m_window->IsReadyToClose(), c.closes) << c.message - WM_USER << " " << c.index;
    }
}

// Every local user reads the browser's command line: the website's address, auth and all, reaches it only
// through a private page; and when no browser can be started the user is told so.
TEST_F(MainWindowMenusTest, VisitingTheWebsiteOpensItWithoutTheAuthOnACommandLineOrSaysNoBrowserStarted) {
    // The address goes to the opener named by VESK_OPENER instead of a record.
    m_window->realOpener = true;
    const std::string website =
        "https://www.site.example.test/?ct=user&ac=clientLogin&auth=AUTH%2B1%2F2%3D%26x"
        "&to_url=https%3A%2F%2Fcorporate.example.test%2F";
    {
        // The block ends the probe and its variable before the no-browser half sets its own
        // opener.
        messagebox_test::OpenerProbe opener;
        testsupport::EnvOverride openerVariable{"VESK_OPENER", opener.Script().c_str()};
        Send(WM_MAIN_MENU_COMMAND, MAIN_MENU_VISIT_WEBSITE, 0);
        // The auth is percent-encoded whole: kAuth "AUTH+1/2=&x" becomes "AUTH%2B1%2F2%3D%26x".
        EXPECT_EQ(opener.NextAddress(), std::optional<std::string>(website));
        // The opener is started with exactly one argument, and neither the auth nor "auth="
        // appears in it.
        ASSERT_EQ(opener.Arguments().size(), 1u);
        EXPECT_EQ(opener.Arguments()[0].find("AUTH"), std::string::npos) << opener.Arguments()[0];
        EXPECT_EQ(opener.Arguments()[0].find("auth="), std::string::npos) << opener.Arguments()[0];
    }

    // An empty temporary folder, so the opener path below names nothing and starting it fails.
    testsupport::TempFolder nowhere{"/tmp/vesk-no-browser"};
    testsupport::EnvOverride openerVariable{"VESK_OPENER", (nowhere.Path() + "/missing-browser").c_str()};
    // Returns once the box's loop has ended.
    const std::wstring shown =
        CloseMessageBoxOnceShown(fs::path(VESK_PICTURES) / "menus-no-browser-box.png",
                                 [&] { Send(WM_MAIN_MENU_COMMAND, MAIN_MENU_VISIT_WEBSITE, 0); });
    // The box's text has to contain the translated id_no_browser_tips text.
    EXPECT_NE(shown.find(MenusWindow::Text(L"id_no_browser_tips")), std::wstring::npos)
        << "no box said that no browser started: " << Utf8(shown);
}

// Both buttons open the sign-in address with the page to go to as its to_url value.
TEST_F(MainWindowMenusTest, TheHeadsHelpAndSignInButtonsSignInOnTheSiteWithTheAuthWhole) {
    // The auth is a value of the query: "+", "/", "=" and "&" in it must reach the site unchanged.
    const std::string signIn = Site("/?ct=user&ac=clientLogin&auth=AUTH%2B1%2F2%3D%26x&to_url=");
    struct Case {
        const wchar_t* button;
        std::string page;
    };
    // to_url is the page's own address encoded, for example "/support/?ac=lists&type=2" on the
    // site becomes "https%3A%2F%2Fwww.site.example.test%2Fsupport%2F%3Fac%3Dlists%26type%3D2".
    const Case cases[] = {
        {L"questionbtn", "https%3A%2F%2Fwww.site.example.test%2Fsupport%2F%3Fac%3Dlists%26type%3D2"},
        {L"signbtn", "https%3A%2F%2Fwww.site.example.test%2Fuser%2F%3Faction%3Dsign"},
    };
    for (const Case& c : cases) {
        m_window->calls.clear();
        ASSERT_TRUE(Automation::Click(Window(), c.button)) << Utf8(c.button);
        Pump();
        // Exactly one call: the common window with the full sign-in address.
        EXPECT_EQ(m_window->calls, std::vector<std::string>{"common-window " + signIn + c.page})
            << Utf8(c.button);
    }
}

// The window is minimized first, so the test can tell that the about command restores it.
TEST_F(MainWindowMenusTest, TheAboutCommandShowsTheAboutBoxOverTheRestoredWindow) {
    ShowWindow(Window(), SW_MINIMIZE);
    std::atomic<bool> closed{false};
    std::atomic<bool> restored{false};
    // Send below blocks this thread inside the about box's modal loop, so a second thread has to
    // find the box and close it.
    std::thread person([&] {
        if (const HWND box = AwaitModal(L"CAboutTolvaneWindow")) {
            // Read while the box is open, because what matters is the state under the box.
            restored = IsWindowVisible(Window()) && !IsIconic(Window());
            closed = Automation::Click(box, L"closebtn");
        }
    });
    // Returns once the about box's loop has ended.
    Send(WM_MAIN_MENU_COMMAND, MAIN_MENU_ABOUT, 0);
    // Joined only after Send returns, that is, after the box's loop has ended.
    person.join();
    EXPECT_TRUE(closed) << "no about box";
    // False also when the thread never found a box.
    EXPECT_TRUE(restored);
}

// ---- The tool bar ----

TEST_F(MainWindowMenusTest, TheToolBarIsTheGameToolsWindowAndFollowsFullScreen) {
    CToolBarWindow* bar = m_window->GetToolBarWindow();
    ASSERT_NE(bar, nullptr);
    const HWND window = bar->GetHWND();
    // The bar is a child window of the main window, and the "gametool" control hosts it through
    // its m_hWnd.
    EXPECT_EQ(GetParent(window), Window());
    auto* tool = static_cast<CWindowUI*>(Find(L"gametool")->GetInterface(DUI_CTR_WINDOWUI));
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->m_hWnd, window);
    // Hidden right after Init; only ShownToolBar shows it.
    EXPECT_FALSE(IsWindowVisible(window)) << "shown only on play pages";

    ASSERT_EQ(ShownToolBar(), window);
    EXPECT_TRUE(IsWindowVisible(window));
    struct Step {
        const char* what;
        std::function<void()> act;
        bool full;
    };
    // The steps run in order on one window, and each starts from the state the one before left:
    // toggle on, toggle off, the bar's button on, the bar's exit off.
    const Step steps[] = {
        {"the main window's toggle", [&] { Send(WM_TOGGLE_FULL_SCREEN); }, true},
        {"the toggle again", [&] { Send(WM_TOGGLE_FULL_SCREEN); }, false},
        {"the bar's full-screen button", [&] { EXPECT_TRUE(Automation::Click(window, L"fullscreenbtn")); },
         true},
        {"the bar's exit button", [&] { EXPECT_TRUE(Automation::Click(window, L"exitfullbtn")); }, false},
    };
    for (const Step& step : steps) {
        step.act();
        Pump();
        // The bar's flag, its two buttons, the window's head and the host's height must all agree
        // after every step.
        EXPECT_EQ(bar->IsFullScreen(), step.full) << step.what;
        EXPECT_EQ(BarControl(L"fullscreenbtn")->IsVisible(), !step.full) << step.what;
        EXPECT_EQ(BarControl(L"exitfullbtn")->IsVisible(), step.full) << step.what;
        EXPECT_EQ(Find(L"windowhead")->IsVisible(), !step.full) << step.what;
        // The host shrinks to 5 pixels in full screen and is 35 pixels otherwise.
        EXPECT_EQ(Find(L"gametool")->GetFixedHeight(), step.full ? 5 : 35) << step.what;
    }
}

TEST_F(MainWindowMenusTest, AMouseMoveOverTheBarInFullScreenShowsTheExitButton) {
    const HWND bar = ShownToolBar();
    ASSERT_NE(bar, nullptr);
    // Point 30,2 of the bar, near its top edge.
    ASSERT_TRUE(Automation::MovePointer(bar, 30, 2));
    Pump();
    // Outside full screen the same move opens no exit window.
    EXPECT_EQ(VisibleWindow(L"CExitFullScreenWindow"), nullptr) << "not outside full screen";

    Send(WM_TOGGLE_FULL_SCREEN);
    Pump();
    ASSERT_TRUE(Automation::MovePointer(bar, 30, 2));
    Pump();
    const HWND exit = VisibleWindow(L"CExitFullScreenWindow");
    ASSERT_NE(exit, nullptr);
    // The exit window is a child of the main window, not of the bar.
    EXPECT_EQ(GetParent(exit), Window());
    // Its button leaves full screen.
    ASSERT_TRUE(Automation::Click(exit, L"exitfullbtn"));
    Pump();
    // Leaving through that window clears the bar's full-screen flag and shows the head again.
    EXPECT_FALSE(m_window->GetToolBarWindow()->IsFullScreen());
    EXPECT_TRUE(Find(L"windowhead")->IsVisible());
}

// The bar asks the main window; its sound buttons show only what the page is, never a guess: with no page to
// mute here, the bar keeps offering to mute.
TEST_F(MainWindowMenusTest, TheBarsButtonsAskTheMainWindowAndTheSoundButtonsShowOnlyThePagesMute) {
    // Each button leaves one record. The sound buttons record the mute request, yet the bar keeps
    // showing the mute offer.
    struct Case {
        const wchar_t* button;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {L"accountbtn", {"sub-accounts"}},
        {L"catchscreenbtn", {"screenshot"}},
        {L"openvoicebtn", {"mute-page"}},
        {L"closevoicebtn", {"unmute-page"}},
    };
    for (const Case& c : cases) {
        // Called for every case to make sure the bar is shown before its click.
        const HWND bar = ShownToolBar();
        ASSERT_NE(bar, nullptr);
        // Only a bar that says muted shows the unmute button, so it is set before that one click.
        if (std::wstring(c.button) == L"closevoicebtn") {
            m_window->GetToolBarWindow()->ShowSoundMuted(true);
            Pump();
        }
        m_window->calls.clear();
        ASSERT_TRUE(Automation::Click(bar, c.button)) << Utf8(c.button);
        Pump();
        EXPECT_EQ(m_window->calls, c.calls) << Utf8(c.button);
        // After every click, including the mute, the bar shows the mute offer and hides the unmute
        // one.
        EXPECT_TRUE(BarControl(L"openvoicebtn")->IsVisible()) << Utf8(c.button);
        EXPECT_FALSE(BarControl(L"closevoicebtn")->IsVisible()) << Utf8(c.button);
    }
}

// The cleaner is a shell script written into the program folder. A helper thread answers the modal
// clear-cache window with either its close button or its clean button.
TEST_F(MainWindowMenusTest, ClearingTheCacheStartsTheCleanerOnlyWhenConfirmedAndThenCloses) {
    const HWND bar = ShownToolBar();
    ASSERT_NE(bar, nullptr);
    const fs::path folder = fs::path(winapi::WideToUtf8(winapi::ProgramFolder()));
    const fs::path cleaner = folder / "VeskClearCache";
    const fs::path record = folder / "cleaner-arguments";
    struct Case {
        const char* what;
        const wchar_t* answer;  // the clear-cache window's button
        bool cleanerThere;
        bool started;
    };
    const Case cases[] = {
        {"cancelled", L"closebtn", true, false},
        {"confirmed without a cleaner", L"cleanbtn", false, false},
        {"confirmed", L"cleanbtn", true, true},
    };
    for (const Case& c : cases) {
        std::error_code ignored;
        // Files left by the previous case are removed, so each case sees only what it wrote
        // itself.
        fs::remove(record, ignored);
        fs::remove(cleaner, ignored);
        if (c.cleanerThere) {
            // The script writes its arguments, each followed by "|", to a ".part" file and then
            // renames it. The record therefore appears whole, and Eventually never reads it half
            // written.
            testsupport::WriteBytes(cleaner, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + record.string() +
                                                 ".part'\nmv '" + record.string() + ".part' '" +
                                                 record.string() + "'\n");
            // Owner read, write and execute, so the client can run the script.
            fs::permissions(cleaner, fs::perms::owner_all);
        }
        std::atomic<bool> answered{false};
        // Clicking the clear-cache button blocks this thread in the window's modal loop, so a
        // second thread has to answer it.
        std::thread person([&] {
            if (const HWND box = AwaitModal(L"CClearAcheWindow")) {
                answered = Automation::Click(box, c.answer);
            }
        });
        // Returns once the clear-cache window's loop has ended.
        EXPECT_TRUE(Automation::Click(bar, L"clearcachebtn")) << c.what;
        person.join();
        EXPECT_TRUE(answered) << c.what << ": no clear-cache window";
        Pump();
        // Ready to close exactly when the cleaner was started; a cancel, or a confirm with no
        // cleaner present, keeps the client.
        EXPECT_EQ(m_window->IsReadyToClose(), c.started) << c.what;
        if (c.started) {
            // The cleaner runs as a separate process, so its record can appear later; 30 seconds
            // bounds the wait.
            EXPECT_TRUE(testsupport::Eventually([&] { return fs::exists(record); }, std::chrono::seconds(30)))
                << c.what << ": the cleaner did not start";
            // One argument, "TolvaneClient", followed by the separator that the script writes.
            EXPECT_EQ(testsupport::ReadBytes(record), "TolvaneClient|") << c.what;
        } else {
            // Without a start no record can exist, since it was removed at the top of the case.
            EXPECT_FALSE(fs::exists(record)) << c.what;
        }
    }
    // The script and its record are removed after the last case, so nothing is left in the program
    // folder.
    std::error_code ignored;
    fs::remove(cleaner, ignored);
    fs::remove(record, ignored);
}

// ---- As a person sees them ----

TEST_F(MainWindowMenusTest, TheMenusAndTheBarAsAPersonSeesThem) {
    // Pictures are taken per language; the suffix keeps the English and German files apart.
    for (const char* language : {"en", "de"}) {
        LanguageManager::GetInstance().ResetLanguage(language);
        const std::string suffix = std::string("-") + language + ".png";
        // A count of 7, so the title menu's pictures include a badge.
        Send(WM_MESSAGE_COUNT_READY, 7);
        // The window was built in English; its picture is the ground the menus are seen over.
        if (std::string(language) == "en") {
            SavePicture(Window(), "main-window-head.png");
        }
        for (const auto& [button, item, name] :
             {std::tuple{L"mainmenubtn", L"feedback", "main-menu"},
              std::tuple{L"titlepicbtn", L"titlemenumessage", "title-menu"}}) {
            // Each menu is pictured with one item hovered, so the hover colours appear in the
            // picture.
            const HWND menu = OpenMenuBy(button);
            ASSERT_NE(menu, nullptr);
            ASSERT_TRUE(Automation::Hover(menu, item, true));
            Pump();
            SavePicture(menu, name + suffix);
            const RECT placed = ScreenRect(menu);
            RECT main{};
            // The main window's screen rectangle, used to turn the menu's place into an offset.
            GetWindowRect(Window(), &main);
            // Where the menu lies over the main window's picture, for putting the two together.
            testsupport::WriteBytes(
                fs::path(VESK_PICTURES) / (std::string(name) + suffix + ".at"),
                std::to_string(placed.left - main.left) + " " + std::to_string(placed.top - main.top) + "\n");
            // Destroyed before the next menu, since OpenMenuBy gives back the newest visible one.
            DestroyWindow(menu);
            Pump();
        }
        const HWND bar = ShownToolBar();
        ASSERT_NE(bar, nullptr);
        SavePicture(bar, "tool-bar" + suffix);
        // The full-screen pictures need the bar shown first, which ShownToolBar just did.
        Send(WM_TOGGLE_FULL_SCREEN);
        Pump();
        SavePicture(Window(), "full-screen" + suffix);
        // The same point on the bar's top edge as in the exit-button test, which opens the exit
        // window.
        ASSERT_TRUE(Automation::MovePointer(bar, 30, 2));
        Pump();
        const HWND exit = VisibleWindow(L"CExitFullScreenWindow");
        ASSERT_NE(exit, nullptr);
        SavePicture(exit, "exit-full-screen" + suffix);
        // Toggled back, so the next language starts outside full screen.
        Send(WM_TOGGLE_FULL_SCREEN);
        Pump();
    }
    // Puts English back for whatever runs next.
    LanguageManager::GetInstance().ResetLanguage("en");
}

}  // namespace
