// The message boxes and the about box as a person sees them on a desktop: the program shows real windows
// on an X server of the test's own, the screen shows exactly the window's picture, the pointer's hover
// shows the button's hot picture, and a real click on OK gives the box's result.

#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/messagebox/MessageBoxAcceptanceTest.h"
#include "tests/support/Eventually.h"
#include "tests/support/XvfbServer.h"

using namespace messagebox_test;

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

Surface LoadPng(const std::string& path) {
    return Surface(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
}

uint32_t Rgb(cairo_surface_t* surface, int x, int y) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    return reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface))[x] &
           0xFFFFFF;
}

// The pixels (colour only) in which two pictures of the same size differ; -1 when the sizes differ or a
// picture did not load.
long Differences(cairo_surface_t* a, cairo_surface_t* b) {
    if (cairo_surface_status(a) != CAIRO_STATUS_SUCCESS || cairo_surface_status(b) != CAIRO_STATUS_SUCCESS) {
        return -1;
    }
    const int width = cairo_image_surface_get_width(a);
    const int height = cairo_image_surface_get_height(a);
    if (width != cairo_image_surface_get_width(b) || height != cairo_image_surface_get_height(b)) {
        return -1;
    }
    long differ = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            differ += Rgb(a, x, y) != Rgb(b, x, y) ? 1 : 0;
        }
    }
    return differ;
}

std::vector<int> Rect(const Json& object) {
    return object.value("rect", std::vector<int>{0, 0, 0, 0});
}

class MessageBoxDisplayTest : public MessageBoxAcceptanceTest {
protected:
    void SetUp() override {
        MessageBoxAcceptanceTest::SetUp();
        ASSERT_FALSE(m_Xvfb.Display().empty()) << "Xvfb did not start";
        m_Display = m_Xvfb.Display();
    }

    // Captures the window's place on the screen until it shows what `shot` shows, for up to ten seconds
    // (the desktop draws what the program hands it a moment later); the pixels that still differ.
    long AwaitScreen(const std::vector<int>& rect, const std::string& shot) {
        const std::string capture = m_Folder.Path() + "/screen.png";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        long differ = -1;
        do {
            if (!m_Xvfb.Capture(rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1], capture)) {
                continue;
            }
            Surface screen = LoadPng(capture);
            Surface picture = LoadPng(shot);
            differ = Differences(screen.get(), picture.get());
        } while (differ != 0 && std::chrono::steady_clock::now() < deadline);
        return differ;
    }

    // Whether the desktop shows a window with that title.
    bool OnScreen(const std::string& title) {
        return m_Xvfb.Run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    }

    // The middle of the client's mark in the screen's rectangle (x, y, width, height), once the mark shows
    // there (up to ten seconds); nothing when it does not.
    std::optional<std::pair<int, int>> AwaitMark(int left, int top, int width, int height) {
        const std::string capture = m_Folder.Path() + "/mark.png";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            if (!m_Xvfb.Capture(left, top, width, height, capture)) {
                continue;
            }
            Surface screen = LoadPng(capture);
            long count = 0;
            long sumX = 0;
            long sumY = 0;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    if (Rgb(screen.get(), x, y) == 0xDE3F05) {
                        ++count;
                        sumX += x;
                        sumY += y;
                    }
                }
            }
            if (count >= 100) {
                return std::make_pair(left + static_cast<int>(sumX / count),
                                      top + static_cast<int>(sumY / count));
            }
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    // The place and size (x, y, width, height) of the shown X window with that title, as the X server holds
    // it.
    std::vector<int> XGeometry(const std::string& title) {
        std::string output;
        if (!m_Xvfb.Read({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$",
                          "getwindowgeometry", "--shell"},
                         &output)) {
            return {};
        }
        std::vector<int> geometry;
        for (const char* key : {"X=", "Y=", "WIDTH=", "HEIGHT="}) {
            const size_t at = output.find(std::string("\n") + key);
            if (at == std::string::npos) {
                return {};
            }
            geometry.push_back(std::atoi(output.c_str() + at + 1 + std::strlen(key)));
        }
        return geometry;
    }

    testsupport::XvfbServer m_Xvfb;
};

