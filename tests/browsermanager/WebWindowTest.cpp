// The IE web window without a desktop: its web control keeps the address it was asked for, so what the
// window loads (and the login cookies it sets first) can be read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/browsermanager/WebWindow.h"
#include "login/LoginFacade.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/Internet.h"
#include "platform/winapi/WindowGeometry.h"
#include "tests/support/FakeRootFacade.h"
#include "usersmanager/LanguageManager.h"
#include "utilitylib/DeploymentSettings.h"

using namespace DuiLib;

namespace {

// Both cases load this address, and CookieNames reads the store back for the same address, so the
// two must stay equal for the cookie checks to see what the window wrote.
constexpr wchar_t kPage[] = L"http://127.0.0.1:47615/user/?ac=order";

// Collects only the names of the cookies the platform store returns for url and sorts them, so the
// comparison ignores the store's order and the values; a store holding a uid cookie and then lg
// yields the names with lg first.
std::vector<std::string> CookieNames(const std::wstring& url) {
    std::vector<std::string> names;
    for (const winapi::StoredCookie& cookie : winapi::CookiesForUrl(url)) {
        names.push_back(cookie.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The window with its paint manager and owner within reach of the test.
class OpenWebWindow : public CWebWindow {
public:
    using CWebWindow::CWebWindow;
    // Returns whatever the paint manager's FindControl gives, which may be null; the tests check
    // it before use.
    CControlUI* Find(const wchar_t* name) { return m_pm.FindControl(name); }
    // Writes the owner field directly, so Open can give it before Create; the merge test then
    // expects the window to be reparented under this owner.
    void SetOwner(HWND owner) { m_hOwner = owner; }
};

class WebWindowTest : public ::testing::Test {
protected:
    // Skin path, language and deployment file are set before any window is made, and the cookie
    // store is emptied so cookies from an earlier test cannot show up in CookieNames.
    void SetUp() override {
        CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        LanguageManager::GetInstance().ResetLanguage("en");
        DeploymentSettings::UseFile(L"" VESK_PROGRAM_FOLDER "/Deployment.ini");
        winapi::ClearCookieStore();
        _RESULTDATA data;
        data.loginId = L"player@example.test";
        // Three cookies come with the login. The login case expects the two login cookies plus lg
        // and nothing named unrelated, so this entry shows whether the window filters what it
        // writes.
        data.cookies = LR"({"vesk_uid":"7","vesk_auth":"secret","unrelated":"x"})";
        m_login.SetLoginSuccessResult(true, &data);
    }

    // Only handles still alive are destroyed, because a test may have closed a window already. The
    // settings file and the cookie store are then reset, so nothing carries into the next test.
    void TearDown() override {
        for (HWND window : m_windows) {
            if (IsWindow(window)) {
                DestroyWindow(window);  // the window deletes itself
            }
        }
        DeploymentSettings::UseFile(L"");
        winapi::ClearCookieStore();
    }

    // Created without its modal loop, so the test can call it.
    OpenWebWindow* Open(const std::wstring& url, HWND owner = nullptr) {
        // On success the object is not deleted here. TearDown destroys its handle instead, so only
        // the failure path deletes.
        auto* window = new OpenWebWindow(&m_root, L"Orders", url);
        window->SetOwner(owner);
        if (!window->Create(owner, L"Web", WS_POPUP | WS_VISIBLE, 0)) {
            delete window;
            ADD_FAILURE() << "the web window was not created";
            return nullptr;
        }
        // The handle, not the pointer, is kept, so TearDown can ask IsWindow without touching an
        // object that may already be gone.
        m_windows.push_back(window->GetHWND());
        return window;
    }

    // Finds the control named webCtl and asks it for the web browser interface. The result is null
    // if either step fails, which is why callers ASSERT on it.
    CWebBrowserUI* WebControl(OpenWebWindow* window) {
        CControlUI* control = window->Find(L"webCtl");
        return control ? static_cast<CWebBrowserUI*>(control->GetInterface(DUI_CTR_WEBBROWSER)) : nullptr;
    }

    FakeRootFacade m_root;
    CLoginFacade m_login{&m_root};
    std::vector<HWND> m_windows;
};

// Even with a login registered, an empty address is loaded neither at creation nor by LoadUrl,
// which returns false, and no cookie is written. The title text still comes from the constructor.
TEST_F(WebWindowTest, AnEmptyAddressLoadsNothingAndSetsNoCookie) {
    m_root.SetModule(ModuleNumber::kLoginFacade, &m_login);
    OpenWebWindow* window = Open(L"");
    ASSERT_NE(window, nullptr);
    CWebBrowserUI* web = WebControl(window);
    ASSERT_NE(web, nullptr);
    EXPECT_FALSE(window->LoadUrl(L""));
    EXPECT_EQ(web->GetLocationURL(), L"");
    EXPECT_TRUE(CookieNames(kPage).empty());
    ASSERT_NE(window->Find(L"textTitle"), nullptr);
    EXPECT_EQ(window->Find(L"textTitle")->GetText(), L"Orders");
}

TEST_F(WebWindowTest, AnAddressIsLoadedWithTheLoginCookiesWhenThereIsALogin) {
    struct Case {
        const char* what;
        bool withLogin;
        std::vector<std::string> cookies;
    };
    const Case cases[] = {
        {"with a login", true, {"lg", "vesk_auth", "vesk_uid"}},
        {"without a login", false, {}},
    };
    // Each case starts from an emptied store and a new window, so the names read back are only
    // those this window's creation wrote.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        winapi::ClearCookieStore();
        // nullptr unregisters the login module, and then the expected cookie list is empty.
        m_root.SetModule(ModuleNumber::kLoginFacade, c.withLogin ? &m_login : nullptr);
        OpenWebWindow* window = Open(kPage);
        ASSERT_NE(window, nullptr);
        CWebBrowserUI* web = WebControl(window);
        ASSERT_NE(web, nullptr);
        EXPECT_EQ(web->GetLocationURL(), kPage) << "the window loads its address when it is made";
        EXPECT_EQ(CookieNames(kPage), c.cookies);
        // A later non-empty address makes LoadUrl return true and replaces the location the window
        // started with.
        EXPECT_TRUE(window->LoadUrl(L"http://127.0.0.1:47615/pwd/"));
        EXPECT_EQ(web->GetLocationURL(), L"http://127.0.0.1:47615/pwd/");
    }
}

TEST_F(WebWindowTest, MergedIntoItsOwnerItIsAChildWithoutItsCloseBox) {
    OpenWebWindow* owner = Open(L"");
    ASSERT_NE(owner, nullptr);
    // The second window is owned by the first, which gives MergerWindows a parent to attach to.
    OpenWebWindow* window = Open(L"", owner->GetHWND());
    ASSERT_NE(window, nullptr);
    CControlUI* close = window->Find(L"closebtn");
    ASSERT_NE(close, nullptr);
    // Keeps only the three style bits that tell a child from a captioned popup, so other style
    // bits do not affect the comparison.
    const auto placement = [&] {
        return static_cast<DWORD>(GetWindowLongPtrW(window->GetHWND(), GWL_STYLE)) &
               (WS_CHILD | WS_POPUP | WS_CAPTION);
    };

    // After merging, the window is a child of its owner with no caption and a hidden close button.
    // SeparateWindows reverses all three, and the same control object is checked both times.
    window->MergerWindows();
    EXPECT_EQ(placement(), static_cast<DWORD>(WS_CHILD));
    EXPECT_EQ(GetParent(window->GetHWND()), owner->GetHWND());
    EXPECT_FALSE(close->IsVisible());

    window->SeparateWindows();
    EXPECT_EQ(placement(), static_cast<DWORD>(WS_POPUP | WS_CAPTION));
    EXPECT_EQ(GetParent(window->GetHWND()), nullptr);
    EXPECT_TRUE(close->IsVisible());
}

}  // namespace
