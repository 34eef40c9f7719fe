// A client game played from the main window over the real game bridge: the sample game, unpacked from its
// package, is started by the window's launch, runs the steps its package carries (user_info, then a login
// report with an empty server id) and waits until the panel's close button asks it to close. The web
// service's side (the reports and requests the window starts) is recorded by the window's seams; the game
// manager, the bridge, the game and the window's handlers are the real ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/types.h>

#include "client/app/GamesMainFacade.h"
#include "client/browsermanager/WebTabBar.h"
#include "client/gamesmainwindow/MainWindow.h"
#include "client/gamesmainwindow/MainWindowMessages.h"
#include "client/requests/LogintReportThread.h"
#include "commlib/VeskServerManager.h"
#include "login/LoginFacade.h"
#include "platform/archive/ArchiveKit.h"
#include "platform/duilib/Automation.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "tests/support/FakeRootFacade.h"
#include "tests/support/TestFiles.h"
#include "usersmanager/LanguageManager.h"
#include "usersmanager/UsersFacade.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/VeskDownConfigUtils.h"
#include "utilitylib/VeskGameManager.h"

#ifndef VESK_SAMPLE_GAME_PACKAGE
#error "VESK_SAMPLE_GAME_PACKAGE is not defined: call vesk_use_game_packages(<test>)"
#endif

namespace {

namespace fs = std::filesystem;
using namespace DuiLib;

constexpr int kGameId = 1004;
constexpr wchar_t kUserId[] = L"100001";
constexpr wchar_t kUserName[] = L"Demo Player";
constexpr auto kLimit = std::chrono::seconds(30);

// The main window with the web service's side recorded: "event 1004 1 game_open", "login-report 1004 1".
class PlayWindow : public Browser::CMainWindow {
public:
    using CMainWindow::CMainWindow;
    using CMainWindow::Text;

    std::vector<std::string> calls;

