#pragma once
// Small services of the operating system for the client and its libraries: starting with the
// user's session, the machine's IPv4 address, ending companion programs by name, the installed
// browser-control and Flash versions, and opening a file or program through the shell.
//
// Stateless: every member is static, runs on the calling thread and may run on any thread. They
// block for the file, process and name-lookup work they do; none throws, none logs. Texts are
// wide, NUL-terminated and owned by the caller.

#include "platform/winapi/WinTypes.h"
#include "utilitylib/UtilityExport.h"

class ZORV_UTILITY_API CSystemOperate {
public:
    // Start with the session: the Run value "TolvaneKiv" of HKEY_LOCAL_MACHINE becomes the full
    // path of the running program (an XDG autostart entry here, its path quoted, see
    // platform/winapi/Registry.h). True when it was written.
    static bool StartupRun();
    // Removes that value. True when it is gone afterwards, also when it did not exist; false when
    // it could not be removed.
    static bool DeleteStartupRun();

    // The first IPv4 address the host name resolves to, in dotted decimal form, written with its
    // terminating zero into ipAddress (at least 16 characters). When that address is a loopback
    // address and an interface that is up has another one, that one is written instead (host
    // names often resolve to 127.0.1.1 here). False when the host name cannot be read or resolved
    // to any IPv4 address.
    static bool GetIPAddress(wchar_t* ipAddress);

    // Ends, with exit code 0, every process of the user whose program lies in this program's own
    // folder and whose file name equals `name` without regard to case (a name ending ".exe" also
    // matches the program without the suffix, as programs are named here). Processes elsewhere are
    // never touched; a process that cannot be opened is skipped. False only when no process list
    // can be taken; true whether or not any process matched. Returns once the processes are
    // signalled, without waiting for them to be gone.
    static bool KillProcessFromName(const wchar_t* name);

    // The value "Version" of HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Internet Explorer" (at most
    // 31 characters and the terminating zero) into `version`. There is no such browser control
    // here, so the key does not exist and the result is false, as on a machine without it. With
    // the key but without the value: true and an empty text. A longer value is refused (false).
    static bool GetIeVersion(wchar_t* version);
    // The same for "CurrentVersion" of "SOFTWARE\Macromedia\FlashPlayer"; false here likewise.
    static bool GetFlashVersion(wchar_t* version);

    // Opens `file` with `parameters` through the shell (verb "open", see platform/winapi/Shell.h:
    // a program is started with the parameters split by the Windows rules; an http(s) address or a
    // document goes to the system's opener). The window is not used. True when the start
    // succeeded, false when it failed (a missing file or program, a refused address, ...).
    static bool RunExecute(HWND window, const wchar_t* file, const wchar_t* parameters);
};
