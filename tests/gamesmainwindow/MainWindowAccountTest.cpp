// The main window's account side, window operations, exit box and page requests, without a desktop: the
// greeting, head picture, level and unread badge; restart, tray, full screen, shortcut keys and the
// screenshot program's command line; the exit box's stored choices; the store, client, privilege, payment
// and resource requests of pages, My Games for a game, and the pre-registration outcome.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/app/GamesMainFacade.h"
#include "client/browsermanager/WebTabBar.h"
#include "client/browsermanager/WindowUI.h"
#include "client/gamesmainwindow/ExitMessageBox.h"
#include "client/gamesmainwindow/MainWindowMessages.h"
#include "client/requests/GetGameImgThread.h"
#include "platform/duilib/Automation.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Desktop.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/WindowGeometry.h"
#include "tests/duilib/DuiTestSupport.h"
#include "tests/gamesmainwindow/MainWindowTestSupport.h"
#include "tests/support/TestFiles.h"
#include "update/UpdateFacade.h"
#include "usersmanager/LanguageManager.h"
#include "usersmanager/UserSetting.h"

using namespace DuiLib;
using namespace mainwindowtest;
using Browser::CMainWindow;
using duitest::Pump;

namespace {

// Upper bound on how long AwaitModal keeps looking for a box. When it runs out, AwaitModal returns
// null and the driving thread's assertion reports it.
constexpr auto kLimit = std::chrono::seconds(20);

// A main window whose outside effects are recorded: programs started, head pictures asked for, pages loaded
// and opened, boxes shown and detail requests (whose completions the test runs).
class AccountWindow : public RecordingMainWindow {
public:
    using CMainWindow::FormatWithText;
    using CMainWindow::RestoreMainWindow;
    using CMainWindow::RunShortcutOperation;
    using RecordingMainWindow::RecordingMainWindow;

    // Each RequestGameDetailsThen call appends its success callback here, and nothing runs it on
    // its own. A test fills the game detail list first and then calls the callback, so the window
    // reacts at a moment the test chooses. Tests clear this before a request, so index 0 is the
    // latest one.
    std::vector<std::function<void()>> detailCompletions;
    // The failure callbacks, appended in the same call as the completions, so index i of both
    // vectors belongs to the same request.
    std::vector<std::function<void()>> detailFailures;
    // Every box the window asked for, flattened to "box <type> <title>: <content>" or "rich
    // <title>: <content>", so a test can compare the whole wording at once.
    std::vector<std::wstring> boxes;
    // The answer ShowRichMessageBox gives. Plain boxes always answer OK.
    MessageBoxResult richResult = MESSAGEBOX_RESULT_OK;

    // Public doors to protected CMainWindow code. The qualified call runs CMainWindow's own
    // version and skips any override on the way.
    void Restart(bool autoLogin) { CMainWindow::RestartClient(autoLogin); }
    void Screenshot() { CMainWindow::RunScreenshotProgram(); }

protected:
    // Each of these hands the call straight to CMainWindow's version, skipping
    // RecordingMainWindow's. That way the real exit box is asked, and the real restart and
    // screenshot code run down to StartProgram.
    CloseChoice AskCloseChoice() override { return CMainWindow::AskCloseChoice(); }
    void RestartClient(bool autoLogin) override { CMainWindow::RestartClient(autoLogin); }
    void RunScreenshotProgram() override { CMainWindow::RunScreenshotProgram(); }
    HINSTANCE StartProgram(const std::wstring& program, const std::wstring& arguments) override {
        // find_last_of takes either separator. With none it gives npos, and npos + 1 wraps to 0,
        // so a bare program name is kept whole. For example, "C:\\dir\\VeskClient.exe" is recorded
        // as "VeskClient.exe".
        const size_t slash = program.find_last_of(L"\\/");
        calls.push_back("start " + Utf8(program.substr(slash + 1)) + " " + Utf8(arguments));
        // A fixed non-null handle, so the caller goes on as after a successful start.
        return reinterpret_cast<HINSTANCE>(42);
    }
    // Only the address is kept. No picture is fetched, so the first test can check which address
    // the user information names.
    void StartHeadPictureRequest(const std::wstring& url) override {
        calls.push_back("head-picture " + Utf8(url));
    }
    void LoadInCurrentBrowser(const std::wstring& url) override { calls.push_back("load " + Utf8(url)); }
    void OpenPaymentWindow(const std::wstring& url) override { calls.push_back("payment " + Utf8(url)); }
    // Reporting success lets the caller go on as if the system had taken the address.
    bool OpenWithSystem(const std::wstring& url) override {
        calls.push_back("system " + Utf8(url));
        return true;
    }
    void UpdateUserGameList(const std::wstring& gameId, int operation) override {
        calls.push_back("user-game-list " + Utf8(gameId) + " " + std::to_string(operation));
    }
    // Records the ids and keeps both callbacks. The window gets no game details until the test
    // runs one of them.
    void RequestGameDetailsThen(const std::wstring& gameIds, std::function<void()> done,
                                std::function<void()> failed) override {
        calls.push_back("details " + Utf8(gameIds));
        detailCompletions.push_back(std::move(done));
        detailFailures.push_back(std::move(failed));
    }
    MessageBoxResult ShowMessageBox(int type, const std::wstring& title,
                                    const std::wstring& content) override {
        boxes.push_back(L"box " + std::to_wstring(type) + L" " + title + L": " + content);
        return MESSAGEBOX_RESULT_OK;
    }
    MessageBoxResult ShowRichMessageBox(const std::wstring& title, const std::wstring& content) override {
        boxes.push_back(L"rich " + title + L": " + content);
        return richResult;
    }
    // The real payloads of these are wanted here.
    void OnPreRegisterResult(int gameId, std::unique_ptr<std::string> reply) override {
        // Forwarding to CMainWindow makes the window's own reading of the reply text run, which
        // the pre-registration tests check.
        CMainWindow::OnPreRegisterResult(gameId, std::move(reply));
    }
    void OnDownloadResource(std::unique_ptr<std::string> request) override {
        // The resource request's text is parsed by the window itself here, so the URL checks in
        // the client-page test are the real ones.
        CMainWindow::OnDownloadResource(std::move(request));
    }
    void MessageLoadPlatformStore(std::unique_ptr<std::string> request) override {
        CMainWindow::MessageLoadPlatformStore(std::move(request));
    }
    void MessageOpenClientPage(std::unique_ptr<std::string> request) override {
        CMainWindow::MessageOpenClientPage(std::move(request));
    }
};

// The toolkit window of that class running its modal loop; null after kLimit. No event tells that a window
// appeared, so this looks again until it is there.
HWND AwaitModal(const wchar_t* className) {
    // Only wall-clock time bounds the search. The loop gives up once steady_clock passes the
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
            // All three must hold: a window of the class that is merely listed, or one still
            // disabled before its modal loop starts, is not yet ready to be clicked.
            if (entry.className == className && entry.modal && entry.enabled) {
                return entry.window;
            }
        }
        // A short sleep between passes keeps the polling from spinning a whole core while the main
        // thread builds the box.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
}

