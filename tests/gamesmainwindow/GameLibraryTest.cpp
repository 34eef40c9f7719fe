// The game library panel of the main window without a desktop: the game button's states and clicks, pause
// and continue, updates, a download of a game not in the list, the game list reply, removal and the
// failure boxes, the refusals for a running game, progress of downloads in the background, unpacking
// handed over to "Start", and closing while downloads run and one waits.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/app/GamesMainFacade.h"
#include "client/app/ListContainerElementExUI.h"
#include "client/gamesmainwindow/ControlLookup.h"
#include "client/gamesmainwindow/MainWindowMessages.h"
#include "client/requests/GetGameLoginInfoThread.h"
#include "messagebox/MessageBoxFacade.h"
#include "platform/duilib/Automation.h"
#include "platform/duilib/UIMenu.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/Paths.h"
#include "tests/duilib/DuiTestSupport.h"
#include "tests/gamesmainwindow/MainWindowTestSupport.h"
#include "tests/support/TestFiles.h"
#include "usersmanager/LanguageManager.h"
#include "utilitylib/VeskDownConfigUtils.h"
#include "utilitylib/VeskGameManager.h"
#include "utilitylib/VeskZlibHelper.h"

using namespace DuiLib;
using namespace mainwindowtest;
using Browser::CMainWindow;
using Browser::GameTransfer;
using Browser::SubControl;
using duitest::Pump;
namespace fs = std::filesystem;

namespace {

// A download the test drives: it runs until the test finishes or cancels it, and reports what the test
// makes it report.
class FakeTransfer : public GameTransfer {
public:
    explicit FakeTransfer(const GameInfo& info) : GameTransfer(info, nullptr) {}

    std::atomic<double> progress{0};

    // Reports as the downloader would, on the calling thread.
    void Report(double value) {
        ProgressHandler handler;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            handler = m_handler;
        }
        ASSERT_TRUE(handler) << "the download has not started";
        handler(AllGameConfigInfoModel{}, value);
    }
    bool AwaitStarted() {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(30), [this] { return m_started; });
    }
    void Finish() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_finished = true;
        m_changed.notify_all();
    }
    bool Started() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_started;
    }
    bool DownloaderPaused() const { return m_downloaderPaused; }

protected:
    void Download(ProgressHandler handler) override {
        std::unique_lock<std::mutex> guard(m_lock);
        m_handler = std::move(handler);
        m_started = true;
        m_changed.notify_all();
        m_changed.wait(guard, [this] { return m_cancelled || m_finished; });
    }
    void ApplyPause(bool paused) override { m_downloaderPaused = paused; }
    void ApplyCancel() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_cancelled = true;
        m_changed.notify_all();
    }
    double DownloaderProgress() const override { return progress; }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    ProgressHandler m_handler;
    bool m_started = false;
    bool m_finished = false;
    bool m_cancelled = false;
    std::atomic<bool> m_downloaderPaused{false};
};

// The main window with the panel's requests, boxes and dialog recorded (from any thread) instead of made.
class LibraryWindow : public CMainWindow {
public:
    using CMainWindow::CMainWindow;
    using CMainWindow::Text;

    bool installChosen = true;
    std::wstring installBase = L"/tmp/vesk-library-base/";
    MessageBoxResult boxAnswer = MESSAGEBOX_RESULT_OK;
    // The boxes are the message box module's, answered by the test, instead of recorded.
    bool realBoxes = false;
    std::set<int> running;
    std::vector<std::shared_ptr<FakeTransfer>> transfers;
    // The addresses loaded in the browser of the current tab, in order.
    std::vector<std::string> pages;
    std::vector<std::function<void()>> detailCompletions;

    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    bool Called(const std::string& call) {
        const std::vector<std::string> calls = Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    int CountStarting(const std::string& prefix) {
        int count = 0;
        for (const std::string& call : Calls()) {
            count += call.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.clear();
    }
    // All Games' request for a game's panel in My Games, as the window answers it.
    void JumpToGame(int gameId) { CMainWindow::jumpToExeGameDetail(gameId); }
    // Runs the completions of the detail requests made so far, as their replies would.
    void CompleteDetailRequests() {
        std::vector<std::function<void()>> completions;
        completions.swap(detailCompletions);
        for (const std::function<void()>& done : completions) {
            done();
        }
    }

protected:
    void RequestClientGameList() override {}
    void SendExitLog(const std::wstring&, const std::wstring&) override {}
    CloseChoice AskCloseChoice() override { return CloseChoice::kExit; }
    bool AskInstallFolder(const GameDetail& detail, std::wstring& base) override {
        Record("install-dialog " + detail.gameId);
        base = installBase;
        return installChosen;
    }
    MessageBoxResult ShowWarningBox(const wchar_t* contentId) override {
        Record("box " + Utf8(contentId));
        return realBoxes ? CMainWindow::ShowWarningBox(contentId) : boxAnswer;
    }
    MessageBoxResult ShowQuestionBox(const wchar_t* contentId) override {
        Record("question " + Utf8(contentId));
        return realBoxes ? CMainWindow::ShowQuestionBox(contentId) : boxAnswer;
    }
    void SendGameEvent(int gameId, int versionCode, const std::string& action) override {
        Record("event " + action + " " + std::to_string(gameId) + " " + std::to_string(versionCode));
    }
    void StartPreRegister(int gameId) override { Record("pre-register " + std::to_string(gameId)); }
    void RequestGameLoginInfo(int gameId) override { Record("login-info " + std::to_string(gameId)); }
    void UninstallGame(int gameId) override {
        Record("uninstall " + std::to_string(gameId));
        CMainWindow::UninstallGame(gameId);
    }
    // A game the test marks running, or one that was started for real.
    bool IsGameRunning(int gameId) override {
        return running.count(gameId) != 0 || CMainWindow::IsGameRunning(gameId);
    }
    std::shared_ptr<GameTransfer> MakeGameTransfer(const GameInfo& info) override {
        Record("transfer " + std::to_string(info.game_id) + " update=" + std::to_string(info.update_flag) +
               " url=" + info.down_url + " base=" + info.user_select_path);
        auto transfer = std::make_shared<FakeTransfer>(info);
        transfers.push_back(transfer);
        return transfer;
    }
    void UpdateUserGameList(const std::wstring& gameId, int operation) override {
        Record("user-game-list " + Utf8(gameId) + " " + std::to_string(operation));
    }
    void RequestGameDetails(const std::wstring& gameIds) override { Record("details " + Utf8(gameIds)); }
    // The completions of detail requests are run by the test (UI thread only).
    void RequestGameDetailsThen(const std::wstring& gameIds, std::function<void()> done,
                                std::function<void()>) override {
        Record("details " + Utf8(gameIds));
        detailCompletions.push_back(std::move(done));
    }
    MessageBoxResult ShowMessageBox(int, const std::wstring&, const std::wstring& content) override {
        Record("message " + Utf8(content));
        return boxAnswer;
    }
    MessageBoxResult ShowRichMessageBox(const std::wstring& title, const std::wstring&) override {
        Record("rich " + Utf8(title));
        return boxAnswer;
    }
    void jumpToExeGameDetail(int gameId) override { Record("jump " + std::to_string(gameId)); }
    void LoadInCurrentBrowser(const std::wstring& url) override { pages.push_back(Utf8(url)); }

private:
    void Record(const std::string& call) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(call);
    }

    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

GameDetail Detail(int gameId, const std::string& name, int status = 2, int versionCode = 3) {
    GameDetail detail;
    detail.status = status;
    detail.gameId = std::to_string(gameId);
    detail.gameName = name;
    detail.version = "1.0." + std::to_string(versionCode);
    detail.versionCode = versionCode;
    detail.url = "  https://www.site.example.test/exe/package/?gameId=" + detail.gameId + " ";
    return detail;
}

// The record of a game installed under `base` at version code 3, with a program that runs until it is ended,
// or with no program on disk (its files were deleted).
AllGameConfigInfoModel InstalledRecord(int gameId, const fs::path& base, bool programOnDisk) {
    const std::string name = "Game " + std::to_string(gameId);
    const fs::path folder = base / "Tolvane" / name;
    fs::create_directories(folder);
    fs::remove(folder / "game");
    if (programOnDisk) {
        testsupport::WriteBytes(folder / "game", "#!/bin/sh\nexec sleep 600\n");
        fs::permissions(folder / "game", fs::perms::owner_all, fs::perm_options::replace);
    }
    AllGameConfigInfoModel record;
    record.game_id = gameId;
    record.game_name = name;
    record.user_select_path = base.string() + "/";
    record.game_folder = record.user_select_path + "Tolvane\\" + name;
    record.local_path = record.game_folder + "\\game";
    record.state = 5;
    record.version_code = 3;
    return record;
}

// Ends the game's process when the test started one.
void EndStartedGame(int gameId) {
    VeskGameManager& manager = VeskGameManager::getInstance();
    manager.TerminateGameProcess(gameId);
    manager.CloseGame(gameId);
    manager.SetGameRunState(gameId, GameRunStateNotRunning);
}

// Adds or replaces a game's record in list.data (the in-memory copy follows).
void StoreRecord(int gameId, int state, int versionCode = 3, const std::string& base = "/tmp/vesk-base/") {
    std::vector<AllGameConfigInfoModel> list = VeskDownConfigUtils::GetAllGameConfigArray();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [gameId](const AllGameConfigInfoModel& r) { return r.game_id == gameId; }),
               list.end());
    AllGameConfigInfoModel record;
    record.game_id = gameId;
    record.game_name = "Game " + std::to_string(gameId);
    record.state = state;
    record.version_code = versionCode;
    record.user_select_path = base;
    list.push_back(record);
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel(list));
}

class GameLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        CControlFactory::GetInstance()->RegistControl(L"CListContainerElementExUI",
                                                      &CListContainerElementExUI::CreateControl);
        LanguageManager::GetInstance().ResetLanguage("en");
        ASSERT_TRUE(m_modules.usersReady);
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
        m_modules.root.SetModule(ModuleNumber::kGamesMainFacade, &m_games);
        m_modules.root.SetModule(ModuleNumber::kMessageBoxFacade, &m_boxes);
        m_window = new LibraryWindow(&m_modules.root);
        CefBrowserSettings settings;
        m_window->Init(&m_delegate, RECT{0, 0, 1650, 950}, settings, L"about:blank");
        ASSERT_NE(Window(), nullptr);
        KillTimer(Window(), Browser::TIMER_CLICK_MAXIMIZE);
        KillTimer(Window(), Browser::TIMER_DOWNLOAD_PROGRESS);
        // The client tab's page is the one shown.
        ASSERT_TRUE(m_window->GetTabPages()->SelectItem(1));
        Pump();
    }

    void TearDown() override {
        for (int gameId : {1001, 1002}) {
            EndStartedGame(gameId);
        }
        if (m_window && IsWindow(Window())) {
            DestroyWindow(Window());
        }
        Pump();
        m_window = nullptr;
        EXPECT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
    }

    HWND Window() const { return m_window->GetHWND(); }
    CControlUI* Find(const wchar_t* name) { return m_window->PaintManager().FindControl(name); }
    std::wstring TextOf(const wchar_t* name) {
        CControlUI* control = Find(name);
        return control ? std::wstring(control->GetText().GetData()) : L"<none>";
    }
    bool Visible(const wchar_t* name) {
        CControlUI* control = Find(name);
        return control && control->IsVisible();
    }
    CListUI* List() {
        CControlUI* list = Find(L"game_list");
        return list ? static_cast<CListUI*>(list->GetInterface(DUI_CTR_LIST)) : nullptr;
    }
    CControlUI* Item(int gameId) {
        for (int i = 0; i < List()->GetCount(); ++i) {
            if (static_cast<int>(List()->GetItemAt(i)->GetTag()) == gameId) {
                return List()->GetItemAt(i);
            }
        }
        return nullptr;
    }
    // What the detail panel shows: to compare, and to say in a failure.
    std::string Panel() {
        const auto shown = [this](const wchar_t* name) { return Visible(name) ? "shown" : "hidden"; };
        CControlUI* button = Find(L"game_btn");
        return "name \"" + Utf8(TextOf(L"detail_name_label")) + "\", version \"" +
               Utf8(TextOf(L"detail_version_label")) + "\" " + shown(L"detail_version_label") +
               ", button \"" + Utf8(TextOf(L"game_btn")) + "\" " +
               (button && button->IsEnabled() ? "enabled" : "disabled") + ", close " +
               shown(L"close_current_game_btn") + ", settings " + shown(L"unistall_game_btn") +
               ", progress " + shown(L"game_progress");
    }
    std::string LastPage() const {
        return m_window->pages.empty() ? "(no page loaded)" : m_window->pages.back();
    }
    int SelectedId() {
        CControlUI* item = m_window->GetSelectedGameItem();
        return item ? static_cast<int>(item->GetTag()) : -1;
    }

    // The games' details as the web service gave them, then My Games built from them.
    void ShowGames(const std::vector<GameDetail>& details) {
        m_games.UseGameDetailList([&details](GameDetailList& list) {
            list.insert(list.end(), details.begin(), details.end());
            return 0;
        });
        m_window->ReloadLeftListUI();
        Pump();
    }
    void ClickItem(int gameId) {
        ASSERT_NE(Item(gameId), nullptr);
        m_window->PaintManager().SendNotify(Item(gameId), DUI_MSGTYPE_ITEMCLICK);
        Pump();
    }
    void Click(const wchar_t* name) {
        ASSERT_NE(Find(name), nullptr);
        m_window->PaintManager().SendNotify(Find(name), DUI_MSGTYPE_CLICK);
        Pump();
    }
    // The open menu window, or null.
    static HWND OpenMenu() {
        for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
            if (entry.className == L"MenuWnd" || entry.className == L"CMenuWnd") {
                return entry.window;
            }
        }
        return nullptr;
    }
    // The game's item menu, opened by a right click, and its uninstall entry chosen.
    void UninstallFromItemMenu(int gameId) {
        m_window->PaintManager().SendNotify(Item(gameId), DUI_MSGTYPE_MENU);
        Pump();
        HWND menu = OpenMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(Automation::Click(menu, L"ele_unistall_game"));
        Pump();
    }
    void Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        SendMessageW(Window(), message, wParam, lParam);
    }

    // Runs the thread's messages until `done` holds (up to thirty seconds).
    bool Await(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }

    Modules m_modules;
    CGamesMainFacade m_games{&m_modules.root};
    CMessageBoxFacade m_boxes{&m_modules.root};
    RecordingDelegate m_delegate;
    CefRefPtr<LibraryWindow> m_window;
};

TEST(GameIdTextTest, IsReadFromItsLeadingDigitsAndNeverThrows) {
    const std::pair<std::wstring, int> cases[] = {{L"1004", 1004}, {L" 12x", 12}, {L"007", 7},
                                                  {L"", -1},       {L"abc", -1},  {L"99999999999", -1},
                                                  {L"-", -1}};
    for (const auto& [text, id] : cases) {
        EXPECT_EQ(CMainWindow::ReadGameId(text), id) << Utf8(text);
    }
}

