// The registration and provider login windows without a desktop: their page bridge is called directly, as
// the web control calls it, with the address of the calling frame. The message boxes the registration
// window opens are driven through the toolkit's automation from a thread of the test while their modal loop
// runs on the test's thread, which is the windows' thread.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "login/LoginFacade.h"
#include "login/LoginMessages.h"
#include "login/LoginWindow.h"
#include "login/RegisterWindow.h"
#include "login/ThirdPartyLoginWindow.h"
#include "messagebox/MessageBoxFacade.h"
#include "platform/duilib/Automation.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/Internet.h"
#include "platform/winapi/WindowGeometry.h"
#include "resource/ResourceFacade.h"
#include "tests/messagebox/OpenerProbe.h"
#include "tests/messagebox/OwnerWindow.h"
#include "tests/support/FakeRootFacade.h"
#include "tests/support/TestFiles.h"
#include "usersmanager/LanguageManager.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/ResponseParams.h"

using namespace DuiLib;
using messagebox_test::OwnerWindow;

namespace {

namespace Automation = DuiLib::Automation;

// The development deployment's site, where the windows' pages are.
constexpr wchar_t kRegisterAddress[] = L"http://127.0.0.1:47615/user/?ac=userPopups&type=reg&micro=1";
constexpr wchar_t kProviderAddress[] = L"http://127.0.0.1:47615/login-site/?type=google&platform=en&micro=1";
constexpr UINT kProbeMessage = WM_APP + 7;

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// A message the opener received; a sent message's text is copied while it is handled.
struct OpenerMessage {
    UINT message;
    std::wstring text;
};

// What a test saw of a message box.
struct BoxSeen {
    bool shown = false;
    std::wstring title;
    int page = -1;  // the box's kind: the selected page of its "settingtab"
};

class PageWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        LanguageManager::GetInstance().ResetLanguage("en");
        DeploymentSettings::UseFile(L"" VESK_PROGRAM_FOLDER "/Deployment.ini");
        winapi::ClearCookieStore();
        m_Root.SetModule(ModuleNumber::kLoginFacade, &m_LoginFacade);
        m_Root.SetModule(ModuleNumber::kMessageBoxFacade, &m_Boxes);
        ASSERT_NE(m_Owner.Handle(), nullptr);
        m_Owner.SetHandler([this](OwnerWindow&, UINT message, WPARAM wParam, LPARAM) {
            if (message == kProbeMessage) {
                AnswerProbe();
            } else if (message == WM_REGISTER_NAME || message == WM_THIRD_PARTY_LOGIN_READY ||
                       message == WM_SMALL_ACCOUNT_THIRD_PARTY_READY) {
                m_Heard.push_back({message, reinterpret_cast<const wchar_t*>(wParam)});
            }
        });
    }

    void TearDown() override {
        for (HWND window : m_Windows) {
            if (IsWindow(window)) {
                DestroyWindow(window);
            }
        }
        duitest_Pump();
        DeploymentSettings::UseFile(L"");
        LanguageManager::GetInstance().ResetLanguage("en");
    }

    static void duitest_Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!CPaintManagerUI::TranslateMessage(&msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }

    // A registration window over the opener, shown without its modal loop so the test can call its bridge.
    CRegisterWindow* OpenRegisterWindow(int mode) {
        auto* window = new CRegisterWindow(&m_Root, mode);
        if (window->Create(m_Owner.Handle(), L"Login", WS_POPUP | WS_VISIBLE, 0) == nullptr) {
            delete window;
            ADD_FAILURE() << "the registration window was not created";
            return nullptr;
        }
        m_Windows.push_back(window->GetHWND());
        return window;
    }

    CThirdPartyLoginWindow* OpenProviderWindow(int mode, const std::wstring& address = kProviderAddress) {
        auto* window = new CThirdPartyLoginWindow(&m_Root, address, 0xFF3A5795, mode);
        if (window->CreateThirdPartyLoginWindow(m_Owner.Handle()) == nullptr) {
            delete window;
            ADD_FAILURE() << "the provider login window was not created";
            return nullptr;
        }
        m_Windows.push_back(window->GetHWND());
        return window;
    }

    // Runs `call` on this thread; a message box it opens is driven on a thread of its own: `button` is
    // clicked, or the box is closed with its close box when `button` is null.
    BoxSeen WithBox(const std::function<void()>& call, const wchar_t* button) {
        m_Probe = std::promise<HWND>();
        std::future<HWND> opened = m_Probe.get_future();
        m_ProbeAnswered = false;
        // Handled by the next loop that runs on this thread: the box's own, or the pump below.
        PostMessageW(m_Owner.Handle(), kProbeMessage, 0, 0);
        BoxSeen seen;
        std::thread driver([&] {
            const HWND box = opened.get();
            if (box == nullptr) {
                return;
            }
            seen.shown = true;
            std::vector<Automation::ControlEntry> dump;
            Automation::DumpWindow(box, &dump);
            for (const auto& entry : dump) {
                if (entry.name == L"textTitle") {
                    seen.title = entry.text;
                } else if (entry.name == L"settingtab") {
                    seen.page = entry.selected;
                }
            }
            if (button == nullptr || !Automation::Click(box, button)) {
                Automation::CloseWindow(box);
            }
        });
        call();
        if (!m_ProbeAnswered) {
            m_Owner.DrainPosted();
        }
        driver.join();
        duitest_Pump();
        return seen;
    }

    void AnswerProbe() {
        HWND found = nullptr;
        for (const auto& entry : Automation::ListWindows()) {
            if (entry.className == m_ProbeClass && entry.modal) {
                found = entry.window;
            }
        }
        m_ProbeAnswered = true;
        m_Probe.set_value(found);
    }

    // One page call through the bridge, as the web control makes it.
    static void Call(IDispatch& bridge, const std::wstring& message, const std::wstring& frame) {
        std::vector<DISPID> ids;
        ASSERT_EQ(bridge.GetIDsOfNames({L"KivWebInvork"}, ids), S_OK);
        std::wstring result;
        EXPECT_EQ(bridge.Invoke(ids.at(0), {message}, frame, result), S_OK);
        duitest_Pump();
    }

    static Automation::ControlEntry Dumped(HWND window, const std::wstring& name) {
        std::vector<Automation::ControlEntry> dump;
        EXPECT_TRUE(Automation::DumpWindow(window, &dump));
        for (const auto& entry : dump) {
            if (entry.name == name) {
                return entry;
            }
        }
        ADD_FAILURE() << "no control " << std::string(name.begin(), name.end());
        return {};
    }

    static RECT RectOf(HWND window) {
        RECT rect{0, 0, 0, 0};
        GetWindowRect(window, &rect);
        return rect;
    }

    CLoginFacade m_LoginFacade{nullptr};
    CMessageBoxFacade m_Boxes{nullptr};
    FakeRootFacade m_Root;
    OwnerWindow m_Owner{0, 0, 1280, 800};
    std::vector<OpenerMessage> m_Heard;
    std::vector<HWND> m_Windows;
    std::promise<HWND> m_Probe;
    bool m_ProbeAnswered = false;
    std::wstring m_ProbeClass = L"CMessageBoxWindow";
};