// Gives each test a fresh main window over a Modules set, with a CGamesMainFacade registered in
// it. The environment overrides are members so they hold for the whole test.
class MainWindowAccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Putting L"" next to the narrow macro makes the concatenated literal wide, because
        // adjacent string literals join and take the wide prefix.
        CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        // The expected texts are English. The language manager is a singleton, so a language left
        // over from an earlier test would otherwise carry over.
        LanguageManager::GetInstance().ResetLanguage("en");
        // An ASSERT in SetUp ends the test before the body runs, so no test works on half-ready
        // user modules.
        ASSERT_TRUE(m_modules.usersReady);
        // Registered before the window is built, because the window reads user information and
        // game details from this facade.
        m_modules.root.SetModule(ModuleNumber::kGamesMainFacade, &m_games);
        OpenWindow();
    }

    void TearDown() override { CloseWindow(); }

    // The main window built in the current language.
    void OpenWindow() {
        // m_window is a CefRefPtr, so it holds a reference to the new window. Releasing it in
        // CloseWindow drops that reference.
        m_window = new AccountWindow(&m_modules.root);
        CefBrowserSettings settings;
        // Every test starts from the same 1650 by 950 rectangle on a blank page.
        m_window->Init(&m_delegate, RECT{0, 0, 1650, 950}, settings, L"about:blank");
        ASSERT_NE(Window(), nullptr);
        // Stops the window's TIMER_CLICK_MAXIMIZE timer, so nothing it does on firing lands in the
        // middle of a test.
        KillTimer(Window(), Browser::TIMER_CLICK_MAXIMIZE);
        // Pump lets the messages queued while the window was created run. Clearing calls
        // afterwards leaves only what the test itself causes.
        Pump();
        m_window->calls.clear();
    }
    void CloseWindow() {
        // The window may already be gone, for example after an exit box chose to exit. IsWindow
        // keeps DestroyWindow from getting a dead handle.
        if (m_window && IsWindow(Window())) {
            DestroyWindow(Window());
        }
        // The destruction messages are handled before the next OpenWindow or the fixture's members
        // go away.
        Pump();
        m_window = nullptr;
    }

    HWND Window() const { return m_window->GetHWND(); }
    CControlUI* Find(const wchar_t* name) { return m_window->PaintManager().FindControl(name); }
    std::wstring TextOf(const wchar_t* name) {
        CControlUI* control = Find(name);
        // A missing control gives "(none)" instead of a null dereference, so a wrong name fails a
        // comparison with readable text.
        return control ? std::wstring(control->GetText().GetData()) : L"(none)";
    }
    void Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        // SendMessageW returns only after the window's handler has run, so expectations on the
        // next line see its effects.
        SendMessageW(Window(), message, wParam, lParam);
    }
    // A heap text as the page bridge and the requests hand it over.
    void SendText(UINT message, WPARAM wParam, const std::string& text) {
        // The handlers shown above take such text as std::unique_ptr<std::string>, so every send
        // allocates a fresh string and the test never frees it.
        Send(message, wParam, reinterpret_cast<LPARAM>(new std::string(text)));
    }
    std::string Site(const std::string& path) const { return "https://www.site.example.test" + path; }

    // Members are built in declaration order and destroyed in reverse. These overrides are set
    // before m_modules and the window exist, and undone after they are gone. m_automation reads
    // m_sockets.Path(), so m_sockets must be declared above it.
    testsupport::EnvOverride m_headless{"VESK_HEADLESS", "1"};
    testsupport::TempFolder m_sockets{"/tmp/vesk-account-ui"};
    testsupport::EnvOverride m_automation{"VESK_AUTOMATION", (m_sockets.Path() + "/ui.sock").c_str()};
    Modules m_modules;
    CGamesMainFacade m_games{&m_modules.root};
    RecordingDelegate m_delegate;
    // Declared last, so among the members it is released first, before the facades the window
    // points into.
    CefRefPtr<AccountWindow> m_window;
};

// ---- The user's information ----

TEST_F(MainWindowAccountTest, TheUserInformationGreetsTheUserAndAsksForTheHeadPicture) {
    // State 1 with a name and a picture address: the window greets by name, fits the title label
    // to the text, and asks for the head picture at that exact address.
    UserInfoModel info;
    info.state = 1;
    info.name = L"Ann";
    info.userimg = L"https://img.example.test/ann.png";
    m_games.SetUserInfo(info);
    Send(WM_USER_INFO_READY);
    EXPECT_EQ(TextOf(L"textTitle"), L"Hi, Ann");
    EXPECT_EQ(Find(L"titlelabel")->GetFixedWidth(), 56);
    EXPECT_EQ(m_window->calls, std::vector<std::string>{"head-picture https://img.example.test/ann.png"});

    // An empty name leaves the greeting; no picture address asks for none.
    m_window->calls.clear();
    // A default UserInfoModel has an empty name and picture address. The greeting from the first
    // send stays, and no picture request is made.
    m_games.SetUserInfo(UserInfoModel{});
    Send(WM_USER_INFO_READY);
    EXPECT_EQ(TextOf(L"textTitle"), L"Hi, Ann");
    EXPECT_TRUE(m_window->calls.empty());
}

TEST_F(MainWindowAccountTest, TheUnreadBadgeShowsTheCountUpTo98AndDotsFrom99) {
    struct Case {
        int count;
        bool visible;
        const wchar_t* text;
    };
    // The cases run in order on one window, and the state carries over. A count of 0 or below
    // never changes the badge: at the start it stays hidden with "0", and after 98 it stays
    // visible with "98". From 99 up it reads "...".
    const Case cases[] = {{0, false, L"0"}, {-3, false, L"0"},  {1, true, L"1"},    {98, true, L"98"},
                          {0, true, L"98"}, {99, true, L"..."}, {150, true, L"..."}};
    for (const Case& c : cases) {
        // -3 travels in WPARAM as a huge unsigned value. The hidden badge shows that the window
        // reads it back as a count of 0 or below.
        Send(WM_MESSAGE_COUNT_READY, static_cast<WPARAM>(c.count));
        EXPECT_EQ(Find(L"messagelb")->IsVisible(), c.visible) << c.count;
        EXPECT_EQ(TextOf(L"messagelb"), c.text) << c.count;
    }
}

