// The main window's two pop-ups, without a desktop: the drop list of the web tabs its strip cannot show
// ("webdownbtn"), and the privilege balloon that hovering the level opens, fed by a platform service of the
// test's whose level and privilege replies each test chooses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/browsermanager/WebTabBar.h"
#include "client/gamesmainwindow/MainWindowMessages.h"
#include "client/gamesmainwindow/PrivilegeIconWindow.h"
#include "client/requests/RequestMessages.h"
#include "client/requests/UserRequestThreads.h"
#include "platform/duilib/Automation.h"
#include "platform/winapi/WindowGeometry.h"
#include "tests/duilib/DuiTestSupport.h"
#include "tests/gamesmainwindow/MainWindowTestSupport.h"
#include "tests/support/RecordingWindow.h"
#include "tools/platform-service/PlatformService.h"
#include "usersmanager/LanguageManager.h"
#include "utilitylib/ResponseParams.h"

using namespace DuiLib;
using namespace mainwindowtest;
using duitest::Pump;

namespace {

// Upper bound for PumpUntil, PumpTimerTicks and the held level reply; at its end each of them
// gives up instead of hanging.
constexpr auto kLimit = std::chrono::seconds(30);

// Runs this thread's messages until `done` holds; false after kLimit.
bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    // done is checked before the first pump, so a condition that already holds returns true at
    // once.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        Pump();
        // A short sleep between pumps, so replies from the service threads can arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The first toolkit window of that class, or null.
HWND FindWindowOf(const wchar_t* className) {
    for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
        // Entries whose handle is no longer a window are skipped, so TearDown's loops end once
        // every popup is destroyed.
        if (entry.className == className && IsWindow(entry.window)) {
            return entry.window;
        }
    }
    return nullptr;
}

RECT WindowRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

// The level and privilege routes of the service answer with what the test set; the level route can be
// held until the test lets it go.
class UserReplies {
public:
    // Both routes need no signing. Each answers from the current replies: the level route through
    // Answer(true), the privilege route through Answer(false).
    void Register(platform_service::PlatformService& service) {
        service.RegisterRoute("miniClient.getMyLevel", platform_service::Signing::kNone,
                              [this](const platform_service::RouteRequest&) { return Answer(true); });
        service.RegisterRoute("miniClient.myPrivilegeIcon", platform_service::Signing::kNone,
                              [this](const platform_service::RouteRequest&) { return Answer(false); });
    }
    // Taken under the lock, because service threads read these strings in Answer.
    void Set(std::string level, std::string privilege) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_level = std::move(level);
        m_privilege = std::move(privilege);
    }
    // Notifies only after the lock is released, so the woken Answer can take the lock right away.
    void HoldLevel(bool hold) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_hold = hold;
        }
        m_changed.notify_all();
    }
    int LevelAnswers() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_levelAnswers;
    }
    int PrivilegeAnswers() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_privilegeAnswers;
    }

private:
    // Runs on a service thread. A level request waits while m_hold is set, at most kLimit, and is
    // then answered anyway. The body is copied under the lock, and each answer is counted on its
    // route.
    platform_service::Reply Answer(bool level) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (level) {
            m_changed.wait_for(lock, kLimit, [this] { return !m_hold; });
        }
        platform_service::Reply reply;
        reply.body = level ? m_level : m_privilege;
        ++(level ? m_levelAnswers : m_privilegeAnswers);
        return reply;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    // Until Set is called both routes refuse with state false, so no reply the test did not choose
    // fills the balloon.
    std::string m_level = R"({"state":false})";
    std::string m_privilege = R"({"state":false})";
    bool m_hold = false;
    int m_levelAnswers = 0;
    int m_privilegeAnswers = 0;
};

// The main window without its own user requests: only the balloon's reach the service, and none outlives
// the test.
class PopupsWindow : public RecordingMainWindow {
public:
    using RecordingMainWindow::RecordingMainWindow;

protected:
    // Empty, so the window sends no requests of its own; the service's answer counts then come
    // only from the balloon and from the test.
    void StartUserRequests() override {}
};

platform_service::PlatformService::Options ServiceOptions() {
    platform_service::PlatformService::Options options;
    options.signingKey = "test-signing-key";
    // More than one thread, so a level request held by HoldLevel need not stop another route from
    // being answered meanwhile.
    options.threadCount = 4;
    return options;
}

class MainWindowPopupsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // m_started records whether the routes were registered and the service started, before any
        // window exists.
        ASSERT_TRUE(m_started);
        CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        LanguageManager::GetInstance().ResetLanguage("en");
        ASSERT_TRUE(m_modules.usersReady);
        // Built with the fixture's Modules, whose address points at the local service.
        m_window = new PopupsWindow(&m_modules.root);
        CefBrowserSettings settings;
        m_window->Init(&m_delegate, RECT{0, 0, 1650, 950}, settings, L"about:blank");
        ASSERT_NE(Window(), nullptr);
        // Stops that timer, so it never fires during a test.
        KillTimer(Window(), Browser::TIMER_CLICK_MAXIMIZE);
        Pump();
        m_window->calls.clear();
    }

    void TearDown() override {
        // Loops for each class until FindWindowOf finds no window, so every popup a test left open
        // is closed.
        for (const wchar_t* popup : {L"MenuWnd", L"CPrivilegeIconWindow"}) {
            while (HWND window = FindWindowOf(popup)) {
                DestroyWindow(window);
            }
        }
        if (m_window && IsWindow(Window())) {
            DestroyWindow(Window());
        }
        Pump();
        m_window = nullptr;
    }

    HWND Window() const { return m_window->GetHWND(); }
    CControlUI* Find(const wchar_t* name) { return m_window->PaintManager().FindControl(name); }
    CWebTabBar* Strip() { return m_window->GetTabBar(); }
    // The tab control's tag holds a pointer to its WebTabInfo.
    static WebTabInfo* Info(CControlUI* item) { return reinterpret_cast<WebTabInfo*>(item->GetTag()); }
    std::string Site(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_service.Port()) + path;
    }

    // The strip's tabs: "home", "Client", the other fixed tabs by their address, the web tabs by their
    // address's last letter.
    std::vector<std::string> Tabs() {
        std::vector<std::string> tabs;
        for (int i = 0; i < Strip()->GetCount(); ++i) {
            const WebTabInfo* info = Info(Strip()->GetItemAt(i));
            if (info->strKind == L"WEB") {
                tabs.push_back(Utf8(info->strUrl.substr(info->strUrl.size() - 1)));
            } else if (i == 0 || info->strKind == L"Client") {
                tabs.push_back(i == 0 ? "home" : "Client");
            } else {
                tabs.push_back(Utf8(info->strUrl));
            }
        }
        return tabs;
    }

    // `count` web tabs "a", "b"... opened in that order (each goes right after the home tab).
    void OpenWebTabs(int count) {
        for (int i = 0; i < count; ++i) {
            // The i-th tab's address ends in the i-th letter: 0 gives "a", 6 gives "g".
            const std::wstring url = L"https://pages.example.test/" + std::wstring(1, wchar_t(L'a' + i));
            m_window->OpenWebTab(url, kLoginId, L"{}", L"", kBrowserTypeGoogle, 100 + i);
        }
        // A size message makes the strip lay out its tabs again, and that decides how many are
        // hidden and whether the drop button is shown.
        SendMessageW(Window(), WM_SIZE, 0, MAKELPARAM(1650, 950));
        Pump();
    }

    HWND OpenDropList() {
        EXPECT_TRUE(Find(L"webdownbtn")->IsVisible());
        // SendNotify delivers the click synchronously, so any list it opens already exists when
        // FindWindowOf looks.
        m_pm().SendNotify(Find(L"webdownbtn"), DUI_MSGTYPE_CLICK);
        return FindWindowOf(L"MenuWnd");
    }
    CPaintManagerUI& m_pm() { return m_window->PaintManager(); }

    // The list's rows as the person sees them: "text" or "text [x]" with a close box.
    static std::vector<std::string> Rows(HWND list) {
        std::vector<Automation::ControlEntry> controls;
        EXPECT_TRUE(Automation::DumpWindow(list, &controls));
        std::vector<std::string> rows;
        for (size_t i = 0; i < controls.size(); ++i) {
            if (controls[i].name == L"menulb") {
                rows.push_back(Utf8(controls[i].text));
            } else if (controls[i].name == L"webname") {
                rows.push_back(Utf8(controls[i].text));
            } else if (controls[i].name == L"webbtnclose" && !rows.empty()) {
                rows.back() += " [x]";
            }
        }
        return rows;
    }

    HWND HoverLevel() {
        EXPECT_TRUE(Automation::Hover(Window(), L"userlevel", true));
        // The balloon is created on hover, so it exists by the time this returns.
        return FindWindowOf(L"CPrivilegeIconWindow");
    }
    // The balloon the level opens, once it shows the replies of kLevel12 and kThreeAndTwo; null when it
    // did not open or show them in time.
    HWND OpenBalloonWithReplies();
    static CControlUI* BalloonControl(HWND balloon, const wchar_t* name) {
        CPaintManagerUI* manager = CPaintManagerUI::FromWindow(balloon);
        return manager ? manager->FindControl(name) : nullptr;
    }
    static std::wstring BalloonText(HWND balloon, const wchar_t* name) {
        CControlUI* control = BalloonControl(balloon, name);
        return control ? std::wstring(control->GetText().GetData()) : L"(none)";
    }
    // How many of the perks are enabled and how many badges are shown, as "perks/badges".
    static std::string PerksAndBadges(HWND balloon) {
        // Five perk controls and seven badge controls. For example, three enabled perks and two
        // shown badges give "3/2".
        int perks = 0;
        for (const wchar_t* name : {L"pursebtn", L"chathor", L"outtesthor", L"intesthor", L"actdatehor"}) {
            perks += BalloonControl(balloon, name)->IsEnabled() ? 1 : 0;
        }
        int badges = 0;
        for (const wchar_t* name : {L"privilegeone", L"privilegetwo", L"privilegethree", L"privilegefour",
                                    L"privilegefive", L"privilegesix", L"privilegeseven"}) {
            badges += BalloonControl(balloon, name)->IsVisible() ? 1 : 0;
        }
        return std::to_string(perks) + "/" + std::to_string(badges);
    }

    testsupport::EnvOverride m_headless{"VESK_HEADLESS", "1"};
    testsupport::TempFolder m_sockets{"/tmp/vesk-popups-ui"};
    testsupport::EnvOverride m_automation{"VESK_AUTOMATION", (m_sockets.Path() + "/ui.sock").c_str()};
    platform_service::PlatformService m_service{ServiceOptions()};
    UserReplies m_replies;
    // The comma runs Register before Start. This member is declared after m_service and m_replies,
    // so both already exist.
    bool m_started = (m_replies.Register(m_service), m_service.Start());
    // Built after the service has started, so Port() is the real port.
    Modules m_modules{"http://127.0.0.1:" + std::to_string(m_service.Port())};
    RecordingDelegate m_delegate;
    CefRefPtr<PopupsWindow> m_window;
};

