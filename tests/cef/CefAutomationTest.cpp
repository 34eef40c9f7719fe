// The browsers' automation under an Xvfb server of the test's: tools/vesk-ui lists the browsers, reads a
// page's text, takes the engine's picture of it and makes the hooked storage and drop requests through the
// automation socket; the same runs in process.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/cef/CefAutomation.h"
#include "platform/cef/CefBrowser.h"
#include "platform/duilib/AutomationServer.h"
#include "tests/support/PngPixel.h"
#include "tests/support/TestFiles.h"
#include "tests/webview/WebViewTestSupport.h"

namespace {

using Json = nlohmann::json;
using webtest::LoopUntil;

// Grants storage up to 20 MiB and refuses every dropped link, as the client's handler does.
class Client : public CefClient,
               public CefLifeSpanHandler,
               public CefDisplayHandler,
               public CefRequestHandler,
               public CefDragHandler {
public:
    // Browsers in order of creation; the tests use the first.
    std::vector<CefRefPtr<CefBrowser>> created;
    // The last title the page reported. The tests poll it to know a page has loaded.
    std::string title;
    // The link address of each drag that entered, in order.
    std::vector<std::string> drops;
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
    // Grants when newSize is at most 20 * 1024 * 1024 = 20971520 bytes, so a request of 20971520
    // is granted and one of 20971521 is refused. Returning true says the callback will answer.
    bool OnQuotaRequest(CefRefPtr<CefBrowser>, const CefString&, std::int64_t newSize,
                        CefRefPtr<CefRequestCallback> callback) override {
        callback->Continue(newSize <= 20 * 1024 * 1024);
        return true;
    }
    // Records the link and returns true, which cancels the drag, so every dropped link is refused.
    bool OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> data,
                     cef_drag_operations_mask_t) override {
        drops.push_back(data->GetLinkURL().ToString());
        return true;
    }
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override { created.push_back(browser); }
    void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& text) override { title = text.ToString(); }
    IMPLEMENT_REFCOUNTING(Client);
};

// exitCode stays -1 when the tool could not be started or did not exit normally.
struct UiResult {
    int exitCode = -1;
    std::string out;
};

// Formats a handle as 0x followed by lowercase hex, for example 0x2a. The tool's JSON is compared
// against this form.
std::string HandleText(HWND window) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%jx",
                  static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(window)));
    return text;
}

class CefAutomationTest : public ::testing::Test {
protected:
    // Starts the shared display once for the suite, before any SetUp checks it.
    static void SetUpTestSuite() { webtest::Desktop(); }

    // The display, the page server and the host window are checked first, then the engine is
    // started, then the automation server listens on a socket in the temporary folder. TearDown
    // stops these last two in reverse order.
    void SetUp() override {
        ASSERT_FALSE(webtest::Desktop().Display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(server.Started());
        ASSERT_NE(host.Handle(), nullptr);
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr));
        socket = folder.Path() + "/ui.sock";
        ASSERT_TRUE(automation.Start(socket));
    }
    void TearDown() override {
        automation.Stop();
        CefShutdown();
    }

    // Runs tools/vesk-ui on the socket while this thread serves the browser.
    UiResult RunUi(const std::string& arguments) {
        UiResult result;
        std::atomic<bool> done{false};
        std::thread runner([&] {
            const std::string command =
                std::string(VESK_UI) + " --socket " + socket + " " + arguments + " 2>&1";
            if (FILE* pipe = ::popen(command.c_str(), "r")) {
                char buffer[4096];
                size_t count = 0;
                // Reads until end of file, which comes once the tool exits and its output closes.
                while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
                    result.out.append(buffer, count);
                }
                const int status = ::pclose(pipe);
                // Only a normal exit yields a status; death by a signal leaves -1.
                result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            done = true;
        });
        LoopUntil([&] { return done.load(); }, std::chrono::seconds(60));
        runner.join();
        return result;
    }

    // Holds the socket and the screenshot file.
    testsupport::TempFolder folder{"/tmp/vesk-cef-automation"};
    webtest::PageServer server;
    webtest::HostWindow host;
    DuiLib::Automation::AutomationServer automation;
    std::string socket;
};

