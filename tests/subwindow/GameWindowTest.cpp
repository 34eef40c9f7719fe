// The game window under the test program's Xvfb server: the sound kept per user and game, the user's
// short-cuts from the window and from the page, full screen with its exit button, the sub-account's second
// window and windows the game opens.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "client/subwindow/GameWindow.h"
#include "login/LoginMessages.h"
#include "messagebox/MessageBoxFacade.h"
#include "platform/cef/CefAutomation.h"
#include "platform/duilib/Automation.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Desktop.h"
#include "platform/winapi/Paths.h"
#include "tests/subwindow/SubWindowTestSupport.h"
#include "tests/support/Eventually.h"
#include "usersmanager/UsersFacade.h"
#include "utilitylib/CoreAudioVolume.h"
#include "utilitylib/FileOps.h"

namespace {

using Browser::GameWindow;
using Browser::GameWindowManager;
using subwindowtest::LoopUntil;
using subwindowtest::SubWindowTest;
namespace Automation = DuiLib::Automation;

constexpr RECT kNoBounds{0, 0, 0, 0};

TEST(GameWindowMutedIds, AreReadLenientlyAndWrittenByValue) {
    using Ids = std::set<std::wstring>;
    EXPECT_EQ(GameWindow::ParseMutedGameIds(L"3, 12"), (Ids{L"3", L"12"}));
    EXPECT_EQ(GameWindow::ParseMutedGameIds(L",3,,12 ,"), (Ids{L"3", L"12"})) << "no empty id";
    EXPECT_EQ(GameWindow::ParseMutedGameIds(L""), Ids{});
    EXPECT_EQ(GameWindow::JoinMutedGameIds(Ids{L"12", L"3", L"abc", L"100", L"9"}), L"3,9,12,100,abc");
}

TEST(GameWindowAddress, QueryParameterTakesTheLastValueBeforeTheFragment) {
    EXPECT_EQ(GameWindow::QueryParameter(L"https://s.test/play/?game=12", L"game"), L"12");
    EXPECT_EQ(GameWindow::QueryParameter(L"https://s.test/play/?x=1&game=3&game=12#game=5", L"game"), L"12");
    EXPECT_EQ(GameWindow::QueryParameter(L"https://s.test/play/?games=5", L"game"), L"");
}

class GameWindowTest : public SubWindowTest {
protected:
    void SetUp() override {
        SubWindowTest::SetUp();
        ASSERT_TRUE(users.UpdateUserSetting(L"player", m_uid.c_str(), L""));
        root.SetModule(ModuleNumber::kUsersFacade, &users);
        server.Service().RegisterRoute(
            "/play/", platform_service::Signing::kNone, [](const platform_service::RouteRequest& request) {
                platform_service::Reply reply;
                reply.contentType = "text/html";
                // "popup": the game opens a window by itself later, as when one of its requests returns.
                const std::string popup = request.raw->get_param_value("popup");
                // "tone": the page plays a tone as long as it is open.
                const std::string tone =
                    request.raw->has_param("tone")
                        ? "<script>var sound = new AudioContext(); var tone = sound.createOscillator(); "
                          "tone.connect(sound.destination); tone.start();</script>"
                        : "";
                // "keys": the page says in its title when it holds the keyboard.
                const std::string keys = request.raw->has_param("keys")
                                             ? "<script>addEventListener('focus', function () { "
                                               "document.title = 'playing'; });</script>"
                                             : "";
                reply.body =
                    "<title>Game " + request.raw->get_param_value("game") +
                    "</title><body style='height:100%'>play</body>" + tone + keys +
                    (popup.empty() ? std::string()
                                   : "<script>setTimeout(function () { window.open('/page?t=" + popup +
                                         "'); }, 1500);</script>");
                return reply;
            });
    }
    void TearDown() override {
        SubWindowTest::TearDown();
        wchar_t folder[MAX_PATH] = {};
        FileOps::GetCurrentDir(folder);
        std::filesystem::remove_all(winapi::ToNativePath(std::wstring(folder) + L"Users\\" + m_uid));
    }

