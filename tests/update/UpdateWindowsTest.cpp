// The update windows as a person meets them: on an X server the test starts, against the platform
// service, with a recording program standing in for the updater in the test's folder (its program
// folder). The windows' modal loops run on the test's main thread, the UI thread; a driver thread reads
// and clicks them through the toolkit's automation. Also the download task's messages to a plain window.

#include <arpa/inet.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "messagebox/MessageBoxFacade.h"
#include "platform/duilib/Automation.h"
#include "platform/duilib/UIlib.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeRootFacade.h"
#include "tests/support/PlatformServiceProcess.h"
#include "tests/support/PngPixel.h"
#include "tests/support/RawHttpReply.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TestDisk.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XvfbServer.h"
#include "tests/usersmanager/LogCapture.h"
#include "update/DownloadTask.h"
#include "update/UpdateFacade.h"
#include "update/UpdateMessages.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/FileOps.h"

using namespace DuiLib;

namespace {

namespace Automation = DuiLib::Automation;
namespace fs = std::filesystem;
using vesk_test::PlatformServiceProcess;
using vesk_test::ServiceMisbehaviour;

constexpr auto kLimit = std::chrono::seconds(30);
constexpr char kInstalledVersion[] = "1.0.0";
constexpr char kPackageRoute[] = "/update/*";
constexpr wchar_t kGuidance[] = L"CUpdateGuidanceWindow";

fs::path ProgramFolder() {
    wchar_t folder[FileOps::kPathBufferChars] = {};
    FileOps::GetCurrentDir(folder);
    return fs::path(folder);
}

fs::path PackageFile() {
    return ProgramFolder() / "tmp" / "ZorvUpdate.zip";
}

fs::path CallsFile() {
    return ProgramFolder() / "updater-calls.txt";
}

std::vector<std::string> UpdaterCalls() {
    std::vector<std::string> calls;
    std::ifstream file(CallsFile());
    for (std::string line; std::getline(file, line);) {
        calls.push_back(line);
    }
    return calls;
}

// The updater's command line as the recording program writes it: its arguments separated by tabs.
std::string ExpectedCall(const std::string& offered) {
    // The program folder's text ends with its separator.
    return "-UpdateZip\t" + ProgramFolder().string() + "tmp\\ZorvUpdate.zip\t-LocalVersion\t" +
           kInstalledVersion + "\t-UpdateVersion\t" + offered;
}

template <typename Condition>
bool Eventually(Condition condition) {
    return testsupport::Eventually(condition, kLimit);
}

HWND WindowOfClass(const std::wstring& className) {
    for (const auto& entry : Automation::ListWindows()) {
        if (entry.className == className && entry.visible) {
            return entry.window;
        }
    }
    return nullptr;
}

HWND AwaitWindow(const std::wstring& className) {
    HWND window = nullptr;
    Eventually([&] { return (window = WindowOfClass(className)) != nullptr; });
    return window;
}

bool AwaitGone(const std::wstring& className) {
    return Eventually([&] { return WindowOfClass(className) == nullptr; });
}

// The first visible control of that name, when the window shows one.
std::optional<Automation::ControlEntry> ControlOf(HWND window, const std::wstring& name) {
    std::vector<Automation::ControlEntry> dump;
    if (!Automation::DumpWindow(window, &dump)) {
        return std::nullopt;
    }
    for (const auto& entry : dump) {
        if (entry.name == name) {
            return entry;
        }
    }
    return std::nullopt;
}

bool AwaitText(HWND window, const std::wstring& name, const std::wstring& text) {
    return Eventually([&] {
        const auto control = ControlOf(window, name);
        return control && control->text == text;
    });
}

// How many pixels of `rect` have the failure's red (strong red, weak green and blue).
int RedPixels(const std::string& png, const RECT& rect) {
    int red = 0;
    testsupport::LookAtPng(png, [&](auto pixelAt) {
        for (int y = rect.top; y < rect.bottom; ++y) {
            for (int x = rect.left; x < rect.right; ++x) {
                const uint32_t pixel = pixelAt(x, y);
                const int r = (pixel >> 16) & 0xFF;
                const int g = (pixel >> 8) & 0xFF;
                const int b = pixel & 0xFF;
                red += r > 0xB0 && g < 0x70 && b < 0x40 ? 1 : 0;
            }
        }
    });
    return red;
}

// Pictures for a person to look at, when VESK_UPDATE_SHOTS names a folder.
void Keep(HWND window, const std::string& name) {
    const char* folder = std::getenv("VESK_UPDATE_SHOTS");
    std::string png;
    Automation::PictureInfo info;
    ASSERT_TRUE(Automation::TakePicture(window, &png, &info));
    EXPECT_EQ(info.unknownGlyphs, 0) << name;
    EXPECT_EQ(info.cutTexts, 0) << name;
    if (folder != nullptr && *folder != '\0') {
        testsupport::WriteBytes(fs::path(folder) / (name + ".png"), png);
    }
}

std::string RandomBytes(std::size_t size) {
    std::mt19937 random(20261214);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// Runs one download of `url` into "tmp" of `programFolder` to its end (its done or failed message) and gives
// every message its window got, in order.
std::vector<RecordedMessage> DownloadMessages(const std::wstring& url, const fs::path& programFolder) {
    RecordingWindow window;
    {
        DownloadTask task(window.Handle(), url, programFolder.wstring());
        EXPECT_TRUE(task.Start());
        EXPECT_TRUE(window.Await([](const std::vector<RecordedMessage>& messages) {
            return !messages.empty() && (messages.back().message == WM_UPDATE_DOWNLOAD_DONE ||
                                         messages.back().message == WM_UPDATE_DOWNLOAD_FAILED);
        })) << "the download never ended";
    }
    EXPECT_TRUE(window.Flush());
    return window.Messages();
}

class UpdateWindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_Xvfb = new testsupport::XvfbServer("1280x800");
        ::setenv("DISPLAY", s_Xvfb->Display().c_str(), 1);
        ::unsetenv("VESK_HEADLESS");
    }
    static void TearDownTestSuite() {
        delete s_Xvfb;
        s_Xvfb = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(s_Xvfb->Display().empty()) << "Xvfb did not start";
        CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        ASSERT_TRUE(CResourceManager::GetInstance()->LoadLanguage(L"Language\\lan_en.xml"));
        testsupport::WriteBytes(ProgramFolder() / "ZorvConfig.fig",
                                std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KivSystem>\n"
                                            "<Version Value=\"") +
                                    kInstalledVersion +
                                    "\"/>\n<LastLoginUser Value=\"\"/>\n"
                                    "<LogServerAddr Ip=\"127.0.0.1\" Port=\"0\"/>\n<ToolTip Value=\"0\"/>\n"
                                    "</KivSystem>\n");
        std::error_code ignored;
        fs::remove_all(ProgramFolder() / "tmp", ignored);
        fs::remove(CallsFile(), ignored);
        m_Root.SetModule(ModuleNumber::kMessageBoxFacade, &m_Boxes);
        m_Root.SetModule(ModuleNumber::kUpdateFacade, m_Facade.get());
        m_Package = RandomBytes(300 * 1024 + 123);
        m_Temp = std::make_unique<testsupport::TempFolder>("/tmp/vesk-update");
        m_PackageSource = fs::path(m_Temp->Path()) / "package.zip";
        m_ClientFolder = fs::path(m_Temp->Path()) / "client";
        fs::create_directories(m_ClientFolder);
        testsupport::WriteBytes(m_PackageSource, m_Package);
    }

    void TearDown() override {
        m_Facade.reset();
        DeploymentSettings::UseFile(L"");
        m_Service.reset();
        m_Temp.reset();
    }

    // A service offering `version` (force as given, the package of m_PackageSource unless `url` names
    // another); the library's deployment points at it.
    void StartService(const std::string& version, bool force, const std::string& url = "") {
        Json::Value data(Json::objectValue);
        data["update"]["version"] = version;
        data["update"]["force"] = force;
        data["update"]["package_file"] = m_PackageSource.string();
        if (!url.empty()) {
            data["update"]["url"] = url;
        }
        const fs::path dataFile = m_PackageSource.parent_path() / "data.json";
        testsupport::WriteBytes(dataFile, Json::FastWriter().write(data));
        PlatformServiceProcess::Options options;
        options.dataFile = dataFile.string();
        m_Service = std::make_unique<PlatformServiceProcess>(options);
        ASSERT_TRUE(m_Service->Started());
        PointAt(m_Service->ClientKeys());
    }

    void PointAt(const vesk_test::DeploymentKeys& keys) {
        ASSERT_TRUE(vesk_test::WriteDeploymentIni(m_ClientFolder.string(), keys));
        DeploymentSettings::UseFile((m_ClientFolder / "Deployment.ini").wstring());
    }

    void Misbehave(const ServiceMisbehaviour& misbehaviour) {
        ASSERT_TRUE(m_Service->SetMisbehaviour(misbehaviour));
    }

    // Runs `show` here, on the UI thread, and `drive` on a thread of its own. When `drive` fails, the windows
    // it leaves are closed, so that `show` returns.
    void RunWithDriver(const std::function<void()>& show, const std::function<void()>& drive) {
        std::thread driver([&] {
            drive();
            if (::testing::Test::HasFailure()) {
                for (const wchar_t* name : {L"CMessageBoxWindow", L"CUpdateFinishWindow", L"CKivUpdateWindow",
                                            L"CUpdatePromptWindow", kGuidance}) {
                    if (HWND window = WindowOfClass(name)) {
                        Automation::CloseWindow(window);
                    }
                }
            }
        });
        show();
        driver.join();
    }

    // Runs the start-up check in its guidance window, which closes by itself when nothing is shown to the
    // player. A local service may answer before a driver could even see the window, so what is awaited is
    // the window's end; one that stays (a failure shown) fails the test and is closed.
    void RunCheckThatClosesByItself() {
        std::atomic<bool> ended{false};
        RunWithDriver(
            [&] {
                m_Facade->CreateUpdateGuidanceWindow(nullptr);
                ended = true;
            },
            [&] {
                EXPECT_TRUE(Eventually([&] { return ended.load(); }))
                    << (WindowOfClass(kGuidance) != nullptr ? "the guidance window stayed open"
                                                            : "the check did not end");
            });
    }

    // Runs this thread's message loop until `done` holds (looked at every 50 ms) or the limit passes.
    template <typename Condition>
    bool LoopUntil(Condition done) {
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        bool met = done();
        MSG msg;
        while (!met && std::chrono::steady_clock::now() < deadline && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.hwnd == nullptr && msg.message == WM_TIMER && msg.wParam == timer) {
                met = done();
            } else if (!CPaintManagerUI::TranslateMessage(&msg)) {
                DispatchMessageW(&msg);
            }
        }
        KillTimer(nullptr, timer);
        return met;
    }

    // The guidance window's failure as a person sees it: the red `text` and the close button, which closes
    // it.
    void ExpectFailureShownAndClose(const std::string& shot,
                                    const std::wstring& text = L"Check for updates failed!") {
        const HWND window = AwaitWindow(kGuidance);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(AwaitText(window, L"checkupdatelb", text))
            << "shown: "
            << CCharacterConversion::GetUtf8FromeUnicode(
                   ControlOf(window, L"checkupdatelb").value_or(Automation::ControlEntry{}).text);
        ASSERT_TRUE(Eventually([&] { return ControlOf(window, L"closebtn").has_value(); }));
        const auto label = ControlOf(window, L"checkupdatelb");
        ASSERT_TRUE(label);
        std::string png;
        ASSERT_TRUE(Automation::TakePicture(window, &png));
        EXPECT_GT(RedPixels(png, label->rect), 100) << "the failure is written in red";
        Keep(window, shot);
        EXPECT_TRUE(Automation::Click(window, L"closebtn"));
    }

    // Offers `package` (answered with `status` when not 0) and runs the prompt's "Update": the download
    // window then shows `shown` for its failure, stays open, and nothing is installed. Its picture is kept
    // as `shot`.
    void ExpectDownloadWindowFailure(const std::string& package, int status, const std::wstring& shown,
                                     const char* shot) {
        m_Package = package;
        testsupport::WriteBytes(m_PackageSource, m_Package);
        m_Service.reset();
        StartService("1.0.1", false);
        RunCheckThatClosesByItself();
        if (status != 0) {
            Misbehave({kPackageRoute, 0, status, {}, {}});
        }
        m_Facade->SetUpdateStyle(UPDATE_STYLE_ASK);
        RunWithDriver(
            [&] { m_Facade->StartUpdateWindow(nullptr); },
            [&] {
                const HWND prompt = AwaitWindow(L"CUpdatePromptWindow");
                ASSERT_NE(prompt, nullptr);
                ASSERT_TRUE(AwaitText(prompt, L"showinfolb", L"The latest version 1.0.1"));
                ASSERT_TRUE(Automation::Click(prompt, L"updatebtn"));
                const HWND download = AwaitWindow(L"CKivUpdateWindow");
                ASSERT_NE(download, nullptr);
                EXPECT_TRUE(AwaitText(download, L"showinfolb", shown))
                    << "shown: "
                    << CCharacterConversion::GetUtf8FromeUnicode(
                           ControlOf(download, L"showinfolb").value_or(Automation::ControlEntry{}).text);
                EXPECT_FALSE(ControlOf(download, L"downloadlb").has_value());
                Keep(download, shot);
                EXPECT_EQ(WindowOfClass(L"CUpdateFinishWindow"), nullptr);
                EXPECT_TRUE(Automation::Click(download, L"closebtn"));
            });
        EXPECT_FALSE(fs::exists(PackageFile()));
        EXPECT_TRUE(UpdaterCalls().empty());
    }

    static testsupport::XvfbServer* s_Xvfb;
    FakeRootFacade m_Root;
    CMessageBoxFacade m_Boxes{nullptr};
    std::unique_ptr<CUpdateFacade> m_Facade = std::make_unique<CUpdateFacade>(&m_Root);
    std::unique_ptr<PlatformServiceProcess> m_Service;
    std::string m_Package;
    fs::path m_PackageSource;
    fs::path m_ClientFolder;
    std::unique_ptr<testsupport::TempFolder> m_Temp;
};