// --- The bridge ------------------------------------------------------------------------------------------

TEST_F(PageWindowsTest, TheBridgeKnowsOnlyItsOneMethod) {
    CRegisterWindow registration(nullptr, 1);
    CThirdPartyLoginWindow provider(nullptr, kProviderAddress, 0, 0);
    for (IDispatch* bridge : std::vector<IDispatch*>{&registration, &provider}) {
        std::vector<DISPID> ids;
        EXPECT_EQ(bridge->GetIDsOfNames({L"KivWebInvork"}, ids), S_OK);
        EXPECT_EQ(ids, std::vector<DISPID>{100});
        for (const wchar_t* other : {L"kivwebinvork", L"KivWebInvorkX", L"", L"open_login"}) {
            EXPECT_EQ(bridge->GetIDsOfNames({other}, ids), DISP_E_UNKNOWNNAME) << other;
            EXPECT_EQ(ids, std::vector<DISPID>{-1}) << other;
        }
        IDispatch* external = nullptr;
        auto* handler = dynamic_cast<CWebBrowserEventHandler*>(bridge);
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(handler->GetExternal(&external), S_OK);
        EXPECT_EQ(external, bridge);
    }
}

// --- Registration window --------------------------------------------------------------------------------

TEST_F(PageWindowsTest, TheRegistrationPageGetsTheLanguageAndNewClientCookies) {
    struct Case {
        const char* language;
        bool withResources;
    };
    for (const Case& c : {Case{"de", false}, Case{"cn", true}}) {
        SCOPED_TRACE(c.language);
        winapi::ClearCookieStore();
        LanguageManager::GetInstance().ResetLanguage(c.language);
        CResourceFacade resources(&m_Root);
        m_Root.SetModule(ModuleNumber::kResourceFacade, c.withResources ? &resources : nullptr);
        CRegisterWindow* window = OpenRegisterWindow(1);
        ASSERT_NE(window, nullptr);
        std::map<std::string, std::string> cookies;
        for (const auto& cookie : winapi::CookiesForUrl(kRegisterAddress)) {
            cookies[cookie.name] = cookie.value;
        }
        EXPECT_EQ(cookies, (std::map<std::string, std::string>{{"lg", c.language}, {"is_new_client", "1"}}));
        DestroyWindow(window->GetHWND());
        m_Root.SetModule(ModuleNumber::kResourceFacade, nullptr);
    }
}

