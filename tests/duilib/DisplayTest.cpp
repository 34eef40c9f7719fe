// Toolkit windows on a desktop (an Xvfb server the test starts): the thread of the first window serves
// the desktop and its waits serve both loops; a window of another thread stays headless and says so once;
// shown and headless windows place their controls alike; windows come and go cleanly.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gtk/gtk.h>

#include "platform/duilib/Automation.h"
#include "platform/duilib/DisplayHost.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Desktop.h"
#include "tests/duilib/DuiTestSupport.h"
#include "tests/support/PngPixel.h"
#include "tests/support/XvfbServer.h"

using namespace DuiLib;
using duitest::LogCapture;
using duitest::RecordingWindow;
using duitest::SkinFolder;

namespace {

const char kPanelSkin[] = R"(<Window size="320,200" caption="0,0,0,30">
  <VerticalLayout name="root" bkcolor="#FF232323" inset="10,10,10,10" childpadding="6">
    <Label name="title" height="30" text="Panel" textcolor="#FFFFFFFF"/>
    <Edit name="user" height="28" bkcolor="#FF303030" textcolor="#FFFFFFFF"/>
    <HorizontalLayout height="36"><Control/><Button name="ok" width="90" text="OK" bkcolor="#FFDE3F05"/></HorizontalLayout>
  </VerticalLayout>
</Window>)";

// Two narrow fields: a text longer than a field scrolls in it.
const char kFieldsSkin[] = R"(<Window size="320,140">
  <VerticalLayout name="root" bkcolor="#FF232323" inset="10,10,10,10" childpadding="6">
    <Edit name="first" width="150" height="28" bkcolor="#FF303030" textcolor="#FFFFFFFF"/>
    <Edit name="second" width="150" height="28" bkcolor="#FF303030" textcolor="#FFFFFFFF"/>
  </VerticalLayout>
</Window>)";

// One button filling the window, in one colour.
std::string FilledSkin(const char* button, const char* colour) {
    return std::string(R"(<Window size="200,140"><VerticalLayout><Button name=")") + button +
           R"(" bkcolor=")" + colour + R"("/></VerticalLayout></Window>)";
}

class DisplayTest : public ::testing::Test {
protected:
    // One server for the process: the desktop's connection lasts as long as the process.
    static void SetUpTestSuite() {
        // Not the toolkit's assumed desktop size, so that windows are seen to be placed on the real one.
        s_xvfb = new testsupport::XvfbServer("1600x900");
        ::setenv("DISPLAY", s_xvfb->Display().c_str(), 1);
        ::unsetenv("VESK_HEADLESS");
    }
    static void TearDownTestSuite() {
        delete s_xvfb;
        s_xvfb = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start";
        skin.Write("SkinXml/Test/Panel.xml", kPanelSkin);
        skin.Write("SkinXml/Test/Fields.xml", kFieldsSkin);
    }

    // Presses keys on the desktop ("Home", "shift+End", "ctrl+c") one after another.
    bool Keys(std::vector<std::string> keys) {
        keys.insert(keys.begin(), {"xdotool", "key", "--delay", "30"});
        return xvfb.Run(keys);
    }

    // Runs this thread's message loop (which serves the desktop) until `done` holds, looking every tenth
    // of a second, for up to a minute.
    template <typename Condition>
    bool LoopUntil(Condition done) {
        const UINT_PTR timer = SetTimer(nullptr, 0, 100, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool met = done();
        MSG msg;
        while (!met && std::chrono::steady_clock::now() < deadline && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.hwnd == nullptr && msg.message == WM_TIMER && msg.wParam == timer) {
                met = done();
            } else if (!CPaintManagerUI::TranslateMessage(&msg)) {
                DispatchMessageW(&msg);
            }
        }
        KillTimer(nullptr, timer);
        return met;
    }

    // Whether the desktop shows a window with that title.
    bool OnScreen(const std::string& title) {
        return xvfb.Run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    }

    // The skins of the region tests' two windows at one place of the desktop: blue "behind", red "shaped".
    void WriteRegionSkins() {
        skin.Write("SkinXml/Test/Behind.xml", FilledSkin("behind", "#FF2040C0"));
        skin.Write("SkinXml/Test/Shaped.xml", FilledSkin("shaped", "#FFE02020"));
    }
    // Shows `behind` on the desktop and makes `shaped` over it, not yet shown.
    void PlaceRegionWindows(RecordingWindow& behind, RecordingWindow& shaped) {
        ASSERT_NE(behind.Create(nullptr, L"Behind panel", WS_POPUP | WS_VISIBLE, 0), nullptr);
        MoveWindow(behind.GetHWND(), 100, 100, 200, 140, TRUE);
        ASSERT_TRUE(LoopUntil([&] { return OnScreen("Behind panel"); }));
        ASSERT_NE(shaped.Create(nullptr, L"Shaped panel", WS_POPUP, 0), nullptr);
        MoveWindow(shaped.GetHWND(), 100, 100, 200, 140, TRUE);
    }

    static testsupport::XvfbServer* s_xvfb;
    const testsupport::XvfbServer& xvfb = *s_xvfb;
    SkinFolder skin;
};

testsupport::XvfbServer* DisplayTest::s_xvfb = nullptr;

TEST_F(DisplayTest, AWindowOfAnotherThreadStaysHeadlessWithOneLogLineAndPlacesItsControlsAlike) {
    LogCapture log;
    RecordingWindow shown(L"SkinXml/Test/Panel.xml");
    ASSERT_NE(shown.Create(nullptr, L"Shown panel", WS_POPUP | WS_VISIBLE, 0), nullptr);
    EXPECT_TRUE(LoopUntil([&] { return OnScreen("Shown panel"); }));

    std::vector<Automation::ControlEntry> headlessControls;
    HWND headlessWindow = nullptr;
    std::thread other([&] {
        RecordingWindow window(L"SkinXml/Test/Panel.xml");
        headlessWindow = window.Create(nullptr, L"Headless panel", WS_POPUP | WS_VISIBLE, 0);
        if (headlessWindow) {
            Automation::DumpWindow(headlessWindow, &headlessControls);
            std::string png;
            EXPECT_TRUE(Automation::TakePicture(headlessWindow, &png));
            window.Close();
            duitest::Pump();
        }
    });
    other.join();
    ASSERT_NE(headlessWindow, nullptr);
    EXPECT_FALSE(OnScreen("Headless panel"));

    const std::string text = log.Text();
    size_t lines = 0;
    for (size_t at = text.find("stays headless"); at != std::string::npos;
         at = text.find("stays headless", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << text;

    std::vector<Automation::ControlEntry> shownControls;
    ASSERT_TRUE(Automation::DumpWindow(shown.GetHWND(), &shownControls));
    ASSERT_EQ(shownControls.size(), headlessControls.size());
    for (size_t i = 0; i < shownControls.size(); ++i) {
        EXPECT_EQ(shownControls[i].name, headlessControls[i].name);
        EXPECT_EQ(std::memcmp(&shownControls[i].rect, &headlessControls[i].rect, sizeof(RECT)), 0)
            << std::string(shownControls[i].name.begin(), shownControls[i].name.end());
    }
    shown.Close();
    EXPECT_TRUE(LoopUntil([&] { return !OnScreen("Shown panel"); }));
}

TEST_F(DisplayTest, ACentredWindowIsInTheMiddleOfTheScreenItIsShownOn) {
    RecordingWindow shown(L"SkinXml/Test/Panel.xml");
    ASSERT_NE(shown.Create(nullptr, L"Centred panel", WS_POPUP | WS_VISIBLE, 0), nullptr);
    shown.CenterWindow();
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1600);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 900);
    RECT rc{};
    ASSERT_TRUE(GetWindowRect(shown.GetHWND(), &rc));
    EXPECT_EQ(rc.left + rc.right, 1600);
    EXPECT_EQ(rc.top + rc.bottom, 900);
    shown.Close();
    EXPECT_TRUE(LoopUntil([&] { return !OnScreen("Centred panel"); }));
}

