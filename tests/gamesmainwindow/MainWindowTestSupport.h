#pragma once
// Shared by the main window's tests: the client's modules around the window (login, users with a settings
// file, resources over deployment settings of the test's, the session record), and a main window whose
// seams record what they were asked instead of acting.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/browsermanager/BrowserHost.h"
#include "client/gamesmainwindow/MainWindow.h"
#include "login/LoginFacade.h"
#include "platform/duilib/Automation.h"
#include "resource/ResourceFacade.h"
#include "tests/support/FakeRootFacade.h"
#include "tests/support/TestFiles.h"
#include "usersmanager/UsersFacade.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/ThreadBase.h"

namespace mainwindowtest {

inline std::string Utf8(const std::wstring& text) {
    return CefString(text).ToString();
}

constexpr wchar_t kUserId[] = L"100001";
constexpr wchar_t kUserName[] = L"Demo Player";
constexpr wchar_t kLoginId[] = L"player@vesk.test";

// A person answering the next modal message box (CMessageBoxWindow), on a thread of their own: they wait for the
// box (30 s at most), read and picture it, then click the button of that name (or, when the box has none,
// close it). Start it before the box opens; Join once the box's modal loop has returned. No event tells that
// a window appeared, so the person looks again until it is there.
class BoxPlayer {
public:
    explicit BoxPlayer(std::wstring button = L"") : m_thread([this, button] { Play(button); }) {}
    ~BoxPlayer() { Join(); }
    BoxPlayer(const BoxPlayer&) = delete;
    BoxPlayer& operator=(const BoxPlayer&) = delete;

    void Join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // The box's controls as "name=text | ...".
    std::string Texts() const {
        std::string texts;
        for (const DuiLib::Automation::ControlEntry& control : shown) {
            texts += Utf8(control.name) + "=" + Utf8(control.text) + " | ";
        }
        return texts;
    }

    // After Join: the box's controls (none when no box came), its picture (PNG bytes), and whether the
    // button was clicked.
    std::vector<DuiLib::Automation::ControlEntry> shown;
    std::string picture;
    bool clicked = false;

private:
    void Play(const std::wstring& button) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        HWND box = nullptr;
        while (box == nullptr && std::chrono::steady_clock::now() < deadline) {
            for (const auto& entry : DuiLib::Automation::ListWindows()) {
                if (entry.className == L"CMessageBoxWindow" && entry.modal && entry.enabled) {
                    box = entry.window;
                }
            }
            std::this_thread::yield();
        }
        if (box == nullptr) {
            return;
        }
        DuiLib::Automation::DumpWindow(box, &shown);
        DuiLib::Automation::TakePicture(box, &picture);
        for (const DuiLib::Automation::ControlEntry& control : shown) {
            if (!button.empty() && control.name == button) {
                clicked = DuiLib::Automation::Click(box, control.name);
            }
        }
        if (!clicked) {
            DuiLib::Automation::CloseWindow(box);
        }
    }

    std::thread m_thread;  // last: it starts once the members above exist
};

// Runs `show`, which shows a modal message box and returns once it was closed, while a person (BoxPlayer)
// pictures the box into `picture` and closes it. The texts of the box's controls, each followed by "|"; empty
// when no box came within 30 s.
inline std::wstring CloseMessageBoxOnceShown(const std::filesystem::path& picture,
                                             const std::function<void()>& show) {
    BoxPlayer person;
    show();
    person.Join();
    std::wstring shown;
    for (const auto& control : person.shown) {
        shown += control.text + L"|";
    }
    if (!person.shown.empty() && !person.picture.empty()) {
        testsupport::WriteBytes(picture, person.picture);
    }
    return shown;
}

// The deployment settings of a site at `site` (its language sites beside it).
inline std::string DeploymentIni(const std::string& site) {
    return "[Deployment]\nSiteUrl=" + site + "\nSiteUrlDe=https://de.site.example.test\n" +
           "SiteUrlFr=https://fr.site.example.test\nPurchaseUrl=https://pay.site.example.test\n" +
           "LoginSiteUrl=https://login.site.example.test\nLogSiteUrl=https://log.site.example.test\n"
           "CorporateUrl=https://corporate.example.test/\n" +
           "SigningKey=0123456789abcdef0123456789abcdef\nManifestKey=00112233445566778899aabbccddeeff\n" +
           "BridgeIv=00112233445566778899aabbccddeeff\n";
}

