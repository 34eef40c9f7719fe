// The web tab strip's rules in a window without a desktop: where tabs go, which one is current, what closing
// selects and posts, titles, the browser each tab takes, the hidden-tab count and the play-page prefixes.
// No browser is made here: the browsers' announcements are given to the strip as the main window gives them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/browsermanager/BrowserHost.h"
#include "client/browsermanager/BrowserWindow.h"
#include "client/browsermanager/WebTabBar.h"
#include "client/browsermanager/WindowUI.h"
#include "login/LoginFacade.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/Messages.h"
#include "tests/support/FakeRootFacade.h"
#include "tests/support/TestFiles.h"
#include "usersmanager/LanguageManager.h"
#include "utilitylib/DeploymentSettings.h"

using namespace DuiLib;

namespace {

// The window's layout: a 33-pixel row holding the strip, a game tool row that starts hidden, and
// the page switcher. The names here are the ones StripWindow looks up, and the three custom class
// names are the kinds its CreateControl builds.
constexpr wchar_t kWindowSkin[] =
    LR"(<Window size="1000,600">
  <Font id="0" name="Arial" size="12" default="true"/>
  <VerticalLayout>
    <HorizontalLayout height="33"><WebTabBar name="tabbarcontainer" childpadding="5"/></HorizontalLayout>
    <WindowUI name="gametool" height="35" visible="false"/>
    <WebTab name="tabcontainer"/>
  </VerticalLayout>
</Window>)";
// Each page holds an empty "browserui" container; NewPage puts a CWindowUI named "windowui" into
// it.
constexpr wchar_t kPageSkin[] = LR"(<VerticalLayout><VerticalLayout name="browserui"/></VerticalLayout>)";

// A record as the main window fills it for the strip.
WebDataRecord Record(int browserId, const std::wstring& title = L"") {
    // The record starts zeroed, so each string copied in without its terminator still ends in a
    // null. For example, Record(12) gives szPageId "12" and an empty title. The browser type's own
    // terminator is left out by the end()-1.
    WebDataRecord record{};
    const std::wstring id = std::to_wstring(browserId);
    std::copy(id.begin(), id.end(), record.szPageId);
    std::copy(title.begin(), title.end(), record.szTitle);
    std::copy(std::begin(kBrowserTypeGoogle), std::end(kBrowserTypeGoogle) - 1, record.szBrowserType);
    return record;
}

// The main window's part: it makes the strip and the page switcher, and passes tab notifications and
// close clicks to the strip.
class StripWindow : public WindowImplBase {
public:
    // The root facade is handed to every CWebTabBar this window builds.
    explicit StripWindow(CFacadeBase* root) : m_root(root) {}
    LPCTSTR GetWindowClassName() const override { return L"StripTestWindow"; }
    CDuiString GetSkinFile() override { return kWindowSkin; }
    CDuiString GetSkinFolder() override { return L""; }
    // The dialog builder asks for each class name in kWindowSkin; any other name gets nullptr.
    CControlUI* CreateControl(LPCTSTR className) override {
        const std::wstring kind = className;
        if (kind == L"WebTabBar") {
            return new CWebTabBar(m_root, &m_pm);
        }
        if (kind == L"WebTab") {
            return new CWebTab(&m_pm);
        }
        if (kind == L"WindowUI") {
            return new CWindowUI();
        }
        return nullptr;
    }
    // Selection changes reach the strip only while routeSelections is true. A click on a
    // "bclosebtn" closes the tab item whose pointer the button keeps in its tag.
    void Notify(TNotifyUI& msg) override {
        if (msg.sType == DUI_MSGTYPE_SELECTCHANGED && routeSelections) {
            Strip()->OnTabNotify(msg);
        } else if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender->GetName() == L"bclosebtn") {
            Strip()->CloseTab(reinterpret_cast<CControlUI*>(msg.pSender->GetTag()));
        }
    }

    // The strip is looked up by name on every call, so it is null until Create has built the skin;
    // SetUp asserts it is not.
    CWebTabBar* Strip() { return static_cast<CWebTabBar*>(m_pm.FindControl(L"tabbarcontainer")); }
    // A window may not pass the selections on (a closing from elsewhere, such as the web drop list).
    bool routeSelections = true;
    CTabLayoutUI* Pages() { return static_cast<CTabLayoutUI*>(m_pm.FindControl(L"tabcontainer")); }
    CControlUI* GameTool() { return m_pm.FindControl(L"gametool"); }

    // A page with its browser area, added to the page switcher as the main window adds it.
    CControlUI* NewPage() {
        CDialogBuilder builder;
        CControlUI* page = builder.Create(kPageSkin);
        auto* area =
            static_cast<CContainerUI*>(static_cast<CContainerUI*>(page)->FindSubControl(L"browserui"));
        auto* hosted = new CWindowUI();
        hosted->SetName(L"windowui");
        area->Add(hosted);
        Pages()->Add(page);
        return page;
    }

