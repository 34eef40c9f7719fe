#pragma once
// Turns a crash of the program into a small dump file beside the program, for later analysis.
//
// The program makes one dumper before its main function runs. From then on a crash in any thread
// (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) writes "<program>.<seconds since 1970>.dmp" in the program's
// folder: the signal, its code and address, the crashing thread and a backtrace of it, and no memory
// contents. Then the process ends by that same signal (the default action), so that whoever started it
// sees a crash, not a clean exit. A dump that cannot be written is reported on standard error (when
// errors are shown); no window is opened inside a crash.
//
// Everything the handler needs is prepared by the constructor: the handler itself only makes
// async-signal-safe calls. Two threads crashing at once: the first writes, the second waits for the
// process to end.

#include <climits>
#include <csignal>

#include "utilitylib/UtilityExport.h"

class ZORV_UTILITY_API CMiniDumper {
public:
    // showErrors: report on standard error when no dump could be written.
    explicit CMiniDumper(bool showErrors);
    // Puts the previous handlers back: a later crash goes the normal way.
    ~CMiniDumper();
    CMiniDumper(const CMiniDumper&) = delete;
    CMiniDumper& operator=(const CMiniDumper&) = delete;

    // The one dumper of the process; null when none is installed.
    static CMiniDumper* s_pMiniDumper;

private:
    static void unhandledExceptionHandler(int signalNumber, siginfo_t* info, void* context);
    // Writes the dump of the crash; false when it could not (reported as the message says).
    bool writeMiniDump(int signalNumber, const siginfo_t* info);
    // m_DumpPath for the current time: "<program>.<seconds>.dmp", or for a later attempt (1 and up)
    // "<program>.<seconds>.<attempt>.dmp".
    void setMiniDumpFileName(unsigned attempt);

    const siginfo_t* m_pException = nullptr;  // the crash being handled
    char m_DumpPath[PATH_MAX] = {};
    char m_ProgramFolder[PATH_MAX] = {};  // with its trailing "/"
    char m_ProgramName[NAME_MAX + 1] = {};
    bool m_bShowErrors = false;
    struct sigaction m_previous[5] = {};
};
