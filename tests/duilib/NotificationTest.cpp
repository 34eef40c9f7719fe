// What controls tell their window: clicks, option groups, check boxes, edits, lists, combo boxes, tab
// pages, focus, timers; driven as a person would through the automation on the window's own thread.
#include "platform/duilib/Automation.h"
#include "tests/duilib/DuiTestSupport.h"

using namespace DuiLib;
using duitest::Notice;
using duitest::Pump;
using duitest::RecordingWindow;
using duitest::SkinFolder;

namespace {

const char kControlsSkin[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="400,400">
  <VerticalLayout>
    <Button name="okbtn" text="OK" height="30"/>
    <Button name="offbtn" text="Off" height="30" enabled="false"/>
    <Button name="hiddenbtn" text="Hidden" height="30" visible="false"/>
    <HorizontalLayout height="30">
      <Option name="first" group="mode" selected="true"/>
      <Option name="second" group="mode"/>
      <Option name="third" group="mode"/>
      <Option name="loose"/>
      <CheckBox name="remember"/>
    </HorizontalLayout>
    <Edit name="account" height="30" maxchar="5"/>
    <Edit name="secret" height="30" password="true"/>
    <Edit name="fixed" height="30" readonly="true" text="same"/>
    <List name="games" height="90">
      <ListHeader><ListHeaderItem name="head" text="Game"/></ListHeader>
      <ListLabelElement name="gameA" text="A"/>
      <ListLabelElement name="gameB" text="B"/>
      <ListContainerElement name="gameC" height="30"><Label name="labelC" text="C"/><Button name="removeC" width="20"/></ListContainerElement>
    </List>
    <Combo name="language" height="30">
      <ListLabelElement text="English"/>
      <ListLabelElement text="Deutsch"/>
      <ListLabelElement text="" visible="false"/>
      <ListLabelElement text="Français"/>
    </Combo>
    <TabLayout name="pages">
      <Label name="page0"/>
      <Label name="page1"/>
    </TabLayout>
    <Button name="closebtn" width="20" height="20"/>
  </VerticalLayout>
</Window>)";

class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        skin.Write("SkinXml/Test/Controls.xml", kControlsSkin);
        window = std::make_unique<RecordingWindow>(L"SkinXml/Test/Controls.xml");
        ASSERT_NE(window->Create(nullptr, L"Controls", WS_POPUP | WS_VISIBLE, 0), nullptr);
        hwnd = window->GetHWND();
        window->notices.clear();
    }
    void TearDown() override {
        if (IsWindow(hwnd)) {
            DestroyWindow(hwnd);
        }
        Pump();
    }

    // Clicking a control that takes the keyboard focus also reports "setfocus"; these are left out
    // where a test is about something else.
    std::vector<std::pair<std::wstring, std::wstring>> Notices(bool withFocus = true) const {
        std::vector<std::pair<std::wstring, std::wstring>> result;
        for (const Notice& notice : window->notices) {
            if (withFocus || (notice.type != L"setfocus" && notice.type != L"killfocus")) {
                result.emplace_back(notice.type, notice.sender);
            }
        }
        return result;
    }
    using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

    SkinFolder skin;
    std::unique_ptr<RecordingWindow> window;
    HWND hwnd = nullptr;
};

TEST_F(NotificationTest, ButtonsClickOnlyWhenAPersonCould) {
    struct Case {
        const wchar_t* name;
        bool clicks;
    };
    const Case cases[] = {{L"okbtn", true}, {L"offbtn", false}, {L"hiddenbtn", false}, {L"nosuch", false}};
    for (const Case& c : cases) {
        window->notices.clear();
        EXPECT_EQ(Automation::Click(hwnd, c.name), c.clicks);
        EXPECT_EQ(window->Senders(L"click"),
                  c.clicks ? std::vector<std::wstring>{c.name} : std::vector<std::wstring>{});
    }
    // A disabled window (the owner of a modal one) cannot be clicked.
    EnableWindow(hwnd, FALSE);
    EXPECT_FALSE(Automation::Click(hwnd, L"okbtn"));
    EnableWindow(hwnd, TRUE);
    EXPECT_TRUE(Automation::Click(hwnd, L"okbtn"));
}