TEST_F(MainWindowAccountTest, TheLevelIsShownFromItsOwnReplyAndKeptForTheGames) {
    struct Case {
        const char* reply;  // nullptr: the login facade's stored reply is read
        const wchar_t* shown;
        int width;
        int level;
        std::string vip;
    };
    // The rows depend on each other. A refused reply (state false) keeps "Lvl. 3" and level 3 from
    // the row before. A reply without "level" keeps the label but stores level 0, while its
    // vip_name is still stored.
    const Case cases[] = {
        {R"({"state":true,"data":{"level":12,"vip_name":"Gold"}})", L"Lvl. 12", 49, 12, "Gold"},
        {R"({"state":true,"data":{"level":3}})", L"Lvl. 3", 42, 3, ""},
        // Refused: nothing changes.
        {R"({"state":false,"data":{"level":40}})", L"Lvl. 3", 42, 3, ""},
        // Without "level" the label stays and the level kept is 0.
        {R"({"state":true,"data":{"vip_name":"测试"}})", L"Lvl. 3", 42, 0, "测试"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        SendText(WM_LEVEL_INFO_READY, 0, c.reply);
        EXPECT_EQ(TextOf(L"userlevel"), c.shown);
        EXPECT_EQ(Find(L"userlevel")->GetFixedWidth(), c.width);
        // The login facade keeps the level and vip name for the games part, so they are checked
        // there as well as on the label.
        EXPECT_EQ(m_modules.login.GetPlatformLevel(), c.level);
        EXPECT_EQ(m_modules.login.GetVipName(), c.vip);
    }
    // Without a reply of its own the window reads the stored one.
    CResponseParams stored(R"({"state":true,"data":{"level":7}})");
    // Sending with LPARAM 0 below means no reply text of its own, so the window takes the login
    // facade's stored reply, which shows level 7.
    m_modules.login.SetHttpResponse(&stored);
    Send(WM_LEVEL_INFO_READY);
    EXPECT_EQ(TextOf(L"userlevel"), L"Lvl. 7");
}

// The title row as each language writes it, the greeting and the level filled in: nothing in it is cut.
TEST_F(MainWindowAccountTest, TheTitleIsWholeInEveryLanguage) {
    UserInfoModel info;
    info.state = 1;
    info.name = L"Ann";
    m_games.SetUserInfo(info);
    for (const char* language : {"en", "fr", "de", "pt", "cn", "tc", "es"}) {
        SCOPED_TRACE(language);
        // The window's texts are laid out in the language current when it is built. Each language
        // therefore needs a closed window and a new one.
        CloseWindow();
        LanguageManager::GetInstance().ResetLanguage(language);
        OpenWindow();
        Send(WM_USER_INFO_READY);
        SendText(WM_LEVEL_INFO_READY, 0, R"({"state":true,"data":{"level":12}})");
        std::string png;
        Automation::PictureInfo picture;
        // The picture reports glyphs the fonts could not draw and texts cut by their controls.
        // Either count above 0 means the layout does not hold that language.
        ASSERT_TRUE(Automation::TakePicture(Window(), &png, &picture));
        EXPECT_EQ(picture.unknownGlyphs, 0);
        EXPECT_EQ(picture.cutTexts, 0)
            << "greeting \"" << Utf8(TextOf(L"textTitle")) << "\" in " << Find(L"titlelabel")->GetFixedWidth()
            << " pixels, level \"" << Utf8(TextOf(L"userlevel")) << "\" in "
            << Find(L"userlevel")->GetFixedWidth();
        // The pictures are written out so each language's title row can be looked at by eye.
        testsupport::WriteBytes(std::string(VESK_PICTURES) + "/main-title-" + language + ".png", png);
    }
    // Leaves the singleton in English for the tests that follow in the same process.
    LanguageManager::GetInstance().ResetLanguage("en");
}

// The unread badge on the head picture shows every count it can hold whole, in every language: one digit,
// two, and the dots of 99 and more.
TEST_F(MainWindowAccountTest, TheUnreadBadgeIsWholeInEveryLanguage) {
    for (const char* language : {"en", "fr", "de", "pt", "cn", "tc", "es"}) {
        CloseWindow();
        LanguageManager::GetInstance().ResetLanguage(language);
        OpenWindow();
        // 7, 88 and 120 cover one digit, two digits and the dots shown from 99 up.
        for (const int unread : {7, 88, 120}) {
            const std::string what = std::string(language) + ", " + std::to_string(unread) + " unread";
            Send(WM_MESSAGE_COUNT_READY, static_cast<WPARAM>(unread));
            ASSERT_TRUE(Find(L"messagelb")->IsVisible()) << what;
            std::string png;
            Automation::PictureInfo picture;
            ASSERT_TRUE(Automation::TakePicture(Window(), &png, &picture)) << what;
            // The badge's rectangle goes into the failure message, so a cut text can be set
            // against the room it had.
            const RECT badge = Find(L"messagelb")->GetPos();
            EXPECT_EQ(picture.cutTexts, 0)
                << what << ": the badge reads \"" << Utf8(TextOf(L"messagelb")) << "\" in "
                << badge.right - badge.left << " x " << badge.bottom - badge.top;
            // One picture per language is kept, the two-digit one.
            if (unread == 88) {
                testsupport::WriteBytes(std::string(VESK_PICTURES) + "/main-badge-" + language + ".png", png);
            }
        }
    }
    LanguageManager::GetInstance().ResetLanguage("en");
}

TEST_F(MainWindowAccountTest, ASubAccountTheLoginFacadeDoesNotKnowMaximisesAndOpensNothing) {
    const int tabs = m_window->GetTabBar()->GetCount();
    const std::wstring url = L"https://www.site.example.test/play/?game=7";
    // Both pointers point into this test's own storage. They stay valid because SendMessageW
    // returns only after the handler is done.
    Send(WM_ACCOUNT_DATA, reinterpret_cast<WPARAM>(url.c_str()), reinterpret_cast<LPARAM>(L"nobody"));
    // The window is maximised, and the unchanged tab count shows that no page was opened for the
    // unknown account.
    EXPECT_TRUE(IsZoomed(Window()));
    EXPECT_EQ(m_window->GetTabBar()->GetCount(), tabs);
}

// ---- Restart, tray and window operations ----

// A restart starts the client itself, unless an update the player put off ("Later") waits for this client's
// end: the updater then starts the client once it has installed, with the restart's login, and this window
// starts none (two clients would run, and the updater would end the one started here).
TEST_F(MainWindowAccountTest, ARestartStartsTheClientWithItsArgumentsOrLeavesItToAWaitingUpdateThenCloses) {
    struct Case {
        bool autoLogin;
        bool updateWaits;
        std::vector<std::string> started;
    };
    // Without a waiting update, the client is started with "-R Restart", plus "-CanNotAutoLogin"
    // when auto login is off. With one, no program is started at all.
    const Case cases[] = {{true, false, {"start VeskClient.exe -R Restart"}},
                          {false, false, {"start VeskClient.exe -R Restart -CanNotAutoLogin"}},
                          {true, true, {}},
                          {false, true, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.autoLogin ? "auto login" : "no auto login") +
                     (c.updateWaits ? ", update waits" : ""));
        // A fresh update facade per case, so one case's state cannot leak into the next.
        CUpdateFacade update(&m_modules.root);
        update.SetUpdateState(c.updateWaits);
        m_modules.root.SetModule(ModuleNumber::kUpdateFacade, &update);
        m_window->calls.clear();
        m_window->Restart(c.autoLogin);
        Pump();
        // Unregistered before `update` is destroyed at the end of the iteration, so the root never
        // keeps the address of a dead facade.
        m_modules.root.SetModule(ModuleNumber::kUpdateFacade, nullptr);
        EXPECT_EQ(m_window->calls, c.started);
        // Whether or not a client was started, the window is in every case ready to close
        // afterwards.
        EXPECT_TRUE(m_window->IsReadyToClose());
    }
}