testsupport::XvfbServer* UpdateWindowsTest::s_Xvfb = nullptr;

TEST_F(UpdateWindowsTest, AFailedCheckShowsItsFailureAndTheCloseButtonAndEndsWithResultFalse) {
    StartService("1.0.1", true);
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"connection refused",
         [this] {
             auto keys = m_Service->ClientKeys();
             // A port nobody listens on: the service's own, once it has stopped.
             m_Service.reset();
             PointAt(keys);
         }},
        {"empty reply",
         [this] {
             Misbehave({"miniClient.checkUpdateNew", 0, 0, std::string(), {}});
         }},
        {"past the time-out",
         [this] {
             Misbehave({"miniClient.checkUpdateNew", 8000, 0, {}, {}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!m_Service) {
            StartService("1.0.1", true);
        }
        m_Facade = std::make_unique<CUpdateFacade>(&m_Root);
        m_Root.SetModule(ModuleNumber::kUpdateFacade, m_Facade.get());
        c.arrange();
        RunWithDriver([&] { m_Facade->CreateUpdateGuidanceWindow(nullptr); },
                      [&] { ExpectFailureShownAndClose(std::string("guidance-failed-") + c.what); });
        EXPECT_FALSE(m_Facade->GetUpdateResult());
        EXPECT_TRUE(UpdaterCalls().empty());
    }
}

TEST_F(UpdateWindowsTest, ACompulsoryNewerVersionIsDownloadedWholeAndTheUpdaterStartedOnce) {
    StartService("1.0.1", true);
    // The package waits a little, so that the download page can be seen.
    Misbehave({kPackageRoute, 1500, 0, {}, {}});
    RunWithDriver([&] { m_Facade->CreateUpdateGuidanceWindow(nullptr); },
                  [&] {
                      const HWND window = AwaitWindow(kGuidance);
                      ASSERT_NE(window, nullptr);
                      ASSERT_TRUE(AwaitText(window, L"downloadlb", L"Downloading new version...1.0.1"));
                      EXPECT_FALSE(ControlOf(window, L"closebtn").has_value()) << "no close button meanwhile";
                      Keep(window, "guidance-downloading");
                      EXPECT_TRUE(AwaitGone(kGuidance));
                  });
    EXPECT_TRUE(m_Facade->GetUpdateResult());
    ASSERT_TRUE(Eventually([] { return !UpdaterCalls().empty(); }));
    EXPECT_EQ(UpdaterCalls(), std::vector<std::string>{ExpectedCall("1.0.1")});
    EXPECT_EQ(testsupport::ReadBytes(PackageFile()), m_Package);
    EXPECT_FALSE(fs::exists(PackageFile().string() + ".download"));

    // The check that led there, as the service saw it: signed, its keys in order.
    const Json::Value checks = m_Service->RequestsOf("miniClient.checkUpdateNew");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0]["signature_ok"].asBool());
    const std::string query = checks[0]["query"].asString();
    EXPECT_EQ(query.rfind("ac=checkUpdateNew&clientId=", 0), 0u) << query;
    EXPECT_NE(query.find("&ct=miniClient&plat=en&sign="), std::string::npos) << query;
    EXPECT_NE(query.find("&version=1.0.0"), std::string::npos) << query;
    EXPECT_EQ(checks[0]["params"]["version"].asString(), kInstalledVersion);
}

