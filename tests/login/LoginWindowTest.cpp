// The login window as a person meets it: login-host, run from this test's folder (its program folder)
// against the platform service and driven from outside with the real vesk-ui. The form's checks, the
// service's refusals under the right field, the verification code picture, "Keep me logged in" with the
// next start's automatic login, the remembered password kept unreadable, and the remembered-users list.

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/login/LoginHostDriver.h"
#include "tests/support/XvfbServer.h"
#include "utilitylib/PasswordCrypt.h"

namespace {

using namespace login_host_test;

constexpr char kWindow[] = "CLoginWindow";
constexpr char kUsersList[] = "CLoginedUsersListWindow";

fs::path ProgramFolder() {
    return fs::path(VESK_LOGIN_HOST).parent_path();
}

int CountOf(const UiJson& dump, const std::string& name) {
    int count = 0;
    for (const auto& control : dump.value("controls", UiJson::array())) {
        count += control.value("name", "") == name ? 1 : 0;
    }
    return count;
}

std::string SettingsOf(const std::string& uid) {
    return testsupport::ReadBytes(ProgramFolder() / "Users" / uid / "UserSetting.data");
}

// The share of the pixels of `rect` (client coordinates) in the PNG that are light.
double LightShare(const std::string& png, const UiJson& rect) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || rect.size() != 4) {
        cairo_surface_destroy(surface);
        return 0;
    }
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int light = 0;
    int all = 0;
    for (int y = rect[1].get<int>(); y < rect[3].get<int>(); ++y) {
        for (int x = rect[0].get<int>(); x < rect[2].get<int>(); ++x) {
            const uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
            light += ((pixel >> 16) & 0xFF) > 0xC0 && ((pixel >> 8) & 0xFF) > 0xC0 ? 1 : 0;
            ++all;
        }
    }
    cairo_surface_destroy(surface);
    return all > 0 ? static_cast<double>(light) / all : 0;
}

// A user's settings file as the users facade writes it, with the fields the form reads.
void WriteSettings(const std::string& uid, const std::string& userName) {
    testsupport::WriteBytes(
        ProgramFolder() / "Users" / uid / "UserSetting.data",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UserSetting>\n<UserName Value=\"" + userName +
            "\"/>\n<Password Value=\"\"/>\n<AutoLogin Value=\"0\"/>\n<LoginData Value=\"\"/>\n"
            "<LoginDataExpireTime Value=\"0\"/>\n</UserSetting>\n");
}

// Stored login data of the demo account, as a provider login leaves it: the record encrypted under the
// user's key, "AutoLogin" 1, the expiry `expiry`.
void WriteStoredLogin(long long expiry) {
    const std::wstring record =
        L"{\"auth\":\"demo-auth-100001\",\"cookies\":\"{\\\"vesk_uid\\\":\\\"100001\\\"}\",\"loginId\":"
        L"\"demo@vesk.test\",\"loginUrl\":\"\",\"name\":\"Demo "
        L"Player\",\"nid\":\"vk100001\",\"password\":\"\","
        L"\"uid\":\"100001\",\"userImg\":\"\"}\n";
    std::wstring sealed;
    ASSERT_TRUE(PasswordEncrypt(record, sealed));
    testsupport::WriteBytes(ProgramFolder() / "Users" / "100001" / "UserSetting.data",
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UserSetting>\n<UserName "
                            "Value=\"demo@vesk.test\"/>\n<Password Value=\"\"/>\n<AutoLogin Value=\"1\"/>\n"
                            "<LoginData Value=\"" +
                                std::string(sealed.begin(), sealed.end()) +
                                "\"/>\n<LoginDataExpireTime Value=\"" + std::to_string(expiry) +
                                "\"/>\n</UserSetting>\n");
}

// The build's configuration file with "LastLoginUser" set to `uid`.
void WriteLastLoginUser(const std::string& uid) {
    std::string config = testsupport::ReadBytes(fs::path(VESK_PROGRAM_FOLDER) / "ZorvConfig.fig");
    const std::string empty = "<LastLoginUser Value=\"\"";
    ASSERT_NE(config.find(empty), std::string::npos);
    config.replace(config.find(empty), empty.size(), "<LastLoginUser Value=\"" + uid + "\"");
    testsupport::WriteBytes(ProgramFolder() / "ZorvConfig.fig", config);
}