TEST_F(PageWindowsTest, ARegistrationHandsTheLoginIdToTheOpenerOnceTheSuccessBoxIsConfirmed) {
    const std::wstring longId(300, L'r');  // longer than any buffer the page message once went through
    struct Case {
        const char* what;
        std::wstring message;
        const wchar_t* button;  // the success box's button; null: its close box
        std::wstring handedOver;
        bool closes;
    };
    const Case cases[] = {
        {"confirmed",
         LR"({"type":"reg","data":{"state":true,"msg":"","data":{"login_id":"new.player@vesk.test"}}})",
         L"okonebtn", L"new.player@vesk.test", true},
        {"a long login id, whole",
         L"{\"type\":\"reg\",\"data\":{\"state\":1,\"data\":{\"login_id\":\"" + longId + L"\"},\"msg\":\"" +
             std::wstring(900, L'm') + L"\"}}",
         L"okonebtn", longId, true},
        {"box closed", LR"({"type":"reg","data":{"state":"yes","data":{"login_id":"kept"}}})", nullptr, L"",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Heard.clear();
        CRegisterWindow* window = OpenRegisterWindow(1);
        ASSERT_NE(window, nullptr);
        const HWND handle = window->GetHWND();
        const BoxSeen box = WithBox([&] { Call(*window, c.message, kRegisterAddress); }, c.button);
        EXPECT_TRUE(box.shown);
        EXPECT_EQ(box.page, 0) << "the success box";
        EXPECT_EQ(box.title, L"Registration Complete");
        EXPECT_EQ(IsWindow(handle) == FALSE, c.closes);
        if (c.closes) {
            ASSERT_EQ(m_Heard.size(), 1u);
            EXPECT_EQ(m_Heard[0].message, static_cast<UINT>(WM_REGISTER_NAME));
            EXPECT_EQ(m_Heard[0].text, c.handedOver);
            continue;
        }
        EXPECT_TRUE(m_Heard.empty());
        // The login id outlives the closed box: the log-in button still hands it over.
        ASSERT_TRUE(Automation::Click(handle, L"loginbtn"));
        duitest_Pump();
        EXPECT_FALSE(IsWindow(handle));
        ASSERT_EQ(m_Heard.size(), 1u);
        EXPECT_EQ(m_Heard[0].text, L"kept");
    }
}

// The page says itself why a registration failed (a taken login id, a short password): no box goes over
// its message, and the window stays for the next try.
TEST_F(PageWindowsTest, AFailedRegistrationLeavesThePagesOwnMessageAloneAndKeepsTheWindow) {
    CRegisterWindow* window = OpenRegisterWindow(1);
    ASSERT_NE(window, nullptr);
    for (const wchar_t* message :
         {LR"({"type":"reg","data":{"state":false,"msg":"this login id is taken"}})",
          LR"({"type":"reg","data":{"state":0,"data":{"login_id":"x"}}})",
          LR"({"type":"reg","data":{"state":"","data":{"login_id":"x"}}})", LR"({"type":"reg","data":{}})"}) {
        SCOPED_TRACE(std::string(message, message + wcslen(message)));
        const BoxSeen box = WithBox([&] { Call(*window, message, kRegisterAddress); }, L"okonebtn");
        EXPECT_FALSE(box.shown) << "a box titled \"" << std::string(box.title.begin(), box.title.end())
                                << "\" went over the page";
        EXPECT_TRUE(IsWindow(window->GetHWND()));
    }
    EXPECT_TRUE(m_Heard.empty());
}

TEST_F(PageWindowsTest, TheLogInButtonHandsOverOnlyToTheLoginWindow) {
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        m_Heard.clear();
        CRegisterWindow* window = OpenRegisterWindow(mode);
        ASSERT_NE(window, nullptr);
        const HWND handle = window->GetHWND();
        ASSERT_TRUE(Automation::Click(handle, L"loginbtn"));
        duitest_Pump();
        EXPECT_FALSE(IsWindow(handle));
        if (mode == 1) {
            ASSERT_EQ(m_Heard.size(), 1u);
            EXPECT_EQ(m_Heard[0].text, L"") << "nothing registered yet";
        } else {
            EXPECT_TRUE(m_Heard.empty());
        }
    }
}