private:
    CFacadeBase* m_root;
};

// The main window's side of its browser window; nothing is announced here.
class SilentOwner : public Browser::BrowserWindow::Delegate {
public:
    void OnLinkDragged(CefRefPtr<CefBrowser>, const std::wstring&) override {}
    void OnBrowserCreated(CefRefPtr<CefBrowser>) override {}
    void OnBrowserClosing(CefRefPtr<CefBrowser>) override {}
    void OnBrowserClosed(CefRefPtr<CefBrowser>) override {}
    void OnBrowserWindowDestroyed() override {}
    void OnSetAddress(CefRefPtr<CefBrowser>, const std::wstring&) override {}
    void OnSetTitle(CefRefPtr<CefBrowser>, const std::wstring&) override {}
    void OnSetFullscreen(CefRefPtr<CefBrowser>, bool) override {}
    void OnSetLoadingState(CefRefPtr<CefBrowser>, bool, bool, bool) override {}
    void OnNewTab(CefRefPtr<CefBrowser>, const std::wstring&) override {}
};

// Every test starts with one window whose strip holds only the home tab, already waiting for its
// browser.
class WebTabBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        LanguageManager::GetInstance().ResetLanguage("en");
        _RESULTDATA data;
        data.loginId = L"home@example.test";
        m_login.SetLoginSuccessResult(true, &data);
        m_root.SetModule(ModuleNumber::kLoginFacade, &m_login);
        m_window = std::make_unique<StripWindow>(&m_root);
        ASSERT_NE(m_window->Create(nullptr, L"Strip", WS_POPUP | WS_VISIBLE, 0), nullptr);
        ASSERT_NE(Strip(), nullptr);
        ASSERT_NE(m_window->Pages(), nullptr);
        // Home gets the first page, so page index 0 belongs to home in every test.
        Strip()->AddHomeTab(m_window->NewPage(), kBrowserTypeGoogle, L"Browser");
        ASSERT_EQ(Strip()->GetCount(), 1);
        // The main window asks for the home tab's browser right after adding it.
        Strip()->AwaitBrowser(Info(Strip()->GetItemAt(0)));
    }

    void TearDown() override {
        // The window may already be gone, so it is destroyed only while its handle is still a
        // window.
        if (IsWindow(m_window->GetHWND())) {
            DestroyWindow(m_window->GetHWND());
        }
        DeploymentSettings::UseFile(L"");
    }

    CWebTabBar* Strip() { return m_window->Strip(); }

    // A tab for `url`, waiting for its browser as it would after asking for it.
    CControlUI* AddTab(const std::wstring& url, const std::wstring& loginId = L"bob",
                       bool awaitBrowser = true) {
        // Each tab gets an empty cookie JSON and the window's handle. It is read back from index 1
        // because a new tab always goes right after home.
        Strip()->AddTab(m_window->NewPage(), url, loginId, L"{}", m_window->GetHWND(), L"",
                        kBrowserTypeGoogle, 0, nullptr);
        CControlUI* item = Strip()->GetItemAt(1);
        // Tests where the strip asks for the browser itself pass false, so the tab is not put in
        // line twice.
        if (awaitBrowser) {
            Strip()->AwaitBrowser(Info(item));
        }
        return item;
    }

    // Each tab item's tag holds its WebTabInfo; the close button's tag holds the item itself.
    static WebTabInfo* Info(CControlUI* item) { return reinterpret_cast<WebTabInfo*>(item->GetTag()); }
    static COptionUI* Option(CControlUI* item) {
        return static_cast<COptionUI*>(static_cast<CContainerUI*>(item)->FindSubControl(L"moption"));
    }

    // Home's address is empty, so Urls() always begins with L"".
    std::vector<std::wstring> Urls() {
        std::vector<std::wstring> urls;
        for (int i = 0; i < Strip()->GetCount(); ++i) {
            urls.push_back(Info(Strip()->GetItemAt(i))->strUrl);
        }
        return urls;
    }

    // How many WM_WEB_TAB_CLOSED wait in the window's queue (they are taken out).
    int ClosedPosts() {
        int count = 0;
        MSG msg;
        // The filter takes only WM_WEB_TAB_CLOSED, and PM_REMOVE empties the queue of them. A call
        // made just to drain earlier posts therefore lets the next call count only new closings.
        while (PeekMessageW(&msg, m_window->GetHWND(), WM_WEB_TAB_CLOSED, WM_WEB_TAB_CLOSED, PM_REMOVE)) {
            ++count;
        }
        return count;
    }

    // m_root is declared first so it exists when m_login is built with its address. m_window is
    // declared last, so it is destroyed before both.
    FakeRootFacade m_root;
    CLoginFacade m_login{&m_root};
    std::unique_ptr<StripWindow> m_window;
};

