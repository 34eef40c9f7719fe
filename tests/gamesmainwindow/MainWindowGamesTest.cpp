// The main window's part in playing a client game, without a desktop: the launch rules over a stored login
// model and the installed record, every action a running game sends through the bridge, the user_info
// answer, and what the log keeps of them. The web service, the game bridge and the user's boxes are stood in
// for by the window's seams; the game manager, the records file and the client configuration are real.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/app/GamesMainFacade.h"
#include "client/browsermanager/WebTabBar.h"
#include "client/gamesmainwindow/MainWindowMessages.h"
#include "client/requests/GetGameLoginInfoThread.h"
#include "client/requests/GetPayTokenThread.h"
#include "client/requests/LogintReportThread.h"
#include "messagebox/MessageBoxFacade.h"
#include "platform/duilib/Automation.h"
#include "platform/winapi/CodePage.h"
#include "tests/duilib/DuiTestSupport.h"
#include "tests/gamesmainwindow/MainWindowTestSupport.h"
#include "tests/support/LogLines.h"
#include "usersmanager/ClientConfigManager.h"
#include "usersmanager/LanguageManager.h"
#include "utilitylib/Logger.h"
#include "utilitylib/VeskDownConfigUtils.h"
#include "utilitylib/VeskGameManager.h"

using namespace DuiLib;
using namespace mainwindowtest;
using duitest::Pump;

namespace {

namespace fs = std::filesystem;

// The game that most cases install, select and send actions for, a second game that is listed
// beside it but never installed, and the version code written into the installed record. Launch
// cases set the service's version from kInstalledVersion: equal means start, and kInstalledVersion
// + 1 (6 over 5) is the newer-version case.
constexpr int kGameId = 1004;
constexpr int kOtherGameId = 1005;
constexpr int kInstalledVersion = 5;

// A main window whose launch and action seams record what they were asked ("event 1004 5 game_open",
// "deliver ID TEXT", "box id_...").
class GamesWindow : public RecordingMainWindow {
public:
    using Browser::CMainWindow::Text;
    using RecordingMainWindow::RecordingMainWindow;

    // The boxes are the message box module's, answered by the test, instead of recorded.
    bool realBoxes = false;
    // DeliverToGame throws something that is not a std::exception.
    bool deliverThrows = false;

protected:
    // Each seam appends one line of space-separated words and reaches no service, so a test
    // compares the whole list in the order the window made the calls.
    void RequestGameLoginInfo(int gameId) override {
        calls.push_back("login-info " + std::to_string(gameId));
    }
    // versionCode is whatever the window passes: the cases expect 5 for the installed game 1004
    // and -1 for game 1005, which has no installed record.
    void SendGameEvent(int gameId, int versionCode, const std::string& action) override {
        calls.push_back("event " + std::to_string(gameId) + " " + std::to_string(versionCode) + " " + action);
    }
    void SendGameLoginReport(const GameLoginReportInfo& report) override {
        calls.push_back("login-report " + report.gameId + " " + report.serverId);
    }
    // Fields are joined by single spaces, so empty ones leave runs of spaces. For example, a pay
    // for 1005 with only goods_id records "pay 1005 gem_5    en 0 0 -1": four spaces from the
    // empty role, roleid and extraInfo, then lang, is_sub, type and versionCode.
    void StartPayTokenRequest(const PayRequestInfo& request) override {
        calls.push_back("pay " + std::to_string(request.game_id) + " " + Utf8(request.goods_id) + " " +
                        Utf8(request.role) + " " + Utf8(request.roleid) + " " + Utf8(request.extraInfo) +
                        " " + Utf8(request.lang) + " " + std::to_string(request.is_sub) + " " +
                        std::to_string(request.type) + " " + std::to_string(request.versionCode));
    }
    void SendOnlinePointTaskReport(int gameId) override {
        calls.push_back("online-point " + std::to_string(gameId));
    }
    // The call is recorded before the throw, so a test sees the delivery attempt even when it
    // fails. The thrown value is an int, not a std::exception.
    bool DeliverToGame(const std::string& actionId, const std::string& text) override {
        calls.push_back("deliver " + actionId + " " + text);
        if (deliverThrows) {
            throw 42;
        }
        return true;
    }
    // Every box is recorded by its text id. Only with realBoxes does the base class show a real
    // box; otherwise the box counts as closed without being shown.
    MessageBoxResult ShowWarningBox(const wchar_t* textId) override {
        calls.push_back("box " + Utf8(textId));
        return realBoxes ? Browser::CMainWindow::ShowWarningBox(textId) : MESSAGEBOX_RESULT_CLOSED;
    }
    // operation is 1 in the case where the game starts and 0 in the case where a taken-down game
    // is removed.
    void UpdateUserGameList(const std::wstring& gameId, int operation) override {
        calls.push_back("user-game-list " + Utf8(gameId) + " " + std::to_string(operation));
    }
};

// How the installed game's program is.
enum class Program { kRuns, kMissing, kNotExecutable };

// Each test gets a real games facade registered in the root, one GamesWindow on the client tab,
// and an installed-records file that is empty at the start and end of the test.
class MainWindowGamesTest : public ::testing::Test {
protected:
    // The skin path and language are set before Init, so the window builds from the skin folder
    // with English texts. The facade is registered before the window exists and unregistered only
    // after it is gone.
    void SetUp() override {
        CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        LanguageManager::GetInstance().ResetLanguage("en");
        ASSERT_TRUE(m_modules.usersReady);
        m_modules.root.SetModule(ModuleNumber::kGamesMainFacade, &m_games);
        m_window = new GamesWindow(&m_modules.root);
        CefBrowserSettings settings;
        m_window->Init(&m_delegate, RECT{0, 0, 1650, 950}, settings, L"about:blank");
        ASSERT_NE(m_window->GetHWND(), nullptr);
        // Stops the window's click-maximize timer, so it cannot fire while a test pumps messages.
        KillTimer(m_window->GetHWND(), Browser::TIMER_CLICK_MAXIMIZE);
        m_window->GetTabBar()->SelectTab(1);  // the client tab, where the game library is
        Pump();
        // Empties the installed records so none from an earlier run is seen. Clearing calls
        // afterwards keeps the set-up's own seam calls out of every comparison.
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
        m_window->calls.clear();
    }

