#include "utilitylib/MiniDumper.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"

CMiniDumper* CMiniDumper::s_pMiniDumper = nullptr;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kDeepestBacktrace = 64;
// Room for one handler on a stack that overflowed (the main thread's; other threads have none).
constexpr size_t kSignalStackSize = 64 * 1024;

// The thread writing the dump (0: none yet). A critical section cannot be taken in a signal handler.
std::atomic<long> g_writer{0};

const char* SignalName(int signalNumber) {
    switch (signalNumber) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGABRT:
            return "SIGABRT";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        default:
            return "signal";
    }
}

// Text built without the C library's formatting (not async-signal-safe) in a fixed buffer, cut at its
// end.
// How many names a dump tries: "<program>.<seconds>.dmp", then ".1.dmp" to ".9.dmp" in place of ".dmp".
constexpr unsigned kDumpNameAttempts = 10;

class Line {
public:
    Line& Add(const char* text) {
        while (*text && m_length + 1 < sizeof m_text) {
            m_text[m_length++] = *text++;
        }
        m_text[m_length] = '\0';
        return *this;
    }
    Line& Number(unsigned long long value, unsigned base = 10) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value);
        char text[24];
        for (int i = 0; i < count; ++i) {
            text[i] = digits[count - 1 - i];
        }
        text[count] = '\0';
        return Add(text);
    }
    Line& Signed(long long value) {
        return value < 0 ? Add("-").Number(0ULL - static_cast<unsigned long long>(value))
                         : Number(static_cast<unsigned long long>(value));
    }
    const char* Text() const { return m_text; }
    // Into a buffer of `size` bytes, cut to fit.
    void CopyTo(char* to, size_t size) const {
        const size_t length = m_length < size - 1 ? m_length : size - 1;
        std::memcpy(to, m_text, length);
        to[length] = '\0';
    }
    void WriteTo(int fd) const {
        size_t done = 0;
        while (done < m_length) {
            const ssize_t n = ::write(fd, m_text + done, m_length - done);
            if (n <= 0) {
                return;
            }
            done += static_cast<size_t>(n);
        }
    }

private:
    char m_text[PATH_MAX + 256] = {};
    size_t m_length = 0;
};

void Copy(char* to, size_t size, const std::string& from) {
    std::strncpy(to, from.c_str(), size - 1);
    to[size - 1] = '\0';
}

}  // namespace

CMiniDumper::CMiniDumper(bool showErrors) : m_bShowErrors(showErrors) {
    const std::string folder = winapi::ToNativePath(winapi::ProgramFolder());
    const std::string path = winapi::ToNativePath(winapi::ProgramPath());
    Copy(m_ProgramFolder, sizeof m_ProgramFolder, folder);
    Copy(m_ProgramName, sizeof m_ProgramName, path.substr(path.find_last_of('/') + 1));
    // The first backtrace loads what unwinding needs; inside a crash it could not be loaded safely.
    void* frames[1];
    backtrace(frames, 1);

    // A crash by stack overflow needs a stack of its own to run the handler on.
    static char* s_stack = new char[kSignalStackSize];
    stack_t stack{};
    stack.ss_sp = s_stack;
    stack.ss_size = kSignalStackSize;
    sigaltstack(&stack, nullptr);

    s_pMiniDumper = this;
    struct sigaction action {};
    action.sa_sigaction = &CMiniDumper::unhandledExceptionHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        sigaction(kSignals[i], &action, &m_previous[i]);
    }
}

CMiniDumper::~CMiniDumper() {
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        sigaction(kSignals[i], &m_previous[i], nullptr);
    }
    s_pMiniDumper = nullptr;
}

void CMiniDumper::unhandledExceptionHandler(int signalNumber, siginfo_t* info, void*) {
    const int savedErrno = errno;
    const long self = static_cast<long>(syscall(SYS_gettid));
    long expected = 0;
    CMiniDumper* dumper = s_pMiniDumper;
    if (dumper && g_writer.compare_exchange_strong(expected, self)) {
        dumper->writeMiniDump(signalNumber, info);
    } else if (dumper && expected != self) {
        // Another thread writes the dump and then ends the process.
        for (;;) {
            pause();
        }
    }
    // Ends the process by its signal: pending until the handler returns, then the default action.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
    errno = savedErrno;
}

void CMiniDumper::setMiniDumpFileName(unsigned attempt) {
    Line name;
    name.Add(m_ProgramFolder).Add(m_ProgramName).Add(".").Number(static_cast<uint32_t>(time(nullptr)));
    if (attempt > 0) {
        name.Add(".").Number(attempt);
    }
    name.Add(".dmp");
    name.CopyTo(m_DumpPath, sizeof m_DumpPath);
}

bool CMiniDumper::writeMiniDump(int signalNumber, const siginfo_t* info) {
    m_pException = info;
    // Only a new file of our own: a name that is taken (by an earlier dump, or by a link someone
    // planted there to have the dump overwrite another file) is passed over for the next one.
    int fd = -1;
    for (unsigned attempt = 0; attempt < kDumpNameAttempts; ++attempt) {
        setMiniDumpFileName(attempt);
        fd = open(m_DumpPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        if (m_bShowErrors) {
            Line message;
            message.Add("Failed to create the mini-dump file '")
                .Add(m_DumpPath)
                .Add("' (error ")
                .Signed(errno)
                .Add(")\n");
            message.WriteTo(STDERR_FILENO);
        }
        return false;
    }
    Line head;
    head.Add("program: ")
        .Add(m_ProgramName)
        .Add("\nsignal: ")
        .Signed(signalNumber)
        .Add(" (")
        .Add(SignalName(signalNumber))
        .Add(")\n");
    if (info) {
        head.Add("code: ").Signed(info->si_code).Add("\n");
        // Only a fault of the program itself has an address; a sent signal's siginfo holds the sender.
        if (info->si_code > 0) {
            head.Add("address: 0x").Number(reinterpret_cast<uintptr_t>(info->si_addr), 16).Add("\n");
        }
    }
    head.Add("process: ")
        .Signed(getpid())
        .Add("\nthread: ")
        .Signed(syscall(SYS_gettid))
        .Add("\nbacktrace:\n");
    head.WriteTo(fd);
    void* frames[kDeepestBacktrace];
    const int count = backtrace(frames, kDeepestBacktrace);
    backtrace_symbols_fd(frames, count, fd);
    if (fsync(fd) != 0 && errno != EINVAL) {
        if (m_bShowErrors) {
            Line message;
            message.Add("Failed to save the mini-dump file to '")
                .Add(m_DumpPath)
                .Add("' (error ")
                .Signed(errno)
                .Add(")\n");
            message.WriteTo(STDERR_FILENO);
        }
        close(fd);
        return false;
    }
    close(fd);
    return true;
}