long long Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A value of the settings file's element, or empty.
std::string SettingValue(const std::string& settings, const std::string& element) {
    const std::string start = "<" + element + " Value=\"";
    const size_t at = settings.find(start);
    if (at == std::string::npos) {
        return "";
    }
    const size_t from = at + start.size();
    return settings.substr(from, settings.find('"', from) - from);
}

class LoginWindowTest : public LoginHostTest {
protected:
    LoginWindowTest() : LoginHostTest("/tmp/vesk-login-window") {}

    static void SetUpTestSuite() { CopyInto(ProgramFolder(), {fs::path(VESK_PROGRAM_FOLDER) / "Skin.zip"}); }

    void SetUp() override {
        ASSERT_TRUE(m_Service.Started()) << m_Service.StartError();
        ASSERT_TRUE(m_Service.WriteClientDeployment(ProgramFolder().string()));
        std::error_code ignored;
        fs::remove_all(ProgramFolder() / "Users", ignored);
        fs::remove(ProgramFolder() / "ClientConfig.ini", ignored);
        // The configuration file as the build puts it into the program folder.
        fs::copy_file(fs::path(VESK_PROGRAM_FOLDER) / "ZorvConfig.fig", ProgramFolder() / "ZorvConfig.fig",
                      fs::copy_options::overwrite_existing, ignored);
        ASSERT_FALSE(ignored) << ignored.message();
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(ProgramFolder() / "Users", ignored);
        fs::remove(ProgramFolder() / "ZorvConfig.fig", ignored);
        fs::remove(ProgramFolder() / "Deployment.ini", ignored);
    }

    // Starts login-host with the arguments and waits for its "ready".
    std::unique_ptr<ChildProgram> Start(const std::vector<std::string>& arguments,
                                        std::vector<std::string> environment = {}) {
        environment.push_back("VESK_AUTOMATION=" + m_Socket);
        environment.push_back("VESK_HEADLESS=1");
        environment.push_back(RuntimeFolder());
        auto host = std::make_unique<ChildProgram>(VESK_LOGIN_HOST, arguments, environment);
        EXPECT_TRUE(host->Started());
        EXPECT_EQ(host->ReadLine(), std::optional<std::string>("ready"));
        return host;
    }

    // The host's last two lines and its exit code, once the window has closed.
    static void ExpectEnd(ChildProgram& host, bool loggedIn, const std::string& uid) {
        EXPECT_EQ(host.ReadLine(), std::optional<std::string>(loggedIn ? "result true" : "result false"));
        EXPECT_EQ(host.ReadLine(), std::optional<std::string>("uid " + uid));
        EXPECT_EQ(host.Wait(), std::optional<int>(loggedIn ? 0 : 1));
    }

    void Click(const std::string& control) { EXPECT_EQ(VeskUi({"click", kWindow, control}), 0) << control; }
    void SetText(const std::string& control, const std::string& text) {
        EXPECT_EQ(VeskUi({"settext", kWindow, control, text}), 0) << control;
    }
    void LogIn(const std::string& account, const std::string& password) { LogInOnForm(account, password); }

    // The message the service gives a login of that account with a wrong password.
    std::string RefusalText(const std::string& account) {
        auto client = m_Service.MakeClient();
        auto reply = client.Post("/user/?ac=login&micro=1", "login_id=" + account + "&login_pwd=not-it",
                                 "application/x-www-form-urlencoded");
        EXPECT_TRUE(reply);
        return reply ? UiJson::parse(reply->body, nullptr, false).value("msg", "") : "";
    }
};

TEST_F(LoginWindowTest, AnEmptyFormShowsOnlyTheAccountMessageAndSendsNothing) {
    auto host = Start({"-CanNotAutoLogin"});
    Click("loginbtn");
    const UiJson dump = Dump(kWindow);
    EXPECT_EQ(Control(dump, "usererrormsg").value("text", ""), "Account can not be empty!");
    EXPECT_TRUE(Control(dump, "passworderrormsg").empty());
    EXPECT_TRUE(Control(dump, "verifycodemsg").empty());
    EXPECT_TRUE(Control(dump, "loginbtn").value("enabled", false));
    EXPECT_TRUE(m_Service.RequestsOf("/user/").empty());
    EXPECT_EQ(VeskUi({"close", kWindow}), 0);
    ExpectEnd(*host, false, "");
}

