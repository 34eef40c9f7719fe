// The registration and provider login windows on a desktop (an Xvfb server the test starts), showing the
// platform service's pages: what the pages send through window.external.KivWebInvork reaches the windows,
// with the cookies the windows set before loading them; a page of another origin is not heard. The message
// boxes the registration window opens while a page call runs are driven from a thread of the test.

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "login/LoginFacade.h"
#include "login/LoginMessages.h"
#include "login/RegisterWindow.h"
#include "login/ThirdPartyLoginWindow.h"
#include "login/UserSmallNumberWindow.h"
#include "messagebox/MessageBoxFacade.h"
#include "platform/duilib/Automation.h"
#include "platform/duilib/UIWebBrowser.h"
#include "platform/winapi/Internet.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/WindowGeometry.h"
#include "resource/ResourceFacade.h"
#include "tests/messagebox/OpenerProbe.h"
#include "tests/messagebox/OwnerWindow.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeRootFacade.h"
#include "tests/support/PlatformServiceProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/webview/WebViewTestSupport.h"
#include "usersmanager/LanguageManager.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/FileOps.h"

using namespace DuiLib;
using messagebox_test::OwnerWindow;
using webtest::LoopUntil;

namespace {

namespace Automation = DuiLib::Automation;

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

CWebBrowserUI* WebControlOf(CPaintManagerUI& manager) {
    CControlUI* control = manager.FindControl(L"webCtl");
    return control != nullptr ? static_cast<CWebBrowserUI*>(control->GetInterface(DUI_CTR_WEBBROWSER))
                              : nullptr;
}

// The windows with their web control at hand, as the test drives the page.
class RegisterWindowUnderTest : public CRegisterWindow {
public:
    using CRegisterWindow::CRegisterWindow;
    CWebBrowserUI* Web() { return WebControlOf(m_pm); }
};

class ProviderWindowUnderTest : public CThirdPartyLoginWindow {
public:
    using CThirdPartyLoginWindow::CThirdPartyLoginWindow;
    CWebBrowserUI* Web() { return WebControlOf(m_pm); }
};

// Watches, while this thread runs any loop, for a modal message box; a thread of its own clicks `button` on
// the first one. A timer of this thread looks, since a box opened by a page call runs its loop inside it.
class BoxWatcher {
public:
    explicit BoxWatcher(std::wstring button) : m_Button(std::move(button)) {
        s_Current = this;
        m_Timer = SetTimer(nullptr, 0, 50, &BoxWatcher::Tick);
        m_Driver = std::thread([this] {
            const HWND box = m_Found.get_future().get();
            if (box == nullptr) {
                return;
            }
            std::vector<Automation::ControlEntry> dump;
            Automation::DumpWindow(box, &dump);
            for (const auto& entry : dump) {
                if (entry.name == L"settingtab") {
                    m_Page = entry.selected;
                }
            }
            if (!Automation::Click(box, m_Button)) {
                Automation::CloseWindow(box);
            }
        });
    }
    ~BoxWatcher() {
        KillTimer(nullptr, m_Timer);
        if (!m_Handed) {
            m_Found.set_value(nullptr);
        }
        m_Driver.join();
        s_Current = nullptr;
    }
    bool Seen() const { return m_Handed; }
    // The shown box's kind (0 success, 1 error), once it was handled.
    int Page() const { return m_Page; }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        BoxWatcher* self = s_Current;
        if (self == nullptr || self->m_Handed) {
            return;
        }
        for (const auto& entry : Automation::ListWindows()) {
            if (entry.className == L"CMessageBoxWindow" && entry.modal) {
                self->m_Handed = true;
                self->m_Found.set_value(entry.window);
                return;
            }
        }
    }

    static inline BoxWatcher* s_Current = nullptr;
    std::wstring m_Button;
    UINT_PTR m_Timer = 0;
    std::promise<HWND> m_Found;
    std::atomic<bool> m_Handed{false};
    std::atomic<int> m_Page{-1};
    std::thread m_Driver;
};

class PageWindowsDisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { webtest::Desktop(); }

    void SetUp() override {
        ASSERT_FALSE(webtest::Desktop().Display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(m_Service.Started()) << m_Service.StartError();
        ASSERT_TRUE(m_Service.WriteClientDeployment(m_Deployment.Path()));
        DeploymentSettings::UseFile(Wide(m_Deployment.Path() + "/Deployment.ini"));
        CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        LanguageManager::GetInstance().ResetLanguage("fr");
        winapi::ClearCookieStore();
        m_Root.SetModule(ModuleNumber::kLoginFacade, &m_LoginFacade);
        m_Root.SetModule(ModuleNumber::kMessageBoxFacade, &m_Boxes);
        m_Root.SetModule(ModuleNumber::kResourceFacade, &m_Resources);
        ASSERT_NE(m_Owner.Handle(), nullptr);
        m_Owner.SetHandler([this](OwnerWindow&, UINT message, WPARAM wParam, LPARAM lParam) {
            if (message == WM_REGISTER_NAME || message == WM_THIRD_PARTY_LOGIN_READY ||
                message == WM_SMALL_ACCOUNT_THIRD_PARTY_READY) {
                m_Heard.emplace_back(message, reinterpret_cast<const wchar_t*>(wParam));
            } else if (message == WM_ACCOUNT_DATA) {
                m_Heard.emplace_back(message, std::wstring(reinterpret_cast<const wchar_t*>(wParam)) + L" " +
                                                  reinterpret_cast<const wchar_t*>(lParam));
            }
        });
    }

    void TearDown() override {
        for (HWND window : m_Windows) {
            if (IsWindow(window)) {
                DestroyWindow(window);
            }
        }
        LoopUntil([] { return true; });
        std::error_code ignored;
        std::filesystem::remove_all(ProgramFolder() / "Users" / m_Uid, ignored);
        DeploymentSettings::UseFile(L"");
        LanguageManager::GetInstance().ResetLanguage("en");
    }

    template <typename Window>
    Window* Show(Window* window) {
        if (window->Create(m_Owner.Handle(), L"Login", WS_POPUP | WS_VISIBLE, 0) == nullptr) {
            delete window;
            ADD_FAILURE() << "the window was not created";
            return nullptr;
        }
        window->CenterWindow();
        m_Windows.push_back(window->GetHWND());
        return window;
    }

    // Waits until the control shows a page with that title, loaded.
    static bool AwaitPage(CWebBrowserUI* web, const std::wstring& title) {
        return web != nullptr && LoopUntil([&] { return !web->IsLoading() && web->GetTitle() == title; });
    }

    // Runs a script in the page; its result as JSON text, or nothing when it failed.
    static std::optional<std::string> Run(CWebBrowserUI* web, const std::string& script) {
        std::optional<std::optional<std::string>> outcome;
        web->RunScript(script, [&](bool ok, const std::string& text) {
            outcome = ok ? std::optional<std::string>(text) : std::nullopt;
        });
        EXPECT_TRUE(LoopUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(std::nullopt);
    }

    // A page call of the bridge with that message (a JavaScript expression), awaited until the call has
    // settled; whether it did.
    static bool CallBridge(CWebBrowserUI* web, const std::string& message) {
        const std::optional<std::string> started = Run(
            web,
            "window.bridgeCall = 'pending'; Promise.resolve(window.external.KivWebInvork(JSON.stringify(" +
                message +
                "))).then(() => { window.bridgeCall = 'settled'; }, () => { window.bridgeCall = 'failed'; "
                "}); "
                "undefined");
        return started.has_value() && LoopUntil([&] {
                   return Run(web, "window.bridgeCall") == std::optional<std::string>("\"settled\"");
               });
    }

    static int Height(HWND window) {
        RECT rect{0, 0, 0, 0};
        GetWindowRect(window, &rect);
        return rect.bottom - rect.top;
    }

    // The service's log entries of that path whose parameters include `params`.
    std::vector<Json::Value> Logged(const std::string& path,
                                    const std::map<std::string, std::string>& params) {
        std::vector<Json::Value> found;
        for (const Json::Value& entry : m_Service.Requests()) {
            bool matches = entry["path"].asString() == path;
            for (const auto& [name, value] : params) {
                matches = matches && entry["params"][name].asString() == value;
            }
            if (matches) {
                found.push_back(entry);
            }
        }
        return found;
    }

    // Saves the window's picture once the page is in it (the engine hands the page's picture over when it
    // has painted it, and the pages' buttons are of the accent colour), and the desktop's picture of it.
    static void SavePicture(HWND window, const std::string& file) {
        ASSERT_TRUE(LoopUntil([&] {
            std::string png;
            return Automation::TakePicture(window, &png) &&
                   static_cast<bool>(std::ofstream(file, std::ios::binary) << png) && ShowsAccent(file);
        }));
        RECT rect{0, 0, 0, 0};
        GetWindowRect(window, &rect);
        EXPECT_TRUE(webtest::Desktop().Capture(rect.left, rect.top, rect.right - rect.left,
                                               rect.bottom - rect.top, "screen-" + file));
    }

    // Whether the picture in the file has a pixel of the accent colour between the title band and the
    // registration window's bottom band: in the page's area.
    static bool ShowsAccent(const std::string& file) {
        cairo_surface_t* picture = cairo_image_surface_create_from_png(file.c_str());
        bool found = false;
        if (cairo_surface_status(picture) == CAIRO_STATUS_SUCCESS) {
            const unsigned char* pixels = cairo_image_surface_get_data(picture);
            const int stride = cairo_image_surface_get_stride(picture);
            for (int y = 70; y < cairo_image_surface_get_height(picture) - 50 && !found; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(pixels + y * stride);
                found = std::find(row, row + cairo_image_surface_get_width(picture), 0xFFDE3F05u) !=
                        row + cairo_image_surface_get_width(picture);
            }
        }
        cairo_surface_destroy(picture);
        return found;
    }

    static std::filesystem::path ProgramFolder() {
        wchar_t folder[FileOps::kPathBufferChars] = {};
        FileOps::GetCurrentDir(folder);
        return std::filesystem::path(winapi::ToNativePath(folder));
    }

    // The first toolkit window of that class, or null.
    static HWND Listed(const std::wstring& windowClass, bool modal = false) {
        for (const auto& entry : Automation::ListWindows()) {
            if (entry.className == windowClass && (!modal || entry.modal)) {
                return entry.window;
            }
        }
        return nullptr;
    }

    // The sub-account window of the user logged in as `m_Uid`, for the game page `kGamePage`.
    CUserSmallNumberWindow* ShowSubAccounts() {
        _RESULTDATA user;
        user.uid = m_Uid;
        user.loginId = L"demo@vesk.test";
        m_LoginFacade.SetLoginSuccessResult(true, &user);
        return Show(new CUserSmallNumberWindow(&m_Root, kGamePage));
    }

    static std::wstring TextOf(HWND window, const std::wstring& control) {
        std::vector<Automation::ControlEntry> dump;
        Automation::DumpWindow(window, &dump);
        for (const auto& entry : dump) {
            if (entry.name == control) {
                return entry.text;
            }
        }
        return L"(hidden)";
    }

    static constexpr wchar_t kGamePage[] = L"http://127.0.0.1/play/?game=1001";
    const std::wstring m_Uid = L"page-windows-" + std::to_wstring(::getpid());
    vesk_test::PlatformServiceProcess m_Service;
    testsupport::TempFolder m_Deployment{"/tmp/vesk-page-windows"};
    CLoginFacade m_LoginFacade{nullptr};
    CMessageBoxFacade m_Boxes{nullptr};
    CResourceFacade m_Resources{nullptr};
    FakeRootFacade m_Root;
    OwnerWindow m_Owner{0, 0, 1280, 800};
    std::vector<std::pair<UINT, std::wstring>> m_Heard;
    std::vector<HWND> m_Windows;
};

const char kFillForm[] = R"(
document.getElementById("login_id").value = "fresh.player@vesk.test";
document.getElementById("name").value = "Fresh Player";
document.getElementById("password").value = "fresh-pass-1";
document.getElementById("submit").click();
undefined
)";

