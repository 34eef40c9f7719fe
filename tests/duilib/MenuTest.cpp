// Menus: placement by alignment, item clicks reaching the menu's Notify, closing and freeing, closing on
// the loss of the focus, hovering, and entries added at run time.
#include "platform/duilib/Automation.h"
#include "platform/winapi/Desktop.h"
#include "tests/duilib/DuiTestSupport.h"

using namespace DuiLib;
using duitest::Pump;
using duitest::RecordingWindow;
using duitest::SkinFolder;

namespace {

// The menu is 160 pixels wide and 150 tall (three 30-pixel items, a 1-pixel separator and the rest
// from the window size), which the placement tests below rely on. Each item holds a Label named
// "menulb", which TestMenu::Init reads from itemB.
const char kMenuSkin[] = R"(<Window size="160,150">
  <Menu name="menu" bkcolor="#FF232323">
    <MenuElement name="itemA" height="30"><Label name="menulb" text="A"/></MenuElement>
    <MenuElement name="itemB" height="30"><Label name="menulb" text="B"/></MenuElement>
    <Control height="1" bkcolor="#FF292929"/>
    <MenuElement name="itemExit" height="30"><Label name="menulb" text="Exit"/></MenuElement>
  </Menu>
</Window>)";

// An empty menu 200 pixels wide; the run-time test adds its entries after Init.
const char kUsersSkin[] = R"(<Window>
  <Menu name="usersmenu" width="200"/>
</Window>)";

// The content of one run-time entry: its height of 25 is copied to the entry's fixed height, and
// the close button gets a tag that points to the entry.
const char kUserItemSkin[] = R"(<HorizontalLayout height="25">
  <Label name="username"/><Button name="itemclosebtn" width="13" height="13"/>
</HorizontalLayout>)";

// Kept by the test, outside the menu, so that what the menu saw can still be read after the menu
// has deleted itself.
struct MenuLog {
    std::vector<std::pair<std::wstring, std::wstring>> notices;
    bool freed = false;
    int frees = 0;
    std::wstring labelOfB;
};

// Records every notice except windowinit, closes itself on itemExit, and removes a run-time entry
// when that entry's close button is clicked.
class TestMenu : public CMenuWnd {
public:
    explicit TestMenu(MenuLog* log) : m_log(log) {}
    // A test can only see that a menu freed itself through this flag, so it checks the flag after
    // Close or a click, once Pump has run.
    ~TestMenu() override { m_log->freed = true; }

    void Init(CMenuElementUI* owner, STRINGorID xml, POINT point, CPaintManagerUI* main,
              std::map<CDuiString, bool>* checks = nullptr,
              DWORD alignment = eMenuAlignment_Left | eMenuAlignment_Top) override {
        // The base Init builds the skin and shows the window, so the items can only be found after
        // it returns.
        CMenuWnd::Init(owner, xml, point, main, checks, alignment);
        // As a subclass finds its items once the menu is built.
        if (auto* item = static_cast<CContainerUI*>(m_pm.FindControl(L"itemB"))) {
            m_log->labelOfB = item->FindSubControl(L"menulb")->GetText().Str();
        }
    }
    void Notify(TNotifyUI& msg) override {
        // Skipped so that the log holds only what the tests cause; the hover test expects exactly
        // two notices and the focus test expects none.
        if (msg.sType == L"windowinit") {
            return;
        }
        m_log->notices.emplace_back(msg.sType.Str(), msg.pSender ? msg.pSender->GetName().Str() : L"");
        // Closing with 1 from the handler ends up the same as itemA: the window is gone and the
        // menu is freed after Pump.
        if (msg.sType == L"itemclick" && msg.pSender->GetName() == L"itemExit") {
            Close(1);
        }
        if (msg.sType == L"click" && msg.pSender->GetName() == L"itemclosebtn") {
            // The tag was set by the run-time test to the entry that owns the button, so the entry
            // is removed from inside its own click.
            auto* element = reinterpret_cast<CMenuElementUI*>(msg.pSender->GetTag());
            GetMenuUI()->Remove(element);
        }
    }
    CPaintManagerUI& Manager() { return m_pm; }

private:
    MenuLog* m_log;
};