TEST_F(MainWindowAccountTest, ATrayDoubleClickRestoresAHiddenOrMinimisedWindow) {
    for (int show : {SW_HIDE, SW_MINIMIZE}) {
        ShowWindow(Window(), show);
        // A single button-up is not enough. Only the double click below brings the window back,
        // from hidden and from minimised alike.
        Send(WM_TRAY_ICON_NOTIFY, 100, WM_LBUTTONUP);
        EXPECT_FALSE(IsWindowVisible(Window()) && !IsIconic(Window())) << "a single click does nothing";
        Send(WM_TRAY_ICON_NOTIFY, 100, WM_LBUTTONDBLCLK);
        EXPECT_TRUE(IsWindowVisible(Window()));
        EXPECT_FALSE(IsIconic(Window()));
    }
}

TEST_F(MainWindowAccountTest, FullScreenCoversTheScreenAndTogglingBackRestoresThePlacement) {
    // A known placement that is neither maximised nor full screen, so the restore can be compared
    // against it exactly.
    SetWindowPos(Window(), nullptr, 30, 40, 1300, 800, SWP_NOZORDER);
    Pump();
    RECT before{};
    GetWindowRect(Window(), &before);
    Send(WM_TOGGLE_FULL_SCREEN);
    Pump();
    RECT full{};
    GetWindowRect(Window(), &full);
    // In full screen the window overhangs the screen by the dialog frame plus the border on each
    // side, which puts the frame off screen. With a frame of 3 and a border of 1, fx is 4, left is
    // -4 and the width is the screen width plus 8.
    const int fx = GetSystemMetrics(SM_CXDLGFRAME) + GetSystemMetrics(SM_CXBORDER);
    const int fy = GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYBORDER);
    EXPECT_EQ(full.left, -fx);
    EXPECT_EQ(full.top, -fy);
    EXPECT_EQ(full.right - full.left, GetSystemMetrics(SM_CXSCREEN) + 2 * fx);
    EXPECT_EQ(full.bottom - full.top, GetSystemMetrics(SM_CYSCREEN) + 2 * fy);
    // Full screen also hides the header and shrinks gametool to 5 pixels. Toggling back shows the
    // header again at 35.
    EXPECT_FALSE(Find(L"windowhead")->IsVisible());
    EXPECT_EQ(Find(L"gametool")->GetFixedHeight(), 5);

    Send(WM_TOGGLE_FULL_SCREEN);
    Pump();
    RECT after{};
    GetWindowRect(Window(), &after);
    // The second toggle brings back the exact rectangle from before, not just a size.
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right, before.right);
    EXPECT_EQ(after.bottom, before.bottom);
    EXPECT_TRUE(Find(L"windowhead")->IsVisible());
    EXPECT_EQ(Find(L"gametool")->GetFixedHeight(), 35);
}

TEST_F(MainWindowAccountTest, TheFullScreenKeyActsOnlyOnAPlayPage) {
    struct Case {
        const wchar_t* url;
        bool full;
    };
    // Only the address with /play/ counts as a play page. The user and games pages ignore F11.
    const Case cases[] = {{L"https://www.site.example.test/user/", false},
                          {L"https://www.site.example.test/games/", false},
                          {L"https://www.site.example.test/play/?game=1004", true}};
    for (const Case& c : cases) {
        // Each case opens its address in a new tab before the key is sent, and the key is judged
        // on that address.
        m_window->OpenWebTab(c.url, kLoginId, L"", c.url, kBrowserTypeGoogle, 0);
        Send(WM_SHORTCUT_KEY, VK_F11, 0);
        Pump();
        EXPECT_EQ(!Find(L"windowhead")->IsVisible(), c.full) << Utf8(c.url);
        if (c.full) {
            // The same key leaves full screen again.
            Send(WM_SHORTCUT_KEY, VK_F11, 0);
            EXPECT_TRUE(Find(L"windowhead")->IsVisible());
        }
    }
}

TEST_F(MainWindowAccountTest, TheSwitchTabsKeyCyclesOverTheTabsThatFit) {
    CWebTabBar* strip = m_window->GetTabBar();
    for (int i = 0; i < 6; ++i) {
        const std::wstring url = L"https://www.site.example.test/page/" + std::to_wstring(i);
        m_window->OpenWebTab(url, kLoginId, L"", url, kBrowserTypeGoogle, 0);
    }
    const int count = strip->GetCount();
    // 97 + 3 * 147 = 538 pixels, which the strip's layout fills with four tabs. The other tabs
    // exist but do not fit.
    strip->SetFixedWidth(97 + 3 * 147);  // room for four tabs
    ASSERT_GT(count, 4);
    strip->SelectTab(0);
    // The index of the tab whose "moption" is selected, or -1 if none is.
    auto selected = [&] {
        for (int i = 0; i < strip->GetCount(); ++i) {
            auto* option = static_cast<COptionUI*>(
                m_window->PaintManager().FindSubControlByName(strip->GetItemAt(i), L"moption"));
            if (option && option->IsSelected()) {
                return i;
            }
        }
        return -1;
    };
    std::vector<int> visited;
    for (int press = 0; press < 5; ++press) {
        m_window->RunShortcutOperation(L"SwitchTabsKey");
        visited.push_back(selected());
    }
    // From tab 0 the key goes 1, 2, 3 and then wraps to 0, even though more than four tabs exist.
    // Tabs that do not fit are skipped.
    EXPECT_EQ(visited, (std::vector<int>{1, 2, 3, 0, 1}));
}