TEST_F(LoginWindowTest, AWrongPasswordShowsTheServiceTextUnderThePassword) {
    const std::string refusal = RefusalText("lin.tester");
    ASSERT_FALSE(refusal.empty());
    auto host = Start({"-CanNotAutoLogin"});
    LogIn("demo@vesk.test", "not-the-password");
    const UiJson dump =
        AwaitDump(kWindow, [](const UiJson& d) { return !Control(d, "passworderrormsg").empty(); });
    EXPECT_EQ(Control(dump, "passworderrormsg").value("text", ""), refusal);
    EXPECT_TRUE(Control(dump, "usererrormsg").empty());
    EXPECT_TRUE(Control(dump, "loginbtn").value("enabled", false));
    EXPECT_EQ(VeskUi({"close", kWindow}), 0);
    ExpectEnd(*host, false, "");
}

// A login the service answers only after the request gave up fails as not answered, whatever an earlier
// attempt's reply said; the button can be pressed again and, once the service answers, logs in.
TEST_F(LoginWindowTest, ALoginTheServiceAnswersTooLateShowsThatItWasNotAnsweredAndCanBeTriedAgain) {
    const std::string refusal = RefusalText("lin.tester");
    ASSERT_FALSE(refusal.empty());
    auto host = Start({"-CanNotAutoLogin"});
    LogIn("demo@vesk.test", "not-the-password");
    AwaitDump(kWindow, [](const UiJson& d) { return !Control(d, "passworderrormsg").empty(); });

    vesk_test::ServiceMisbehaviour late;
    late.route = "/user/";
    late.delayMs = 8000;
    ASSERT_TRUE(m_Service.SetMisbehaviour(late));
    LogIn("demo@vesk.test", "demo-pass-1");
    const UiJson dump = AwaitDump(kWindow, [](const UiJson& d) {
        return !Control(d, "usererrormsg").empty() && Control(d, "loginbtn").value("enabled", false);
    });
    EXPECT_EQ(Control(dump, "usererrormsg").value("text", ""),
              "The server did not answer. Please try again.");
    EXPECT_TRUE(Control(dump, "passworderrormsg").empty())
        << "the earlier refusal is shown again: " << Control(dump, "passworderrormsg").dump();
    EXPECT_TRUE(Control(dump, "loginbtn").value("enabled", false));

    ASSERT_TRUE(m_Service.ClearMisbehaviour("/user/"));
    Click("loginbtn");
    ExpectEnd(*host, true, "100001");
}

// Enter in the account field goes on to the password; Enter in the password field logs in.
TEST_F(LoginWindowTest, EnterGoesFromTheAccountToThePasswordAndThenLogsIn) {
    auto host = Start({"-CanNotAutoLogin"});
    SetText("usernameedit", "demo@vesk.test");
    SetText("passwordedit", "demo-pass-1");
    ASSERT_EQ(VeskUi({"key", kWindow, "usernameedit", "Return"}), 0);
    const UiJson dump = AwaitDump(kWindow, [](const UiJson& d) {
        return Control(d, "passwordedit").value("focused", false);
    });
    EXPECT_TRUE(Control(dump, "passwordedit").value("focused", false)) << "the focus stayed elsewhere";
    EXPECT_TRUE(m_Service.RequestsOf("/user/").empty()) << "Enter in the account field does not log in";
    ASSERT_EQ(VeskUi({"key", kWindow, "", "Return"}), 0);
    ExpectEnd(*host, true, "100001");
}