// The check succeeded: a compulsory version whose download fails says that the download failed.
TEST_F(UpdateWindowsTest, AFailedDownloadStartsNothingAndSaysTheDownloadFailed) {
    struct Case {
        const char* what;
        ServiceMisbehaviour misbehaviour;
        bool noLength;
    };
    const Case cases[] = {
        {"short body", {kPackageRoute, 0, 0, {}, std::size_t{1000}}, false},
        {"404", {kPackageRoute, 0, 404, {}, {}}, false},
        {"no length", {kPackageRoute, 0, 0, {}, {}}, true},
    };
    StartService("1.0.1", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Facade = std::make_unique<CUpdateFacade>(&m_Root);
        m_Root.SetModule(ModuleNumber::kUpdateFacade, m_Facade.get());
        if (c.noLength) {
            Json::Value body(Json::objectValue);
            body["route"] = kPackageRoute;
            body["no_length"] = true;
            auto client = m_Service->MakeClient();
            const auto reply = client.Post("/__control/misbehave", m_Service->ControlHeaders(),
                                           Json::FastWriter().write(body), "application/json");
            ASSERT_TRUE(reply && reply->status == 200);
        } else {
            Misbehave(c.misbehaviour);
        }
        RunWithDriver([&] { m_Facade->CreateUpdateGuidanceWindow(nullptr); },
                      [&] {
                          ExpectFailureShownAndClose(std::string("guidance-download-failed-") + c.what,
                                                     L"Downloading the new version failed!");
                      });
        EXPECT_FALSE(m_Facade->GetUpdateResult());
        EXPECT_TRUE(UpdaterCalls().empty());
        EXPECT_FALSE(fs::exists(PackageFile()));
        EXPECT_FALSE(fs::exists(PackageFile().string() + ".download"));
    }
}

// A compulsory version that does not fit on the disk of the program folder's "tmp": the window says that the
// download failed for want of room on the disk, in each of the seven languages, whole and with every glyph.
TEST_F(UpdateWindowsTest, ACompulsoryDownloadThatDoesNotFitOnItsDiskSaysSoInEveryLanguage) {
    fs::create_directories(PackageFile().parent_path());
    testsupport::SmallFileSystem disk(4 * 1024 * 1024, PackageFile().parent_path().string());
    if (!disk.Mounted()) {
        GTEST_SKIP() << disk.Why();
    }
    m_Package = RandomBytes(6 * 1024 * 1024);
    testsupport::WriteBytes(m_PackageSource, m_Package);
    StartService("1.0.1", true);
    const struct {
        const char* code;
        const wchar_t* shown;  // null: the language's own text, other than the English one
    } cases[] = {
        {"en", L"Downloading the new version failed: there is not enough free space on the disk."},
        {"de", nullptr},
        {"fr", nullptr},
        {"es", nullptr},
        {"pt", nullptr},
        {"cn", nullptr},
        {"tc", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string file = std::string("Language\\lan_") + c.code + ".xml";
        ASSERT_TRUE(
            CResourceManager::GetInstance()->LoadLanguage(std::wstring(file.begin(), file.end()).c_str()));
        std::wstring shown = c.shown != nullptr ? c.shown : L"";
        if (c.shown == nullptr) {
            ASSERT_TRUE(CResourceManager::GetInstance()->HasText(L"id_download_new_version_disk_full"));
            shown = CResourceManager::GetInstance()->GetText(L"id_download_new_version_disk_full");
            EXPECT_NE(shown, cases[0].shown) << "not in the language";
        }
        m_Facade = std::make_unique<CUpdateFacade>(&m_Root);
        m_Root.SetModule(ModuleNumber::kUpdateFacade, m_Facade.get());
        RunWithDriver(
            [&] { m_Facade->CreateUpdateGuidanceWindow(nullptr); },
            [&] { ExpectFailureShownAndClose(std::string("guidance-download-disk-full-") + c.code, shown); });
        EXPECT_FALSE(m_Facade->GetUpdateResult());
        EXPECT_TRUE(UpdaterCalls().empty());
        EXPECT_FALSE(fs::exists(PackageFile()));
    }
    ASSERT_TRUE(CResourceManager::GetInstance()->LoadLanguage(L"Language\\lan_en.xml"));
}

TEST_F(UpdateWindowsTest, AnOfferedVersionThatIsNoPlainNumberStartsNothingAndSaysSo) {
    StartService("9.9.9 -UpdateZip x", true);
    RunWithDriver([&] { m_Facade->CreateUpdateGuidanceWindow(nullptr); },
                  [&] {
                      const HWND box = AwaitWindow(L"CMessageBoxWindow");
                      ASSERT_NE(box, nullptr);
                      EXPECT_TRUE(AwaitText(box, L"textTitle", L"Update Error"));
                      EXPECT_TRUE(AwaitText(box, L"contentthree", L"Update failed!"));
                      EXPECT_TRUE(Automation::Click(box, L"okonebtn"));
                  });
    EXPECT_TRUE(UpdaterCalls().empty());
    EXPECT_EQ(testsupport::ReadBytes(PackageFile()), m_Package) << "the package itself was fine";
}

TEST_F(UpdateWindowsTest, StyleOnePromptsDownloadsAndStartsTheUpdaterAtReleaseAfterLater) {
    StartService("1.0.1", false);
    // Not compulsory: the guidance window closes by itself and keeps the reply.
    RunCheckThatClosesByItself();
    ASSERT_TRUE(m_Facade->GetUpdateResult());
    ASSERT_FALSE(fs::exists(PackageFile()));

    Misbehave({kPackageRoute, 1500, 0, {}, {}});
    m_Facade->SetUpdateStyle(UPDATE_STYLE_ASK);
    RunWithDriver(
        [&] {
            m_Facade->StartUpdateWindow(nullptr);
            // The finish window is modeless: it lives in the client's own loop.
            LoopUntil([] { return WindowOfClass(L"CUpdateFinishWindow") == nullptr; });
        },
        [&] {
            const HWND prompt = AwaitWindow(L"CUpdatePromptWindow");
            ASSERT_NE(prompt, nullptr);
            EXPECT_TRUE(AwaitText(prompt, L"showinfolb", L"The latest version 1.0.1"));
            EXPECT_TRUE(AwaitText(prompt, L"versionlb", L"Current version 1.0.0"));
            EXPECT_FALSE(ControlOf(prompt, L"okbtn").has_value());
            Keep(prompt, "prompt-newer");
            ASSERT_TRUE(Automation::Click(prompt, L"updatebtn"));

            const HWND download = AwaitWindow(L"CKivUpdateWindow");
            ASSERT_NE(download, nullptr);
            EXPECT_TRUE(AwaitText(download, L"versionlb", L"Current version 1.0.0"));
            EXPECT_TRUE(AwaitText(download, L"downloadlb", L"Downloading new version..."));
            Keep(download, "download-waiting");

            const HWND finish = AwaitWindow(L"CUpdateFinishWindow");
            ASSERT_NE(finish, nullptr);
            EXPECT_TRUE(AwaitGone(L"CKivUpdateWindow"));
            EXPECT_TRUE(AwaitGone(L"CUpdatePromptWindow"));
            const auto text = ControlOf(finish, L"updateedit");
            ASSERT_TRUE(text);
            EXPECT_EQ(
                text->value,
                L"The new version 1.0.1 download is complete. You need to restart for the changes to take "
                L"effect after the installation.");
            Keep(finish, "finish");
            EXPECT_TRUE(Automation::Click(finish, L"laterrestartbtn"));
        });
    EXPECT_EQ(testsupport::ReadBytes(PackageFile()), m_Package);
    EXPECT_TRUE(UpdaterCalls().empty()) << "nothing starts before the client shuts down";

    m_Facade->Release();
    ASSERT_TRUE(Eventually([] { return !UpdaterCalls().empty(); }));
    EXPECT_EQ(UpdaterCalls(), std::vector<std::string>{ExpectedCall("1.0.1")});
}

// A restart of the client (a log-out, a language change) while an update waits for the client's end is left
// to the updater, which then starts the client with the restart's login; when the updater cannot start, the
// player is told and still gets the client the restart promised. Without a waiting update the restart is
// not taken over.
TEST_F(UpdateWindowsTest, ARestartHandedToAWaitingUpdateReachesTheUpdaterOrStartsTheClientItself) {
    const fs::path client = ProgramFolder() / "VeskClient";
    const fs::path clientCalls = ProgramFolder() / "client-calls.txt";
    struct Case {
        const char* what;
        bool updateWaits;
        NextClientLogin login;
        bool packageThere;
        std::vector<std::string> updaterCalls;
        std::string clientCalls;
    };
    const NextClientLogin manual = NextClientLogin::kNotAutomatic;
    const std::string updater = ExpectedCall("1.0.1");
    const Case cases[] = {
        {"log-out", true, manual, true, {updater + "\t-CanNotAutoLogin"}, ""},
        {"language change", true, NextClientLogin::kAutomatic, true, {updater}, ""},
        {"log-out, package gone", true, manual, false, {}, "-R Restart -CanNotAutoLogin\n"},
        {"no waiting update", false, manual, true, {}, ""},
    };
    // A client program that records how it was started, for this test only.
    struct RemovedAfter {
        fs::path path;
        ~RemovedAfter() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } removeClient{client};
    testsupport::WriteBytes(client, "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/client-calls.txt\"\n");
    fs::permissions(client, fs::perms::owner_all, fs::perm_options::add);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove(CallsFile(), ignored);
        fs::remove(clientCalls, ignored);
        fs::remove(PackageFile(), ignored);
        if (c.packageThere) {
            testsupport::WriteBytes(PackageFile(), m_Package);
        }
        m_Facade = std::make_unique<CUpdateFacade>(&m_Root);
        m_Root.SetModule(ModuleNumber::kUpdateFacade, m_Facade.get());
        m_Facade->SetUpdateParams(CCheckUpdateParams(R"({"state":true,"data":{"version":"1.0.1"}})"));
        m_Facade->SetUpdateState(c.updateWaits);

        EXPECT_EQ(m_Facade->HandOverRestart(c.login), c.updateWaits);
        RunWithDriver([&] { m_Facade->Release(); },
                      [&] {
                          if (c.packageThere) {
                              return;
                          }
                          const HWND box = AwaitWindow(L"CMessageBoxWindow");
                          ASSERT_NE(box, nullptr);
                          EXPECT_TRUE(AwaitText(box, L"contentthree", L"Update failed!"));
                          EXPECT_TRUE(Automation::Click(box, L"okonebtn"));
                      });
        if (!c.updaterCalls.empty()) {
            ASSERT_TRUE(Eventually([] { return !UpdaterCalls().empty(); }));
        }
        EXPECT_EQ(UpdaterCalls(), c.updaterCalls);
        if (!c.clientCalls.empty()) {
            EXPECT_TRUE(Eventually([&] { return testsupport::ReadBytes(clientCalls) == c.clientCalls; }))
                << testsupport::ReadBytes(clientCalls);
        } else {
            EXPECT_FALSE(fs::exists(clientCalls)) << testsupport::ReadBytes(clientCalls);
        }
    }
}