TEST_F(GameLibraryTest, TheGameButtonShowsTheStateOfTheSelectedGame) {
    struct Case {
        const char* what;
        int status;
        int state;        // -1: no record
        int versionCode;  // the record's
        int transfer;     // 0 none, 1 running, 2 paused
        bool running;
        const wchar_t* text;
        bool enabled;
        bool progress;
        bool closeButton;
    };
    const Case cases[] = {
        {"pre-registered", 4, -1, 3, 0, false, L"Pre-registered", false, false, false},
        {"no record", 2, -1, 3, 0, false, L"Install", true, false, false},
        {"downloading", 2, 0, 3, 1, false, L"Pause", true, true, false},
        {"paused", 2, 0, 3, 2, false, L"Continue", true, true, false},
        {"downloading without a downloader", 2, 0, 3, 0, false, L"Continue", true, false, false},
        {"stopped", 2, 1, 3, 0, false, L"Continue", true, false, false},
        {"downloaded", 2, 2, 3, 0, false, L"Install", true, false, false},
        {"unpacking", 2, 4, 3, 0, false, L"Decompressing", true, false, false},
        {"installed", 2, 5, 3, 0, false, L"Start", true, false, false},
        {"installed, newer listed", 2, 5, 2, 0, false, L"Update", true, false, false},
        {"running", 2, 5, 3, 0, true, L"Running", false, false, true},
        {"pre-registration open", 1, 5, 3, 0, false, L"Start", true, false, false},
    };
    ShowGames({Detail(1001, "Skyward Harbor", 2)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_games.UseGameDetailList([&c](GameDetailList& list) {
            list.front().status = c.status;
            return 0;
        });
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
        if (c.state != -1) {
            StoreRecord(1001, c.state, c.versionCode);
        }
        std::shared_ptr<FakeTransfer> transfer;
        if (c.transfer != 0) {
            GameInfo info;
            info.game_id = 1001;
            transfer = std::make_shared<FakeTransfer>(info);
            transfer->progress = 0.42;
            if (c.transfer == 2) {
                transfer->Pause();
            }
        }
        m_window->SetDownloader(Item(1001), transfer);
        m_window->running = c.running ? std::set<int>{1001} : std::set<int>{};
        m_window->UpdateGameDetail(Item(1001));
        Pump();
        EXPECT_EQ(TextOf(L"game_btn"), c.text);
        EXPECT_EQ(Find(L"game_btn")->IsEnabled(), c.enabled);
        EXPECT_EQ(Visible(L"game_progress"), c.progress);
        if (c.progress) {
            EXPECT_EQ(TextOf(L"progress_display_label"), L"42%");
        }
        EXPECT_EQ(Visible(L"close_current_game_btn"), c.closeButton);
        EXPECT_EQ(Visible(L"unistall_game_btn"), c.status != 4 && c.state != -1);
        EXPECT_EQ(TextOf(L"detail_name_label"), L"Skyward Harbor");
    }
}

TEST_F(GameLibraryTest, AGameOpenForPreRegistrationOnlySendsThePreRegistration) {
    ShowGames({Detail(1001, "Skyward Harbor", 1)});
    Click(L"game_btn");
    EXPECT_EQ(m_window->Calls(), std::vector<std::string>{"pre-register 1001"});
    // Until its answer comes, a person's further clicks do nothing.
    EXPECT_FALSE(Find(L"game_btn")->IsEnabled());
    std::string panel;
    ASSERT_TRUE(Automation::TakePicture(Window(), &panel));
    testsupport::WriteBytes(fs::path(VESK_PICTURES) / "game-pre-registering-panel.png", panel);
}

// Start asks the service once: while its play request waits, more clicks (a double click, impatient ones)
// ask nothing more and the button says the game is starting, also when the panel shows the game again. The
// answer, whatever it is, ends the wait; another game's Start is its own.
TEST_F(GameLibraryTest, StartAsksOnceUntilItsAnswerCame) {
    ShowGames({Detail(1001, "Skyward Harbor"), Detail(1002, "Lantern Keep")});
    StoreRecord(1001, 5);
    StoreRecord(1002, 5);
    ClickItem(1001);
    ASSERT_EQ(TextOf(L"game_btn"), L"Start");
    m_window->ClearCalls();

    for (int click = 0; click < 3; ++click) {
        Click(L"game_btn");
    }
    EXPECT_EQ(m_window->Calls(), std::vector<std::string>{"login-info 1001"});
    EXPECT_EQ(TextOf(L"game_btn"), L"Starting");
    EXPECT_FALSE(Find(L"game_btn")->IsEnabled());

    ClickItem(1002);
    EXPECT_EQ(TextOf(L"game_btn"), L"Start");
    EXPECT_TRUE(Find(L"game_btn")->IsEnabled());
    Click(L"game_btn");
    EXPECT_EQ(m_window->CountStarting("login-info 1002"), 1);
    ClickItem(1001);
    EXPECT_EQ(TextOf(L"game_btn"), L"Starting");
    EXPECT_FALSE(Find(L"game_btn")->IsEnabled());

    // No answer to play by: one box, the button is Start again, and Start asks again.
    Send(WM_GAME_LOGIN_INFO_READY, 1001, GetGameLoginInfoThread::kNotAnswered);
    EXPECT_EQ(m_window->CountStarting("box "), 1);
    EXPECT_EQ(TextOf(L"game_btn"), L"Start");
    EXPECT_TRUE(Find(L"game_btn")->IsEnabled());
    Click(L"game_btn");
    EXPECT_EQ(m_window->CountStarting("login-info 1001"), 2);
}

// Start on one game, then the player picks another while the service is slow: the first game's answer,
// whatever it is, changes that game only. The panel on show keeps the other game as it was, and the first
// game shows its own state when it is picked again.
// A download shows its game's settings button as it starts on the pool, which may be after the player picked
// another game: the button then stays as that game's panel has it.
TEST_F(GameLibraryTest, ADownloadStartingShowsTheSettingsButtonOnlyOnItsOwnGamesPanel) {
    ShowGames({Detail(1001, "Skyward Harbor"), Detail(1002, "Lantern Keep")});
    StoreRecord(1001, 5);
    StoreRecord(1002, -1);
    ClickItem(1002);
    ASSERT_FALSE(Visible(L"unistall_game_btn")) << Panel();

    Send(WM_SHOW_UNINSTALL_BUTTON, 1001, 1);
    EXPECT_FALSE(Visible(L"unistall_game_btn")) << "Skyward Harbor's download showed it on: " << Panel();
    Send(WM_SHOW_UNINSTALL_BUTTON, 1002, 1);
    EXPECT_TRUE(Visible(L"unistall_game_btn")) << Panel();
    Send(WM_SHOW_UNINSTALL_BUTTON, 1001, 0);
    EXPECT_TRUE(Visible(L"unistall_game_btn")) << "Skyward Harbor's hide reached: " << Panel();
}

TEST_F(GameLibraryTest, APlayAnswerChangesItsOwnGameNotTheOneOnShow) {
    struct Case {
        const char* what;
        int gameStatus;
        int userStatus;
        int serviceVersion;
        bool programOnDisk;
        bool answered;
        const wchar_t* afterwards;  // the game's button when it is picked again; null: it left My Games
        bool settings;              // its settings (uninstall) button then
    };
    const Case cases[] = {
        {"started", 1, 0, 3, true, true, L"Running", true},
        {"newer version", 1, 0, 4, true, true, L"Update", true},
        {"program gone", 1, 0, 3, false, true, L"Install", false},
        {"blocked", 1, 1, 3, true, true, L"Start", true},
        {"no answer", 1, 0, 3, true, false, L"Start", true},
        {"taken down", 3, 0, 3, true, true, nullptr, false},
    };
    const fs::path base = fs::path(m_modules.folder.Path()) / "games";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_games.UseGameDetailList([](GameDetailList& list) {
            list.clear();
            return 0;
        });
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel(
            {InstalledRecord(1001, base, c.programOnDisk), InstalledRecord(1002, base, true)}));
        ShowGames({Detail(1001, "Skyward Harbor"), Detail(1002, "Lantern Keep")});
        GameLoginVeskInfoModel model;
        model.gameId = 1001;
        model.gameStatus = c.gameStatus;
        model.userStatus = c.userStatus;
        model.versionCode = c.serviceVersion;
        model.version = "2.0." + std::to_string(c.serviceVersion);
        VeskGameManager::getInstance().UpdateGameLoginVeskInfoModel(model);

        ClickItem(1001);
        Click(L"game_btn");
        ASSERT_EQ(TextOf(L"game_btn"), L"Starting") << Panel();
        ClickItem(1002);
        const std::string other = Panel();
        ASSERT_EQ(TextOf(L"game_btn"), L"Start") << other;

        Send(WM_GAME_LOGIN_INFO_READY, 1001, c.answered ? 0 : GetGameLoginInfoThread::kNotAnswered);
        Pump();
        EXPECT_EQ(Panel(), other) << "Skyward Harbor's answer changed the panel of Lantern Keep";
        EXPECT_EQ(SelectedId(), 1002);

        if (c.afterwards) {
            ClickItem(1001);
            const bool running = std::wstring(c.afterwards) == L"Running";
            EXPECT_EQ(TextOf(L"game_btn"), c.afterwards) << Panel();
            EXPECT_EQ(Find(L"game_btn")->IsEnabled(), !running) << Panel();
            EXPECT_EQ(Visible(L"close_current_game_btn"), running) << Panel();
            EXPECT_EQ(Visible(L"unistall_game_btn"), c.settings) << Panel();
        } else {
            EXPECT_EQ(Item(1001), nullptr);
        }
        EndStartedGame(1001);
    }
    GameLoginVeskInfoModel none;
    none.gameId = 1001;
    VeskGameManager::getInstance().UpdateGameLoginVeskInfoModel(none);
}

