// The client's own layout controls: built from skins once registered, their cursor, the colour they
// paint while the pointer is on them, and the notifications a press and a release give.
#include <gtest/gtest.h>

#include "client/app/ClickHorizontalLayoutUI.h"
#include "client/app/ListContainerElementExUI.h"
#include "platform/duilib/Automation.h"
#include "platform/winapi/WindowGeometry.h"
#include "tests/duilib/DuiTestSupport.h"
#include "tests/support/PngPixel.h"

using namespace DuiLib;
using duitest::Pump;
using duitest::RecordingWindow;
using duitest::SkinFolder;

namespace {

// The skin's bkcolor "#FF232323" as an ARGB value, which every cell shows while it is not hot.
constexpr uint32_t kNormal = 0xFF232323;

// Each control fills a 100 x 50 cell, side by side: the normal background, then the hot colour.
const char kSkin[] = R"(<Window size="400,50">
  <HorizontalLayout bkcolor="#FF000000">
    <ClickHorizontalLayout name="hand" width="100" bkcolor="#FF232323" cursor="HAND" hotbkcolor="#FF1D6AE5"/>
    <ClickHorizontalLayout name="plain" width="100" bkcolor="#FF232323" cursor="pointer" hotbkcolor="FF1D6AE5"/>
    <ClickHorizontalLayout name="nohot" width="100" bkcolor="#FF232323"/>
    <List name="games" width="100">
      <ListContainerElementEx name="game" height="50" bkcolor="#FF232323" cursor="hand" hotbkcolor="#FF3A3A3A"/>
    </List>
  </HorizontalLayout>
</Window>)";

class CustomLayoutControlsTest : public ::testing::Test {
protected:
    // Registration has to come before SetUp parses the skin, or the skin's elements would not
    // become these controls.
    static void SetUpTestSuite() {
        CControlFactory::GetInstance()->RegistControl(L"CClickHorizontalLayoutUI",
                                                      &CClickHorizontalLayoutUI::CreateControl);
        CControlFactory::GetInstance()->RegistControl(L"CListContainerElementExUI",
                                                      &CListContainerElementExUI::CreateControl);
    }
    // Pump lets the window handle its show and paint messages, so the first picture already shows
    // the painted controls.
    void SetUp() override {
        skin.Write("SkinXml/Test/Controls.xml", kSkin);
        window = std::make_unique<RecordingWindow>(L"SkinXml/Test/Controls.xml", L"ControlsTestWnd");
        ASSERT_NE(window->Create(nullptr, L"Controls", WS_POPUP | WS_VISIBLE, 0), nullptr);
        window->ShowWindow(true, true);
        Pump();
    }
    void TearDown() override {
        DestroyWindow(window->GetHWND());
        Pump();
    }

    // Calls the control's Event directly with only the type and sender set. This bypasses the
    // manager's hit testing, and the other fields stay at their defaults.
    void Send(CControlUI* control, int type) {
        TEventUI event;
        event.Type = type;
        event.pSender = control;
        control->Event(event);
    }

    // The colour at the centre of cell `cell` (0 to 3) as the window shows it now.
    uint32_t CellColour(int cell) {
        std::string png;
        EXPECT_TRUE(Automation::TakePicture(window->GetHWND(), &png));
        return testsupport::PixelAt(png, cell * 100 + 50, 25);
    }

    SkinFolder skin;
    std::unique_ptr<RecordingWindow> window;
};

TEST_F(CustomLayoutControlsTest, SkinElementsBecomeTheClientsControls) {
    auto* hand = window->Find<CClickHorizontalLayoutUI>(L"hand");
    auto* game = window->Find<CListContainerElementExUI>(L"game");
    ASSERT_NE(hand, nullptr);
    ASSERT_NE(game, nullptr);
    // The game item must ask for rich events.
    EXPECT_TRUE(game->IsRichEvent());
    // Still the toolkit's kinds for code that asks for those.
    EXPECT_NE(hand->GetInterface(DUI_CTR_HORIZONTALLAYOUT), nullptr);
    EXPECT_NE(game->GetInterface(DUI_CTR_LISTITEM), nullptr);
}