// The desktop's window list and switcher name each update window by its caption: the window's own title in
// the player's language.
TEST_F(UpdateWindowsTest, EachUpdateWindowIsNamedInThePlayersLanguage) {
    struct Case {
        const wchar_t* language;
        const wchar_t* guidance;
        const wchar_t* others;  // the prompt, download and finish windows
    };
    const Case cases[] = {
        {L"Language\\lan_en.xml", L"Tolvane Update Guide", L"Update"},
        {L"Language\\lan_de.xml", L"Tolvane-Update-Assistent", L"Aktualisieren"},
    };
    const auto captionOf = [](HWND window) {
        for (const auto& entry : Automation::ListWindows()) {
            if (entry.window == window) {
                return entry.caption;
            }
        }
        return std::wstring(L"(gone)");
    };
    StartService("1.0.1", false);
    // The guidance window is there only while the check waits for its answer: the answer waits a little, so
    // that a busy machine still sees the window.
    Misbehave({"miniClient.checkUpdateNew", 3000, 0, {}, {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.language));
        ASSERT_TRUE(CResourceManager::GetInstance()->LoadLanguage(c.language));
        m_Facade = std::make_unique<CUpdateFacade>(&m_Root);
        m_Root.SetModule(ModuleNumber::kUpdateFacade, m_Facade.get());
        std::error_code ignored;
        fs::remove_all(ProgramFolder() / "tmp", ignored);
        std::wstring guidance;
        RunWithDriver([&] { m_Facade->CreateUpdateGuidanceWindow(nullptr); },
                      [&] {
                          const HWND window = AwaitWindow(kGuidance);
                          ASSERT_NE(window, nullptr);
                          guidance = captionOf(window);
                          EXPECT_TRUE(AwaitGone(kGuidance));
                      });
        EXPECT_EQ(guidance, c.guidance);

        Misbehave({kPackageRoute, 1500, 0, {}, {}});
        m_Facade->SetUpdateStyle(UPDATE_STYLE_ASK);
        std::vector<std::wstring> others;
        RunWithDriver(
            [&] {
                m_Facade->StartUpdateWindow(nullptr);
                LoopUntil([] { return WindowOfClass(L"CUpdateFinishWindow") == nullptr; });
            },
            [&] {
                const HWND prompt = AwaitWindow(L"CUpdatePromptWindow");
                ASSERT_NE(prompt, nullptr);
                ASSERT_TRUE(Eventually([&] { return ControlOf(prompt, L"updatebtn").has_value(); }));
                others.push_back(captionOf(prompt));
                ASSERT_TRUE(Automation::Click(prompt, L"updatebtn"));
                const HWND download = AwaitWindow(L"CKivUpdateWindow");
                ASSERT_NE(download, nullptr);
                others.push_back(captionOf(download));
                const HWND finish = AwaitWindow(L"CUpdateFinishWindow");
                ASSERT_NE(finish, nullptr);
                others.push_back(captionOf(finish));
                EXPECT_TRUE(Automation::Click(finish, L"laterrestartbtn"));
            });
        EXPECT_EQ(others, std::vector<std::wstring>(3, c.others));
    }
    ASSERT_TRUE(CResourceManager::GetInstance()->LoadLanguage(L"Language\\lan_en.xml"));
}