// The form on a desktop (an Xvfb server of the test's own, 1280x800), edited with a person's keys through
// the desktop: Home and Shift+End select the account, Ctrl+C puts it on the desktop's clipboard, Ctrl+A
// and typing replace it, Ctrl+V brings it back; a password set on the clipboard by another program is
// pasted into the password field; Enter there logs in.
TEST_F(LoginWindowTest, OnTheDesktopTheFieldsSelectCopyAndPasteWithTheDesktopsClipboardAndEnterLogsIn) {
    testsupport::XvfbServer desktop("1280x800");
    ASSERT_FALSE(desktop.Display().empty()) << "Xvfb did not start";
    auto host = Start({"-CanNotAutoLogin"}, {"DISPLAY=" + desktop.Display(), "VESK_HEADLESS="});
    // The window is made, centred, then shown by its modal loop, and the list may catch it before the
    // move: the clicks below go where the list and the desktop agree the running window is.
    const UiJson window = AwaitValue<UiJson>(
        [&] {
            UiJson listed = Listed(kWindow);
            std::string geometry;
            desktop.Read({"xdotool", "search", "--onlyvisible", "--name", "^VeskLogin$", "getwindowgeometry",
                          "--shell"},
                         &geometry);
            listed["desktop"] = geometry;
            return listed;
        },
        [](const UiJson& w) {
            const UiJson rect = w.value("rect", UiJson::array());
            return w.value("visible", false) && w.value("modal", false) && rect.size() == 4 &&
                   rect[2].get<int>() > rect[0].get<int>() &&
                   w.value("desktop", "").find("X=" + std::to_string(rect[0].get<int>()) + "\nY=" +
                                               std::to_string(rect[1].get<int>()) + "\n") != std::string::npos;
        });
    ASSERT_TRUE(window.value("modal", false)) << "the login window never ran its loop: " << window.dump();
    ASSERT_NE(window.value("desktop", "").find("X=" + std::to_string(window["rect"][0].get<int>()) + "\n"),
              std::string::npos)
        << "the desktop does not show the window where it is listed: " << window.dump();
    const std::string caption = window.value("caption", "");
    const UiJson form = Dump(kWindow);
    // Where a person clicks in a field: its middle on the screen.
    const auto middleOf = [&](const std::string& control) {
        const UiJson rect = Control(form, control).value("rect", UiJson::array());
        if (rect.size() != 4) {
            ADD_FAILURE() << "no " << control << " in " << form.dump();
            return std::vector<std::string>{"0", "0"};
        }
        const int x = window["rect"][0].get<int>() + (rect[0].get<int>() + rect[2].get<int>()) / 2;
        const int y = window["rect"][1].get<int>() + (rect[1].get<int>() + rect[3].get<int>()) / 2;
        return std::vector<std::string>{std::to_string(x), std::to_string(y)};
    };
    const auto keys = [&](std::vector<std::string> names) {
        names.insert(names.begin(), {"xdotool", "key", "--delay", "40"});
        EXPECT_TRUE(desktop.Run(names));
    };
    const auto accountIs = [&](const std::string& text) {
        const UiJson dump = AwaitDump(
            kWindow, [&](const UiJson& d) { return Control(d, "usernameedit").value("text", "") == text; });
        return Control(dump, "usernameedit").value("text", "");
    };
    const auto clipboard = [&] {
        std::string text;
        desktop.Read({"xclip", "-o", "-selection", "clipboard"}, &text);
        return text;
    };

    const std::vector<std::string> account = middleOf("usernameedit");
    // This desktop has no window manager to give the clicked window the keyboard: the test gives it.
    ASSERT_TRUE(desktop.Run(
        {"xdotool", "search", "--onlyvisible", "--name", "^" + caption + "$", "windowfocus", "--sync"}));
    ASSERT_TRUE(desktop.Run({"xdotool", "mousemove", account[0], account[1], "click", "1"}));
    // Keys typed before the click has reached the field go to nothing: a person sees the caret first.
    const UiJson clicked = AwaitDump(
        kWindow, [](const UiJson& d) { return Control(d, "usernameedit").value("focused", false); });
    ASSERT_TRUE(Control(clicked, "usernameedit").value("focused", false))
        << "the click did not give the account field the keyboard: "
        << Control(clicked, "usernameedit").dump();
    ASSERT_TRUE(desktop.Run({"xdotool", "type", "--delay", "30", "demo@vesk.test"}));
    EXPECT_EQ(accountIs("demo@vesk.test"), "demo@vesk.test") << "typed on the desktop";

    keys({"Home", "shift+End", "ctrl+c"});
    EXPECT_EQ(AwaitValue<std::string>(clipboard, [](const std::string& t) { return t == "demo@vesk.test"; }),
              "demo@vesk.test")
        << "Shift+End and Ctrl+C did not put the account on the desktop's clipboard";
    keys({"ctrl+a"});
    ASSERT_TRUE(desktop.Run({"xdotool", "type", "--delay", "30", "nobody"}));
    EXPECT_EQ(accountIs("nobody"), "nobody") << "typing over Ctrl+A's selection replaces the text";
    keys({"ctrl+a", "ctrl+v"});
    EXPECT_EQ(accountIs("demo@vesk.test"), "demo@vesk.test") << "Ctrl+V over the selection";

    // Another program's copy: xclip holds the clipboard until the desktop ends with the test.
    ASSERT_TRUE(desktop.Run({"sh", "-c", "printf demo-pass-1 | xclip -i -selection clipboard"}));
    ASSERT_EQ(AwaitValue<std::string>(clipboard, [](const std::string& t) { return t == "demo-pass-1"; }),
              "demo-pass-1");
    const std::vector<std::string> password = middleOf("passwordedit");
    ASSERT_TRUE(desktop.Run({"xdotool", "mousemove", password[0], password[1], "click", "1"}));
    keys({"ctrl+v"});
    const UiJson pasted = AwaitDump(kWindow, [](const UiJson& d) {
        return Control(d, "passwordedit").value("text", "").size() == std::string("demo-pass-1").size();
    });
    ASSERT_EQ(Control(pasted, "passwordedit").value("text", "").size(), std::string("demo-pass-1").size())
        << "Ctrl+V did not bring the clipboard into the password field: " << pasted.dump();
    EXPECT_TRUE(m_Service.RequestsOf("/user/").empty()) << "nothing is sent before Enter";
    keys({"Return"});
    ExpectEnd(*host, true, "100001");
}