// The login window the registration hands back to: a new account's name takes the place of the account
// that was on the form, and that account's password must not stay with it.
// The form kept the last account, its password and the service's refusal of that password; a registration
// replaces the account, empties the password and takes the refusal away with it.
TEST_F(PageWindowsTest, ARegisteredAccountReachesTheLoginFormWithoutTheLastAccountsPassword) {
    struct Case {
        const char* what;
        std::wstring message;  // the page's message; empty: the log-in button before any registration
        std::wstring account;
        std::wstring password;  // as the form shows it, one '*' a character
        bool refusalShown;
    };
    const Case cases[] = {
        {"registered",
         LR"({"type":"reg","data":{"state":true,"msg":"","data":{"login_id":"new.player@vesk.test"}}})",
         L"new.player@vesk.test", L"", false},
        {"nothing registered", L"", L"old.player@vesk.test", std::wstring(12, L'*'), true},
    };
    // The password's message as the form shows it; empty while it is hidden.
    const auto refusal = [](HWND form) {
        std::vector<Automation::ControlEntry> dump;
        EXPECT_TRUE(Automation::DumpWindow(form, &dump));
        for (const auto& entry : dump) {
            if (entry.name == L"passworderrormsg") {
                return entry.text;
            }
        }
        return std::wstring();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* login = new CLoginWindow(&m_Root, false);
        ASSERT_NE(login->Create(nullptr, L"VeskLogin", WS_POPUP | WS_VISIBLE, 0), nullptr);
        const HWND form = login->GetHWND();
        m_Windows.push_back(form);
        ASSERT_TRUE(Automation::SetText(form, L"usernameedit", L"old.player@vesk.test"));
        ASSERT_TRUE(Automation::SetText(form, L"passwordedit", L"old-password"));
        CResponseParams refused(R"({"state":false,"code":400,"msg":"Wrong password"})");
        m_LoginFacade.SetHttpResponse(&refused);
        SendMessageW(form, WM_ACCOUNT_LOGIN_READY, 0, 0);
        ASSERT_EQ(refusal(form), L"Wrong password");

        auto* registration = new CRegisterWindow(&m_Root, 1);
        ASSERT_NE(registration->Create(form, L"Login", WS_POPUP | WS_VISIBLE, 0), nullptr);
        const HWND page = registration->GetHWND();
        m_Windows.push_back(page);
        if (c.message.empty()) {
            ASSERT_TRUE(Automation::Click(page, L"loginbtn"));
            duitest_Pump();
        } else {
            EXPECT_TRUE(
                WithBox([&] { Call(*registration, c.message, kRegisterAddress); }, L"okonebtn").shown);
        }
        ASSERT_FALSE(IsWindow(page));
        EXPECT_EQ(Dumped(form, L"usernameedit").value, c.account);
        EXPECT_EQ(Dumped(form, L"passwordedit").value, c.password);
        EXPECT_EQ(refusal(form), c.refusalShown ? L"Wrong password" : L"");
        DestroyWindow(form);
        duitest_Pump();
    }
}