TEST_F(UpdateWindowsTest, ThePromptSaysWhenTheVersionIsTheLatestOrWhatTheServiceSaid) {
    struct Case {
        const char* what;
        const char* offered;
        int style;
        bool refuse;
        const wchar_t* info;
        const wchar_t* button;
    };
    const Case cases[] = {
        {"latest", "1.0.0", UPDATE_STYLE_MANUAL, false, L"You have the latest version.", L"okbtn"},
        {"refused", "1.0.1", UPDATE_STYLE_MANUAL, true, L"invalid signature", L"closebtn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Facade = std::make_unique<CUpdateFacade>(&m_Root);
        m_Root.SetModule(ModuleNumber::kUpdateFacade, m_Facade.get());
        StartService(c.offered, false);
        if (c.refuse) {
            auto keys = m_Service->ClientKeys();
            keys.signingKey = std::string(32, '0');
            PointAt(keys);
        }
        RunCheckThatClosesByItself();
        m_Facade->SetUpdateStyle(c.style);
        RunWithDriver([&] { m_Facade->StartUpdateWindow(nullptr); },
                      [&] {
                          const HWND prompt = AwaitWindow(L"CUpdatePromptWindow");
                          ASSERT_NE(prompt, nullptr);
                          EXPECT_TRUE(AwaitText(prompt, L"showinfolb", c.info));
                          EXPECT_FALSE(ControlOf(prompt, L"updatebtn").has_value());
                          Keep(prompt, std::string("prompt-") + c.what);
                          EXPECT_TRUE(Automation::Click(prompt, c.button));
                      });
        EXPECT_FALSE(fs::exists(PackageFile()));
    }
}

// The download's messages to a plain window: one size, a progress per 1024 bytes, then exactly one end.
TEST_F(UpdateWindowsTest, ADownloadReportsItsSizeEveryPieceAndOneEnd) {
    m_Package = RandomBytes(2048);
    testsupport::WriteBytes(m_PackageSource, m_Package);
    StartService("1.0.1", true);
    const std::string url = m_Service->BaseUrl() + "/update/ZorvUpdate.zip";
    const std::vector<RecordedMessage> messages =
        DownloadMessages(std::wstring(url.begin(), url.end()), ProgramFolder());
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].message, static_cast<UINT>(WM_UPDATE_DOWNLOAD_SIZE));
    EXPECT_EQ(messages[0].wParam, 2048u);
    EXPECT_EQ(messages[1].message, static_cast<UINT>(WM_UPDATE_DOWNLOAD_PROGRESS));
    EXPECT_EQ(messages[1].wParam, 1024u);
    EXPECT_EQ(messages[2].message, static_cast<UINT>(WM_UPDATE_DOWNLOAD_PROGRESS));
    EXPECT_EQ(messages[2].wParam, 2048u);
    EXPECT_EQ(messages[3].message, static_cast<UINT>(WM_UPDATE_DOWNLOAD_DONE));
    EXPECT_EQ(testsupport::ReadBytes(PackageFile()), m_Package);
}

// A package host of the test's own: it announces `announced` bytes and sends them (a repeated byte) in
// pieces, but before each piece looks at `watched` on disk and keeps the largest size it saw; it stops on its
// own once that file grew (the fault is shown) or after 64 MiB.
class WatchingPackageHost {
public:
    WatchingPackageHost(fs::path watched, std::uint64_t announced) : m_Watched(std::move(watched)) {
        m_Server.Get("/ZorvUpdate.zip", [this, announced](const httplib::Request&, httplib::Response& reply) {
            reply.set_content_provider(announced, "application/zip",
                                       [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                           if (offset >= kMost || Grown()) {
                                               return false;
                                           }
                                           static const std::string piece(64 * 1024, 'u');
                                           return sink.write(piece.data(), piece.size());
                                       });
        });
        m_Port = m_Server.bind_to_any_port("127.0.0.1");
        m_Thread = std::thread([this] { m_Server.listen_after_bind(); });
        EXPECT_TRUE(Eventually([this] { return m_Server.is_running(); }));
    }
    ~WatchingPackageHost() {
        m_Server.stop();
        m_Thread.join();
    }
    std::wstring Url() const { return L"http://127.0.0.1:" + std::to_wstring(m_Port) + L"/ZorvUpdate.zip"; }
    std::uintmax_t LargestSeen() const { return m_Largest; }

private:
    static constexpr std::size_t kMost = 64 * 1024 * 1024;

    bool Grown() {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(m_Watched, error);
        if (!error && size > m_Largest) {
            m_Largest = size;
        }
        return m_Largest > 0;
    }

    fs::path m_Watched;
    std::atomic<std::uintmax_t> m_Largest{0};
    httplib::Server m_Server;
    int m_Port = 0;
    std::thread m_Thread;
};

class UpdateOnDiskTest : public UpdateWindowsTest,
                         public ::testing::WithParamInterface<testsupport::DiskKind> {};

std::string DiskKindName(const ::testing::TestParamInfo<testsupport::DiskKind>& info) {
    return testsupport::NameOf(info.param);
}

// The package is held against the free space of its folder's disk, less a margin kept free there (1 % of
// the file system), before a byte of it is written: one that does not fit fails as a full disk and leaves
// nothing behind.
TEST_P(UpdateOnDiskTest, APackageThatDoesNotFitOnItsDiskIsRefusedBeforeItIsWritten) {
    constexpr std::uint64_t kDisk = 4 * 1024 * 1024;
    testsupport::TestDisk disk(GetParam(), kDisk);
    if (!disk.Ready()) {
        GTEST_SKIP() << disk.Why();
    }
    const fs::path package = fs::path(disk.Path()) / "tmp" / "ZorvUpdate.zip";
    fs::create_directories(package.parent_path());
    const std::uint64_t free = disk.Available();
    const struct {
        const char* what;
        std::uint64_t announced;
    } cases[] = {
        {"ten times the disk", 10 * kDisk},
        {"just under the free space, into the margin", free - kDisk / 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path partial = package.string() + ".download";
        WatchingPackageHost host(partial, c.announced);
        const std::vector<RecordedMessage> messages = DownloadMessages(host.Url(), disk.Path());
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().message, static_cast<UINT>(WM_UPDATE_DOWNLOAD_FAILED));
        EXPECT_EQ(messages.back().wParam, static_cast<WPARAM>(kUpdateDownloadDiskFull));
        EXPECT_EQ(host.LargestSeen(), 0u) << "the package was written while it came";
        EXPECT_FALSE(fs::exists(partial)) << "a refused package left a file behind";
        EXPECT_FALSE(fs::exists(package));
    }
}

// The download window says that its package does not fit on the disk of the program folder's tmp.
TEST_P(UpdateOnDiskTest, ADownloadWindowWhosePackageDoesNotFitSaysTheDiskIsFull) {
    fs::create_directories(PackageFile().parent_path());
    testsupport::TestDisk disk(GetParam(), 4 * 1024 * 1024, PackageFile().parent_path().string());
    if (!disk.Ready()) {
        GTEST_SKIP() << disk.Why();
    }
    // Bigger than the small disk: a download that wrote as it came would fill it.
    ExpectDownloadWindowFailure(RandomBytes(6 * 1024 * 1024), 0,
                                L"Update failed: there is not enough free space on the disk.",
                                "download-disk-full");
}

INSTANTIATE_TEST_SUITE_P(Disks, UpdateOnDiskTest,
                         ::testing::Values(testsupport::DiskKind::kFake, testsupport::DiskKind::kMounted),
                         DiskKindName);

// A failure before the first byte of the package (a refused connection, an error status, a length that is
// no number) leaves no file behind, neither the package nor its partial file.
TEST_F(UpdateWindowsTest, ADownloadThatFailsBeforeItsFirstByteLeavesNoFile) {
    StartService("1.0.1", true);
    Misbehave({kPackageRoute, 0, 404, {}, {}});
    const std::string missing = m_Service->BaseUrl() + "/update/ZorvUpdate.zip";
    int refusedPort = 0;
    {
        testsupport::RawHttpReply closed("");
        refusedPort = closed.Port();
    }
    testsupport::RawHttpReply negative("HTTP/1.1 200 OK\r\nContent-Length: -5\r\nConnection: close\r\n\r\n");
    testsupport::RawHttpReply notANumber(
        "HTTP/1.1 200 OK\r\nContent-Length: abc\r\nConnection: close\r\n\r\n");
    const struct {
        const char* what;
        std::string url;
    } cases[] = {
        {"not found", missing},
        {"refused", "http://127.0.0.1:" + std::to_string(refusedPort) + "/ZorvUpdate.zip"},
        {"a negative length", negative.Url("/ZorvUpdate.zip")},
        {"a length that is no number", notANumber.Url("/ZorvUpdate.zip")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<RecordedMessage> messages =
            DownloadMessages(std::wstring(c.url.begin(), c.url.end()), ProgramFolder());
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().message, static_cast<UINT>(WM_UPDATE_DOWNLOAD_FAILED));
        std::error_code error;
        EXPECT_FALSE(fs::exists(PackageFile(), error))
            << "a package of " << fs::file_size(PackageFile(), error) << " bytes was left behind";
        EXPECT_FALSE(fs::exists(PackageFile().string() + ".download", error))
            << "a partial file was left behind";
    }
}

