// The games main facade's start flow, headless: the update guidance window (the update library's own, against
// the platform service), the login window (a factory that records what it was asked for and makes none), the
// main window through the root-window manager, and the quit message every early end posts.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/app/GamesMainFacade.h"
#include "client/browsermanager/BrowserWindowManager.h"
#include "client/browsermanager/MainContext.h"
#include "login/LoginFacade.h"
#include "messagebox/MessageBoxFacade.h"
#include "platform/cef/CefApp.h"
#include "platform/duilib/Automation.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/Paths.h"
#include "tests/support/FakeRootFacade.h"
#include "tests/support/PlatformServiceProcess.h"
#include "tests/support/TestFiles.h"
#include "update/UpdateFacade.h"
#include "utilitylib/DeploymentSettings.h"

namespace {

namespace Automation = DuiLib::Automation;
namespace fs = std::filesystem;

constexpr wchar_t kGuidance[] = L"CUpdateGuidanceWindow";
constexpr auto kLimit = std::chrono::seconds(30);

// Makes no login window and remembers what it was asked for.
class RecordingLoginFactory : public ILoginWindowFactory {
public:
    DuiLib::WindowImplBase* MakeLoginWindow(CFacadeBase* /*parent*/, bool autoLogin) override {
        asked.push_back(autoLogin);
        return nullptr;
    }
    DuiLib::WindowImplBase* MakeSmallNumberWindow(CFacadeBase*, const std::wstring&) override {
        return nullptr;
    }

    std::vector<bool> asked;
};

// The exit code of a quit message waiting in this thread's queue, if there is one.
std::optional<WPARAM> TakeQuit() {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        return msg.wParam;
    }
    return std::nullopt;
}

HWND VisibleWindow(const std::wstring& className) {
    for (const auto& entry : Automation::ListWindows()) {
        if (entry.className == className && entry.visible) {
            return entry.window;
        }
    }
    return nullptr;
}

bool HasControl(HWND window, const std::wstring& name) {
    std::vector<Automation::ControlEntry> dump;
    if (!Automation::DumpWindow(window, &dump)) {
        return false;
    }
    for (const auto& entry : dump) {
        if (entry.name == name) {
            return true;
        }
    }
    return false;
}

class StartFlowTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ::setenv("VESK_HEADLESS", "1", 1); }

    void SetUp() override {
        DuiLib::CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        ASSERT_TRUE(DuiLib::CResourceManager::GetInstance()->LoadLanguage(L"Language\\lan_en.xml"));
        const fs::path program = winapi::ToNativePath(winapi::ProgramFolder());
        testsupport::WriteBytes(
            program / "ZorvConfig.fig",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KivSystem>\n<Version Value=\"1.0.0\"/>\n"
            "<LastLoginUser Value=\"\"/>\n<LogServerAddr Ip=\"127.0.0.1\" Port=\"0\"/>\n"
            "<ToolTip Value=\"0\"/>\n</KivSystem>\n");
        m_Client = std::make_unique<testsupport::TempFolder>("/tmp/vesk-start-flow");
        m_Factory = std::make_shared<RecordingLoginFactory>();
        CLoginFacade::SetWindowFactory(m_Factory);
        m_Root.SetModule(ModuleNumber::kMessageBoxFacade, &m_Boxes);
        m_Root.SetModule(ModuleNumber::kLoginFacade, &m_Login);
        m_Root.SetModule(ModuleNumber::kGamesMainFacade, &m_Games);
        while (TakeQuit()) {
        }
    }

    void TearDown() override {
        CLoginFacade::SetWindowFactory(nullptr);
        DeploymentSettings::UseFile(L"");
        while (TakeQuit()) {
        }
    }

    // The update facade as module 6, its site the platform service offering the installed version (no
    // update), or a site that refuses every connection.
    void UseUpdateFacade(bool reachable) {
        vesk_test::DeploymentKeys keys = vesk_test::BuildDeploymentKeys();
        if (reachable) {
            Json::Value data(Json::objectValue);
            data["update"]["version"] = "1.0.0";
            const std::string dataFile = m_Client->Path() + "/data.json";
            testsupport::WriteBytes(dataFile, Json::FastWriter().write(data));
            vesk_test::PlatformServiceProcess::Options options;
            options.dataFile = dataFile;
            m_Service = std::make_unique<vesk_test::PlatformServiceProcess>(options);
            ASSERT_TRUE(m_Service->Started());
            keys = m_Service->ClientKeys();
        } else {
            keys.siteUrl = "http://127.0.0.1:1";
        }
        ASSERT_TRUE(vesk_test::WriteDeploymentIni(m_Client->Path(), keys));
        DeploymentSettings::UseFile(winapi::FromNativePath(m_Client->Path() + "/Deployment.ini"));
        m_Update = std::make_unique<CUpdateFacade>(&m_Root);
        m_Root.SetModule(ModuleNumber::kUpdateFacade, m_Update.get());
    }

    // Runs the start flow here, with `drive` on a thread of its own meanwhile.
    void StartWith(
        bool autoLogin, const std::function<void()>& drive = [] {}) {
        std::thread driver(drive);
        m_Games.Start(reinterpret_cast<HANDLE>(0x42), 0, autoLogin);
        driver.join();
    }

    FakeRootFacade m_Root;
    CMessageBoxFacade m_Boxes{nullptr};
    CLoginFacade m_Login{&m_Root};
    CGamesMainFacade m_Games{&m_Root};
    std::unique_ptr<CUpdateFacade> m_Update;
    std::unique_ptr<testsupport::TempFolder> m_Client;
    std::unique_ptr<vesk_test::PlatformServiceProcess> m_Service;
    std::shared_ptr<RecordingLoginFactory> m_Factory;
};