TEST_F(PageWindowsTest, TheWindowTakesThePagesHeightPlusItsBands) {
    struct Case {
        const char* what;
        const wchar_t* message;
        int height;  // -1: unchanged
    };
    const Case cases[] = {
        {"an integer", LR"({"type":"ui_update","data":{"height":400}})", 500},
        {"zero", LR"({"type":"ui_update","data":{"height":0}})", 100},
        {"a text", LR"({"type":"ui_update","data":{"height":"300"}})", -1},
        {"a real", LR"({"type":"ui_update","data":{"height":300.5}})", -1},
        {"an integral real", LR"({"type":"ui_update","data":{"height":300.0}})", -1},
        {"a truth value", LR"({"type":"ui_update","data":{"height":true}})", -1},
        {"negative", LR"({"type":"ui_update","data":{"height":-40}})", -1},
        {"beyond the screen's numbers", LR"({"type":"ui_update","data":{"height":2147483600}})", -1},
        {"no height", LR"({"type":"ui_update","data":{}})", -1},
        {"data a text", LR"({"type":"ui_update","data":"height"})", -1},
        {"type not a text", LR"({"type":["ui_update"],"data":{"height":200}})", -1},
        {"root an array", LR"([{"type":"ui_update","data":{"height":200}}])", -1},
        {"not JSON", LR"(type=ui_update&height=200)", -1},
        {"no message", nullptr, -1},
    };
    CRegisterWindow* window = OpenRegisterWindow(1);
    ASSERT_NE(window, nullptr);
    const HWND handle = window->GetHWND();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(MoveWindow(handle, 100, 80, 400, 518, TRUE));
        if (c.message != nullptr) {
            Call(*window, c.message, kRegisterAddress);
        } else {
            std::wstring result;
            EXPECT_EQ(window->Invoke(100, {}, kRegisterAddress, result), S_OK);
        }
        const RECT rect = RectOf(handle);
        EXPECT_EQ(rect.left, 100);
        EXPECT_EQ(rect.top, 80);
        EXPECT_EQ(rect.right - rect.left, 400);
        EXPECT_EQ(rect.bottom - rect.top, c.height < 0 ? 518 : c.height);
    }
}

TEST_F(PageWindowsTest, OnlyWebAddressesAreOpenedOutside) {
    messagebox_test::OpenerProbe opener;
    testsupport::EnvOverride openerVariable{"VESK_OPENER", opener.Script().c_str()};
    CRegisterWindow* window = OpenRegisterWindow(1);
    ASSERT_NE(window, nullptr);
    const std::wstring executable = Wide(opener.Script());
    for (const std::wstring& refused :
         {std::wstring(L"file:///etc/passwd"), executable, std::wstring(L"C:\\Windows\\notepad.exe"),
          std::wstring(L"javascript:alert(1)"), std::wstring(L"http://"), std::wstring(L"")}) {
        Call(*window, L"{\"type\":\"open_external_view\",\"data\":{\"url\":\"" + refused + L"\"}}",
             kRegisterAddress);
    }
    Call(*window, LR"({"type":"open_external_view","data":{"url":7}})", kRegisterAddress);
    // Each accepted address reaches the opener, in order, and nothing refused came before them.
    for (const char* accepted : {"https://vesk.test/terms/", "HTTP://127.0.0.1:47615/help"}) {
        Call(*window, L"{\"type\":\"open_external_view\",\"data\":{\"url\":\"" + Wide(accepted) + L"\"}}",
             kRegisterAddress);
        EXPECT_EQ(opener.NextAddress(), std::optional<std::string>(accepted));
    }
    EXPECT_TRUE(IsWindow(window->GetHWND()));
}

