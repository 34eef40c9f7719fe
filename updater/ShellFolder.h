#pragma once
// The updater's and the cache cleaner's shell and system helpers.

class CShellFolder {
public:
    // Ends the user's processes of the program `exeName` (".exe" optional, any letter case) that run from
    // the caller's own folder, then waits for them, at most ten seconds. Ending "VeskClient.exe" also notes
    // the client's descendants (the web engine's helpers, which run from elsewhere); "ZorvBrowser.exe" stands
    // for them and ends those still running. 1 when every one of them has ended, 0 when the processes cannot
    // be listed or one is still running. Any thread; blocks for the wait.
    static int KillProcessFromName(const wchar_t* exeName);
    // 1 when a process of the user has exactly that program name (compared with case), else 0.
    static int FindRunProcess(const wchar_t* exeName);
};

class CSystemInvoke {
public:
    // The first IPv4 address the host name resolves to (a loopback one only when there is no other), as
    // dotted text into `address` (at least 16 characters); false when there is none.
    static bool GetIPAddress(wchar_t* address);
};