// ---- The drop list ----

TEST_F(MainWindowPopupsTest, ThreeHiddenTabsMakeAList104PixelsHighUnderTheTabRowAtTheRightEdge) {
    // Room for ten tabs: seven web tabs push the last three fixed ones out of sight.
    OpenWebTabs(7);
    // 7 web tabs plus the fixed ones make 13 tabs, and room for ten leaves 13 - 10 = 3 hidden.
    ASSERT_EQ(Strip()->GetHiddenTabCount(), 3);
    const HWND list = OpenDropList();
    ASSERT_NE(list, nullptr);
    const RECT rect = WindowRect(list);
    EXPECT_EQ(rect.right - rect.left, 200);
    // 104 = 29 + 3 × 25, which matches the height per row that
    // AClosedRowShrinksTheListAndTheLastOneClosesIt checks.
    EXPECT_EQ(rect.bottom - rect.top, 104);
    // The list's right edge meets the client's right edge at 1650, and its top sits at client y
    // 70.
    POINT corner{1650 - 200, 70};
    ClientToScreen(Window(), &corner);
    EXPECT_EQ(rect.left, corner.x);
    EXPECT_EQ(rect.top, corner.y);
    const std::vector<std::string> rows = Rows(list);
    // One "Close All" row plus one row for each of the three hidden tabs.
    ASSERT_EQ(rows.size(), 4u) << ::testing::PrintToString(rows);
    EXPECT_EQ(rows[0], "Close All");
    for (size_t i = 1; i < rows.size(); ++i) {
        // Each hidden web tab's row ends with " | ", the login id and a close box.
        EXPECT_NE(rows[i].find(" | " + Utf8(kLoginId) + " [x]"), std::string::npos) << rows[i];
    }
}

TEST_F(MainWindowPopupsTest, TheRowUnderThePointerLightsUp) {
    OpenWebTabs(7);
    const HWND list = OpenDropList();
    ASSERT_NE(list, nullptr);
    CPaintManagerUI* manager = CPaintManagerUI::FromWindow(list);
    // Reads the named label's colour in the list's own paint manager.
    const auto color = [manager](const wchar_t* name) { return manager->FindControl(name)->GetTextColor(); };
    struct Case {
        const wchar_t* row;
        const wchar_t* label;
    };
    for (const Case& c : {Case{L"allclose", L"menulb"}, Case{L"webitem", L"webname"}}) {
        SCOPED_TRACE(Utf8(c.row));
        ASSERT_TRUE(Automation::Hover(list, c.row, true));
        // 0xFFFFFFFF, opaque white, under the pointer, and the grey 0xFFCFCFCF once it leaves, for
        // both kinds of row.
        EXPECT_EQ(color(c.label), 0xFFFFFFFFu);
        ASSERT_TRUE(Automation::Hover(list, c.row, false));
        EXPECT_EQ(color(c.label), 0xFFCFCFCFu);
    }
    // The "Close All" row's icon is the close picture.
    EXPECT_NE(std::wstring(manager->FindControl(L"menuico")->GetBkImage()).find(L"title_close.png"),
              std::wstring::npos);
}

