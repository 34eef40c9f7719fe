#pragma once
// The browser process's context: the engine's command line and settings, its start and end, the root-window
// manager, and the few values many browser-side objects need (the root facade, the main window's handle,
// the start address given on the command line, the first-run flag).
//
// Exactly one exists while the client runs, made and deleted by the start-up object on the main thread (the
// engine's UI thread); everyone else reaches it through MainContext::Get. Its members are for the UI thread,
// except GetDownloadPath.

#include <memory>
#include <string>

#include "platform/cef/CefApp.h"
#include "platform/cef/CefBrowser.h"
#include "platform/winapi/WinTypes.h"

class CFacadeBase;

namespace Browser {

class BrowserWindowManager;

class MainContext {
public:
    // The current context, or null when none exists.
    static MainContext* Get();

    // Becomes the current context. Takes the "url" switch as the main address, and reads the client
    // configuration's first-run flag once: when it is set, "FirstOpen" is stored as "false" at once, so
    // that only this run sees it. `rootFacade` is not owned (null until the start flow sets it).
    MainContext(CefRefPtr<CefCommandLine> commandLine, CFacadeBase* rootFacade,
                bool terminateWhenAllWindowsClosed);
    // Clears the current context and deletes the root-window manager if Shutdown did not.
    virtual ~MainContext();
    MainContext(const MainContext&) = delete;
    MainContext& operator=(const MainContext&) = delete;

    // Opaque white.
    virtual cef_color_t GetBackgroundColor();
    // The switch-driven part of the engine's settings: the message-loop mode, the cache path switch,
    // windowless rendering and the background colour.
    virtual void PopulateSettings(CefSettings* settings);
    // Every browser's settings: only the windowless frame rate, from "off-screen-frame-rate".
    virtual void PopulateBrowserSettings(CefBrowserSettings* settings);
    // The root-window manager with the context's root facade handed to it; null before a successful
    // Initialize and after Shutdown.
    virtual BrowserWindowManager* GetRootWindowManager();

    // Starts the engine with these arguments; false (nothing else changes) when it does not start.
    // Then makes the root-window manager, replacing an earlier one.
    bool Initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                    void* sandboxInfo);
    // Deletes the root-window manager and shuts the engine down.
    void Shutdown();

    // Where a download named `fileName` (UTF-8, as the page suggests it) is saved: the user's documents
    // folder (created when missing), "/" and the name's last part. A suggested name never leaves that
    // folder: anything up to its last separator is dropped, and a name that is then empty, "." or ".."
    // becomes "download". Empty when the documents folder cannot be found. Any thread.
    static std::string GetDownloadPath(const std::string& fileName);

    CFacadeBase* GetRootFacade() const { return m_pRootFacade; }
    void SetRootFacade(CFacadeBase* rootFacade) { m_pRootFacade = rootFacade; }
    // The main window's handle: null until the main window stores it; owner of the windows it opens.
    HWND GetMainWindowHandle() const { return m_hMainWnd; }
    void SetMainWindowHandle(HWND window) { m_hMainWnd = window; }
    // The "url" switch's value, opened when a root window is made with an empty address; else empty.
    const std::wstring& GetMainURL() const { return m_MainUrl; }
    // True only on the client's first run after installation.
    bool IsFirstOpen() const { return m_bFirstOpen; }
    bool IsInitialized() const { return m_bInitialized; }
    bool IsShutdown() const { return m_bShutdown; }
    CefRefPtr<CefCommandLine> GetProcessCommandLine() const { return m_CommandLine; }

private:
    CFacadeBase* m_pRootFacade;
    HWND m_hMainWnd = nullptr;
    CefRefPtr<CefCommandLine> m_CommandLine;
    const bool m_bTerminateWhenAllWindowsClosed;
    bool m_bInitialized = false;
    bool m_bShutdown = false;
    std::wstring m_MainUrl;
    cef_color_t m_BackgroundColor = 0xFFFFFFFF;
    std::unique_ptr<BrowserWindowManager> m_pRootWindowManager;
    bool m_bFirstOpen = false;
};

}  // namespace Browser