// Each tab is inserted at index 1, so after a, b, c the order is home, c, b, a. This is the
// reversed list checked at the end.
TEST_F(WebTabBarTest, NewTabsGoRightAfterHomeAndBecomeCurrent) {
    CControlUI* home = Strip()->GetItemAt(0);
    EXPECT_TRUE(Option(home)->IsSelected());
    EXPECT_EQ(Info(home)->strLoginId, L"home@example.test");
    EXPECT_EQ(Info(home)->strKind, L"Browser");
    for (const wchar_t* url : {L"http://a.test/", L"http://b.test/", L"http://c.test/"}) {
        CControlUI* item = AddTab(url);
        EXPECT_EQ(Strip()->GetItemIndex(item), 1);
        EXPECT_TRUE(Option(item)->IsSelected());
        EXPECT_FALSE(Option(home)->IsSelected());
        EXPECT_EQ(m_window->Pages()->GetCurSel(), m_window->Pages()->GetItemIndex(Info(item)->pPage));
        std::wstring current;
        ASSERT_TRUE(Strip()->GetCurrentTabUrl(current));
        EXPECT_EQ(current, url);
        EXPECT_EQ(Option(item)->GetText(), url) << "an untitled tab shows its address";
        EXPECT_EQ(Info(item)->strKind, L"WEB");
    }
    EXPECT_EQ(Urls(),
              (std::vector<std::wstring>{L"", L"http://c.test/", L"http://b.test/", L"http://a.test/"}));
}