// A host that is not this machine over plain http: it answers every request with a version check that
// offers a compulsory newer version at `packageUrl`, or with the package, and notes each request it saw.
// On 127.0.0.1 it stands in for the network as an http proxy (http_proxy) answering as any named host
// would; on this machine's network address it is reached directly.
class PlainHttpHost {
public:
    PlainHttpHost(const std::string& package, const std::string& packageUrl,
                  const std::string& address = "127.0.0.1")
        : m_Address(address) {
        m_Server.Get(".*",
                     [this, package, packageUrl](const httplib::Request& request, httplib::Response& reply) {
                         {
                             std::lock_guard<std::mutex> lock(m_Mutex);
                             m_Requests.push_back(request.path);
                         }
                         if (request.get_param_value("ac") == "checkUpdateNew") {
                             Json::Value body(Json::objectValue);
                             body["state"] = true;
                             body["data"]["version"] = "1.0.1";
                             body["data"]["force"] = true;
                             body["data"]["url"] = packageUrl;
                             reply.set_content(Json::FastWriter().write(body), "application/json");
                         } else {
                             reply.set_content(package, "application/zip");
                         }
                     });
        m_Port = m_Server.bind_to_any_port(address);
        m_Thread = std::thread([this] { m_Server.listen_after_bind(); });
        // Stopping works only once it runs.
        EXPECT_TRUE(Eventually([this] { return m_Server.is_running(); }));
    }
    ~PlainHttpHost() {
        m_Server.stop();
        m_Thread.join();
    }
    std::string Url() const { return "http://" + m_Address + ":" + std::to_string(m_Port); }
    std::string ProxyUrl() const { return Url(); }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests;
    }

private:
    std::string m_Address;
    httplib::Server m_Server;
    int m_Port = 0;
    std::thread m_Thread;
    std::mutex m_Mutex;
    std::vector<std::string> m_Requests;
};

// The update is code that runs: neither its version check nor its package is asked of a host over plain
// http, whatever the deployment or the reply names, unless the host is this machine.
TEST_F(UpdateWindowsTest, PlainHttpToAHostOtherThanThisMachineIsRefusedBeforeAnyRequest) {
    const std::string site = "http://vesk-update.example.test";
    const std::string packageUrl = site + "/update/ZorvUpdate.zip";
    PlainHttpHost host(m_Package, packageUrl);
    testsupport::EnvOverride proxy("http_proxy", host.ProxyUrl().c_str());
    testsupport::EnvOverride upperProxy("HTTP_PROXY", host.ProxyUrl().c_str());
    // This machine is reached directly, as the service on it.
    testsupport::EnvOverride noProxy("no_proxy", "127.0.0.1,localhost");
    testsupport::EnvOverride upperNoProxy("NO_PROXY", "127.0.0.1,localhost");
    StartService("1.0.1", true, packageUrl);
    const auto loopbackSite = m_Service->ClientKeys();

    // The deployment's site over plain http: the check fails as a check the service did not answer.
    auto keys = loopbackSite;
    keys.siteUrl = site;
    PointAt(keys);
    RunWithDriver([&] { m_Facade->CreateUpdateGuidanceWindow(nullptr); },
                  [&] { ExpectFailureShownAndClose("guidance-plain-http-site"); });
    EXPECT_FALSE(m_Facade->GetUpdateResult());
    EXPECT_TRUE(UpdaterCalls().empty());

    // The service on this machine offers a package over plain http of another host: the check went through,
    // the download fails.
    PointAt(loopbackSite);
    m_Facade = std::make_unique<CUpdateFacade>(&m_Root);
    m_Root.SetModule(ModuleNumber::kUpdateFacade, m_Facade.get());
    RunWithDriver([&] { m_Facade->CreateUpdateGuidanceWindow(nullptr); },
                  [&] {
                      ExpectFailureShownAndClose("guidance-plain-http-package",
                                                 L"Downloading the new version failed!");
                  });
    EXPECT_FALSE(m_Facade->GetUpdateResult());
    EXPECT_TRUE(UpdaterCalls().empty());
    EXPECT_FALSE(fs::exists(PackageFile()));

    // Nor does a package address of the deployment's own plain http site get fetched.
    PointAt(keys);
    RecordingWindow refused;
    {
        DownloadTask task(refused.Handle(), std::wstring(packageUrl.begin(), packageUrl.end()),
                          ProgramFolder().wstring());
        ASSERT_TRUE(task.Start());
        ASSERT_TRUE(refused.AwaitCount(1));
    }
    ASSERT_TRUE(refused.Flush());
    ASSERT_EQ(refused.Messages().size(), 1u);
    EXPECT_EQ(refused.Messages()[0].message, static_cast<UINT>(WM_UPDATE_DOWNLOAD_FAILED));
    EXPECT_FALSE(fs::exists(PackageFile()));

    const std::vector<std::string> asked = host.Requests();
    EXPECT_TRUE(asked.empty()) << asked.size() << " requests went over plain http, the first "
                               << asked.front();
    EXPECT_TRUE(m_Service->RequestsOf(kPackageRoute).empty());
}

// A site on this machine whose every answer is a 302 to the same path and query at `target`.
class RedirectingSite {
public:
    explicit RedirectingSite(const std::string& target) {
        m_Server.Get(".*", [target](const httplib::Request& request, httplib::Response& reply) {
            reply.set_redirect(target + request.target);
        });
        m_Port = m_Server.bind_to_any_port("127.0.0.1");
        m_Thread = std::thread([this] { m_Server.listen_after_bind(); });
        EXPECT_TRUE(Eventually([this] { return m_Server.is_running(); }));
    }
    ~RedirectingSite() {
        m_Server.stop();
        m_Thread.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_Port); }

private:
    httplib::Server m_Server;
    int m_Port = 0;
    std::thread m_Thread;
};

// This machine's IPv4 address on a network it is up on, "" when it has none: not a loopback host, though
// the machine answers there.
std::string NetworkAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::string();
    }
    std::string found;
    for (const ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
            found = text;
        }
    }
    ::freeifaddrs(list);
    return found;
}

// The version check's every hop is held to what its first address is held to: a site on this machine that
// redirects the check to plain http elsewhere leads nowhere there, and nothing is downloaded or started; a
// redirect to this machine is followed.
TEST_F(UpdateWindowsTest, AVersionCheckIsRedirectedOnlyWhereItsFirstAddressCouldBe) {
    StartService("1.0.1", true);
    const std::string packageUrl = m_Service->BaseUrl() + "/update/ZorvUpdate.zip";
    const std::string network = NetworkAddress();
    PlainHttpHost named(m_Package, packageUrl);
    std::unique_ptr<PlainHttpHost> direct;
    if (!network.empty()) {
        direct = std::make_unique<PlainHttpHost>(m_Package, packageUrl, network);
    }
    testsupport::EnvOverride proxy("http_proxy", named.ProxyUrl().c_str());
    testsupport::EnvOverride upperProxy("HTTP_PROXY", named.ProxyUrl().c_str());
    const std::string directHosts = "127.0.0.1,localhost" + (network.empty() ? "" : "," + network);
    testsupport::EnvOverride noProxy("no_proxy", directHosts.c_str());
    testsupport::EnvOverride upperNoProxy("NO_PROXY", directHosts.c_str());

    struct Case {
        std::string what;
        std::string target;      // where the site sends the check
        std::string host;        // the host named in the refusal, "" when followed
        PlainHttpHost* reached;  // what must hear nothing
    };
    std::vector<Case> cases = {
        {"a named host over plain http", "http://vesk-update.example.test", "vesk-update.example.test",
         &named},
        {"the service on this machine", m_Service->BaseUrl(), "", nullptr},
    };
    if (direct) {
        cases.push_back({"this machine's network address", direct->Url(), network, direct.get()});
    } else {
        std::cout << "no network address: only the named host stands for another machine\n";
    }
    const auto loopbackSite = m_Service->ClientKeys();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove_all(ProgramFolder() / "tmp", ignored);
        fs::remove(CallsFile(), ignored);
        m_Facade = std::make_unique<CUpdateFacade>(&m_Root);
        m_Root.SetModule(ModuleNumber::kUpdateFacade, m_Facade.get());
        RedirectingSite site(c.target);
        auto keys = loopbackSite;
        keys.siteUrl = site.Url();
        PointAt(keys);
        testsupport::LogCapture log;
        if (c.reached != nullptr) {
            RunWithDriver([&] { m_Facade->CreateUpdateGuidanceWindow(nullptr); },
                          [&] { ExpectFailureShownAndClose("guidance-redirected-away"); });
            EXPECT_FALSE(m_Facade->GetUpdateResult());
            EXPECT_TRUE(UpdaterCalls().empty());
            EXPECT_FALSE(fs::exists(PackageFile()));
            const std::vector<std::string> asked = c.reached->Requests();
            EXPECT_TRUE(asked.empty()) << asked.size() << " requests reached it, the first " << asked.front();
            EXPECT_GE(log.Count(spdlog::level::warn, "\"" + c.host + "\""), 1)
                << log.Text(spdlog::level::warn, "Update");
        } else {
            RunCheckThatClosesByItself();
            EXPECT_TRUE(m_Facade->GetUpdateResult());
            ASSERT_TRUE(Eventually([] { return !UpdaterCalls().empty(); }));
            EXPECT_EQ(UpdaterCalls(), std::vector<std::string>{ExpectedCall("1.0.1")});
            EXPECT_EQ(testsupport::ReadBytes(PackageFile()), m_Package);
        }
    }
    EXPECT_EQ(m_Service->RequestsOf("miniClient.checkUpdateNew").size(), 1u) << "only the followed check";
    EXPECT_EQ(m_Service->RequestsOf(kPackageRoute).size(), 1u) << "only the followed check's package";
}

