// The main context: the engine settings its switches give, the first-run flag read once and stored false,
// where downloads are saved, and the root-window manager it makes once the engine runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/browsermanager/BrowserWindowManager.h"
#include "client/browsermanager/MainContext.h"
#include "platform/winapi/Paths.h"
#include "tests/support/FakeRootFacade.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Browser::MainContext;

// Builds an engine command line from one wide string, so each case passes its switches as the
// program would receive them.
CefRefPtr<CefCommandLine> LineOf(const std::wstring& text) {
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->InitFromString(text);
    return line;
}

// The configuration sits in the program folder under a fixed name, so the tests that write it
// share that folder's state.
fs::path ConfigFile() {
    return fs::path(winapi::ProgramFolder()) / "ZorvConfig.fig";
}

// Writes a complete configuration document in which only the FirstOpen value varies, giving the
// context a full file to read and rewrite.
void WriteConfig(const std::string& firstOpen) {
    testsupport::WriteBytes(
        ConfigFile(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KivSystem>\n<Version Value=\"1.0.0\" />\n"
        "<LastLoginUser Value=\"\" />\n<LogServerAddr Ip=\"127.0.0.1\" Port=\"0\" />\n"
        "<ToolTip Value=\"0\" />\n<FirstOpen Value=\"" +
            firstOpen + "\" />\n</KivSystem>\n");
}

class MainContextTest : public testing::Test {
protected:
    // Removing the file after each test keeps one test's FirstOpen value from reaching the next;
    // the error code absorbs the case where no file was made.
    void TearDown() override {
        std::error_code ignored;
        fs::remove(ConfigFile(), ignored);
    }
};

// One row per command line: the ints are the 0 or 1 flags and the frame rate as the engine's
// settings hold them, and an empty cachePath or mainUrl means that switch was absent.
struct SettingsCase {
    const wchar_t* commandLine;
    int multiThreaded;
    std::string cachePath;
    int windowless;
    int frameRate;
    std::string mainUrl;
};

// Lets gtest name a failing case by its command line instead of dumping the struct's bytes.
void PrintTo(const SettingsCase& c, std::ostream* out) {
    *out << CefString(c.commandLine).ToString();
}

class MainContextSettingsTest : public testing::TestWithParam<SettingsCase> {};

TEST_P(MainContextSettingsTest, FollowTheSwitches) {
    MainContext context(LineOf(GetParam().commandLine), nullptr, true);
    CefSettings settings;
    context.PopulateSettings(&settings);
    EXPECT_EQ(settings.multi_threaded_message_loop, GetParam().multiThreaded);
    EXPECT_EQ(settings.cache_path.ToString(), GetParam().cachePath);
    EXPECT_EQ(settings.windowless_rendering_enabled, GetParam().windowless);
    // The background is opaque white whatever the switches are, so it is not a column of the rows.
    EXPECT_EQ(settings.background_color, 0xFFFFFFFFu);
    CefBrowserSettings browserSettings;
    context.PopulateBrowserSettings(&browserSettings);
    // The frame rate lives in the per-browser settings and so needs the second populate call; 0
    // means no frame-rate switch.
    EXPECT_EQ(browserSettings.windowless_frame_rate, GetParam().frameRate);
    EXPECT_EQ(CefString(context.GetMainURL()).ToString(), GetParam().mainUrl);
    // Constructing a context makes it the one that Get returns.
    EXPECT_EQ(MainContext::Get(), &context);
}

// The off-screen row combines two switches: the first sets windowless rendering to 1 and the
// second gives the rate 15. The URL row checks that the query string is kept intact.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainContextSettingsTest,
    testing::Values(SettingsCase{L"VeskClient", 0, "", 0, 0, ""},
                    SettingsCase{L"VeskClient --multi-threaded-message-loop", 1, "", 0, 0, ""},
                    SettingsCase{L"VeskClient --cache-path=/tmp/elsewhere", 0, "/tmp/elsewhere", 0, 0, ""},
                    SettingsCase{L"VeskClient --off-screen-rendering-enabled --off-screen-frame-rate=15", 0,
                                 "", 1, 15, ""},
                    SettingsCase{L"VeskClient --url=https://site.test/play/?game=7", 0, "", 0, 0,
                                 "https://site.test/play/?game=7"}));