    // For both games this ends the process, closes the game, marks it not running and stores a
    // login model that has only its id set. That overwrites whatever answer a test stored, so the
    // next test starts with none.
    void TearDown() override {
        VeskGameManager& manager = VeskGameManager::getInstance();
        for (int gameId : {kGameId, kOtherGameId}) {
            manager.TerminateGameProcess(gameId);
            manager.CloseGame(gameId);
            manager.SetGameRunState(gameId, GameRunStateNotRunning);
            GameLoginVeskInfoModel none;
            none.gameId = gameId;
            manager.UpdateGameLoginVeskInfoModel(none);
        }
        EXPECT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
        // DestroyWindow is called only while the handle is still a window. The Pump after it
        // handles the destroy messages before the reference is dropped and the facade is
        // unregistered.
        if (m_window && IsWindow(m_window->GetHWND())) {
            DestroyWindow(m_window->GetHWND());
        }
        Pump();
        m_window = nullptr;
        m_modules.root.SetModule(ModuleNumber::kGamesMainFacade, nullptr);
    }

    // The game installed at `installedVersion` with its program as `program` says.
    void Install(int gameId, int installedVersion, Program program) {
        // The folder lies under the modules' temporary folder, named "Game N" like the record's
        // game_name.
        const std::string name = "Game " + std::to_string(gameId);
        const fs::path folder = fs::path(m_modules.folder.Path()) / "Tolvane" / name;
        fs::create_directories(folder);
        // Any program from an earlier Install is removed first, so kMissing really leaves none.
        // fs::remove returns false without error when there is no file.
        fs::remove(folder / "game");
        if (program != Program::kMissing) {
            // A shell script that exits 0. kRuns gives the owner read, write and execute, so it
            // starts. kNotExecutable leaves read only, so starting it fails: the "start failed"
            // case.
            testsupport::WriteBytes(folder / "game", "#!/bin/sh\nexit 0\n");
            fs::permissions(folder / "game",
                            program == Program::kRuns ? fs::perms::owner_all : fs::perms::owner_read,
                            fs::perm_options::replace);
        }
        AllGameConfigInfoModel record;
        record.game_id = gameId;
        record.game_name = name;
        record.user_select_path = m_modules.folder.Path() + "/";
        record.game_folder = record.user_select_path + "Tolvane\\" + name;
        record.local_path = record.game_folder + "\\game";
        record.state = 5;
        record.version_code = installedVersion;
        record.version = "1.0." + std::to_string(installedVersion);
        // Any record of the same game is replaced and the others are kept, so installing again
        // leaves one record per game. The missing-program step later reinstalls 1004 at version 8
        // this way.
        std::vector<AllGameConfigInfoModel> records = VeskGameManager::getInstance().GetAllGameConfigArray();
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const AllGameConfigInfoModel& r) { return r.game_id == gameId; }),
                      records.end());
        records.push_back(record);
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel(records));
    }

    // The web service's answer to the game login information request, as the request stores it.
    static void StoreLoginModel(int gameId, int gameStatus, int userStatus, int versionCode) {
        GameLoginVeskInfoModel model;
        model.gameId = gameId;
        model.gameStatus = gameStatus;
        model.userStatus = userStatus;
        model.versionCode = versionCode;
        model.version = "2.0." + std::to_string(versionCode);
        model.url = "https://www.site.example.test/packages/game-" + std::to_string(versionCode);
        VeskGameManager::getInstance().UpdateGameLoginVeskInfoModel(model);
    }

    // The detail keeps "1.0.N" and an address ending in "old", which cannot be mistaken for the
    // service's "2.0.N" and "game-N" after an update. MergeGameDetail runs inside the facade's own
    // access to the list.
    void AddDetail(int gameId, int versionCode) {
        GameDetail detail;
        detail.status = 1;
        detail.gameId = std::to_string(gameId);
        detail.gameName = "Game " + detail.gameId;
        detail.version = "1.0." + std::to_string(versionCode);
        detail.versionCode = versionCode;
        detail.url = "https://www.site.example.test/packages/old";
        m_games.UseGameDetailList([&](GameDetailList& list) { MergeGameDetail(list, detail); });
    }

    // Returns the first detail whose id string matches, or a default GameDetail when the game has
    // none.
    GameDetail DetailOf(int gameId) {
        return m_games.UseGameDetailList([&](GameDetailList& list) {
            for (const GameDetail& detail : list) {
                if (detail.gameId == std::to_string(gameId)) {
                    return detail;
                }
            }
            return GameDetail{};
        });
    }

    CControlUI* Find(const wchar_t* name) { return m_window->PaintManager().FindControl(name); }

    // A missing control gives "(no control)", which shows in the failure message instead of
    // dereferencing null.
    std::wstring TextOf(const wchar_t* name) {
        CControlUI* control = Find(name);
        return control ? std::wstring(control->GetText().GetData()) : L"(no control)";
    }

    // The panel as it shows the game, which can be started.
    void ShowStartable() {
        // An ASSERT in this void helper returns only from the helper; the test goes on and must
        // rely on the failure already recorded.
        ASSERT_NE(Find(L"game_btn"), nullptr);
        ASSERT_NE(Find(L"close_current_game_btn"), nullptr);
        ASSERT_NE(Find(L"detail_name_label"), nullptr);
        // Tagging the name label and the button with the id makes the panel show game 1004 as
        // selected and startable: start text, button enabled, close button hidden. That is the
        // state the launch rules change.
        Find(L"detail_name_label")->SetTag(kGameId);
        Find(L"game_btn")->SetTag(kGameId);
        Find(L"game_btn")->SetText(GamesWindow::Text(L"id_start_game").c_str());
        Find(L"game_btn")->SetEnabled(true);
        Find(L"close_current_game_btn")->SetVisible(false);
    }

    // Sends the message as the bridge does: from a thread of its own that waits in SendMessage while this
    // (the window's) thread handles it in its loop.
    void SendFromBridge(UINT message, WPARAM wParam, LPARAM lParam) {
        // SendMessageW from another thread blocks until the window's thread handles the message,
        // and that thread does so only while it pumps. This loop therefore pumps until the sender
        // returns; without it, join would wait forever. After 30 seconds the loop stops pumping,
        // but join still waits for the sender.
        std::atomic<bool> done{false};
        std::thread bridge([&] {
            SendMessageW(m_window->GetHWND(), message, wParam, lParam);
            done.store(true);
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done.load() && std::chrono::steady_clock::now() < deadline) {
            MSG msg;
            if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                // Messages pass through duilib's TranslateMessage first, as in the window's own
                // loop; only those it does not take are dispatched.
                if (!CPaintManagerUI::TranslateMessage(&msg)) {
                    DispatchMessageW(&msg);
                }
            } else {
                std::this_thread::yield();
            }
        }
        bridge.join();
    }

    // Both pointers stay valid because SendMessage returns only after the window has handled the
    // action. The JSON is passed as given, including a trailing newline or an empty string.
    void Act(const std::string& action, const char* json) {
        SendFromBridge(WM_GAME_ACTION, reinterpret_cast<WPARAM>(action.c_str()),
                       reinterpret_cast<LPARAM>(json));
    }

    Modules m_modules;
    CGamesMainFacade m_games{&m_modules.root};
    RecordingDelegate m_delegate;
    CefRefPtr<GamesWindow> m_window;
};