// A package address that redirects (a download host) is followed up to five times, no further.
TEST_F(UpdateWindowsTest, ADownloadFollowsAtMostFiveRedirects) {
    m_Package = RandomBytes(1500);
    testsupport::WriteBytes(m_PackageSource, m_Package);
    StartService("1.0.1", true);
    const struct {
        int hops;
        UINT end;
    } cases[] = {{1, WM_UPDATE_DOWNLOAD_DONE}, {5, WM_UPDATE_DOWNLOAD_DONE}, {6, WM_UPDATE_DOWNLOAD_FAILED}};
    for (const auto& c : cases) {
        SCOPED_TRACE("redirects: " + std::to_string(c.hops));
        std::error_code ignored;
        fs::remove(PackageFile(), ignored);
        // N hops to the package: the moved route counts down from N-1 to 0, then names the package.
        const std::string url =
            m_Service->BaseUrl() + "/update/moved/" + std::to_string(c.hops - 1) + "/ZorvUpdate.zip";
        const std::vector<RecordedMessage> messages =
            DownloadMessages(std::wstring(url.begin(), url.end()), ProgramFolder());
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().message, c.end);
        if (c.end == WM_UPDATE_DOWNLOAD_DONE) {
            EXPECT_EQ(testsupport::ReadBytes(PackageFile()), m_Package);
        } else {
            EXPECT_FALSE(fs::exists(PackageFile()));
        }
    }
}

}  // namespace

namespace {

bool EndedWith(const RecordingWindow& window, UINT message) {
    return window.Await([message](const std::vector<RecordedMessage>& messages) {
        return !messages.empty() && messages.back().message == message;
    });
}

int CountOf(const RecordingWindow& window, UINT message) {
    int count = 0;
    for (const RecordedMessage& recorded : window.Messages()) {
        count += recorded.message == message ? 1 : 0;
    }
    return count;
}

// The facade's download: never a second one while one runs; a later one takes the reply and window of its
// own call.
TEST_F(UpdateWindowsTest, TheFacadeRunsOneDownloadAtATimeEachForTheCurrentReplyAndWindow) {
    StartService("1.0.1", true);
    Misbehave({kPackageRoute, 1000, 0, {}, {}});
    CCheckUpdateParams offer;
    offer.state = true;
    offer.version = L"1.0.1";
    const std::string first = m_Service->BaseUrl() + "/update/ZorvUpdate.zip?call=1";
    offer.url = std::wstring(first.begin(), first.end());
    m_Facade->SetUpdateParams(offer);

    RecordingWindow window;
    RecordingWindow other;
    m_Facade->DownLoadUpdateFile(window.Handle());
    m_Facade->DownLoadUpdateFile(other.Handle());
    ASSERT_TRUE(EndedWith(window, WM_UPDATE_DOWNLOAD_DONE));
    ASSERT_TRUE(other.Flush());
    EXPECT_TRUE(other.Messages().empty()) << "the second call started nothing";

    const std::string second = m_Service->BaseUrl() + "/update/ZorvUpdate.zip?call=2";
    offer.url = std::wstring(second.begin(), second.end());
    m_Facade->SetUpdateParams(offer);
    m_Facade->DownLoadUpdateFile(other.Handle());
    ASSERT_TRUE(EndedWith(other, WM_UPDATE_DOWNLOAD_DONE));
    ASSERT_TRUE(window.Flush());
    EXPECT_EQ(CountOf(window, WM_UPDATE_DOWNLOAD_DONE), 1);

    const Json::Value fetched = m_Service->RequestsOf(kPackageRoute);
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_EQ(fetched[0]["query"].asString(), "call=1");
    EXPECT_EQ(fetched[1]["query"].asString(), "call=2");
    EXPECT_EQ(testsupport::ReadBytes(PackageFile()), m_Package);
}

}  // namespace

namespace {

// The download window says its download failed when the service does not have the package.
TEST_F(UpdateWindowsTest, ADownloadWindowWhoseDownloadFailsSaysWhyAndStaysOpen) {
    ExpectDownloadWindowFailure(RandomBytes(6 * 1024 * 1024), 404, L"Update failed!", "download-failed");
}

// The package is written only into the program folder's own "tmp": when "tmp" is a link to another folder,
// or a folder others may write in, the download fails as any failed download does (the download window's
// failure, the guidance window's for a compulsory version) and nothing is written there.
TEST_F(UpdateWindowsTest, ADownloadIntoATmpThatIsNotTheClientsOwnFailsAndWritesNothingThere) {
    const fs::path tmp = ProgramFolder() / "tmp";
    const fs::path elsewhere = fs::path(m_Temp->Path()) / "elsewhere";
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a link to another folder",
         [&] {
             fs::create_directory(elsewhere);
             fs::create_directory_symlink(elsewhere, tmp);
         }},
        {"a folder others may write in",
         [&] {
             fs::create_directory(tmp);
             fs::permissions(tmp, fs::perms(0777));
         }},
    };
    for (const auto& c : cases) {
        for (const bool compulsory : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (compulsory ? ", compulsory" : ", offered"));
            std::error_code ignored;
            fs::remove_all(tmp, ignored);
            fs::remove_all(elsewhere, ignored);
            c.make();
            m_Facade = std::make_unique<CUpdateFacade>(&m_Root);
            m_Root.SetModule(ModuleNumber::kUpdateFacade, m_Facade.get());
            if (compulsory) {
                m_Service.reset();
                StartService("1.0.1", true);
                RunWithDriver([&] { m_Facade->CreateUpdateGuidanceWindow(nullptr); },
                              [&] {
                                  ExpectFailureShownAndClose("guidance-download-foreign-tmp",
                                                             L"Downloading the new version failed!");
                              });
                EXPECT_FALSE(m_Facade->GetUpdateResult());
                EXPECT_TRUE(UpdaterCalls().empty());
            } else {
                ExpectDownloadWindowFailure(RandomBytes(300 * 1024), 0, L"Update failed!",
                                            "download-foreign-tmp");
            }
            std::vector<std::string> written;
            for (const fs::path& folder : {tmp, elsewhere}) {
                for (const auto& entry : fs::directory_iterator(folder, ignored)) {
                    written.push_back(entry.path().string());
                }
            }
            EXPECT_TRUE(written.empty()) << "written: " << ::testing::PrintToString(written);
        }
    }
    std::error_code ignored;
    fs::remove_all(tmp, ignored);
}