// After two adds the strip is home, second, first. That is why index 2 selects first.
TEST_F(WebTabBarTest, ClosingTheCurrentTabSelectsHomeAndAnyOtherLeavesTheSelection) {
    CControlUI* first = AddTab(L"http://a.test/");
    CControlUI* second = AddTab(L"http://b.test/");
    // This drains any posts left by adding the tabs, so the later counts cover only the closings.
    ClosedPosts();

    Strip()->SelectTab(2);  // first
    ASSERT_TRUE(Option(first)->IsSelected());
    Strip()->CloseTab(second);
    EXPECT_TRUE(Option(first)->IsSelected()) << "closing another tab leaves the selection";
    EXPECT_EQ(Urls(), (std::vector<std::wstring>{L"", L"http://a.test/"}));
    EXPECT_EQ(ClosedPosts(), 1);

    // Closing the current tab moves the selection to home and drops its page, leaving the switcher
    // with home's page alone.
    Strip()->CloseTab(first);
    CControlUI* home = Strip()->GetItemAt(0);
    EXPECT_TRUE(Option(home)->IsSelected());
    EXPECT_EQ(m_window->Pages()->GetCurSel(), 0);
    EXPECT_EQ(m_window->Pages()->GetCount(), 1) << "the closed tabs' pages went with them";
    std::wstring current = L"untouched";
    ASSERT_TRUE(Strip()->GetCurrentTabUrl(current)) << "home is current again";
    EXPECT_EQ(current, L"");
    EXPECT_EQ(ClosedPosts(), 1);
    EXPECT_EQ(Strip()->GetCount(), 1);
}

// With routeSelections off, no selection notification reaches the strip. Home must still become
// current from the close alone.
TEST_F(WebTabBarTest, ClosingTheCurrentTabNeverLeavesItCurrent) {
    AddTab(L"http://a.test/");
    CControlUI* second = AddTab(L"http://b.test/");
    m_window->routeSelections = false;
    Strip()->CloseTab(second);
    std::wstring current = L"untouched";
    ASSERT_TRUE(Strip()->GetCurrentTabUrl(current));
    EXPECT_EQ(current, L"") << "home is current, whoever hears the selection";
    // Home's browser was awaited but never attached, so no browser id is current.
    EXPECT_EQ(Strip()->GetCurrentBrowserId(kBrowserTypeGoogle), 0);
}

TEST_F(WebTabBarTest, ATabsCloseBoxClosesIt) {
    AddTab(L"http://a.test/");
    ClosedPosts();
    // The close box is found on the tab at index 1 and clicked through the window's Notify, as a
    // real click arrives.
    CControlUI* close = static_cast<CContainerUI*>(Strip()->GetItemAt(1))->FindSubControl(L"bCloseBtn");
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->IsVisible());
    EXPECT_FALSE(static_cast<CContainerUI*>(Strip()->GetItemAt(0))->FindSubControl(L"bclosebtn")->IsVisible())
        << "home has no close box";
    TNotifyUI click;
    click.sType = DUI_MSGTYPE_CLICK;
    click.pSender = close;
    m_window->Notify(click);
    EXPECT_EQ(Strip()->GetCount(), 1);
    EXPECT_EQ(ClosedPosts(), 1);
}

// The tabs wait in the order home, first, second, third. With second closed, ids 7, 12, 19 and 23
// are attached in that order, giving home 7, first 12 and third 23, while 19 goes to no tab. Third
// was added last, so it is current and its 23 is the current Google id.
TEST_F(WebTabBarTest, EachTabTakesTheBrowserMadeForIt) {
    CControlUI* first = AddTab(L"http://a.test/", L"ann");
    CControlUI* second = AddTab(L"http://b.test/", L"bob");
    CControlUI* third = AddTab(L"http://c.test/", L"cid");
    // Browsers come in the order they were asked for: home's, then the three tabs'. Ids are the process's,
    // so they need not follow each other.
    Strip()->CloseTab(second);  // before its browser came
    const int ids[] = {7, 12, 19, 23};
    for (int id : ids) {
        Strip()->AttachBrowserWindow(Record(id));
    }
    EXPECT_EQ(Info(Strip()->GetItemAt(0))->nBrowserId, 7);
    EXPECT_EQ(Info(first)->nBrowserId, 12);
    EXPECT_EQ(Info(third)->nBrowserId, 23) << "the closed tab's browser (19) went to no tab";
    EXPECT_EQ(Strip()->GetCurrentBrowserId(kBrowserTypeGoogle), 23);
    // A browser type with no browser gives 0.
    EXPECT_EQ(Strip()->GetCurrentBrowserId(L"IE"), 0);

    // Announced again (a later attach of a browser the strip knows) it stays with its tab.
    Strip()->AttachBrowserWindow(Record(12));
    EXPECT_EQ(Info(first)->nBrowserId, 12);
    EXPECT_EQ(Info(third)->nBrowserId, 23);
}