TEST_F(MainWindowAccountTest, TheScreenshotProgramGetsTheUsersIdAsOneArgument) {
    m_window->Screenshot();
    ASSERT_EQ(m_window->calls.size(), 1u);
    const std::string prefix = "start ZorvCatchScreen.exe ";
    // rfind with position 0 can only match at the start, so this is a starts-with check on the
    // recorded call.
    ASSERT_EQ(m_window->calls[0].rfind(prefix, 0), 0u) << m_window->calls[0];
    // The recorded call is UTF-8, and CefString turns it back into the wide command line the
    // program would get.
    const std::wstring commandLine = CefString(m_window->calls[0].substr(prefix.size())).ToWString();
    // The shell splits the parameters by the Windows rules for arguments: the program gets the JSON text
    // whole.
    EXPECT_EQ(winapi::SplitCommandLine(L"p " + commandLine),
              (std::vector<std::wstring>{L"p", L"{\"USERNAME\":\"100001\"}\n"}));
}

// ---- The exit box ----

class ExitBoxTest : public MainWindowAccountTest {
protected:
    // The exit box run by a close request while `drive` works it from another thread.
    void CloseWith(const std::function<void(HWND)>& drive) {
        // RequestClose runs the box's modal loop on this thread and does not return until the box
        // closes, so the box can only be worked from a second thread. `drive` is captured by
        // reference, which holds because join comes before CloseWith returns.
        std::thread driver([&drive] {
            HWND shown = AwaitModal(L"CExitMessageBox");
            ASSERT_NE(shown, nullptr);
            drive(shown);
        });
        m_window->RequestClose();
        driver.join();
        // The messages the closing box and the chosen action left behind are handled before the
        // test looks at the window.
        Pump();
    }

    tagUserSetting Setting() {
        tagUserSetting setting{};
        // EXPECT rather than ASSERT, so a missing setting is reported while a zeroed setting is
        // still returned to the caller.
        EXPECT_TRUE(m_modules.users.GetUserSetting(kUserId, &setting));
        return setting;
    }

    bool Selected(HWND box, const wchar_t* name) {
        std::vector<Automation::ControlEntry> controls;
        Automation::DumpWindow(box, &controls);
        for (const Automation::ControlEntry& control : controls) {
            if (control.name == name) {
                // The dump reports selection as a number, and only 1 counts. A control not in the
                // dump reads as not selected.
                return control.selected == 1;
            }
        }
        return false;
    }
};