TEST_F(MainWindowPopupsTest, CloseAllKeepsTheHomeAndClientTabsAndHidesTheDropButton) {
    // 9 web tabs make 15 tabs and 5 hidden ones. The Client tab, pushed right along with the other
    // fixed tabs, is at index 10.
    OpenWebTabs(9);
    ASSERT_EQ(Strip()->GetHiddenTabCount(), 5);
    CControlUI* home = Strip()->GetItemAt(0);
    WebTabInfo* client = Info(Strip()->GetItemAt(10));
    ASSERT_EQ(Tabs()[10], "Client");
    const HWND list = OpenDropList();
    ASSERT_NE(list, nullptr);
    // The client tab's row has no close box.
    const std::vector<std::string> rows = Rows(list);
    // "Close All" plus five hidden tabs; the first of them is the Client tab.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[1].find("[x]"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("[x]"), std::string::npos) << rows[2];

    ASSERT_TRUE(Automation::Click(list, L"allclose"));
    // The list closes only after the click has been handled, so the loop waits for it.
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(list); })) << "the list stays open";
    // Only the same home control and the same Client tab are left.
    ASSERT_EQ(Strip()->GetCount(), 2);
    EXPECT_EQ(Strip()->GetItemAt(0), home);
    EXPECT_EQ(Info(Strip()->GetItemAt(1)), client);
    // With nothing hidden, the drop button goes.
    EXPECT_FALSE(Find(L"webdownbtn")->IsVisible());
}

TEST_F(MainWindowPopupsTest, ChoosingAHiddenTabSwapsItWithTheLastShownTabAndShowsIt) {
    OpenWebTabs(7);
    const std::vector<std::string> before = Tabs();
    // 13 tabs with indexes 10 to 12 hidden; "webitem#3" is the third hidden row, that is, tab 12.
    ASSERT_EQ(before.size(), 13u);
    const HWND list = OpenDropList();
    ASSERT_NE(list, nullptr);
    // The last row is the last tab; it takes the place of the tenth, which goes where it was.
    CControlUI* chosen = Strip()->GetItemAt(12);
    CControlUI* lastShown = Strip()->GetItemAt(9);
    ASSERT_TRUE(Automation::Click(list, L"webitem#3"));
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(list); }));
    // The chosen tab moves to 9, the last shown place, and tab 9 moves to 12.
    EXPECT_EQ(Strip()->GetItemIndex(chosen), 9);
    EXPECT_EQ(Strip()->GetItemIndex(lastShown), 12);
    std::vector<std::string> expected = before;
    std::swap(expected[9], expected[12]);
    EXPECT_EQ(Tabs(), expected);
    // The moved tab's option is selected, and the page container shows its page.
    auto* option = static_cast<COptionUI*>(static_cast<CContainerUI*>(chosen)->FindSubControl(L"moption"));
    EXPECT_TRUE(option->IsSelected());
    auto* pages = static_cast<CTabLayoutUI*>(Find(L"tabcontainer")->GetInterface(DUI_CTR_TABLAYOUT));
    EXPECT_EQ(pages->GetItemAt(pages->GetCurSel()), Info(chosen)->pPage);
}

TEST_F(MainWindowPopupsTest, AClosedRowShrinksTheListAndTheLastOneClosesIt) {
    OpenWebTabs(7);
    const HWND list = OpenDropList();
    ASSERT_NE(list, nullptr);
    // Each pass clicks the first row's close box: three rows left, then two, then none.
    for (int left = 2; left >= 0; --left) {
        SCOPED_TRACE(left);
        const int tabs = Strip()->GetCount();
        ASSERT_TRUE(Automation::Click(list, L"webbtnclose"));
        Pump();
        EXPECT_EQ(Strip()->GetCount(), tabs - 1);
        if (left > 0) {
            ASSERT_TRUE(IsWindow(list));
            // For example, two rows left gives 2 × 25 + 29 = 79 pixels, and one gives 54.
            EXPECT_EQ(WindowRect(list).bottom - WindowRect(list).top, left * 25 + 29);
            EXPECT_EQ(Rows(list).size(), static_cast<size_t>(left + 1));
        }
    }
    // Closing the last hidden tab closes the list and hides the drop button.
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(list); })) << "no row left, yet the list stays";
    EXPECT_FALSE(Find(L"webdownbtn")->IsVisible());
}

TEST_F(MainWindowPopupsTest, ARowWhoseTabWentMeanwhileDoesNothing) {
    OpenWebTabs(7);
    const HWND list = OpenDropList();
    ASSERT_NE(list, nullptr);
    // The first listed tab closes elsewhere while the list is open.
    Strip()->CloseTab(Strip()->GetItemAt(10));
    Pump();
    const std::vector<std::string> tabs = Tabs();
    // Remembered to show that the click on the stale row below changes no selection.
    const int selected = static_cast<CTabLayoutUI*>(Find(L"tabcontainer"))->GetCurSel();

    ASSERT_TRUE(Automation::Click(list, L"webbtnclose"));
    Pump();
    // The close box of a tab that is gone changes no tab.
    EXPECT_EQ(Tabs(), tabs);
    EXPECT_EQ(Rows(list).size(), 4u) << "the row of a tab that is gone stays as it was";
    ASSERT_TRUE(Automation::Click(list, L"webitem"));
    // Its result is not checked: what matters is that the tabs and the selection stay as they
    // were.
    PumpUntil([&] { return !IsWindow(list); });
    EXPECT_EQ(Tabs(), tabs);
    EXPECT_EQ(static_cast<CTabLayoutUI*>(Find(L"tabcontainer"))->GetCurSel(), selected);
}