    std::wstring PlayPage(const std::string& game) { return WideSite("/play/?game=" + game); }

    // The game window of that page and account once its page is there.
    CefRefPtr<GameWindow> Open(const std::string& game, const std::wstring& loginId = L"main@vesk.test",
                               const std::wstring& cookie = LR"({"vesk_uid":"100"})") {
        GameWindowManager::GetInstance().createWindow(&root, host.Handle(), kNoBounds,
                                                      CefString(PlayPage(game)), loginId, cookie);
        return Await(game, loginId);
    }

    // The game window of that page and account once it is there with its page, while this thread's loop
    // runs; null when none came.
    CefRefPtr<GameWindow> Await(const std::string& game, const std::wstring& loginId) {
        CefRefPtr<GameWindow> found;
        LoopUntil([&] {
            for (const auto& window : GameWindowManager::GetInstance().GetWindows()) {
                if (window->GetStartUrl() == PlayPage(game) && window->GetLoginId() == loginId &&
                    window->GetBrowser() && !window->GetBrowser()->IsLoading()) {
                    found = window;
                }
            }
            return found != nullptr;
        });
        return found;
    }

    std::wstring MutedIds() {
        tagUserSetting setting{};
        return users.GetUserSetting(m_uid.c_str(), &setting) ? setting.MutedGameIds : L"(unreadable)";
    }
    // The window's browser as automation sees it; nullopt without one.
    static std::optional<cef::automation::BrowserEntry> Entry(GameWindow& window) {
        CefRefPtr<CefBrowser> browser = window.GetBrowser();
        std::vector<cef::automation::BrowserEntry> browsers;
        std::string error;
        if (browser && cef::automation::ListBrowsers(&browsers, &error)) {
            for (const auto& entry : browsers) {
                if (entry.id == browser->GetIdentifier()) {
                    return entry;
                }
            }
        }
        return std::nullopt;
    }
    // Whether the engine plays none of the page's sound.
    static bool EngineMuted(GameWindow& window) {
        const auto entry = Entry(window);
        return entry && entry->muted;
    }
    static std::string PageTitle(GameWindow& window) {
        const auto entry = Entry(window);
        return entry ? entry->title : "(no browser)";
    }
    static bool Shows(GameWindow& window, const wchar_t* control) {
        std::vector<Automation::ControlEntry> controls;
        Automation::DumpWindow(window.GetHWND(), &controls);
        for (const auto& entry : controls) {
            if (entry.name == control) {
                return true;
            }
        }
        return false;
    }

    static std::filesystem::path ProgramFolder() {
        wchar_t folder[MAX_PATH] = {};
        FileOps::GetCurrentDir(folder);
        return std::filesystem::path(winapi::ToNativePath(folder));
    }

    // The first toolkit window of that class running its own loop, awaited from a thread of the test while
    // the test's thread runs that loop; null when none came.
    static HWND AwaitModal(const std::wstring& windowClass) {
        HWND found = nullptr;
        testsupport::Eventually(
            [&] {
                for (const auto& entry : Automation::ListWindows()) {
                    if (entry.className == windowClass && entry.modal && entry.visible) {
                        found = entry.window;
                    }
                }
                return found != nullptr;
            },
            std::chrono::seconds(60));
        return found;
    }