TEST_F(CefAutomationTest, BrowsersPagesAndHookedRequestsThroughTheSocket) {
    server.Page("/page",
                "<html><head><title>Automation page</title></head>"
                "<body style='margin:0;background:#00ff00'><p>Hello from the page</p></body></html>");
    CefRefPtr<Client> client = new Client();
    CefWindowInfo info;
    // The view starts 40 pixels below the host's top, so this 800 by 600 rect gives the 800x560
    // view that pageshot is expected to print.
    info.SetAsChild(host.Handle(), RECT{0, 40, 800, 600});
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client, server.Address("/page"), CefBrowserSettings(),
                                              nullptr, nullptr));
    // Waits for the title and for loading to end together, since the title alone can arrive while
    // the load is still running.
    ASSERT_TRUE(
        LoopUntil([&] { return client->title == "Automation page" && !client->created[0]->IsLoading(); }));
    CefRefPtr<CefBrowser> browser = client->created[0];
    const std::string id = std::to_string(browser->GetIdentifier());

    const UiResult listed = RunUi("--json browsers");
    ASSERT_EQ(listed.exitCode, 0) << listed.out;
    // Parsed without exceptions, so output that is not JSON becomes a discarded value and fails
    // the is_object check, with the output printed.
    const Json answer = Json::parse(listed.out, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << listed.out;
    ASSERT_EQ(answer["browsers"].size(), 1u) << listed.out;
    const Json& entry = answer["browsers"][0];
    EXPECT_EQ(entry["id"], browser->GetIdentifier());
    EXPECT_EQ(entry["address"], server.Address("/page"));
    EXPECT_EQ(entry["title"], "Automation page");
    EXPECT_EQ(entry["loading"], false);
    // The window and parent are compared as HandleText formats them.
    EXPECT_EQ(entry["window"], HandleText(browser->GetHost()->GetWindowHandle()));
    EXPECT_EQ(entry["parent"], HandleText(host.Handle()));

    const UiResult text = RunUi("pagetext " + id);
    ASSERT_EQ(text.exitCode, 0) << text.out;
    EXPECT_EQ(text.out, "Hello from the page\n");

    const std::string file = folder.Path() + "/page.png";
    const UiResult shot = RunUi("pageshot " + id + " " + file);
    ASSERT_EQ(shot.exitCode, 0) << shot.out;
    EXPECT_EQ(shot.out, "800x560\n");
    const std::string png = testsupport::ReadBytes(file);
    // A point inside the page's green, margin-free body, compared with the value PixelAt returns.
    EXPECT_EQ(testsupport::PixelAt(png, 400, 500), 0xFF00FF00u);

    // An id no browser has makes the tool exit with 1 and name the id.
    const UiResult missing = RunUi("pagetext 99999");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.out.find("no browser 99999"), std::string::npos) << missing.out;

    // The hooked requests reach the browser's handlers.
    struct HookCase {
        std::string arguments;
        const char* printed;
    };
    // Sizes just at and just above the 20971520-byte limit, and one dropped link. Each answer is
    // printed with exit code 0, refusals included.
    for (const HookCase& c : {HookCase{"quota " + id + " 20971520", "granted\n"},
                              HookCase{"quota " + id + " 20971521", "refused\n"},
                              HookCase{"droplink " + id + " " + server.Address("/other"), "refused\n"}}) {
        const UiResult hooked = RunUi(c.arguments);
        EXPECT_EQ(hooked.exitCode, 0) << c.arguments << ": " << hooked.out;
        EXPECT_EQ(hooked.out, c.printed) << c.arguments;
    }
    // The drop reached OnDragEnter exactly once, with the link given on the command line.
    EXPECT_EQ(client->drops, std::vector<std::string>{server.Address("/other")});

    // In process, on the browser's own thread, the same.
    std::string read;
    std::string error;
    // Without the tool there is no trailing newline in the text.
    EXPECT_TRUE(cef::automation::PageText(browser->GetIdentifier(), &read, &error)) << error;
    EXPECT_EQ(read, "Hello from the page");
}

TEST_F(CefAutomationTest, NavigateLoadsAnotherWebAddressInTheBrowser) {
    server.Page("/first", "<html><head><title>First</title></head><body>first</body></html>");
    server.Page("/second", "<html><head><title>Second</title></head><body>second</body></html>");
    CefRefPtr<Client> client = new Client();
    CefWindowInfo info;
    info.SetAsChild(host.Handle(), RECT{0, 0, 400, 300});
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client, server.Address("/first"), CefBrowserSettings(),
                                              nullptr, nullptr));
    ASSERT_TRUE(LoopUntil([&] { return client->title == "First"; }));
    const std::string id = std::to_string(client->created[0]->GetIdentifier());

    // Exit code 0 only means the request was accepted. The load is confirmed by waiting for the
    // second page's title.
    const UiResult navigated = RunUi("navigate " + id + " " + server.Address("/second"));
    ASSERT_EQ(navigated.exitCode, 0) << navigated.out;
    EXPECT_TRUE(LoopUntil([&] { return client->title == "Second"; }));
    EXPECT_EQ(client->created[0]->GetMainFrame()->GetURL().ToString(), server.Address("/second"));

    // Only web addresses, and only to a browser that exists.
    struct Case {
        std::string arguments;
        const char* error;
    };
    // Non-web schemes and an unknown id are refused with exit code 1 and a message. The unchanged
    // title afterwards shows none of them navigated.
    for (const Case& c : {Case{"navigate " + id + " file:///etc/passwd", "only http and https"},
                          Case{"navigate " + id + " javascript:void", "only http and https"},
                          Case{"navigate 99999 " + server.Address("/first"), "no browser 99999"}}) {
        const UiResult refused = RunUi(c.arguments);
        EXPECT_EQ(refused.exitCode, 1) << c.arguments;
        EXPECT_NE(refused.out.find(c.error), std::string::npos) << refused.out;
    }
    EXPECT_EQ(client->title, "Second");
}

}  // namespace