TEST_F(LoginWindowTest, ACodeRequestShowsThePictureInA560HighWindowAndTheCodeLogsIn) {
    auto host = Start({"-CanNotAutoLogin"});
    LogIn("guarded@vesk.test", "guarded-pass-3");
    UiJson dump = AwaitDump(kWindow, [](const UiJson& d) { return !Control(d, "verifycodeimg").empty(); });
    ASSERT_FALSE(Control(dump, "verifycodeimg").empty());
    EXPECT_FALSE(Control(dump, "verifycodemsg").value("text", "").empty());
    const UiJson listed = Listed(kWindow);
    const auto rect = listed.value("rect", UiJson::array({0, 0, 0, 0}));
    EXPECT_EQ(rect[3].get<int>() - rect[1].get<int>(), 560);
    EXPECT_EQ(rect[2].get<int>() - rect[0].get<int>(), 400);
    // The code picture is drawn where its control stands: the service's picture is light, the form dark.
    const std::string picture = m_Folder.Path() + "/code.png";
    EXPECT_EQ(VeskUi({"shot", kWindow, picture}), 0);
    EXPECT_GT(LightShare(picture, Control(dump, "verifycodeimg").value("rect", UiJson::array())), 0.5);

    // Without a code the form refuses; with the code of the picture the login goes through.
    SetText("verifyedit", "");
    Click("loginbtn");
    dump = Dump(kWindow);
    EXPECT_EQ(Control(dump, "verifycodemsg").value("text", ""), "Verification code can not be empty!");
    const Json::Value captchas = m_Service.Captchas();
    ASSERT_FALSE(captchas.empty());
    SetText("verifyedit", captchas[captchas.size() - 1]["code"].asString());
    Click("loginbtn");
    ExpectEnd(*host, true, "100003");
}

