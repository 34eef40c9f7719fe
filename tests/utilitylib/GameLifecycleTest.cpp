// A game's whole life on the client's side, end to end with the real stand-ins: the sample game is
// found on the platform service, its package downloaded in parts and checked, unpacked and installed,
// started with the game bridge's arguments, seen running, ended, and uninstalled.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/winapi/Paths.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/Sync.h"
#include "tests/support/PlatformServiceProcess.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TestFiles.h"
#include "tests/usersmanager/LogCapture.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/VeskDownConfigUtils.h"
#include "utilitylib/VeskGameManager.h"
#include "utilitylib/VeskZlibHelper.h"

#ifndef VESK_SAMPLE_GAME_PACKAGE
#error \
    "VESK_SAMPLE_GAME_PACKAGE is not defined: call vesk_use_game_packages(<test>) in the test's CMakeLists.txt"
#endif

namespace {

constexpr int kSampleGameId = 1004;  // the sample game of the platform service's demo data
constexpr char kSampleGameName[] = "Sample Game";
constexpr DWORD kProcessLimitMs = 30000;

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The process this program started whose program is named `exeName`; 0 when there is none.
DWORD FindOwnChild(const std::wstring& exeName) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    DWORD found = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() && exeName == entry.szExeFile) {
            found = entry.th32ProcessID;
        }
    }
    CloseHandle(snapshot);
    return found;
}

// Runs `start` with this process's standard output led into a pipe, so that a program it starts
// writes there; afterwards reads what arrives until `lines` lines are complete (or 30 s passed).
template <typename Start>
std::vector<std::string> CaptureStartedProgramLines(Start&& start, std::size_t lines) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make a pipe";
        start();
        return {};
    }
    std::fflush(stdout);
    const int savedStdout = ::dup(STDOUT_FILENO);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    start();
    std::fflush(stdout);
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);
    ::close(pipeFds[1]);

    std::string text;
    std::vector<std::string> result;
    char buffer[512];
    while (result.size() < lines) {
        pollfd readable{pipeFds[0], POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(kProcessLimitMs)) != 1) {
            break;
        }
        const ssize_t count = ::read(pipeFds[0], buffer, sizeof(buffer));
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        std::size_t newline;
        while ((newline = text.find('\n')) != std::string::npos) {
            result.push_back(text.substr(0, newline));
            text.erase(0, newline + 1);
        }
    }
    ::close(pipeFds[0]);
    return result;
}

// Ends the sample game when the test stops early, so that no game outlives it.
struct GameGuard {
    ~GameGuard() {
        VeskGameManager::getInstance().TerminateGameProcess(kSampleGameId);
        VeskGameManager::getInstance().CloseGame(kSampleGameId);
        DeploymentSettings::UseFile(L"");
    }
};