    const std::wstring m_uid = L"gamewindow-" + std::to_wstring(::getpid());
    CUsersFacade users{&root};
};

TEST_F(GameWindowTest, TheSoundIsKeptPerGameAndANewWindowOfTheGameStartsMuted) {
    ASSERT_TRUE(users.SetUserSetting(m_uid.c_str(), L"MutedGameIds", L"3, 40"));
    CefRefPtr<GameWindow> window = Open("12");
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(EngineMuted(*window));
    ASSERT_TRUE(Automation::Click(window->GetHWND(), L"openvoicebtn"));
    EXPECT_TRUE(EngineMuted(*window)) << "the engine's view is not muted";
    EXPECT_TRUE(Shows(*window, L"closevoicebtn"));
    EXPECT_FALSE(Shows(*window, L"openvoicebtn"));
    EXPECT_EQ(MutedIds(), L"3,12,40");

    window->Close();
    window = nullptr;
    ASSERT_TRUE(LoopUntil([] { return GameWindowManager::GetInstance().GetWindowCount() == 0; }));
    window = Open("12");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(LoopUntil([&] { return EngineMuted(*window); })) << "a new window of game 12 is not muted";
    EXPECT_TRUE(window->IsAudioMuted());
    // Another game is not.
    CefRefPtr<GameWindow> other = Open("7");
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(EngineMuted(*other));

    ASSERT_TRUE(Automation::Click(window->GetHWND(), L"closevoicebtn"));
    EXPECT_FALSE(EngineMuted(*window));
    EXPECT_EQ(MutedIds(), L"3,40");
}

// The client's sound switch (the users facade's toggle) mutes the process's own session: the engine silences
// every page, and a page made meanwhile starts silent.
// Each game's own mute stays apart: the switch neither sets nor lifts it, and it works while the sound is
// off.
TEST_F(GameWindowTest, TheSoundSwitchSilencesEveryPageAndLeavesEachGamesOwnMuteApart) {
    // As the main window starts it; sound on again for whatever runs next.
    ASSERT_EQ(CCoreAudioVolume::Initlialize(1), S_OK);
    struct SoundBackOn {
        ~SoundBackOn() {
            CCoreAudioVolume::EnableSound(1);
            CCoreAudioVolume::Uninitialize();
        }
    } soundBackOn;
    CefRefPtr<GameWindow> playing = Open("12&tone=1");
    CefRefPtr<GameWindow> quiet = Open("7&tone=1");
    ASSERT_NE(playing, nullptr);
    ASSERT_NE(quiet, nullptr);
    ASSERT_TRUE(Automation::Click(quiet->GetHWND(), L"openvoicebtn"));
    ASSERT_TRUE(EngineMuted(*quiet));
    ASSERT_FALSE(EngineMuted(*playing));

    users.SetAudioVolume();
    EXPECT_TRUE(LoopUntil([&] { return EngineMuted(*playing); })) << "the sound switch left a page playing";
    EXPECT_TRUE(EngineMuted(*quiet));
    EXPECT_FALSE(playing->IsAudioMuted()) << "the switch set a game's own mute";
    CefRefPtr<GameWindow> later = Open("3&tone=1");
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(EngineMuted(*later)) << "a page made while the sound is off plays";
    // A game's own mute while the sound is off.
    ASSERT_TRUE(Automation::Click(later->GetHWND(), L"openvoicebtn"));

    users.SetAudioVolume();
    EXPECT_TRUE(LoopUntil([&] { return !EngineMuted(*playing); }))
        << "the sound switch left the pages silent";
    EXPECT_TRUE(EngineMuted(*quiet)) << "the switch lifted game 7's own mute";
    EXPECT_TRUE(EngineMuted(*later)) << "the switch lifted game 3's own mute";
    ASSERT_TRUE(Automation::Click(later->GetHWND(), L"closevoicebtn"));
    EXPECT_FALSE(EngineMuted(*later));
    EXPECT_EQ(MutedIds(), L"7");

    users.SetAudioVolume();
    EXPECT_TRUE(LoopUntil([&] { return EngineMuted(*playing) && EngineMuted(*later); }))
        << "the sound switch left a page playing";
}

TEST_F(GameWindowTest, ShortCutsWorkFromTheWindowAndFromThePageOneReleaseOneOperation) {
    CefRefPtr<GameWindow> window = Open("12");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(Automation::PressKey(window->GetHWND(), L"", L"Alt+A"));
    EXPECT_TRUE(LoopUntil([&] { return EngineMuted(*window); })) << "Alt+A in the window did not mute";
    EXPECT_EQ(MutedIds(), L"12");

    // The page holds the keyboard: its key releases come from the browser's handler (the client handler's
    // own test shows the engine's keys reaching it), each with the modifiers held as its key went down.
    const auto releaseInPage = [&](int key) {
        CefKeyEvent event;
        event.type = KEYEVENT_KEYUP;
        event.windows_key_code = key;
        event.modifiers = EVENTFLAG_ALT_DOWN;
        window->OnKeyEvent(window->GetBrowser(), event);
    };
    releaseInPage('A');
    EXPECT_TRUE(LoopUntil([&] { return !EngineMuted(*window); })) << "Alt+A in the page did not unmute";
    EXPECT_EQ(MutedIds(), L"");

    releaseInPage('Q');
    EXPECT_TRUE(LoopUntil([&] { return IsIconic(window->GetHWND()) != FALSE; })) << "Alt+Q did not minimise";
    EXPECT_FALSE(EngineMuted(*window)) << "a key release ran more than once";
}

// A person plays with the page holding the keyboard and types the short-cuts as quick chords through the
// desktop: the modifier is let go right after the key, before the window has run the short-cut. Each chord
// counts, as many times as it is typed.
TEST_F(GameWindowTest, QuickChordsTypedInThePageEachRunTheirShortCut) {
    CefRefPtr<GameWindow> window = Open("12&keys=1");
    ASSERT_NE(window, nullptr);
    const HWND handle = window->GetHWND();
    // A person clicks into the page (again when the window was not yet where the desktop shows it).
    bool playing = false;
    for (int click = 0; click < 5 && !playing; ++click) {
        RECT rc{};
        GetWindowRect(handle, &rc);
        ASSERT_TRUE(webtest::Desktop().Pointer({"mousemove", std::to_string((rc.left + rc.right) / 2),
                                                std::to_string((rc.top + rc.bottom) / 2), "click", "1"}));
        playing = LoopUntil([&] { return PageTitle(*window) == "playing"; }, std::chrono::seconds(10));
    }
    ASSERT_TRUE(playing) << "the page never got the keyboard: " << PageTitle(*window);

    for (bool muted : {true, false, true}) {
        ASSERT_TRUE(webtest::Desktop().Pointer({"key", "alt+a"}));
        EXPECT_TRUE(LoopUntil([&] { return EngineMuted(*window) == muted; }))
            << "alt+a typed in the page left the game " << (muted ? "playing" : "muted");
    }
    EXPECT_EQ(MutedIds(), L"12");

    ASSERT_TRUE(webtest::Desktop().Pointer({"key", "alt+q"}));
    EXPECT_TRUE(LoopUntil([&] { return IsIconic(handle) != FALSE; }))
        << "alt+q typed in the page did not minimise";
    EXPECT_TRUE(EngineMuted(*window)) << "a chord ran another short-cut too";
}

TEST_F(GameWindowTest, FullScreenFillsTheScreenShowsItsExitButtonAndComesBackToThePlacement) {
    winapi::SetDesktopSize(1280, 800);
    CefRefPtr<GameWindow> window = Open("12");
    ASSERT_NE(window, nullptr);
    const HWND handle = window->GetHWND();
    for (bool maximised : {false, true}) {
        if (maximised) {
            ::ShowWindow(handle, SW_MAXIMIZE);
        }
        WINDOWPLACEMENT before{};
        before.length = sizeof(before);
        GetWindowPlacement(handle, &before);

        ASSERT_TRUE(Automation::Click(handle, L"fullscreenbtn"));
        ASSERT_TRUE(LoopUntil([&] { return window->IsFullScreen(); }));
        RECT rect{0, 0, 0, 0};
        GetWindowRect(handle, &rect);
        EXPECT_EQ(rect.left, 0);
        EXPECT_EQ(rect.top, 0);
        EXPECT_EQ(rect.right, 1280);
        EXPECT_EQ(rect.bottom, 800);
        EXPECT_FALSE(Shows(*window, L"windowhead"));
        EXPECT_TRUE(Shows(*window, L"fullScreenWindowhead"));

        SendMessageW(handle, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
        CSubExitFullScreenWindow* overlay = window->GetExitFullScreenWindow();
        ASSERT_NE(overlay, nullptr);
        ASSERT_TRUE(IsWindowVisible(overlay->GetHWND()));
        RECT button{0, 0, 0, 0};
        GetWindowRect(overlay->GetHWND(), &button);
        EXPECT_EQ(button.left, 1280 / 2 - 50);
        EXPECT_EQ(button.top, 20);
        EXPECT_EQ(button.right - button.left, 100);
        EXPECT_EQ(button.bottom - button.top, 30);

        ASSERT_TRUE(Automation::Click(overlay->GetHWND(), L"exitfullbtn"));
        EXPECT_FALSE(window->IsFullScreen());
        EXPECT_FALSE(IsWindowVisible(overlay->GetHWND()));
        WINDOWPLACEMENT after{};
        after.length = sizeof(after);
        GetWindowPlacement(handle, &after);
        EXPECT_EQ(after.showCmd, before.showCmd) << (maximised ? "maximised" : "normal");
        EXPECT_EQ(after.rcNormalPosition.left, before.rcNormalPosition.left);
        EXPECT_EQ(after.rcNormalPosition.top, before.rcNormalPosition.top);
        EXPECT_EQ(after.rcNormalPosition.right, before.rcNormalPosition.right);
        EXPECT_EQ(after.rcNormalPosition.bottom, before.rcNormalPosition.bottom);
        EXPECT_EQ(IsZoomed(handle) != FALSE, maximised);
        EXPECT_TRUE(Shows(*window, L"windowhead"));

        // Out of full screen the pointer brings no exit button.
        SendMessageW(handle, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
        EXPECT_FALSE(IsWindowVisible(overlay->GetHWND()));
    }
}

TEST_F(GameWindowTest, ASubAccountGetsASecondWindowAndClosingReportsTheGamesEnd) {
    CefRefPtr<GameWindow> window = Open("12");
    ASSERT_NE(window, nullptr);
    auto* alt = new _RESULTDATA();
    alt->loginId = L"alt@vesk.test";
    alt->cookies = LR"({"vesk_uid":"200","vesk_login_id":"alt@vesk.test"})";
    alt->gameUrls.push_back(PlayPage("12"));
    login.AddAccountData(alt);

    // As the sub-account window sends it: both texts live only during the call.
    const std::wstring url = PlayPage("12");
    const std::wstring loginId = L"alt@vesk.test";
    SendMessageW(window->GetHWND(), WM_ACCOUNT_DATA, reinterpret_cast<WPARAM>(url.c_str()),
                 reinterpret_cast<LPARAM>(loginId.c_str()));
    EXPECT_TRUE(IsZoomed(window->GetHWND()));
    CefRefPtr<GameWindow> second = Open("12", L"alt@vesk.test", alt->cookies);
    ASSERT_NE(second, nullptr) << "no game window for the sub-account";
    EXPECT_EQ(second->GetLoginCookie(), alt->cookies);
    EXPECT_EQ(GameWindowManager::GetInstance().GetWindowCount(), 2u);

    // An account the login facade does not know opens nothing.
    const std::wstring unknown = L"nobody@vesk.test";
    SendMessageW(window->GetHWND(), WM_ACCOUNT_DATA, reinterpret_cast<WPARAM>(url.c_str()),
                 reinterpret_cast<LPARAM>(unknown.c_str()));
    EXPECT_EQ(GameWindowManager::GetInstance().GetWindowCount(), 2u);

    ASSERT_TRUE(login.FindAccountUrl(L"alt@vesk.test", url.c_str()));
    ASSERT_TRUE(Automation::Click(second->GetHWND(), L"closebtn"));
    EXPECT_FALSE(login.FindAccountUrl(L"alt@vesk.test", url.c_str())) << "the game's end was not reported";
}

TEST_F(GameWindowTest, AWindowTheGameOpensByItselfBecomesATabOfTheGamesAccount) {
    // The page opens it after a timer longer than a click's credit (a second).
    CefRefPtr<GameWindow> window = Open("12&popup=Later", L"alt@vesk.test", LR"({"vesk_uid":"200"})");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(LoopUntil([] {
        return Browser::CommonTabWindowManager::GetInstance().GetWindowCount() == 1;
    })) << "the window the page opened did not come";
    auto tabs = Browser::CommonTabWindowManager::GetInstance().GetWindows();
    EXPECT_EQ(tabs[0]->GetLoginId(), L"alt@vesk.test");
    EXPECT_TRUE(LoopUntil([&] { return Address(*tabs[0]).find("t=Later") != std::string::npos; }));
}

// The whole round trip with the real sub-account window: the tool bar's button opens it over the game
// window for the game's page, it lists the user's kept sub-account, and a click on it (an account logged in
// earlier in this run) opens the game a second time for that account.
TEST_F(GameWindowTest, TheAccountButtonsSubAccountWindowOpensTheGameForTheChosenAccount) {
    _RESULTDATA user;
    user.uid = m_uid;
    user.loginId = L"main@vesk.test";
    user.cookies = LR"({"vesk_uid":"100","vesk_auth":"main-auth"})";
    login.SetLoginSuccessResult(true, &user);
    auto* alt = new _RESULTDATA();
    alt->uid = L"200";
    alt->loginId = L"alt@vesk.test";
    alt->cookies = LR"({"vesk_uid":"200","vesk_login_id":"alt@vesk.test"})";
    login.AddAccountData(alt);

    CefRefPtr<GameWindow> window = Open("12");
    ASSERT_NE(window, nullptr);
    const std::filesystem::path settings = ProgramFolder() / "Users" / m_uid / "UserSetting.data";
    // The users' facade keeps an empty list of sub-accounts; the user has kept one.
    std::string text = testsupport::ReadBytes(settings);
    const std::string empty = "<SmallNumber />";
    ASSERT_NE(text.find(empty), std::string::npos) << text;
    text.replace(
        text.find(empty), empty.size(),
        "<SmallNumber><User UserName=\"alt@vesk.test\" Password=\"\" Url=\"google\"/></SmallNumber>");
    testsupport::WriteBytes(settings, text);
    // The sub-account window runs its own loop on this thread: a thread of the test picks the account.
    std::atomic<bool> picked{false};
    std::atomic<bool> ownerDisabled{false};
    std::string seenControls;
    std::thread person([&] {
        const HWND accounts = AwaitModal(L"CUserSmallNumberWindow");
        if (accounts == nullptr) {
            return;
        }
        ownerDisabled = !IsWindowEnabled(window->GetHWND());
        picked = testsupport::Eventually([&] { return Automation::Click(accounts, L"nicknamebtn"); },
                                         std::chrono::seconds(30));
        if (!picked) {
            std::vector<Automation::ControlEntry> controls;
            Automation::DumpWindow(accounts, &controls);
            for (const auto& entry : controls) {
                seenControls += winapi::WideToUtf8(entry.name + L"=" + entry.text) + " ";
            }
            Automation::CloseWindow(accounts);
        }
    });
    ASSERT_TRUE(Automation::Click(window->GetHWND(), L"accountbtn"));
    CefRefPtr<GameWindow> second = Await("12", L"alt@vesk.test");
    person.join();
    EXPECT_TRUE(picked) << "the sub-account window did not list the kept account: " << seenControls;
    EXPECT_TRUE(ownerDisabled) << "the game window took input under the sub-account window";
    ASSERT_NE(second, nullptr) << "no game window for the sub-account";
    EXPECT_EQ(second->GetLoginCookie(), alt->cookies);
    EXPECT_TRUE(IsWindowEnabled(window->GetHWND()));
    EXPECT_TRUE(IsZoomed(window->GetHWND()));
    EXPECT_TRUE(login.FindAccountUrl(L"alt@vesk.test", PlayPage("12").c_str()));
}

// The hidden clear-cache button, made visible as a build that shows it would: the cleaner starts only once
// confirmed, from the program folder, and only a started cleaner asks the main window to close.
TEST_F(GameWindowTest, ClearingTheCacheStartsTheCleanerAndOnlyThenClosesTheMainWindow) {
    CMessageBoxFacade boxes{&root};
    root.SetModule(ModuleNumber::kMessageBoxFacade, &boxes);
    // The main window counts the requests to close, and a marker posted after the click: what the click
    // posted to it has arrived once the marker has.
    constexpr UINT kMarker = WM_USER + 77;
    int closes = 0;
    int markers = 0;
    host.Window().onMessage = [&](UINT message, WPARAM, LPARAM, BOOL& handled) -> LRESULT {
        if (message == WM_CLOSE || message == kMarker) {
            ++(message == WM_CLOSE ? closes : markers);
            handled = TRUE;
        }
        return 0;
    };
    const std::filesystem::path cleaner = ProgramFolder() / "VeskClearCache";
    const std::filesystem::path record = folder.Path() + "/cleaner-args";
    struct Case {
        const char* what;
        const wchar_t* answer;  // the clear-cache window's button
        bool cleanerThere;
        bool started;
    };
    const Case cases[] = {
        {"confirmed", L"cleanbtn", true, true},
        {"cancelled", L"closebtn", true, false},
        {"confirmed without a cleaner", L"cleanbtn", false, false},
    };
    CefRefPtr<GameWindow> window = Open("12");
    ASSERT_NE(window, nullptr);
    DuiLib::CControlUI* button =
        DuiLib::CPaintManagerUI::FromWindow(window->GetHWND())->FindControl(L"clearcachebtn");
    ASSERT_NE(button, nullptr);
    button->SetVisible(true);
    for (const Case& c : cases) {
        std::error_code ignored;
        std::filesystem::remove(record, ignored);
        std::filesystem::remove(cleaner, ignored);
        if (c.cleanerThere) {
            testsupport::WriteBytes(cleaner, "#!/bin/sh\necho \"$@\" > '" + record.string() + ".part'\nmv '" +
                                                 record.string() + ".part' '" + record.string() + "'\n");
            std::filesystem::permissions(cleaner, std::filesystem::perms::owner_all);
        }
        const int closesBefore = closes;
        std::atomic<bool> answered{false};
        std::thread person([&] {
            if (const HWND box = AwaitModal(L"CClearAcheWindow")) {
                answered = Automation::Click(box, c.answer);
            }
        });
        // Returns once the clear-cache window's loop has ended.
        EXPECT_TRUE(Automation::Click(window->GetHWND(), L"clearcachebtn")) << c.what;
        person.join();
        EXPECT_TRUE(answered) << c.what << ": no clear-cache window";
        const int markersBefore = markers;
        PostMessageW(host.Handle(), kMarker, 0, 0);
        EXPECT_TRUE(LoopUntil([&] { return markers > markersBefore; })) << c.what;
        EXPECT_EQ(closes, closesBefore + (c.started ? 1 : 0)) << c.what;
        if (c.started) {
            EXPECT_TRUE(testsupport::Eventually([&] { return std::filesystem::exists(record); },
                                                std::chrono::seconds(30)))
                << c.what << ": the cleaner did not start";
            EXPECT_EQ(testsupport::ReadBytes(record), "TolvaneClient\n") << c.what;
        } else {
            EXPECT_FALSE(std::filesystem::exists(record)) << c.what;
        }
        EXPECT_TRUE(IsWindow(window->GetHWND())) << c.what;
    }
    std::error_code ignored;
    std::filesystem::remove(cleaner, ignored);
    host.Window().onMessage = nullptr;
    root.SetModule(ModuleNumber::kMessageBoxFacade, nullptr);
}

}  // namespace