// A menu that sets itself up after Init, as the client's menus do; on request it destroys its window as soon
// as it gets the focus, inside Init, as a menu closed the moment it shows would.
class SelfFreeingMenu : public CMenuWnd {
public:
    // The usable flag belongs to the caller and outlives this object, which is why the result can
    // still be written through it after the menu is gone.
    SelfFreeingMenu(MenuLog* log, bool closeAtOnce, bool* usable)
        : m_log(log), m_closeAtOnce(closeAtOnce), m_usable(usable) {}
    ~SelfFreeingMenu() override { ++m_log->frees; }

    void Init(CMenuElementUI* owner, STRINGorID xml, POINT point, CPaintManagerUI* main,
              std::map<CDuiString, bool>* checks = nullptr,
              DWORD alignment = eMenuAlignment_Left | eMenuAlignment_Top) override {
        // Read before: a false answer means the object is gone.
        bool* usable = m_usable;
        *usable = InitSelfFreeing(owner, xml, point, main, checks, alignment);
        // Members are touched only on a true answer. In the two false cases the object has already
        // been freed, and the test confirms that it was freed once.
        if (*usable) {
            m_log->labelOfB = static_cast<CContainerUI*>(m_pm.FindControl(L"itemB"))
                                  ->FindSubControl(L"menulb")
                                  ->GetText()
                                  .Str();
        }
    }
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Init shows the menu and gives it the focus, so this destroys the window during
        // InitSelfFreeing, before it returns.
        if (m_closeAtOnce && message == WM_SETFOCUS) {
            DestroyWindow(m_hWnd);
            return 0;
        }
        return CMenuWnd::HandleMessage(message, wParam, lParam);
    }

private:
    MenuLog* m_log;
    bool m_closeAtOnce;
    bool* m_usable;
};

// Writes the skins and shows a main window whose manager is passed to each menu as its main
// manager. The test owns the main window through unique_ptr, because deleteOnFinal stays false.
class MenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        skin.Write("SkinXml/Test/Menu.xml", kMenuSkin);
        skin.Write("SkinXml/Test/Users.xml", kUsersSkin);
        skin.Write("SkinXml/Test/UserItem.xml", kUserItemSkin);
        skin.Write("SkinXml/Test/Main.xml", R"(<Window size="800,600"><VerticalLayout/></Window>)");
        main = std::make_unique<RecordingWindow>(L"SkinXml/Test/Main.xml", L"DuiTestMain");
        ASSERT_NE(main->Create(nullptr, L"Main", WS_POPUP | WS_VISIBLE, 0), nullptr);
        main->ShowWindow(true, true);
    }
    void TearDown() override {
        // Pump handles what the destruction, and any menu still open, queued before the fixture's
        // members go away.
        DestroyWindow(main->GetHWND());
        Pump();
    }

    // The menu window of the last Init (the newest toolkit window of class "MenuWnd").
    static HWND MenuWindow() {
        // Stays null when no menu window exists, which the self-freeing test's refused cases
        // expect.
        HWND found = nullptr;
        for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
            if (entry.className == L"MenuWnd") {
                found = entry.window;
            }
        }
        return found;
    }

    SkinFolder skin;
    std::unique_ptr<RecordingWindow> main;
};