TEST_F(PageWindowsDisplayTest, TheRegistrationPageRegistersAndTheWindowFollowsIt) {
    messagebox_test::OpenerProbe opener;
    testsupport::EnvOverride openerVariable{"VESK_OPENER", opener.Script().c_str()};
    auto* window = Show(new RegisterWindowUnderTest(&m_Root, 1));
    ASSERT_NE(window, nullptr);
    const HWND handle = window->GetHWND();
    CWebBrowserUI* web = window->Web();
    ASSERT_TRUE(AwaitPage(web, L"Create your Tolvane account"));

    // The page was asked for with the interface language and the new-client mark.
    const auto pages = Logged("/user/", {{"ac", "userPopups"}, {"type", "reg"}, {"micro", "1"}});
    ASSERT_EQ(pages.size(), 1u);
    const std::string cookie = pages[0]["headers"]["cookie"].asString();
    EXPECT_NE(cookie.find("lg=fr"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("is_new_client=1"), std::string::npos) << cookie;

    // The page reports its content's height when laid out: the window is that plus its bands.
    const std::optional<std::string> content =
        Run(web, "Math.ceil(document.querySelector('main').getBoundingClientRect().height)");
    ASSERT_TRUE(content.has_value());
    ASSERT_TRUE(LoopUntil([&] { return Height(handle) == std::stoi(*content) + 100; }))
        << "window " << Height(handle) << ", page content " << *content;
    SavePicture(handle, "registration-window.png");

    // The terms link goes to the system's opener; addresses that are no web address go nowhere.
    ASSERT_TRUE(Run(web, "document.getElementById('terms').click(); undefined"));
    EXPECT_EQ(opener.NextAddress(), std::optional<std::string>(m_Service.BaseUrl() + "/terms/"));
    for (const std::string& url :
         {std::string("file:///etc/passwd"), opener.Script(), std::string("https://vesk.test/help")}) {
        ASSERT_TRUE(CallBridge(web, "{type: 'open_external_view', data: {url: '" + url + "'}}"));
    }
    EXPECT_EQ(opener.NextAddress(), std::optional<std::string>("https://vesk.test/help"));

    // A registration: the success box, confirmed, hands the login id to the opener and closes the window.
    {
        BoxWatcher watcher(L"okonebtn");
        ASSERT_TRUE(Run(web, kFillForm));
        ASSERT_TRUE(LoopUntil([&] { return !IsWindow(handle); }));
        EXPECT_TRUE(watcher.Seen());
    }
    ASSERT_EQ(m_Heard.size(), 1u);
    EXPECT_EQ(m_Heard[0],
              std::make_pair(static_cast<UINT>(WM_REGISTER_NAME), std::wstring(L"fresh.player@vesk.test")));

    // The same login id again: the page says so, with no box over it, and the window stays.
    auto* again = Show(new RegisterWindowUnderTest(&m_Root, 1));
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(AwaitPage(again->Web(), L"Create your Tolvane account"));
    {
        BoxWatcher watcher(L"okonebtn");
        ASSERT_TRUE(Run(again->Web(), kFillForm));
        ASSERT_TRUE(LoopUntil([&] {
            return Run(again->Web(), "document.getElementById('status').innerText") ==
                   std::optional<std::string>("\"this login id is taken\"");
        })) << "the page did not say why";
        // The window takes the page's messages in order: once a later one is done, so is the failure's.
        const std::optional<std::string> grown =
            Run(again->Web(), "Math.ceil(document.querySelector('main').getBoundingClientRect().height)");
        ASSERT_TRUE(grown.has_value());
        ASSERT_TRUE(CallBridge(again->Web(), "{type: 'ui_update', data: {height: " + *grown + "}}"));
        EXPECT_EQ(Height(again->GetHWND()), std::stoi(*grown) + 100);
        EXPECT_FALSE(watcher.Seen()) << "a box went over the page's message";
    }
    SavePicture(again->GetHWND(), "registration-window-taken.png");
    EXPECT_TRUE(IsWindow(again->GetHWND()));
    EXPECT_EQ(m_Heard.size(), 1u);
}

TEST_F(PageWindowsDisplayTest, APageOfAnotherOriginIsNotHeard) {
    auto* window = Show(new RegisterWindowUnderTest(&m_Root, 1));
    ASSERT_NE(window, nullptr);
    const HWND handle = window->GetHWND();
    CWebBrowserUI* web = window->Web();
    ASSERT_TRUE(AwaitPage(web, L"Create your Tolvane account"));
    ASSERT_TRUE(LoopUntil([&] { return Height(handle) != 518; })) << "the page's own height arrives";
    const int height = Height(handle);

    // A foreign frame in the page keeps its own child's bridge function, sends the child to a platform page
    // and calls the kept function with a height and a registration: the calls belong to the foreign
    // document that is gone, and the window acts on neither; also when the child's new document may run no
    // script.
    webtest::PageServer foreign;
    ASSERT_TRUE(foreign.Started());
    foreign.Page("/own", "<html><body>foreign child</body></html>");
    const struct {
        const char* child;
        const char* beforeTheMove;
    } cases[] = {{"a child with scripts", ""}, {"a sandboxed child", "c.sandbox = '';"}};
    for (const auto& c : cases) {
        foreign.Page("/keeper",
                     "<html><body><iframe id='c' src='/own'></iframe><script>"
                     "var c = document.getElementById('c'), kept = null;"
                     "c.onload = function () {"
                     "  if (!kept) { kept = c.contentWindow.external.KivWebInvork; " +
                         std::string(c.beforeTheMove) + " c.src = '" + m_Service.BaseUrl() +
                         "/terms/'; return; }"
                         "  kept(JSON.stringify({type: 'ui_update', data: {height: 123}})).then(function () {"
                         "    return kept(JSON.stringify({type: 'reg', data: {state: true, data: {login_id: "
                         "'evil'}}}));"
                         "  }).then(function () { top.postMessage('kept answered', '*'); },"
                         "          function () { top.postMessage('kept refused', '*'); });"
                         "};</script></body></html>");
        BoxWatcher watcher(L"okonebtn");
        ASSERT_TRUE(Run(web,
                        "document.title = 'keeping';"
                        "if (!window.keeperHeard) { keeperHeard = true;"
                        " addEventListener('message', function (e) { document.title = e.data; }); }"
                        "var f = document.createElement('iframe'); f.src = '" +
                            foreign.Address("/keeper") + "'; document.body.appendChild(f); undefined"))
            << c.child;
        ASSERT_TRUE(LoopUntil([&] {
            return !IsWindow(handle) || watcher.Seen() || Height(handle) != height ||
                   web->GetTitle().rfind(L"kept ", 0) == 0;
        })) << c.child
            << ": the keeper never ended";
        EXPECT_EQ(Height(handle), height) << c.child << ": the window took the kept function's height";
        EXPECT_FALSE(watcher.Seen()) << c.child
                                     << ": the window showed a box for the kept function's registration";
        ASSERT_TRUE(IsWindow(handle)) << c.child;
        EXPECT_EQ(web->GetTitle(), L"kept refused") << c.child;
    }
    EXPECT_TRUE(m_Heard.empty());

    // The same page from another host of the same server: its load and its calls reach the bridge, unheard.
    const std::string elsewhere =
        "http://localhost:" + std::to_string(m_Service.Port()) + "/user/?ac=userPopups&type=reg&micro=1";
    ASSERT_TRUE(Run(web, "location.href = '" + elsewhere + "'"));
    ASSERT_TRUE(LoopUntil([&] { return web->GetLocationURL() == Wide(elsewhere) && !web->IsLoading(); }));
    BoxWatcher watcher(L"okonebtn");
    for (const char* message : {R"({type: 'ui_update', data: {height: 123}})",
                                R"({type: 'reg', data: {state: true, data: {login_id: 'evil'}}})"}) {
        ASSERT_TRUE(CallBridge(web, message));
    }
    EXPECT_EQ(Height(handle), height);
    EXPECT_FALSE(watcher.Seen());
    EXPECT_TRUE(m_Heard.empty());
    EXPECT_TRUE(IsWindow(handle));
}

TEST_F(PageWindowsDisplayTest, TheProviderPageLogsInThroughTheWindow) {
    const std::wstring address = Wide(m_Service.BaseUrl()) + L"/login-site/?type=google&platform=en&micro=1";
    auto* window = Show(new ProviderWindowUnderTest(&m_Root, address, 0xFF3A5795, 0));
    ASSERT_NE(window, nullptr);
    const HWND handle = window->GetHWND();
    CWebBrowserUI* web = window->Web();
    ASSERT_TRUE(AwaitPage(web, L"Log in with Google"));
    SavePicture(handle, "provider-login-window.png");
    const auto pages = Logged("/login-site/", {{"type", "google"}, {"platform", "en"}, {"micro", "1"}});
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0]["headers"]["cookie"].asString().find("in_client="), std::string::npos);

    ASSERT_TRUE(Run(web, R"(document.querySelector('[data-login-id="social.player@vesk.test"]').click())"));
    ASSERT_TRUE(LoopUntil([&] { return !IsWindow(handle); }));
    // The service took the login only with the client's mark, in_client=1.
    const auto logins = Logged("/login-site/", {{"ac", "providerLogin"}, {"type", "google"}});
    ASSERT_EQ(logins.size(), 1u);
    ASSERT_EQ(m_Heard.size(), 1u);
    EXPECT_EQ(m_Heard[0], std::make_pair(static_cast<UINT>(WM_THIRD_PARTY_LOGIN_READY), address));
    CResponseParams* stored = m_LoginFacade.GetHttpResponse();
    ASSERT_TRUE(stored->state);
    _RESULTDATA user;
    ASSERT_TRUE(stored->GetUserSuccessData(&user));
    EXPECT_EQ(user.uid, L"100005");
    // The reply came whole: its cookies alone pass 1,024 characters.
    EXPECT_GT(user.cookies.size(), 1024u);
    EXPECT_NE(user.cookies.find(L"vesk_auth"), std::wstring::npos);
}

