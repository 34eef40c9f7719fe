#pragma once
// The client's entry and start-up object. One executable serves the browser process (the client proper) and
// every helper process the engine starts with a "type" switch. The browser process runs the whole life of
// the client here: the single-instance mutex, the window toolkit and its skin, the engine, the facade tree,
// the start flow, and the tear-down. Everything runs on the main thread, which is the engine's UI thread.

#include <string>

#include "platform/cef/CefApp.h"
#include "platform/winapi/Ole.h"
#include "platform/winapi/WinTypes.h"

// What the client's own switches ask for.
struct StartOptions {
    bool autoLogin = true;  // false with "-CanNotAutoLogin"
};

// Reads the client's switches from the command line (without the program name): "-R" and "-UpdateVersion"
// each take the next token as their value, "-CanNotAutoLogin" turns automatic login off (and skips the next
// token too). A switch starts with '-' or '/' and its name is compared without case; tokens are split at
// single blanks, double quotes group blanks into a token. False for an empty text (options untouched).
bool ParseCommandLine(StartOptions& options, const std::wstring& commandLine);

namespace Browser {
class MainContext;
}

// The engine's settings in the browser process: the main context's part from the switches, then the client's
// fixed values (the cache in "Cache" and the site data in "Data" of the program folder, whatever the switches
// say, the user agent, certificate errors reported, the engine's logging off). `programFolder` ends with
// its separator.
CefSettings MakeCefSettings(Browser::MainContext& context, const std::wstring& programFolder);

class CProcessApp {
public:
    CProcessApp(HINSTANCE instance, const Gdiplus::GdiplusStartupInput& gdiplusInput);
    CProcessApp(const CProcessApp&) = delete;
    CProcessApp& operator=(const CProcessApp&) = delete;

    // The whole run of this process. A standard exception after the environment step is logged through the
    // log helper (module 3) when it exists; the engine and the facade tree it started are still shut down
    // and released, so no thread of theirs outlives the run.
    void RunApp(const StartOptions& options);
    // The browser process's toolkit (skin archive, languages), rich edit, COM, OLE and GDI+ set-up. False
    // when COM or OLE does not start.
    bool Init(HINSTANCE instance);

private:
    // The end of a run that set everything up: prints "CProcessApp::UnInit", undoes Init.
    void UnInit();

    HINSTANCE m_hInstance;
    HMODULE m_hRichEdit = nullptr;
    Gdiplus::GdiplusStartupInput m_GdiplusStartupInput;
    ULONG_PTR m_GdiplusToken = 0;
    // The single-instance mutex: held until the process ends.
    HANDLE m_hMutex = nullptr;
};

// The entry as the system would call it: `commandLine` without the program name. Always 0.
int wWinMain(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine, int showCommand);