// With the point at (500, 400) and a 160 x 150 menu, Right|Bottom puts the menu's bottom-right
// corner on the point, giving 500-160=340 and 400-150=250. Left|Top puts its top-left corner
// there, giving 660 and 550. The last value, 1, is expected to give the same rectangle as
// Left|Top.
TEST_F(MenuTest, AlignmentPlacesTheMenuAroundThePoint) {
    struct Case {
        DWORD alignment;
        RECT expected;
    };
    const POINT point{500, 400};
    const Case cases[] = {
        {eMenuAlignment_Right | eMenuAlignment_Bottom, RECT{340, 250, 500, 400}},
        {eMenuAlignment_Left | eMenuAlignment_Top, RECT{500, 400, 660, 550}},
        {eMenuAlignment_Right, RECT{340, 400, 500, 550}},
        {eMenuAlignment_Bottom, RECT{500, 250, 660, 400}},
        {1, RECT{500, 400, 660, 550}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alignment);
        MenuLog log;
        auto* menu = new TestMenu(&log);
        menu->Init(nullptr, L"SkinXml\\Test\\Menu.xml", point, &main->Manager(), nullptr, c.alignment);
        HWND window = menu->GetHWND();
        ASSERT_NE(window, nullptr);
        RECT rect;
        ASSERT_TRUE(GetWindowRect(window, &rect));
        EXPECT_EQ(rect.left, c.expected.left);
        EXPECT_EQ(rect.top, c.expected.top);
        EXPECT_EQ(rect.right, c.expected.right);
        EXPECT_EQ(rect.bottom, c.expected.bottom);
        // The menu is owned by the main window, has the focus and stays on top.
        EXPECT_EQ(GetWindow(window, GW_OWNER), main->GetHWND());
        EXPECT_EQ(GetFocus(), window);
        EXPECT_TRUE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
        EXPECT_EQ(log.labelOfB, L"B");
        // Freeing happens while the queued messages are handled, so the flag is read only after
        // Pump.
        menu->Close();
        Pump();
        EXPECT_TRUE(log.freed);
    }
}