TEST_F(NotificationTest, OptionGroupNotifiesTheLoserFirstThenTheWinner) {
    auto* first = window->Find<COptionUI>(L"first");
    auto* second = window->Find<COptionUI>(L"second");
    ASSERT_TRUE(first->IsSelected());
    ASSERT_TRUE(Automation::Click(hwnd, L"second"));
    EXPECT_EQ(Notices(), (Pairs{{L"setfocus", L"second"},
                                {L"selectchanged", L"first"},
                                {L"selectchanged", L"second"},
                                {L"click", L"second"}}));
    EXPECT_FALSE(first->IsSelected());
    EXPECT_TRUE(second->IsSelected());

    // Clicking the selected option again changes nothing.
    window->notices.clear();
    ASSERT_TRUE(Automation::Click(hwnd, L"second"));
    EXPECT_EQ(Notices(), (Pairs{{L"click", L"second"}}));

    // Selecting from code: with or without notifications.
    window->notices.clear();
    window->Find<COptionUI>(L"third")->Selected(true, false);
    EXPECT_TRUE(window->notices.empty());
    EXPECT_FALSE(second->IsSelected());
    first->Selected(true);
    EXPECT_EQ(Notices(), (Pairs{{L"selectchanged", L"third"}, {L"selectchanged", L"first"}}));

    // An option without group toggles.
    window->notices.clear();
    ASSERT_TRUE(Automation::Click(hwnd, L"loose"));
    ASSERT_TRUE(Automation::Click(hwnd, L"loose"));
    EXPECT_FALSE(window->Find<COptionUI>(L"loose")->IsSelected());
    EXPECT_EQ(window->Senders(L"selectchanged"), (std::vector<std::wstring>{L"loose", L"loose"}));
}

TEST_F(NotificationTest, CheckBoxToggles) {
    auto* box = window->Find<CCheckBoxUI>(L"remember");
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(Automation::Click(hwnd, L"remember"));
    EXPECT_TRUE(box->GetCheck());
    ASSERT_TRUE(Automation::Click(hwnd, L"remember"));
    EXPECT_FALSE(box->GetCheck());
    EXPECT_EQ(window->Senders(L"selectchanged"), (std::vector<std::wstring>{L"remember", L"remember"}));
    window->notices.clear();
    box->SetCheck(false);
    EXPECT_TRUE(window->notices.empty());
    box->SetCheck(true, false);
    EXPECT_TRUE(window->notices.empty());
    EXPECT_TRUE(box->GetCheck());
}

TEST_F(NotificationTest, EditsReportTypingReturnAndFocus) {
    auto* account = window->Find<CEditUI>(L"account");
    ASSERT_TRUE(Automation::TypeText(hwnd, L"account", L"abc"));
    EXPECT_EQ(account->GetText(), L"abc");
    EXPECT_EQ(window->Senders(L"textchanged"), (std::vector<std::wstring>(3, L"account")));
    EXPECT_EQ(window->Senders(L"setfocus"), (std::vector<std::wstring>{L"account"}));
    EXPECT_EQ(window->Manager().GetFocus(), account);

    window->notices.clear();
    ASSERT_TRUE(Automation::PressKey(hwnd, L"account", L"Return"));
    EXPECT_EQ(Notices(), (Pairs{{L"return", L"account"}}));
    ASSERT_TRUE(Automation::PressKey(hwnd, L"account", L"Back"));
    EXPECT_EQ(account->GetText(), L"ab");

    // The limit of 5 characters.
    ASSERT_TRUE(Automation::TypeText(hwnd, L"account", L"cdefg"));
    EXPECT_EQ(account->GetText(), L"abcde");

    // Moving to another edit: killfocus, then setfocus.
    window->notices.clear();
    ASSERT_TRUE(Automation::TypeText(hwnd, L"secret", L"pw"));
    EXPECT_EQ(Notices()[0], (std::pair<std::wstring, std::wstring>{L"killfocus", L"account"}));
    EXPECT_EQ(Notices()[1], (std::pair<std::wstring, std::wstring>{L"setfocus", L"secret"}));

    // Setting a text: textchanged once; a read-only edit takes neither typing nor SetText.
    window->notices.clear();
    ASSERT_TRUE(Automation::SetText(hwnd, L"account", L"xy"));
    EXPECT_EQ(Notices(), (Pairs{{L"textchanged", L"account"}}));
    EXPECT_FALSE(Automation::SetText(hwnd, L"fixed", L"other"));
    ASSERT_TRUE(Automation::TypeText(hwnd, L"fixed", L"zz"));
    EXPECT_EQ(window->Find<CEditUI>(L"fixed")->GetText(), L"same");
    EXPECT_FALSE(Automation::SetText(hwnd, L"okbtn", L"not an edit"));
}

