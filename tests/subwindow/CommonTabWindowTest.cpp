// The common-tab window's tab strip under the test program's Xvfb server: one tab per page with its title,
// the selection after a close, the account each tab keeps, back and forward, and a payment page's pop-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/subwindow/CommonTabWindow.h"
#include "platform/duilib/Automation.h"
#include "tests/subwindow/SubWindowTestSupport.h"

namespace {

using Browser::CommonTabWindow;
using Browser::CommonTabWindowManager;
using subwindowtest::LoopUntil;
using subwindowtest::SubWindowTest;
namespace Automation = DuiLib::Automation;

constexpr RECT kNoBounds{0, 0, 0, 0};

struct Tab {
    std::wstring text;
    bool selected;
};

class CommonTabWindowTest : public SubWindowTest {
protected:
    // The tabs as a person sees them, left to right.
    static std::vector<Tab> Tabs(CommonTabWindow& window) {
        std::vector<Automation::ControlEntry> controls;
        Automation::DumpWindow(window.GetHWND(), &controls);
        std::vector<Tab> tabs;
        for (const auto& entry : controls) {
            if (entry.name == L"moption") {
                tabs.push_back(Tab{entry.text, entry.selected == 1});
            }
        }
        return tabs;
    }
    static std::wstring Titles(CommonTabWindow& window) {
        std::wstring text;
        for (const Tab& tab : Tabs(window)) {
            text += (tab.selected ? L"[" : L"") + tab.text + (tab.selected ? L"]" : L"") + L" ";
        }
        return text;
    }