// A pre-registration waits for its one answer, whichever way its game is shown again (its item in My Games,
// or All Games asking for its panel): the button does not offer it a second time until the answer came.
TEST_F(GameLibraryTest, APreRegistrationIsSentOnceWhileItWaitsForItsAnswer) {
    const struct {
        const char* way;
        int gameId;
        std::function<void(int)> show;
    } ways[] = {
        {"its item", 1001, [this](int gameId) { ClickItem(gameId); }},
        {"All Games", 1003,
         [this](int gameId) {
             m_window->JumpToGame(gameId);
             m_window->CompleteDetailRequests();
             Pump();
         }},
    };
    ShowGames({Detail(1001, "Skyward Harbor", 1), Detail(1002, "Lantern Keep")});
    m_games.UseGameDetailList([](GameDetailList& list) {
        list.push_back(Detail(1003, "Mire Song", 1));
        return 0;
    });
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        const std::string sent = "pre-register " + std::to_string(way.gameId);
        way.show(way.gameId);
        ASSERT_TRUE(Find(L"game_btn")->IsEnabled()) << Panel();
        Click(L"game_btn");
        ASSERT_EQ(m_window->CountStarting(sent), 1);

        ClickItem(1002);
        way.show(way.gameId);
        EXPECT_FALSE(Find(L"game_btn")->IsEnabled()) << Panel();
        Click(L"game_btn");
        EXPECT_EQ(m_window->CountStarting(sent), 1) << "a second pre-registration was sent while one waits";

        // Refused: the game offers it again.
        Send(WM_PRE_REGISTER_RESULT, way.gameId,
             reinterpret_cast<LPARAM>(new std::string(R"({"state":false})")));
        way.show(way.gameId);
        EXPECT_TRUE(Find(L"game_btn")->IsEnabled()) << Panel();
        Click(L"game_btn");
        EXPECT_EQ(m_window->CountStarting(sent), 2);
    }
}

// The answer to a pre-registration that comes while another game is on show leaves that game's panel as it
// was; the game shows what came of it when it is picked again.
TEST_F(GameLibraryTest, APreRegistrationAnswerChangesItsOwnGameNotTheOneOnShow) {
    ShowGames({Detail(1001, "Skyward Harbor", 1), Detail(1002, "Lantern Keep")});
    StoreRecord(1002, 5);
    m_window->running = {1002};
    const struct {
        const char* what;
        const char* reply;
        const char* told;
        const wchar_t* afterwards;
        bool enabled;
    } answers[] = {
        {"refused", R"({"state":false})", "message Pre-registration failed. Please try again later.",
         L"Install", true},
        {"taken", R"({"state":true,"data":{"point":5}})", "rich Pre-registration", L"Pre-registered", false},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.what);
        ClickItem(1001);
        Click(L"game_btn");
        ClickItem(1002);
        const std::string other = Panel();
        ASSERT_EQ(TextOf(L"game_btn"), L"Running") << other;

        Send(WM_PRE_REGISTER_RESULT, 1001, reinterpret_cast<LPARAM>(new std::string(answer.reply)));
        m_window->CompleteDetailRequests();
        Pump();
        EXPECT_TRUE(m_window->Called(answer.told));
        EXPECT_EQ(Panel(), other) << "Skyward Harbor's answer changed the panel of Lantern Keep";
        EXPECT_EQ(SelectedId(), 1002);

        ClickItem(1001);
        EXPECT_EQ(TextOf(L"game_btn"), answer.afterwards) << Panel();
        EXPECT_EQ(Find(L"game_btn")->IsEnabled(), answer.enabled) << Panel();
    }
}

TEST_F(GameLibraryTest, InstallAsksForTheFolderThenDownloadsAndPauseAndContinueToggleTheDownload) {
    ShowGames({Detail(1001, "Skyward Harbor")});
    m_window->installChosen = false;
    Click(L"game_btn");
    EXPECT_EQ(m_window->Calls(), std::vector<std::string>{"install-dialog 1001"}) << "cancelled: untouched";
    EXPECT_EQ(TextOf(L"game_btn"), L"Install");

    m_window->ClearCalls();
    m_window->installChosen = true;
    Click(L"game_btn");
    ASSERT_EQ(m_window->transfers.size(), 1u);
    FakeTransfer& transfer = *m_window->transfers[0];
    EXPECT_TRUE(
        m_window->Called("transfer 1001 update=0 url=https://www.site.example.test/exe/package/"
                         "?gameId=1001 base=/tmp/vesk-library-base/"))
        << "the address reaches the download without its blanks";
    ASSERT_TRUE(transfer.AwaitStarted());
    EXPECT_TRUE(Await([&] { return m_window->Called("event game_download 1001 3"); }));
    EXPECT_TRUE(m_window->Called("user-game-list 1001 1"));
    EXPECT_EQ(TextOf(L"game_btn"), L"Pause");
    EXPECT_TRUE(Visible(L"game_progress"));

    StoreRecord(1001, 0);
    Click(L"game_btn");
    EXPECT_TRUE(transfer.IsPaused());
    EXPECT_TRUE(transfer.DownloaderPaused());
    EXPECT_EQ(TextOf(L"game_btn"), L"Continue");
    EXPECT_TRUE(Visible(L"game_progress"));
    Click(L"game_btn");
    EXPECT_FALSE(transfer.IsPaused());
    EXPECT_FALSE(transfer.DownloaderPaused());
    EXPECT_EQ(TextOf(L"game_btn"), L"Pause");
    EXPECT_TRUE(Visible(L"game_progress"));
}

// A game whose files were deleted keeps its record without them ("This game has been removed. Please install
// it again."): Install asks for the folder again, and the folder the player chooses is where the download
// goes and what the records keep.
TEST_F(GameLibraryTest, AReinstallAfterTheGameWasRemovedGoesIntoTheFolderChosen) {
    const std::string old = m_modules.folder.Path() + "/old";
    const std::string chosen = m_modules.folder.Path() + "/chosen/";
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({InstalledRecord(1001, old, false)}));
    ShowGames({Detail(1001, "Skyward Harbor")});
    GameLoginVeskInfoModel model;
    model.gameId = 1001;
    model.gameStatus = 1;
    model.userStatus = 0;
    model.versionCode = 3;
    VeskGameManager::getInstance().UpdateGameLoginVeskInfoModel(model);
    ClickItem(1001);
    Click(L"game_btn");
    Send(WM_GAME_LOGIN_INFO_READY, 1001);
    Pump();
    ASSERT_TRUE(m_window->Called("box id_game_deleted_tips"));
    ASSERT_EQ(TextOf(L"game_btn"), L"Install") << Panel();

    m_window->installBase = std::wstring(chosen.begin(), chosen.end());
    Click(L"game_btn");
    EXPECT_TRUE(m_window->Called("install-dialog 1001"));
    ASSERT_EQ(m_window->transfers.size(), 1u);
    const AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(1001);
    EXPECT_EQ(record.user_select_path, chosen);
    EXPECT_EQ(record.game_folder, chosen + "Tolvane/Game 1001");

    // The download's preparation (a one-file package, which asks the service for no parts list) lays its
    // download file in the chosen folder.
    GameInfo info = m_window->transfers[0]->Info();
    EXPECT_EQ(info.user_select_path, chosen);
    info.file_type = 1;
    ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(info));
    EXPECT_TRUE(fs::exists(fs::path(chosen) / "Tolvane" / "Game 1001" / "veskdownload" / "1001.json"));
    EXPECT_FALSE(fs::exists(fs::path(old) / "Tolvane" / "Game 1001" / "veskdownload"))
        << "the download was laid in the old folder";
    m_window->transfers[0]->Finish();
    model.gameStatus = 0;
    VeskGameManager::getInstance().UpdateGameLoginVeskInfoModel(model);
}

TEST_F(GameLibraryTest, AGameWhoseDownloadRunsNeverGetsASecondTransfer) {
    ShowGames({Detail(1001, "Skyward Harbor")});
    Click(L"game_btn");
    ASSERT_EQ(m_window->transfers.size(), 1u);
    ASSERT_TRUE(m_window->transfers[0]->AwaitStarted());
    m_window->transfers[0]->Pause();
    // The record says the download stopped (as after a failed part): Continue goes on with the same one.
    StoreRecord(1001, 1);
    m_window->UpdateGameDetail(Item(1001));
    EXPECT_EQ(TextOf(L"game_btn"), L"Continue");
    Click(L"game_btn");
    EXPECT_EQ(m_window->transfers.size(), 1u);
    EXPECT_FALSE(m_window->transfers[0]->IsPaused());
    EXPECT_EQ(TextOf(L"game_btn"), L"Pause");

    // Once its task returned, a new download is made.
    m_window->transfers[0]->Finish();
    ASSERT_TRUE(Await([&] { return !m_window->transfers[0]->IsActive(); }));
    Click(L"game_btn");
    EXPECT_EQ(m_window->transfers.size(), 2u);
}