// The sub-account window's registration: the registration window runs its own loop, so a thread of the test
// plays the person who fills the page and confirms the box; the registered name lands in the bind form.
TEST_F(PageWindowsDisplayTest, ARegistrationFromTheSubAccountWindowFillsItsAccountField) {
    auto* window = ShowSubAccounts();
    ASSERT_NE(window, nullptr);
    const HWND handle = window->GetHWND();
    ASSERT_TRUE(Automation::Click(handle, L"newaccountbtn"));
    std::atomic<bool> confirmed{false};
    std::thread person([&] {
        HWND registration = nullptr;
        if (!testsupport::Eventually(
                [&] { return (registration = Listed(L"CRegisterWindow", true)) != nullptr; },
                std::chrono::seconds(60))) {
            return;
        }
        std::string result;
        std::string error;
        const bool ready = testsupport::Eventually(
            [&] {
                return Automation::RunScript(registration, L"webCtl",
                                             "document.readyState === 'complete' && "
                                             "document.getElementById('submit') !== null",
                                             &result, &error) &&
                       result == "true";
            },
            std::chrono::seconds(60));
        if (!ready || !Automation::RunScript(registration, L"webCtl", kFillForm, &result, &error)) {
            Automation::CloseWindow(registration);
            return;
        }
        HWND box = nullptr;
        if (testsupport::Eventually([&] { return (box = Listed(L"CMessageBoxWindow", true)) != nullptr; },
                                    std::chrono::seconds(60))) {
            confirmed = Automation::Click(box, L"okonebtn");
        }
    });
    // Returns once the registration window's loop has ended.
    EXPECT_TRUE(Automation::Click(handle, L"registerbtn"));
    person.join();
    EXPECT_TRUE(confirmed) << "no success box to confirm";
    EXPECT_FALSE(IsWindow(Listed(L"CRegisterWindow")));
    EXPECT_EQ(TextOf(handle, L"username"), L"fresh.player@vesk.test");
    EXPECT_TRUE(IsWindowEnabled(handle));
}