// A filled field reached with Tab (or Shift+Tab) has its whole text selected, so what is typed replaces it,
// as desktop fields do; a click into a field keeps the caret where it was and what is typed is added.
TEST_F(NotificationTest, AFilledFieldReachedByTabIsSelectedAndAClickedOneIsNot) {
    skin.Write("SkinXml/Test/Fields.xml", R"(<Window size="300,200"><VerticalLayout>
      <Edit name="user" height="30" text="alice"/>
      <Edit name="pass" height="30" password="true" text="old-pass"/>
      <RichEdit name="note" height="60" multiline="true" text="first note"/>
    </VerticalLayout></Window>)");
    struct Case {
        const char* what;
        const wchar_t* from;  // the field a key is pressed in first (empty: none)
        const wchar_t* key;
        bool click;  // then the field is clicked
        const wchar_t* field;
        const wchar_t* text;  // the field's text after typing "new"
    };
    const Case cases[] = {
        {"Tab into the password", L"user", L"Tab", false, L"pass", L"new"},
        {"Tab into the rich edit", L"pass", L"Tab", false, L"note", L"new"},
        {"Shift+Tab back into the name", L"pass", L"Shift+Tab", false, L"user", L"new"},
        {"Tab round from the last field to the first", L"note", L"Tab", false, L"user", L"new"},
        {"a click into the password", L"", L"", true, L"pass", L"old-passnew"},
        {"a click into the name after Tab selected it", L"note", L"Tab", true, L"user", L"alicenew"},
    };
    for (const Case& c : cases) {
        RecordingWindow fields(L"SkinXml/Test/Fields.xml");
        ASSERT_NE(fields.Create(nullptr, L"Fields", WS_POPUP | WS_VISIBLE, 0), nullptr) << c.what;
        const HWND window = fields.GetHWND();
        if (*c.key != 0) {
            ASSERT_TRUE(Automation::PressKey(window, c.from, c.key)) << c.what;
            ASSERT_NE(fields.Manager().GetFocus(), nullptr) << c.what;
            EXPECT_EQ(fields.Manager().GetFocus()->GetName().Str(), c.field) << c.what;
        }
        if (c.click) {
            ASSERT_TRUE(Automation::Click(window, c.field)) << c.what;
        }
        ASSERT_TRUE(Automation::TypeText(window, c.field, L"new")) << c.what;
        EXPECT_EQ(fields.Manager().FindControl(c.field)->GetText().Str(), c.text) << c.what;
        DestroyWindow(window);
        Pump();
    }
}

TEST_F(NotificationTest, ListsAndCombosReportTheSelection) {
    auto* games = window->Find<CListUI>(L"games");
    ASSERT_EQ(games->GetCount(), 3);
    ASSERT_NE(games->GetHeader(), nullptr);
    ASSERT_TRUE(Automation::Select(hwnd, L"games", 1));
    ASSERT_EQ(window->notices.size(), 1u);
    EXPECT_EQ(window->notices[0].type, L"itemselect");
    EXPECT_EQ(window->notices[0].wParam, 1u);
    EXPECT_EQ(window->notices[0].lParam, -1);
    EXPECT_TRUE(static_cast<IListItemUI*>(games->GetItemAt(1)->GetInterface(DUI_CTR_LISTITEM))->IsSelected());

    // A click on an element selects it, then reports the click; a click on a label inside a container
    // element is a click on the element.
    window->notices.clear();
    ASSERT_TRUE(Automation::Click(hwnd, L"labelC"));
    EXPECT_EQ(Notices(false), (Pairs{{L"itemselect", L"games"}, {L"itemclick", L"gameC"}}));
    EXPECT_EQ(games->GetCurSel(), 2);
    EXPECT_FALSE(
        static_cast<IListItemUI*>(games->GetItemAt(1)->GetInterface(DUI_CTR_LISTITEM))->IsSelected());
    EXPECT_FALSE(Automation::Select(hwnd, L"games", 3));

    auto* combo = window->Find<CComboUI>(L"language");
    window->notices.clear();
    ASSERT_TRUE(Automation::Select(hwnd, L"language", 1));
    EXPECT_EQ(Notices(), (Pairs{{L"itemselect", L"language"}}));
    EXPECT_EQ(combo->GetText(), L"Deutsch");
    EXPECT_EQ(combo->GetCurSel(), 1);
    combo->SetText(L"shown");
    EXPECT_EQ(combo->GetText(), L"shown");
    window->notices.clear();
    ASSERT_TRUE(combo->SelectItem(0, false, false));
    EXPECT_TRUE(window->notices.empty());
    EXPECT_EQ(combo->GetText(), L"English");
}