TEST_F(LoginWindowTest, KeepMeLoggedInRemembersThePasswordUnreadablyAndTheNextStartLogsIn) {
    {
        auto host = Start({"-CanNotAutoLogin"});
        // Without remembered users the option starts selected.
        EXPECT_EQ(Control(Dump(kWindow), "keeplogin").value("selected", -1), 1);
        LogIn("demo@vesk.test", "demo-pass-1");
        ExpectEnd(*host, true, "100001");
    }
    const std::string settings = SettingsOf("100001");
    EXPECT_NE(settings.find("<AutoLogin Value=\"1\""), std::string::npos) << settings;
    EXPECT_EQ(settings.find("demo-pass-1"), std::string::npos) << settings;
    // Nor in the Base64 form that hides nothing.
    EXPECT_EQ(settings.find("ZGVtby1wYXNzLTE"), std::string::npos) << settings;
    // The key it is encrypted under is the user's alone.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const fs::path key =
        (dataHome != nullptr && *dataHome == '/' ? fs::path(dataHome)
                                                 : fs::path(std::getenv("HOME")) / ".local/share") /
        "VeskMiniClient" / "SecretKey";
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << key;
    EXPECT_NE(
        testsupport::ReadBytes(ProgramFolder() / "ZorvConfig.fig").find("<LastLoginUser Value=\"100001\""),
        std::string::npos);

    // The next start fills the form and logs in by itself with the remembered password.
    auto again = Start({});
    ExpectEnd(*again, true, "100001");
    EXPECT_EQ(m_Service.RequestsOf("/user/").size(), 2u);

    // Without automatic login the form is filled and nothing is sent.
    auto filled = Start({"-CanNotAutoLogin"});
    const UiJson dump = Dump(kWindow);
    EXPECT_EQ(Control(dump, "usernameedit").value("text", ""), "demo@vesk.test");
    EXPECT_EQ(Control(dump, "passwordedit").value("text", ""), std::string(11, '*'));
    EXPECT_EQ(m_Service.RequestsOf("/user/").size(), 2u);
    EXPECT_EQ(VeskUi({"close", kWindow}), 0);
    ExpectEnd(*filled, false, "");
}

TEST_F(LoginWindowTest, RemovingARememberedUserDeletesOnlyThatFolder) {
    WriteSettings("100001", "demo@vesk.test");
    WriteSettings("100002", "lin.tester");
    testsupport::WriteBytes(ProgramFolder() / "Users" / "shared" / "list.data", "[]");
    auto host = Start({"-CanNotAutoLogin"});
    Click("usersbtn");
    ASSERT_EQ(VeskUi({"wait", kUsersList, "--timeout", "30000"}), 0);
    UiJson list = Dump(kUsersList);
    // The shared game records hold no settings: two entries.
    ASSERT_EQ(CountOf(list, "username"), 2);
    EXPECT_EQ(Control(list, "username").value("text", ""), "demo@vesk.test");
    EXPECT_EQ(VeskUi({"click", kUsersList, "itemclosebtn#2"}), 0);

    EXPECT_FALSE(fs::exists(ProgramFolder() / "Users" / "100002"));
    EXPECT_TRUE(fs::exists(ProgramFolder() / "Users" / "100001" / "UserSetting.data"));
    EXPECT_TRUE(fs::exists(ProgramFolder() / "Users" / "shared" / "list.data"));
    list = Dump(kUsersList);
    EXPECT_EQ(CountOf(list, "username"), 1);
    // The list fits the entry left with the skin's insets (3 above, 3 below): nothing to scroll.
    const UiJson rect = Listed(kUsersList).value("rect", UiJson::array({0, 0, 0, 0}));
    EXPECT_EQ(rect[3].get<int>() - rect[1].get<int>(), 25 + 6);

    // A click on the remaining entry fills the form for that user.
    EXPECT_EQ(VeskUi({"click", kUsersList, "username"}), 0);
    EXPECT_EQ(Control(Dump(kWindow), "usernameedit").value("text", ""), "demo@vesk.test");
    EXPECT_EQ(VeskUi({"close", kWindow}), 0);
    ExpectEnd(*host, false, "");
}

