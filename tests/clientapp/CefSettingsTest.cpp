// The engine's settings of the browser process: the switches' part, and the client's fixed folders, user
// agent, certificate errors and logging, which no switch changes.

#include <gtest/gtest.h>

#include "client/app/ProcessApp.h"
#include "client/browsermanager/MainContext.h"

namespace {

CefSettings SettingsFor(const std::wstring& commandLine) {
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->InitFromString(commandLine);
    Browser::MainContext context(line, nullptr, true);
    return MakeCefSettings(context, L"/opt/vesk/");
}

TEST(CefSettingsTest, KeepTheClientsFoldersWhateverTheSwitchesSay) {
    const CefSettings settings = SettingsFor(L"VeskClient --cache-path=/tmp/elsewhere");
    EXPECT_EQ(settings.cache_path.ToString(), "/opt/vesk/Cache");
    EXPECT_EQ(settings.user_data_path.ToString(), "/opt/vesk/Data");
    EXPECT_EQ(settings.no_sandbox, 1);
    EXPECT_EQ(settings.background_color, 0xFF393939u);  // the main window's dark background, not white
    EXPECT_EQ(settings.user_agent.ToString(),
              "Mozilla/5.0(WindowsNT 10.0; Win64;) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/73.0.3683 "
              "VeskClient/1.2");
    EXPECT_EQ(settings.ignore_certificate_errors, 0);
    EXPECT_EQ(settings.log_severity, LOGSEVERITY_DISABLE);
}

TEST(CefSettingsTest, TakeTheLoopModeAndRenderingFromTheSwitches) {
    EXPECT_EQ(SettingsFor(L"VeskClient").multi_threaded_message_loop, 0);
    const CefSettings settings =
        SettingsFor(L"VeskClient --multi-threaded-message-loop --off-screen-rendering-enabled");
    EXPECT_EQ(settings.multi_threaded_message_loop, 1);
    EXPECT_EQ(settings.windowless_rendering_enabled, 1);
}

}  // namespace
