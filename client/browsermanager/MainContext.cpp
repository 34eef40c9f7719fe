/*
 * Holds the browser process's global context. When built, it reads the start address and the
 * first-start flag. It fills the engine's global and per-browser settings from the command line
 * and owns the window manager, which exists only between a successful Initialize and Shutdown. It
 * also builds download paths in the user's documents folder.
 */
#include "client/browsermanager/MainContext.h"

#include <cstdlib>

#include "client/browsermanager/BrowserWindowManager.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/KnownFolders.h"
#include "utilitylib/KivConfig.h"

namespace Browser {

namespace {

MainContext* g_pMainContext = nullptr;

// The last part of a suggested name, so that no separator or ".." takes the file out of its folder.
std::string SafeFileName(const std::string& fileName) {
    // Both separators count: "a/b\\x.pdf" gives "x.pdf", while "dir/" or "..\\.." leaves an empty
    // name or ".." and gives "download".
    const size_t separator = fileName.find_last_of("/\\");
    std::string name = separator == std::string::npos ? fileName : fileName.substr(separator + 1);
    if (name.empty() || name == "." || name == "..") {
        return "download";
    }
    return name;
}

}  // namespace

MainContext* MainContext::Get() {
    return g_pMainContext;
}

MainContext::MainContext(CefRefPtr<CefCommandLine> commandLine, CFacadeBase* rootFacade,
                         bool terminateWhenAllWindowsClosed)
    : m_pRootFacade(rootFacade),
      m_CommandLine(commandLine),
      m_bTerminateWhenAllWindowsClosed(terminateWhenAllWindowsClosed) {
    g_pMainContext = this;
    if (m_CommandLine && m_CommandLine->HasSwitch("url")) {
        m_MainUrl = m_CommandLine->GetSwitchValue("url").ToWString();
    }
    // A file that cannot be read gives the configuration's default (a first start) and stores nothing.
    CKivConfig config;
    const bool loaded = config.LoadConfig();
    m_bFirstOpen = config.m_bFirstOpen;
    // The flag is written false only after a successful load, so this run still reports a first
    // start; the save's result is ignored.
    if (m_bFirstOpen && loaded) {
        // Only this run sees the first start.
        (void)config.SaveConfig(L"FirstOpen", L"false");
    }
}

MainContext::~MainContext() {
    // Cleared only while this is still the registered context, so destroying an older one leaves a
    // newer one reachable.
    if (g_pMainContext == this) {
        g_pMainContext = nullptr;
    }
    m_pRootWindowManager.reset();
    m_CommandLine = nullptr;
}

cef_color_t MainContext::GetBackgroundColor() {
    return m_BackgroundColor;
}

void MainContext::PopulateSettings(CefSettings* settings) {
    // Here and in PopulateBrowserSettings the command line is used without a null check, so these
    // need a context built with one.
    settings->multi_threaded_message_loop = m_CommandLine->HasSwitch("multi-threaded-message-loop") ? 1 : 0;
    settings->cache_path = m_CommandLine->GetSwitchValue("cache-path");
    if (m_CommandLine->HasSwitch("off-screen-rendering-enabled")) {
        settings->windowless_rendering_enabled = 1;
    }
    settings->background_color = GetBackgroundColor();
}

void MainContext::PopulateBrowserSettings(CefBrowserSettings* settings) {
    if (m_CommandLine->HasSwitch("off-screen-frame-rate")) {
        // atoi reads only leading digits and gives 0 for a non-number, so "30fps" gives 30.
        settings->windowless_frame_rate =
            std::atoi(m_CommandLine->GetSwitchValue("off-screen-frame-rate").ToString().c_str());
    }
}

BrowserWindowManager* MainContext::GetRootWindowManager() {
    if (m_pRootWindowManager) {
        // The root facade is handed to the manager again on every call; before Initialize or after
        // Shutdown this returns null.
        m_pRootWindowManager->SetRootFacade(m_pRootFacade);
    }
    return m_pRootWindowManager.get();
}

bool MainContext::Initialize(const CefMainArgs& args, const CefSettings& settings,
                             CefRefPtr<CefApp> application, void* sandboxInfo) {
    if (!CefInitialize(args, settings, application, sandboxInfo)) {
        return false;
    }
    CefRefPtr<CefCommandLine> global = CefCommandLine::GetGlobalCommandLine();
    const bool perBrowser = global && global->HasSwitch("request-context-per-browser");
    const bool sharedCache = global && global->HasSwitch("request-context-shared-cache");
    // Made only after the engine starts; its request-context switches come from the engine's
    // global command line, not the constructor's.
    m_pRootWindowManager = std::make_unique<BrowserWindowManager>(m_bTerminateWhenAllWindowsClosed,
                                                                  perBrowser, sharedCache, m_pRootFacade);
    m_bInitialized = true;
    return true;
}

void MainContext::Shutdown() {
    m_pRootWindowManager.reset();
    CefShutdown();
    m_bShutdown = true;
}

std::string MainContext::GetDownloadPath(const std::string& fileName) {
    wchar_t folder[MAX_PATH] = {};
    // Documents folder, created when missing; on failure the whole result is empty.
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                                folder))) {
        return {};
    }
    return winapi::WideToUtf8(folder) + "/" + SafeFileName(fileName);
}

}  // namespace Browser