TEST_F(PageWindowsTest, CallsFromAnotherOriginDoNothing) {
    struct Case {
        const wchar_t* frame;
        bool heard;
    };
    const Case cases[] = {
        {L"http://127.0.0.1:47615/user/?ac=userPopups&type=reg&micro=1", true},
        {L"http://127.0.0.1:47615/another/page#top", true},
        {L"HTTP://127.0.0.1:47615", true},
        {L"http://127.0.0.1:47616/user/", false},
        {L"https://127.0.0.1:47615/user/", false},
        {L"http://localhost:47615/user/", false},
        {L"http://127.0.0.1:47615.evil.test/user/", false},
        {L"http://evil.test/?http://127.0.0.1:47615/", false},
        {L"http://127.0.0.1:47615@evil.test/", false},
        {L"http://evil.test\\@127.0.0.1:47615/", false},
        {L"file:///tmp/page.html", false},
        {L"about:blank", false},
        {L"", false},
    };
    CRegisterWindow* window = OpenRegisterWindow(1);
    ASSERT_NE(window, nullptr);
    const HWND handle = window->GetHWND();
    int height = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.frame, c.frame + wcslen(c.frame)));
        const RECT before = RectOf(handle);
        height += 10;
        Call(*window, L"{\"type\":\"ui_update\",\"data\":{\"height\":" + std::to_wstring(height) + L"}}",
             c.frame);
        const RECT after = RectOf(handle);
        EXPECT_EQ(after.bottom - after.top, c.heard ? height + 100 : before.bottom - before.top);
    }
    // Nor does a registration from another origin open a box.
    const BoxSeen box = WithBox(
        [&] {
            Call(*window, LR"({"type":"reg","data":{"state":true,"data":{"login_id":"evil"}}})",
                 L"http://localhost:47615/user/");
        },
        L"okonebtn");
    EXPECT_FALSE(box.shown);
    EXPECT_TRUE(IsWindow(handle));
    EXPECT_TRUE(m_Heard.empty());
}

// Stands in for the login window: hidden, it runs the registration window as the login window does.
class StandInLoginWindow : public WindowImplBase {
public:
    struct Hooks {
        std::function<void()> beforeOpening;
        std::function<void()> afterClosing;
    };
    StandInLoginWindow(CFacadeBase* root, CLoginFacade& facade, int mode, Hooks hooks)
        : m_Root(root), m_Facade(facade), m_Mode(mode), m_Hooks(std::move(hooks)) {}

    CDuiString GetSkinFolder() override { return L""; }
    CDuiString GetSkinFile() override { return L"<Window size=\"300,200\"><VerticalLayout/></Window>"; }
    LPCTSTR GetWindowClassName() const override { return L"StandInLoginWindow"; }
    void Notify(TNotifyUI& msg) override {
        if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
            ShowWindow(false);
            m_Hooks.beforeOpening();
            auto* registration = new CRegisterWindow(m_Root, m_Mode);
            if (!registration->CreateRegisterWindow(m_hWnd)) {
                delete registration;
            }
            m_Hooks.afterClosing();
        }
        WindowImplBase::Notify(msg);
    }
    void OnFinalMessage(HWND window) override {
        WindowImplBase::OnFinalMessage(window);
        m_Facade.ForgetLoginWindow();
        delete this;
    }

