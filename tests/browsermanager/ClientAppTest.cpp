// The engine's application objects: which process type a command line names, and the switches the browser
// process's application adds before the engine starts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/browsermanager/ClientAppBrowser.h"

namespace {

using Browser::ClientApp;

// Builds a fresh command line from one whole string, the program name first, so each case holds
// only the switches its own text names.
CefRefPtr<CefCommandLine> LineOf(const std::wstring& text) {
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->InitFromString(text);
    return line;
}

// Pairs a command line with the process type that GetProcessType must report for it.
struct TypeCase {
    const wchar_t* commandLine;
    ClientApp::ProcessType type;
};

// Lets gtest name a failing case by its command line; the wide text goes through CefString so it
// prints as readable text.
void PrintTo(const TypeCase& c, std::ostream* out) {
    *out << CefString(c.commandLine).ToString();
}

class ProcessTypeTest : public testing::TestWithParam<TypeCase> {};

TEST_P(ProcessTypeTest, ComesFromTheTypeSwitch) {
    // The process type comes from the command line alone, with nothing else to set up.
    EXPECT_EQ(ClientApp::GetProcessType(LineOf(GetParam().commandLine)), GetParam().type);
}

// No --type switch means the browser process. Only the exact value "renderer" means the renderer
// process. Any other value, a different letter case ("Renderer") or a --type with no value all
// fall to OtherProcess.
INSTANTIATE_TEST_SUITE_P(Cases, ProcessTypeTest,
                         testing::Values(TypeCase{L"VeskClient", ClientApp::BrowserProcess},
                                         TypeCase{L"VeskClient --url=https://a.test/",
                                                  ClientApp::BrowserProcess},
                                         TypeCase{L"VeskClient --type=renderer", ClientApp::RendererProcess},
                                         TypeCase{L"VeskClient --type=gpu-process", ClientApp::OtherProcess},
                                         TypeCase{L"VeskClient --type=Renderer", ClientApp::OtherProcess},
                                         TypeCase{L"VeskClient --type", ClientApp::OtherProcess}));

// processType is what OnBeforeCommandLineProcessing is given; an empty one stands for the browser
// process. Switches in added must be present afterwards, those in notAdded absent, and any switch
// named in neither list goes unchecked.
struct SwitchCase {
    const wchar_t* processType;
    const wchar_t* commandLine;
    std::vector<std::string> added;
    std::vector<std::string> notAdded;
};

void PrintTo(const SwitchCase& c, std::ostream* out) {
    *out << CefString(c.processType).ToString() << ": " << CefString(c.commandLine).ToString();
}

class BrowserSwitchesTest : public testing::TestWithParam<SwitchCase> {};

TEST_P(BrowserSwitchesTest, AreAddedAsTheCommandLineAsks) {
    CefRefPtr<Browser::ClientAppBrowser> app = new Browser::ClientAppBrowser();
    CefRefPtr<CefCommandLine> line = LineOf(GetParam().commandLine);
    // The application edits the line in place, so the same object is checked afterwards; only
    // presence is tested here, not values.
    app->OnBeforeCommandLineProcessing(GetParam().processType, line);
    for (const std::string& name : GetParam().added) {
        EXPECT_TRUE(line->HasSwitch(name)) << name;
    }
    for (const std::string& name : GetParam().notAdded) {
        EXPECT_FALSE(line->HasSwitch(name)) << name;
    }
}

// Off-screen rendering adds disable-surfaces and begin-frame scheduling. It adds disable-gpu and
// disable-gpu-compositing unless --enable-gpu is there. --disable-pdf-extension keeps
// disable-surfaces out, and a --cache-path keeps the shader disk cache switch out.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserSwitchesTest,
    testing::Values(SwitchCase{L"",
                               L"VeskClient",
                               {"ppapi-flash-version", "ppapi-flash-path", "disable-gpu-shader-disk-cache"},
                               {"disable-web-security", "disable-surfaces", "disable-gpu",
                                "enable-begin-frame-scheduling"}},
                    SwitchCase{L"",
                               L"VeskClient --off-screen-rendering-enabled --enable-gpu",
                               {"disable-surfaces", "enable-begin-frame-scheduling"},
                               {"disable-gpu", "disable-gpu-compositing"}},
                    SwitchCase{L"",
                               L"VeskClient --off-screen-rendering-enabled",
                               {"disable-surfaces", "disable-gpu", "disable-gpu-compositing",
                                "enable-begin-frame-scheduling"},
                               {}},
                    SwitchCase{L"",
                               L"VeskClient --off-screen-rendering-enabled --disable-pdf-extension",
                               {"disable-gpu", "enable-begin-frame-scheduling"},
                               {"disable-surfaces"}},
                    SwitchCase{L"", L"VeskClient --cache-path=/tmp/c", {}, {"disable-gpu-shader-disk-cache"}},
                    // A helper process gets nothing.
                    SwitchCase{L"renderer",
                               L"VeskClient --type=renderer --off-screen-rendering-enabled",
                               {},
                               {"ppapi-flash-version", "disable-gpu-shader-disk-cache", "disable-gpu",
                                "disable-surfaces"}}));

TEST(BrowserSwitchesValueTest, NameTheFlashVersionAndPath) {
    CefRefPtr<Browser::ClientAppBrowser> app = new Browser::ClientAppBrowser();
    CefRefPtr<CefCommandLine> line = LineOf(L"VeskClient");
    // A default CefString is an empty process type, the same browser-process case as the L"" in
    // the table above.
    app->OnBeforeCommandLineProcessing(CefString(), line);
    EXPECT_EQ(line->GetSwitchValue("ppapi-flash-version").ToString(), "99.0.0.999");
    EXPECT_EQ(line->GetSwitchValue("ppapi-flash-path").ToString(), "PepperFlash\\pepflashplayer.dll");
}

}  // namespace