TEST_F(MainWindowPopupsTest, WithoutHiddenTabsTheDropButtonOpensNothing) {
    // With only the fixed tabs there is nothing hidden.
    ASSERT_EQ(Strip()->GetHiddenTabCount(), 0);
    m_pm().SendNotify(Find(L"webdownbtn"), DUI_MSGTYPE_CLICK);
    Pump();
    EXPECT_EQ(FindWindowOf(L"MenuWnd"), nullptr);
}

// ---- The privilege balloon ----

constexpr char kLevel12[] =
    R"({"state":true,"data":{"level":12,"vip_name":"Gold","nextLv":"Lvl. 13","percent":45}})";
// Privilege "3" and badge "2" are shown as three enabled perks and two badges, "3/2".
constexpr char kThreeAndTwo[] = R"({"state":true,"data":{"privilege":"3","badge":"2"}})";

// Gives null after a non-fatal ADD_FAILURE, so each caller follows it with ASSERT_NE.
HWND MainWindowPopupsTest::OpenBalloonWithReplies() {
    m_replies.Set(kLevel12, kThreeAndTwo);
    const HWND balloon = HoverLevel();
    // The replies come from service threads, so the balloon fills only after pumping.
    if (balloon == nullptr || !PumpUntil([&] { return PerksAndBadges(balloon) == "3/2"; })) {
        ADD_FAILURE() << "the balloon did not show the replies: "
                      << (balloon ? PerksAndBadges(balloon) : "none");
        return nullptr;
    }
    return balloon;
}

TEST_F(MainWindowPopupsTest, HoveringTheLevelOpensTheBalloonUnderItWithTheReplies) {
    m_replies.Set(kLevel12, kThreeAndTwo);
    const HWND balloon = HoverLevel();
    ASSERT_NE(balloon, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return PerksAndBadges(balloon) == "3/2"; })) << PerksAndBadges(balloon);

    // Its arrow's tip points at the level button: 20 pixels left of the button, 2 under it.
    const RECT button = Find(L"userlevel")->GetPos();
    // For example, a button spanning client x 500 to 560 with bottom 60 puts the balloon's
    // top-left at client 480,62.
    POINT anchor{button.left - 20, button.bottom + 2};
    ClientToScreen(Window(), &anchor);
    const RECT rect = WindowRect(balloon);
    EXPECT_EQ(rect.left, anchor.x);
    EXPECT_EQ(rect.top, anchor.y);
    EXPECT_EQ(rect.right - rect.left, 330);
    EXPECT_EQ(rect.bottom - rect.top, 160);

    // Level 12 is written with the English prefix; nextLv is shown as "Lvl. 13".
    EXPECT_EQ(BalloonText(balloon, L"levelinfo"), L"Lvl. 12");
    EXPECT_EQ(BalloonControl(balloon, L"horlayoutlevel")->GetFixedWidth(), 61);
    EXPECT_EQ(BalloonText(balloon, L"updateinfo"), L"Lvl. 13");
    auto* progress =
        static_cast<CProgressUI*>(BalloonControl(balloon, L"progessinfo")->GetInterface(DUI_CTR_PROGRESS));
    // percent 45 becomes the progress bar's value.
    EXPECT_EQ(progress->GetValue(), 45);
    for (const wchar_t* name : {L"pursebtn", L"chathor", L"outtesthor"}) {
        EXPECT_TRUE(BalloonControl(balloon, name)->IsEnabled()) << Utf8(name);
    }
    // Privilege 3 enables the first three perks, and badge 2 shows the second badge control but
    // not the third.
    EXPECT_TRUE(BalloonControl(balloon, L"privilegetwo")->IsVisible());
    EXPECT_FALSE(BalloonControl(balloon, L"privilegethree")->IsVisible());
    // The main window's level follows the balloon's reply.
    EXPECT_EQ(std::wstring(Find(L"userlevel")->GetText().GetData()), L"Lvl. 12");

    // Entering the level again opens a new balloon, which takes the focus: the first one closes. Losing the
    // focus closes the second.
    ASSERT_TRUE(Automation::Hover(Window(), L"userlevel", false));
    // Leaving and entering again, as a person's pointer would, starts a second balloon.
    ASSERT_TRUE(Automation::Hover(Window(), L"userlevel", true));
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(balloon); })) << "the first balloon stays open";
    const HWND second = FindWindowOf(L"CPrivilegeIconWindow");
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return PerksAndBadges(second) == "3/2"; }));
    // Moving the focus to the main window takes it from the second balloon.
    SetFocus(Window());
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(second); })) << "the balloon stays open";
}