private:
    CFacadeBase* m_Root;
    CLoginFacade& m_Facade;
    int m_Mode;
    Hooks m_Hooks;
};

class StandInFactory : public ILoginWindowFactory {
public:
    std::function<WindowImplBase*(CFacadeBase*)> make;
    WindowImplBase* MakeLoginWindow(CFacadeBase* parent, bool) override { return make(parent); }
    WindowImplBase* MakeSmallNumberWindow(CFacadeBase*, const std::wstring&) override { return nullptr; }
};

TEST_F(PageWindowsTest, TheCloseButtonEndsTheLoginOnlyWhenTheLoginWindowOpenedIt) {
    auto factory = std::make_shared<StandInFactory>();
    CLoginFacade::SetWindowFactory(factory);
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        m_ProbeClass = L"CRegisterWindow";
        m_Probe = std::promise<HWND>();
        std::future<HWND> opened = m_Probe.get_future();
        std::promise<void> registrationClosed;
        std::future<void> closed = registrationClosed.get_future();
        // The facade under test has no root of its own; the stand-in is given the test's.
        factory->make = [&](CFacadeBase*) {
            StandInLoginWindow::Hooks hooks;
            // Handled in the registration window's modal loop.
            hooks.beforeOpening = [this] { PostMessageW(m_Owner.Handle(), kProbeMessage, 0, 0); };
            hooks.afterClosing = [&] { registrationClosed.set_value(); };
            return new StandInLoginWindow(&m_Root, m_LoginFacade, mode, hooks);
        };
        std::promise<void> loginEnded;
        std::future<void> ended = loginEnded.get_future();
        bool loginWindowLeftOpen = false;
        std::thread driver([&] {
            const HWND registration = opened.get();
            EXPECT_NE(registration, nullptr);
            EXPECT_TRUE(registration != nullptr && Automation::Click(registration, L"closebtn"));
            EXPECT_EQ(closed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            if (mode == 1 && ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
                return;
            }
            // The login goes on, its window still hidden: end it.
            for (const auto& entry : Automation::ListWindows()) {
                if (entry.className == L"StandInLoginWindow") {
                    loginWindowLeftOpen = true;
                    PostMessageW(entry.window, WM_CLOSE, 0, 0);
                }
            }
        });
        m_LoginFacade.CreateLoginWindow(false);
        loginEnded.set_value();
        driver.join();
        EXPECT_EQ(loginWindowLeftOpen, mode == 0);
    }
    CLoginFacade::SetWindowFactory(nullptr);
}

// --- Provider login window ------------------------------------------------------------------------------

// A login reply as the service gives it, with cookies, over 1,024 characters.
std::wstring LongLoginReply(const std::wstring& state = L"true", bool withUid = true) {
    return L"{\"state\":" + state + L",\"code\":0,\"showCode\":0,\"msg\":\"\",\"data\":{" +
           (withUid ? L"\"uid\":\"100005\"," : L"") +
           L"\"nid\":\"vk100005\",\"login_id\":\"social.player@vesk.test\",\"name\":\"Social Player\","
           L"\"user_img\":\"/img/avatar/100005.png\",\"auth\":\"auth-100005-0123456789abcdef01234567\","
           L"\"cookies\":{\"vesk_uid\":\"100005\",\"vesk_profile\":\"" +
           std::wstring(1200, L'p') + L"\"}}}";
}