// Ids 1, 2 and 3 go to home, first and second in that order. So id 2 titles first and id 3 titles
// second. The cases run in order, each keeping the texts the previous one left.
TEST_F(WebTabBarTest, TitlesShowTheLoginIdAndAnEmptyTitleChangesNothing) {
    CControlUI* first = AddTab(L"http://a.test/", L"ann");
    CControlUI* second = AddTab(L"http://b.test/", L"bob");
    for (int id : {1, 2, 3}) {
        Strip()->AttachBrowserWindow(Record(id));
    }
    struct Case {
        int browserId;
        const wchar_t* title;
        const wchar_t* firstText;
        const wchar_t* secondText;
    };
    // An empty title for 3 keeps "Play 7 | bob", and the unknown id 9 changes neither tab. The
    // tooltip always equals the text.
    const Case cases[] = {
        {2, L"Games", L"Games | ann", L"http://b.test/"},
        {3, L"Play 7", L"Games | ann", L"Play 7 | bob"},
        {3, L"", L"Games | ann", L"Play 7 | bob"},
        {9, L"Nobody's", L"Games | ann", L"Play 7 | bob"},
    };
    for (const Case& c : cases) {
        Strip()->UpdateTabTitle(Record(c.browserId, c.title));
        EXPECT_EQ(Option(first)->GetText(), c.firstText) << c.browserId;
        EXPECT_EQ(Option(first)->GetToolTip(), c.firstText) << c.browserId;
        EXPECT_EQ(Option(second)->GetText(), c.secondText) << c.browserId;
    }
}

TEST_F(WebTabBarTest, OnlyTheCurrentTabsLoginIdBecomesTheSessions) {
    // With the main window's browser window in the session record (no browser is made without the
    // engine), the strip tells the record whose tab is in front.
    SilentOwner owner;
    Browser::BrowserWindow browserWindow(&owner, L"");
    CBrowserHost host(&m_root);
    host.SetBrowserWindow(&browserWindow);
    m_root.SetModule(ModuleNumber::kSharedSession, &host);
    // The strip asks for each tab's browser itself now, so the tabs wait without the test's help.
    CControlUI* ann = AddTab(L"http://a.test/", L"ann", false);
    AddTab(L"http://b.test/", L"bob", false);
    for (int id : {1, 2, 3}) {
        Strip()->AttachBrowserWindow(Record(id));
    }
    const auto current = [&host] {
        std::wstring loginId = L"none";
        host.GetCurrentLoginId(loginId);
        return loginId;
    };
    EXPECT_EQ(current(), L"bob") << "the tab selected last";
    Strip()->UpdateTabTitle(Record(2, L"Games"));
    EXPECT_EQ(Option(ann)->GetText(), L"Games | ann");
    EXPECT_EQ(current(), L"bob") << "a title in the background does not change the account in front";
    Strip()->UpdateTabTitle(Record(3, L"Play"));
    EXPECT_EQ(current(), L"bob");
    // Index 2 is ann's tab, since bob's tab was inserted before it.
    Strip()->SelectTab(2);
    EXPECT_EQ(current(), L"ann");
    // The host is a local of this test, so it is unregistered before it goes out of scope while
    // m_root lives on.
    m_root.SetModule(ModuleNumber::kSharedSession, nullptr);
}