TEST_F(CustomLayoutControlsTest, MouseMoveShowsTheSkinsCursorAndSetCursorCannotUndoIt) {
    struct Case {
        const wchar_t* control;
        int cursor;
    };
    // "hand" and "HAND" expect the same id, and "plain" with "pointer" expects another. The wait
    // cursor is set first, so a control that set nothing would leave the wait cursor's id.
    for (const Case& c : {Case{L"hand", 32649}, Case{L"plain", 32512}, Case{L"game", 32649}}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.control)));
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        CControlUI* control = window->Manager().FindControl(c.control);
        Send(control, UIEVENT_MOUSEMOVE);
        EXPECT_EQ(winapi::CursorId(GetCursor()), c.cursor);
        // A following SETCURSOR must leave the cursor that MOUSEMOVE chose.
        Send(control, UIEVENT_SETCURSOR);
        EXPECT_EQ(winapi::CursorId(GetCursor()), c.cursor);
    }
}

TEST_F(CustomLayoutControlsTest, HoveredControlsPaintTheirHotColour) {
    ASSERT_EQ(CellColour(0), kNormal);
    ASSERT_TRUE(Automation::Hover(window->GetHWND(), L"hand", true));
    EXPECT_EQ(CellColour(0), 0xFF1D6AE5u);
    ASSERT_TRUE(Automation::Hover(window->GetHWND(), L"hand", false));
    EXPECT_EQ(CellColour(0), kNormal);

    // The same colour written without '#'.
    ASSERT_TRUE(Automation::Hover(window->GetHWND(), L"plain", true));
    EXPECT_EQ(CellColour(1), 0xFF1D6AE5u);
    // Without "hotbkcolor" the normal background stays.
    ASSERT_TRUE(Automation::Hover(window->GetHWND(), L"nohot", true));
    EXPECT_EQ(CellColour(2), kNormal);
    // The earlier hovers are not ended first, because each cell is checked on its own.
    ASSERT_TRUE(Automation::Hover(window->GetHWND(), L"game", true));
    EXPECT_EQ(CellColour(3), 0xFF3A3A3Au);
    // A disabled control does not light up.
    ASSERT_TRUE(Automation::Hover(window->GetHWND(), L"game", false));
    window->Manager().FindControl(L"game")->SetEnabled(false);
    Send(window->Manager().FindControl(L"game"), UIEVENT_MOUSEENTER);
    EXPECT_EQ(CellColour(3), kNormal);
}

TEST_F(CustomLayoutControlsTest, PressAndReleaseNotifyAsAButtonDisabledOnlyTheRelease) {
    struct Case {
        bool enabled;
        std::vector<std::wstring> notices;
    };
    const Case cases[] = {
        {true, {L"leftbuttondown", L"click", L"leftbuttonup"}},
        {false, {L"click", L"leftbuttonup"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enabled);
        // The enabled state carries over from the previous pass, so each pass sets it explicitly.
        CControlUI* hand = window->Manager().FindControl(L"hand");
        hand->SetEnabled(c.enabled);
        window->notices.clear();
        Send(hand, UIEVENT_BUTTONDOWN);
        Send(hand, UIEVENT_BUTTONUP);
        std::vector<std::wstring> got;
        // Only notices from "hand" count, since the window may pass on others.
        for (const duitest::Notice& notice : window->notices) {
            if (notice.sender == L"hand") {
                got.push_back(notice.type);
            }
        }
        EXPECT_EQ(got, c.notices);
    }
}

TEST_F(CustomLayoutControlsTest, ControlRemovedByItsOwnClickIsNotUsedAfterwards) {
    // As a game list rebuilt from a click on one of its items.
    window->onNotify = [this](TNotifyUI& msg) {
        if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender->GetName() == L"hand") {
            auto* parent = static_cast<CContainerUI*>(msg.pSender->GetParent());
            parent->Remove(msg.pSender);
        }
    };
    CControlUI* hand = window->Manager().FindControl(L"hand");
    Send(hand, UIEVENT_BUTTONDOWN);
    Send(hand, UIEVENT_BUTTONUP);
    EXPECT_EQ(window->Manager().FindControl(L"hand"), nullptr);
    EXPECT_EQ(window->Senders(L"leftbuttonup"), std::vector<std::wstring>{});
}

}  // namespace