TEST_F(PageWindowsTest, AProviderLoginIsStoredHandedToTheOpenerAndClosesTheWindow) {
    struct Case {
        int mode;
        std::vector<UINT> heard;
    };
    const Case cases[] = {
        {0, {WM_THIRD_PARTY_LOGIN_READY}},
        {1, {WM_SMALL_ACCOUNT_THIRD_PARTY_READY}},
        {2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        m_Heard.clear();
        CResponseParams empty;
        m_LoginFacade.SetHttpResponse(&empty);
        CThirdPartyLoginWindow* window = OpenProviderWindow(c.mode);
        ASSERT_NE(window, nullptr);
        const HWND handle = window->GetHWND();
        const std::wstring message = L"{\"type\":\"open_login\",\"data\":" + LongLoginReply() + L"}";
        ASSERT_GT(message.size(), 1024u);
        Call(*window, message, L"http://127.0.0.1:47615/login-site/?type=google&platform=en&micro=1");
        EXPECT_FALSE(IsWindow(handle));
        CResponseParams* stored = m_LoginFacade.GetHttpResponse();
        EXPECT_TRUE(stored->state);
        _RESULTDATA user;
        ASSERT_TRUE(stored->GetUserSuccessData(&user));
        EXPECT_EQ(user.uid, L"100005");
        EXPECT_NE(user.cookies.find(std::wstring(1200, L'p')), std::wstring::npos) << "the reply whole";
        std::vector<UINT> heard;
        for (const auto& message : m_Heard) {
            heard.push_back(message.message);
            EXPECT_EQ(message.text, kProviderAddress);
        }
        EXPECT_EQ(heard, c.heard);
    }
}

TEST_F(PageWindowsTest, AProviderWindowIgnoresAnythingButALoginOfItsOrigin) {
    struct Case {
        const char* what;
        std::wstring message;
        std::wstring frame;
    };
    const std::wstring login = L"{\"type\":\"open_login\",\"data\":" + LongLoginReply() + L"}";
    const Case cases[] = {
        {"state false", L"{\"type\":\"open_login\",\"data\":" + LongLoginReply(L"false") + L"}",
         kProviderAddress},
        {"state a text", L"{\"type\":\"open_login\",\"data\":" + LongLoginReply(L"\"\"") + L"}",
         kProviderAddress},
        {"no uid", L"{\"type\":\"open_login\",\"data\":" + LongLoginReply(L"true", false) + L"}",
         kProviderAddress},
        {"no data", L"{\"type\":\"open_login\"}", kProviderAddress},
        {"data a text", L"{\"type\":\"open_login\",\"data\":\"" + std::wstring(10, L'x') + L"\"}",
         kProviderAddress},
        {"data an array", L"{\"type\":\"open_login\",\"data\":[" + LongLoginReply() + L"]}",
         kProviderAddress},
        {"another type", L"{\"type\":\"reg\",\"data\":" + LongLoginReply() + L"}", kProviderAddress},
        {"type a number", L"{\"type\":7,\"data\":" + LongLoginReply() + L"}", kProviderAddress},
        {"not JSON", L"open_login", kProviderAddress},
        {"another port", login, L"http://127.0.0.1:47616/login-site/"},
        {"another host", login, L"http://localhost:47615/login-site/"},
        {"another scheme", login, L"https://127.0.0.1:47615/login-site/"},
    };
    CThirdPartyLoginWindow* window = OpenProviderWindow(0);
    ASSERT_NE(window, nullptr);
    const HWND handle = window->GetHWND();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Call(*window, c.message, c.frame);
        EXPECT_TRUE(IsWindow(handle));
        EXPECT_FALSE(m_LoginFacade.GetHttpResponse()->state);
    }
    EXPECT_TRUE(m_Heard.empty());
    // The close button sends nothing.
    ASSERT_TRUE(Automation::Click(handle, L"closebtn"));
    duitest_Pump();
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_TRUE(m_Heard.empty());
}

TEST_F(PageWindowsTest, TheProviderPageGetsTheClientMark) {
    CThirdPartyLoginWindow* window = OpenProviderWindow(0);
    ASSERT_NE(window, nullptr);
    std::map<std::string, std::string> cookies;
    for (const auto& cookie : winapi::CookiesForUrl(kProviderAddress)) {
        cookies[cookie.name] = cookie.value;
    }
    EXPECT_EQ(cookies, (std::map<std::string, std::string>{{"in_client", "1"}}));
    EXPECT_EQ(Dumped(window->GetHWND(), L"textTitle").text, L"Login");
}
}  // namespace