    // The window with a tab per title ("/page?t=TITLE"), each opened for its own account, once every tab
    // shows its title.
    CefRefPtr<CommonTabWindow> OpenTabs(const std::vector<std::string>& titles) {
        for (const std::string& title : titles) {
            CommonTabWindowManager::GetInstance().createWindow(
                &root, host.Handle(), kNoBounds, CefString(Site("/page?t=" + title)),
                CefString(title).ToWString() + L"@vesk.test",
                L"{\"vesk_uid\":\"" + CefString(title).ToWString() + L"\"}");
        }
        CefRefPtr<CommonTabWindow> window;
        LoopUntil([&] {
            auto windows = CommonTabWindowManager::GetInstance().GetWindows();
            window = windows.empty() ? nullptr : windows[0];
            if (!window) {
                return false;
            }
            const std::vector<Tab> tabs = Tabs(*window);
            if (tabs.size() != titles.size()) {
                return false;
            }
            for (size_t i = 0; i < tabs.size(); ++i) {
                if (tabs[i].text != CefString(titles[i]).ToWString()) {
                    return false;
                }
            }
            return true;
        });
        return window;
    }
};

TEST_F(CommonTabWindowTest,
       ClosingATabSelectsItsRightNeighbourOrItsLeftForTheLastAndTheLastTabClosesTheWindow) {
    CefRefPtr<CommonTabWindow> window = OpenTabs({"One", "Two", "Three", "Four"});
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(Titles(*window), L"One Two Three [Four] ") << "the newest tab is selected";

    ASSERT_TRUE(Automation::Click(window->GetHWND(), L"moption#2"));
    EXPECT_EQ(Titles(*window), L"One [Two] Three Four ");
    EXPECT_TRUE(Automation::Click(window->GetHWND(), L"bclosebtn"));
    EXPECT_EQ(Titles(*window), L"One [Three] Four ") << "the right neighbour of the closed middle tab";

    ASSERT_TRUE(Automation::Click(window->GetHWND(), L"moption#3"));
    EXPECT_TRUE(Automation::Click(window->GetHWND(), L"bclosebtn"));
    EXPECT_EQ(Titles(*window), L"One [Three] ") << "the left neighbour of the closed last tab";

    EXPECT_TRUE(Automation::Click(window->GetHWND(), L"bclosebtn"));
    EXPECT_EQ(Titles(*window), L"[One] ");
    EXPECT_TRUE(Automation::Click(window->GetHWND(), L"bclosebtn"));
    EXPECT_TRUE(LoopUntil([] { return CommonTabWindowManager::GetInstance().GetWindowCount() == 0; }))
        << "closing the last tab did not close the window";
}

// The keys and the caption a person tries on a tabbed window: Ctrl+W closes the selected tab (from the
// head row and from a page, through the desktop), a double-click on the bare head row maximises and
// restores the window, Escape leaves it open as every sub-window, and Ctrl+W on the last tab closes it.
TEST_F(CommonTabWindowTest, CtrlWClosesTheSelectedTabTheCaptionMaximisesAndEscapeKeepsTheWindow) {
    CefRefPtr<CommonTabWindow> window = OpenTabs({"One", "Two", "Three"});
    ASSERT_NE(window, nullptr);
    const HWND handle = window->GetHWND();

    ASSERT_TRUE(Automation::PressKey(handle, L"", L"Ctrl+W"));
    EXPECT_EQ(Titles(*window), L"One [Two] ") << "Ctrl+W in the head row";

    // A person clicks into the page and presses Ctrl+W there: the page gives the key back to the window.
    RECT rc{};
    GetWindowRect(handle, &rc);
    const std::string x = std::to_string((rc.left + rc.right) / 2);
    const std::string y = std::to_string((rc.top + rc.bottom) / 2);
    ASSERT_TRUE(webtest::Desktop().Run({"xdotool", "mousemove", x, y, "click", "1", "key", "ctrl+w"}));
    EXPECT_TRUE(LoopUntil([&] {
        const std::vector<Tab> tabs = Tabs(*window);
        return tabs.size() == 1 && tabs[0].selected;
    })) << "Ctrl+W in a page: "
        << Titles(*window);

    // The caption's bare band between the head row's buttons and the page.
    const LPARAM caption = MAKELPARAM((rc.right - rc.left) / 2, 35);
    SendMessageW(handle, WM_LBUTTONDBLCLK, 0, caption);
    EXPECT_TRUE(IsZoomed(handle)) << "a double-click on the caption maximises";
    SendMessageW(handle, WM_LBUTTONDBLCLK, 0, caption);
    EXPECT_FALSE(IsZoomed(handle)) << "a second one restores";

    ASSERT_TRUE(Automation::PressKey(handle, L"", L"Escape"));
    EXPECT_EQ(CommonTabWindowManager::GetInstance().GetWindowCount(), 1u) << "Escape closed the window";
    EXPECT_EQ(Tabs(*window).size(), 1u) << "Escape closed a tab: " << Titles(*window);

    ASSERT_TRUE(Automation::PressKey(handle, L"", L"Ctrl+W"));
    EXPECT_TRUE(LoopUntil([] { return CommonTabWindowManager::GetInstance().GetWindowCount() == 0; }))
        << "Ctrl+W on the last tab did not close the window";
}

TEST_F(CommonTabWindowTest, SelectingATabMakesItsAccountTheWindowsAndItsNextLoadCarriesIt) {
    CefRefPtr<CommonTabWindow> window = OpenTabs({"Ann", "Ben"});
    ASSERT_NE(window, nullptr);
    std::wstring current;
    session.GetCurrentLoginId(current);
    EXPECT_EQ(current, L"Ben@vesk.test");
    ASSERT_TRUE(Automation::Click(window->GetHWND(), L"moption#1"));
    EXPECT_EQ(window->GetLoginId(), L"Ann@vesk.test");
    session.GetCurrentLoginId(current);
    EXPECT_EQ(current, L"Ann@vesk.test");
    EXPECT_EQ(window->GetLoginCookie(), L"{\"vesk_uid\":\"Ann\"}");
}

TEST_F(CommonTabWindowTest, BackAndForwardFollowTheSelectedPagesHistory) {
    CefRefPtr<CommonTabWindow> window = OpenTabs({"Start"});
    ASSERT_NE(window, nullptr);
    const auto enabled = [&](const wchar_t* name) {
        std::vector<Automation::ControlEntry> controls;
        Automation::DumpWindow(window->GetHWND(), &controls);
        for (const auto& entry : controls) {
            if (entry.name == name) {
                return entry.enabled;
            }
        }
        return false;
    };
    EXPECT_FALSE(enabled(L"webbackbtn"));
    window->GetBrowser()->GetMainFrame()->LoadURL(Site("/page?t=Next"));
    ASSERT_TRUE(LoopUntil([&] { return enabled(L"webbackbtn"); })) << "back stayed disabled after a load";
    EXPECT_FALSE(enabled(L"webupbtn"));
    ASSERT_TRUE(Automation::Click(window->GetHWND(), L"webbackbtn"));
    ASSERT_TRUE(LoopUntil([&] { return enabled(L"webupbtn") && !enabled(L"webbackbtn"); }));
    EXPECT_TRUE(LoopUntil([&] { return Titles(*window) == L"[Start] "; })) << Titles(*window);
    ASSERT_TRUE(Automation::Click(window->GetHWND(), L"webupbtn"));
    EXPECT_TRUE(LoopUntil([&] { return Titles(*window) == L"[Next] "; })) << Titles(*window);
}

TEST_F(CommonTabWindowTest, APaymentPagesPopupBecomesATabForTheLoggedInUser) {
    // The payment page opens its receipt by itself once its payment is through, long after any click.
    server.Service().RegisterRoute(
        "/pay", platform_service::Signing::kNone, [this](const platform_service::RouteRequest&) {
            platform_service::Reply reply;
            reply.contentType = "text/html";
            reply.body = "<title>Pay</title><script>setTimeout(function () { window.open('" +
                         Site("/page?t=Receipt") + "'); }, 1500);</script>";
            return reply;
        });
    Browser::PaymentWindowManager::GetInstance().createWindow(
        &root, host.Handle(), kNoBounds, CefString(Site("/pay")), L"alt@vesk.test", LR"({"vesk_uid":"200"})");
    CefRefPtr<CommonTabWindow> window;
    ASSERT_TRUE(LoopUntil([&] {
        auto windows = CommonTabWindowManager::GetInstance().GetWindows();
        window = windows.empty() ? nullptr : windows[0];
        return window && Titles(*window) == L"[Receipt] ";
    })) << "the pop-up is no tab";
    EXPECT_EQ(window->GetLoginId(), L"main@vesk.test");
    EXPECT_EQ(Browser::PaymentWindowManager::GetInstance().GetWindowCount(), 1u);
}

}  // namespace
