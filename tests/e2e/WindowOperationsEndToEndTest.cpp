// The main window's operations as a person does them, on an X server of the test's (1280 x 800) against the
// platform service: the keys a person presses on the desktop (xdotool), from the window and from a page that
// holds the keyboard, each running its operation once (Alt+Q minimises, F5 reloads, Ctrl+Tab goes to the
// next tab, F11 on a play page goes full screen and back to the placement it had); Ctrl+Alt+A, taken on the
// desktop, starting the screenshot program with the user's id; the exit box, whose choices are stored at
// once (cancel included), hiding the window in the notification area, whose icon brings it back; and the
// full-screen window and the exit box in another language; the play page's tool bar on the screen, across a
// person's clicks on the tabs, with its sound the page's own. The pictures stay in /tmp/vesk-e2e-*.png (the
// full-screen window also as the screen shows it).

#include <cairo.h>
#include <gtest/gtest.h>

#include <json/json.h>

#include <array>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/ClientEndToEnd.h"
#include "utilitylib/Logger.h"

namespace {

namespace fs = std::filesystem;
using e2e::Client;
using e2e::ClientFolder;
using e2e::Eventually;
using e2e::Json;

constexpr char kLogin[] = "CLoginWindow";
constexpr char kMain[] = "CMainWindow";
constexpr char kExitBox[] = "CExitMessageBox";
constexpr char kToolBar[] = "CToolBarWindow";
constexpr char kExitFullScreen[] = "CExitFullScreenWindow";
constexpr char kUid[] = "100001";
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
constexpr int kTrayIconId = 100;

using Rect = std::array<long, 4>;

// A window as the client's automation lists it.
struct WindowState {
    Rect rect{};
    bool visible = false;
    bool topmost = false;
    bool minimized = false;
    bool maximized = false;
};

std::string Describe(const std::optional<WindowState>& state) {
    if (!state) {
        return "no such window";
    }
    const Rect& r = state->rect;
    return "at " + std::to_string(r[0]) + "," + std::to_string(r[1]) + "," + std::to_string(r[2]) + "," +
           std::to_string(r[3]) + (state->visible ? " visible" : " hidden") +
           (state->topmost ? " topmost" : "") + (state->minimized ? " minimized" : "") +
           (state->maximized ? " maximized" : "");
}

// The pixels (colour only) in which two PNG pictures differ; -1 when one cannot be read or their sizes
// differ.
long Differences(const std::string& firstPng, const std::string& secondPng) {
    cairo_surface_t* first = cairo_image_surface_create_from_png(firstPng.c_str());
    cairo_surface_t* second = cairo_image_surface_create_from_png(secondPng.c_str());
    long differ = -1;
    if (cairo_surface_status(first) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_status(second) == CAIRO_STATUS_SUCCESS &&
        cairo_image_surface_get_width(first) == cairo_image_surface_get_width(second) &&
        cairo_image_surface_get_height(first) == cairo_image_surface_get_height(second)) {
        differ = 0;
        const auto pixel = [](cairo_surface_t* surface, int x, int y) {
            uint32_t value = 0;
            std::memcpy(
                &value,
                cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + x * 4,
                4);
            return value & 0xFFFFFF;
        };
        for (int y = 0; y < cairo_image_surface_get_height(first); ++y) {
            for (int x = 0; x < cairo_image_surface_get_width(first); ++x) {
                differ += pixel(first, x, y) != pixel(second, x, y) ? 1 : 0;
            }
        }
    }
    cairo_surface_destroy(first);
    cairo_surface_destroy(second);
    return differ;
}

// A visible control of a window as the dump shows it.
struct ControlState {
    std::string text;
    bool selected = false;
    Rect rect{};
};

class WindowOperationsEndToEndTest : public e2e::ClientTest {
protected:
    static void SetUpTestSuite() {
        StartDisplay(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight));
    }