TEST_F(DisplayTest, TheKeyboardTypesIntoTheEditThePointerClicked) {
    RecordingWindow window(L"SkinXml/Test/Panel.xml");
    ASSERT_NE(window.Create(nullptr, L"Typing panel", WS_POPUP | WS_VISIBLE, 0), nullptr);
    MoveWindow(window.GetHWND(), 100, 100, 320, 200, TRUE);
    ASSERT_TRUE(LoopUntil([&] { return OnScreen("Typing panel"); }));
    CControlUI* user = window.Find<CControlUI>(L"user");
    ASSERT_NE(user, nullptr);
    const RECT rc = user->GetPos();
    ASSERT_TRUE(
        xvfb.Run({"xdotool", "mousemove", std::to_string(100 + rc.left + 5), std::to_string(100 + rc.top + 5),
                  "click", "1", "type", "--delay", "20", "Hello 42"}));
    EXPECT_TRUE(LoopUntil([&] { return user->GetText() == L"Hello 42"; }));
    EXPECT_EQ(user->GetText().Str(), L"Hello 42");
    EXPECT_TRUE(user->IsFocused());
    window.Close();
    duitest::Pump();
}

// Editing keys as players use them: the caret moves with Home and the arrows, Shift extends the selection,
// Ctrl+A selects all, and Ctrl+C, Ctrl+X and Ctrl+V go through the desktop's clipboard.
TEST_F(DisplayTest, FieldsEditWithTheKeysAndTheDesktopsClipboard) {
    RecordingWindow window(L"SkinXml/Test/Fields.xml");
    ASSERT_NE(window.Create(nullptr, L"Fields panel", WS_POPUP | WS_VISIBLE, 0), nullptr);
    MoveWindow(window.GetHWND(), 100, 100, 320, 140, TRUE);
    ASSERT_TRUE(LoopUntil([&] { return OnScreen("Fields panel"); }));
    CControlUI* first = window.Find<CControlUI>(L"first");
    CControlUI* second = window.Find<CControlUI>(L"second");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const auto clickAt = [&](CControlUI* control) {
        const RECT rc = control->GetPos();
        return xvfb.Run({"xdotool", "mousemove", std::to_string(100 + rc.left + 5),
                         std::to_string(100 + rc.top + 5), "click", "1"});
    };
    const auto textIs = [&](CControlUI* control, const std::wstring& text) {
        const bool met = LoopUntil([&] { return control->GetText().Str() == text; });
        EXPECT_TRUE(met) << "saw \"" << winapi::WideToUtf8(control->GetText().Str()) << "\"";
        return met;
    };

    ASSERT_TRUE(clickAt(first));
    ASSERT_TRUE(xvfb.Run({"xdotool", "type", "--delay", "20", "world"}));
    ASSERT_TRUE(textIs(first, L"world"));
    // Home puts the caret before the text; what is typed goes there.
    ASSERT_TRUE(Keys({"Home"}));
    ASSERT_TRUE(xvfb.Run({"xdotool", "type", "--delay", "20", "Hello "}));
    ASSERT_TRUE(textIs(first, L"Hello world"));
    // Shift+End from after "Hello " selects "world"; a copy of it goes into the other field.
    ASSERT_TRUE(Keys({"Home", "Right", "Right", "Right", "Right", "Right", "Right", "shift+End", "ctrl+c"}));
    ASSERT_TRUE(clickAt(second));
    ASSERT_TRUE(Keys({"ctrl+v"}));
    ASSERT_TRUE(textIs(second, L"world"));
    // Shift+Left selects backwards; typing replaces the selection.
    ASSERT_TRUE(Keys({"shift+Left", "shift+Left", "shift+Left"}));
    ASSERT_TRUE(xvfb.Run({"xdotool", "type", "--delay", "20", "ld!"}));
    ASSERT_TRUE(textIs(second, L"wold!"));
    // Ctrl+A and Ctrl+X empty the first field onto the clipboard; the paste lands at the caret.
    ASSERT_TRUE(clickAt(first));
    ASSERT_TRUE(Keys({"ctrl+a", "ctrl+x"}));
    ASSERT_TRUE(textIs(first, L""));
    ASSERT_TRUE(clickAt(second));
    ASSERT_TRUE(Keys({"End", "Left", "ctrl+v"}));
    ASSERT_TRUE(textIs(second, L"woldHello world!"));

    // A text longer than the field scrolls to keep the caret in view instead of ending in an ellipsis.
    ASSERT_TRUE(Keys({"End"}));
    ASSERT_TRUE(xvfb.Run({"xdotool", "type", "--delay", "10", " and a great deal more"}));
    ASSERT_TRUE(textIs(second, L"woldHello world! and a great deal more"));
    Automation::PictureInfo info;
    std::string png;
    ASSERT_TRUE(Automation::TakePicture(window.GetHWND(), &png, &info));
    EXPECT_EQ(info.cutTexts, 0) << "the edited text was cut";
    window.Close();
    duitest::Pump();
}

// Tab on the desktop's keyboard into a filled field selects its text, so what is typed there replaces it (a
// password typed again is the new one, not the old one with the new one after it).
TEST_F(DisplayTest, TabIntoAFilledFieldAndTypingReplacesItsText) {
    RecordingWindow window(L"SkinXml/Test/Fields.xml");
    ASSERT_NE(window.Create(nullptr, L"Tabbed fields", WS_POPUP | WS_VISIBLE, 0), nullptr);
    MoveWindow(window.GetHWND(), 100, 100, 320, 140, TRUE);
    ASSERT_TRUE(LoopUntil([&] { return OnScreen("Tabbed fields"); }));
    auto* second = window.Find<CEditUI>(L"second");
    ASSERT_NE(second, nullptr);
    second->SetText(L"old-password");
    const RECT first = window.Find<CControlUI>(L"first")->GetPos();
    ASSERT_TRUE(xvfb.Run({"xdotool", "mousemove", std::to_string(100 + first.left + 5),
                          std::to_string(100 + first.top + 5), "click", "1"}));
    ASSERT_TRUE(LoopUntil([&] { return window.Manager().GetFocus() != nullptr; }));
    ASSERT_TRUE(Keys({"Tab"}));
    ASSERT_TRUE(xvfb.Run({"xdotool", "type", "--delay", "20", "new-pass"}));
    EXPECT_TRUE(LoopUntil([&] { return second->GetText().Str() == L"new-pass"; }))
        << "saw \"" << winapi::WideToUtf8(second->GetText().Str()) << "\"";
    window.Close();
    duitest::Pump();
}