// The first toolkit window of that class, or null.
HWND WindowOfClass(const wchar_t* className) {
    for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
        if (entry.className == className && IsWindow(entry.window)) {
            return entry.window;
        }
    }
    return nullptr;
}

// The text of the item the open drop-down list highlights; empty when none is.
std::wstring Highlighted(HWND list) {
    std::vector<Automation::ControlEntry> controls;
    EXPECT_TRUE(Automation::DumpWindow(list, &controls));
    for (const Automation::ControlEntry& control : controls) {
        if (control.name.rfind(L"comboitem", 0) == 0 && control.selected == 1) {
            return control.text;
        }
    }
    return L"";
}

// While a combo's list is open the arrow keys move the list's highlight, wherever the desktop delivers them:
// to the list, or to the combo's window when the list does not hold the keyboard. Enter chooses the
// highlighted item (the combo reports it once); Escape closes the list and chooses nothing. A closed combo
// still steps its selection with the arrows and reports each step.
TEST_F(NotificationTest, AnOpenComboListTakesTheArrowsAsHighlightAndEnterAsTheChoice) {
    auto* combo = window->Find<CComboUI>(L"language");
    struct Case {
        const char* what;
        bool toList;                         // the keys reach the list's window, else the combo's
        const wchar_t* last;                 // the key that ends it
        const wchar_t* shown;                // the combo's text afterwards
        std::vector<std::wstring> reported;  // "itemselect" senders
    };
    const Case cases[] = {
        {"keys to the list, Enter", true, L"Return", L"Français", {L"language"}},
        {"keys to the combo's window, Enter", false, L"Return", L"Français", {L"language"}},
        {"keys to the list, Escape", true, L"Escape", L"English", {}},
        {"keys to the combo's window, Escape", false, L"Escape", L"English", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(combo->SelectItem(0, false, false));
        ASSERT_TRUE(Automation::Click(hwnd, L"language"));
        const HWND list = WindowOfClass(L"ComboDropWindow");
        ASSERT_NE(list, nullptr) << "the list did not open";
        window->notices.clear();
        const auto press = [&](const wchar_t* key) {
            EXPECT_TRUE(Automation::PressKey(c.toList ? list : hwnd, L"", key)) << key;
            EXPECT_TRUE(IsWindow(list)) << "a key closed the list: " << key;
        };
        // Down twice goes past the hidden item; at the last item Down stays; Up goes back.
        const std::pair<const wchar_t*, const wchar_t*> steps[] = {{L"Down", L"Deutsch"},
                                                                   {L"Down", L"Français"},
                                                                   {L"Down", L"Français"},
                                                                   {L"Up", L"Deutsch"},
                                                                   {L"Down", L"Français"}};
        for (const auto& [key, highlighted] : steps) {
            press(key);
            EXPECT_EQ(Highlighted(list), highlighted) << "after " << key;
            EXPECT_EQ(combo->GetText(), L"English") << "after " << key;
        }
        EXPECT_TRUE(window->Senders(L"itemselect").empty()) << "an arrow chose an item";
        ASSERT_TRUE(Automation::PressKey(c.toList ? list : hwnd, L"", c.last));
        Pump();
        EXPECT_FALSE(IsWindow(list)) << "the list stayed open";
        EXPECT_EQ(window->Senders(L"itemselect"), c.reported);
        EXPECT_EQ(combo->GetText(), c.shown);
    }

    // Closed, an arrow changes the selection and reports it.
    ASSERT_TRUE(combo->SelectItem(0, false, false));
    window->notices.clear();
    ASSERT_TRUE(Automation::PressKey(hwnd, L"language", L"Down"));
    EXPECT_EQ(window->Senders(L"itemselect"), std::vector<std::wstring>{L"language"});
    EXPECT_EQ(WindowOfClass(L"ComboDropWindow"), nullptr);
}

TEST_F(NotificationTest, TabLayoutShowsOnePage) {
    auto* pages = window->Find<CTabLayoutUI>(L"pages");
    EXPECT_EQ(pages->GetCurSel(), 0);
    ASSERT_TRUE(Automation::Select(hwnd, L"pages", 1));
    EXPECT_EQ(Notices(), (Pairs{{L"tabselect", L"pages"}}));
    EXPECT_FALSE(window->Find<CControlUI>(L"page0")->IsVisible());
    EXPECT_TRUE(window->Find<CControlUI>(L"page1")->IsVisible());
    EXPECT_FALSE(pages->SelectItem(2));
    EXPECT_EQ(pages->GetCurSel(), 1);
}

TEST_F(NotificationTest, ControlRemovedByItsOwnClickHandlerIsFreedAfterwards) {
    auto* games = window->Find<CListUI>(L"games");
    window->onNotify = [games](TNotifyUI& msg) {
        if (msg.sType == L"click" && msg.pSender->GetName() == L"removeC") {
            games->Remove(games->GetItemAt(2));
        }
    };
    ASSERT_TRUE(Automation::Click(hwnd, L"removeC"));
    EXPECT_EQ(games->GetCount(), 2);
    EXPECT_EQ(window->Find<CControlUI>(L"removeC"), nullptr);
    Pump();
    EXPECT_FALSE(Automation::Click(hwnd, L"removeC"));
}

TEST_F(NotificationTest, TimersOfControlsNotifyTimer) {
    CControlUI* ok = window->Find<CControlUI>(L"okbtn");
    ASSERT_TRUE(window->Manager().SetTimer(ok, 5, 10));
    MSG msg;
    for (int handled = 0; window->Senders(L"timer").size() < 2 && handled < 1000; ++handled) {
        ASSERT_GT(GetMessageW(&msg, nullptr, 0, 0), 0);
        DispatchMessageW(&msg);
    }
    ASSERT_GE(window->Senders(L"timer").size(), 2u);
    for (const Notice& notice : window->notices) {
        if (notice.type == L"timer") {
            EXPECT_EQ(notice.sender, L"okbtn");
            EXPECT_EQ(notice.wParam, 5u);
        }
    }
    EXPECT_TRUE(window->Manager().KillTimer(ok, 5));
    EXPECT_FALSE(window->Manager().KillTimer(ok, 5));
    // A control's timers end when it leaves the window.
    auto* games = window->Find<CListUI>(L"games");
    ASSERT_TRUE(window->Manager().SetTimer(games->GetItemAt(0), 6, 10));
    games->RemoveAt(0);
    EXPECT_FALSE(window->Manager().KillTimer(games->GetItemAt(0), 6));
}

TEST_F(NotificationTest, AttachedRendererIsAskedToPaintAfterAChange) {
    struct Renderer : IRenderUI {
        void Paint(HWND window, CControlUI* root) override { painted.emplace_back(window, root); }
        std::vector<std::pair<HWND, CControlUI*>> painted;
    } renderer;
    CPaintManagerUI::SetRenderer(&renderer);
    Pump();
    renderer.painted.clear();
    window->Find<CLabelUI>(L"page0")->SetText(L"changed");
    Pump();
    CPaintManagerUI::SetRenderer(nullptr);
    ASSERT_EQ(renderer.painted.size(), 1u);
    EXPECT_EQ(renderer.painted[0].first, hwnd);
    EXPECT_EQ(renderer.painted[0].second, window->Manager().GetRoot());
}

TEST_F(NotificationTest, WindowInitArrivesFromTheLoopAndTheCloseBoxCloses) {
    Pump();
    EXPECT_EQ(window->Senders(L"windowinit").size(), 1u);
    bool closed = false;
    window->finalFlag = &closed;
    ASSERT_TRUE(Automation::CloseWindow(hwnd));
    EXPECT_EQ(window->Senders(L"click"), (std::vector<std::wstring>{L"closebtn"}));
    Pump();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(IsWindow(hwnd));
}

}  // namespace