// Runs this thread's messages until the window has had `ticks` timer messages (each a look at where the
// pointer is); false when the window went first or after kLimit.
bool PumpTimerTicks(HWND window, int ticks) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    int seen = 0;
    // The window going away ends the loop early, and then the result is false.
    while (seen < ticks && IsWindow(window)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        MSG msg;
        // Removes the message, so the count below sees each timer message once.
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        // Counts only timer messages of that window; every message, counted or not, is still
        // dispatched.
        seen += msg.hwnd == window && msg.message == WM_TIMER ? 1 : 0;
        // The toolkit's translation comes first, and messages it did not take go the usual way.
        if (!CPaintManagerUI::TranslateMessage(&msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return seen >= ticks;
}

// The pointer as a person moves it: from the level down across the small gap onto the balloon, where the
// balloon stays; then away over the tabs, where it closes.
TEST_F(MainWindowPopupsTest, TheBalloonClosesOnceThePointerHasLeftTheLevelAndTheBalloon) {
    m_replies.Set(kLevel12, kThreeAndTwo);
    const RECT button = Find(L"userlevel")->GetPos();
    // The button's centre, and one pixel under its bottom edge, in the gap above the balloon.
    POINT onLevel{(button.left + button.right) / 2, (button.top + button.bottom) / 2};
    POINT inGap{onLevel.x, button.bottom + 1};
    ClientToScreen(Window(), &onLevel);
    ClientToScreen(Window(), &inGap);
    // The pointer sits on the level before the hover, so the balloon's first look at where the
    // pointer is finds it there.
    winapi::SetCursorPosition(onLevel.x, onLevel.y);
    const HWND balloon = HoverLevel();
    ASSERT_NE(balloon, nullptr);
    const RECT rect = WindowRect(balloon);
    // A point well inside the 330 × 160 balloon.
    const POINT onBalloon{rect.left + 150, rect.top + 80};
    // At each point the balloon must live through two of its timer ticks.
    for (const POINT& at : {onLevel, inGap, onBalloon}) {
        SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
        winapi::SetCursorPosition(at.x, at.y);
        // Only the last point needs the desktop's leave and enter messages; the first two stay
        // within the main window.
        if (at.x == onBalloon.x && at.y == onBalloon.y) {
            // As the desktop tells it: the main window is left (a move to a point outside it), then the
            // balloon is entered.
            ASSERT_TRUE(Automation::Hover(Window(), L"userlevel", false));
            ASSERT_TRUE(Automation::MovePointer(Window(), -1, -1));
            ASSERT_TRUE(Automation::MovePointer(balloon, 150, 80));
        }
        EXPECT_TRUE(PumpTimerTicks(balloon, 2))
            << "the balloon closed with the pointer on the level or on it";
    }
    // Over the tab row, right of the balloon and below the title.
    winapi::SetCursorPosition(rect.right + 200, rect.top + 40);
    // Once the pointer is off both the level and the balloon, the balloon closes by itself.
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(balloon); })) << "the balloon stays over the tabs";
}