// Each case starts from empty records and LastGameId "7". It then installs and lists the game,
// stores the service's answer and shows the panel as startable, and posts WM_GAME_LOGIN_INFO_READY
// with lParam 0. The checks cover the seam calls, the button, the run state, the record, the panel
// item and the last game.
TEST_F(MainWindowGamesTest, EachLaunchRuleShowsItsBoxAndOutcome) {
    struct Case {
        const char* what;
        int gameStatus;
        int userStatus;
        int serviceVersion;
        Program program;
        std::vector<std::string> calls;
        const wchar_t* buttonId;
        bool running;
        bool installed;
    };
    // clang-format off
    const Case cases[] = {
        // The panel settles its selection once the game has left it: the button is the panel's then.
        {"taken down", 3, 0, kInstalledVersion, Program::kRuns,
         {"box id_game_taken_down_tips_will_remove", "user-game-list 1004 0"}, nullptr, false, false},
        {"blocked", 1, 1, kInstalledVersion, Program::kRuns,
         {"box id_account_block_tips"}, L"id_start_game", false, true},
        {"newer version", 1, 0, kInstalledVersion + 1, Program::kRuns,
         {"box id_new_version_upgrade_tips"}, L"id_update", false, true},
        {"same version starts", 1, 0, kInstalledVersion, Program::kRuns,
         {"event 1004 5 game_open", "user-game-list 1004 1"}, L"id_running", true, true},
        {"program gone", 1, 0, kInstalledVersion, Program::kMissing,
         {"box id_game_deleted_tips"}, L"id_install", false, true},
        {"start failed", 1, 0, kInstalledVersion, Program::kNotExecutable,
         {"box id_start_game_failed_tips"}, L"id_start_game", false, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
        // LastGameId starts at "7", so the starting case shows it changed to "1004" (with
        // LastGameType "Client") and every other case shows it left alone.
        ClientConfigManager::GetInstance().SaveConfig(std::wstring(L"LastGameId"), std::wstring(L"7"));
        Install(kGameId, kInstalledVersion, c.program);
        m_window->CreateGameItem(kGameId, L"Game 1004", L"");
        StoreLoginModel(kGameId, c.gameStatus, c.userStatus, c.serviceVersion);
        ShowStartable();
        m_window->calls.clear();

        PostMessageW(m_window->GetHWND(), WM_GAME_LOGIN_INFO_READY, kGameId, 0);
        Pump();

        EXPECT_EQ(m_window->calls, c.calls);
        // The taken-down case has no buttonId: its game leaves the panel, so the button is not
        // checked.
        if (c.buttonId) {
            EXPECT_EQ(TextOf(L"game_btn"), GamesWindow::Text(c.buttonId));
            EXPECT_EQ(Find(L"game_btn")->IsEnabled(), !c.running);
            EXPECT_EQ(Find(L"close_current_game_btn")->IsVisible(), c.running);
        }
        EXPECT_EQ(VeskGameManager::getInstance().GetGameRunState(kGameId) == GameRunStateRunning, c.running);
        EXPECT_EQ(VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(kGameId).game_id == kGameId,
                  c.installed);
        EXPECT_EQ(m_window->FindGameItem(kGameId) != nullptr, c.installed);
        EXPECT_EQ(ClientConfigManager::GetInstance().ReadConfig(L"LastGameId", L""),
                  c.running ? L"1004" : L"7");
        if (c.running) {
            EXPECT_EQ(ClientConfigManager::GetInstance().ReadConfig(L"LastGameType", L""), L"Client");
        }
        // Ending the process, the run state and the panel item keeps each case from seeing the one
        // before.
        VeskGameManager::getInstance().TerminateGameProcess(kGameId);
        VeskGameManager::getInstance().SetGameRunState(kGameId, GameRunStateNotRunning);
        m_window->RemoveGameFromPanel(kGameId);
    }
}

// No answer to play by (the service refused, "server busy" or "not logged in", or did not answer): whatever
// an earlier answer left stored, the game is not started, nor taken for taken down; a box says it could not
// be started, and the game keeps its files, its record and its place in My Games.
TEST_F(MainWindowGamesTest, WithoutAnAnswerTheGameIsNeitherStartedNorRemoved) {
    // What an earlier answer left: taken down, blocked, a newer version, or one to start by.
    const struct {
        const char* what;
        int gameStatus;
        int userStatus;
        int serviceVersion;
    } earlier[] = {{"taken down", 3, 0, kInstalledVersion},
                   {"blocked", 1, 1, kInstalledVersion},
                   {"newer version", 1, 0, kInstalledVersion + 1},
                   {"startable", 1, 0, kInstalledVersion}};
    // Each earlier answer is stored over the last one. The game item is created only when missing,
    // because each case expects it to stay in the panel.
    for (const auto& c : earlier) {
        SCOPED_TRACE(c.what);
        Install(kGameId, kInstalledVersion, Program::kRuns);
        if (!m_window->FindGameItem(kGameId)) {
            m_window->CreateGameItem(kGameId, L"Game 1004", L"");
        }
        StoreLoginModel(kGameId, c.gameStatus, c.userStatus, c.serviceVersion);
        ShowStartable();
        m_window->calls.clear();

        // lParam kNotAnswered marks the message as carrying no answer, so the stored model is only
        // what an earlier answer left.
        PostMessageW(m_window->GetHWND(), WM_GAME_LOGIN_INFO_READY, kGameId,
                     GetGameLoginInfoThread::kNotAnswered);
        Pump();

        EXPECT_EQ(m_window->calls, std::vector<std::string>{"box id_start_game_failed_tips"});
        EXPECT_EQ(TextOf(L"game_btn"), GamesWindow::Text(L"id_start_game"));
        EXPECT_TRUE(Find(L"game_btn")->IsEnabled());
        EXPECT_NE(VeskGameManager::getInstance().GetGameRunState(kGameId), GameRunStateRunning);
        EXPECT_EQ(VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(kGameId).state, 5);
        EXPECT_TRUE(fs::exists(fs::path(m_modules.folder.Path()) / "Tolvane" / "Game 1004" / "game"));
        EXPECT_NE(m_window->FindGameItem(kGameId), nullptr);
    }
}

// The detail starts at code 5, "1.0.5" and the "old" address. A service answer of code 7 must
// bring in code 7, "2.0.7" and ".../game-7", and the version label must show "2.0.7".
TEST_F(MainWindowGamesTest, ANewerVersionOrAMissingProgramTakesTheServicesVersionIntoTheDetails) {
    Install(kGameId, kInstalledVersion, Program::kRuns);
    AddDetail(kGameId, kInstalledVersion);
    StoreLoginModel(kGameId, 1, 0, kInstalledVersion + 2);
    ShowStartable();
    PostMessageW(m_window->GetHWND(), WM_GAME_LOGIN_INFO_READY, kGameId, 0);
    Pump();
    GameDetail detail = DetailOf(kGameId);
    EXPECT_EQ(detail.versionCode, kInstalledVersion + 2);
    EXPECT_EQ(detail.version, "2.0.7");
    EXPECT_EQ(detail.url, "https://www.site.example.test/packages/game-7");
    EXPECT_EQ(TextOf(L"detail_version_label"), L"2.0.7");

    // An empty address from the service keeps the known one; a missing program takes only the version code.
    GameLoginVeskInfoModel model = VeskGameManager::getInstance().GetVeskLoginModelFromGameid(kGameId);
    // The stored model now has an empty address and code 8. After the message the detail's address
    // is still ".../game-7".
    model.url.clear();
    model.versionCode = kInstalledVersion + 3;
    VeskGameManager::getInstance().UpdateGameLoginVeskInfoModel(model);
    PostMessageW(m_window->GetHWND(), WM_GAME_LOGIN_INFO_READY, kGameId, 0);
    Pump();
    EXPECT_EQ(DetailOf(kGameId).url, "https://www.site.example.test/packages/game-7");

    // The game is reinstalled at code 8 with no program, and the service now says code 8 and
    // "9.9.9". The detail takes code 8 but keeps version "2.0.7".
    Install(kGameId, kInstalledVersion + 3, Program::kMissing);
    model.versionCode = kInstalledVersion + 3;
    model.version = "9.9.9";
    VeskGameManager::getInstance().UpdateGameLoginVeskInfoModel(model);
    m_window->calls.clear();
    // The uninstall button is made visible first, so the check below sees the window hide it.
    ASSERT_NE(Find(L"unistall_game_btn"), nullptr);
    Find(L"unistall_game_btn")->SetVisible(true);
    PostMessageW(m_window->GetHWND(), WM_GAME_LOGIN_INFO_READY, kGameId, 0);
    Pump();
    EXPECT_EQ(m_window->calls, std::vector<std::string>{"box id_game_deleted_tips"});
    // The game is to be installed again: nothing is left to uninstall.
    EXPECT_EQ(TextOf(L"game_btn"), L"Install");
    EXPECT_FALSE(Find(L"unistall_game_btn")->IsVisible());
    detail = DetailOf(kGameId);
    EXPECT_EQ(detail.versionCode, kInstalledVersion + 3);
    EXPECT_EQ(detail.version, "2.0.7") << "a missing program changes the version code only";
}

// Uses the real message box module. SendMessageW on the window's own thread calls the window
// procedure directly, so it returns only after the box's modal loop has ended. The closed box must
// still lead to the record, the program and the panel item being removed.
TEST_F(MainWindowGamesTest, ATakenDownGameIsUninstalledEvenWhenTheUserClosesTheBox) {
    CMessageBoxFacade boxes(&m_modules.root);
    m_modules.root.SetModule(ModuleNumber::kMessageBoxFacade, &boxes);
    m_window->realBoxes = true;
    Install(kGameId, kInstalledVersion, Program::kRuns);
    m_window->CreateGameItem(kGameId, L"Game 1004", L"");
    StoreLoginModel(kGameId, 3, 0, kInstalledVersion);

    // Runs the box's modal loop until the user closed it.
    const std::wstring shown = CloseMessageBoxOnceShown("game-taken-down-box.png", [this] {
        SendMessageW(m_window->GetHWND(), WM_GAME_LOGIN_INFO_READY, kGameId, 0);
    });
    EXPECT_NE(shown.find(GamesWindow::Text(L"id_game_taken_down_tips_will_remove")), std::wstring::npos)
        << Utf8(shown);
    EXPECT_NE(shown.find(GamesWindow::Text(L"id_note")), std::wstring::npos) << Utf8(shown);
    // The record lookup gives game_id -1 here, which the test takes to mean the game has no
    // installed record left.
    EXPECT_EQ(VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(kGameId).game_id, -1);
    EXPECT_FALSE(fs::exists(fs::path(m_modules.folder.Path()) / "Tolvane" / "Game 1004" / "game"));
    EXPECT_EQ(m_window->FindGameItem(kGameId), nullptr);
    m_modules.root.SetModule(ModuleNumber::kMessageBoxFacade, nullptr);
}

// The game's payment got no payment page (refused, no reply, a broken one): the player, who asked for it in
// the game, is told in a box over the main window instead of being left waiting.
TEST_F(MainWindowGamesTest, APaymentWithoutAPaymentPageShowsItsFailureInABox) {
    CMessageBoxFacade boxes(&m_modules.root);
    m_modules.root.SetModule(ModuleNumber::kMessageBoxFacade, &boxes);
    m_window->realBoxes = true;
    // The failure is posted and pumped inside the helper, so the box opens while the helper waits
    // for it. Exactly one box is recorded, and its shown text holds the payment message and the
    // note title.
    const std::wstring shown = CloseMessageBoxOnceShown("payment-failed-box.png", [this] {
        PostMessageW(m_window->GetHWND(), WM_PAY_TOKEN_FAILED, 0, 0);
        Pump();
    });
    EXPECT_EQ(m_window->calls, std::vector<std::string>{"box id_payment_failed_tips"});
    EXPECT_NE(shown.find(L"The payment could not be started."), std::wstring::npos) << Utf8(shown);
    EXPECT_NE(shown.find(GamesWindow::Text(L"id_note")), std::wstring::npos) << Utf8(shown);
    m_modules.root.SetModule(ModuleNumber::kMessageBoxFacade, nullptr);
}

// Each answer is compared as exact text: a single JSON line ending in a newline, with keys in
// sorted order. An object or null cookie gives empty strings for missing members. A cookie that is
// not JSON, is empty, is an array, or has a non-text member gives the code 106 answer instead.
TEST_F(MainWindowGamesTest, UserInfoIsAnsweredFromTheLoginCookieOrWithCode106) {
    struct Case {
        const char* what;
        std::wstring cookie;
        std::string answer;
    };
    const std::string code106 =
        "{\"code\":106,\"msg\":\"User cookie error\",\"return_action\":\"user_info\"}\n";
    const Case cases[] = {
        {"a user's cookie",
         LR"({"vesk_uid":"100001","vesk_name":"Demo \"Player\" 玩家","vesk_user_img":"https://img.example.test/a.png","vesk_auth":"x"})",
         "{\"data\":{\"game_id\":1004,\"nickname\":\"Demo \\\"Player\\\" 玩家\",\"picture\":"
         "\"https://img.example.test/a.png\",\"platform_level\":3,\"uid\":\"100001\",\"vip\":\"VIP2\"},"
         "\"return_action\":\"user_info\"}\n"},
        {"an empty object", L"{}",
         "{\"data\":{\"game_id\":1004,\"nickname\":\"\",\"picture\":\"\",\"platform_level\":3,\"uid\":\"\","
         "\"vip\":\"VIP2\"},\"return_action\":\"user_info\"}\n"},
        {"null", L"null",
         "{\"data\":{\"game_id\":1004,\"nickname\":\"\",\"picture\":\"\",\"platform_level\":3,\"uid\":\"\","
         "\"vip\":\"VIP2\"},\"return_action\":\"user_info\"}\n"},
        {"not JSON", L"vesk_uid=100001", code106},
        {"no login yet", L"", code106},
        {"an array", L"[\"100001\"]", code106},
        {"a member that is no text", LR"({"vesk_uid":100001})", code106},
    };
    // platform_level 3 and vip "VIP2" come from the login module's level info, not from the
    // cookie. game_id comes from the action.
    m_modules.login.SetLevelInfo(3, "VIP2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _RESULTDATA data;
        data.uid = kUserId;
        data.cookies = c.cookie;
        m_modules.login.SetLoginSuccessResult(true, &data);
        m_window->calls.clear();
        Act("user_info", "{\"action_id\":\"a1b2\",\"game_id\":1004}\n");
        EXPECT_EQ(m_window->calls, std::vector<std::string>{"deliver a1b2 " + c.answer});
    }

    // The name the user information request brought into the login cookie is the next answer's, as its
    // UTF-8 bytes.
    _RESULTDATA data;
    data.uid = kUserId;
    data.cookies = LR"({"vesk_uid":"100002","vesk_name":"Old"})";
    m_modules.login.SetLoginSuccessResult(true, &data);
    Act("user_info", "{\"action_id\":\"a1b2\",\"game_id\":1004}\n");
    m_modules.login.UpdateCookieValue(L"vesk_name", L"测试玩家");
    m_window->calls.clear();
    Act("user_info", "{\"action_id\":\"a1b2\",\"game_id\":1004}\n");
    EXPECT_EQ(m_window->calls,
              std::vector<std::string>{
                  "deliver a1b2 {\"data\":{\"game_id\":1004,\"nickname\":\"测试玩家\",\"picture\":"
                  "\"\",\"platform_level\":3,\"uid\":\"100002\",\"vip\":\"VIP2\"},"
                  "\"return_action\":\"user_info\"}\n"});
}