TEST_F(WebTabBarTest, HiddenTabsAreThoseBeyondTheStripsWidth) {
    struct Case {
        int width;
        int tabs;  // home included
        int hidden;
    };
    // The cases run in order on the same strip, each first adding or closing tabs to reach its
    // count. With width 97+2*147, three tabs all fit and a fourth is hidden. Even 146 more pixels
    // leave it hidden, while 97+3*147 shows all four. A width of 0 hides every tab but home.
    const Case cases[] = {
        {97 + 2 * 147, 3, 0},
        {97 + 2 * 147, 4, 1},
        {97 + 2 * 147 + 146, 4, 1},
        {97 + 3 * 147, 4, 0},
        {97, 1, 0},
        {97, 3, 2},
        {0, 2, 1},
    };
    for (const Case& c : cases) {
        while (Strip()->GetCount() < c.tabs) {
            // The count is added to the address so that no two tabs share one.
            AddTab(L"http://a.test/" + std::to_wstring(Strip()->GetCount()));
        }
        while (Strip()->GetCount() > c.tabs) {
            // Index 1 holds the newest tab, so the tab added last is the first to close.
            Strip()->CloseTab(Strip()->GetItemAt(1));
        }
        Strip()->SetFixedWidth(c.width);
        EXPECT_EQ(Strip()->GetHiddenTabCount(), c.hidden) << c.width << " pixels, " << c.tabs << " tabs";
    }
}

TEST_F(WebTabBarTest, PlayPagesOfEverySiteShowTheGameToolWhateverTheirCase) {
    testsupport::TempFolder folder("/tmp/vesk-tabstrip");
    const std::string ini = folder.Path() + "/Deployment.ini";
    // DeploymentSettings reads the site addresses from this file once UseFile names it. TearDown
    // calls UseFile again after every test.
    testsupport::WriteBytes(ini, R"([Deployment]
SiteUrl=https://www.site.example.test/
SiteUrlDe=https://de.site.example.test
SiteUrlFr=http://fr.site.example.test:8080/fr/
PurchaseUrl=https://pay.site.example.test
LoginSiteUrl=https://login.site.example.test
LogSiteUrl=https://log.site.example.test
CorporateUrl=https://corporate.example.test/
SigningKey=0123456789abcdef0123456789abcdef
ManifestKey=00112233445566778899aabbccddeeff
BridgeIv=00112233445566778899aabbccddeeff
)");
    DeploymentSettings::UseFile(std::wstring(ini.begin(), ini.end()));
    struct Case {
        const wchar_t* url;
        bool play;
    };
    // These cases expect the match to ignore letter case and to need the scheme, host and port of
    // a site plus the whole "/play/?game=" path. The fr site's "/fr/" path is not part of its
    // prefix. A host with more labels after it does not match.
    const Case cases[] = {
        {L"https://www.site.example.test/play/?game=12", true},
        {L"HTTPS://WWW.SITE.EXAMPLE.TEST/PLAY/?GAME=12", true},
        {L"https://de.site.example.test/play/?game=3", true},
        {L"http://fr.site.example.test:8080/play/?game=3", true},
        {L"https://www.site.example.test/play/?gam=12", false},  // the whole prefix counts
        {L"https://www.site.example.test/games/", false},
        {L"https://www.site.example.test.other.test/play/?game=1", false},
        {L"http://www.site.example.test/play/?game=1", false},
        {L"https://fr.site.example.test/play/?game=3", false},
    };
    for (const Case& c : cases) {
        // Each wide character is narrowed one by one for the failure message, which works here
        // because every address is ASCII.
        const std::string shown(c.url, c.url + wcslen(c.url));
        EXPECT_EQ(IsPlayPageUrl(c.url), c.play) << shown;
        // The new tab becomes current, so the game tool follows its address. Selecting home then
        // must hide it again, and the tabs build up from case to case.
        AddTab(c.url);
        EXPECT_EQ(m_window->GameTool()->IsVisible(), c.play) << shown;
        Strip()->SelectTab(0);
        EXPECT_FALSE(m_window->GameTool()->IsVisible()) << "home is no play page";
    }
}

}  // namespace