TEST_F(MessageBoxDisplayTest, TheScreenShowsExactlyTheWindowsPicture) {
    struct Case {
        std::vector<std::string> arguments;
        std::string windowClass;
    };
    const Case cases[] = {
        {{"box", "3", "Question", "Do you want to uninstall this game?"}, "CMessageBoxWindow"},
        {{"about"}, "CAboutTolvaneWindow"},
    };
    const std::string shot = m_Folder.Path() + "/shot.png";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windowClass);
        auto program = Start("en", c.arguments);
        ASSERT_EQ(VeskUi({"wait", c.windowClass, "--timeout", "30000"}), 0);
        ASSERT_EQ(VeskUi({"shot", c.windowClass, shot}), 0);
        EXPECT_EQ(AwaitScreen(Rect(ListedWindow(c.windowClass)), shot), 0);
        EXPECT_EQ(VeskUi({"close", c.windowClass}), 0);
        program->Wait();
    }
}

TEST_F(MessageBoxDisplayTest, ThePointerHoversAndClicksOkAsAPersonWould) {
    auto program = Start("en", {"box", "3", "Question", "Do you want to uninstall this game?"});
    const Json dump = AwaitAndDump("CMessageBoxWindow");
    const std::vector<int> window = Rect(ListedWindow("CMessageBoxWindow"));
    const std::vector<int> ok = Rect(Control(dump, "oktwobtn"));
    const std::string shot = m_Folder.Path() + "/shot.png";
    ASSERT_EQ(VeskUi({"shot", "CMessageBoxWindow", shot}), 0);
    ASSERT_EQ(AwaitScreen(window, shot), 0);
    const int x = window[0] + (ok[0] + ok[2]) / 2;
    const int y = window[1] + (ok[1] + ok[3]) / 2;

    // Hovering shows the hot frame of the button picture, on the screen as in the window's picture.
    ASSERT_TRUE(m_Xvfb.Pointer({"mousemove", std::to_string(x), std::to_string(y)}));
    const std::string normal = shot;
    const std::string hot = m_Folder.Path() + "/hot.png";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint32_t corner = 0;
    do {
        ASSERT_EQ(VeskUi({"shot", "CMessageBoxWindow", hot}), 0);
        Surface picture = LoadPng(hot);
        corner = Rgb(picture.get(), ok[0] + 3, ok[1] + 3);
    } while (corner != 0xF0561C && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(corner, 0xF0561Cu);
    EXPECT_EQ(AwaitScreen(window, hot), 0);

    // A real click gives OK's result.
    ASSERT_TRUE(m_Xvfb.Pointer({"click", "1"}));
    ExpectEnd(*program, {"result 1"});
}

TEST_F(MessageBoxDisplayTest, TheNotificationAreaIconAppearsInTheDesktopsTray) {
    // A tray at the top right of the screen (trayer, a small stand-alone system tray).
    ChildProgram tray("/usr/bin/trayer",
                      {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                       "--height", "40", "--transparent", "false"},
                      {"DISPLAY=" + m_Display});
    ASSERT_TRUE(tray.Started());
    auto program = Start("en", {"tray"});
    EXPECT_TRUE(program->ReadLine().value_or("").rfind("menu ", 0) == 0);

    // The client's mark (the accent colour) shows in the tray.
    const std::string capture = m_Folder.Path() + "/tray.png";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    long marked = 0;
    while (marked < 100 && std::chrono::steady_clock::now() < deadline) {
        if (!m_Xvfb.Capture(1720, 0, 200, 40, capture)) {
            continue;
        }
        Surface screen = LoadPng(capture);
        marked = 0;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 200; ++x) {
                marked += Rgb(screen.get(), x, y) == 0xDE3F05 ? 1 : 0;
            }
        }
    }
    EXPECT_GE(marked, 100);
    ASSERT_EQ(VeskUi({"click", "MenuWnd", "systemsetting"}), 0);
    ExpectEnd(*program, {"message 1125 0 1"});
}