TEST_F(GameLibraryTest, AnInstalledGameWithANewerVersionUpdatesWithoutTheInstallDialog) {
    StoreRecord(1001, 5, 2, "/games/base/");
    ShowGames({Detail(1001, "Skyward Harbor", 2, 3)});
    ASSERT_NE(Item(1001), nullptr);
    EXPECT_TRUE(static_cast<CContainerUI*>(Item(1001))->FindSubControl(L"label_update_icon")->IsVisible());
    EXPECT_EQ(TextOf(L"game_btn"), L"Update");
    Click(L"game_btn");
    EXPECT_EQ(m_window->CountStarting("install-dialog"), 0);
    EXPECT_TRUE(
        m_window->Called("transfer 1001 update=1 url=https://www.site.example.test/exe/package/"
                         "?gameId=1001 base=/games/base/"));
    ASSERT_EQ(m_window->transfers.size(), 1u);
    ASSERT_TRUE(m_window->transfers[0]->AwaitStarted());
    EXPECT_TRUE(Await([&] { return m_window->Called("event game_upgrade 1001 3"); }));
}

TEST_F(GameLibraryTest, DownloadingAGameNotInTheListPutsItAtTheTopSelected) {
    ShowGames({Detail(1001, "Skyward Harbor")});
    // The page offers another game: its details are known, the panel shows it by the button's tag.
    m_games.UseGameDetailList([](GameDetailList& list) {
        list.push_back(Detail(2002, "Lantern Keep"));
        return 0;
    });
    m_window->RemoveGameFromPanel(1001);
    ASSERT_EQ(m_window->GetSelectedGameItem(), nullptr);
    Find(L"game_btn")->SetTag(2002);
    Click(L"game_btn");
    ASSERT_NE(Item(2002), nullptr);
    EXPECT_EQ(List()->GetItemIndex(Item(2002)), 0);
    EXPECT_EQ(SelectedId(), 2002);
    EXPECT_EQ(List()->GetCurSel(), 0);
    EXPECT_NE(m_window->GetDownloader(Item(2002)), nullptr);
    EXPECT_EQ(TextOf(L"label_game_name"), L"Lantern Keep");
}

TEST_F(GameLibraryTest, TheGameListReplyAsksForTheDetailsOfInstalledGamesItDoesNotName) {
    StoreRecord(7, 5);
    StoreRecord(12, 1);
    Send(WM_GET_CLIENT_GAME_LIST_FINISH, 0,
         reinterpret_cast<LPARAM>(new std::string(
             R"({"state":true,"data":{"gameInfoList":[{"status":3,"gameId":"7","gameName":"Gone"},)"
             R"({"status":3,"gameId":"12","gameName":"Gone too"}]}})")));
    EXPECT_EQ(m_window->Calls(), std::vector<std::string>{"details 7,12"});
    EXPECT_EQ(m_games.CopyGameDetailList().size(), 0u) << "taken-down games never enter the list";

    m_window->ClearCalls();
    Send(
        WM_GET_CLIENT_GAME_LIST_FINISH, 0,
        reinterpret_cast<LPARAM>(new std::string(
            R"({"data":{"gameInfoList":[{"status":2,"gameId":"12","gameName":"Café Ünïcode","version":"2.0",)"
            R"("versionCode":4},{"status":2,"gameId":"7x","gameName":"Seven"}]}})")));
    EXPECT_EQ(m_window->Calls(), std::vector<std::string>{}) << "every installed game is named";
    ASSERT_EQ(List()->GetCount(), 2);
    EXPECT_EQ(SelectedId(), 12);
    EXPECT_EQ(TextOf(L"detail_name_label"), L"Café Ünïcode") << "names are UTF-8";
    EXPECT_EQ(TextOf(L"detail_version_label"), L"2.0");
    EXPECT_EQ(static_cast<int>(List()->GetItemAt(1)->GetTag()), 7) << "\"7x\" is game 7";

    Send(WM_GET_CLIENT_GAME_LIST_FINISH, 0, reinterpret_cast<LPARAM>(new std::string("not json")));
    EXPECT_EQ(List()->GetCount(), 2) << "a reply that is no JSON changes nothing";
}

TEST_F(GameLibraryTest, MyGamesIsBuiltFromWhatIsKnownWhileTheDetailsOfInstalledGamesAreAskedFor) {
    StoreRecord(7, 5);
    Send(WM_GET_CLIENT_GAME_LIST_FINISH, 0,
         reinterpret_cast<LPARAM>(new std::string(
             R"({"data":{"gameInfoList":[{"status":2,"gameId":"12","gameName":"Twelve"}]}})")));
    EXPECT_EQ(m_window->Calls(), std::vector<std::string>{"details 7"});
    ASSERT_EQ(List()->GetCount(), 1) << "the details may never come back";
    EXPECT_EQ(SelectedId(), 12);
}

TEST_F(GameLibraryTest, RemovingAGameKeepsAnotherSelectedItemAndShowsIt) {
    ShowGames({Detail(1001, "Skyward Harbor"), Detail(1002, "Lantern Keep"), Detail(1003, "Mire Song")});
    ClickItem(1002);
    ASSERT_EQ(SelectedId(), 1002);
    m_window->RemoveGameFromPanel(1003);
    EXPECT_EQ(Item(1003), nullptr);
    EXPECT_EQ(SelectedId(), 1002);
    EXPECT_EQ(TextOf(L"detail_name_label"), L"Lantern Keep");
    EXPECT_TRUE(m_window->Called("user-game-list 1003 0"));

    // Removing the selected game shows the one next to it; nothing offers to install the removed one.
    m_window->RemoveGameFromPanel(1002);
    EXPECT_EQ(SelectedId(), 1001);
    EXPECT_EQ(TextOf(L"detail_name_label"), L"Skyward Harbor");
    EXPECT_EQ(static_cast<int>(Find(L"detail_name_label")->GetTag()), 1001);
}