// Game 1004 is installed at version 5 and marked running. The auth holds +, /, = and &, so the
// support case shows it percent-encoded (%2B, %2F, %3D, %26) in the login address, with the
// support page's address encoded as to_url. Wrong member types, a wrong-case or unknown action,
// and broken or non-object JSON must record nothing.
TEST_F(MainWindowGamesTest, EveryActionReachesWhatItStartsAndBrokenOrUnknownOnesNothing) {
    Install(kGameId, kInstalledVersion, Program::kRuns);
    VeskGameManager::getInstance().SetGameRunState(kGameId, GameRunStateRunning);
    _RESULTDATA data;
    data.uid = kUserId;
    data.auth = L"AUTH+1/2=&x";
    data.cookies = LR"({"vesk_uid":"100001"})";
    m_modules.login.SetLoginSuccessResult(true, &data);
    const std::string site = "https://www.site.example.test";
    struct Case {
        const char* action;
        const char* json;
        std::vector<std::string> calls;
    };
    // In the login_report cases, an empty or missing server_id reports "1", and login_status 1
    // sends nothing. close_game records no seam call but ends 1004's run, which is checked after
    // the loop.
    const Case cases[] = {
        {"init", R"({"game_id":1004})", {"event 1004 5 game_login_init"}},
        {"init", R"({"game_id":1005})", {"event 1005 -1 game_login_init"}},
        {"open_window",
         R"({"game_id":1004,"url":"https://www.example.com/a?b=1"})",
         {"common-window https://www.example.com/a?b=1"}},
        {"pay",
         R"({"extraInfo":"x","game_id":1004,"goods_id":"gem_5","is_sub":1,"lang":"fr","role":"Knight 骑士","roleid":"77","type":2})",
         {"pay 1004 gem_5 Knight 骑士 77 x en 1 2 5"}},
        {"pay", R"({"game_id":1005,"goods_id":"gem_5"})", {"pay 1005 gem_5    en 0 0 -1"}},
        {"login_report",
         R"({"game_id":1004,"login_status":0,"server_id":""})",
         {"event 1004 5 game_login", "login-report 1004 1"}},
        {"login_report",
         R"({"game_id":1004,"login_status":0})",
         {"event 1004 5 game_login", "login-report 1004 1"}},
        {"login_report",
         R"({"game_id":1004,"login_status":0,"server_id":"s-9"})",
         {"event 1004 5 game_login", "login-report 1004 s-9"}},
        {"login_report", R"({"game_id":1004,"login_status":1,"server_id":"s-9"})", {}},
        {"support",
         R"({"game_id":1004,"language":"en","role_id":"1001","role_name":"Knight"})",
         {"common-window " + site + "/?ct=user&ac=clientLogin&auth=AUTH%2B1%2F2%3D%26x&to_url=" +
          "https%3A%2F%2Fwww.site.example.test%2Fsupport%2F%3Fac%3Dlists%26type%3D2"}},
        {"restart_game", R"({"game_id":1004})", {"login-info 1004"}},
        {"close_game", R"({"game_id":1004})", {}},
        {"passive_close_game", "null", {}},
        {"dance", R"({"game_id":1004})", {}},
        {"Init", R"({"game_id":1004})", {}},
        {"init", "{\"game_id\":", {}},
        {"init", "", {}},
        {"init", "[1004]", {}},
        {"init", "1004", {}},
        {"init", R"({"game_id":"1004"})", {}},
        {"open_window", R"({"url":5})", {}},
        {"login_report", R"({"game_id":1004,"login_status":0,"server_id":7})", {}},
        {"user_info", R"({"action_id":{},"game_id":1004})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.json);
        m_window->calls.clear();
        Act(c.action, c.json);
        EXPECT_EQ(m_window->calls, c.calls);
    }
    EXPECT_EQ(VeskGameManager::getInstance().GetGameRunState(kGameId), GameRunStateNotRunning);

    m_window->calls.clear();
    // The game id travels as wParam and reaches the online-point seam.
    SendFromBridge(WM_ONLINE_POINT_TASK, kGameId, 0);
    EXPECT_EQ(m_window->calls, std::vector<std::string>{"online-point 1004"});
}

// Both games run, and 1004 is the selected item with the button in running state. Closing 1005
// must end only 1005 and leave the button alone. Closing 1004 must free the button. Both close
// actions run the same round, and each round resets the run states and the button.
TEST_F(MainWindowGamesTest, AClosedGameFreesTheButtonOnlyWhenItIsTheSelectedOne) {
    CControlUI* selected = m_window->CreateGameItem(kGameId, L"Game 1004", L"");
    m_window->CreateGameItem(kOtherGameId, L"Game 1005", L"");
    ASSERT_NE(selected, nullptr);
    m_window->SelectGameItem(selected);
    for (const char* action : {"close_game", "passive_close_game"}) {
        SCOPED_TRACE(action);
        for (int gameId : {kGameId, kOtherGameId}) {
            VeskGameManager::getInstance().SetGameRunState(gameId, GameRunStateRunning);
        }
        Find(L"game_btn")->SetText(GamesWindow::Text(L"id_running").c_str());
        Find(L"game_btn")->SetEnabled(false);
        Find(L"close_current_game_btn")->SetVisible(true);

        Act(action, R"({"game_id":1005})");
        EXPECT_EQ(VeskGameManager::getInstance().GetGameRunState(kOtherGameId), GameRunStateNotRunning);
        EXPECT_EQ(VeskGameManager::getInstance().GetGameRunState(kGameId), GameRunStateRunning);
        EXPECT_EQ(TextOf(L"game_btn"), GamesWindow::Text(L"id_running"));
        EXPECT_FALSE(Find(L"game_btn")->IsEnabled());
        EXPECT_TRUE(Find(L"close_current_game_btn")->IsVisible());

        Act(action, R"({"game_id":1004})");
        EXPECT_EQ(VeskGameManager::getInstance().GetGameRunState(kGameId), GameRunStateNotRunning);
        EXPECT_EQ(TextOf(L"game_btn"), GamesWindow::Text(L"id_start_game"));
        EXPECT_TRUE(Find(L"game_btn")->IsEnabled());
        EXPECT_FALSE(Find(L"close_current_game_btn")->IsVisible());
    }
}

// The delivery throws an int. Act still returns, which shows the send came back, and only the
// delivery attempt is recorded. The next action must be served normally.
TEST_F(MainWindowGamesTest, NothingThrownInAnActionLeavesTheBridgesCall) {
    m_window->deliverThrows = true;
    Act("user_info", R"({"action_id":"a1","game_id":1004})");
    ASSERT_EQ(m_window->calls.size(), 1u);
    // The window goes on serving the next action.
    m_window->deliverThrows = false;
    m_window->calls.clear();
    Act("restart_game", R"({"game_id":1004})");
    EXPECT_EQ(m_window->calls, std::vector<std::string>{"login-info 1004"});
}

// The log is read at trace level and the old level is restored afterwards. The expected lines must
// appear, and none of the five marker values may be in any line. text-secret-5 is sent as a text
// game_id, the wrong type, so it produces the Json Error line.
TEST_F(MainWindowGamesTest, TheLogKeepsNoCookieAuthOrActionText) {
    _RESULTDATA data;
    data.uid = kUserId;
    data.auth = L"auth-secret-2";
    data.cookies = LR"({"vesk_uid":"100001","vesk_auth":"cookie-secret-1"})";
    m_modules.login.SetLoginSuccessResult(true, &data);
    testsupport::LogLines lines;
    const std::shared_ptr<spdlog::logger> logger = CLogger::get();
    const spdlog::level::level_enum level = logger->level();
    logger->set_level(spdlog::level::trace);

    Act("user_info", R"({"action_id":"a1","game_id":1004})");
    Act("support", R"({"game_id":1004,"role_name":"role-secret-3"})");
    Act("pay", R"({"game_id":1004,"role":"role-secret-3","goods_id":"gem"})");
    Act("open_window", R"({"url":"https://www.example.com/?token=url-secret-4"})");
    Act("init", R"({"game_id":"text-secret-5"})");

    logger->set_level(level);
    const std::string text = lines.Text();
    EXPECT_NE(text.find("User Info Cookie"), std::string::npos) << text;
    EXPECT_NE(text.find("Received action: pay"), std::string::npos) << text;
    EXPECT_NE(text.find("Game Action Message Error: Json Error"), std::string::npos) << text;
    for (const char* secret :
         {"cookie-secret-1", "auth-secret-2", "role-secret-3", "url-secret-4", "text-secret-5"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    }
}

}  // namespace
