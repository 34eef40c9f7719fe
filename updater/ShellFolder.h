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

    // The client's shortcuts (desktop entries): "Quellmoor" on the desktop, and "Quellmoor" and "Uninstall"
    // in the start menu's folder "Tolvane", each run in `installFolder`. 0 (nothing made) when the folder
    // lacks the client or the uninstaller, or a shortcut cannot be written; else 1.
    static int CreateKivQuickWay(const wchar_t* installFolder);
    // Removes those shortcuts and the start menu's folder "Tolvane" (what is missing already is no failure).
    // 1.
    static int DeleteKivQuickWay();
    // The installation folder recorded by SetKivInstallDir, into `folder` (MAX_PATH characters, always
    // terminated); 0 when none is recorded or it does not fit.
    static int GetOldKivInstallDir(wchar_t* folder);
    // Records `folder` as the installation folder; 1 when recorded.
    static int SetKivInstallDir(const wchar_t* folder);
};

class CSystemInvoke {
public:
    // The first IPv4 address the host name resolves to (a loopback one only when there is no other), as
    // dotted text into `address` (at least 16 characters); false when there is none.
    static bool GetIPAddress(wchar_t* address);
    // The hardware address of the first network adapter (by name, loopback and all-zero addresses passed
    // over) as "%02X:%02X:%02X:%02X:%02X:%02X" into `address` (at least 18 characters); false when there is
    // none.
    static bool GetMACAddress(wchar_t* address);
    // Starts this program with the session (the autostart entry "KivLogger", the program's whole path); true
    // when written.
    static bool StartupRun();
    // Removes that entry; true when it is gone (also when there was none).
    static bool DeleteStartupRun();
};
