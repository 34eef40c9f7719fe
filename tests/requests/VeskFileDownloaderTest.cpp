// The game package downloader against the platform service embedded in the test: a package of parts in a
// folder of the test's own, served with the service's misbehaviours (cut, reset, stall, rate, a wrong MD5 in
// the parts list); the records in this test's program folder; WM_DOWNLOAD_ERROR received by a window of
// the Windows stand-in.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>
#include <signal.h>
#include <sys/resource.h>

#include "client/requests/VeskFileDownloader.h"
#include "platform/winapi/Paths.h"
#include "tests/support/LogLines.h"
#include "tests/support/RawHttpReply.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TestDisk.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WrappingSizes.h"
#include "tools/platform-service/PlatformService.h"
#include "utilitylib/DiskSpace.h"
#include "utilitylib/Logger.h"
#include "utilitylib/MD5.h"
#include "utilitylib/VeskDownConfigUtils.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kPackagePath[] = "/packages/sample-game/";
constexpr int kGameId = 4711;
constexpr std::chrono::seconds kLimit{60};

// Waits for `done`, looking again every few milliseconds; false after `limit`.
bool AwaitTrue(const std::function<bool()>& done, std::chrono::milliseconds limit = kLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

class DownloaderTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
        StartService(0);
    }

    void TearDown() override {
        if (m_Service) {
            m_Service->Stop();
        }
    }

    void StartService(int port) {
        platform_service::PlatformService::Options options;
        options.signingKey = "0123456789abcdef0123456789abcdef";
        options.packageFolder = m_Package.Path();
        options.port = port;
        m_Service = std::make_unique<platform_service::PlatformService>(options);
        ASSERT_TRUE(m_Service->Start());
    }

    // Writes a package of parts of these sizes and its parts list, which announces `announced` sizes
    // instead when given.
    void MakePackage(const std::vector<std::size_t>& sizes, const std::vector<std::size_t>& announced = {}) {
        m_Parts.clear();
        m_Announced.clear();
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            m_Parts.push_back(RandomBytes(sizes[i], static_cast<unsigned>(i + 7)));
            m_Announced.push_back(announced.empty() ? sizes[i] : announced[i]);
        }
        WritePackage();
    }

    // The service's package changes one part (its bytes, size and MD5), as a new build of it would.
    void ReplacePart(std::size_t index, std::string bytes) {
        m_Announced.at(index) = bytes.size();
        m_Parts.at(index) = std::move(bytes);
        WritePackage();
    }

    void WritePackage() {
        Json::Value list(Json::objectValue);
        list["data"] = Json::Value(Json::arrayValue);
        for (std::size_t i = 0; i < m_Parts.size(); ++i) {
            const std::string name = "game.zip.00" + std::to_string(i + 1);
            std::ofstream(m_Package.Path() + "/" + name, std::ios::binary) << m_Parts[i];
            Json::Value part(Json::objectValue);
            part["index"] = static_cast<int>(i);
            part["file_name"] = name;
            part["file_size"] = static_cast<Json::UInt64>(m_Announced[i]);
            part["md5"] = MD5(m_Parts[i]).toString();
            list["data"].append(part);
        }
        std::ofstream(m_Package.Path() + "/parts.json") << Json::FastWriter().write(list);
    }

    GameInfo Info(int gameId = kGameId, const std::string& name = "dl-game") const {
        GameInfo info;
        info.game_id = gameId;
        info.game_name = name;
        info.down_url = Url("parts.json");
        info.file_type = 0;
        info.version = "1.0.0";
        info.version_code = 1;
        info.user_select_path = m_Base.Path() + "/";
        return info;
    }

    std::string Url(const std::string& file) const {
        return "http://127.0.0.1:" + std::to_string(m_Service->Port()) + kPackagePath + file;
    }

    std::string PartPath(std::size_t index, const std::string& name = "dl-game") const {
        return m_Base.Path() + "/Tolvane/" + name + "/veskdownload/game.zip.00" + std::to_string(index + 1);
    }

    static VeskFileDownloader::Timing Quick() {
        VeskFileDownloader::Timing timing;
        timing.firstReconnectDelay = 10ms;
        timing.longestReconnectDelay = 100ms;
        return timing;
    }

    void Misbehave(const std::string& file, const std::function<void(platform_service::Misbehaviour&)>& set) {
        platform_service::Misbehaviour misbehaviour;
        misbehaviour.route = std::string(kPackagePath) + file;
        set(misbehaviour);
        m_Service->SetMisbehaviour(misbehaviour);
    }

    // The logged requests for that file of the package, in order.
    std::vector<platform_service::LoggedRequest> RequestsFor(const std::string& file) const {
        std::vector<platform_service::LoggedRequest> found;
        for (const auto& request : m_Service->Requests()) {
            if (request.path == std::string(kPackagePath) + file) {
                found.push_back(request);
            }
        }
        return found;
    }

    int ListState(int gameId = kGameId) const {
        return VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(gameId).state;
    }

    void ExpectPartsDownloaded(const std::string& name = "dl-game") const {
        for (std::size_t i = 0; i < m_Parts.size(); ++i) {
            EXPECT_TRUE(testsupport::ReadBytes(PartPath(i, name)) == m_Parts[i]) << "part " << i;
        }
    }

    // The reasons (lParam) of the WM_DOWNLOAD_ERROR messages for the game so far, in order.
    std::vector<LPARAM> DownloadErrors(int gameId = kGameId) const {
        std::vector<LPARAM> reasons;
        for (const RecordedMessage& message : m_Window.Messages()) {
            if (message.message == WM_DOWNLOAD_ERROR && message.wParam == static_cast<WPARAM>(gameId)) {
                reasons.push_back(message.lParam);
            }
        }
        return reasons;
    }

    bool DownloadErrorPosted(int gameId = kGameId) const {
        for (const RecordedMessage& message : m_Window.Messages()) {
            if (message.message == WM_DOWNLOAD_ERROR && message.wParam == static_cast<WPARAM>(gameId)) {
                return true;
            }
        }
        return false;
    }

    testsupport::TempFolder m_Package{"/tmp/vesk-package"};
    testsupport::TempFolder m_Base{"/tmp/vesk-install"};
    std::vector<std::string> m_Parts;
    std::vector<std::size_t> m_Announced;
    std::unique_ptr<platform_service::PlatformService> m_Service;
    RecordingWindow m_Window;
};

// What the progress callback was given.
struct Reports {
    std::mutex lock;
    std::vector<double> progress;
    std::vector<int> states;

    VeskFileDownloader::ProgressCallback Callback() {
        return [this](AllGameConfigInfoModel record, double value) {
            std::lock_guard<std::mutex> guard(lock);
            progress.push_back(value);
            states.push_back(record.state);
        };
    }
};

struct PackageCase {
    const char* name;
    std::vector<std::size_t> sizes;
};