// A menu opens on the other side of its point where it has no room on its own side of the work area (a tray
// at the top edge or a click near the right edge), and never leaves the work area (a panel of 40 pixels at
// the top and one of 30 at the bottom of a 1280 x 800 desktop here).
TEST_F(MenuTest, AMenuWithoutRoomOpensOnTheOtherSideOfThePointAndStaysInTheWorkArea) {
    // Example: a tray at (1200, 12) asked above-left has no room above (12-150 < 40), so the menu
    // goes below, from 12 down to 162, and is then pushed into the work area, giving 40..190. In
    // the bottom-right corner case, x flips to 1110..1270 and y flips to 640..790, and the bottom
    // is then moved up to 770, giving 620..770.
    winapi::SetDesktopSize(1280, 800);
    winapi::SetWorkArea(RECT{0, 40, 1280, 770});
    struct Case {
        const char* where;
        POINT point;
        DWORD alignment;
        RECT expected;
    };
    const Case cases[] = {
        {"tray icon at the top right, menu asked above-left",
         {1200, 12},
         eMenuAlignment_Right | eMenuAlignment_Bottom,
         RECT{1040, 40, 1200, 190}},
        {"just under the top panel, asked above",
         {600, 60},
         eMenuAlignment_Left | eMenuAlignment_Bottom,
         RECT{600, 60, 760, 210}},
        {"near the bottom, asked below",
         {600, 700},
         eMenuAlignment_Left | eMenuAlignment_Top,
         RECT{600, 550, 760, 700}},
        {"near the right edge, asked to the right",
         {1200, 300},
         eMenuAlignment_Left | eMenuAlignment_Top,
         RECT{1040, 300, 1200, 450}},
        {"near the left edge, asked to the left",
         {50, 300},
         eMenuAlignment_Right | eMenuAlignment_Top,
         RECT{50, 300, 210, 450}},
        {"bottom right corner, asked below-right",
         {1270, 790},
         eMenuAlignment_Left | eMenuAlignment_Top,
         RECT{1110, 620, 1270, 770}},
        {"room on its own side",
         {500, 400},
         eMenuAlignment_Right | eMenuAlignment_Bottom,
         RECT{340, 250, 500, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        MenuLog log;
        auto* menu = new TestMenu(&log);
        menu->Init(nullptr, L"SkinXml\\Test\\Menu.xml", c.point, &main->Manager(), nullptr, c.alignment);
        HWND window = menu->GetHWND();
        ASSERT_NE(window, nullptr);
        RECT rect{};
        ASSERT_TRUE(GetWindowRect(window, &rect));
        EXPECT_EQ((std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}),
                  (std::vector<LONG>{c.expected.left, c.expected.top, c.expected.right, c.expected.bottom}));
        menu->Close();
        Pump();
        EXPECT_TRUE(log.freed);
    }
    // Puts back the desktop settings changed at the start, for the tests that follow.
    winapi::SetWorkArea(RECT{0, 0, 0, 0});
    winapi::SetDesktopSize(1920, 1080);
}

TEST_F(MenuTest, ItemClickReachesNotifyThenTheMenuClosesAndFreesItself) {
    struct Case {
        const wchar_t* item;
    };
    // itemExit's handler closes the menu itself as well.
    for (const Case& c : {Case{L"itemA"}, Case{L"itemExit"}}) {
        MenuLog log;
        auto* menu = new TestMenu(&log);
        menu->Init(nullptr, L"SkinXml/Test/Menu.xml", POINT{10, 10}, &main->Manager());
        HWND window = MenuWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(Automation::Click(window, c.item));
        // Exactly one notice, carrying the item's name; windowinit is filtered out.
        EXPECT_EQ(log.notices, (std::vector<std::pair<std::wstring, std::wstring>>{{L"itemclick", c.item}}));
        Pump();
        EXPECT_FALSE(IsWindow(window));
        EXPECT_TRUE(log.freed);
    }
}

// A menu that frees itself may be set up after Init only while it exists and has its window; otherwise it
// is freed exactly once, by its window or by Init.
TEST_F(MenuTest, ASelfFreeingMenuIsSetUpAfterInitOnlyWhileItHasItsWindow) {
    struct Case {
        const char* name;
        const wchar_t* skin;
        bool closeAtOnce;
        bool usable;
    };
    const Case cases[] = {
        {"shown", L"SkinXml/Test/Menu.xml", false, true},
        {"its skin cannot be built", L"SkinXml/Test/NoSuchMenu.xml", false, false},
        {"closed the moment it shows", L"SkinXml/Test/Menu.xml", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuLog log;
        // Starts as the opposite of the expected answer, so the check proves that Init wrote it.
        bool usable = !c.usable;
        (new SelfFreeingMenu(&log, c.closeAtOnce, &usable))
            ->Init(nullptr, c.skin, POINT{10, 10}, &main->Manager());
        EXPECT_EQ(usable, c.usable);
        Pump();
        // In the refused cases no menu window is left, because the window was never made or was
        // already destroyed.
        HWND window = MenuWindow();
        if (c.usable) {
            EXPECT_EQ(log.labelOfB, L"B");
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(log.frees, 0);
            // Closing through the window takes frees from 0 to 1. Every case ends at 1, so the
            // menu is freed exactly once whichever path freed it.
            Automation::CloseWindow(window);
            Pump();
        } else {
            EXPECT_EQ(window, nullptr);
        }
        EXPECT_EQ(log.frees, 1);
    }
}

TEST_F(MenuTest, HoverAndLeavingAnItemNotifyTheMenu) {
    MenuLog log;
    auto* menu = new TestMenu(&log);
    menu->Init(nullptr, L"SkinXml/Test/Menu.xml", POINT{10, 10}, &main->Manager());
    HWND window = MenuWindow();
    // Entering and leaving itemB give setfocus and then killfocus from itemB, without closing the
    // menu.
    ASSERT_TRUE(Automation::Hover(window, L"itemB", true));
    ASSERT_TRUE(Automation::Hover(window, L"itemB", false));
    EXPECT_EQ(log.notices, (std::vector<std::pair<std::wstring, std::wstring>>{{L"setfocus", L"itemB"},
                                                                               {L"killfocus", L"itemB"}}));
    EXPECT_TRUE(IsWindow(window));
    menu->Close();
    Pump();
    EXPECT_TRUE(log.freed);
}

TEST_F(MenuTest, MenuClosesWhenAnotherWindowTakesTheFocus) {
    MenuLog log;
    auto* menu = new TestMenu(&log);
    menu->Init(nullptr, L"SkinXml/Test/Menu.xml", POINT{10, 10}, &main->Manager());
    HWND window = MenuWindow();
    ASSERT_EQ(GetFocus(), window);
    // Moving the focus to the main window closes and frees the menu once the queue is handled, and
    // reports no notice to it.
    SetFocus(main->GetHWND());
    Pump();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(log.freed);
    EXPECT_TRUE(log.notices.empty());
}

TEST_F(MenuTest, EntriesAddedAtRunTimeAreClickedAndRemoved) {
    MenuLog log;
    auto* menu = new TestMenu(&log);
    menu->Init(nullptr, L"SkinXml/Test/Users.xml", POINT{10, 10}, &main->Manager(), nullptr,
               eMenuAlignment_Left | eMenuAlignment_Top);
    HWND window = MenuWindow();
    ASSERT_NE(window, nullptr);
    auto* users = static_cast<CMenuUI*>(menu->Manager().FindControl(L"usersmenu"));
    ASSERT_NE(users, nullptr);
    CDialogBuilder builder;
    for (const wchar_t* user : {L"77", L"78"}) {
        auto* element = new CMenuElementUI();
        // The first pass loads the file into the builder; the second reuses the markup it already
        // parsed.
        CControlUI* content = builder.GetMarkup()->IsValid() ? builder.Create(static_cast<UINT>(0))
                                                             : builder.Create(L"SkinXml\\Test\\UserItem.xml");
        ASSERT_NE(content, nullptr);
        element->Add(content);
        // The entry takes its height from its content (25), because an entry added at run time has
        // no height of its own.
        element->SetFixedHeight(content->GetFixedHeight());
        ASSERT_TRUE(users->Add(element));
        CControlUI* name = menu->Manager().FindSubControlByName(element, L"username");
        name->SetUserData(user);
        name->SetText(user);
        menu->Manager()
            .FindSubControlByName(element, L"itemclosebtn")
            ->SetTag(reinterpret_cast<UINT_PTR>(element));
    }
    EXPECT_EQ(users->GetCount(), 2);
    // The close button of the second entry removes that entry, from inside its own click.
    ASSERT_TRUE(Automation::Click(window, L"itemclosebtn#2"));
    EXPECT_EQ(users->GetCount(), 1);
    EXPECT_TRUE(IsWindow(window));
    // A click on the entry's label is a click on the entry.
    ASSERT_TRUE(Automation::Click(window, L"username"));
    // The run-time entry has no name, so the click on its label is reported as an itemclick from
    // "". Like any item click, it then closes the menu, which is freed after Pump.
    EXPECT_EQ(log.notices.back(), (std::pair<std::wstring, std::wstring>{L"itemclick", L""}));
    Pump();
    EXPECT_TRUE(log.freed);
}

// What the main window saw of WM_MENUCLICK.
struct MenuClick {
    std::wstring name;
    std::wstring userData;
    std::wstring text;
};

TEST_F(MenuTest, ItemClickPostsTheRecordToTheMainWindowWhichFreesIt) {
    std::vector<MenuClick> clicks;
    void* freed = nullptr;
    // The main window gets a MenuCmd record through wParam and frees it with its manager's
    // DeletePtr. The pointer is kept so it can be passed to DeletePtr a second time.
    main->onMessage = [this, &clicks, &freed](UINT message, WPARAM wParam, LPARAM, BOOL& handled) -> LRESULT {
        if (message == WM_MENUCLICK) {
            auto* record = reinterpret_cast<MenuCmd*>(wParam);
            clicks.push_back({record->szName, record->szUserData, record->szText});
            main->Manager().DeletePtr(record);
            freed = record;
            handled = TRUE;
        }
        return 0;
    };
    MenuLog log;
    auto* menu = new TestMenu(&log);
    menu->Init(nullptr, L"SkinXml/Test/Menu.xml", POINT{10, 10}, &main->Manager());
    // Values set after Init are the ones that reach the record.
    auto* item = static_cast<CMenuElementUI*>(menu->Manager().FindControl(L"itemB"));
    item->SetUserData(L"1004");
    item->SetText(L"Uninstall");
    HWND window = MenuWindow();
    ASSERT_TRUE(Automation::Click(window, L"itemB"));
    EXPECT_TRUE(clicks.empty());  // posted, not sent
    Pump();
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].name, L"itemB");
    EXPECT_EQ(clicks[0].userData, L"1004");
    EXPECT_EQ(clicks[0].text, L"Uninstall");
    EXPECT_TRUE(log.freed);
    // Freeing it again is refused, not a second delete (AddressSanitizer would tell).
    main->Manager().DeletePtr(freed);
}

