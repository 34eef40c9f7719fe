// The facade tree: its module table, the box of the first module that fails (the log helper, when the log
// folder cannot be made) with the modules after it left alone, and release after a partial start.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "client/app/BusinessFacade.h"
#include "client/browsermanager/BrowserHost.h"
#include "client/requests/ExitLogThread.h"
#include "platform/winapi/MessageBox.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/Winsock.h"
#include "tests/support/PlatformServiceProcess.h"
#include "tests/support/TestFiles.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/DeploymentSettings.h"

namespace {

namespace fs = std::filesystem;

struct Box {
    std::wstring text;
    std::wstring caption;
    UINT type;
};

std::vector<Box> g_boxes;
const HINSTANCE kInstance = reinterpret_cast<HINSTANCE>(0x1234);

CBrowserHost* BrowserHostOf(CBusinessFacade* root) {
    return static_cast<CBrowserHost*>(root->GetModule(static_cast<int>(ModuleNumber::kSharedSession)));
}

int RecordBox(HWND /*owner*/, LPCWSTR text, LPCWSTR caption, UINT type) {
    g_boxes.push_back({text ? text : L"", caption ? caption : L"", type});
    return IDOK;
}

class BusinessFacadeTest : public testing::Test {
protected:
    void SetUp() override {
        g_boxes.clear();
        winapi::SetMessageBoxPresenter(RecordBox);
    }
    void TearDown() override {
        winapi::SetMessageBoxPresenter(nullptr);
        std::error_code ignored;
        fs::remove(LogFolder(), ignored);
    }
    static fs::path LogFolder() { return fs::path(winapi::ProgramFolder()) / "log"; }
};

TEST_F(BusinessFacadeTest, AnswersEachModuleNumberOnce) {
    CBusinessFacade* root = CBusinessFacade::GetInstance();
    std::set<void*> modules;
    for (int id = 0; id <= 9; ++id) {
        void* module = root->GetModule(id);
        EXPECT_NE(module, nullptr) << id;
        modules.insert(module);
    }
    EXPECT_EQ(modules.size(), 10u);
    // Numbers outside the table.
    for (int id : {10, -1}) {
        EXPECT_EQ(root->GetModule(id), nullptr) << id;
    }
    EXPECT_EQ(CBusinessFacade::GetInstance(), root);
    root->Release();
}

TEST_F(BusinessFacadeTest, StartsEveryModuleWithoutABox) {
    CBusinessFacade* root = CBusinessFacade::GetInstance();
    root->SetInstanceHandle(kInstance);
    EXPECT_EQ(root->Initialize(), 1);
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_EQ(BrowserHostOf(root)->GetInstance(), kInstance);
    EXPECT_TRUE(fs::is_directory(LogFolder()));
    root->Release();
    // The network manager's close balanced its start-up.
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
}

TEST_F(BusinessFacadeTest, ALogFolderThatCannotBeMadeStopsTheStartAtTheLogHelper) {
    std::error_code ignored;
    fs::remove_all(LogFolder(), ignored);
    testsupport::WriteBytes(LogFolder(), "not a folder");

    CBusinessFacade* root = CBusinessFacade::GetInstance();
    root->SetInstanceHandle(kInstance);
    EXPECT_EQ(root->Initialize(), 0);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, L"LogHelper initialize fail\uFF01");
    EXPECT_EQ(g_boxes[0].caption, L"Error");
    EXPECT_EQ(g_boxes[0].type, static_cast<UINT>(MB_ICONINFORMATION));
    // The steps after the log helper did not run: the browser host has no instance handle, and the network
    // manager never started its sockets.
    EXPECT_EQ(BrowserHostOf(root)->GetInstance(), nullptr);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);

    // Release after a partial start still releases every module.
    root->Release();
    EXPECT_EQ(g_boxes.size(), 1u);
}

// The exit log goes out as the client ends: the release keeps the modules it uses until it was sent.
TEST_F(BusinessFacadeTest, TheReleaseWaitsForTheExitLog) {
    vesk_test::PlatformServiceProcess service;
    ASSERT_TRUE(service.Started());
    const testsupport::TempFolder client("/tmp/vesk-facade");
    ASSERT_TRUE(service.WriteClientDeployment(client.Path()));
    DeploymentSettings::UseFile(CCharacterConversion::GetUnicodeFromeUtf8(client.Path() + "/Deployment.ini"));
    ASSERT_TRUE(service.SetMisbehaviour({"/log-site/clientLog", 1000, 0, std::nullopt, {}, false}));

    CBusinessFacade* root = CBusinessFacade::GetInstance();
    ASSERT_TRUE(
        (new CExitLogThread(root, L"100001", L"Demo Player", L"1.0.0", L"1700000000", L"1700000001", nullptr))
            ->Start(true));
    root->Release();
    EXPECT_TRUE(CExitLogThread::WaitForPending(std::chrono::milliseconds(0)));
    EXPECT_EQ(service.RequestsOf("/log-site/clientLog").size(), 1u);
    DeploymentSettings::UseFile(L"");
}

}  // namespace