class WholePackageTest : public DownloaderTest, public testing::WithParamInterface<PackageCase> {};

TEST_P(WholePackageTest, DownloadsEveryPartChecksItAndMarksTheGameDownloaded) {
    MakePackage(GetParam().sizes);
    VeskFileDownloader downloader(Info(), m_Window.Handle());
    Reports reports;
    downloader.m_ProgressCallback = reports.Callback();

    EXPECT_TRUE(downloader.StartDownload());

    ExpectPartsDownloaded();
    const AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(kGameId);
    EXPECT_EQ(record.state, 2);
    if (m_Parts.size() == 1) {
        EXPECT_EQ(fs::path(winapi::ToNativePathA(record.local_path)).lexically_normal(),
                  fs::path(PartPath(0)).lexically_normal());
    }
    EXPECT_EQ(downloader.GetProgress(), 1.0);
    ASSERT_FALSE(reports.progress.empty());
    EXPECT_EQ(reports.progress.back(), 1.0);
    EXPECT_EQ(reports.states.back(), 2);
    for (std::size_t i = 0; i + 1 < reports.progress.size(); ++i) {
        EXPECT_LE(reports.progress[i], reports.progress[i + 1]);
        EXPECT_LT(reports.progress[i], 1.0) << "1.0 comes only once the package is checked";
    }
    EXPECT_EQ(RequestsFor("game.zip.001").size(), 1u);
    EXPECT_TRUE(m_Window.Flush());
    EXPECT_FALSE(DownloadErrorPosted());
}

INSTANTIATE_TEST_SUITE_P(Packages, WholePackageTest,
                         testing::Values(PackageCase{"OnePart", {300 * 1024}},
                                         PackageCase{"ThreeParts", {200 * 1024, 1024 * 1024 + 17, 5000}}),
                         [](const testing::TestParamInfo<PackageCase>& info) { return info.param.name; });

struct BreakCase {
    const char* name;
    std::function<void(platform_service::Misbehaviour&)> misbehave;
};

class BrokenConnectionTest : public DownloaderTest, public testing::WithParamInterface<BreakCase> {};

// A connection that ends early is made again from the bytes on disk: the second request of the part asks
// for the range from where its file ended, and the part comes out whole.
TEST_P(BrokenConnectionTest, ResumesThePartAtItsFilesSize) {
    MakePackage({100 * 1024, 2 * 1024 * 1024, 100 * 1024});
    Misbehave("game.zip.002", GetParam().misbehave);
    VeskFileDownloader downloader(Info(), m_Window.Handle());
    downloader.SetTiming(Quick());

    EXPECT_TRUE(downloader.StartDownload());

    ExpectPartsDownloaded();
    EXPECT_EQ(ListState(), 2);
    const auto requests = RequestsFor("game.zip.002");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(requests[1].range, "bytes=65536-");
}

INSTANTIATE_TEST_SUITE_P(Breaks, BrokenConnectionTest,
                         testing::Values(BreakCase{"Cut",
                                                   [](platform_service::Misbehaviour& m) {
                                                       m.cutAfter = 65536;
                                                       m.times = 1;
                                                   }},
                                         BreakCase{"Reset",
                                                   [](platform_service::Misbehaviour& m) {
                                                       m.resetAfter = 65536;
                                                       m.times = 1;
                                                   }}),
                         [](const testing::TestParamInfo<BreakCase>& info) { return info.param.name; });

// A transfer that stalls past the low-speed limit stops the download (state 1) and tells the window it
// could not fetch the game; the bytes on disk are kept, and Continue resumes from the part file's size.
TEST_F(DownloaderTest, AStallPastTheLowSpeedLimitStopsAndContinueResumes) {
    MakePackage({100 * 1024, 512 * 1024});
    Misbehave("game.zip.002", [](platform_service::Misbehaviour& m) {
        m.stallAfter = 40000;
        m.stallMs = 600000;
        m.times = 1;
    });
    {
        VeskFileDownloader downloader(Info(), m_Window.Handle());
        VeskFileDownloader::Timing timing = Quick();
        timing.lowSpeedTime = 1s;
        downloader.SetTiming(timing);
        EXPECT_FALSE(downloader.StartDownload());
    }
    EXPECT_EQ(ListState(), 1);
    EXPECT_EQ(fs::file_size(PartPath(1)), 40000u);
    EXPECT_TRUE(m_Window.Flush());
    EXPECT_EQ(DownloadErrors(), std::vector<LPARAM>{kDownloadFailedNetwork});
    EXPECT_DOUBLE_EQ(VeskFileDownloader::ProgressOnDisk(kGameId), (1 + 40000.0 / (512 * 1024)) / 2);

    VeskFileDownloader again(Info(), m_Window.Handle());
    EXPECT_TRUE(again.StartDownload());

    ExpectPartsDownloaded();
    EXPECT_EQ(ListState(), 2);
    const auto requests = RequestsFor("game.zip.002");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=40000-");
    EXPECT_EQ(RequestsFor("parts.json").size(), 1u) << "a download that failed no check keeps its parts list";
    EXPECT_TRUE(m_Window.Flush());
    EXPECT_EQ(DownloadErrors().size(), 1u) << "the finished download reports nothing more";
}

// The service drops the connection while the download is paused; on resume the part continues where its
// file ends and the download finishes.
TEST_F(DownloaderTest, APauseLongerThanTheConnectionResumesAndFinishes) {
    MakePackage({3 * 1024 * 1024});
    Misbehave("game.zip.001", [](platform_service::Misbehaviour& m) {
        m.stallAfter = 70000;
        m.stallMs = 600000;
    });
    VeskFileDownloader downloader(Info(), m_Window.Handle());
    downloader.SetTiming(Quick());
    std::future<bool> done = std::async(std::launch::async, [&] { return downloader.StartDownload(); });

    ASSERT_TRUE(AwaitTrue([&] {
        std::error_code error;
        return fs::file_size(PartPath(0), error) == 70000u;
    }));
    EXPECT_TRUE(downloader.PauseDownload());
    EXPECT_TRUE(downloader.IsPaused());
    // The service goes away and comes back on the same port, without the stall: the paused connection is
    // gone.
    const int port = m_Service->Port();
    m_Service->Stop();
    StartService(port);
    EXPECT_TRUE(downloader.ResumeDownload());

    ASSERT_EQ(done.wait_for(kLimit), std::future_status::ready);
    EXPECT_TRUE(done.get());
    ExpectPartsDownloaded();
    EXPECT_EQ(ListState(), 2);
    const auto requests = RequestsFor("game.zip.001");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].range, "bytes=70000-");
}