    // The client in its own program folder (with the screenshot program's stand-in), in the language
    // `language` ("" for the client's own choice), logged in as the demo player with its main window shown.
    void StartClient(const std::string& language = "") {
        StartService("1.0.0", false);
        m_folder = std::make_unique<ClientFolder>(m_service->Port());
        // A copy: the stand-in writes its record beside its own file.
        fs::copy_file(fs::path(VESK_CLIENT).parent_path() / "ZorvCatchScreen",
                      m_folder->Path() / "ZorvCatchScreen");
        // The client's log at trace level tells each operation it ran.
        testsupport::WriteBytes(m_folder->Path() / kLogTraceMarkerName, "");
        if (!language.empty()) {
            testsupport::WriteBytes(m_folder->Path() / "ClientConfig.ini",
                                    "[CLIENT_CONFIG]\nLanguage=" + language + "\n");
        }
        m_client = std::make_unique<Client>(*m_folder, Display());
        ASSERT_TRUE(m_client->Started());
        ASSERT_TRUE(m_client->AwaitWindow(kLogin));
        ASSERT_FALSE(Ui({"settext", kLogin, "usernameedit", "demo@vesk.test"}).is_null());
        ASSERT_FALSE(Ui({"settext", kLogin, "passwordedit", "demo-pass-1"}).is_null());
        ASSERT_TRUE(m_client->Click(kLogin, "loginbtn"));
        ASSERT_TRUE(m_client->AwaitWindow(kMain)) << m_folder->Logs();
        // The window maximises itself a moment after it is shown, and the home tab's page loads.
        ASSERT_TRUE(Eventually([&] {
            const auto main = State(kMain);
            return main && main->maximized && HomePageLoaded();
        })) << Describe(State(kMain));
    }

    Json Ui(std::vector<std::string> arguments) { return e2e::Ui(m_client->Socket(), std::move(arguments)); }

    std::optional<WindowState> State(const char* window) {
        const Json listed = Ui({"list"});
        for (const Json& entry :
             listed.is_object() ? listed.value("windows", Json::array()) : Json::array()) {
            if (entry.value("class", "") == window) {
                WindowState state;
                for (size_t i = 0; i < 4; ++i) {
                    state.rect[i] = entry["rect"][i].get<long>();
                }
                state.visible = entry.value("visible", false);
                state.topmost = entry.value("topmost", false);
                state.minimized = entry.value("minimized", false);
                state.maximized = entry.value("maximized", false);
                return state;
            }
        }
        return std::nullopt;
    }

    std::optional<ControlState> Control(const char* window, const std::string& name) {
        for (const Json& entry : m_client->Controls(window)) {
            if (entry.value("name", "") == name) {
                ControlState state;
                state.text = entry.value("text", "");
                state.selected = entry.value("selected", 0) == 1;
                for (size_t i = 0; i < 4; ++i) {
                    state.rect[i] = entry["rect"][i].get<long>();
                }
                return state;
            }
        }
        return std::nullopt;
    }

    // The index of the selected tab of the tab strip; -1 when none is.
    int SelectedTab() {
        int index = 0;
        for (const Json& entry : m_client->Controls(kMain)) {
            if (entry.value("name", "") == "moption") {
                if (entry.value("selected", 0) == 1) {
                    return index;
                }
                ++index;
            }
        }
        return -1;
    }

    // The page the main window shows now: its address and place (client coordinates); nothing while none is
    // shown or it loads.
    std::optional<std::pair<std::string, Rect>> ShownPage() {
        const Json dump = Ui({"dump", kMain});
        for (const Json& page : dump.is_object() ? dump.value("pages", Json::array()) : Json::array()) {
            if (page.value("shown", false) && !page.value("loading", true)) {
                Rect rect{};
                for (size_t i = 0; i < 4; ++i) {
                    rect[i] = page["rect"][i].get<long>();
                }
                return std::make_pair(page.value("address", ""), rect);
            }
        }
        return std::nullopt;
    }

    bool HomePageLoaded() {
        const auto page = ShownPage();
        return page && page->first.rfind(m_service->BaseUrl(), 0) == 0;
    }

    // Runs a script in the home tab's page; its result as JSON text, or nothing.
    std::optional<std::string> Script(const std::string& script) {
        const Json answer = Ui({"script", kMain, "windowui", script});
        if (!answer.is_object()) {
            return std::nullopt;
        }
        return answer.value("result", "");
    }

    // A person's keys on the desktop ("F5", "ctrl+alt+a"), one after another.
    static bool Keys(std::vector<std::string> keys) {
        keys.insert(keys.begin(), {"xdotool", "key", "--delay", "40"});
        return Desktop().Run(keys);
    }