TEST_F(LoginWindowTest, TheUsersListGrowsWithItsEntriesUpToFiveAndStaysAt130High) {
    for (int user = 1; user <= 6; ++user) {
        WriteSettings("20000" + std::to_string(user), "player" + std::to_string(user));
    }
    auto host = Start({"-CanNotAutoLogin"});
    Click("usersbtn");
    ASSERT_EQ(VeskUi({"wait", kUsersList, "--timeout", "30000"}), 0);
    EXPECT_EQ(CountOf(Dump(kUsersList), "username"), 6);
    const UiJson list = Listed(kUsersList).value("rect", UiJson::array({0, 0, 0, 0}));
    const UiJson form = Dump(kWindow);
    const UiJson frame = Control(form, "userframe").value("rect", UiJson::array({0, 0, 0, 0}));
    EXPECT_EQ(list[3].get<int>() - list[1].get<int>(), 130);
    // As wide as the account field, joining it from above: the "Password" label under the field stays in
    // sight.
    EXPECT_EQ(list[2].get<int>() - list[0].get<int>(), frame[2].get<int>() - frame[0].get<int>());
    const UiJson window = Listed(kWindow).value("rect", UiJson::array({0, 0, 0, 0}));
    EXPECT_EQ(list[3].get<int>(), window[1].get<int>() + frame[1].get<int>() + 1);
    const UiJson label = Control(form, "passwordlab").value("rect", UiJson::array({0, 0, 0, 0}));
    const int labelTop = window[1].get<int>() + label[1].get<int>();
    const int labelBottom = window[1].get<int>() + label[3].get<int>();
    EXPECT_TRUE(list[3].get<int>() <= labelTop || list[1].get<int>() >= labelBottom)
        << "the list (" << list.dump() << ") covers the Password label (" << label.dump() << " in "
        << window.dump() << ")";
    EXPECT_EQ(VeskUi({"close", kWindow}), 0);
    ExpectEnd(*host, false, "");
}

TEST_F(LoginWindowTest, TheNextStartLogsInFromStoredLoginDataAndRenewsIt) {
    WriteStoredLogin(Now() + 1000);
    WriteLastLoginUser("100001");
    const std::string before = SettingsOf("100001");
    auto host = Start({});
    ExpectEnd(*host, true, "100001");

    // The record was checked with the service: its auth in the query, its cookie as the header.
    const Json::Value checks = m_Service.RequestsOf("user.getInfo");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0]["params"]["auth"].asString(), "***");
    EXPECT_NE(checks[0]["headers"]["cookie"].asString().find("vesk_uid="), std::string::npos);
    EXPECT_TRUE(m_Service.RequestsOf("/user/").empty());
    // Renewed: new stored data (still unreadable), 30 days ahead, "AutoLogin" as it was.
    const std::string after = SettingsOf("100001");
    EXPECT_NE(SettingValue(after, "LoginData"), SettingValue(before, "LoginData"));
    EXPECT_EQ(after.find("demo-auth-100001"), std::string::npos);
    EXPECT_GE(std::stoll(SettingValue(after, "LoginDataExpireTime")), Now() + 2592000 - 60);
    EXPECT_EQ(SettingValue(after, "AutoLogin"), "1");
}

TEST_F(LoginWindowTest, ExpiredStoredLoginDataIsNotUsed) {
    WriteStoredLogin(Now() - 10);
    WriteLastLoginUser("100001");
    auto host = Start({});
    // The form is filled, nothing is sent.
    EXPECT_EQ(Control(Dump(kWindow), "usernameedit").value("text", ""), "demo@vesk.test");
    EXPECT_TRUE(m_Service.RequestsOf("user.getInfo").empty());
    EXPECT_EQ(VeskUi({"close", kWindow}), 0);
    ExpectEnd(*host, false, "");
}

// The provider helper's hand-back: the service's login reply for the demo account, as the helper gets it.
class HandBackTest : public LoginWindowTest {
protected:
    void SetUp() override {
        LoginWindowTest::SetUp();
        auto client = m_Service.MakeClient();
        auto reply = client.Post("/user/?ac=login&micro=1", "login_id=demo%40vesk.test&login_pwd=demo-pass-1",
                                 "application/x-www-form-urlencoded");
        ASSERT_TRUE(reply);
        testsupport::WriteBytes(m_Reply, reply->body);
    }

    std::vector<std::string> HelperEnvironment(bool withReply) const {
        std::vector<std::string> environment{"VESK_THIRD_LOGIN_RECORD=" + m_Record, RuntimeFolder()};
        if (withReply) {
            environment.push_back("VESK_THIRD_LOGIN_REPLY=" + m_Reply);
        }
        return environment;
    }