// Every way a download stops without finishing reaches the window, with why; what was on disk stays.
TEST_F(DownloaderTest, ADownloadThatCannotGoOnTellsTheWindowWhy) {
    struct Case {
        const char* what;
        LPARAM reason;
    };
    {
        SCOPED_TRACE("the service goes away in the middle of a part");
        MakePackage({3 * 1024 * 1024});
        Misbehave("game.zip.001", [](platform_service::Misbehaviour& m) {
            m.stallAfter = 70000;
            m.stallMs = 600000;
        });
        VeskFileDownloader downloader(Info(), m_Window.Handle());
        downloader.SetTiming(Quick());
        std::future<bool> done = std::async(std::launch::async, [&] { return downloader.StartDownload(); });
        std::error_code error;
        ASSERT_TRUE(AwaitTrue([&] { return fs::file_size(PartPath(0), error) == 70000u; }));
        m_Service->Stop();
        ASSERT_EQ(done.wait_for(kLimit), std::future_status::ready) << "the download never stopped";
        EXPECT_FALSE(done.get());
        EXPECT_TRUE(m_Window.Flush());
        EXPECT_EQ(DownloadErrors(), std::vector<LPARAM>{kDownloadFailedNetwork});
        EXPECT_EQ(ListState(), 1);
        EXPECT_EQ(fs::file_size(PartPath(0), error), 70000u) << "what came is kept for Continue";
        StartService(0);
    }
    {
        SCOPED_TRACE("the service has no such package");
        VeskDownConfigUtils::UpdateAllGameConfigModel({});
        MakePackage({1000});
        Misbehave("game.zip.001", [](platform_service::Misbehaviour& m) { m.status = 404; });
        VeskFileDownloader downloader(Info(kGameId + 1, "dl-missing"), m_Window.Handle());
        EXPECT_FALSE(downloader.StartDownload());
        EXPECT_TRUE(m_Window.Flush());
        EXPECT_EQ(DownloadErrors(kGameId + 1), std::vector<LPARAM>{kDownloadFailedNetwork});
    }
    {
        SCOPED_TRACE("the install folder cannot hold folders (a file stands there)");
        GameInfo info = Info(kGameId + 2, "dl-nowhere");
        testsupport::WriteBytes(m_Base.Path() + "/not-a-folder", "x");
        info.user_select_path = m_Base.Path() + "/not-a-folder/";
        VeskFileDownloader downloader(info, m_Window.Handle());
        EXPECT_FALSE(downloader.StartDownload());
        EXPECT_TRUE(m_Window.Flush());
        EXPECT_EQ(DownloadErrors(kGameId + 2), std::vector<LPARAM>{kDownloadFailedFolder});
    }
}

// A new download whose parts list does not come stops before anything is on disk: the game is recorded
// as stopped in the folder chosen, so that Continue (a downloader made with no folder, as the library
// makes it) fetches it there once the service answers.
TEST_F(DownloaderTest, ADownloadStoppedBeforeItsPartsListCameIsContinuedInTheFolderChosen) {
    MakePackage({40 * 1024, 30 * 1024});
    Misbehave("parts.json", [](platform_service::Misbehaviour& m) { m.status = 503; });
    {
        VeskFileDownloader downloader(Info(), m_Window.Handle());
        EXPECT_FALSE(downloader.StartDownload());
    }
    EXPECT_TRUE(m_Window.Flush());
    EXPECT_EQ(DownloadErrors(), std::vector<LPARAM>{kDownloadFailedNetwork});
    const AllGameConfigInfoModel stopped = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(kGameId);
    ASSERT_EQ(stopped.game_id, kGameId) << "no record: the library would offer Install, not Continue";
    EXPECT_EQ(stopped.state, 1);
    EXPECT_EQ(stopped.user_select_path, m_Base.Path() + "/");

    GameInfo again = Info();
    again.user_select_path.clear();
    {
        SCOPED_TRACE("Continue while the service still fails names the server again, not the folder");
        VeskFileDownloader downloader(again, m_Window.Handle());
        EXPECT_FALSE(downloader.StartDownload());
        EXPECT_TRUE(m_Window.Flush());
        EXPECT_EQ(DownloadErrors(), (std::vector<LPARAM>{kDownloadFailedNetwork, kDownloadFailedNetwork}));
        EXPECT_EQ(ListState(), 1);
    }

    m_Service->ClearAllMisbehaviour();
    VeskFileDownloader downloader(again, m_Window.Handle());
    EXPECT_TRUE(downloader.StartDownload());
    EXPECT_EQ(ListState(), 2);
    ExpectPartsDownloaded();
}

class WrongMd5Test : public DownloaderTest, public testing::WithParamInterface<int> {};