    // A shortcut pressed as a person does: the modifier held while the key goes down and up. (The window's
    // shortcuts run on a key's release, with the modifiers held then.)
    static bool Shortcut(const std::string& modifier, const std::string& key) {
        return Desktop().Run({"xdotool", "keydown", modifier, "key", key, "keyup", modifier});
    }

    // A person's click at a point of the screen.
    static bool ClickAt(long x, long y) {
        return Desktop().Run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    }

    // A person's click on a control of a window, where the window and the control are listed.
    bool ClickOn(const char* window, const std::string& control) {
        const auto listed = State(window);
        const auto pressed = Control(window, control);
        return listed && pressed &&
               ClickAt(listed->rect[0] + (pressed->rect[0] + pressed->rect[2]) / 2,
                       listed->rect[1] + (pressed->rect[1] + pressed->rect[3]) / 2);
    }

    // Whether the screen shows the window's picture where the window is listed, within twenty seconds (the
    // desktop draws what the client hands it a moment later); the pixels that differed last in *differ. The
    // picture and the screen stay in /tmp/vesk-e2e-NAME.png and /tmp/vesk-e2e-NAME-screen.png.
    bool ScreenShows(const char* window, const std::string& name, long* differ) {
        const std::string shot = "/tmp/vesk-e2e-" + name + ".png";
        const std::string screen = "/tmp/vesk-e2e-" + name + "-screen.png";
        *differ = -1;
        return Eventually(
            [&] {
                const auto listed = State(window);
                if (!listed || !m_client->Shot(window, shot)) {
                    return false;
                }
                const Rect& r = listed->rect;
                if (!Desktop().Capture(r[0], r[1], r[2] - r[0], r[3] - r[1], screen)) {
                    return false;
                }
                *differ = Differences(shot, screen);
                return *differ == 0;
            },
            std::chrono::seconds(20));
    }

    // A person's click on the tab at `index` of the strip (0 the home tab).
    bool ClickOnTab(int index) {
        const auto main = State(kMain);
        int seen = 0;
        for (const Json& entry : m_client->Controls(kMain)) {
            if (entry.value("name", "") == "moption" && seen++ == index) {
                const Json& r = entry["rect"];
                return main && ClickAt(main->rect[0] + (r[0].get<long>() + r[2].get<long>()) / 2,
                                       main->rect[1] + (r[1].get<long>() + r[3].get<long>()) / 2);
            }
        }
        return false;
    }

    // The engine's browser with that id as automation lists it: its address and whether the engine plays
    // none of its sound; nothing without such a browser.
    std::optional<std::pair<std::string, bool>> PageState(int id) {
        const Json listed = Ui({"browsers"});
        for (const Json& entry :
             listed.is_object() ? listed.value("browsers", Json::array()) : Json::array()) {
            if (entry.value("id", 0) == id) {
                return std::make_pair(entry.value("address", ""), entry.value("muted", false));
            }
        }
        return std::nullopt;
    }

    // The id of the browser showing an address that holds `path`; 0 for none.
    int BrowserShowing(const std::string& path) {
        const Json listed = Ui({"browsers"});
        for (const Json& entry :
             listed.is_object() ? listed.value("browsers", Json::array()) : Json::array()) {
            if (entry.value("address", "").find(path) != std::string::npos) {
                return entry.value("id", 0);
            }
        }
        return 0;
    }

    // The window takes the keyboard: a click on its caption beside the greeting, where nothing is pressed.
    void GiveKeyboardToWindow() {
        // A second click on the caption soon after the last would be a double click, which maximises.
        if (Script("document.hasFocus()") == "false") {
            return;
        }
        const auto main = State(kMain);
        const auto level = Control(kMain, "userlevel");
        ASSERT_TRUE(main && level) << Describe(main);
        // Right of the level button and well left of the caption's buttons.
        ASSERT_TRUE(ClickAt(main->rect[0] + level->rect[2] + 40,
                            main->rect[1] + (level->rect[1] + level->rect[3]) / 2));
        ASSERT_TRUE(Eventually([&] { return Script("document.hasFocus()") == "false"; }))
            << "the page kept the keyboard";
    }

    // The shown page takes the keyboard: a click in it.
    void GiveKeyboardToPage() {
        const auto main = State(kMain);
        const auto page = ShownPage();
        ASSERT_TRUE(main && page) << Describe(main);
        const Rect& r = page->second;
        ASSERT_TRUE(ClickAt(main->rect[0] + r[2] - 40, main->rect[1] + r[3] - 40));
        ASSERT_TRUE(Eventually([&] { return Script("document.hasFocus()") == "true"; }))
            << "the page did not take the keyboard";
    }