// However a game leaves My Games (its item menu, a failed download or unpack, taken down when played), the
// panel does not stay on it: the item next to it is shown, and after the last one no game at all.
TEST_F(GameLibraryTest, ARemovedGameLeavesThePanelToTheItemNextToItOrToNoGame) {
    const struct {
        const char* way;
        std::function<void(int)> remove;
    } ways[] = {
        {"uninstalled from its menu", [this](int gameId) { UninstallFromItemMenu(gameId); }},
        {"its download failed", [this](int gameId) { Send(WM_DOWNLOAD_ERROR, gameId); }},
        {"its unpacking failed", [this](int gameId) { Send(WM_DOWNLOAD_UNZIP_ERROR, gameId); }},
        {"taken down when played",
         [this](int gameId) {
             GameLoginVeskInfoModel model;
             model.gameId = gameId;
             model.gameStatus = 3;
             VeskGameManager::getInstance().UpdateGameLoginVeskInfoModel(model);
             Send(WM_GAME_LOGIN_INFO_READY, gameId);
             model.gameStatus = 0;
             VeskGameManager::getInstance().UpdateGameLoginVeskInfoModel(model);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        m_games.UseGameDetailList([](GameDetailList& list) {
            list.clear();
            return 0;
        });
        ShowGames({Detail(1001, "Skyward Harbor"), Detail(1002, "Lantern Keep")});
        StoreRecord(1001, 5);
        StoreRecord(1002, 5);
        ClickItem(1002);
        ASSERT_TRUE(Visible(L"unistall_game_btn"));

        ASSERT_EQ(LastPage(), "https://www.site.example.test/exe/?ac=game&game=1002");

        way.remove(1002);
        Pump();
        EXPECT_EQ(Item(1002), nullptr);
        EXPECT_EQ(SelectedId(), 1001);
        EXPECT_EQ(TextOf(L"detail_name_label"), L"Skyward Harbor");
        EXPECT_EQ(TextOf(L"game_btn"), L"Start");
        EXPECT_TRUE(Visible(L"unistall_game_btn"));
        // The page under the panel shows the game the panel shows.
        EXPECT_EQ(LastPage(), "https://www.site.example.test/exe/?ac=game&game=1001");

        way.remove(1001);
        Pump();
        ASSERT_EQ(List()->GetCount(), 0);
        // With no game left, the page lists the games to install.
        EXPECT_EQ(LastPage(), Utf8(m_modules.resources.m_ExeGamesUrl));
        EXPECT_EQ(SelectedId(), -1);
        EXPECT_EQ(TextOf(L"detail_name_label"), L"");
        EXPECT_FALSE(Visible(L"detail_version_label"));
        EXPECT_EQ(TextOf(L"game_btn"), L"");
        EXPECT_FALSE(Find(L"game_btn")->IsEnabled());
        EXPECT_EQ(Find(L"game_btn")->GetTag(), 0u) << "a click installs nothing";
        EXPECT_FALSE(Visible(L"unistall_game_btn"));
        EXPECT_FALSE(Visible(L"game_progress"));
    }
}

TEST_F(GameLibraryTest, AFailedDownloadOrUnpackAsksAndRemovesTheGameOnlyWhenConfirmed) {
    const std::pair<UINT, std::string> failures[] = {
        {WM_DOWNLOAD_ERROR, "question id_game_download_error_tips"},
        {WM_DOWNLOAD_UNZIP_ERROR, "question id_game_decompression_failed_tips"}};
    for (const auto& [message, box] : failures) {
        SCOPED_TRACE(box);
        ShowGames({Detail(1001, "Skyward Harbor")});
        StoreRecord(1001, 1);
        m_window->ClearCalls();
        m_window->boxAnswer = MESSAGEBOX_RESULT_CANCEL;
        Send(message, 1001);
        EXPECT_EQ(m_window->Calls(), std::vector<std::string>{box});
        EXPECT_NE(Item(1001), nullptr) << "not confirmed: the game stays";

        m_window->ClearCalls();
        m_window->boxAnswer = MESSAGEBOX_RESULT_OK;
        Send(message, 1001);
        EXPECT_EQ(m_window->Calls(),
                  (std::vector<std::string>{box, "uninstall 1001", "user-game-list 1001 0"}));
        EXPECT_EQ(Item(1001), nullptr);
        EXPECT_EQ(VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(1001).game_id, -1);
    }
}

// However a download stops without finishing, the item keeps the game's name over what the panel offers
// (paused, with what is on disk), the button offers Continue and the player is told why; Continue starts the
// download again. Only a package that does not match (kDownloadFailedCheck) asks whether to uninstall.
TEST_F(GameLibraryTest, ADownloadThatStopsSaysWhyAndOffersContinue) {
    const std::pair<int, std::string> failures[] = {{1, "box id_game_download_network_tips"},
                                                    {2, "box id_game_download_folder_tips"},
                                                    {3, "box id_game_download_disk_full_tips"},
                                                    {4, "box id_game_download_space_unknown_tips"},
                                                    {0, "question id_game_download_error_tips"}};
    ShowGames({Detail(1001, "Skyward Harbor")});
    for (const auto& [failure, box] : failures) {
        SCOPED_TRACE(box);
        m_window->SetDownloader(Item(1001), nullptr);
        m_window->transfers.clear();
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
        m_window->UpdateGameDetail(Item(1001));
        Click(L"game_btn");
        ASSERT_EQ(m_window->transfers.size(), 1u);
        FakeTransfer& transfer = *m_window->transfers[0];
        ASSERT_TRUE(transfer.AwaitStarted());
        StoreRecord(1001, 0);
        transfer.progress = 0.17;
        Send(WM_TIMER, Browser::TIMER_DOWNLOAD_PROGRESS);
        ASSERT_EQ(TextOf(L"game_btn"), L"Pause");
        ASSERT_EQ(Utf8(SubControl(Item(1001), L"label_game_download_status")->GetText().Str()),
                  "Downloading 17%");

        // The downloader stops (the record says 1), its task returns, then its message comes.
        StoreRecord(1001, 1);
        transfer.Finish();
        ASSERT_TRUE(Await([&] { return !transfer.IsActive(); }));
        m_window->ClearCalls();
        m_window->boxAnswer = MESSAGEBOX_RESULT_CANCEL;
        Send(WM_DOWNLOAD_ERROR, 1001, failure);
        EXPECT_EQ(m_window->Calls(), std::vector<std::string>{box});
        EXPECT_EQ(TextOf(L"game_btn"), L"Continue");
        EXPECT_TRUE(SubControl(Item(1001), L"label_game_download_status")->IsVisible());
        EXPECT_EQ(Utf8(SubControl(Item(1001), L"label_game_download_status")->GetText().Str()), "Paused 0%");
        EXPECT_TRUE(SubControl(Item(1001), L"layout_game_title")->IsVisible());

        Click(L"game_btn");
        EXPECT_EQ(m_window->transfers.size(), 2u) << "Continue downloads again";
        EXPECT_EQ(TextOf(L"game_btn"), L"Pause");
        m_window->transfers.back()->Cancel();
    }
}

// The box a package that failed its check brings up, as the player sees it: it says what OK does and offers
// Cancel, which keeps the stopped download, shown as the panel shows it (Continue, and what is on disk), in
// My Games and in the left list alike.
TEST_F(GameLibraryTest, TheDownloadFailureBoxOffersCancelWhichKeepsTheDownloadToContinue) {
    const std::string base = "/tmp/vesk-library-failed/";
    StoreRecord(1001, 1, 3, base);
    // Two parts of 1000 bytes: the first downloaded, 400 bytes of the second.
    GameDownInfoModel download;
    download.game_id = 1001;
    download.game_name = "Game 1001";
    download.user_select_path = base;
    download.currentDownIndex = 1;
    for (int i = 0; i < 2; ++i) {
        GameDownDataModel part;
        part.index = i;
        part.savepath = base + "part" + std::to_string(i);
        part.totlebytes = 1000;
        part.savebytes = i == 0 ? 1000 : 0;
        download.data.push_back(part);
        testsupport::WriteBytes(fs::path(part.savepath), std::string(i == 0 ? 1000 : 400, 'x'));
    }
    ASSERT_TRUE(VeskDownConfigUtils::UpdateGameDownInfo(download));
    // A download stopped in an earlier run: My Games shows it as the panel does.
    ShowGames({Detail(1001, "Skyward Harbor")});
    m_window->UpdateGameDetail(Item(1001));
    EXPECT_EQ(TextOf(L"game_btn"), L"Continue");
    EXPECT_EQ(TextOf(L"progress_display_label"), L"70%");
    EXPECT_EQ(Utf8(SubControl(Item(1001), L"label_game_download_status")->GetText().Str()), "Paused 70%");
    EXPECT_TRUE(SubControl(Item(1001), L"label_game_download_status")->IsVisible());

    Click(L"game_btn");
    ASSERT_EQ(m_window->transfers.size(), 1u);
    FakeTransfer& transfer = *m_window->transfers[0];
    ASSERT_TRUE(transfer.AwaitStarted());
    transfer.progress = 0.85;
    Send(WM_TIMER, Browser::TIMER_DOWNLOAD_PROGRESS);
    // The package fails its check: the downloader stops (the record says 1), then its message comes.
    transfer.Finish();
    ASSERT_TRUE(Await([&] { return !transfer.IsActive(); }));

    m_window->realBoxes = true;
    m_window->ClearCalls();
    BoxPlayer player(L"cancletwobtn");
    // Runs the box's modal loop until the player answered.
    Send(WM_DOWNLOAD_ERROR, 1001, 0);
    player.Join();
    testsupport::WriteBytes(fs::path(VESK_PICTURES) / "game-download-failed-box.png", player.picture);

    const std::string texts = player.Texts();
    EXPECT_TRUE(player.clicked) << "no Cancel: " << texts;
    EXPECT_NE(texts.find("=" + Utf8(LibraryWindow::Text(L"id_game_download_error_tips"))), std::string::npos)
        << texts;
    EXPECT_EQ(m_window->Calls(), std::vector<std::string>{"question id_game_download_error_tips"});
    ASSERT_NE(Item(1001), nullptr) << "Cancel keeps the game";
    EXPECT_EQ(VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(1001).state, 1);
    EXPECT_TRUE(fs::exists(base + "part0"));
    EXPECT_EQ(TextOf(L"game_btn"), L"Continue");
    EXPECT_EQ(TextOf(L"progress_display_label"), L"70%");
    EXPECT_EQ(Utf8(SubControl(Item(1001), L"label_game_download_status")->GetText().Str()), "Paused 70%");
    EXPECT_TRUE(SubControl(Item(1001), L"label_game_download_status")->IsVisible());
    EXPECT_TRUE(SubControl(Item(1001), L"game_item_progress")->IsVisible());
    std::string item;
    ASSERT_TRUE(Automation::TakePicture(Window(), &item));
    testsupport::WriteBytes(fs::path(VESK_PICTURES) / "game-download-failed-panel.png", item);

    Click(L"game_btn");
    EXPECT_EQ(m_window->transfers.size(), 2u) << "Continue downloads again";
    m_window->transfers.back()->Cancel();
    m_window->realBoxes = false;
    fs::remove_all(base);
}

// The button pauses a running download on the first click, whatever the record says while the download
// has not written it yet; paused, the item shows the game's name over "Paused 9%".
TEST_F(GameLibraryTest, PauseAlwaysPausesARunningDownloadAndTheItemFollowsIt) {
    ShowGames({Detail(1001, "Skyward Harbor")});
    for (const int state : {-1, 0, 1}) {
        SCOPED_TRACE(state);
        m_window->SetDownloader(Item(1001), nullptr);
        m_window->transfers.clear();
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
        m_window->UpdateGameDetail(Item(1001));
        Click(L"game_btn");
        ASSERT_EQ(m_window->transfers.size(), 1u);
        FakeTransfer& transfer = *m_window->transfers[0];
        ASSERT_TRUE(transfer.AwaitStarted());
        if (state != -1) {
            StoreRecord(1001, state);
        }
        Click(L"game_btn");
        EXPECT_TRUE(transfer.IsPaused());
        EXPECT_EQ(TextOf(L"game_btn"), L"Continue");
        EXPECT_EQ(m_window->transfers.size(), 1u) << "no second download";

        transfer.progress = 0.09;
        Send(WM_TIMER, Browser::TIMER_DOWNLOAD_PROGRESS);
        EXPECT_EQ(Utf8(SubControl(Item(1001), L"label_game_download_status")->GetText().Str()), "Paused 9%");
        EXPECT_TRUE(SubControl(Item(1001), L"layout_game_title")->IsVisible()) << "the name stays";
        transfer.Cancel();
    }
    // Once the game is unpacked and installed its item is its name alone, whatever the last report said.
    m_window->SetDownloader(Item(1001), nullptr);
    m_window->transfers.clear();
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
    Click(L"game_btn");
    ASSERT_EQ(m_window->transfers.size(), 1u);
    m_window->transfers[0]->progress = 0.93;
    StoreRecord(1001, 5);
    Send(WM_TIMER, Browser::TIMER_DOWNLOAD_PROGRESS);
    EXPECT_FALSE(SubControl(Item(1001), L"label_game_download_status")->IsVisible());
    m_window->transfers[0]->Cancel();
}

TEST_F(GameLibraryTest, ARunningGameIsNeverUninstalledAndAnUninstallStopsTheDownloadFirst) {
    ShowGames({Detail(1001, "Skyward Harbor")});
    StoreRecord(1001, 5);
    m_window->running = {1001};
    UninstallFromItemMenu(1001);
    Click(L"uninstall_btn");
    EXPECT_EQ(m_window->Calls(),
              (std::vector<std::string>{"box id_close_game_first", "box id_close_game_first"}));
    EXPECT_NE(Item(1001), nullptr);
    EXPECT_EQ(VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(1001).state, 5);

    // Not running, downloading an update: the menu stops the download before the files go.
    m_window->running.clear();
    m_window->ClearCalls();
    GameInfo info;
    info.game_id = 1001;
    info.version_code = 4;
    auto transfer = std::make_shared<FakeTransfer>(info);
    m_window->SetDownloader(Item(1001), transfer);
    UninstallFromItemMenu(1001);
    EXPECT_TRUE(transfer->IsCancelled());
    EXPECT_EQ(m_window->Calls(), (std::vector<std::string>{"uninstall 1001", "event game_uninstall 1001 3",
                                                           "user-game-list 1001 0"}));
    EXPECT_EQ(Item(1001), nullptr);
}

TEST_F(GameLibraryTest, TheItemMenuOffersUninstallOnlyForAnInstalledReleasedGame) {
    ShowGames({Detail(1001, "Skyward Harbor"), Detail(1002, "Lantern Keep", 1)});
    m_window->PaintManager().SendNotify(Item(1001), DUI_MSGTYPE_MENU);
    Pump();
    EXPECT_EQ(OpenMenu(), nullptr) << "no record: nothing to uninstall";
    StoreRecord(1002, 5);
    m_window->PaintManager().SendNotify(Item(1002), DUI_MSGTYPE_MENU);
    Pump();
    EXPECT_EQ(OpenMenu(), nullptr) << "pre-registration open: refused";
    StoreRecord(1001, 5);
    UninstallFromItemMenu(1001);
    EXPECT_TRUE(m_window->Called("uninstall 1001"));
    EXPECT_EQ(Item(1001), nullptr);
}

TEST_F(GameLibraryTest, ProgressOfABackgroundDownloadLeavesTheSelectedGamesBarAlone) {
    ShowGames({Detail(1001, "Skyward Harbor"), Detail(1002, "Lantern Keep")});
    ClickItem(1002);
    Click(L"game_btn");
    ASSERT_EQ(m_window->transfers.size(), 1u);
    FakeTransfer& background = *m_window->transfers[0];
    ASSERT_TRUE(background.AwaitStarted());
    ClickItem(1001);
    StoreRecord(1001, 5);
    m_window->UpdateGameDetail(Item(1001));
    ASSERT_FALSE(Visible(L"game_progress"));
    background.Report(0.5);
    Pump();
    EXPECT_EQ(TextOf(L"progress_display_label"), L"0%");
    EXPECT_FALSE(Visible(L"game_progress"));
    EXPECT_EQ(TextOf(L"game_btn"), L"Start");

    // Back on the downloading game, its bar shows where it is.
    StoreRecord(1002, 0);
    background.progress = 0.5;
    ClickItem(1002);
    EXPECT_EQ(TextOf(L"progress_display_label"), L"50%");
    background.Report(0.61);
    Pump();
    EXPECT_EQ(TextOf(L"progress_display_label"), L"61%");
}

// A package in state 2, as a finished download leaves it: one part file listed in the game's download file,
// whose native path goes to *partFile.
void PrepareDownloadedPackage(int gameId, const std::string& base, std::string* partFile = nullptr) {
    std::string zip(64 * 1024, '\0');
    size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    ASSERT_EQ(archive_write_open_memory(writer, zip.data(), zip.size(), &used), ARCHIVE_OK);
    const std::pair<std::string, std::string> files[] = {
        {"bin/game", "#!/bin/sh\necho game\n"},
        {"veskmanifest.data", R"({"ExeRelativePath":"bin\\game","SecretKey":""})"}};
    for (const auto& [name, data] : files) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0755);
        archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
        ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
        ASSERT_EQ(archive_write_data(writer, data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    zip.resize(used);

    GameInfo info;
    info.game_id = gameId;
    info.game_name = "Skyward Harbor";
    info.down_url = "http://127.0.0.1:9/packages/harbor.zip";
    info.file_type = 1;
    info.version = "1.0.3";
    info.version_code = 3;
    info.user_select_path = base;
    ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(info));
    GameDownInfoModel download = VeskDownConfigUtils::GetGameDownInfoModel(gameId);
    ASSERT_EQ(download.data.size(), 1u);
    download.data[0].totlebytes = download.data[0].savebytes = static_cast<int64_t>(zip.size());
    testsupport::WriteBytes(winapi::ToNativePathA(download.data[0].savepath), zip);
    if (partFile) {
        *partFile = winapi::ToNativePathA(download.data[0].savepath);
    }
    ASSERT_TRUE(VeskDownConfigUtils::UpdateGameDownInfo(download));
    AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(gameId);
    record.state = 2;
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record));
}