// A window shown before its owner (a box of the start-up, then the main window) stays in front of it: its
// buttons take the pointer's presses.
TEST_F(DisplayTest, AnOwnedWindowShownBeforeItsOwnerStaysInFront) {
    RecordingWindow owner(L"SkinXml/Test/Panel.xml");
    ASSERT_NE(owner.Create(nullptr, L"Late owner", WS_POPUP, 0), nullptr);
    MoveWindow(owner.GetHWND(), 100, 100, 320, 200, TRUE);
    RecordingWindow box(L"SkinXml/Test/Panel.xml");
    ASSERT_NE(box.Create(owner.GetHWND(), L"Early box", WS_POPUP | WS_VISIBLE, 0), nullptr);
    MoveWindow(box.GetHWND(), 150, 150, 320, 200, TRUE);
    ASSERT_TRUE(LoopUntil([&] { return OnScreen("Early box"); }));
    owner.ShowWindow(true, false);
    ASSERT_TRUE(LoopUntil([&] { return OnScreen("Late owner"); }));
    CControlUI* ok = box.Find<CControlUI>(L"ok");
    ASSERT_NE(ok, nullptr);
    const RECT rc = ok->GetPos();
    ASSERT_TRUE(xvfb.Run({"xdotool", "mousemove", std::to_string(150 + rc.left + 5),
                          std::to_string(150 + rc.top + 5), "click", "1"}));
    const auto clicked = [](const RecordingWindow& window) {
        for (const auto& notice : window.notices) {
            if (notice.type == L"click" && notice.sender == L"ok") {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(LoopUntil([&] { return clicked(box); })) << "the press went elsewhere";
    EXPECT_FALSE(clicked(owner));
    box.Close();
    owner.Close();
    duitest::Pump();
}

// A pop-up that is no menu (a balloon) made to go on a press elsewhere: a press on another window of the
// program, and one outside the program, each reach it as the loss of the focus, which closes it; a press
// inside keeps it. A press on another window of the program is that window's too.
TEST_F(DisplayTest, APopupGoesWhenThePersonPressesElsewhere) {
    RecordingWindow owner(L"SkinXml/Test/Panel.xml");
    std::vector<std::pair<UINT, POINT>> ownerPresses;
    owner.onMessage = [&](UINT message, WPARAM, LPARAM lParam, BOOL&) -> LRESULT {
        if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) {
            ownerPresses.push_back({message, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}});
        }
        return 0;
    };
    ASSERT_NE(owner.Create(nullptr, L"Balloon owner", WS_POPUP | WS_VISIBLE, 0), nullptr);
    MoveWindow(owner.GetHWND(), 100, 100, 320, 200, TRUE);
    ASSERT_TRUE(LoopUntil([&] { return OnScreen("Balloon owner"); }));
    struct Press {
        const char* what;
        POINT rest;  // where the pointer is as the pop-up opens
        int x;
        int y;
        bool stays;
        bool ownerPressed;  // the owner takes the press too
    };
    const Press presses[] = {
        {"inside the pop-up", {1400, 800}, 800 + 20, 300 + 20, true, false},
        {"on another window of the program", {1400, 800}, 100 + 20, 100 + 60, false, true},
        {"outside the program", {1400, 800}, 1400, 800, false, false},
        // A hover on the owner opened the pop-up; the person moves on to a button of the owner and clicks.
        {"on its owner, from where the pointer opened it",
         {100 + 40, 100 + 40},
         100 + 250,
         100 + 170,
         false,
         true},
        // Where the owner's place of the press would lie inside the pop-up, were it the pop-up's place.
        {"near its owner's corner, from where the pointer opened it",
         {100 + 40, 100 + 40},
         100 + 60,
         100 + 80,
         false,
         true},
        // The button that opened the pop-up (the owner's OK button, 220,80 to 310,116) closes it, as a second
        // click on a menu's button closes the menu instead of opening it again.
        {"on the button of its owner it opened from",
         {100 + 260, 100 + 95},
         100 + 270,
         100 + 100,
         false,
         false},
    };
    for (const Press& press : presses) {
        ASSERT_TRUE(xvfb.Pointer({"mousemove", std::to_string(press.rest.x), std::to_string(press.rest.y)}));
        ownerPresses.clear();
        auto* balloon = new RecordingWindow(L"SkinXml/Test/Fields.xml");
        balloon->deleteOnFinal = true;
        std::vector<HWND> lostTo;
        balloon->onMessage = [&](UINT message, WPARAM wParam, LPARAM, BOOL&) -> LRESULT {
            if (message == WM_KILLFOCUS) {
                lostTo.push_back(reinterpret_cast<HWND>(wParam));
                balloon->Close();
            }
            return 0;
        };
        const HWND window = balloon->Create(owner.GetHWND(), L"Balloon", WS_POPUP, WS_EX_WINDOWEDGE);
        ASSERT_NE(window, nullptr);
        MoveWindow(window, 800, 300, 320, 140, TRUE);
        balloon->ShowWindow(true, true);
        DismissOnOutsidePress(window);
        ASSERT_TRUE(LoopUntil([&] { return OnScreen("Balloon"); })) << press.what;
        ASSERT_TRUE(
            xvfb.Pointer({"mousemove", std::to_string(press.x), std::to_string(press.y), "click", "1"}))
            << press.what;
        if (press.stays) {
            // The press puts the focus into the pop-up's first field.
            ASSERT_TRUE(LoopUntil([&] {
                return !IsWindow(window) || balloon->Manager().GetFocus() != nullptr;
            })) << press.what;
            EXPECT_TRUE(IsWindow(window)) << press.what << ": it closed";
            EXPECT_TRUE(lostTo.empty()) << press.what;
            balloon->Close();
        } else {
            EXPECT_TRUE(LoopUntil([&] { return !IsWindow(window); })) << press.what << ": it stayed";
            ASSERT_FALSE(lostTo.empty()) << press.what;
            for (HWND to : lostTo) {
                EXPECT_EQ(to, press.x < 500 ? owner.GetHWND() : nullptr) << press.what;
            }
        }
        if (press.ownerPressed) {
            // The press on the owner is the owner's too: its button is clicked.
            const POINT at{press.x - 100, press.y - 100};
            EXPECT_TRUE(LoopUntil([&] { return ownerPresses.size() >= 2; }))
                << press.what << ": the owner was told of " << ownerPresses.size()
                << " of the press and release";
            for (const auto& [message, point] : ownerPresses) {
                EXPECT_TRUE(point.x == at.x && point.y == at.y)
                    << press.what << ": " << (message == WM_LBUTTONDOWN ? "pressed" : "let go") << " at "
                    << point.x << "," << point.y;
            }
        }
        EXPECT_TRUE(LoopUntil([&] { return !IsWindow(window); })) << press.what;
        // A press handed on reaches the owner before the pop-up is told to go.
        if (!press.ownerPressed) {
            EXPECT_TRUE(ownerPresses.empty()) << press.what << ": the owner was pressed";
        }
    }
    owner.Close();
    duitest::Pump();
}

// While a pop-up holds the pointer, the desktop reports moves over the program's other windows to it: each
// move a window is told of is at the pointer's place in that window's own coordinates, whichever window it
// is, so that a pop-up can tell whether the pointer left it.
TEST_F(DisplayTest, APopupHoldingThePointerIsToldOfMovesInItsOwnCoordinates) {
    // A move a window was told of, as a point of the desktop.
    struct Move {
        HWND window;
        POINT at;
    };
    std::vector<Move> moves;
    std::vector<HWND> left;
    const auto record = [&moves, &left](HWND window, LPARAM lParam) {
        POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // A move to (-1, -1) tells that the pointer left the window, not where it went.
        if (at.x == -1 && at.y == -1) {
            left.push_back(window);
            return;
        }
        ClientToScreen(window, &at);
        moves.push_back({window, at});
    };
    RecordingWindow owner(L"SkinXml/Test/Panel.xml");
    owner.onMessage = [&](UINT message, WPARAM, LPARAM lParam, BOOL&) -> LRESULT {
        if (message == WM_MOUSEMOVE) {
            record(owner.GetHWND(), lParam);
        }
        return 0;
    };
    ASSERT_NE(owner.Create(nullptr, L"Pointer owner", WS_POPUP | WS_VISIBLE, 0), nullptr);
    MoveWindow(owner.GetHWND(), 100, 100, 320, 200, TRUE);
    ASSERT_TRUE(LoopUntil([&] { return OnScreen("Pointer owner"); }));
    RecordingWindow balloon(L"SkinXml/Test/Fields.xml");
    balloon.onMessage = [&](UINT message, WPARAM, LPARAM lParam, BOOL&) -> LRESULT {
        if (message == WM_MOUSEMOVE) {
            record(balloon.GetHWND(), lParam);
        }
        return 0;
    };
    // The pointer opens the pop-up from its owner (as hovering a button does), and is there as it opens.
    ASSERT_TRUE(xvfb.Pointer({"mousemove", "130", "130"}));
    ASSERT_TRUE(LoopUntil([&] { return !moves.empty(); })) << "the owner was not told of the pointer";
    const HWND window = balloon.Create(owner.GetHWND(), L"Pointer balloon", WS_POPUP, WS_EX_WINDOWEDGE);
    ASSERT_NE(window, nullptr);
    MoveWindow(window, 800, 300, 320, 140, TRUE);
    balloon.ShowWindow(true, true);
    DismissOnOutsidePress(window);
    ASSERT_TRUE(LoopUntil([&] { return OnScreen("Pointer balloon"); }));
    // The pointer rested on the owner while the pop-up opened away from it: the owner was not told that it
    // left, which it learns by the next move of the pointer on it.
    ASSERT_TRUE(xvfb.Pointer({"mousemove", "140", "140"}));
    EXPECT_TRUE(LoopUntil([&] {
        return std::any_of(moves.begin(), moves.end(), [](const Move& move) { return move.at.x == 140; });
    })) << "the owner was not told of the move";
    EXPECT_TRUE(left.empty()) << "the pointer rested on the owner, which was told that the pointer left it";
    struct Place {
        const char* what;
        POINT at;
    };
    const Place places[] = {
        {"on the pop-up", {820, 320}},
        {"on its owner", {150, 160}},
        {"on its owner, right of its title", {400, 110}},
        {"outside the program, left of the pop-up", {600, 350}},
        {"outside the program, under the pop-up", {900, 600}},
        {"on the pop-up again", {1000, 400}},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.what);
        moves.clear();
        ASSERT_TRUE(xvfb.Pointer({"mousemove", std::to_string(place.at.x), std::to_string(place.at.y)}));
        const auto there = [&] {
            return std::any_of(moves.begin(), moves.end(), [&](const Move& move) {
                return move.at.x == place.at.x && move.at.y == place.at.y;
            });
        };
        EXPECT_TRUE(LoopUntil(there)) << "no window was told of the move";
        for (const Move& move : moves) {
            EXPECT_TRUE(move.at.x == place.at.x && move.at.y == place.at.y)
                << (move.window == window ? "the pop-up" : "the owner") << " was told the pointer is at "
                << move.at.x << "," << move.at.y << " of the desktop, not " << place.at.x << ","
                << place.at.y;
        }
    }
    balloon.Close();
    owner.Close();
    duitest::Pump();
}