TEST_F(ExitBoxTest, EveryChoiceIsStoredAtOnceAndTheConfirmedOneIsApplied) {
    struct Case {
        const char* name;
        const wchar_t* closeStyle;  // before
        std::vector<const wchar_t*> clicks;
        bool shownExit;  // "directoutopt" selected when the box opened
        int storedStyle;
        int storedDisplay;
        bool hidden;
        bool closing;
    };
    // Every click is stored at once, even when the box is then cancelled. "directoutopt" followed
    // by cancel still stores style 1. Clicking "promptbox" twice stores asking again, and
    // ExitDisplay becomes 1 only when it is left checked and confirmed. The window is hidden for a
    // confirmed tray choice and for a confirmed exit, and only the exit makes it ready to close.
    const Case cases[] = {
        {"tray confirmed", L"0", {L"okbtn"}, false, 0, 0, true, false},
        {"exit shown for an exit user", L"1", {L"cancelbtn"}, true, 1, 0, false, false},
        {"exit chosen then cancelled", L"0", {L"directoutopt", L"cancelbtn"}, false, 1, 0, false, false},
        {"stop asking, then ask again",
         L"0",
         {L"promptbox", L"promptbox", L"closebtn"},
         false,
         0,
         0,
         false,
         false},
        {"stop asking and exit", L"0", {L"directoutopt", L"promptbox", L"okbtn"}, false, 1, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases store their choices, so both settings are set again here. ExitDisplay 0 is
        // what the box is shown under.
        ASSERT_TRUE(m_modules.SetSetting(L"ExitDisplay", L"0"));
        ASSERT_TRUE(m_modules.SetSetting(L"CloseStyle", c.closeStyle));
        // Shown again so that a window hidden by an earlier case does not count as this case's
        // hiding.
        ShowWindow(Window(), SW_SHOW);
        bool shownExit = false;
        CloseWith([&](HWND box) {
            shownExit = Selected(box, L"directoutopt");
            for (const wchar_t* control : c.clicks) {
                ASSERT_TRUE(Automation::Click(box, control)) << Utf8(control);
            }
        });
        EXPECT_EQ(shownExit, c.shownExit);
        EXPECT_EQ(Setting().CloseStyle, c.storedStyle);
        EXPECT_EQ(Setting().ExitDisplay, c.storedDisplay);
        EXPECT_EQ(!IsWindowVisible(Window()), c.hidden);
        EXPECT_EQ(m_window->IsReadyToClose(), c.closing);
        // Only the confirmed tray choice hides without closing. A double click on the tray icon
        // must then restore it.
        if (c.hidden && !c.closing) {
            // From the tray the window comes back.
            Send(WM_TRAY_ICON_NOTIFY, 100, WM_LBUTTONDBLCLK);
            EXPECT_TRUE(IsWindowVisible(Window()));
        }
    }
}

TEST_F(ExitBoxTest, TheBoxSpeaksEachLanguageWhole) {
    struct Case {
        const char* language;
        const wchar_t* question;
        const wchar_t* confirm;
        const wchar_t* caption;  // what the desktop's window list names it
    };
    const Case cases[] = {
        {"en", L"When closing the main window:", L"Confirm", L"Message"},
        {"fr", L"Lors de la fermeture de la fenêtre principale :", L"Confirmer", L"Message"},
        {"de", L"Beim Schließen des Hauptfensters:", L"Bestätigen", L"Nachricht"},
        {"cn", L"关闭主窗口时：", L"确认", L"消息"}};
    // Every case cancels, so nothing changes this setting, and setting it once before the loop
    // keeps the box appearing each time.
    ASSERT_TRUE(m_modules.SetSetting(L"ExitDisplay", L"0"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // No new main window is needed. The exit box is built at each close request in the
        // language current at that moment.
        LanguageManager::GetInstance().ResetLanguage(c.language);
        std::wstring question;
        std::wstring confirm;
        std::wstring caption;
        Automation::PictureInfo info;
        std::string png;
        CloseWith([&](HWND box) {
            for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
                // Keeps the caption of the listed entry whose handle is the box, leaving it as it
                // was for all other entries.
                caption = entry.window == box ? entry.caption : caption;
            }
            std::vector<Automation::ControlEntry> controls;
            Automation::DumpWindow(box, &controls);
            for (const Automation::ControlEntry& control : controls) {
                question = control.name == L"optiontitle" ? control.text : question;
                confirm = control.name == L"okbtn" ? control.text : confirm;
            }
            EXPECT_TRUE(Automation::TakePicture(box, &png, &info));
            // Cancelling ends the modal loop, so RequestClose returns and the main window stays
            // for the next language.
            ASSERT_TRUE(Automation::Click(box, L"cancelbtn"));
        });
        EXPECT_EQ(question, c.question);
        EXPECT_EQ(confirm, c.confirm);
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(info.width, 470);
        EXPECT_EQ(info.height, 295);
        EXPECT_EQ(info.unknownGlyphs, 0);
        EXPECT_EQ(info.cutTexts, 0);
        testsupport::WriteBytes(std::string(VESK_PICTURES) + "/exit-box-" + c.language + ".png", png);
    }
    LanguageManager::GetInstance().ResetLanguage("en");
}

// ---- Page requests ----

TEST_F(MainWindowAccountTest, AStoreRequestOpensThePurchasePageInTheHomeTab) {
    struct Case {
        const char* request;
        std::string loaded;  // empty: nothing opens
    };
    const std::string store = "https://pay.site.example.test/";
    // A numeric gameId and a string serverId are added as query parameters. A missing value, a
    // null, 0 or an empty string adds none and leaves a bare "?". A gameId given as a string, a
    // numeric serverId, an array or text that is not JSON opens nothing. In the server id, &
    // becomes %26, = becomes %3D and a space becomes %20.
    const Case cases[] = {
        {R"({"gameId":5,"serverId":"s1"})", store + "?gameId=5&serverId=s1"},
        {R"({"gameId":0,"serverId":""})", store + "?"},
        {R"({})", store + "?"},
        {R"({"gameId":null,"serverId":null})", store + "?"},
        {"null", store + "?"},
        // A server id cannot add parameters of its own.
        {R"({"serverId":"a&b=c d"})", store + "?serverId=a%26b%3Dc%20d"},
        {R"({"gameId":"5"})", ""},
        {R"({"serverId":7})", ""},
        {R"([1,2])", ""},
        {"not json", ""},
    };
    for (const Case& c : cases) {
        m_window->calls.clear();
        // Another tab is made current first, so finding the home tab current afterwards shows that
        // the request switched to it.
        m_window->GetTabBar()->SelectTab(2);
        SendText(WM_TO_PLATFORM_STORE, 0, c.request);
        if (c.loaded.empty()) {
            EXPECT_TRUE(m_window->calls.empty()) << c.request;
            continue;
        }
        EXPECT_EQ(m_window->calls, std::vector<std::string>{"load " + c.loaded}) << c.request;
        std::wstring url;
        EXPECT_TRUE(m_window->GetTabBar()->GetCurrentTabUrl(url));
        // The home tab is the one with an empty address.
        EXPECT_EQ(url, L"") << "the home tab is current";
    }
}

TEST_F(MainWindowAccountTest, ClientPrivilegePaymentAndResourceRequestsOpenWhatTheyName) {
    struct Case {
        UINT message;
        WPARAM wParam;
        const char* text;  // nullptr: no heap text
        std::vector<std::string> calls;
    };
    // wParam 0 opens the privilege record and 1 the user packs, while 2 opens nothing. The https
    // resource goes to the system, while a file: URL, a bare path and a request without "url" open
    // nothing. Client pages "coins" and a numeric target open nothing.
    const Case cases[] = {
        {WM_OPEN_PRIVILEGE_PAGE, 0, nullptr, {"common-window " + Site("/user/?ac=privilegeRecord")}},
        {WM_OPEN_PRIVILEGE_PAGE, 1, nullptr, {"common-window " + Site("/user/?ac=userPacks")}},
        {WM_OPEN_PRIVILEGE_PAGE, 2, nullptr, {}},
        {WM_DOWNLOAD_RESOURCE,
         0,
         R"({"url":"https://cdn.example.test/kit.zip","resType":1})",
         {"system https://cdn.example.test/kit.zip"}},
        {WM_DOWNLOAD_RESOURCE, 0, R"({"url":"file:///etc/passwd"})", {}},
        {WM_DOWNLOAD_RESOURCE, 0, R"({"url":"/bin/sh"})", {}},
        {WM_DOWNLOAD_RESOURCE, 0, R"({"resType":1})", {}},
        {WM_OPEN_CLIENT_PAGE, 0, R"({"target":"coins"})", {}},
        {WM_OPEN_CLIENT_PAGE, 0, R"({"target":7})", {}},
    };
    for (const Case& c : cases) {
        m_window->calls.clear();
        // Rows with text hand over a heap string. The others send only wParam, the way the
        // privilege request arrives.
        if (c.text) {
            SendText(c.message, c.wParam, c.text);
        } else {
            Send(c.message, c.wParam);
        }
        EXPECT_EQ(m_window->calls, c.calls) << (c.text ? c.text : "") << " " << c.wParam;
    }
    // "coin" brings the coins tab (the fourth) forward.
    m_window->GetTabBar()->SelectTab(0);
    SendText(WM_OPEN_CLIENT_PAGE, 0, R"({"target":"coin"})");
    auto* option = static_cast<COptionUI*>(
        m_window->PaintManager().FindSubControlByName(m_window->GetTabBar()->GetItemAt(3), L"moption"));
    EXPECT_TRUE(option && option->IsSelected());

    const std::string payment = "https://pay.site.example.test/?ac=payment&is_micro=1&token=abc";
    m_window->calls.clear();
    // The payment address goes in wParam as a pointer into this test's string and is not heap
    // text. The synchronous send keeps it valid.
    Send(WM_OPEN_PAYMENT, reinterpret_cast<WPARAM>(payment.c_str()));
    EXPECT_EQ(m_window->calls, std::vector<std::string>{"payment " + payment});
}

// A game detail with version "1.0.0". The tests pass statuses 4, 2 and 1, and the tests below show
// status 1 as "Pre-register".
GameDetail Detail(int gameId, const std::string& name, int status) {
    GameDetail detail;
    detail.gameId = std::to_string(gameId);
    detail.gameName = name;
    detail.version = "1.0.0";
    detail.status = status;
    return detail;
}

TEST_F(MainWindowAccountTest, APreRegistrationShowsTheGameAndItsPointsOrTheErrorBox) {
    struct Case {
        const char* reply;          // nullptr: none came (the request failed or timed out)
        const wchar_t* pointsLine;  // nullptr: the error box
    };
    // The points come only from a numeric "point" inside "data". A string there, or an array as
    // "data", gives 0 points. A refusal, a reply that is not an object, and no reply at all end in
    // the error box and nothing else.
    const Case cases[] = {
        {R"({"state":true,"point":5,"data":{"point":5}})", L"You received 5 points."},
        {R"({"state":true,"data":{"point":"5"}})", L"You received 0 points."},
        {R"({"state":true,"data":[]})", L"You received 0 points."},
        {R"({"state":false,"msg":"closed"})", nullptr},
        // What cannot be read is no pre-registration either.
        {"<html>busy</html>", nullptr},
        {"[true]", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply ? c.reply : "no reply");
        m_window->calls.clear();
        m_window->boxes.clear();
        m_window->detailCompletions.clear();
        // The panel the player pressed the button in shows the game still.
        Find(L"detail_name_label")->SetTag(1005);
        // The button is disabled as it is while a request waits. The error path must enable it
        // again, and the success path keeps it disabled with the new text.
        Find(L"game_btn")->SetEnabled(false);
        if (c.reply) {
            SendText(WM_PRE_REGISTER_RESULT, 1005, c.reply);
        } else {
            // LPARAM 0 stands for no reply text at all.
            Send(WM_PRE_REGISTER_RESULT, 1005, 0);
        }
        if (!c.pointsLine) {
            EXPECT_TRUE(m_window->calls.empty());
            EXPECT_EQ(m_window->boxes, std::vector<std::wstring>{
                                           L"box 1 Note: Pre-registration failed. Please try again later."});
            EXPECT_TRUE(Find(L"game_btn")->IsEnabled());
            continue;
        }
        // On success the game is first added to the user's list with operation 1, and then its
        // details are asked for.
        EXPECT_EQ(m_window->calls, (std::vector<std::string>{"user-game-list 1005 1", "details 1005"}));
        ASSERT_EQ(m_window->detailCompletions.size(), 1u);
        // The list is filled before the completion runs, because the completion reads it at that
        // moment to find the game's name and status.
        m_games.UseGameDetailList([](GameDetailList& list) {
            list.clear();
            list.push_back(Detail(1005, "Star Harbor", 4));
            return 0;
        });
        // The completion selects the game's item, sets the button to "Pre-registered" and shows
        // the rich box, with the game's name marked up in red.
        m_window->detailCompletions[0]();
        ASSERT_NE(m_window->GetSelectedGameItem(), nullptr);
        EXPECT_EQ(m_window->GetSelectedGameItem()->GetTag(), 1005u);
        EXPECT_FALSE(Find(L"game_btn")->IsEnabled());
        EXPECT_EQ(TextOf(L"game_btn"), L"Pre-registered");
        ASSERT_EQ(m_window->boxes.size(), 1u);
        const std::wstring& box = m_window->boxes[0];
        EXPECT_EQ(
            box.rfind(
                L"rich Pre-registration: You have pre-registered for<n><f 1><c #FF0000>Star Harbor</c></f>",
                0),
            0u)
            << Utf8(box);
        EXPECT_NE(box.find(c.pointsLine), std::wstring::npos) << Utf8(box);
    }
}

// The service took the pre-registration but the game's details did not come: the player is still told, and
// the button that waited says so.
TEST_F(MainWindowAccountTest, APreRegistrationWhoseGameDetailsDoNotComeIsStillShownAsDone) {
    // The panel the player pressed the button in names the game.
    Find(L"detail_name_label")->SetText(L"Star Harbor");
    // The game's name can only come from the panel's label here, because the detail list never
    // gets the game.
    Find(L"detail_name_label")->SetTag(1005);
    Find(L"game_btn")->SetEnabled(false);
    SendText(WM_PRE_REGISTER_RESULT, 1005, R"({"state":true,"data":{"point":5}})");
    ASSERT_EQ(m_window->detailFailures.size(), 1u);
    // A null std::function would throw when called, so the test first checks that a failure path
    // was passed at all.
    ASSERT_TRUE(m_window->detailFailures[0]);
    // Running the failure path still gives the finished button and the rich box, with the name
    // from the label and the points from the reply.
    m_window->detailFailures[0]();
    EXPECT_FALSE(Find(L"game_btn")->IsEnabled());
    EXPECT_EQ(TextOf(L"game_btn"), L"Pre-registered");
    ASSERT_EQ(m_window->boxes.size(), 1u);
    const std::wstring& box = m_window->boxes[0];
    EXPECT_EQ(
        box.rfind(L"rich Pre-registration: You have pre-registered for<n><f 1><c #FF0000>Star Harbor</c></f>",
                  0),
        0u)
        << Utf8(box);
    EXPECT_NE(box.find(L"You received 5 points."), std::wstring::npos) << Utf8(box);
}

TEST_F(MainWindowAccountTest, AFormatTakesItsArgumentAsTextOnly) {
    struct Case {
        const wchar_t* format;
        const wchar_t* argument;
        const wchar_t* result;
    };
    // Only the first %s takes the argument, %% becomes %, and any other specifier stays as it is.
    // "%s%% more, %s" with "7" gives "7% more, %s". The argument is inserted as plain text, so
    // "%s%n" stays literal.
    const Case cases[] = {{L"You received %s points.", L"5", L"You received 5 points."},
                          {L"%s%% more, %s", L"7", L"7% more, %s"},
                          {L"no argument %d", L"7", L"no argument %d"},
                          {L"%s", L"%s%n", L"%s%n"}};
    for (const Case& c : cases) {
        EXPECT_EQ(AccountWindow::FormatWithText(c.format, c.argument), c.result) << Utf8(c.format);
    }
}

TEST_F(MainWindowAccountTest, MyGamesForAGameSelectsItsItemOrShowsWhatTheServiceKnows) {
    m_games.UseGameDetailList([](GameDetailList& list) {
        list.push_back(Detail(1004, "Sample", 2));
        return 0;
    });
    // Tab 1 is the client tab, and My Games is built from the detail list when the left list
    // reloads.
    m_window->GetTabBar()->SelectTab(1);  // the client tab, where My Games is
    m_window->ReloadLeftListUI();
    CControlUI* listed = m_window->FindGameItem(1004);
    ASSERT_NE(listed, nullptr);
    // Clearing the selection first means that a selected item afterwards can only come from the
    // message.
    m_window->SelectGameItem(nullptr);

    // For a listed game the message selects its item at once and shows the version row, without
    // asking the service for details.
    Send(WM_TO_CLIENT_GAME_DETAIL, 0, 1004);
    EXPECT_EQ(m_window->GetSelectedGameItem(), listed);
    EXPECT_TRUE(Find(L"ver_MyGame")->IsVisible());
    EXPECT_TRUE(m_window->detailCompletions.empty());

    // A game without an item asks the service; one it does not know leaves a disabled button and its id,
    // without the pictures of the game shown before.
    Find(L"detail_game_icon")->SetBkImage(L"icon_s.png");
    Find(L"game_bkimg_label")->SetBkImage(L"long_back_pic.png");
    Send(WM_TO_CLIENT_GAME_DETAIL, 0, 4242);
    EXPECT_EQ(m_window->GetSelectedGameItem(), nullptr);
    ASSERT_EQ(m_window->detailCompletions.size(), 1u);
    // An unknown game leaves its id as the name, an empty and disabled button, and no icon or
    // background.
    m_window->detailCompletions[0]();
    EXPECT_EQ(TextOf(L"detail_name_label"), L"4242");
    EXPECT_EQ(TextOf(L"game_btn"), L"");
    EXPECT_FALSE(Find(L"game_btn")->IsEnabled());
    EXPECT_EQ(std::wstring(Find(L"detail_game_icon")->GetBkImage()), L"");
    EXPECT_EQ(std::wstring(Find(L"game_bkimg_label")->GetBkImage()), L"");

    // One it knows is shown by its status, without an item.
    m_window->detailCompletions.clear();
    Send(WM_TO_CLIENT_GAME_DETAIL, 0, 1006);
    // Filled after the request was sent but before the completion runs. The completion reads the
    // list only when it runs.
    m_games.UseGameDetailList([](GameDetailList& list) {
        list.push_back(Detail(1006, "Pre Game", 1));
        return 0;
    });
    ASSERT_EQ(m_window->detailCompletions.size(), 1u);
    m_window->detailCompletions[0]();
    EXPECT_EQ(TextOf(L"detail_name_label"), L"Pre Game");
    EXPECT_EQ(TextOf(L"game_btn"), L"Pre-register");
    EXPECT_TRUE(Find(L"game_btn")->IsEnabled());
    // A game known only from the service gets its panel filled from its status, but no item is
    // added to the list.
    EXPECT_EQ(m_window->FindGameItem(1006), nullptr);
}

// The game's four pictures on disk where the picture request keeps them, so that taking them needs no
// service.
GameDetail WithPicturesOnDisk(GameDetail detail) {
    const std::wstring folder = CGamesMainFacade::PictureFolder();
    // detail is a copy, so the four addresses written through these pointers end up in the
    // returned value only.
    for (auto [kind, address] :
         {std::pair{"icon_s", &detail.icon_s}, std::pair{"icon_b", &detail.icon_b},
          std::pair{"back_pic", &detail.back_pic}, std::pair{"long_back_pic", &detail.long_back_pic}}) {
        *address = "https://img.site.example.test/" + detail.gameId + "/" + kind + ".png";
        // Each file goes where GetGameImgThread::PicturePath puts that game and kind, so the
        // facade finds it on disk. The content is a few plain bytes.
        testsupport::WriteBytes(
            winapi::ToNativePath(GetGameImgThread::PicturePath(folder, detail.gameId, kind, *address)),
            "picture");
    }
    return detail;
}

// My Games for a game without an item (one uninstalled, or never installed) shows that game's own pictures
// under its name, never those of the game the panel showed before; a game without pictures shows none.
TEST_F(MainWindowAccountTest, MyGamesForAGameWithoutItsItemShowsItsOwnPictures) {
    const GameDetail listed = WithPicturesOnDisk(Detail(1001, "Skyward Harbor", 2));
    const GameDetail sample = WithPicturesOnDisk(Detail(1004, "Sample Game", 2));
    // Both games get picture information from the files on disk, but only 1001 is put in the
    // detail list, so only it gets an item.
    m_games.InitGameImgByGameDetail({listed, sample}, false);
    ASSERT_NE(m_games.GetGameImgInfo("1004"), nullptr);
    m_games.UseGameDetailList([&](GameDetailList& list) {
        list.push_back(listed);
        return 0;
    });
    m_window->GetTabBar()->SelectTab(1);
    m_window->ReloadLeftListUI();
    // Game 1001 is selected first, so its background is what a later game without an item must not
    // keep.
    m_window->SelectGameItem(m_window->FindGameItem(1001));
    const auto picture = [this](const wchar_t* name) { return std::wstring(Find(name)->GetBkImage()); };
    ASSERT_EQ(picture(L"game_bkimg_label"), m_games.GetGameImgInfo("1001")->long_back_pic);

    const struct {
        GameDetail detail;
        std::wstring background;
        std::wstring icon;
    } cases[] = {
        {sample, m_games.GetGameImgInfo("1004")->long_back_pic, m_games.GetGameImgInfo("1004")->icon_s},
        {Detail(1006, "Pre Game", 1), L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail.gameName);
        m_window->detailCompletions.clear();
        // The game id travels as an int in LPARAM, so the detail's text id goes through std::stoi.
        Send(WM_TO_CLIENT_GAME_DETAIL, 0, std::stoi(c.detail.gameId));
        m_games.UseGameDetailList([&](GameDetailList& list) {
            list.push_back(c.detail);
            return 0;
        });
        ASSERT_EQ(m_window->detailCompletions.size(), 1u);
        m_window->detailCompletions[0]();
        // The name label shows the detail's UTF-8 name turned into wide text.
        EXPECT_EQ(TextOf(L"detail_name_label"), winapi::Utf8ToWide(c.detail.gameName));
        EXPECT_EQ(picture(L"game_bkimg_label"), c.background);
        EXPECT_EQ(picture(L"detail_game_icon"), c.icon);
    }
}

}  // namespace