// After the client was closed during a download, the panel shows how far the bytes on disk go and offers
// Continue.
TEST_F(GameLibraryTest, AnInterruptedDownloadShowsTheProgressOnDisk) {
    testsupport::TempFolder base("/tmp/vesk-library-install");
    ShowGames({Detail(1001, "Skyward Harbor")});
    GameInfo info;
    info.game_id = 1001;
    info.game_name = "Skyward Harbor";
    info.down_url = "http://127.0.0.1:9/packages/harbor.zip";
    info.file_type = 1;
    info.version = "1.0.3";
    info.version_code = 3;
    info.user_select_path = base.Path() + "/";
    ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(info));
    GameDownInfoModel download = VeskDownConfigUtils::GetGameDownInfoModel(1001);
    ASSERT_EQ(download.data.size(), 1u);
    download.data[0].totlebytes = 1000 * 1000;
    download.data[0].savebytes = 0;  // what an interrupted run may leave in the record
    ASSERT_TRUE(VeskDownConfigUtils::UpdateGameDownInfo(download));
    testsupport::WriteBytes(winapi::ToNativePathA(download.data[0].savepath), std::string(330 * 1000, 'x'));
    AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(1001);
    record.state = 1;
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record));

    m_window->UpdateGameDetail(Item(1001));

    EXPECT_EQ(TextOf(L"game_btn"), L"Continue");
    EXPECT_TRUE(Visible(L"game_progress"));
    EXPECT_EQ(TextOf(L"progress_display_label"), L"33%");
}