TEST_F(MessageBoxDisplayTest, APressOutsideTheTrayMenuClosesIt) {
    auto program = Start("en", {"tray"});
    EXPECT_TRUE(program->ReadLine().value_or("").rfind("menu ", 0) == 0);
    const std::vector<int> menu = Rect(ListedWindow("MenuWnd"));
    const std::string shot = m_Folder.Path() + "/menu.png";
    ASSERT_EQ(VeskUi({"shot", "MenuWnd", shot}), 0);
    ASSERT_EQ(AwaitScreen(menu, shot), 0);

    // Far from the menu, where no window of the program is.
    ASSERT_GT(menu[0], 200);
    ASSERT_TRUE(m_Xvfb.Pointer({"mousemove", "20", "20", "click", "1"}));
    EXPECT_EQ(VeskUi({"wait", "MenuWnd", "--gone", "--timeout", "10000"}), 0);
}

// A person's clicks on the icon in a real tray at the top edge of the screen: one click (the desktop's
// activation) brings the window hidden in the notification area back; a right click opens the tray menu
// wholly on the screen, under the icon, where a click on its first item runs it.
TEST_F(MessageBoxDisplayTest, ClicksOnTheIconOfATrayAtTheTopEdgeRestoreTheWindowAndOpenTheMenuOnTheScreen) {
    ChildProgram tray("/usr/bin/trayer",
                      {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                       "--height", "40", "--transparent", "false"},
                      {"DISPLAY=" + m_Display});
    ASSERT_TRUE(tray.Started());
    auto program = Start("en", {"tray-hidden"});
    ASSERT_EQ(program->ReadLine(), std::optional<std::string>("hidden"));
    const auto icon = AwaitMark(1720, 0, 200, 40);
    ASSERT_TRUE(icon) << "the icon does not show in the tray";
    const std::string x = std::to_string(icon->first);
    const std::string y = std::to_string(icon->second);
    EXPECT_FALSE(OnScreen("Owner"));

    ASSERT_TRUE(m_Xvfb.Pointer({"mousemove", x, y, "click", "1"}));
    EXPECT_EQ(program->ReadLine(), std::optional<std::string>("restored"));
    EXPECT_TRUE(testsupport::Eventually([&] { return OnScreen("Owner"); }, std::chrono::seconds(10)))
        << "the window did not come back on the screen";

    ASSERT_TRUE(m_Xvfb.Pointer({"mousemove", x, y, "click", "3"}));
    ASSERT_EQ(program->ReadLine(), std::optional<std::string>("menu MenuWnd"));
    std::vector<int> menu;
    ASSERT_TRUE(testsupport::Eventually(
        [&] {
            menu = XGeometry("Menu");
            return !menu.empty();
        },
        std::chrono::seconds(10)))
        << "no menu on the screen";
    EXPECT_GE(menu[0], 0);
    EXPECT_GE(menu[1], 0);
    EXPECT_LE(menu[0] + menu[2], 1920);
    EXPECT_LE(menu[1] + menu[3], 1080);
    EXPECT_LE(menu[0], icon->first) << "the menu is not under the icon";
    EXPECT_GE(menu[0] + menu[2], icon->first) << "the menu is not under the icon";
    EXPECT_EQ(Rect(ListedWindow("MenuWnd")),
              (std::vector<int>{menu[0], menu[1], menu[0] + menu[2], menu[1] + menu[3]}));
    const std::string shot = m_Folder.Path() + "/tray-menu.png";
    ASSERT_EQ(VeskUi({"shot", "MenuWnd", shot}), 0);
    EXPECT_EQ(AwaitScreen(Rect(ListedWindow("MenuWnd")), shot), 0)
        << "the screen does not show the whole menu";

    const std::vector<int> item = Rect(Control(VeskUiJson({"dump", "MenuWnd"}), "systemsetting"));
    ASSERT_TRUE(m_Xvfb.Pointer({"mousemove", std::to_string(menu[0] + (item[0] + item[2]) / 2),
                                std::to_string(menu[1] + (item[1] + item[3]) / 2), "click", "1"}));
    ExpectEnd(*program, {"message 1125 0 1"});
}

}  // namespace