// A main window whose seams record their calls ("exit-log 100001 Demo Player", "game-list TEXT", ...).
class RecordingMainWindow : public Browser::CMainWindow {
public:
    using CMainWindow::BuildHomeTab;
    using CMainWindow::CMainWindow;

    std::vector<std::string> calls;
    CloseChoice choice = CloseChoice::kCancel;
    // Seams taking a heap text throw after recording it.
    bool throwOnText = false;

    int Count(const std::string& prefix) const {
        int count = 0;
        for (const std::string& call : calls) {
            count += call.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }

protected:
    void OpenGameWindow(const std::wstring& url) override { calls.push_back("game-window " + Utf8(url)); }
    void OpenCommonTabWindow(const std::wstring& url) override {
        calls.push_back("common-window " + Utf8(url));
    }
    void RequestClientGameList() override { calls.push_back("game-list-request"); }
    void SendExitLog(const std::wstring& userId, const std::wstring& userName) override {
        calls.push_back("exit-log " + Utf8(userId) + " " + Utf8(userName));
    }
    CloseChoice AskCloseChoice() override {
        calls.push_back("ask");
        return choice;
    }
    void RestartClient(bool autoLogin) override { calls.push_back(autoLogin ? "restart auto" : "restart"); }
    void ShowMyGames() override { calls.push_back("my-games"); }
    void UninstallGameFromMenu(const std::wstring& item, const std::wstring& userData) override {
        calls.push_back("menu " + Utf8(item) + " " + Utf8(userData));
    }
    void RunScreenshotProgram() override { calls.push_back("screenshot"); }
    void OnGameListReply(std::unique_ptr<std::string> reply) override { Text("game-list", *reply); }
    void OnPreRegisterResult(int gameId, std::unique_ptr<std::string> reply) override {
        Text("pre-register " + std::to_string(gameId), *reply);
    }
    void OnDownloadResource(std::unique_ptr<std::string> request) override { Text("resource", *request); }
    void MessageLoadPlatformStore(std::unique_ptr<std::string> request) override { Text("store", *request); }
    void MessageOpenClientPage(std::unique_ptr<std::string> request) override {
        Text("client-page", *request);
    }

private:
    void Text(const std::string& what, const std::string& text) {
        calls.push_back(what + " " + text);
        if (throwOnText) {
            throw std::runtime_error("handler failed");
        }
    }
};

// The root-window manager's side: counts the reports of the window's end.
class RecordingDelegate : public Browser::CMainWindow::Delegate {
public:
    CefRefPtr<CefRequestContext> GetRequestContext() override { return nullptr; }
    void OnRootWindowDestroyed(CefBaseRefCounted*) override { ++destroyed; }
    int destroyed = 0;
};

// The modules the main window asks for, over deployment settings for `site`; the current user has a
// settings file in the program folder (the test's folder).
class Modules {
public:
    explicit Modules(const std::string& site = "https://www.site.example.test") {
        testsupport::WriteBytes(m_ini, DeploymentIni(site));
        DeploymentSettings::UseFile(std::wstring(m_ini.begin(), m_ini.end()));
        _RESULTDATA data;
        data.uid = kUserId;
        data.loginId = kLoginId;
        data.name = kUserName;
        data.cookies = LR"({"vesk_uid":"100001"})";
        login.SetLoginSuccessResult(true, &data);
        root.SetModule(ModuleNumber::kLoginFacade, &login);
        if (resources.Initialize() == 1) {
            root.SetModule(ModuleNumber::kResourceFacade, &resources);
        }
        usersReady = users.UpdateUserSetting(kUserName, kUserId, L"");
        root.SetModule(ModuleNumber::kUsersFacade, &users);
        root.SetModule(ModuleNumber::kSharedSession, &host);
    }
    ~Modules() {
        // The window's requests report to these modules: none may outlive them.
        EXPECT_TRUE(CThreadBase::StopDetachedWorkers(10000)) << "a request of the window is still running";
        DeploymentSettings::UseFile(L"");
    }

    bool SetSetting(const wchar_t* key, const wchar_t* value) {
        return users.SetUserSetting(kUserId, key, value);
    }

    testsupport::TempFolder folder{"/tmp/vesk-mainwindow"};
    std::string m_ini = folder.Path() + "/Deployment.ini";
    FakeRootFacade root;
    CLoginFacade login{&root};
    CResourceFacade resources{&root};
    CUsersFacade users{&root};
    CBrowserHost host{&root};
    bool usersReady = false;
};

}  // namespace mainwindowtest