TEST_F(MenuTest, LongTextsAreCutToTheirArraysAndUnfreedRecordsGoWithTheManager) {
    std::vector<MenuClick> clicks;
    main->onMessage = [&clicks](UINT message, WPARAM wParam, LPARAM, BOOL&) -> LRESULT {
        if (message == WM_MENUCLICK) {
            auto* record = reinterpret_cast<MenuCmd*>(wParam);
            clicks.push_back({record->szName, record->szUserData, record->szText});
            // Not freed: the main window's manager frees it when it goes (the leak checker would tell).
        }
        return 0;
    };
    MenuLog log;
    auto* menu = new TestMenu(&log);
    menu->Init(nullptr, L"SkinXml/Test/Menu.xml", POINT{10, 10}, &main->Manager());
    auto* item = static_cast<CMenuElementUI*>(menu->Manager().FindControl(L"itemA"));
    // A 300-character name and 2000 characters of user data. The click finds the item by its new
    // name, and the record keeps the first 255 and 1023 characters.
    item->SetName(std::wstring(300, L'n').c_str());
    item->SetUserData(std::wstring(2000, L'u').c_str());
    ASSERT_TRUE(Automation::Click(MenuWindow(), std::wstring(300, L'n')));
    Pump();
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].name, std::wstring(255, L'n'));
    EXPECT_EQ(clicks[0].userData, std::wstring(1023, L'u'));
}