// A part whose bytes do not match its MD5 is deleted and reported; the game is never marked downloaded.
TEST_P(WrongMd5Test, DeletesThePartReportsItAndNeverMarksTheGameDownloaded) {
    const int bad = GetParam();
    MakePackage({50 * 1024, 60 * 1024, 70 * 1024});
    Misbehave("parts.json", [bad](platform_service::Misbehaviour& m) { m.wrongMd5Index = bad; });
    VeskFileDownloader downloader(Info(), m_Window.Handle());
    Reports reports;
    downloader.m_ProgressCallback = reports.Callback();

    EXPECT_FALSE(downloader.StartDownload());

    EXPECT_TRUE(m_Window.Await([](const std::vector<RecordedMessage>& messages) {
        return !messages.empty() && messages.back().message == WM_DOWNLOAD_ERROR;
    }));
    EXPECT_TRUE(DownloadErrorPosted());
    EXPECT_FALSE(fs::exists(PartPath(static_cast<std::size_t>(bad))));
    for (int i = 0; i < bad; ++i) {
        EXPECT_TRUE(testsupport::ReadBytes(PartPath(static_cast<std::size_t>(i))) ==
                    m_Parts[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(ListState(), 1);
    for (const int state : reports.states) {
        EXPECT_NE(state, 2);
    }
    for (const double progress : reports.progress) {
        EXPECT_LT(progress, 1.0);
    }
    const GameDownInfoModel saved = VeskDownConfigUtils::GetGameDownInfoModel(kGameId);
    EXPECT_EQ(saved.currentDownIndex, bad);
    EXPECT_EQ(saved.data.at(static_cast<std::size_t>(bad)).savebytes, 0);
}

INSTANTIATE_TEST_SUITE_P(Parts, WrongMd5Test, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 2 ? std::string("LastPart") : std::string("MiddlePart");
                         });

struct RecheckCase {
    const char* name;
    int badPart;      // the part whose MD5 the first parts list gives wrong
    int changedPart;  // a part the service builds anew before Continue (-1: none)
    std::vector<std::size_t> requestsPerPart;
};

void PrintTo(const RecheckCase& c, std::ostream* out) {
    *out << c.name;
}

class ContinueAfterFailedCheckTest : public DownloaderTest,
                                     public testing::WithParamInterface<RecheckCase> {};

// A part failed its check against the parts list, and the list is right again (the service's part may have
// changed meanwhile): Continue (a new downloader, as the library makes it) takes the parts list anew,
// checks against it and completes the package, fetching again only the parts that do not match the new
// list.
TEST_P(ContinueAfterFailedCheckTest, ContinueTakesThePartsListAgainAndKeepsThePartsThatStillMatch) {
    const RecheckCase& c = GetParam();
    MakePackage({50 * 1024, 60 * 1024, 70 * 1024});
    Misbehave("parts.json", [&c](platform_service::Misbehaviour& m) { m.wrongMd5Index = c.badPart; });
    {
        VeskFileDownloader downloader(Info(), m_Window.Handle());
        EXPECT_FALSE(downloader.StartDownload());
    }
    EXPECT_TRUE(m_Window.Flush());
    ASSERT_EQ(DownloadErrors(), std::vector<LPARAM>{kDownloadFailedCheck});
    m_Service->ClearAllMisbehaviour();
    if (c.changedPart >= 0) {
        ReplacePart(static_cast<std::size_t>(c.changedPart), RandomBytes(55 * 1024, 99));
    }

    VeskFileDownloader again(Info(), m_Window.Handle());
    EXPECT_TRUE(again.StartDownload());

    ExpectPartsDownloaded();
    EXPECT_EQ(ListState(), 2);
    std::vector<std::size_t> requests;
    for (std::size_t i = 0; i < m_Parts.size(); ++i) {
        requests.push_back(RequestsFor("game.zip.00" + std::to_string(i + 1)).size());
    }
    EXPECT_EQ(requests, c.requestsPerPart);
    EXPECT_TRUE(m_Window.Flush());
    EXPECT_EQ(DownloadErrors().size(), 1u) << "the continued download failed again";
}

INSTANTIATE_TEST_SUITE_P(Parts, ContinueAfterFailedCheckTest,
                         testing::Values(RecheckCase{"LastPartCorrected", 2, -1, {1, 1, 2}},
                                         RecheckCase{"MiddlePartCorrected", 1, -1, {1, 2, 1}},
                                         RecheckCase{"AnEarlierPartChangedMeanwhile", 2, 0, {2, 1, 2}}),
                         [](const testing::TestParamInfo<RecheckCase>& info) { return info.param.name; });

// A part that has not been fetched yet has no file, which is how every download begins: no error. A part
// whose path cannot be opened as a file (a folder stands there) is one.
TEST_F(DownloaderTest, OnlyAPartFileThatCannotBeOpenedIsLoggedAsAnOpenError) {
    struct Case {
        const char* what;
        bool folderInTheWay;
        bool logged;
    };
    const Case cases[] = {{"parts not fetched yet", false, false},
                          {"a folder in a part's place", true, true}};
    int gameId = kGameId;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++gameId;
        const std::string name = "dl-open-" + std::to_string(gameId);
        MakePackage({1000, 2000});
        if (c.folderInTheWay) {
            fs::create_directories(PartPath(0, name));
        }
        testsupport::LogLines log;
        VeskFileDownloader downloader(Info(gameId, name), m_Window.Handle());
        EXPECT_EQ(downloader.StartDownload(), !c.folderInTheWay);
        const std::string text = log.Text();
        EXPECT_EQ(text.find("Error opening file") != std::string::npos, c.logged) << text;
    }
}

// A disk with room for `bytes` per file: a write past it fails (EFBIG) as one on a full disk does.
class SmallDisk {
public:
    explicit SmallDisk(rlim_t bytes) {
        m_OldSignal = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_Old);
        rlimit limit = m_Old;
        limit.rlim_cur = bytes;
        m_Set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~SmallDisk() {
        ::setrlimit(RLIMIT_FSIZE, &m_Old);
        ::signal(SIGXFSZ, m_OldSignal);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Set() const { return m_Set; }

private:
    rlimit m_Old{};
    sighandler_t m_OldSignal = SIG_DFL;
    bool m_Set = false;
};

struct OversizeCase {
    const char* name;
    std::size_t served;
    std::size_t announced;
    bool withLength;
    LPARAM reason;
};

class PartSizeTest : public DownloaderTest, public testing::WithParamInterface<OversizeCase> {};

// A part is never written past its announced size, and a part file that cannot be written is not kept:
// either way the file is deleted and the window hears of the failure. The disk has room for 1 MiB, so a
// part that keeps growing fills it as it would a small disk.
TEST_P(PartSizeTest, APartThatCannotBeWrittenWholeIsDeletedAndReported) {
    const OversizeCase& c = GetParam();
    MakePackage({c.served}, {c.announced});
    if (!c.withLength) {
        Misbehave("game.zip.001", [](platform_service::Misbehaviour& m) { m.noLength = true; });
    }
    VeskFileDownloader downloader(Info(), m_Window.Handle());
    SmallDisk disk(1024 * 1024);
    ASSERT_TRUE(disk.Set());

    EXPECT_FALSE(downloader.StartDownload());

    std::error_code error;
    EXPECT_FALSE(fs::exists(PartPath(0), error)) << "a part file of " << fs::file_size(PartPath(0), error)
                                                 << " bytes was kept";
    EXPECT_TRUE(m_Window.Await([](const std::vector<RecordedMessage>& messages) {
        return !messages.empty() && messages.back().message == WM_DOWNLOAD_ERROR;
    })) << "no download failure reached the window";
    EXPECT_EQ(DownloadErrors(), std::vector<LPARAM>{c.reason});
    EXPECT_EQ(ListState(), 1);
    EXPECT_EQ(VeskDownConfigUtils::GetGameDownInfoModel(kGameId).data.at(0).savebytes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, PartSizeTest,
    testing::Values(
        OversizeCase{"LargerThanAnnounced", 16 * 1024 * 1024, 64 * 1024, true, kDownloadFailedCheck},
        OversizeCase{"LargerThanAnnouncedWithoutLength", 16 * 1024 * 1024, 64 * 1024, false, kDownloadFailedCheck},
        OversizeCase{"DiskFull", 3 * 1024 * 1024, 3 * 1024 * 1024, true, kDownloadFailedDiskFull}),
    [](const testing::TestParamInfo<OversizeCase>& info) { return info.param.name; });

// A server of the test's own whose package parts never end: "/pkg/parts.json" lists the parts
// "game.zip.001", "game.zip.002"... announced as `announced` bytes each (one part of 0 bytes by default),
// and every other file of "/pkg/" is sent without end, with or without a length (the first part's
// announced size, or 256 MiB for 0), until the client goes away. Before each piece the server looks at the
// first part's file on disk and keeps the largest size it saw; it stops on its own once the file grew (the
// fault is shown) or after 256 MiB.
class EndlessPartServer {
public:
    EndlessPartServer(std::string partFile, bool withLength, std::uintmax_t announced = 0)
        : EndlessPartServer(std::move(partFile), withLength, std::vector<std::uintmax_t>{announced}) {}
    EndlessPartServer(std::string partFile, bool withLength, const std::vector<std::uintmax_t>& parts)
        : m_PartFile(std::move(partFile)) {
        const std::uintmax_t announced = parts.front();
        m_Server.Get("/pkg/parts.json", [parts](const httplib::Request&, httplib::Response& response) {
            Json::Value list(Json::objectValue);
            list["data"] = Json::Value(Json::arrayValue);
            for (std::size_t i = 0; i < parts.size(); ++i) {
                Json::Value part(Json::objectValue);
                part["index"] = static_cast<int>(i);
                part["file_name"] = "game.zip.00" + std::to_string(i + 1);
                part["file_size"] = static_cast<Json::UInt64>(parts[i]);
                part["md5"] = MD5(std::string()).toString();
                list["data"].append(part);
            }
            response.set_content(Json::FastWriter().write(list), "application/json");
        });
        m_Server.Get(
            R"(/pkg/game\.zip.*)",
            [this, withLength, announced](const httplib::Request&, httplib::Response& response) {
                auto piece = [this](httplib::DataSink& sink) {
                    if (m_Sent >= kMost || Grown()) {
                        return false;
                    }
                    static const std::string bytes(64 * 1024, 'x');
                    if (!sink.write(bytes.data(), bytes.size())) {
                        return false;
                    }
                    m_Sent += bytes.size();
                    return true;
                };
                if (withLength) {
                    response.set_content_provider(
                        announced > 0 ? announced : kMost, "application/octet-stream",
                        [piece](std::size_t, std::size_t, httplib::DataSink& sink) { return piece(sink); });
                } else {
                    response.set_chunked_content_provider(
                        "application/octet-stream",
                        [piece](std::size_t, httplib::DataSink& sink) { return piece(sink); });
                }
            });
        m_Port = m_Server.bind_to_any_port("127.0.0.1");
        m_Thread = std::thread([this] { m_Server.listen_after_bind(); });
    }
    ~EndlessPartServer() {
        m_Server.stop();
        m_Thread.join();
    }
    EndlessPartServer(const EndlessPartServer&) = delete;
    EndlessPartServer& operator=(const EndlessPartServer&) = delete;

    std::string Url(const std::string& file) const {
        return "http://127.0.0.1:" + std::to_string(m_Port) + "/pkg/" + file;
    }
    std::uintmax_t LargestPartFileSeen() const { return m_Largest; }

private:
    static constexpr std::size_t kMost = 256 * 1024 * 1024;

    bool Grown() {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(m_PartFile, error);
        if (!error && size > m_Largest) {
            m_Largest = size;
        }
        return m_Largest > 0;
    }

    std::string m_PartFile;
    std::atomic<std::size_t> m_Sent{0};
    std::atomic<std::uintmax_t> m_Largest{0};
    httplib::Server m_Server;
    int m_Port = 0;
    std::thread m_Thread;
};

struct EndlessCase {
    const char* name;
    int fileType;  // 0: the parts list announces the part (as 0 bytes); 1: one package file without a size
    bool withLength;
    // The part and its reply announce more than the install folder's file system has free.
    bool beyondTheDisk;
    LPARAM reason;
};

void PrintTo(const EndlessCase& c, std::ostream* out) {
    *out << c.name;
}

class EndlessPartTest : public DownloaderTest, public testing::WithParamInterface<EndlessCase> {};

// A part is held to its announced size, 0 included, a package file of no announced size to the length its
// reply gives, and no reply is written that does not fit in the free space of the install folder's file
// system: a body that never ends leaves no byte on disk, and the player hears of the failure.
TEST_P(EndlessPartTest, NoByteBeyondTheKnownSizeIsWrittenAndTheWindowHearsOfIt) {
    const EndlessCase& c = GetParam();
    const std::string partFile =
        c.fileType == 0 ? PartPath(0) : m_Base.Path() + "/Tolvane/dl-game/veskdownload/game.zip";
    const std::uintmax_t announced = c.beyondTheDisk ? fs::space(m_Base.Path()).available + (1ull << 30) : 0;
    EndlessPartServer server(partFile, c.withLength, announced);
    GameInfo info = Info();
    info.file_type = c.fileType;
    info.down_url = server.Url(c.fileType == 0 ? "parts.json" : "game.zip");
    VeskFileDownloader downloader(info, m_Window.Handle());
    downloader.SetTiming(Quick());

    std::future<bool> done = std::async(std::launch::async, [&] { return downloader.StartDownload(); });
    // A downloader that writes what comes would go on (and resume the cut body) without end: it is
    // stopped once the fault is shown.
    AwaitTrue(
        [&] { return done.wait_for(0ms) == std::future_status::ready || server.LargestPartFileSeen() > 0; });
    if (server.LargestPartFileSeen() > 0) {
        downloader.CancelDownload();
    }
    ASSERT_EQ(done.wait_for(kLimit), std::future_status::ready);
    EXPECT_FALSE(done.get());

    EXPECT_EQ(server.LargestPartFileSeen(), 0u) << "the part file grew while the body came";
    std::error_code error;
    EXPECT_FALSE(fs::exists(partFile, error) && fs::file_size(partFile, error) > 0)
        << "a part file of " << fs::file_size(partFile, error) << " bytes was kept";
    if (c.beyondTheDisk) {
        EXPECT_FALSE(fs::exists(partFile, error)) << "a refused download left an empty part file behind";
    }
    EXPECT_TRUE(m_Window.Await([](const std::vector<RecordedMessage>& messages) {
        return !messages.empty() && messages.back().message == WM_DOWNLOAD_ERROR;
    })) << "no download failure reached the window";
    EXPECT_EQ(DownloadErrors(), std::vector<LPARAM>{c.reason});
    EXPECT_NE(ListState(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, EndlessPartTest,
    testing::Values(EndlessCase{"EmptyPartWithoutLength", 0, false, false, kDownloadFailedCheck},
                    EndlessCase{"EmptyPartWithLength", 0, true, false, kDownloadFailedCheck},
                    EndlessCase{"OneFileWithoutLength", 1, false, false, kDownloadFailedCheck},
                    EndlessCase{"OneFileLargerThanTheDisk", 1, true, true, kDownloadFailedDiskFull},
                    EndlessCase{"PartLargerThanTheDisk", 0, true, true, kDownloadFailedDiskFull},
                    EndlessCase{"PartLargerThanTheDiskWithoutLength", 0, false, true,
                                kDownloadFailedDiskFull}),
    [](const testing::TestParamInfo<EndlessCase>& info) { return info.param.name; });

constexpr std::uint64_t kSmallDisk = 8 * 1024 * 1024;

// Downloads into a small disk of the test's own (tests/support/TestDisk.h), whose free space is known and
// small: a fake one that only the client's space query sees, and a mounted one (a tmpfs).
template <std::uint64_t kBytes>
class OnDiskTest : public DownloaderTest, public testing::WithParamInterface<testsupport::DiskKind> {
protected:
    void SetUp() override {
        m_Disk = std::make_unique<testsupport::TestDisk>(GetParam(), kBytes);
        if (!m_Disk->Ready()) {
            GTEST_SKIP() << m_Disk->Why();
        }
        DownloaderTest::SetUp();
    }

    GameInfo OnDisk(int gameId, const std::string& name) const {
        GameInfo info = Info(gameId, name);
        info.user_select_path = m_Disk->Path() + "/";
        return info;
    }
    std::string DiskPart(const std::string& name, int index = 0) const {
        return m_Disk->Path() + "/Tolvane/" + name + "/veskdownload/game.zip.00" + std::to_string(index + 1);
    }
    std::uint64_t Free() const { return m_Disk->Available(); }
    static constexpr std::uint64_t Margin() { return kBytes / 100; }
    // Takes all but `left` bytes of the disk's free space.
    void FillLeaving(std::uint64_t left) {
        const std::uint64_t taken = Free() - left;
        std::ofstream(m_Disk->Path() + "/filler", std::ios::binary) << std::string(taken, 'f');
        ASSERT_LE(Free(), left) << "the filler did not take its share";
    }

    std::unique_ptr<testsupport::TestDisk> m_Disk;
};

std::string DiskKindName(const testing::TestParamInfo<testsupport::DiskKind>& info) {
    return testsupport::NameOf(info.param);
}

using SmallDiskTest = OnDiskTest<kSmallDisk>;

// A download takes its disk's free space only up to a margin (1 % of the file system, at most 100 MiB) that
// stays free for everything else: a package that would eat into it is refused before a byte is written.
TEST_P(SmallDiskTest, APackageIsHeldToTheFreeSpaceLessAMargin) {
    const std::uint64_t margin = Margin();
    const struct {
        const char* what;
        std::uint64_t leftFree;
        bool fits;
    } cases[] = {
        {"twice the margin would stay free", 2 * margin, true},
        {"half the margin would stay free", margin / 2, false},
    };
    int gameId = kGameId;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++gameId;
        const std::string name = "dl-small-" + std::to_string(gameId);
        MakePackage({static_cast<std::size_t>(Free() - c.leftFree)});
        const std::size_t requestsBefore = RequestsFor("game.zip.001").size();
        {
            VeskFileDownloader downloader(OnDisk(gameId, name), m_Window.Handle());
            EXPECT_EQ(downloader.StartDownload(), c.fits);
        }
        EXPECT_TRUE(m_Window.Flush());
        std::error_code error;
        if (c.fits) {
            EXPECT_TRUE(DownloadErrors(gameId).empty());
            EXPECT_EQ(ListState(gameId), 2);
        } else {
            EXPECT_EQ(DownloadErrors(gameId), std::vector<LPARAM>{kDownloadFailedDiskFull});
            EXPECT_EQ(ListState(gameId), 1);
            EXPECT_FALSE(fs::exists(DiskPart(name), error)) << "a refused download left a part file behind";
            EXPECT_EQ(RequestsFor("game.zip.001").size(), requestsBefore) << "the refused part was asked for";
        }
        fs::remove_all(m_Disk->Path() + "/Tolvane/" + name, error);
    }
}

// Downloads running at once are held together: a second one may take only what the first will not still
// write, and the first's share is free again once it has ended.
TEST_P(SmallDiskTest, TwoDownloadsThatEachFitAloneDoNotRunTogether) {
    // Each fits alone, the two do not.
    MakePackage({static_cast<std::size_t>((Free() - Margin()) * 3 / 5)});
    Misbehave("game.zip.001", [](platform_service::Misbehaviour& m) {
        m.stallAfter = 64 * 1024;
        m.stallMs = 600000;
        m.times = 1;
    });
    VeskFileDownloader first(OnDisk(kGameId, "dl-first"), m_Window.Handle());
    std::future<bool> firstDone = std::async(std::launch::async, [&] { return first.StartDownload(); });
    std::error_code error;
    ASSERT_TRUE(AwaitTrue([&] { return fs::file_size(DiskPart("dl-first"), error) == 64 * 1024u; }))
        << "the first download never began";

    VeskFileDownloader second(OnDisk(kGameId + 1, "dl-second"), m_Window.Handle());
    EXPECT_FALSE(second.StartDownload()) << "both downloads were let in";
    EXPECT_TRUE(m_Window.Flush());
    EXPECT_EQ(DownloadErrors(kGameId + 1), std::vector<LPARAM>{kDownloadFailedDiskFull});
    EXPECT_FALSE(fs::exists(DiskPart("dl-second"), error)) << "the refused download left a part file behind";

    first.CancelDownload();
    ASSERT_EQ(firstDone.wait_for(kLimit), std::future_status::ready) << "the first download never ended";
    EXPECT_FALSE(firstDone.get());
    EXPECT_TRUE(second.StartDownload()) << "the first download still holds its share after it ended";
    EXPECT_EQ(ListState(kGameId + 1), 2);
}

// A download continued with every part already on disk writes nothing more: it needs no room, also on a
// disk that is into its margin meanwhile, and ends with the check of its parts.
TEST_P(SmallDiskTest, AContinuedPackageWhosePartsAreAllOnDiskNeedsNoRoom) {
    MakePackage({40 * 1024, 30 * 1024});
    ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(OnDisk(kGameId, "dl-all-there")));
    GameDownInfoModel saved = VeskDownConfigUtils::GetGameDownInfoModel(kGameId);
    ASSERT_EQ(saved.data.size(), 2u);
    for (std::size_t i = 0; i < m_Parts.size(); ++i) {
        testsupport::WriteBytes(DiskPart("dl-all-there", static_cast<int>(i)), m_Parts[i]);
    }
    saved.currentDownIndex = 1;
    ASSERT_TRUE(VeskDownConfigUtils::UpdateGameDownInfo(saved));
    FillLeaving(Margin() / 2);
    m_Service->ClearRequests();

    VeskFileDownloader downloader(OnDisk(kGameId, "dl-all-there"), m_Window.Handle());
    EXPECT_TRUE(downloader.StartDownload());

    EXPECT_TRUE(m_Window.Flush());
    EXPECT_EQ(DownloadErrors(), std::vector<LPARAM>{}) << "the parts on disk were taken for a full disk";
    EXPECT_EQ(ListState(), 2);
    EXPECT_TRUE(RequestsFor("game.zip.001").empty());
    EXPECT_TRUE(RequestsFor("game.zip.002").empty());
}

// The disk gives whole blocks to a file: a package that fits the free space less the margin by its bytes
// but not by the blocks its part files take is refused, and one that fits in whole blocks is let in; either
// way the disk keeps its margin.
TEST_P(SmallDiskTest, APackageIsHeldByTheWholeBlocksItsFilesTake) {
    const std::uint64_t block = m_Disk->Block();
    const struct {
        const char* what;
        bool wholeBlocks;
    } cases[] = {
        {"parts of odd sizes that fit by their bytes", false},
        {"parts that fit in whole blocks", true},
    };
    int gameId = kGameId;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++gameId;
        const std::string name = "dl-blocks-" + std::to_string(gameId);
        // What is left for the parts once the download file (a block) and the margin are taken.
        const std::uint64_t room = Free() - block - Margin();
        std::vector<std::size_t> sizes;
        if (c.wholeBlocks) {
            const std::uint64_t third = room / 3 / block * block;
            sizes = {third, third, third};
        } else {
            const std::uint64_t third = room / 3 / block * block + 1;
            sizes = {third, third, room - 2 * third};
        }
        MakePackage(sizes);
        bool done = false;
        {
            VeskFileDownloader downloader(OnDisk(gameId, name), m_Window.Handle());
            done = downloader.StartDownload();
        }
        EXPECT_TRUE(m_Window.Flush());
        if (c.wholeBlocks) {
            EXPECT_TRUE(done) << "a package that fits in whole blocks was refused";
        }
        if (done) {
            EXPECT_GE(Free(), Margin())
                << "the download ended " << Margin() - Free() << " bytes into the margin";
        } else {
            EXPECT_EQ(DownloadErrors(gameId), std::vector<LPARAM>{kDownloadFailedDiskFull});
        }
        std::error_code error;
        fs::remove_all(m_Disk->Path() + "/Tolvane/" + name, error);
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, SmallDiskTest,
                         testing::Values(testsupport::DiskKind::kFake, testsupport::DiskKind::kMounted),
                         DiskKindName);

using DiskOf64MiBTest = OnDiskTest<64 * 1024 * 1024>;

// Part sizes whose sum does not fit in 64 bits are refused as too large before a byte is written; they
// never add up to a small package that a disk of 64 MiB would take.
TEST_P(DiskOf64MiBTest, APartsListWhoseSizesWrapIsRefusedBeforeAByte) {
    int gameId = kGameId;
    for (const testsupport::WrappingSizes& c : testsupport::SizesThatWrap()) {
        SCOPED_TRACE(c.what);
        ++gameId;
        const std::string name = "dl-wrap-" + std::to_string(gameId);
        const std::vector<std::uintmax_t> parts(c.sizes.begin(), c.sizes.end());
        EndlessPartServer server(DiskPart(name), true, parts);
        GameInfo info = OnDisk(gameId, name);
        info.down_url = server.Url("parts.json");
        VeskFileDownloader downloader(info, m_Window.Handle());
        std::future<bool> done = std::async(std::launch::async, [&] { return downloader.StartDownload(); });
        AwaitTrue([&] {
            return done.wait_for(0ms) == std::future_status::ready || server.LargestPartFileSeen() > 0;
        });
        if (server.LargestPartFileSeen() > 0) {
            downloader.CancelDownload();
        }
        ASSERT_EQ(done.wait_for(kLimit), std::future_status::ready);
        EXPECT_FALSE(done.get());

        EXPECT_EQ(server.LargestPartFileSeen(), 0u) << "part 0 was written while it came";
        std::error_code error;
        EXPECT_FALSE(fs::exists(DiskPart(name), error)) << "a refused download left a part file behind";
        EXPECT_TRUE(m_Window.Flush());
        EXPECT_EQ(DownloadErrors(gameId), std::vector<LPARAM>{kDownloadFailedDiskFull});
        EXPECT_GE(Free(), Margin());
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, DiskOf64MiBTest,
                         testing::Values(testsupport::DiskKind::kFake, testsupport::DiskKind::kMounted),
                         DiskKindName);

// A disk whose free space cannot be read is not said to be full: the player hears that its space is
// unknown, and nothing is asked of the server.
TEST_F(DownloaderTest, ADiskWhoseSpaceCannotBeReadIsNotCalledFull) {
    MakePackage({1000});
    diskspace::SetSpaceQueryForTests(
        [](const std::string&) { return std::optional<diskspace::VolumeSpace>(); });
    bool done = true;
    {
        VeskFileDownloader downloader(Info(), m_Window.Handle());
        done = downloader.StartDownload();
    }
    diskspace::SetSpaceQueryForTests(nullptr);
    EXPECT_FALSE(done);
    EXPECT_TRUE(m_Window.Flush());
    EXPECT_EQ(DownloadErrors(), std::vector<LPARAM>{kDownloadFailedSpaceUnknown});
    EXPECT_TRUE(RequestsFor("game.zip.001").empty());
}

struct EarlyFailureCase {
    const char* name;
    int fileType;  // 0: a part of a parts list; 1: a one-file package
    // How the package's server fails before the first byte: "404", "refused", or a raw Content-Length.
    std::string failure;
};

void PrintTo(const EarlyFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class EarlyFailureTest : public DownloaderTest, public testing::WithParamInterface<EarlyFailureCase> {};

// A part or package file comes into being with the first byte accepted: a server that fails before it
// leaves no empty file behind.
TEST_P(EarlyFailureTest, LeavesNoEmptyPartFile) {
    const EarlyFailureCase& c = GetParam();
    MakePackage({1000});
    const std::string parts = testsupport::ReadBytes(m_Package.Path() + "/parts.json");
    const std::string bad =
        "HTTP/1.1 200 OK\r\nContent-Length: " + c.failure + "\r\nConnection: close\r\n\r\n";
    testsupport::RawHttpReply raw(bad, {{"parts.json", testsupport::RawHttpReply::Ok(parts)}});
    GameInfo info = Info();
    info.file_type = c.fileType;
    const std::string file = c.fileType == 0 ? "game.zip.001" : "game.zip";
    const std::string partFile = m_Base.Path() + "/Tolvane/dl-game/veskdownload/" + file;
    const bool viaService = c.failure == "404" || c.failure == "refused";
    if (viaService) {
        info.down_url = c.fileType == 0 ? Url("parts.json") : Url(file);
        if (c.failure == "404") {
            Misbehave(file, [](platform_service::Misbehaviour& m) { m.status = 404; });
        }
    } else {
        info.down_url = raw.Url(c.fileType == 0 ? "/pkg/parts.json" : "/pkg/" + file);
    }
    VeskFileDownloader downloader(info, m_Window.Handle());
    downloader.SetTiming(Quick());
    if (c.failure == "refused") {
        // The parts list came; the server is gone when the part is asked for.
        m_Service->Stop();
    }

    std::future<bool> done = std::async(std::launch::async, [&] { return downloader.StartDownload(); });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // A reply taken for a broken connection is asked for again and again: what matters is the file.
        downloader.CancelDownload();
    }
    ASSERT_EQ(done.wait_for(kLimit), std::future_status::ready);
    EXPECT_FALSE(done.get());

    std::error_code error;
    EXPECT_FALSE(fs::exists(partFile, error))
        << "a part file of " << fs::file_size(partFile, error) << " bytes was left behind";
}

INSTANTIATE_TEST_SUITE_P(Failures, EarlyFailureTest,
                         testing::Values(EarlyFailureCase{"PartNotFound", 0, "404"},
                                         EarlyFailureCase{"PartRefused", 0, "refused"},
                                         EarlyFailureCase{"PartNegativeLength", 0, "-5"},
                                         EarlyFailureCase{"PartLengthNotANumber", 0, "abc"},
                                         EarlyFailureCase{"PackageNotFound", 1, "404"},
                                         EarlyFailureCase{"PackageRefused", 1, "refused"},
                                         EarlyFailureCase{"PackageNegativeLength", 1, "-5"},
                                         EarlyFailureCase{"PackageLengthNotANumber", 1, "abc"}),
                         [](const testing::TestParamInfo<EarlyFailureCase>& info) {
                             return info.param.name;
                         });

// A cancel while the downloader waits to look the host up again ends the download at once, not after
// the wait.
TEST_F(DownloaderTest, CancelDuringALookUpRetryWaitReturnsPromptly) {
    GameInfo info = Info();
    info.file_type = 1;
    info.down_url = "http://vesk-no-such-host.invalid/game.zip";
    VeskFileDownloader downloader(info, m_Window.Handle());
    VeskFileDownloader::Timing timing;
    timing.lookupRetryStep = 10min;
    downloader.SetTiming(timing);
    std::future<bool> done = std::async(std::launch::async, [&] { return downloader.StartDownload(); });
    ASSERT_TRUE(AwaitTrue([&] { return ListState() == 0; }));

    downloader.CancelDownload();

    ASSERT_EQ(done.wait_for(kLimit), std::future_status::ready);
    EXPECT_FALSE(done.get());
}

// Five downloads on a pool of five and a sixth waiting: cancelling them all (as closing the main window
// does) lets the pool end promptly, and the sixth never transfers anything.
TEST_F(DownloaderTest, CancellingFiveRunningAndOneQueuedEndsThemAndStartsNoTransfer) {
    MakePackage({4 * 1024 * 1024});
    Misbehave("game.zip.001", [](platform_service::Misbehaviour& m) { m.rateBytesPerSecond = 64 * 1024; });
    std::vector<std::unique_ptr<VeskFileDownloader>> downloaders;
    for (int i = 0; i < 6; ++i) {
        downloaders.push_back(std::make_unique<VeskFileDownloader>(
            Info(kGameId + i, "dl-game-" + std::to_string(i)), m_Window.Handle()));
    }
    auto pool = std::make_unique<httplib::ThreadPool>(5);
    std::atomic<int> finished{0};
    for (auto& downloader : downloaders) {
        pool->enqueue([&finished, raw = downloader.get()] {
            raw->StartDownload();
            ++finished;
        });
    }
    ASSERT_TRUE(AwaitTrue([&] { return RequestsFor("game.zip.001").size() == 5; }));

    for (auto& downloader : downloaders) {
        downloader->CancelDownload();
    }
    std::future<void> closed = std::async(std::launch::async, [&] { pool->shutdown(); });

    ASSERT_EQ(closed.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(finished, 6);
    EXPECT_EQ(RequestsFor("game.zip.001").size(), 5u);
}

// A download file whose current part is not among its parts stops the download with the error message,
// and nothing is fetched.
TEST_F(DownloaderTest, ACurrentPartOutsideThePartsIsAFailureNotACrash) {
    MakePackage({1000, 1000});
    ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(Info()));
    GameDownInfoModel saved = VeskDownConfigUtils::GetGameDownInfoModel(kGameId);
    saved.currentDownIndex = 5;
    ASSERT_TRUE(VeskDownConfigUtils::UpdateGameDownInfo(saved));
    VeskFileDownloader downloader(Info(), m_Window.Handle());

    EXPECT_FALSE(downloader.StartDownload());

    EXPECT_TRUE(
        m_Window.Await([](const std::vector<RecordedMessage>& messages) { return !messages.empty(); }));
    EXPECT_TRUE(DownloadErrorPosted());
    EXPECT_EQ(ListState(), 1);
    EXPECT_TRUE(RequestsFor("game.zip.001").empty());
}

// What StartDownload, PauseDownload and ResumeDownload do in the states that need no transfer.
TEST_F(DownloaderTest, InstalledOrUnpackingGamesCallBackWithTheWholeProgress) {
    MakePackage({1000});
    for (const int state : {4, 5}) {
        AllGameConfigInfoModel record;
        record.game_id = kGameId;
        record.game_name = "dl-game";
        record.state = state;
        record.version_code = 1;
        record.user_select_path = m_Base.Path() + "/";
        record.game_folder = record.user_select_path + "Tolvane/dl-game";
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({record}));
        m_Service->ClearRequests();

        VeskFileDownloader downloader(Info(), m_Window.Handle());
        Reports reports;
        downloader.m_ProgressCallback = reports.Callback();
        EXPECT_TRUE(downloader.StartDownload()) << "state " << state;
        EXPECT_EQ(reports.progress, std::vector<double>{1.0}) << "state " << state;
        EXPECT_TRUE(RequestsFor("game.zip.001").empty()) << "state " << state;
        EXPECT_EQ(ListState(), state);
    }
}

TEST_F(DownloaderTest, AnUpdateWhileTheRecordSaysDownloadingIsRefused) {
    MakePackage({1000});
    AllGameConfigInfoModel record;
    record.game_id = kGameId;
    record.game_name = "dl-game";
    record.state = 0;
    record.version_code = 1;
    record.user_select_path = m_Base.Path() + "/";
    record.game_folder = record.user_select_path + "Tolvane/dl-game";
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({record}));
    GameInfo info = Info();
    info.update_flag = 1;

    VeskFileDownloader downloader(info, m_Window.Handle());

    EXPECT_FALSE(downloader.StartDownload());
    EXPECT_TRUE(RequestsFor("game.zip.001").empty());
}

TEST_F(DownloaderTest, PauseAndResumeTellWhetherTheyChangedAnything) {
    MakePackage({1000});
    VeskFileDownloader downloader(Info(), m_Window.Handle());

    EXPECT_FALSE(downloader.ResumeDownload());
    EXPECT_TRUE(downloader.PauseDownload());
    EXPECT_FALSE(downloader.PauseDownload());
    EXPECT_TRUE(downloader.IsPaused());
    EXPECT_TRUE(downloader.ResumeDownload());
    EXPECT_FALSE(downloader.IsPaused());
}

}  // namespace