// Whatever the toolkit does to an owner (maximise, restore, minimise and restore, hide and show, move,
// bring to the front), the windows it owns stay above it in the X server's stacking order, as the screen
// shows them. A desktop without a window manager stacks a window mapped or shown again over every other.
TEST_F(DisplayTest, OwnedWindowsStayAboveTheirOwnerWhateverHappensToIt) {
    using Step = std::function<void(HWND)>;
    struct Case {
        const char* change;
        std::vector<Step> steps;  // each reaches the desktop before the next
    };
    const Step maximise = [](HWND owner) { ShowWindow(owner, SW_MAXIMIZE); };
    const Step restore = [](HWND owner) { ShowWindow(owner, SW_RESTORE); };
    const std::vector<Case> cases{
        {"maximised", {maximise}},
        {"maximised, then restored", {maximise, restore}},
        {"minimised, then restored", {[](HWND owner) { ShowWindow(owner, SW_MINIMIZE); }, restore}},
        {"hidden, then shown",
         {[](HWND owner) { ShowWindow(owner, SW_HIDE); }, [](HWND owner) { ShowWindow(owner, SW_SHOW); }}},
        {"moved and sized", {[](HWND owner) { MoveWindow(owner, 60, 80, 500, 300, TRUE); }}},
        {"brought to the front", {[](HWND owner) {
             ShowWindow(owner, SW_SHOWNORMAL);
             SetWindowPos(owner, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
             SetWindowPos(owner, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
             SetForegroundWindow(owner);
         }}},
    };
    // The titles of the desktop's top-level windows, from the bottom of the stack to its top.
    const auto stack = [&] {
        std::string tree;
        std::vector<std::string> titles;
        if (!xvfb.Read({"xwininfo", "-root", "-children"}, &tree)) {
            return titles;
        }
        std::istringstream lines(tree);
        for (std::string line; std::getline(lines, line);) {
            const size_t open = line.find('"');
            const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
            if (close != std::string::npos && line.find("0x") < open) {
                titles.push_back(line.substr(open + 1, close - open - 1));
            }
        }
        // xwininfo lists the top of the stack first.
        std::reverse(titles.begin(), titles.end());
        return titles;
    };
    const auto above = [&](const std::string& upper, const std::string& lower, std::string* seen) {
        const std::vector<std::string> titles = stack();
        seen->clear();
        for (const auto& title : titles) {
            *seen += "\"" + title + "\" ";
        }
        const auto up = std::find(titles.begin(), titles.end(), upper);
        const auto low = std::find(titles.begin(), titles.end(), lower);
        return up != titles.end() && low != titles.end() && up > low;
    };
    // A window of its own moved to a new place: once the desktop shows it there, it has taken every
    // request the toolkit made before (one connection's requests are served in order).
    RecordingWindow marker(L"SkinXml/Test/Panel.xml");
    ASSERT_NE(marker.Create(nullptr, L"Stacked marker", WS_POPUP | WS_VISIBLE, 0), nullptr);
    int markerX = 900;
    const auto settle = [&] {
        duitest::Pump();
        markerX += 3;
        MoveWindow(marker.GetHWND(), markerX, 600, 60, 40, TRUE);
        const std::string wanted = "Position: " + std::to_string(markerX) + ",600";
        std::string geometry;
        return LoopUntil([&] {
            return xvfb.Read({"xdotool", "search", "--name", "^Stacked marker$", "getwindowgeometry"},
                             &geometry) &&
                   geometry.find(wanted) != std::string::npos;
        });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        RecordingWindow owner(L"SkinXml/Test/Panel.xml");
        ASSERT_NE(owner.Create(nullptr, L"Stacked owner", WS_POPUP | WS_VISIBLE | WS_MAXIMIZEBOX, 0),
                  nullptr);
        MoveWindow(owner.GetHWND(), 100, 100, 320, 200, TRUE);
        RecordingWindow box(L"SkinXml/Test/Panel.xml");
        ASSERT_NE(box.Create(owner.GetHWND(), L"Stacked box", WS_POPUP | WS_VISIBLE, 0), nullptr);
        MoveWindow(box.GetHWND(), 150, 150, 320, 200, TRUE);
        RecordingWindow boxOfBox(L"SkinXml/Test/Panel.xml");
        ASSERT_NE(boxOfBox.Create(box.GetHWND(), L"Stacked box of box", WS_POPUP | WS_VISIBLE, 0), nullptr);
        MoveWindow(boxOfBox.GetHWND(), 200, 200, 320, 200, TRUE);
        ASSERT_TRUE(settle());
        std::string seen;
        ASSERT_TRUE(above("Stacked box", "Stacked owner", &seen)) << seen;

        for (const Step& step : c.steps) {
            step(owner.GetHWND());
            ASSERT_TRUE(settle()) << "the desktop did not follow";
        }
        EXPECT_TRUE(above("Stacked box", "Stacked owner", &seen)) << "bottom to top: " << seen;
        EXPECT_TRUE(above("Stacked box of box", "Stacked box", &seen)) << "bottom to top: " << seen;
        boxOfBox.Close();
        box.Close();
        owner.Close();
        duitest::Pump();
    }
    marker.Close();
    duitest::Pump();
}

// A person's double-click on the bare caption of a window that can be maximised maximises it, and a second
// one restores it; a press and a move with the button held there moves the window.
TEST_F(DisplayTest, TheCaptionMaximisesAndRestoresOnADoubleClickAndMovesTheWindowOnADrag) {
    RecordingWindow window(L"SkinXml/Test/Panel.xml");
    ASSERT_NE(window.Create(nullptr, L"Zooming panel", WS_POPUP | WS_VISIBLE | WS_MAXIMIZEBOX, 0), nullptr);
    MoveWindow(window.GetHWND(), 200, 150, 320, 200, TRUE);
    ASSERT_TRUE(LoopUntil([&] { return OnScreen("Zooming panel"); }));
    // The caption's inset above the title: no control takes presses there.
    ASSERT_TRUE(
        xvfb.Run({"xdotool", "mousemove", "360", "154", "click", "--repeat", "2", "--delay", "80", "1"}));
    EXPECT_TRUE(LoopUntil([&] { return IsZoomed(window.GetHWND()) != FALSE; })) << "not maximised";
    RECT rc{};
    GetWindowRect(window.GetHWND(), &rc);
    // The next presses go where the desktop shows the window by then.
    const auto shownAt = [&](const RECT& want) {
        std::string geometry;
        return LoopUntil([&] {
            return xvfb.Read({"xdotool", "search", "--name", "^Zooming panel$", "getwindowgeometry"},
                             &geometry) &&
                   geometry.find("Position: " + std::to_string(want.left) + "," + std::to_string(want.top)) !=
                       std::string::npos &&
                   geometry.find("Geometry: " + std::to_string(want.right - want.left) + "x" +
                                 std::to_string(want.bottom - want.top)) != std::string::npos;
        });
    };
    ASSERT_TRUE(shownAt(rc));
    // Elsewhere on the caption: at the same place, soon after, the presses would count as a triple-click.
    ASSERT_TRUE(xvfb.Run({"xdotool", "mousemove", std::to_string(rc.left + 250), std::to_string(rc.top + 4),
                          "click", "--repeat", "2", "--delay", "80", "1"}));
    EXPECT_TRUE(LoopUntil([&] { return IsZoomed(window.GetHWND()) == FALSE; })) << "not restored";

    // A press on the caption and a move with the button held moves the window by as much.
    GetWindowRect(window.GetHWND(), &rc);
    ASSERT_TRUE(shownAt(rc));
    const RECT before = rc;
    // One step at a time, each waited for, as a hand moves: the desktop takes over the move on the way.
    ASSERT_TRUE(xvfb.Run({"xdotool", "mousemove", std::to_string(rc.left + 100), std::to_string(rc.top + 4),
                          "mousedown", "1"}));
    for (int step = 1; step <= 3; ++step) {
        ASSERT_TRUE(xvfb.Run({"xdotool", "mousemove", std::to_string(rc.left + 100 + 20 * step),
                              std::to_string(rc.top + 4 + 10 * step)}));
        if (step == 1) {
            // The window saw the first step (the desktop holds the pointer for the move after it).
            ASSERT_TRUE(LoopUntil([&] {
                POINT pointer{};
                GetCursorPos(&pointer);
                return pointer.x == rc.left + 120;
            }));
        }
    }
    ASSERT_TRUE(xvfb.Run({"xdotool", "mouseup", "1"}));
    EXPECT_TRUE(LoopUntil([&] {
        GetWindowRect(window.GetHWND(), &rc);
        return rc.left == before.left + 60 && rc.top == before.top + 30;
    })) << "dragged from "
        << before.left << "," << before.top << " to " << rc.left << "," << rc.top;
    window.Close();
    duitest::Pump();
}

// A menu opens where the pointer is: the program reads the pointer's place on the desktop.
TEST_F(DisplayTest, ThePointerPositionFollowsTheRealPointer) {
    RecordingWindow window(L"SkinXml/Test/Panel.xml");
    ASSERT_NE(window.Create(nullptr, L"Pointer panel", WS_POPUP | WS_VISIBLE, 0), nullptr);
    MoveWindow(window.GetHWND(), 300, 200, 320, 200, TRUE);
    ASSERT_TRUE(LoopUntil([&] { return OnScreen("Pointer panel"); }));
    for (const POINT target : {POINT{420, 260}, POINT{333, 377}}) {
        ASSERT_TRUE(xvfb.Run({"xdotool", "mousemove", std::to_string(target.x), std::to_string(target.y)}));
        POINT seen{};
        const bool met = LoopUntil([&] {
            GetCursorPos(&seen);
            return seen.x == target.x && seen.y == target.y;
        });
        EXPECT_TRUE(met) << "wanted " << target.x << "," << target.y << ", saw " << seen.x << "," << seen.y;
    }
    window.Close();
    duitest::Pump();
}

// The pointer reaching a window in one jump is a move there, and the window it jumped from is told that it
// left, whether it jumps between two windows or between a window's picture and a page shown in it.
TEST_F(DisplayTest, APointerJumpingOntoAWindowIsAMoveThereAndTheWindowItLeftIsToldSo) {
    // What a window was told of: its moves as points of the desktop, and whether the pointer left it.
    struct Told {
        std::vector<POINT> moves;
        bool left = false;
    };
    std::map<HWND, Told> told;
    const auto recorder = [&told](RecordingWindow& window) {
        return [&told, &window](UINT message, WPARAM, LPARAM lParam, BOOL&) -> LRESULT {
            if (message == WM_MOUSEMOVE) {
                POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                if (at.x == -1 && at.y == -1) {
                    told[window.GetHWND()].left = true;
                } else {
                    ClientToScreen(window.GetHWND(), &at);
                    told[window.GetHWND()].moves.push_back(at);
                }
            }
            return 0;
        };
    };
    RecordingWindow target(L"SkinXml/Test/Panel.xml");
    target.onMessage = recorder(target);
    ASSERT_NE(target.Create(nullptr, L"Jump target", WS_POPUP | WS_VISIBLE, 0), nullptr);
    MoveWindow(target.GetHWND(), 100, 100, 320, 200, TRUE);
    RecordingWindow other(L"SkinXml/Test/Panel.xml");
    other.onMessage = recorder(other);
    ASSERT_NE(other.Create(nullptr, L"Jump other", WS_POPUP | WS_VISIBLE, 0), nullptr);
    MoveWindow(other.GetHWND(), 700, 100, 320, 200, TRUE);
    ASSERT_TRUE(LoopUntil([&] { return OnScreen("Jump target") && OnScreen("Jump other"); }));
    // A page shown in the target's right half (desktop 260,100 to 420,300), in a desktop window of its own as
    // a web view's is.
    GtkWidget* layer = Display::ChildLayer(target.GetHWND());
    ASSERT_NE(layer, nullptr);
    GtkWidget* page = gtk_event_box_new();
    gtk_widget_add_events(page, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    gtk_widget_set_size_request(page, 160, 200);
    gtk_fixed_put(GTK_FIXED(layer), page, 160, 0);
    gtk_widget_show(page);
    gtk_widget_realize(page);
    ASSERT_TRUE(gdk_window_ensure_native(gtk_widget_get_window(page)));
    bool onPage = false;
    const auto crossed = +[](GtkWidget*, GdkEventCrossing* event, gpointer data) -> gboolean {
        *static_cast<bool*>(data) = event->type == GDK_ENTER_NOTIFY;
        return FALSE;
    };
    g_signal_connect(page, "enter-notify-event", G_CALLBACK(crossed), &onPage);
    g_signal_connect(page, "leave-notify-event", G_CALLBACK(crossed), &onPage);

    const auto movedTo = [&](HWND window, POINT at) {
        const std::vector<POINT>& moves = told[window].moves;
        return std::any_of(moves.begin(), moves.end(),
                           [&](POINT move) { return move.x == at.x && move.y == at.y; });
    };
    const auto describe = [&](HWND window) {
        std::ostringstream text;
        text << (window == target.GetHWND() ? "the target" : "the other window") << " was told of moves to";
        for (const POINT at : told[window].moves) {
            text << " " << at.x << "," << at.y;
        }
        text << (told[window].left ? ", and that the pointer left" : ", and not that the pointer left");
        return text.str();
    };
    // Where a jump starts and ends: on a window (its picture) or on the page.
    struct Place {
        HWND window;  // null: on the page
        POINT at;
    };
    struct Jump {
        const char* what;
        Place start;
        Place end;
    };
    const HWND onTarget = target.GetHWND();
    const HWND onOther = other.GetHWND();
    const Jump jumps[] = {
        {"from another window", {onOther, {800, 200}}, {onTarget, {150, 160}}},
        {"to another window", {onTarget, {200, 150}}, {onOther, {850, 220}}},
        {"from the page shown in the window", {nullptr, {350, 250}}, {onTarget, {160, 170}}},
        {"onto the page shown in the window", {onTarget, {170, 180}}, {nullptr, {360, 260}}},
    };
    const auto pointTo = [&](POINT at) {
        return xvfb.Pointer({"mousemove", std::to_string(at.x), std::to_string(at.y)});
    };
    const auto arrived = [&](const Place& place) {
        return place.window ? movedTo(place.window, place.at) : onPage;
    };
    // The window left told that the pointer left it, and the window reached of a move where it came in.
    const auto toldOfTheCrossing = [&](HWND left, const Place& end) {
        const bool seen = LoopUntil([&] {
            return (!left || told[left].left) && (end.window ? movedTo(end.window, end.at) : onPage);
        });
        EXPECT_TRUE(seen) << (left ? describe(left) : "") << (left && end.window ? "; " : "")
                          << (end.window ? describe(end.window) : "");
    };
    for (const Jump& jump : jumps) {
        SCOPED_TRACE(jump.what);
        ASSERT_TRUE(pointTo(jump.start.at));
        ASSERT_TRUE(LoopUntil([&] { return arrived(jump.start); }))
            << "the pointer did not reach where the jump starts";
        told.clear();
        ASSERT_TRUE(pointTo(jump.end.at));
        toldOfTheCrossing(jump.start.window, jump.end);
    }
    // A pop-up holding the pointer (a balloon opened by a hover) is told of its moves meanwhile; once it
    // goes, the window under the pointer is told where the pointer is, and the window it left while the
    // pop-up held it that it left.
    struct Held {
        const char* what;
        Place before;  // where the pointer was when the pop-up opened
        Place after;   // where it went while the pop-up held it
    };
    const Held helds[] = {
        {"onto the page", {onTarget, {175, 185}}, {nullptr, {365, 265}}},
        {"onto another window", {onTarget, {185, 195}}, {onOther, {860, 230}}},
        {"from the page onto the picture", {nullptr, {355, 255}}, {onTarget, {165, 175}}},
    };
    for (const Held& held : helds) {
        SCOPED_TRACE(held.what);
        ASSERT_TRUE(pointTo(held.before.at));
        ASSERT_TRUE(LoopUntil([&] { return arrived(held.before); }))
            << "the pointer did not reach where it rests as the pop-up opens";
        RecordingWindow balloon(L"SkinXml/Test/Fields.xml");
        ASSERT_NE(balloon.Create(onTarget, L"Jump balloon", WS_POPUP, WS_EX_WINDOWEDGE), nullptr);
        MoveWindow(balloon.GetHWND(), 800, 450, 320, 140, TRUE);
        balloon.ShowWindow(true, true);
        DismissOnOutsidePress(balloon.GetHWND());
        ASSERT_TRUE(LoopUntil([&] { return OnScreen("Jump balloon"); }));
        ASSERT_TRUE(pointTo(held.after.at));
        POINT seen{};
        ASSERT_TRUE(LoopUntil([&] {
            GetCursorPos(&seen);
            return seen.x == held.after.at.x && seen.y == held.after.at.y;
        })) << "the pop-up was not told of the move; the pointer is at "
            << seen.x << "," << seen.y;
        told.clear();
        balloon.Close();
        toldOfTheCrossing(held.before.window != held.after.window ? held.before.window : nullptr, held.after);
    }

    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    // Tells `window` that the pointer came in at `inWindow`, `onDesktop` on the desktop.
    const auto putEnter = [&](GdkWindow* window, POINT inWindow, POINT onDesktop) {
        GdkEvent* crossing = gdk_event_new(GDK_ENTER_NOTIFY);
        crossing->crossing.window = GDK_WINDOW(g_object_ref(window));
        crossing->crossing.time = GDK_CURRENT_TIME;
        crossing->crossing.x = inWindow.x;
        crossing->crossing.y = inWindow.y;
        crossing->crossing.x_root = onDesktop.x;
        crossing->crossing.y_root = onDesktop.y;
        crossing->crossing.mode = GDK_CROSSING_NORMAL;
        crossing->crossing.detail = GDK_NOTIFY_NONLINEAR;
        gdk_event_set_device(crossing, pointer);
        gdk_display_put_event(display, crossing);
        gdk_event_free(crossing);
    };
    // A crossing the desktop makes up while a pop-up holds the pointer may be handed to the pop-up with its
    // place reckoned from another window: here the pointer rests on the target at 165,175 (65,75 in it) and
    // the pop-up is told of a crossing at its own 65,75. The pointer is where the desktop's pointer is.
    {
        ASSERT_TRUE(pointTo(POINT{165, 175}));
        ASSERT_TRUE(LoopUntil([&] { return movedTo(onTarget, POINT{165, 175}); }));
        RecordingWindow balloon(L"SkinXml/Test/Fields.xml");
        balloon.onMessage = recorder(balloon);
        ASSERT_NE(balloon.Create(onTarget, L"Misplaced balloon", WS_POPUP, WS_EX_WINDOWEDGE), nullptr);
        MoveWindow(balloon.GetHWND(), 800, 450, 320, 140, TRUE);
        balloon.ShowWindow(true, true);
        DismissOnOutsidePress(balloon.GetHWND());
        ASSERT_TRUE(LoopUntil([&] {
            return OnScreen("Misplaced balloon") && gdk_display_device_is_grabbed(display, pointer);
        })) << "the pop-up did not take hold of the pointer";
        GtkWidget* overlay = gtk_widget_get_parent(Display::ChildLayer(balloon.GetHWND()));
        GdkWindow* balloonPicture = gtk_widget_get_window(gtk_bin_get_child(GTK_BIN(overlay)));
        told.clear();
        putEnter(balloonPicture, POINT{65, 75}, POINT{865, 525});
        const HWND onBalloon = balloon.GetHWND();
        ASSERT_TRUE(LoopUntil([&] { return !told[onBalloon].moves.empty(); }))
            << "the pop-up was not told of the crossing";
        POINT seen{};
        GetCursorPos(&seen);
        EXPECT_EQ(seen.x, 165) << "the pointer is taken to be at " << seen.x << "," << seen.y;
        EXPECT_EQ(seen.y, 175) << "the pointer is taken to be at " << seen.x << "," << seen.y;
        const POINT told0 = told[onBalloon].moves.front();
        EXPECT_TRUE(told0.x == 165 && told0.y == 175)
            << "the pop-up was told of a move to " << told0.x << "," << told0.y;
        balloon.Close();
        ASSERT_TRUE(LoopUntil([&] { return !OnScreen("Misplaced balloon"); }));
    }

    // Coming from a web view, the desktop tells only of the crossing, at the place where the pointer came in.
    ASSERT_TRUE(xvfb.Pointer({"mousemove", "180", "190"}));
    ASSERT_TRUE(LoopUntil([&] { return movedTo(onTarget, POINT{180, 190}); }));
    GdkWindow* picture = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(xvfb.Pointer({"mousemove", "800", "200"}));
    ASSERT_TRUE(LoopUntil([&] { return told[onTarget].left; }));
    told.clear();
    gint originX = 0;
    gint originY = 0;
    gdk_window_get_origin(picture, &originX, &originY);
    putEnter(picture, POINT{190 - originX, 200 - originY}, POINT{190, 200});
    EXPECT_TRUE(LoopUntil([&] { return movedTo(onTarget, POINT{190, 200}); })) << describe(onTarget);

    other.Close();
    target.Close();
    duitest::Pump();
}

TEST_F(DisplayTest, AModalLoopKeepsItsOwnerFromThePointer) {
    skin.Write("SkinXml/Test/Dialog.xml", R"(<Window size="200,120">
      <VerticalLayout bkcolor="#FF303030"><Button name="closebtn" height="40" text="Close"/></VerticalLayout></Window>)");
    RecordingWindow owner(L"SkinXml/Test/Panel.xml");
    ASSERT_NE(owner.Create(nullptr, L"Owner panel", WS_POPUP | WS_VISIBLE, 0), nullptr);
    MoveWindow(owner.GetHWND(), 100, 100, 320, 200, TRUE);
    RecordingWindow dialog(L"SkinXml/Test/Dialog.xml");
    ASSERT_NE(dialog.Create(owner.GetHWND(), L"Modal dialog", WS_POPUP, 0), nullptr);
    MoveWindow(dialog.GetHWND(), 700, 100, 200, 120, TRUE);
    const RECT ok = owner.Find<CControlUI>(L"ok")->GetPos();

    // A person clicks the owner's button while the dialog is up, then the dialog's close button: the
    // desktop delivers the clicks in that order, and the owner takes none while the loop runs.
    std::thread person([&] {
        while (!OnScreen("Modal dialog")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        xvfb.Run({"xdotool", "mousemove", std::to_string(100 + ok.left + 5), std::to_string(100 + ok.top + 5),
                  "click", "1", "mousemove", "710", "110", "click", "1"});
    });
    dialog.ShowModal();
    person.join();
    EXPECT_TRUE(owner.Senders(L"click").empty());
    EXPECT_EQ(dialog.Senders(L"click"), std::vector<std::wstring>{L"closebtn"});
    owner.Close();
    duitest::Pump();
}

// Escape on an open menu closes the menu and nothing else, wherever the pointer rests: on the button of the
// window that opened it (as after the click that opened it) or on the menu. The desktop may hand the key to
// the window under the pointer; that window hears only the keys pressed after the menu went.
TEST_F(DisplayTest, EscapeOnAnOpenMenuClosesOnlyTheMenu) {
    skin.Write("SkinXml/Test/Menu.xml", R"(<Window size="160,90">
      <Menu name="menu" bkcolor="#FF232323">
        <MenuElement name="itemA" height="30"><Label name="menulb" text="A"/></MenuElement>
        <MenuElement name="itemB" height="30"><Label name="menulb" text="B"/></MenuElement>
      </Menu></Window>)");
    RecordingWindow owner(L"SkinXml/Test/Panel.xml");
    std::vector<WPARAM> ownerKeys;
    owner.onMessage = [&](UINT message, WPARAM wParam, LPARAM, BOOL&) -> LRESULT {
        if (message == WM_KEYDOWN) {
            ownerKeys.push_back(wParam);
        }
        return 0;
    };
    ASSERT_NE(owner.Create(nullptr, L"Menu owner", WS_POPUP | WS_VISIBLE, 0), nullptr);
    MoveWindow(owner.GetHWND(), 100, 100, 320, 200, TRUE);
    ASSERT_TRUE(LoopUntil([&] { return OnScreen("Menu owner"); }));
    const RECT ok = owner.Find<CControlUI>(L"ok")->GetPos();
    // The menu hangs from the button's bottom right corner, as the main menu does.
    const POINT corner{100 + ok.right, 100 + ok.bottom};
    struct Rest {
        const char* what;
        POINT at;
    };
    const Rest rests[] = {
        {"on the button that opened it", {100 + ok.left + 5, 100 + ok.top + 5}},
        {"on the menu", {corner.x - 80, corner.y + 40}},
    };
    for (const Rest& rest : rests) {
        ASSERT_TRUE(xvfb.Pointer({"mousemove", std::to_string(rest.at.x), std::to_string(rest.at.y)}));
        ownerKeys.clear();
        auto* menu = new CMenuWnd();
        menu->Init(nullptr, L"SkinXml/Test/Menu.xml", corner, &owner.Manager(), nullptr,
                   eMenuAlignment_Right | eMenuAlignment_Top);
        const HWND window = menu->GetHWND();
        ASSERT_NE(window, nullptr) << rest.what;
        ASSERT_TRUE(LoopUntil([&] { return OnScreen("Menu"); })) << rest.what;
        ASSERT_TRUE(Keys({"Escape"})) << rest.what;
        EXPECT_TRUE(LoopUntil([&] { return !IsWindow(window); })) << rest.what << ": the menu stayed open";
        // A key pressed once the menu is gone reaches the window under the pointer; only then is it known
        // that no Escape is still on its way there.
        ASSERT_TRUE(
            xvfb.Pointer({"mousemove", std::to_string(100 + ok.left + 5), std::to_string(100 + ok.top + 5)}));
        ASSERT_TRUE(Keys({"F5"})) << rest.what;
        EXPECT_TRUE(LoopUntil([&] { return !ownerKeys.empty() && ownerKeys.back() == VK_F5; }))
            << rest.what << ": the key after the menu did not reach its owner";
        EXPECT_EQ(std::count(ownerKeys.begin(), ownerKeys.end(), static_cast<WPARAM>(VK_ESCAPE)), 0)
            << rest.what << ": the menu's Escape reached the window under it too";
        if (IsWindow(window)) {
            DestroyWindow(window);
        }
    }
    owner.Close();
    duitest::Pump();
}

// A window with a region (a note with a pointer below it) is that shape on the desktop: outside it the
// window behind shows and takes the pointer's presses; without the region it is whole again.
TEST_F(DisplayTest, AWindowRegionShapesTheDesktopWindowForDrawingAndThePointer) {
    WriteRegionSkins();
    RecordingWindow behind(L"SkinXml/Test/Behind.xml");
    RecordingWindow shaped(L"SkinXml/Test/Shaped.xml");
    PlaceRegionWindows(behind, shaped);
    if (HasFatalFailure()) {
        return;
    }
    const POINT note[] = {{0, 0}, {200, 0}, {200, 100}, {120, 100}, {100, 140}, {80, 100}, {0, 100}};
    ASSERT_NE(SetWindowRgn(shaped.GetHWND(), CreatePolygonRgn(note, 7, WINDING), TRUE), 0);
    shaped.ShowWindow(true, false);
    ASSERT_TRUE(LoopUntil([&] { return OnScreen("Shaped panel"); }));

    constexpr uint32_t kRed = 0xFFE02020;
    constexpr uint32_t kBlue = 0xFF2040C0;
    struct Place {
        const char* what;
        int x;
        int y;
        bool inside;
    };
    const Place places[] = {
        {"the note", 60, 50, true},
        {"the pointer's tip", 100, 130, true},
        {"below the note, left of the pointer", 20, 120, false},
        {"below the note, right of the pointer", 180, 120, false},
    };
    // What the screen shows at a window point, once the desktop has drawn what is wanted there.
    const auto seen = [&](const Place& place, uint32_t wanted) {
        const std::string png = skin.Path() + "/screen.png";
        uint32_t colour = 0;
        LoopUntil([&] {
            colour = xvfb.Capture(100, 100, 200, 140, png)
                         ? testsupport::PixelAt(testsupport::ReadBytes(png), place.x, place.y)
                         : 0;
            return colour == wanted;
        });
        return colour;
    };
    const auto clicks = [](const RecordingWindow& window, const wchar_t* button) {
        size_t count = 0;
        for (const auto& notice : window.notices) {
            count += notice.type == L"click" && notice.sender == button ? 1 : 0;
        }
        return count;
    };
    for (const Place& place : places) {
        const uint32_t wanted = place.inside ? kRed : kBlue;
        EXPECT_EQ(seen(place, wanted), wanted) << place.what;
    }
    // Without its region the window is whole again; a new region shapes it at once.
    ASSERT_NE(SetWindowRgn(shaped.GetHWND(), nullptr, TRUE), 0);
    EXPECT_EQ(seen(places[2], kRed), kRed) << "the window stayed shaped";
    ASSERT_NE(SetWindowRgn(shaped.GetHWND(), CreatePolygonRgn(note, 7, WINDING), TRUE), 0);
    EXPECT_EQ(seen(places[2], kBlue), kBlue) << "the window was not shaped again";

    // Presses inside reach the shaped window, presses outside the window behind.
    for (const Place& place : places) {
        const RecordingWindow& target = place.inside ? shaped : behind;
        const wchar_t* button = place.inside ? L"shaped" : L"behind";
        const size_t before = clicks(target, button);
        ASSERT_TRUE(xvfb.Pointer(
            {"mousemove", std::to_string(100 + place.x), std::to_string(100 + place.y), "click", "1"}));
        EXPECT_TRUE(LoopUntil([&] { return clicks(target, button) > before; }))
            << place.what << ": the press went elsewhere";
    }
    EXPECT_EQ(clicks(behind, L"behind"), 2u);
    EXPECT_EQ(clicks(shaped, L"shaped"), 2u);
    shaped.Close();
    behind.Close();
    duitest::Pump();
}

// A region given to a window already on the desktop, or changed there, shapes it at once, also when it only
// takes area away: then nothing of the window has to be drawn anew, and the desktop still has to drop the
// part outside it, for drawing and for the pointer.
TEST_F(DisplayTest, ARegionChangedOnAShownWindowShapesItAtOnce) {
    WriteRegionSkins();
    RecordingWindow behind(L"SkinXml/Test/Behind.xml");
    RecordingWindow shaped(L"SkinXml/Test/Shaped.xml");
    PlaceRegionWindows(behind, shaped);
    if (HasFatalFailure()) {
        return;
    }
    shaped.ShowWindow(true, false);
    ASSERT_TRUE(LoopUntil([&] { return OnScreen("Shaped panel"); }));

    // Window points: in the note's body, below the note beside its pointer, and the pointer's tip.
    const POINT probes[] = {{60, 50}, {20, 120}, {100, 130}};
    // What the screen shows at the probes ("R" for the shaped window's red, "B" for the blue behind it),
    // once it shows `wanted` or the wait ends.
    const auto seen = [&](const std::string& wanted) {
        const std::string png = skin.Path() + "/screen.png";
        std::string colours;
        LoopUntil([&] {
            colours.clear();
            const std::string picture =
                xvfb.Capture(100, 100, 200, 140, png) ? testsupport::ReadBytes(png) : "";
            for (const POINT& probe : probes) {
                const uint32_t colour = testsupport::PixelAt(picture, probe.x, probe.y);
                colours += colour == 0xFFE02020 ? 'R' : colour == 0xFF2040C0 ? 'B' : '?';
            }
            return colours == wanted;
        });
        return colours;
    };
    ASSERT_EQ(seen("RRR"), "RRR") << "the window without a region is not whole on the screen";

    const POINT note[] = {{0, 0}, {200, 0}, {200, 100}, {120, 100}, {100, 140}, {80, 100}, {0, 100}};
    const POINT band[] = {{0, 0}, {200, 0}, {200, 100}, {0, 100}};
    struct Step {
        const char* what;
        const POINT* region;  // null: no region
        int count;
        const char* shown;  // at the probes
    };
    const Step steps[] = {
        {"a first region on the shown window", note, 7, "RBR"},
        {"a smaller region, without the pointer", band, 4, "RBB"},
        {"the larger region again", note, 7, "RBR"},
        {"no region", nullptr, 0, "RRR"},
    };
    for (const Step& step : steps) {
        ASSERT_NE(
            SetWindowRgn(shaped.GetHWND(),
                         step.region ? CreatePolygonRgn(step.region, step.count, WINDING) : nullptr, TRUE),
            0)
            << step.what;
        EXPECT_EQ(seen(step.shown), step.shown) << step.what << ": the screen at the body, below, the tip";
        if (step.shown[2] != 'B') {
            continue;
        }
        // Where the region took the window away, a press reaches the window behind. The pointer never
        // passes over the shaped window: its hover would draw it anew, which would hide a region the
        // desktop has not taken yet.
        const auto presses = [&] {
            const std::vector<std::wstring> clicked = behind.Senders(L"click");
            return std::count(clicked.begin(), clicked.end(), L"behind");
        };
        const auto before = presses();
        ASSERT_TRUE(xvfb.Pointer({"mousemove", std::to_string(100 + probes[2].x),
                                  std::to_string(100 + probes[2].y), "click", "1", "mousemove", "10", "10"}));
        EXPECT_TRUE(LoopUntil([&] { return presses() > before; }))
            << step.what << ": the press on the tip did not reach the window behind";
    }
    shaped.Close();
    behind.Close();
    duitest::Pump();
}

// A toolkit window that is a child of another (a tool bar in its owner's layout) is on the screen where the
// toolkit places it, drawing its own picture over its parent's, shown and hidden with it, and takes the real
// pointer's clicks; its parent's place around it still takes its own.
TEST_F(DisplayTest, AChildWindowShowsOverItsParentAndTakesThePointersClicks) {
    skin.Write("SkinXml/Test/Parent.xml", FilledSkin("parent", "#FF2040C0"));
    skin.Write("SkinXml/Test/Bar.xml", R"(<Window size="160,30"><HorizontalLayout>
  <Button name="sound" width="80" bkcolor="#FFE02020"/><Button name="full" bkcolor="#FF20C040"/>
</HorizontalLayout></Window>)");
    RecordingWindow parent(L"SkinXml/Test/Parent.xml");
    ASSERT_NE(parent.Create(nullptr, L"Bar parent", WS_POPUP | WS_VISIBLE, 0), nullptr);
    MoveWindow(parent.GetHWND(), 100, 100, 200, 140, TRUE);
    ASSERT_TRUE(LoopUntil([&] { return OnScreen("Bar parent"); }));
    RecordingWindow bar(L"SkinXml/Test/Bar.xml");
    ASSERT_NE(bar.Create(parent.GetHWND(), L"Bar", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0), nullptr);
    MoveWindow(bar.GetHWND(), 20, 40, 160, 30, TRUE);

    constexpr uint32_t kBlue = 0xFF2040C0;
    constexpr uint32_t kRed = 0xFFE02020;
    constexpr uint32_t kGreen = 0xFF20C040;
    // What the screen shows at a point of the parent, once the desktop has drawn what is wanted there.
    const auto seen = [&](int x, int y, uint32_t wanted) {
        const std::string png = skin.Path() + "/screen.png";
        uint32_t colour = 0;
        LoopUntil([&] {
            colour = xvfb.Capture(100, 100, 200, 140, png)
                         ? testsupport::PixelAt(testsupport::ReadBytes(png), x, y)
                         : 0;
            return colour == wanted;
        });
        return colour;
    };
    const auto clicks = [](const RecordingWindow& window, const wchar_t* button) {
        size_t count = 0;
        for (const auto& notice : window.notices) {
            count += notice.type == L"click" && notice.sender == button ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(seen(40, 50, kRed), kRed) << "the bar's first button is not on the screen";
    EXPECT_EQ(seen(140, 60, kGreen), kGreen) << "the bar's second button is not on the screen";
    EXPECT_EQ(seen(10, 10, kBlue), kBlue);

    struct Press {
        const char* what;
        int x;
        int y;
        const RecordingWindow* target;
        const wchar_t* button;
    };
    const Press presses[] = {
        {"the bar's first button", 40, 50, &bar, L"sound"},
        {"the bar's second button", 140, 60, &bar, L"full"},
        {"the parent beside the bar", 10, 120, &parent, L"parent"},
    };
    for (const Press& press : presses) {
        const size_t before = clicks(*press.target, press.button);
        ASSERT_TRUE(xvfb.Pointer(
            {"mousemove", std::to_string(100 + press.x), std::to_string(100 + press.y), "click", "1"}));
        EXPECT_TRUE(LoopUntil([&] { return clicks(*press.target, press.button) > before; }))
            << press.what << ": the press went elsewhere";
    }
    EXPECT_EQ(clicks(parent, L"parent"), 1u);

    // Moved, hidden and shown again by the toolkit, as its parent's layout does.
    MoveWindow(bar.GetHWND(), 20, 90, 160, 30, TRUE);
    EXPECT_EQ(seen(40, 100, kRed), kRed) << "the bar did not move";
    EXPECT_EQ(seen(40, 50, kBlue), kBlue) << "the bar stayed where it was";
    bar.ShowWindow(false, false);
    EXPECT_EQ(seen(40, 100, kBlue), kBlue) << "the bar stayed on the screen";
    bar.ShowWindow(true, false);
    EXPECT_EQ(seen(40, 100, kRed), kRed) << "the bar did not come back";
    // A change of its picture shows on the screen.
    bar.Find<CControlUI>(L"sound")->SetBkColor(0xFF2020E0);
    EXPECT_EQ(seen(40, 100, 0xFF2020E0), 0xFF2020E0u) << "the bar's new picture is not on the screen";

    // It goes with its parent.
    parent.Close();
    EXPECT_TRUE(LoopUntil([&] { return bar.finalCount == 1 && parent.finalCount == 1; }));
    EXPECT_FALSE(OnScreen("Bar parent"));
}

TEST_F(DisplayTest, APostFromAnotherThreadWakesTheDesktopsLoop) {
    RecordingWindow window(L"SkinXml/Test/Panel.xml");
    ASSERT_NE(window.Create(nullptr, L"Waiting panel", WS_POPUP | WS_VISIBLE, 0), nullptr);
    EXPECT_TRUE(LoopUntil([&] { return OnScreen("Waiting panel"); }));
    const DWORD self = GetCurrentThreadId();
    // The loop sleeps in GLib's poll with no timer at all; only the post can end the wait.
    std::thread poster([self] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        PostThreadMessageW(self, WM_USER + 7, 42, 0);
    });
    MSG msg{};
    ASSERT_GT(GetMessageW(&msg, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), 0, 0), 0);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 7));
    EXPECT_EQ(msg.wParam, 42u);
    poster.join();
    window.Close();
    duitest::Pump();
}

TEST_F(DisplayTest, TwentyWindowsOpenAndCloseCleanly) {
    std::vector<std::unique_ptr<RecordingWindow>> windows;
    for (int i = 0; i < 20; ++i) {
        windows.push_back(std::make_unique<RecordingWindow>(L"SkinXml/Test/Panel.xml"));
        ASSERT_NE(windows.back()->Create(nullptr, (L"Panel " + std::to_wstring(i)).c_str(),
                                         WS_POPUP | WS_VISIBLE, 0),
                  nullptr);
    }
    EXPECT_TRUE(LoopUntil([&] { return OnScreen("Panel 19"); }));
    // Hover and type on the desktop's windows as a person would, then close them all.
    ASSERT_TRUE(xvfb.Run({"xdotool", "mousemove", "960", "540"}));
    for (auto& window : windows) {
        ASSERT_TRUE(Automation::TypeText(window->GetHWND(), L"user", L"abc"));
        std::string png;
        EXPECT_TRUE(Automation::TakePicture(window->GetHWND(), &png));
        window->Close();
    }
    // The desktop takes the windows away as the loop goes on.
    EXPECT_TRUE(LoopUntil([&] {
        for (auto& window : windows) {
            if (window->finalCount == 0) {
                return false;
            }
        }
        return !OnScreen("Panel 0") && !OnScreen("Panel 19");
    }));
}

}  // namespace