TEST(GameLifecycleTest, SampleGameIsDownloadedInstalledStartedEndedAndUninstalled) {
    GameGuard guard;
    testsupport::TempFolder base("/tmp/vesk-lifecycle");
    DeploymentSettings::UseFile(winapi::FromNativePath(VESK_SAMPLE_GAME_SETTINGS));
    vesk_test::PlatformServiceProcess::Options options;
    options.extraArgs = {"--packages", VESK_SAMPLE_GAME_PACKAGE};
    vesk_test::PlatformServiceProcess service(options);
    ASSERT_TRUE(service.Started());

    VeskGameManager& manager = VeskGameManager::getInstance();
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
    manager.InitGameData();
    ASSERT_TRUE(manager.GetAllGameConfigArray().empty());

    // The download is prepared: a record and a download file with the parts the service lists.
    GameInfo info;
    info.game_id = kSampleGameId;
    info.game_name = kSampleGameName;
    info.down_url = service.BaseUrl() + "/packages/sample-game/parts.json";
    info.file_type = 0;
    info.version = "1.0.0";
    info.version_code = 100;
    info.update_flag = 0;
    info.user_select_path = base.Path() + "/";
    // What the steps tell of their work goes to the log; standard output and error stay quiet.
    testsupport::LogCapture log;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool prepared = VeskDownConfigUtils::CheckExisDownConfigFile(info);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(prepared);
    EXPECT_EQ(log.Count(spdlog::level::debug, "提取的文件名是：parts.json"), 1);
    AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(kSampleGameId);
    ASSERT_EQ(record.game_id, kSampleGameId);
    EXPECT_EQ(record.state, -1);
    EXPECT_EQ(manager.GetGameConfigInfoModelFromGameid(kSampleGameId).game_id, kSampleGameId);
    GameDownInfoModel download = VeskDownConfigUtils::GetGameDownInfoModel(kSampleGameId);
    ASSERT_EQ(download.game_id, kSampleGameId);
    ASSERT_EQ(download.data.size(), 2u);

    // The parts are fetched and checked as the client's downloader does it; the record says
    // "downloaded" only once every part matches its digest.
    record.state = 0;
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record));
    auto client = service.MakeClient();
    for (std::size_t index = 0; index < download.data.size(); ++index) {
        GameDownDataModel& part = download.data[index];
        SCOPED_TRACE(part.url);
        ASSERT_EQ(part.url.rfind(service.BaseUrl(), 0), 0u);
        const auto reply = client.Get(part.url.substr(service.BaseUrl().size()).c_str());
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200);
        ASSERT_EQ(static_cast<int64_t>(reply->body.size()), part.totlebytes);
        testsupport::WriteBytes(winapi::ToNativePathA(part.savepath), reply->body);
        ASSERT_EQ(VeskDownConfigUtils::md5(part.savepath), part.md5);
        part.savebytes = part.totlebytes;
        download.currentDownIndex = static_cast<int>(index + 1 < download.data.size() ? index + 1 : index);
        download.percent = static_cast<double>(index + 1) / static_cast<double>(download.data.size());
        ASSERT_TRUE(VeskDownConfigUtils::UpdateGameDownInfo(download));
    }
    record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(kSampleGameId);
    record.savebytes = download.data.back().totlebytes;
    record.totlebytes = download.data.back().totlebytes;
    record.state = 2;
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record));

    // Unpacked and installed on this (worker) thread.
    RecordingWindow window;
    ASSERT_NE(window.Handle(), nullptr);
    std::vector<double> progress;
    VeskZlibHelper unzip(kSampleGameId, window.Handle());
    unzip.SetProgressCallback([&progress](double fraction) { progress.push_back(fraction); });
    log.Clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    unzip.StartUnzip();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_GT(log.Count(spdlog::level::debug, "remove path"), 0);
    ASSERT_TRUE(window.Flush());
    for (const RecordedMessage& message : window.Messages()) {
        EXPECT_NE(message.message, static_cast<UINT>(WM_DOWNLOAD_UNZIP_ERROR));
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(kSampleGameId);
    ASSERT_EQ(record.state, 5);
    const std::string gameFolder = winapi::ToNativePathA(record.game_folder);
    EXPECT_EQ(gameFolder, base.Path() + "/Tolvane/" + kSampleGameName);
    EXPECT_TRUE(std::filesystem::is_regular_file(winapi::ToNativePathA(record.local_path)))
        << record.local_path;
    EXPECT_FALSE(std::filesystem::exists(gameFolder + "/veskdownload"));
    EXPECT_EQ(manager.GetGameConfigInfoModelFromGameid(kSampleGameId).state, 5);
    EXPECT_EQ(manager.GetGameState(kSampleGameId), 5);

    // Started with the bridge's arguments, as the main window starts it; the game prints what it got.
    GameRunConfig config;
    config.product = "Vesk";
    config.uid = 4242;
    config.gameId = kSampleGameId;
    config.language = "en";
    config.port = 50123;
    config.actionId = "1004-4242-ab12";
    GameStartResult result = GameStartCreateFailed;
    const std::vector<std::string> printed =
        CaptureStartedProgramLines([&] { result = manager.StartGame(config); }, 3);
    ASSERT_EQ(result, GameStartSuccess);
    EXPECT_EQ(printed,
              (std::vector<std::string>{"port_id=50123", "action_id=1004-4242-ab12", "language=en"}));

    EXPECT_TRUE(manager.IsGameRunning(kSampleGameId));
    EXPECT_EQ(manager.GetGameRunState(kSampleGameId), GameRunStateRunning);
    const std::string gameKey = Trimmed(testsupport::ReadBytes(VESK_SAMPLE_GAME_KEY_FILE));
    ASSERT_EQ(gameKey.size(), 32u);
    EXPECT_EQ(manager.GetGameAesKeyFromGameid(kSampleGameId), gameKey);
    EXPECT_EQ(manager.GetLatestGameAesKey(), gameKey);

    const DWORD gamePid =
        FindOwnChild(std::filesystem::path(winapi::ToNativePathA(record.local_path)).filename().wstring());
    ASSERT_NE(gamePid, 0u);
    HANDLE gameProcess = OpenProcess(SYNCHRONIZE, FALSE, gamePid);
    ASSERT_NE(gameProcess, nullptr);

    // Ended, as the client ends it when it closes.
    EXPECT_TRUE(manager.TerminateGameProcess(kSampleGameId));
    EXPECT_EQ(WaitForSingleObject(gameProcess, kProcessLimitMs), WAIT_OBJECT_0);
    CloseHandle(gameProcess);
    EXPECT_FALSE(manager.IsGameRunning(kSampleGameId));
    manager.SetGameRunState(kSampleGameId, GameRunStateNotRunning);
    EXPECT_FALSE(manager.CloseGame(kSampleGameId));

    // Uninstalled: the game's folder and its record go; the install base stays.
    manager.UninstallGame(kSampleGameId);
    EXPECT_FALSE(std::filesystem::exists(gameFolder));
    EXPECT_TRUE(std::filesystem::is_directory(base.Path() + "/Tolvane"));
    EXPECT_EQ(manager.GetGameState(kSampleGameId), -1);
    EXPECT_EQ(VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(kSampleGameId).game_id, -1);
    EXPECT_TRUE(manager.GetAllGameConfigArray().empty());
}

}  // namespace