TEST_F(StartFlowTest, WithoutAnUpdateModuleTheRunEndsBeforeTheLogin) {
    StartWith(true);
    EXPECT_EQ(TakeQuit(), std::optional<WPARAM>(0));
    EXPECT_TRUE(m_Factory->asked.empty());
    EXPECT_EQ(m_Games.GetMutexHandle(), reinterpret_cast<HANDLE>(0x42));
}

TEST_F(StartFlowTest, AFailedUpdateCheckEndsTheRunWhenItsWindowIsClosed) {
    UseUpdateFacade(false);
    StartWith(true, [] {
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        HWND window = nullptr;
        while (std::chrono::steady_clock::now() < deadline &&
               !((window = VisibleWindow(kGuidance)) != nullptr && HasControl(window, L"closebtn"))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(window, nullptr) << "the failed check shows its close button";
        EXPECT_TRUE(Automation::Click(window, L"closebtn"));
    });
    EXPECT_FALSE(m_Update->GetUpdateResult());
    EXPECT_EQ(TakeQuit(), std::optional<WPARAM>(0));
    EXPECT_TRUE(m_Factory->asked.empty()) << "no login window";
}

TEST_F(StartFlowTest, ALoginWindowClosedWithoutALoginEndsTheRun) {
    UseUpdateFacade(true);
    for (const bool autoLogin : {true, false}) {
        StartWith(autoLogin);
        EXPECT_TRUE(m_Update->GetUpdateResult());
        EXPECT_EQ(TakeQuit(), std::optional<WPARAM>(0)) << autoLogin;
    }
    // The login window was asked for with automatic login as the start asked.
    EXPECT_EQ(m_Factory->asked, (std::vector<bool>{true, false}));
    EXPECT_EQ(m_Service->RequestsOf("miniClient.checkUpdateNew").size(), 2u);
}

TEST_F(StartFlowTest, AMainWindowThatCannotBeMadeEndsTheRunInsteadOfALoopNobodyEnds) {
    UseUpdateFacade(true);
    _RESULTDATA user;
    user.uid = L"100001";
    user.cookies = LR"({"vesk_uid":"100001"})";
    m_Login.SetLoginSuccessResult(true, &user);

    std::vector<std::string> words = {"VeskClient"};
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->InitFromString(L"VeskClient");
    Browser::MainContext context(line, nullptr, true);
    CefSettings settings;
    settings.no_sandbox = 1;
    ASSERT_TRUE(context.Initialize(CefMainArgs(static_cast<int>(argv.size()), argv.data()), settings, nullptr,
                                   nullptr));
    // A skin without the main window's layout: the window cannot be made.
    const fs::path skin = fs::path(m_Client->Path()) / "skin";
    fs::copy(VESK_SKIN_FOLDER, skin, fs::copy_options::recursive);
    ASSERT_TRUE(fs::remove(skin / "SkinXml" / "GamesMainWindow" / "GamesManagerWindow.xml"));
    DuiLib::CPaintManagerUI::SetResourcePath((skin.wstring() + L"/").c_str());
    StartWith(true);
    EXPECT_EQ(TakeQuit(), std::optional<WPARAM>(0));
    // The flow handed the root facade to the main context before it asked for the window.
    EXPECT_EQ(context.GetRootFacade(), &m_Root);
    EXPECT_EQ(context.GetRootWindowManager()->GetRootWindowCount(), 0u);
    context.Shutdown();
}

}  // namespace