// "Update" in the finish window starts the updater, which ends the client at once: the owner (the main
// window) is told first, once, so that it can close the running games. When the updater cannot start, the
// owner is not told (the client goes on), the failure is shown and the window stays.
TEST_F(UpdateWindowsTest, UpdateNowTellsTheOwnerTheClientEndsOnlyWhenTheUpdaterStarts) {
    for (const bool packageThere : {true, false}) {
        SCOPED_TRACE(packageThere ? "package there" : "package missing");
        std::error_code ignored;
        fs::remove(CallsFile(), ignored);
        fs::remove(PackageFile(), ignored);
        if (packageThere) {
            testsupport::WriteBytes(PackageFile(), m_Package);
        }
        m_Facade = std::make_unique<CUpdateFacade>(&m_Root);
        m_Root.SetModule(ModuleNumber::kUpdateFacade, m_Facade.get());
        m_Facade->SetUpdateParams(CCheckUpdateParams(R"({"state":true,"data":{"version":"1.0.1"}})"));
        RecordingWindow owner;
        RunWithDriver(
            [&] {
                m_Facade->CreateDownSuccessWindow(owner.Handle());
                LoopUntil([] { return WindowOfClass(L"CUpdateFinishWindow") == nullptr; });
            },
            [&] {
                const HWND finish = AwaitWindow(L"CUpdateFinishWindow");
                ASSERT_NE(finish, nullptr);
                ASSERT_TRUE(Automation::Click(finish, L"immediaterestartbtn"));
                if (!packageThere) {
                    const HWND box = AwaitWindow(L"CMessageBoxWindow");
                    ASSERT_NE(box, nullptr);
                    // A question here, over the finish window.
                    EXPECT_TRUE(AwaitText(box, L"contentfour", L"Update failed!"));
                    EXPECT_TRUE(Automation::CloseWindow(box));
                    EXPECT_TRUE(AwaitGone(L"CMessageBoxWindow"));
                    EXPECT_NE(WindowOfClass(L"CUpdateFinishWindow"), nullptr) << "the window stays";
                    EXPECT_TRUE(Eventually([&] { return Automation::CloseWindow(finish); }));
                }
            });
        ASSERT_TRUE(owner.Flush());
        EXPECT_EQ(CountOf(owner, WM_UPDATE_CLIENT_ENDING), packageThere ? 1 : 0);
        if (packageThere) {
            ASSERT_TRUE(Eventually([] { return !UpdaterCalls().empty(); }));
        }
        EXPECT_EQ(UpdaterCalls(), packageThere ? std::vector<std::string>{ExpectedCall("1.0.1")}
                                               : std::vector<std::string>{});
    }
}

}  // namespace

namespace {

// A check the service answers with an error status, or with a redirect that leads nowhere, has failed,
// whatever its body says: the window hears of the failure, and the reply kept from an earlier check stays.
TEST_F(UpdateWindowsTest, AnErrorStatusIsAFailedCheckNeverAReply) {
    StartService("1.0.1", false);
    const CCheckUpdateParams earlier(R"({"state":true,"msg":"earlier","data":{"version":"1.0.0"}})");
    for (const int status : {500, 404, 302}) {
        SCOPED_TRACE(status);
        m_Facade->SetUpdateParams(earlier);
        Misbehave({"miniClient.checkUpdateNew", 0, status, {}, {}});
        RecordingWindow window;
        m_Facade->StartVersionNumThread(UPDATE_STYLE_MANUAL, window.Handle());
        ASSERT_TRUE(window.AwaitCount(1));
        ASSERT_TRUE(window.Flush());
        ASSERT_EQ(window.Messages().size(), 1u);
        EXPECT_EQ(window.Messages()[0].message, static_cast<UINT>(WM_REQUEST_FAILED))
            << "message WM_USER+" << window.Messages()[0].message - WM_USER;
        CCheckUpdateParams kept;
        m_Facade->GetUpdateParams(kept);
        EXPECT_EQ(kept.msg, L"earlier");
    }
}

CUpdateFacade* g_CheckingFacade = nullptr;

// A second request for a check, made from the window's own loop while the first one runs.
void CALLBACK AskAgain(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    g_CheckingFacade->RunManualCheck(nullptr);
}

// The player's own check shows its window at once, saying that it checks, and then what the check found or
// that it failed; never what an earlier check found. A second request while it runs starts nothing.
TEST_F(UpdateWindowsTest, TheManualCheckShowsItsWindowAtOnceThenItsResultOrItsFailure) {
    struct Case {
        const char* what;
        std::optional<ServiceMisbehaviour> misbehaviour;
        bool redirectedAway;
        const wchar_t* info;
        const wchar_t* button;
    };
    const wchar_t* failed = L"Check for updates failed!";
    const Case cases[] = {
        {"answered", std::nullopt, false, L"The latest version 1.0.1", L"closebtn"},
        {"error status", ServiceMisbehaviour{"miniClient.checkUpdateNew", 0, 500, {}, {}}, false, failed,
         L"okbtn"},
        {"not a reply", ServiceMisbehaviour{"miniClient.checkUpdateNew", 0, 0, {}, {}, true}, false, failed,
         L"okbtn"},
        // The check gives up after 5000 ms.
        {"past the time-out", ServiceMisbehaviour{"miniClient.checkUpdateNew", 8000, 0, {}, {}}, false,
         failed, L"okbtn"},
        {"redirected to plain http elsewhere", std::nullopt, true, failed, L"okbtn"},
    };
    StartService("1.0.1", false);
    const auto loopbackSite = m_Service->ClientKeys();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_Service->Reset());
        m_Facade = std::make_unique<CUpdateFacade>(&m_Root);
        m_Root.SetModule(ModuleNumber::kUpdateFacade, m_Facade.get());
        // What an earlier check found.
        m_Facade->SetUpdateParams(CCheckUpdateParams(R"({"state":true,"data":{"version":"1.0.0"}})"));
        if (c.misbehaviour) {
            Misbehave(*c.misbehaviour);
        }
        std::unique_ptr<RedirectingSite> site;
        auto keys = loopbackSite;
        if (c.redirectedAway) {
            site = std::make_unique<RedirectingSite>("http://vesk-update.example.test");
            keys.siteUrl = site->Url();
        }
        PointAt(keys);
        const bool slow = c.misbehaviour && c.misbehaviour->delayMs > 0;
        g_CheckingFacade = m_Facade.get();
        RunWithDriver(
            [&] {
                if (slow) {
                    SetTimer(nullptr, 0, 10, &AskAgain);
                }
                m_Facade->RunManualCheck(nullptr);
            },
            [&] {
                const HWND prompt = AwaitWindow(L"CUpdatePromptWindow");
                ASSERT_NE(prompt, nullptr);
                if (slow) {
                    const auto info = ControlOf(prompt, L"showinfolb");
                    ASSERT_TRUE(info);
                    EXPECT_EQ(info->text, L"Checking for new versions...");
                    EXPECT_FALSE(ControlOf(prompt, L"closebtn").has_value()) << "closable while it checks";
                    EXPECT_FALSE(ControlOf(prompt, L"okbtn").has_value());
                    Keep(prompt, "prompt-checking");
                }
                if (!AwaitText(prompt, L"showinfolb", c.info)) {
                    const auto shown = ControlOf(prompt, L"showinfolb");
                    const std::wstring text = shown ? shown->text : L"(no text)";
                    FAIL() << "it shows \"" << std::string(text.begin(), text.end()) << "\"";
                }
                EXPECT_TRUE(AwaitText(prompt, L"versionlb", L"Current version 1.0.0"));
                if (c.info == failed) {
                    const auto label = ControlOf(prompt, L"showinfolb");
                    ASSERT_TRUE(label);
                    std::string png;
                    ASSERT_TRUE(Automation::TakePicture(prompt, &png));
                    EXPECT_GT(RedPixels(png, label->rect), 100) << "the failure is written in red";
                    EXPECT_FALSE(ControlOf(prompt, L"updatebtn").has_value());
                }
                ASSERT_TRUE(Eventually([&] { return ControlOf(prompt, c.button).has_value(); }));
                Keep(prompt, std::string("prompt-check-") + c.what);
                EXPECT_TRUE(Automation::Click(prompt, c.button));
                EXPECT_TRUE(AwaitGone(L"CUpdatePromptWindow"));
            });
        g_CheckingFacade = nullptr;
        EXPECT_EQ(m_Service->RequestsOf("miniClient.checkUpdateNew").size(), c.redirectedAway ? 0u : 1u);
        EXPECT_FALSE(fs::exists(PackageFile()));
    }
}

}  // namespace