    // How many times the client ran the shortcut operation `name`.
    int OperationsRun(const std::string& name) {
        const std::string logs = m_folder->Logs();
        const std::string line = "main window: shortcut " + name + "\n";
        int count = 0;
        for (size_t at = logs.find(line); at != std::string::npos; at = logs.find(line, at + 1)) {
            ++count;
        }
        return count;
    }

    // The lines the screenshot program's stand-in wrote: one per start, its arguments as a JSON array.
    std::vector<std::string> ScreenshotStarts() {
        std::vector<std::string> lines;
        std::istringstream text(testsupport::ReadBytes(m_folder->Path() / "ZorvCatchScreen.log"));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    std::string Settings() {
        return testsupport::ReadBytes(m_folder->Path() / "Users" / kUid / "UserSetting.data");
    }
    // Whether the user's settings file stores `value` for the setting `name`.
    bool Stored(const std::string& name, const std::string& value) {
        return Settings().find("<" + name + " Value=\"" + value + "\"") != std::string::npos;
    }

    // F11 on the play page shown in the home tab: full screen over the whole screen, kept on top, without
    // the head; F11 again: the placement it had, the head back.
    void FullScreenAndBack(const std::string& from, const std::string& picture = "") {
        SCOPED_TRACE("F11 from " + from);
        const auto before = State(kMain);
        ASSERT_TRUE(before);
        ASSERT_TRUE(Keys({"F11"}));
        std::optional<WindowState> full;
        ASSERT_TRUE(Eventually([&] {
            full = State(kMain);
            return full && full->topmost;
        })) << Describe(full);
        // The window covers the screen, its frame (if any) just outside it on every side.
        const long fx = -full->rect[0];
        const long fy = -full->rect[1];
        EXPECT_GE(fx, 0);
        EXPECT_GE(fy, 0);
        EXPECT_EQ(full->rect, (Rect{-fx, -fy, kScreenWidth + fx, kScreenHeight + fy})) << Describe(full);
        EXPECT_FALSE(full->maximized);
        EXPECT_TRUE(Eventually([&] { return !Control(kMain, "windowhead"); })) << "the head is still shown";
        // The page fills the window down to its border, and has been laid out at that size.
        std::optional<std::pair<std::string, Rect>> page;
        std::optional<std::string> height;
        EXPECT_TRUE(Eventually([&] {
            page = ShownPage();
            height = page ? Script("window.innerHeight") : std::nullopt;
            return page && page->second[3] == full->rect[3] - full->rect[1] - 3 &&
                   height == std::to_string(page->second[3] - page->second[1]);
        })) << (page ? std::to_string(page->second[1]) + ".." + std::to_string(page->second[3]) : "no page")
            << ", page height " << height.value_or("-");
        if (!picture.empty()) {
            Keep(*m_client, kMain, picture);
            // And the screen as the person sees it.
            EXPECT_TRUE(Desktop().Capture(0, 0, kScreenWidth, kScreenHeight,
                                          "/tmp/vesk-e2e-" + picture + "-screen.png"));
        }
        ASSERT_TRUE(Keys({"F11"}));
        std::optional<WindowState> after;
        ASSERT_TRUE(Eventually([&] {
            after = State(kMain);
            return after && !after->topmost;
        })) << Describe(after);
        EXPECT_EQ(after->rect, before->rect) << Describe(after) << " after " << Describe(before);
        EXPECT_EQ(after->maximized, before->maximized);
        EXPECT_TRUE(Eventually([&] { return Control(kMain, "windowhead").has_value(); }))
            << "the head did not come back";
    }

    // The home tab's page goes to the game page of game 1001 (a play page of the site).
    void OpenPlayPage() {
        ASSERT_TRUE(Script("location.href = '/play/?game=1001'"));
        ASSERT_TRUE(Eventually([&] {
            const auto page = ShownPage();
            return page && page->first.find("/play/?game=1001") != std::string::npos;
        })) << (ShownPage() ? ShownPage()->first : "no page");
    }

    std::unique_ptr<ClientFolder> m_folder;
    std::unique_ptr<Client> m_client;
};

TEST_F(WindowOperationsEndToEndTest, KeysFromTheWindowAndFromAPageTheScreenshotHotKeyAndTheExitBoxToTheTray) {
    StartClient();

    // Ctrl+Alt+A anywhere on the desktop starts the screenshot program with the user's id as its one
    // argument, the JSON text and its line end.
    ASSERT_TRUE(Keys({"ctrl+alt+a"}));
    ASSERT_TRUE(Eventually([&] { return !ScreenshotStarts().empty(); })) << m_folder->Logs();
    EXPECT_EQ(ScreenshotStarts()[0], R"(["{\"USERNAME\":\")" + std::string(kUid) + R"(\"}\u000a"])");

    // F5 reloads the home tab's page: from the window, then from the page holding the keyboard.
    const auto reloadFrom = [&](const std::string& from) {
        SCOPED_TRACE("F5 from " + from);
        const size_t loads = m_service->RequestsOf("/games/").size();
        ASSERT_EQ(Script("window.unreloaded = true"), "true");
        ASSERT_TRUE(Keys({"F5"}));
        EXPECT_TRUE(Eventually([&] {
            return HomePageLoaded() && Script("typeof window.unreloaded") == R"("undefined")";
        })) << "the page was not reloaded";
        EXPECT_EQ(m_service->RequestsOf("/games/").size(), loads + 1);
    };
    GiveKeyboardToWindow();
    reloadFrom("the window");
    GiveKeyboardToPage();
    reloadFrom("the page");

    // Ctrl+Tab goes to the next tab: from the page (home to client games), then from the window.
    ASSERT_EQ(SelectedTab(), 0);
    ASSERT_TRUE(Shortcut("ctrl", "Tab"));
    EXPECT_TRUE(Eventually([&] { return SelectedTab() == 1; })) << SelectedTab();
    GiveKeyboardToWindow();
    ASSERT_TRUE(Shortcut("ctrl", "Tab"));
    EXPECT_TRUE(Eventually([&] { return SelectedTab() == 2; })) << SelectedTab();
    ASSERT_TRUE(m_client->Click(kMain, "moption#1"));
    ASSERT_TRUE(Eventually([&] { return SelectedTab() == 0 && HomePageLoaded(); }));

    // Alt+Q minimises the window (from the window, then from the page), with Alt held as a person holds it
    // and as a quick chord (whose Alt is let go before the Q); the tray icon's double-click brings it back.
    const auto minimiseFrom = [&](const std::string& from, bool quick) {
        SCOPED_TRACE("Alt+Q from " + from + (quick ? ", a quick chord" : ", Alt held"));
        ASSERT_TRUE(quick ? Keys({"alt+q"}) : Shortcut("alt", "q"));
        EXPECT_TRUE(Eventually([&] { return State(kMain) && State(kMain)->minimized; }))
            << Describe(State(kMain));
        ASSERT_FALSE(Ui({"tray", kMain, std::to_string(kTrayIconId), "double"}).is_null());
        EXPECT_TRUE(Eventually([&] {
            const auto main = State(kMain);
            return main && main->visible && !main->minimized && main->maximized;
        })) << Describe(State(kMain));
    };
    for (const bool quick : {false, true}) {
        GiveKeyboardToWindow();
        minimiseFrom("the window", quick);
        GiveKeyboardToPage();
        minimiseFrom("the page", quick);
    }

    // F11 on a play page in the main window: from the page, then from the window.
    OpenPlayPage();
    GiveKeyboardToPage();
    FullScreenAndBack("the page", "window-full-screen-en");
    GiveKeyboardToWindow();
    FullScreenAndBack("the window");
    // Also from a window that is not maximised: the same place and size again.
    ASSERT_TRUE(m_client->Click(kMain, "restorebtn"));
    ASSERT_TRUE(Eventually([&] { return State(kMain) && !State(kMain)->maximized; }));
    GiveKeyboardToWindow();
    FullScreenAndBack("the restored window");
    ASSERT_TRUE(m_client->Click(kMain, "maxbtn"));

    // One press, one operation: every key above ran its operation exactly once.
    EXPECT_EQ(OperationsRun("RefreshKey"), 2);
    EXPECT_EQ(OperationsRun("SwitchTabsKey"), 2);
    EXPECT_EQ(OperationsRun("BossKey"), 4);
    EXPECT_EQ(OperationsRun("FullScreenKey"), 6);
    EXPECT_EQ(ScreenshotStarts().size(), 1u);

    // The exit box: every choice is stored at once, also when the box is then cancelled.
    ASSERT_TRUE(m_client->Click(kMain, "closebtn"));
    ASSERT_TRUE(m_client->AwaitWindow(kExitBox));
    Keep(*m_client, kExitBox, "exit-box-en");
    EXPECT_TRUE(Control(kExitBox, "mintotrayopt")->selected);
    ASSERT_TRUE(m_client->Click(kExitBox, "directoutopt"));
    EXPECT_TRUE(Eventually([&] { return Stored("CloseStyle", "1"); })) << Settings();
    ASSERT_TRUE(m_client->Click(kExitBox, "cancelbtn"));
    ASSERT_TRUE(m_client->AwaitGone(kExitBox));
    EXPECT_TRUE(State(kMain)->visible);
    EXPECT_TRUE(Stored("CloseStyle", "1")) << Settings();

    // The box opens on the stored choice; "do not ask again" is stored checked and unchecked; "to tray"
    // confirmed hides the window.
    ASSERT_TRUE(m_client->Click(kMain, "closebtn"));
    ASSERT_TRUE(m_client->AwaitWindow(kExitBox));
    EXPECT_TRUE(Control(kExitBox, "directoutopt")->selected);
    ASSERT_TRUE(m_client->Click(kExitBox, "promptbox"));
    EXPECT_TRUE(Eventually([&] { return Stored("ExitDisplay", "1"); })) << Settings();
    ASSERT_TRUE(m_client->Click(kExitBox, "promptbox"));
    EXPECT_TRUE(Eventually([&] { return Stored("ExitDisplay", "0"); })) << Settings();
    ASSERT_TRUE(m_client->Click(kExitBox, "mintotrayopt"));
    EXPECT_TRUE(Eventually([&] { return Stored("CloseStyle", "0"); })) << Settings();
    ASSERT_TRUE(m_client->Click(kExitBox, "okbtn"));
    EXPECT_TRUE(Eventually([&] { return State(kMain) && !State(kMain)->visible; })) << Describe(State(kMain));
    // The notification-area icon stays, and its double-click brings the window back.
    const Json icons = Ui({"tray"});
    ASSERT_TRUE(icons.is_object());
    ASSERT_EQ(icons.value("icons", Json::array()).size(), 1u) << icons.dump();
    ASSERT_FALSE(Ui({"tray", kMain, std::to_string(kTrayIconId), "double"}).is_null());
    EXPECT_TRUE(Eventually([&] { return State(kMain) && State(kMain)->visible; })) << Describe(State(kMain));

    ASSERT_TRUE(e2e::ExitFromMainWindow(m_client->Socket()));
    EXPECT_EQ(m_client->Wait(), 0);
}

TEST_F(WindowOperationsEndToEndTest, InGermanTheFullScreenWindowAndTheExitBoxSpeakTheUsersLanguage) {
    StartClient("de");
    OpenPlayPage();
    GiveKeyboardToPage();
    FullScreenAndBack("the page", "window-full-screen-de");

    ASSERT_TRUE(m_client->Click(kMain, "closebtn"));
    ASSERT_TRUE(m_client->AwaitWindow(kExitBox));
    Keep(*m_client, kExitBox, "exit-box-de");
    struct Text {
        const char* control;
        const char* text;
    };
    for (const Text& expected :
         {Text{"textTitle", "Schließen"}, Text{"optiontitle", "Beim Schließen des Hauptfensters:"},
          Text{"mintotrayopt", "Minimieren"}, Text{"promptbox", "Nicht mehr fragen"}}) {
        EXPECT_EQ(m_client->Text(kExitBox, expected.control), expected.text) << expected.control;
    }
    ASSERT_TRUE(m_client->Click(kExitBox, "directoutopt"));
    ASSERT_TRUE(m_client->Click(kExitBox, "okbtn"));
    EXPECT_EQ(m_client->Wait(), 0);
}

// The play page's tool bar as a person sees and uses it: on the screen as its picture shows it; a real click
// on its sound button mutes, the next unmutes, each swapping the button; its full-screen button takes the
// window to full screen, where the bar is a slim band along the top edge of the play page (under the tab
// strip) and the pointer there brings up the exit button, whose click takes the window back to where it was.
// The screen stays in /tmp/vesk-e2e-tool-bar-full-screen.png and /tmp/vesk-e2e-tool-bar-whole-screen.png.
TEST_F(WindowOperationsEndToEndTest, ThePlayPagesToolBarIsOnTheScreenAndTakesThePointersClicks) {
    StartClient();
    OpenPlayPage();
    std::optional<WindowState> bar;
    ASSERT_TRUE(Eventually([&] {
        bar = State(kToolBar);
        return bar && bar->visible;
    })) << Describe(bar);
    // The pointer rests on the page, away from the bar (and from the tool tips of its buttons).
    const auto rest = [] {
        return Desktop().Pointer({"mousemove", "640", std::to_string(kScreenHeight - 60)});
    };
    ASSERT_TRUE(rest());
    long differ = -1;
    EXPECT_TRUE(ScreenShows(kToolBar, "tool-bar", &differ))
        << differ << " pixels of the bar differ on the screen";

    struct Swap {
        const char* pressed;
        const char* shown;
        const char* log;
    };
    for (const Swap& swap :
         {Swap{"openvoicebtn", "closevoicebtn", "muted"}, Swap{"closevoicebtn", "openvoicebtn", "unmuted"}}) {
        SCOPED_TRACE(swap.pressed);
        ASSERT_TRUE(ClickOn(kToolBar, swap.pressed));
        EXPECT_TRUE(Eventually([&] {
            return Control(kToolBar, swap.shown) && !Control(kToolBar, swap.pressed);
        })) << "the click did not reach the bar";
        ASSERT_TRUE(rest());
        EXPECT_TRUE(ScreenShows(kToolBar, std::string("tool-bar-") + swap.log, &differ))
            << differ << " pixels of the bar differ on the screen";
    }

    const auto before = State(kMain);
    ASSERT_TRUE(before);
    ASSERT_TRUE(ClickOn(kToolBar, "fullscreenbtn"));
    std::optional<WindowState> full;
    ASSERT_TRUE(Eventually([&] {
        full = State(kMain);
        return full && full->topmost;
    })) << Describe(full);
    EXPECT_LE(full->rect[0], 0);
    EXPECT_LE(full->rect[1], 0);
    EXPECT_GE(full->rect[2], kScreenWidth);
    EXPECT_GE(full->rect[3], kScreenHeight);
    ASSERT_TRUE(Eventually([&] {
        bar = State(kToolBar);
        return bar && bar->visible && bar->rect[3] - bar->rect[1] == 5;
    })) << Describe(bar);

    // The pointer comes to the slim bar. (The exit button may be up already: the bar came under the pointer
    // as the window grew.)
    ASSERT_TRUE(Desktop().Pointer({"mousemove", "640", std::to_string(bar->rect[1] + 2)}));
    ASSERT_TRUE(Eventually([&] {
        const auto exit = State(kExitFullScreen);
        return exit && exit->visible;
    })) << "the pointer at the top edge brought up no exit button";
    EXPECT_TRUE(ScreenShows(kExitFullScreen, "exit-full-screen-button", &differ))
        << differ << " pixels of the exit button differ on the screen";
    EXPECT_TRUE(
        Desktop().Capture(0, 0, kScreenWidth, kScreenHeight, "/tmp/vesk-e2e-tool-bar-full-screen.png"));
    ASSERT_TRUE(ClickOn(kExitFullScreen, "exitfullbtn"));
    std::optional<WindowState> after;
    ASSERT_TRUE(Eventually([&] {
        after = State(kMain);
        return after && !after->topmost;
    })) << Describe(after);
    EXPECT_EQ(after->rect, before->rect) << Describe(after) << " after " << Describe(before);
    ASSERT_TRUE(rest());
    EXPECT_TRUE(Eventually([&] { return Control(kToolBar, "fullscreenbtn").has_value(); }))
        << "the bar does not offer full screen again";
    EXPECT_TRUE(ScreenShows(kToolBar, "tool-bar-after-full-screen", &differ))
        << differ << " pixels of the bar differ on the screen";
    EXPECT_TRUE(
        Desktop().Capture(0, 0, kScreenWidth, kScreenHeight, "/tmp/vesk-e2e-tool-bar-whole-screen.png"));

    ASSERT_TRUE(e2e::ExitFromMainWindow(m_client->Socket()));
    EXPECT_EQ(m_client->Wait(), 0);
}

// The play page's tool bar across the tabs as a person uses them: a click on the Client tab hides it, a click
// back on the Browser tab brings the play page back with its bar; the bar's sound button tells and switches
// the page's own mute, also after the Sound key (Alt+A) switched it; the mute stays with its game when the
// tab goes on to another game, and comes back with it.
TEST_F(WindowOperationsEndToEndTest, ThePlayPagesToolBarComesBackWithItsPageAndItsSoundIsThatGames) {
    StartClient();
    OpenPlayPage();
    const auto barShown = [&] {
        const auto bar = State(kToolBar);
        return bar && bar->visible;
    };
    ASSERT_TRUE(Eventually(barShown)) << Describe(State(kToolBar));
    const int page = BrowserShowing("/play/?game=1001");
    ASSERT_GT(page, 0);
    const auto muted = [&] {
        const auto state = PageState(page);
        return state && state->second;
    };
    // Which sound button the bar offers now.
    const auto offered = [&] {
        const bool mute = Control(kToolBar, "openvoicebtn").has_value();
        const bool unmute = Control(kToolBar, "closevoicebtn").has_value();
        return mute && !unmute   ? std::string("mute")
               : unmute && !mute ? std::string("unmute")
                                 : std::string("both or none");
    };

    struct Tab {
        int index;
        bool barShown;
    };
    for (const Tab& tab : {Tab{1, false}, Tab{0, true}, Tab{2, false}, Tab{0, true}}) {
        SCOPED_TRACE("tab " + std::to_string(tab.index));
        ASSERT_TRUE(ClickOnTab(tab.index));
        ASSERT_TRUE(Eventually([&] { return SelectedTab() == tab.index; })) << SelectedTab();
        EXPECT_TRUE(Eventually([&] { return barShown() == tab.barShown; })) << Describe(State(kToolBar));
    }
    ASSERT_TRUE(barShown());
    long differ = -1;
    EXPECT_TRUE(ScreenShows(kToolBar, "tool-bar-after-tabs", &differ))
        << differ << " pixels of the bar differ on the screen";
    EXPECT_TRUE(
        Desktop().Capture(0, 0, kScreenWidth, kScreenHeight, "/tmp/vesk-e2e-tool-bar-after-tabs-screen.png"));

    // The bar's button and the Sound key switch the same mute, and the bar always tells it.
    ASSERT_EQ(offered(), "mute");
    ASSERT_TRUE(ClickOn(kToolBar, "openvoicebtn"));
    EXPECT_TRUE(Eventually(muted)) << "the bar's button did not mute the page";
    EXPECT_TRUE(Eventually([&] { return offered() == "unmute"; })) << offered();
    GiveKeyboardToPage();
    ASSERT_TRUE(Shortcut("alt", "a"));
    EXPECT_TRUE(Eventually([&] { return !muted(); })) << "Alt+A did not unmute the page";
    EXPECT_TRUE(Eventually([&] { return offered() == "mute"; })) << offered();
    ASSERT_TRUE(Shortcut("alt", "a"));
    EXPECT_TRUE(Eventually(muted)) << "Alt+A did not mute the page";
    EXPECT_TRUE(Eventually([&] { return offered() == "unmute"; })) << offered();

    // Game 1001 is muted; the next game in the tab plays, and 1001 is muted again when it comes back.
    struct Game {
        const char* path;
        bool muted;
    };
    for (const Game& game : {Game{"/play/?game=1002", false}, Game{"/play/?game=1001", true}}) {
        SCOPED_TRACE(game.path);
        ASSERT_TRUE(Script(std::string("location.href = '") + game.path + "'"));
        ASSERT_TRUE(Eventually([&] {
            const auto shown = ShownPage();
            return shown && shown->first.find(game.path) != std::string::npos;
        }));
        EXPECT_TRUE(Eventually([&] { return muted() == game.muted; }));
        EXPECT_TRUE(Eventually([&] { return offered() == (game.muted ? "unmute" : "mute"); })) << offered();
    }

    ASSERT_TRUE(e2e::ExitFromMainWindow(m_client->Socket()));
    EXPECT_EQ(m_client->Wait(), 0);
}

}  // namespace