    bool Called(const std::string& call) const {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

protected:
    void RequestClientGameList() override {}
    void RequestGameLoginInfo(int gameId) override {
        calls.push_back("login-info " + std::to_string(gameId));
    }
    void SendGameEvent(int gameId, int versionCode, const std::string& action) override {
        calls.push_back("event " + std::to_string(gameId) + " " + std::to_string(versionCode) + " " + action);
    }
    void SendGameLoginReport(const GameLoginReportInfo& report) override {
        calls.push_back("login-report " + report.gameId + " " + report.serverId);
    }
    void StartPayTokenRequest(const PayRequestInfo&) override { calls.push_back("pay"); }
    void SendOnlinePointTaskReport(int gameId) override {
        calls.push_back("online-point " + std::to_string(gameId));
    }
    MessageBoxResult ShowWarningBox(const wchar_t* textId) override {
        calls.push_back("box " + winapi::WideToUtf8(textId));
        return MESSAGEBOX_RESULT_CLOSED;
    }
    // The exit box, answered "Exit".
    CloseChoice AskCloseChoice() override {
        calls.push_back("exit box");
        return CloseChoice::kExit;
    }
    void SendExitLog(const std::wstring&, const std::wstring&) override { calls.push_back("exit log"); }
    void UpdateUserGameList(const std::wstring& gameId, int operation) override {
        calls.push_back("user-game-list " + winapi::WideToUtf8(gameId) + " " + std::to_string(operation));
    }
    // A restart's new client: the game's state at that moment is recorded with it.
    HINSTANCE StartProgram(const std::wstring& program, const std::wstring& arguments) override {
        const bool gameRuns = VeskGameManager::getInstance().IsGameRunning(kGameId);
        calls.push_back("start " + winapi::WideToUtf8(program.substr(program.find_last_of(L"\\/") + 1)) +
                        " " + winapi::WideToUtf8(arguments) + (gameRuns ? " (game running)" : ""));
        return reinterpret_cast<HINSTANCE>(42);
    }
};

class GameLaunchEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeploymentSettings::UseFile(winapi::FromNativePath(VESK_SAMPLE_GAME_SETTINGS));
        CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        LanguageManager::GetInstance().ResetLanguage("en");
        _RESULTDATA data;
        data.uid = kUserId;
        data.name = kUserName;
        data.auth = L"auth-of-the-demo-user";
        data.cookies =
            LR"({"vesk_uid":"100001","vesk_name":"Demo Player","vesk_user_img":"https://img.example.test/p.png"})";
        m_login.SetLoginSuccessResult(true, &data);
        m_login.SetLevelInfo(3, "VIP2");
        ASSERT_TRUE(m_users.UpdateUserSetting(kUserName, kUserId, L""));
        m_root.SetModule(ModuleNumber::kLoginFacade, &m_login);
        m_root.SetModule(ModuleNumber::kUsersFacade, &m_users);
        m_root.SetModule(ModuleNumber::kGamesMainFacade, &m_games);
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));

        m_window = new PlayWindow(&m_root);
        CefBrowserSettings settings;
        m_window->Init(&m_delegate, RECT{0, 0, 1650, 950}, settings, L"about:blank");
        ASSERT_NE(m_window->GetHWND(), nullptr);
        KillTimer(m_window->GetHWND(), Browser::TIMER_CLICK_MAXIMIZE);
        PumpUntil([] { return false; }, std::chrono::milliseconds(0));
    }

    void TearDown() override {
        VeskGameManager& manager = VeskGameManager::getInstance();
        manager.TerminateGameProcess(kGameId);
        manager.CloseGame(kGameId);
        manager.SetGameRunState(kGameId, GameRunStateNotRunning);
        GameLoginVeskInfoModel none;
        none.gameId = kGameId;
        manager.UpdateGameLoginVeskInfoModel(none);
        if (m_window && IsWindow(m_window->GetHWND())) {
            DestroyWindow(m_window->GetHWND());
        }
        PumpUntil([] { return false; }, std::chrono::milliseconds(0));
        m_window = nullptr;
        EXPECT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
        DeploymentSettings::UseFile(L"");
    }

    // Runs this (the window's) thread's messages until `done` holds or `limit` passed; whether it holds.
    static bool PumpUntil(const std::function<bool()>& done,
                          std::chrono::steady_clock::duration limit = kLimit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (!CPaintManagerUI::TranslateMessage(&msg)) {
                    DispatchMessageW(&msg);
                }
            }
            if (done() || std::chrono::steady_clock::now() >= deadline) {
                return done();
            }
            std::this_thread::yield();
        }
    }

    // The sample game unpacked from its package, as the client installs it; the game's output goes to
    // output.txt in its folder (a start script beside it is the record's program).
    void InstallFromPackage() {
        m_folder = fs::path(m_base.Path()) / "Tolvane" / "Sample Game";
        archivekit::CArchiveReader(std::string(VESK_SAMPLE_GAME_PACKAGE) + "sample-game.zip")
            .ExtractTo(m_folder.string());
        ASSERT_TRUE(fs::exists(m_folder / "sample-game.actions")) << "the package carries no steps";
        testsupport::WriteBytes(
            m_folder / "start-game",
            "#!/bin/sh\nexec \"$(dirname \"$0\")/sample-game\" \"$@\" > \"$(dirname \"$0\")/output.txt\"\n");
        fs::permissions(m_folder / "start-game", fs::perms::owner_all, fs::perm_options::add);
        AllGameConfigInfoModel record;
        record.game_id = kGameId;
        record.game_name = "Sample Game";
        record.user_select_path = m_base.Path() + "/";
        record.game_folder = record.user_select_path + "Tolvane\\Sample Game";
        record.local_path = record.game_folder + "\\start-game";
        record.state = 5;
        record.version_code = 1;
        record.version = "1.0.0";
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({record}));
    }

    std::vector<std::string> GameOutput() const {
        std::vector<std::string> lines;
        std::string text = testsupport::ReadBytes(m_folder / "output.txt");
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                break;
            }
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    bool GamePrinted(const std::string& prefix) const {
        for (const std::string& line : GameOutput()) {
            if (line.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    CControlUI* Find(const wchar_t* name) { return m_window->PaintManager().FindControl(name); }

    // The processes of the installed sample game's program that run now (an ended one is no longer its
    // program's).
    std::vector<pid_t> GameProcesses() const {
        std::vector<pid_t> found;
        std::error_code error;
        const fs::path program = fs::weakly_canonical(m_folder / "sample-game", error);
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::error_code unreadable;
            if (fs::read_symlink(entry.path() / "exe", unreadable) == program && !unreadable) {
                found.push_back(static_cast<pid_t>(std::stol(name)));
            }
        }
        return found;
    }

    // The window as a person sees it, kept in the test's folder.
    void SavePicture(const std::string& name) {
        std::string png;
        ASSERT_TRUE(Automation::TakePicture(m_window->GetHWND(), &png));
        testsupport::WriteBytes(fs::path(name + ".png"), png);
    }

    std::wstring ButtonText() {
        CControlUI* button = Find(L"game_btn");
        return button ? std::wstring(button->GetText().GetData()) : L"";
    }

    // The installed sample game started from the panel, as the launch leaves it: running, Start disabled.
    void StartSampleGame() {
        GameLoginVeskInfoModel model;
        model.gameId = kGameId;
        model.gameStatus = 1;
        model.versionCode = 1;
        model.loginParam = "{\"token\":\"t\"}\n";
        VeskGameManager::getInstance().UpdateGameLoginVeskInfoModel(model);
        GameDetail detail;
        detail.status = 2;
        detail.gameId = std::to_string(kGameId);
        detail.gameName = "Sample Game";
        detail.version = "1.0.0";
        detail.versionCode = 1;
        m_games.UseGameDetailList([&](GameDetailList& list) { MergeGameDetail(list, detail); });
        m_window->GetTabBar()->SelectTab(1);  // the client tab, where the game library is
        CControlUI* item = m_window->CreateGameItem(kGameId, L"Sample Game", L"");
        ASSERT_NE(item, nullptr);
        m_window->SelectGameItem(item);

        PostMessageW(m_window->GetHWND(), WM_GAME_LOGIN_INFO_READY, kGameId, 0);
        ASSERT_TRUE(PumpUntil([&] { return m_window->Called("event 1004 1 game_open"); }));
        EXPECT_TRUE(m_window->Called("user-game-list 1004 1"));
        EXPECT_EQ(ButtonText(), PlayWindow::Text(L"id_running"));
        EXPECT_FALSE(Find(L"game_btn")->IsEnabled());
        EXPECT_TRUE(Find(L"close_current_game_btn")->IsVisible());
        SavePicture("game-running");
    }

    testsupport::TempFolder m_base{"/tmp/vesk-launch"};
    fs::path m_folder;
    FakeRootFacade m_root;
    CLoginFacade m_login{&m_root};
    CUsersFacade m_users{&m_root};
    CGamesMainFacade m_games{&m_root};
    struct : Browser::CMainWindow::Delegate {
        CefRefPtr<CefRequestContext> GetRequestContext() override { return nullptr; }
        void OnRootWindowDestroyed(CefBaseRefCounted*) override {}
    } m_delegate;
    CefRefPtr<PlayWindow> m_window;
};

TEST_F(GameLaunchEndToEndTest, TheSampleGameIsStartedAnsweredReportedAndClosedFromThePanel) {
    InstallFromPackage();
    StartSampleGame();

    // The game's steps: init, user_info answered by the window, then its login on a server without an id.
    ASSERT_TRUE(PumpUntil([&] { return m_window->Called("login-report 1004 1"); }))
        << testing::PrintToString(m_window->calls) << testing::PrintToString(GameOutput());
    EXPECT_TRUE(m_window->Called("event 1004 1 game_login_init"));
    EXPECT_TRUE(m_window->Called("event 1004 1 game_login"));
    const std::vector<std::string> output = GameOutput();
    EXPECT_NE(std::find(output.begin(), output.end(),
                        "reply: {\"data\":{\"game_id\":1004,\"nickname\":\"Demo Player\",\"picture\":"
                        "\"https://img.example.test/p.png\",\"platform_level\":3,\"uid\":\"100001\",\"vip\":"
                        "\"VIP2\"},\"return_action\":\"user_info\"}"),
              output.end())
        << testing::PrintToString(output);

    // Closed from the panel: the game answers, ends, and the panel offers Start again.
    ASSERT_TRUE(Automation::Click(m_window->GetHWND(), L"close_current_game_btn"));
    ASSERT_TRUE(PumpUntil([&] { return ButtonText() == PlayWindow::Text(L"id_start_game"); }))
        << testing::PrintToString(GameOutput());
    EXPECT_TRUE(Find(L"game_btn")->IsEnabled());
    EXPECT_FALSE(Find(L"close_current_game_btn")->IsVisible());
    EXPECT_TRUE(GamePrinted("exit: closed at the client's request")) << testing::PrintToString(GameOutput());
    EXPECT_EQ(VeskGameManager::getInstance().GetGameRunState(kGameId), GameRunStateNotRunning);
    SavePicture("game-closed");
}

// An answer to play by that comes while the game runs (a second request's, as a double click on Start once
// sent) starts no second process of it: the game keeps its one session, and the panel's close button ends
// the game, leaving none of it running.
TEST_F(GameLaunchEndToEndTest, AnAnswerForTheRunningGameStartsNoSecondProcess) {
    InstallFromPackage();
    StartSampleGame();
    ASSERT_TRUE(PumpUntil([&] { return m_window->Called("login-report 1004 1"); }))
        << testing::PrintToString(m_window->calls) << testing::PrintToString(GameOutput());
    ASSERT_EQ(GameProcesses().size(), 1u);

    SendMessageW(m_window->GetHWND(), WM_GAME_LOGIN_INFO_READY, kGameId, 0);
    EXPECT_EQ(std::count(m_window->calls.begin(), m_window->calls.end(), "event 1004 1 game_open"), 1)
        << testing::PrintToString(m_window->calls);
    EXPECT_EQ(ButtonText(), PlayWindow::Text(L"id_running"));
    EXPECT_FALSE(Find(L"game_btn")->IsEnabled());

    ASSERT_TRUE(Automation::Click(m_window->GetHWND(), L"close_current_game_btn"));
    ASSERT_TRUE(PumpUntil([&] { return ButtonText() == PlayWindow::Text(L"id_start_game"); }))
        << testing::PrintToString(GameOutput());
    EXPECT_TRUE(PumpUntil([&] { return GameProcesses().empty(); }))
        << GameProcesses().size() << " sample game processes still run after the close";
    // What a failure left running goes with the test.
    for (pid_t pid : GameProcesses()) {
        kill(pid, SIGKILL);
    }
}

// "Exit" in the exit box while a game runs: the game is asked to close as the panel's close button asks it,
// and given a moment to do so, before the client ends.
TEST_F(GameLaunchEndToEndTest, ExitingTheClientAsksTheRunningGameToCloseFirst) {
    InstallFromPackage();
    StartSampleGame();
    ASSERT_TRUE(PumpUntil([&] { return m_window->Called("login-report 1004 1"); }))
        << testing::PrintToString(m_window->calls) << testing::PrintToString(GameOutput());

    m_window->RequestClose();
    EXPECT_TRUE(m_window->Called("exit box"));
    EXPECT_TRUE(m_window->Called("exit log"));
    EXPECT_FALSE(VeskGameManager::getInstance().IsGameRunning(kGameId));
    EXPECT_TRUE(GamePrinted("exit: closed at the client's request")) << testing::PrintToString(GameOutput());
}

// A restart of the client: the message that asks for it, and the new client the window starts itself.
struct RestartCase {
    const char* what;
    UINT message;
    WPARAM wParam;
    const char* started;
};

void PrintTo(const RestartCase& c, std::ostream* out) {
    *out << c.what;
}

class RestartEndToEndTest : public GameLaunchEndToEndTest, public testing::WithParamInterface<RestartCase> {};

// Every restart of the client, like "Exit", asks the running game to close and gives it a moment before it
// ends what remains, and before a new client starts: the settings' language change, the title menu's "Log
// out", and the update's "Update" (the updater ends the client as soon as it runs). The game's output shows
// the request it received.
TEST_P(RestartEndToEndTest, TheRunningGameIsAskedToCloseFirst) {
    const RestartCase& c = GetParam();
    InstallFromPackage();
    StartSampleGame();
    ASSERT_TRUE(PumpUntil([&] { return m_window->Called("login-report 1004 1"); }))
        << testing::PrintToString(m_window->calls) << testing::PrintToString(GameOutput());

    SendMessageW(m_window->GetHWND(), c.message, c.wParam, 0);
    EXPECT_FALSE(VeskGameManager::getInstance().IsGameRunning(kGameId));
    EXPECT_TRUE(GamePrinted("exit: closed at the client's request")) << testing::PrintToString(GameOutput());
    if (*c.started != '\0') {
        // Recorded with " (game running)" had the game still run then.
        EXPECT_TRUE(m_window->Called(c.started)) << testing::PrintToString(m_window->calls);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Restarts, RestartEndToEndTest,
    testing::Values(RestartCase{"LanguageChange", WM_RESTART_CLIENT, 0, "start VeskClient.exe -R Restart"},
                    RestartCase{"LogOut", WM_TITLE_MENU_COMMAND, 3,
                                "start VeskClient.exe -R Restart -CanNotAutoLogin"},
                    RestartCase{"UpdateNow", WM_UPDATE_CLIENT_ENDING, 0, ""}),
    [](const testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.what); });

}  // namespace