// A quick flick of the pointer, as the desktop reports it: where the pointer was last seen (GetCursorPos) may
// be a point of the level or of the balloon that it has long left, and the window it left is told so by a
// move to a point outside it. However the pointer left, the balloon closes.
TEST_F(MainWindowPopupsTest, TheBalloonClosesHoweverQuicklyThePointerLeft) {
    m_replies.Set(kLevel12, kThreeAndTwo);
    const RECT button = Find(L"userlevel")->GetPos();
    POINT onLevel{(button.left + button.right) / 2, (button.top + button.bottom) / 2};
    ClientToScreen(Window(), &onLevel);
    struct Case {
        const char* what;
        std::function<void(HWND balloon)> leave;
    };
    // The three cases: the pointer leaves before the balloon's first look, it leaves the main
    // window from the level, or it crosses the balloon and leaves it.
    const Case cases[] = {
        {"over the tabs before the balloon first looked",
         [](HWND balloon) {
             const RECT rect = WindowRect(balloon);
             winapi::SetCursorPosition(rect.right + 200, rect.top + 40);
         }},
        {"out of the main window from the level",
         [this](HWND) { ASSERT_TRUE(Automation::MovePointer(Window(), -1, -1)); }},
        {"across the balloon and out under it",
         [this](HWND balloon) {
             ASSERT_TRUE(Automation::MovePointer(Window(), -1, -1));
             const RECT rect = WindowRect(balloon);
             winapi::SetCursorPosition(rect.left + 150, rect.top + 80);
             ASSERT_TRUE(Automation::MovePointer(balloon, 150, 80));
             ASSERT_TRUE(Automation::MovePointer(balloon, -1, -1));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with the pointer on the level and opens a balloon of its own.
        winapi::SetCursorPosition(onLevel.x, onLevel.y);
        const HWND balloon = HoverLevel();
        ASSERT_NE(balloon, nullptr);
        // Every case first leaves the level in the toolkit, as the desktop would.
        ASSERT_TRUE(Automation::Hover(Window(), L"userlevel", false));
        c.leave(balloon);
        EXPECT_TRUE(PumpUntil([&] { return !IsWindow(balloon); })) << "the balloon stays open";
        // A balloon that stayed is closed, so the next case's FindWindowOf does not find it.
        if (IsWindow(balloon)) {
            DestroyWindow(balloon);
            Pump();
        }
    }
}

TEST_F(MainWindowPopupsTest, ThePrivilegeAndBadgeCountsAreReadFromLeadingDigits) {
    // Starts from "3/2", which the last case and the refused replies rely on.
    const HWND balloon = OpenBalloonWithReplies();
    ASSERT_NE(balloon, nullptr);
    struct Case {
        const char* privilege;  // the members as JSON
        const char* badge;
        const char* shown;  // perks enabled / badges shown
    };
    // Traced through the cases: leading digits are read ("5 perks" gives 5, "7x" gives 7, " 1"
    // gives 1, "04" gives 4); bare numbers count too. A value above five perks or seven badges (6,
    // 8 or a huge one) shows none, and so do negatives, text, empty strings, null and arrays.
    const Case cases[] = {
        {R"("5 perks")", R"("7x")", "5/7"},
        {R"(" 1")", R"("04")", "1/4"},
        {"2", "3", "2/3"},
        {R"("6")", R"("8")", "0/0"},
        {R"("abc")", R"("")", "0/0"},
        {R"("4")", R"("99999999999999999999")", "4/0"},
        {R"("-2")", "-1", "0/0"},
        {"null", R"([1])", "0/0"},
        {R"("3")", R"("2")", "3/2"},
    };
    for (const Case& c : cases) {
        const std::string reply = std::string(R"({"state":true,"data":{"privilege":)") + c.privilege +
                                  R"(,"badge":)" + c.badge + "}}";
        // SendMessageW handles the reply before returning, so the count can be checked right
        // after.
        SendMessageW(balloon, WM_PRIVILEGE_ICON_READY, 0, reinterpret_cast<LPARAM>(new std::string(reply)));
        EXPECT_EQ(PerksAndBadges(balloon), c.shown) << reply;
    }
    // A reply with state false, or no JSON, changes nothing.
    for (const char* refused : {R"({"state":false,"data":{"privilege":"5","badge":"7"}})", "not json"}) {
        SendMessageW(balloon, WM_PRIVILEGE_ICON_READY, 0, reinterpret_cast<LPARAM>(new std::string(refused)));
        // Still "3/2" from the last case.
        EXPECT_EQ(PerksAndBadges(balloon), "3/2") << refused;
    }
}

TEST_F(MainWindowPopupsTest, TheNextLevelIsWrittenInThePlayersLanguage) {
    // German must be chosen before the balloon opens.
    LanguageManager::GetInstance().ResetLanguage("de");
    const HWND balloon = OpenBalloonWithReplies();
    ASSERT_NE(balloon, nullptr);
    struct Case {
        const char* next;  // the member as JSON
        const wchar_t* shown;
    };
    // Traced through the cases: the digits of nextLv get the German prefix, whether quoted, bare,
    // padded or after another word ("Level 18" gives "Stufe 18"). Text with no digits is kept as
    // it is, and an array shows "Max".
    const Case cases[] = {
        {R"("Lvl. 14")", L"Stufe 14"}, {"15", L"Stufe 15"}, {R"(" 16 ")", L"Stufe 16"},
        {R"("Max")", L"Max"},          {R"([17])", L"Max"}, {R"("Level 18")", L"Stufe 18"},
    };
    for (const Case& c : cases) {
        const std::string reply =
            std::string(R"({"state":true,"data":{"level":12,"nextLv":)") + c.next + R"(,"percent":45}})";
        SendMessageW(balloon, WM_LEVEL_INFO_READY, 0, reinterpret_cast<LPARAM>(new std::string(reply)));
        EXPECT_EQ(BalloonText(balloon, L"updateinfo"), c.shown) << c.next;
    }
    LanguageManager::GetInstance().ResetLanguage("en");
}

TEST_F(MainWindowPopupsTest, ThePerksLinkAndThePurseOpenTheirPages) {
    const HWND balloon = OpenBalloonWithReplies();
    ASSERT_NE(balloon, nullptr);
    ASSERT_TRUE(Automation::Click(balloon, L"perksbtn"));
    ASSERT_TRUE(Automation::Click(balloon, L"pursebtn"));
    // The clicks' pages open after pumping, so the test waits for both records.
    ASSERT_TRUE(PumpUntil([&] { return m_window->Count("common-window") == 2; }));
    // The perks link records first, then the purse, each with the service's address.
    EXPECT_EQ(m_window->calls, (std::vector<std::string>{"common-window " + Site("/user/?ac=privilegeRecord"),
                                                         "common-window " + Site("/user/?ac=userPacks")}));
}

TEST_F(MainWindowPopupsTest, EachReceiverReadsItsOwnRequestsReply) {
    // Another request stores its reply in the login facade after the balloon's: the balloon and the main
    // window still show the balloon's.
    const HWND balloon = OpenBalloonWithReplies();
    ASSERT_NE(balloon, nullptr);
    // A competing reply with level 99 and privilege "5", badge "7" is stored in the login facade.
    CResponseParams other(R"({"state":true,"data":{"level":99,"privilege":"5","badge":"7"}})");
    m_modules.login.SetHttpResponse(&other);
    SendMessageW(balloon, WM_LEVEL_INFO_READY, 0, reinterpret_cast<LPARAM>(new std::string(kLevel12)));
    SendMessageW(balloon, WM_PRIVILEGE_ICON_READY, 0,
                 reinterpret_cast<LPARAM>(new std::string(kThreeAndTwo)));
    // Both receivers read the string carried by their own message, so level 99 and "5/7" never
    // appear.
    EXPECT_EQ(BalloonText(balloon, L"levelinfo"), L"Lvl. 12");
    EXPECT_EQ(PerksAndBadges(balloon), "3/2");
    EXPECT_EQ(std::wstring(Find(L"userlevel")->GetText().GetData()), L"Lvl. 12");
}

TEST_F(MainWindowPopupsTest, AReplyAfterTheBalloonClosedGoesNowhere) {
    m_replies.Set(kLevel12, kThreeAndTwo);
    // The level route holds its answer, so the balloon can close before its reply comes back.
    m_replies.HoldLevel(true);
    const HWND balloon = HoverLevel();
    ASSERT_NE(balloon, nullptr);
    // Losing the focus closes the balloon while its level request is still held.
    SetFocus(Window());
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(balloon); }));
    m_replies.HoldLevel(false);
    // The held request is answered only after the release.
    ASSERT_TRUE(PumpUntil([&] { return m_replies.LevelAnswers() == 1; }));

    // A later level request of the test's own, answered after the held one, marks when the held reply
    // has come back too.
    ::RecordingWindow marker({WM_LEVEL_INFO_READY});
    (new CGetLevelThread(&m_modules.root, marker.Handle(), L""))->Start(true);
    // Requests on that route are answered in order, so once this reply has come back the held one
    // has too.
    ASSERT_TRUE(PumpUntil([&] { return marker.Messages().size() == 1; }));
    Pump();
    // The closed balloon never went on to the privilege request.
    EXPECT_EQ(m_replies.PrivilegeAnswers(), 0) << "the closed balloon asked for the privileges";
    // The late reply's level 12 did not reach the main window's level.
    EXPECT_EQ(std::wstring(Find(L"userlevel")->GetText().GetData()), L"Lvl. 0");
}

}  // namespace