TEST_F(MenuTest, MenuWithoutMainManagerPostsNothing) {
    int clicks = 0;
    main->onMessage = [&clicks](UINT message, WPARAM, LPARAM, BOOL&) -> LRESULT {
        clicks += message == WM_MENUCLICK;
        return 0;
    };
    MenuLog log;
    auto* menu = new TestMenu(&log);
    // With no main manager the click still reaches Notify (one itemclick notice), but no record is
    // posted to the main window.
    menu->Init(nullptr, L"SkinXml/Test/Menu.xml", POINT{10, 10}, nullptr);
    ASSERT_TRUE(Automation::Click(MenuWindow(), L"itemA"));
    Pump();
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(log.notices.size(), 1u);
}

TEST_F(MenuTest, MenuWhoseSkinCannotBeBuiltShowsNothingAndStaysTheCallers) {
    MenuLog log;
    // A menu whose skin fails gets no window and is not freed by Init, so the test owns it here
    // and unique_ptr deletes it at the end.
    auto menu = std::make_unique<TestMenu>(&log);
    menu->Init(nullptr, L"SkinXml/Test/Absent.xml", POINT{10, 10}, &main->Manager());
    EXPECT_EQ(menu->GetHWND(), nullptr);
    EXPECT_FALSE(log.freed);
}

}  // namespace