    // What the helpers recorded so far ("PROVIDER OUTCOME" lines), awaited until `count` lines are there.
    std::string Started(size_t count) {
        return AwaitValue<std::string>(
            [this] { return fs::exists(m_Record) ? testsupport::ReadBytes(m_Record) : std::string(); },
            [count](const std::string& record) {
                return static_cast<size_t>(std::count(record.begin(), record.end(), '\n')) >= count;
            });
    }

    Json::Value AwaitRequests(const std::string& route) {
        return AwaitValue<Json::Value>([&] { return m_Service.RequestsOf(route); },
                                       [](const Json::Value& requests) { return !requests.empty(); });
    }

    std::string m_Reply = m_Folder.Path() + "/reply.json";
    std::string m_Record = m_Folder.Path() + "/started.txt";
};

TEST_F(HandBackTest, TheStartedHelpersHandBackLogsInStoresTheLoginAndTheNextStartUsesIt) {
    {
        auto host = Start({"-CanNotAutoLogin", "-Linger"}, HelperEnvironment(true));
        Click("googlebtn");
        EXPECT_EQ(host->ReadLine(), std::optional<std::string>("result true"));
        EXPECT_EQ(host->ReadLine(), std::optional<std::string>("uid 100001"));
        EXPECT_EQ(Started(1), "google answer 1\n");
        // The login log reaches the service while the program goes on.
        const Json::Value logs = AwaitRequests("/log-site/clientLog");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0]["params"]["uid"].asString(), "100001");
    }
    const std::string settings = SettingsOf("100001");
    EXPECT_FALSE(SettingValue(settings, "LoginData").empty());
    EXPECT_EQ(settings.find("demo-auth-100001"), std::string::npos) << settings;
    EXPECT_EQ(SettingValue(settings, "Password"), "");
    EXPECT_EQ(SettingValue(settings, "UserName"), "demo@vesk.test");
    EXPECT_GE(std::stoll(SettingValue(settings, "LoginDataExpireTime")), Now() + 2592000 - 60);

    // The next start logs in from the stored data, checked with the service.
    auto again = Start({});
    ExpectEnd(*again, true, "100001");
    const Json::Value checks = m_Service.RequestsOf("user.getInfo");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0]["params"]["auth"].asString(), "***");
    EXPECT_NE(checks[0]["headers"]["cookie"].asString().find("vesk_uid="), std::string::npos);
}

TEST_F(HandBackTest, AHandBackFromAProcessTheWindowDidNotStartIsIgnored) {
    // The helper the window starts hands nothing back; another copy, started here, hands the reply back.
    auto host = Start({"-CanNotAutoLogin"}, HelperEnvironment(false));
    Click("facebookbtn");
    EXPECT_EQ(Started(1), "facebook no reply\n");
    ChildProgram stranger(VESK_THIRD_LOGIN, {"google"}, HelperEnvironment(true));
    ASSERT_TRUE(stranger.Started());
    EXPECT_EQ(stranger.Wait(), std::optional<int>(0));
    // The window heard it and refused it.
    EXPECT_EQ(Started(2), "facebook no reply\ngoogle answer 0\n");
    EXPECT_FALSE(Control(Dump(kWindow), "loginbtn").empty());
    EXPECT_FALSE(fs::exists(ProgramFolder() / "Users" / "100001"));
    EXPECT_EQ(VeskUi({"close", kWindow}), 0);
    ExpectEnd(*host, false, "");
}

TEST_F(HandBackTest, TheHelperEndsAtOnceWithoutALoginWindowOrWithoutItsArgument) {
    ChildProgram noWindow(VESK_THIRD_LOGIN, {"google"}, HelperEnvironment(true));
    EXPECT_EQ(noWindow.Wait(), std::optional<int>(255));
    auto host = Start({"-CanNotAutoLogin"});
    ChildProgram noArgument(VESK_THIRD_LOGIN, {}, HelperEnvironment(true));
    EXPECT_EQ(noArgument.Wait(), std::optional<int>(255));
    EXPECT_FALSE(fs::exists(m_Record));
    EXPECT_EQ(VeskUi({"close", kWindow}), 0);
    ExpectEnd(*host, false, "");
}

}  // namespace