// The first context reads "true"; by the time it is gone, at the end of the inner block, the file
// must hold "false", and a second context then reads that stored value.
TEST_F(MainContextTest, SeesTheFirstRunOnceAndStoresItAsOver) {
    WriteConfig("true");
    {
        MainContext first(LineOf(L"VeskClient"), nullptr, true);
        EXPECT_TRUE(first.IsFirstOpen());
    }
    EXPECT_NE(testsupport::ReadBytes(ConfigFile()).find("<FirstOpen Value=\"false\""), std::string::npos);
    MainContext second(LineOf(L"VeskClient"), nullptr, true);
    EXPECT_FALSE(second.IsFirstOpen());
}

// With no file present, a context treats the run as a first open but does not create the file.
TEST_F(MainContextTest, WritesNoConfigurationThatIsNotThere) {
    MainContext context(LineOf(L"VeskClient"), nullptr, true);
    EXPECT_TRUE(context.IsFirstOpen());
    EXPECT_FALSE(fs::exists(ConfigFile()));
}

TEST_F(MainContextTest, ClearsTheCurrentContextWhenDeleted) {
    { MainContext context(LineOf(L"VeskClient"), nullptr, true); }
    // Once the context in the block is destroyed, Get returns null rather than a pointer to the
    // dead object.
    EXPECT_EQ(MainContext::Get(), nullptr);
}

TEST(DownloadPathTest, KeepsEverySuggestedNameInTheDocumentsFolder) {
    // HOME and XDG_CONFIG_HOME point into a temporary folder, so the Documents folder is resolved
    // there.
    testsupport::TempFolder home("/tmp/vesk-home");
    testsupport::EnvOverride homeOverride("HOME", home.Path().c_str());
    testsupport::EnvOverride configOverride("XDG_CONFIG_HOME", (home.Path() + "/config").c_str());
    const std::string documents = home.Path() + "/Documents";
    // Each pair is a suggested name and the file expected under Documents: only the last component
    // is kept, with both "/" and "\" treated as separators, an empty name or ".." becomes
    // "download", and "..hidden" stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {{"report.pdf", "report.pdf"},
                                                                    {"../x", "x"},
                                                                    {"a/b", "b"},
                                                                    {"a\\b", "b"},
                                                                    {"..", "download"},
                                                                    {"", "download"},
                                                                    {"/etc/passwd", "passwd"},
                                                                    {"..hidden", "..hidden"}};
    for (const auto& [suggested, saved] : cases) {
        EXPECT_EQ(MainContext::GetDownloadPath(suggested), documents + "/" + saved) << suggested;
    }
    // Documents must exist after these calls, although the test made only the home folder.
    EXPECT_TRUE(fs::is_directory(documents));
}

TEST(MainContextEngineTest, MakesTheRootWindowManagerOnceTheEngineRuns) {
    FakeRootFacade root;
    // The engine takes its switches from this argv, apart from the context's own command line;
    // argv needs mutable char pointers, so they point into the strings in words, which must
    // outlive Initialize.
    std::vector<std::string> words = {"VeskClient", "--request-context-per-browser"};
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    MainContext context(LineOf(L"VeskClient"), nullptr, true);
    // There is no root-window manager before the engine starts.
    EXPECT_EQ(context.GetRootWindowManager(), nullptr);

    CefSettings settings;
    settings.no_sandbox = 1;
    ASSERT_TRUE(context.Initialize(CefMainArgs(static_cast<int>(argv.size()), argv.data()), settings, nullptr,
                                   nullptr));
    EXPECT_TRUE(context.IsInitialized());
    // The facade is set after Initialize, and the manager obtained afterwards reports that same
    // facade.
    context.SetRootFacade(&root);
    Browser::BrowserWindowManager* manager = context.GetRootWindowManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetRootFacade(), &root);
    // The engine's command line asked for a context per browser.
    EXPECT_FALSE(manager->GetRequestContext()->IsSame(manager->GetRequestContext()));

    // A second start fails and leaves the manager as it was.
    EXPECT_FALSE(context.Initialize(CefMainArgs(static_cast<int>(argv.size()), argv.data()), settings,
                                    nullptr, nullptr));
    EXPECT_EQ(context.GetRootWindowManager(), manager);

    // Shutdown marks the context as shut down and drops the manager, so the getter returns null
    // again.
    context.Shutdown();
    EXPECT_TRUE(context.IsShutdown());
    EXPECT_EQ(context.GetRootWindowManager(), nullptr);
}

}  // namespace
