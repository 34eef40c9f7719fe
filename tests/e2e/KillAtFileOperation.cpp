// kill-at-file-operation N FOLDER PROGRAM [ARGUMENT...]
//
// Runs PROGRAM and ends it with SIGKILL just before its Nth file operation on a path below FOLDER (counted
// from 1, over all of its threads), so that the operation never happens: what an update stopped by a power
// cut or a killed session leaves behind. A file operation is anything that changes a file or folder: an open
// for writing, creating or truncating, a rename, unlink, mkdir, rmdir, link, symlink, truncate or change of
// mode. Processes the program starts are not watched.
//
// Prints "killed N" when it ended the program, or "ended OPERATIONS CODE" when the program ended by itself
// after that many operations below FOLDER; exits 0 then, 2 when the program could not be run or watched.

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What a system call's arguments say about the file it changes.
struct Target {
    int dirArgument = -1;   // the argument holding a folder handle the path is relative to; -1: the cwd
    int pathArgument = -1;  // the argument holding the path; -1: the file is the handle in `fdArgument`
    int fdArgument = -1;
};

// Whether `call` with `args` changes a file; where the file is named in `target`.
bool ChangesAFile(long call, const std::uint64_t* args, Target& target) {
    constexpr std::uint64_t kWriting = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
    switch (call) {
#ifdef SYS_open
        case SYS_open:
            target.pathArgument = 0;
            return (args[1] & kWriting) != 0;
#endif
#ifdef SYS_creat
        case SYS_creat:
            target.pathArgument = 0;
            return true;
#endif
        case SYS_openat:
            target = {0, 1, -1};
            return (args[2] & kWriting) != 0;
#ifdef SYS_rename
        case SYS_rename:
#endif
#ifdef SYS_unlink
        case SYS_unlink:
#endif
#ifdef SYS_mkdir
        case SYS_mkdir:
#endif
#ifdef SYS_rmdir
        case SYS_rmdir:
#endif
#ifdef SYS_link
        case SYS_link:
#endif
#ifdef SYS_chmod
        case SYS_chmod:
#endif
        case SYS_truncate:
            target.pathArgument = 0;
            return true;
#ifdef SYS_symlink
        case SYS_symlink:
            target.pathArgument = 1;
            return true;
#endif
        case SYS_renameat:
        case SYS_renameat2:
        case SYS_unlinkat:
        case SYS_mkdirat:
        case SYS_linkat:
        case SYS_fchmodat:
            target = {0, 1, -1};
            return true;
        case SYS_symlinkat:
            target = {1, 2, -1};
            return true;
        case SYS_ftruncate:
        case SYS_fchmod:
            target.fdArgument = 0;
            return true;
        default:
            return false;
    }
}

std::string Link(const std::string& path) {
    char buffer[PATH_MAX];
    const ssize_t size = readlink(path.c_str(), buffer, sizeof buffer);
    return size > 0 ? std::string(buffer, static_cast<size_t>(size)) : std::string();
}

std::string HandlePath(pid_t pid, long handle) {
    return Link("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(handle));
}

// A text of the tracee's memory, up to its terminating zero.
std::string ReadText(pid_t pid, std::uint64_t address) {
    std::string text;
    char chunk[256];
    while (text.size() < PATH_MAX) {
        iovec local{chunk, sizeof chunk};
        iovec remote{reinterpret_cast<void*>(address + text.size()), sizeof chunk};
        const ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (got <= 0) {
            break;
        }
        const void* end = memchr(chunk, '\0', static_cast<size_t>(got));
        if (end != nullptr) {
            text.append(chunk, static_cast<const char*>(end) - chunk);
            break;
        }
        text.append(chunk, static_cast<size_t>(got));
    }
    return text;
}

// The whole path the call changes, as far as it can be told.
std::string TargetPath(pid_t pid, const std::uint64_t* args, const Target& target) {
    if (target.pathArgument < 0) {
        return HandlePath(pid, static_cast<long>(args[target.fdArgument]));
    }
    const std::string path = ReadText(pid, args[target.pathArgument]);
    // A name through one of the program's own descriptors ("/proc/self/fd/N/..."): the file it names is
    // below the folder that descriptor stands for.
    for (const std::string own : {"/proc/self/fd/", "/proc/thread-self/fd/"}) {
        if (path.compare(0, own.size(), own) == 0) {
            const size_t end = path.find('/', own.size());
            const long handle = std::strtol(path.substr(own.size(), end - own.size()).c_str(), nullptr, 10);
            return HandlePath(pid, handle) + (end == std::string::npos ? "" : path.substr(end));
        }
    }
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    const int folder = target.dirArgument < 0 ? AT_FDCWD : static_cast<int>(args[target.dirArgument]);
    const std::string base =
        folder == AT_FDCWD ? Link("/proc/" + std::to_string(pid) + "/cwd") : HandlePath(pid, folder);
    return base + "/" + path;
}

bool Below(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: kill-at-file-operation N FOLDER PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const long killAt = std::strtol(argv[1], nullptr, 10);
    char resolved[PATH_MAX];
    if (killAt < 1 || realpath(argv[2], resolved) == nullptr) {
        std::fprintf(stderr, "N must be 1 or more and FOLDER must exist\n");
        return 2;
    }
    const std::string folder = resolved;

    const pid_t program = fork();
    if (program < 0) {
        return 2;
    }
    if (program == 0) {
        // The program's output goes where this one's errors go: what it starts may outlive this watcher, and
        // must not hold its output open.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        execv(argv[3], argv + 3);
        _exit(127);
    }
    int status = 0;
    if (waitpid(program, &status, 0) != program || !WIFSTOPPED(status)) {
        return 2;
    }
    const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL;
    if (ptrace(PTRACE_SETOPTIONS, program, nullptr, options) != 0 ||
        ptrace(PTRACE_SYSCALL, program, nullptr, nullptr) != 0) {
        std::perror("ptrace");
        kill(program, SIGKILL);
        return 2;
    }

    long operations = 0;
    while (true) {
        const pid_t thread = waitpid(-1, &status, __WALL);
        if (thread < 0) {
            std::perror("waitpid");
            return 2;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (thread == program) {
                std::printf("ended %ld %d\n", operations,
                            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
                return 0;
            }
            continue;
        }
        if (!WIFSTOPPED(status)) {
            continue;
        }
        int deliver = 0;
        const int signal = WSTOPSIG(status);
        if (signal == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, thread, sizeof info, &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                Target target;
                if (ChangesAFile(static_cast<long>(info.entry.nr), info.entry.args, target) &&
                    Below(TargetPath(thread, info.entry.args, target), folder) && ++operations == killAt) {
                    kill(program, SIGKILL);
                    // Every thread is reaped first: the program's own end is told only after theirs.
                    pid_t ended = 0;
                    while ((ended = waitpid(-1, &status, __WALL)) > 0 &&
                           !(ended == program && (WIFEXITED(status) || WIFSIGNALED(status)))) {
                    }
                    std::printf("killed %ld\n", killAt);
                    return 0;
                }
            }
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_CLONE << 8)) || signal == SIGSTOP ||
                   signal == SIGTRAP) {
            // A new thread, or the stop that starts one: nothing to hand on.
        } else {
            deliver = signal;
        }
        ptrace(PTRACE_SYSCALL, thread, nullptr, deliver);
    }
}