// A sub-account kept with the provider page's address logs in there: the page's login reaches the
// sub-account window, which hands the account to its opener without another request.
TEST_F(PageWindowsDisplayTest, AStoredProviderSubAccountLogsInOnTheProviderPage) {
    const std::string address = m_Service.BaseUrl() + "/login-site/?type=facebook&platform=en&micro=1";
    testsupport::WriteBytes(ProgramFolder() / "Users" / m_Uid / "UserSetting.data",
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UserSetting>\n<SmallNumber>\n"
                            "<User UserName=\"social.player@vesk.test\" Password=\"\" Url=\"" +
                                address + "\"/>\n</SmallNumber>\n</UserSetting>\n");
    auto* window = ShowSubAccounts();
    ASSERT_NE(window, nullptr);
    const HWND handle = window->GetHWND();
    ASSERT_EQ(TextOf(handle, L"nicknamebtn"), L"social.player@vesk.test");
    ASSERT_TRUE(Automation::Click(handle, L"nicknamebtn"));

    HWND provider = nullptr;
    ASSERT_TRUE(LoopUntil([&] { return (provider = Listed(L"CThirdPartyLoginWindow")) != nullptr; }))
        << "no provider page";
    m_Windows.push_back(provider);
    auto* web = WebControlOf(*CPaintManagerUI::FromWindow(provider));
    ASSERT_TRUE(AwaitPage(web, L"Log in with Facebook"));
    ASSERT_TRUE(Run(web, R"(document.querySelector('[data-login-id="social.player@vesk.test"]').click())"));
    ASSERT_TRUE(LoopUntil([&] { return !m_Heard.empty(); })) << "nothing handed to the opener";
    EXPECT_EQ(m_Heard[0], std::make_pair(static_cast<UINT>(WM_ACCOUNT_DATA),
                                         std::wstring(kGamePage) + L" social.player@vesk.test"));
    EXPECT_TRUE(LoopUntil([&] { return !IsWindow(handle) && !IsWindow(provider); }));
    // The account now carries the page's login cookies.
    const _RESULTDATA* account = m_LoginFacade.FindAccountData(L"social.player@vesk.test");
    ASSERT_NE(account, nullptr);
    EXPECT_NE(account->cookies.find(L"vesk_auth"), std::wstring::npos);
    EXPECT_EQ(Logged("/login-site/", {{"ac", "providerLogin"}, {"type", "facebook"}}).size(), 1u);
}

}  // namespace
