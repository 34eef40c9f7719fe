#pragma once
// The embedded browser's process: its command line, settings, start and end, the main thread's message loop
// and the two task runners (UI: the thread that called CefInitialize, which runs the loop; IO: a thread of
// the browser's own).
//
// The web engine starts its own helper processes, so a process started with a "type" switch has nothing
// to do here. Without a desktop everything in this header works; only browsers cannot be made.

#include <cstdint>
#include <map>
#include <vector>

#include "platform/cef/CefBase.h"
#include "platform/winapi/WinTypes.h"

class CEF_API CefMainArgs {
public:
    CefMainArgs() = default;
    // The process's command line (GetCommandLineW), as the client's entry is given it.
    explicit CefMainArgs(HINSTANCE instance);
    CefMainArgs(int argc, char** argv) : argc(argc), argv(argv) {}

    HINSTANCE instance = nullptr;
    int argc = 0;
    char** argv = nullptr;
};

using cef_color_t = std::uint32_t;
enum cef_log_severity_t { LOGSEVERITY_DEFAULT = 0, LOGSEVERITY_DISABLE = 99 };
enum cef_state_t { STATE_DEFAULT = 0, STATE_ENABLED, STATE_DISABLED };

struct CefSettings {
    int no_sandbox = 0;
    int multi_threaded_message_loop = 0;  // must be 0: the main thread runs the one loop
    int windowless_rendering_enabled = 0;
    cef_color_t background_color = 0;
    CefString cache_path;      // the engine's cache; empty: in memory
    CefString user_data_path;  // cookies and site data; empty: in memory
    CefString user_agent;      // empty: the engine's own
    // Certificate errors always fail the load and reach the request handler, whatever this says.
    int ignore_certificate_errors = 0;
    int log_severity = LOGSEVERITY_DEFAULT;
};

struct CefBrowserSettings {
    int windowless_frame_rate = 0;
    cef_color_t background_color = 0;
    // STATE_DISABLED: nothing the browser's pages load (pages and sub-resources) is written to the disk
    // cache; cookies and site data stay the request context's. The stand-in's own setting: the interface
    // it follows offers this only per request.
    cef_state_t disk_cache = STATE_DEFAULT;
};

// Switches ("--name" or "--name=value", names compared without case) and arguments; "--" ends the switches.
class CEF_API CefCommandLine : public CefBaseRefCounted {
public:
    using SwitchMap = std::map<CefString, CefString>;
    using ArgumentList = std::vector<CefString>;

    static CefRefPtr<CefCommandLine> CreateCommandLine();
    // The browser process's command line: null before CefExecuteProcess or CefInitialize.
    static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

    void InitFromArgv(int argc, const char* const* argv);
    // A whole command line, program first, by the Windows splitting rules.
    void InitFromString(const CefString& commandLine);
    void Reset();
    CefRefPtr<CefCommandLine> Copy();

    CefString GetProgram();
    void SetProgram(const CefString& program);
    bool HasSwitches();
    bool HasSwitch(const CefString& name);
    CefString GetSwitchValue(const CefString& name);
    void GetSwitches(SwitchMap& switches);
    void AppendSwitch(const CefString& name);
    void AppendSwitchWithValue(const CefString& name, const CefString& value);
    bool HasArguments();
    void GetArguments(ArgumentList& arguments);
    void AppendArgument(const CefString& argument);
    CefString GetCommandLineString();

private:
    void Take(const std::vector<std::wstring>& words);
    CefString m_program;
    std::vector<std::pair<CefString, CefString>> m_switches;  // in the order given
    ArgumentList m_arguments;
    IMPLEMENT_REFCOUNTING(CefCommandLine);
};

// Given to OnRegisterCustomSchemes; views load only http, https and data:, so it takes no scheme.
class CEF_API CefSchemeRegistrar {
public:
    bool AddCustomScheme(const CefString& /*schemeName*/, int /*options*/) { return false; }
};
class CefClient;
class CefRenderProcessHandler;  // CefBrowser.h
// Never given: the engine's resources are its own.
class CefResourceBundleHandler : public virtual CefBaseRefCounted {};

class CEF_API CefBrowserProcessHandler : public virtual CefBaseRefCounted {
public:
    // On the UI thread, at the end of CefInitialize.
    virtual void OnContextInitialized() {}
    // The engine starts its helper processes itself: never called.
    virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> /*commandLine*/) {}
    // The main thread's one loop runs the engine: never called.
    virtual void OnScheduleMessagePumpWork(std::int64_t /*delayMs*/) {}
    virtual CefRefPtr<CefClient> GetDefaultClient();
};

class CEF_API CefApp : public virtual CefBaseRefCounted {
public:
    // The browser process's command line before the engine starts; `processType` is empty.
    virtual void OnBeforeCommandLineProcessing(const CefString& /*processType*/,
                                               CefRefPtr<CefCommandLine> /*commandLine*/) {}
    // Called once by CefInitialize, before OnBeforeCommandLineProcessing.
    virtual void OnRegisterCustomSchemes(CefSchemeRegistrar* /*registrar*/) {}
    virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler();
    virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
    // Only a renderer process would use it, and the engine's page processes are its own.
    virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler();
};

// -1 in the browser process; 0 at once in a process with a "type" switch (the engine's helpers are its own).
CEF_API int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* sandboxInfo);
// The calling thread becomes the UI thread. False when already initialised or the IO thread cannot start.
CEF_API bool CefInitialize(const CefMainArgs& args, const CefSettings& settings,
                           CefRefPtr<CefApp> application, void* sandboxInfo);
// The UI thread's message loop (windows, the desktop, the engine and UI tasks) until CefQuitMessageLoop.
CEF_API void CefRunMessageLoop();
// Any thread: ends CefRunMessageLoop. Nothing when the loop is not running.
CEF_API void CefQuitMessageLoop();
// UI thread: closes every browser that is left, stops the IO thread and drops tasks not yet run.
CEF_API void CefShutdown();

enum CefThreadId { TID_UI, TID_IO };

class CefTask : public virtual CefBaseRefCounted {
public:
    virtual void Execute() = 0;
};

// Any thread; false (the task is released unrun) before CefInitialize or after CefShutdown. Tasks of one
// runner run in the order posted (delayed ones when due).
CEF_API bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);
CEF_API bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, std::int64_t delayMs);
CEF_API bool CefCurrentlyOn(CefThreadId threadId);