// ---- Their languages and pictures ----

TEST_F(MainWindowPopupsTest, ThePopupsSpeakEachLanguageAndArePictured) {
    struct Case {
        const char* language;
        const wchar_t* closeAll;
        const wchar_t* perks;
        const wchar_t* level;
        const wchar_t* next;
    };
    // Each language's "Close All", perks link, level and next level. The level is written the same
    // way in the balloon and in the main window.
    const Case cases[] = {{"en", L"Close All", L"Perks", L"Lvl. 12", L"Lvl. 13"},
                          {"cn", L"全部关闭", L"特权", L"等级 12", L"等级 13"},
                          {"de", L"Alle schließen", L"Vorteile", L"Stufe 12", L"Stufe 13"}};
    // Seven web tabs, so the list has three rows and the 200 × 104 size checked below.
    OpenWebTabs(7);
    m_replies.Set(kLevel12, kThreeAndTwo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // Changed before each list and balloon is built, since both take their texts from the
        // language.
        LanguageManager::GetInstance().ResetLanguage(c.language);
        const HWND list = OpenDropList();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(Rows(list).front(), Utf8(c.closeAll));
        std::string png;
        Automation::PictureInfo info;
        ASSERT_TRUE(Automation::TakePicture(list, &png, &info));
        EXPECT_EQ(info.width, 200);
        EXPECT_EQ(info.height, 104);
        EXPECT_EQ(info.unknownGlyphs, 0);
        testsupport::WriteBytes(std::string(VESK_PICTURES) + "/drop-list-" + c.language + ".png", png);
        // Destroyed before the hover, so the next language's FindWindowOf finds no old list.
        DestroyWindow(list);

        const HWND balloon = HoverLevel();
        ASSERT_NE(balloon, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return PerksAndBadges(balloon) == "3/2"; }));
        EXPECT_EQ(BalloonText(balloon, L"perksbtn"), c.perks);
        EXPECT_EQ(BalloonText(balloon, L"levelinfo"), c.level);
        EXPECT_EQ(BalloonText(balloon, L"updateinfo"), c.next);
        // The main window's level follows the balloon's reply in the same language.
        EXPECT_EQ(std::wstring(Find(L"userlevel")->GetText().GetData()), c.level);
        ASSERT_TRUE(Automation::TakePicture(balloon, &png, &info));
        EXPECT_EQ(info.width, 330);
        EXPECT_EQ(info.height, 160);
        EXPECT_EQ(info.unknownGlyphs, 0);
        EXPECT_EQ(info.cutTexts, 0);
        testsupport::WriteBytes(std::string(VESK_PICTURES) + "/privilege-balloon-" + c.language + ".png",
                                png);
        DestroyWindow(balloon);
        Pump();
    }
    // Puts English back for whatever runs next.
    LanguageManager::GetInstance().ResetLanguage("en");
}