TEST_F(GameLibraryTest, AFinishedDownloadIsUnpackedOnceAndHandsOverToStart) {
    testsupport::TempFolder base("/tmp/vesk-library-install");
    ShowGames({Detail(1001, "Skyward Harbor")});
    Click(L"game_btn");
    ASSERT_EQ(m_window->transfers.size(), 1u);
    FakeTransfer& transfer = *m_window->transfers[0];
    ASSERT_TRUE(transfer.AwaitStarted());
    PrepareDownloadedPackage(1001, base.Path() + "/");
    // The downloader reports the end twice (as after a resumed last report): one unpacking.
    transfer.Report(1.0);
    transfer.Report(1.0);
    EXPECT_TRUE(Await([&] { return TextOf(L"game_btn") == L"Start"; })) << Utf8(TextOf(L"game_btn"));
    EXPECT_EQ(VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(1001).state, 5);
    EXPECT_TRUE(Await([&] { return m_window->Called("event game_install 1001 3"); }));
    EXPECT_FALSE(Visible(L"game_progress"));
    EXPECT_EQ(m_window->CountStarting("box"), 0) << "the second report started no second unpacking";
    EXPECT_EQ(m_window->CountStarting("event game_install"), 1);
}

TEST_F(GameLibraryTest, AnEarlierDownloadIsUnpackedByInstallAndAFailedOneSendsNoInstallEvent) {
    testsupport::TempFolder base("/tmp/vesk-library-install");
    ShowGames({Detail(1001, "Skyward Harbor")});
    // Downloaded in state 2, but its package is gone: the unpacking fails.
    std::string part;
    PrepareDownloadedPackage(1001, base.Path() + "/", &part);
    const std::string package = testsupport::ReadBytes(part);
    ASSERT_TRUE(fs::remove(part));
    m_window->boxAnswer = MESSAGEBOX_RESULT_CANCEL;
    m_window->UpdateGameDetail(Item(1001));
    EXPECT_EQ(TextOf(L"game_btn"), L"Install");
    Click(L"game_btn");
    EXPECT_TRUE(Await([&] { return m_window->Called("question id_game_decompression_failed_tips"); }));
    EXPECT_EQ(m_window->CountStarting("event game_install"), 0) << "nothing was installed";
    EXPECT_EQ(TextOf(L"game_btn"), L"Install") << "the failed unpacking still shows as running";

    testsupport::WriteBytes(part, package);
    // The failed unpacking's task has ended (its claim on the game is gone) once the record is back at 2.
    ASSERT_TRUE(
        Await([&] { return VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(1001).state == 2; }));
    m_window->UpdateGameDetail(Item(1001));
    Click(L"game_btn");
    EXPECT_TRUE(Await([&] { return TextOf(L"game_btn") == L"Start"; }));
    EXPECT_TRUE(Await([&] { return m_window->Called("event game_install 1001 3"); }));
    EXPECT_EQ(m_window->CountStarting("transfer"), 0) << "no new download";
}

// A disk that fills while a game is unpacked is named as the cause, and the box's one button does what it
// says: the game stays downloaded with its package, and Install unpacks it again once there is room. A
// package that could not be unpacked for another reason asks, and only OK removes the game.
TEST_F(GameLibraryTest, AFullDiskWhileUnpackingNamesTheDiskAndKeepsTheGameToUnpackAgain) {
    ShowGames({Detail(1001, "Skyward Harbor")});
    // The unpacking failed and set the game back to downloaded before its message comes.
    StoreRecord(1001, 2);
    m_window->UpdateGameDetail(Item(1001));

    m_window->realBoxes = true;
    BoxPlayer player(L"okonebtn");
    Send(WM_DOWNLOAD_UNZIP_ERROR, 1001, kUnzipFailedDiskFull);
    player.Join();
    m_window->realBoxes = false;
    testsupport::WriteBytes(fs::path(VESK_PICTURES) / "game-unpack-disk-full-box.png", player.picture);

    const std::string texts = player.Texts();
    EXPECT_TRUE(player.clicked) << "no OK: " << texts;
    EXPECT_NE(texts.find("=" + Utf8(LibraryWindow::Text(L"id_game_unpack_disk_full_tips"))),
              std::string::npos)
        << texts;
    EXPECT_EQ(m_window->Calls(), std::vector<std::string>{"box id_game_unpack_disk_full_tips"});
    ASSERT_NE(Item(1001), nullptr) << "the game was removed";
    EXPECT_EQ(VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(1001).state, 2);
    EXPECT_EQ(TextOf(L"game_btn"), L"Install");

    // Install unpacks it again (here it fails at once: this record has no package).
    m_window->boxAnswer = MESSAGEBOX_RESULT_CANCEL;
    Click(L"game_btn");
    EXPECT_TRUE(Await([&] { return m_window->Called("question id_game_decompression_failed_tips"); }));
    EXPECT_NE(Item(1001), nullptr) << "Cancel keeps the game";
    EXPECT_EQ(TextOf(L"game_btn"), L"Install");
}

// An unpacking that could not read its disk's free space says so, and keeps the game and its package, as
// for a full disk.
TEST_F(GameLibraryTest, AnUnpackingThatCannotReadItsDisksSpaceSaysSoAndKeepsTheGame) {
    ShowGames({Detail(1001, "Skyward Harbor")});
    StoreRecord(1001, 2);
    m_window->UpdateGameDetail(Item(1001));

    Send(WM_DOWNLOAD_UNZIP_ERROR, 1001, kUnzipFailedSpaceUnknown);

    EXPECT_EQ(m_window->Calls(), std::vector<std::string>{"box id_game_unpack_space_unknown_tips"});
    ASSERT_NE(Item(1001), nullptr) << "the game was removed";
    EXPECT_EQ(VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(1001).state, 2);
    EXPECT_EQ(TextOf(L"game_btn"), L"Install");
}

TEST_F(GameLibraryTest, ClosingWhileFiveDownloadsRunAndASixthWaitsEndsThemAllAndStartsNoOther) {
    std::vector<GameDetail> details;
    for (int id = 1001; id <= 1006; ++id) {
        details.push_back(Detail(id, "Game " + std::to_string(id)));
    }
    ShowGames(details);
    for (int id = 1001; id <= 1006; ++id) {
        ClickItem(id);
        Click(L"game_btn");
    }
    ASSERT_EQ(m_window->transfers.size(), 6u);
    for (int i = 0; i < CMainWindow::kPoolWorkers; ++i) {
        ASSERT_TRUE(m_window->transfers[i]->AwaitStarted());
    }
    EXPECT_EQ(m_window->DownloadPool().QueuedCount(), 1u);
    EXPECT_FALSE(m_window->transfers[5]->Started());

    PostMessageW(Window(), WM_CLOSE, 0, 0);
    PostMessageW(Window(), WM_CLOSE, 0, 0);
    Pump();
    EXPECT_FALSE(IsWindow(Window()));
    EXPECT_TRUE(m_window->IsFinalised());
    for (const auto& transfer : m_window->transfers) {
        EXPECT_TRUE(transfer->IsCancelled());
        EXPECT_FALSE(transfer->IsActive());
    }
    EXPECT_FALSE(m_window->transfers[5]->Started()) << "the waiting download never started";
}

TEST_F(GameLibraryTest, ThePanelAsAPersonSeesIt) {
    StoreRecord(1004, 5, 100);
    ShowGames({Detail(1001, "Skyward Harbor"), Detail(1002, "星河远征", 1, 200),
               Detail(1004, "Sample Game", 2, 100),
               Detail(1005, "A Game With A Name Far Too Long For Its Item", 2, 7)});
    ClickItem(1001);
    Click(L"game_btn");
    ASSERT_EQ(m_window->transfers.size(), 1u);
    ASSERT_TRUE(m_window->transfers[0]->AwaitStarted());
    m_window->transfers[0]->progress = 0.42;
    StoreRecord(1001, 0);
    Send(WM_TIMER, Browser::TIMER_DOWNLOAD_PROGRESS);
    Pump();
    auto* item = static_cast<CContainerUI*>(Item(1001));
    EXPECT_EQ(std::wstring(item->FindSubControl(L"label_game_download_status")->GetText().GetData()),
              L"Downloading 42%");
    EXPECT_EQ(TextOf(L"progress_display_label"), L"42%");

    const auto save = [](HWND window, const std::string& file) {
        std::string png;
        Automation::PictureInfo info;
        ASSERT_TRUE(Automation::TakePicture(window, &png, &info));
        EXPECT_EQ(info.unknownGlyphs, 0) << file;
        testsupport::WriteBytes(fs::path(VESK_PICTURES) / file, png);
    };
    save(Window(), "game-library-downloading.png");

    ClickItem(1004);
    EXPECT_EQ(TextOf(L"game_btn"), L"Start");
    save(Window(), "game-library-installed.png");
    // Started: the button says so while the service is asked.
    Click(L"game_btn");
    EXPECT_EQ(TextOf(L"game_btn"), L"Starting");
    save(Window(), "game-library-starting.png");
    Click(L"unistall_game_btn");
    HWND menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(Automation::Hover(menu, L"ele_unistall_game", true));
    Pump();
    save(menu, "game-library-item-menu.png");
}

}  // namespace
