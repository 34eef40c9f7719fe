// A program that crashes as asked, with the crash dumper installed as the client installs it.
//   CrashProgram KIND [thread] [quiet] [uninstalled]
// KIND: segv, abort, bus, fpe, ill. "thread": the crash happens in a worker thread; "two": in two worker
// threads at once. "quiet": the dumper
// reports nothing. "uninstalled": the dumper is removed again before the crash.
// Prints "thread TID" (the crashing thread) before it crashes.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "utilitylib/MiniDumper.h"

// Outside the anonymous namespace: exported, so that the dump's backtrace names it.
__attribute__((noinline, visibility("default"))) void CrashHere(const std::string& kind);
__attribute__((noinline, visibility("default"))) void CrashHere(const std::string& kind) {
    std::printf("thread %ld\n", static_cast<long>(syscall(SYS_gettid)));
    std::fflush(stdout);
    if (kind == "segv") {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    } else if (kind == "abort") {
        std::abort();
    } else if (kind == "bus") {
        raise(SIGBUS);
    } else if (kind == "fpe") {
        volatile int dividend = 7;
        volatile int zero = 0;
        volatile int quotient = dividend / zero;
        (void)quotient;
    } else if (kind == "ill") {
        __builtin_trap();
    }
}

namespace {

bool Has(int argc, char** argv, const char* word) {
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], word) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: CrashProgram segv|abort|bus|fpe|ill [thread|two] [quiet] [uninstalled]\n");
        return 2;
    }
    auto* dumper = new CMiniDumper(!Has(argc, argv, "quiet"));
    if (Has(argc, argv, "uninstalled")) {
        delete dumper;
    }
    const std::string kind = argv[1];
    if (Has(argc, argv, "two")) {
        // Two worker threads crash at the same moment.
        std::atomic<int> ready{0};
        const auto crash = [&kind, &ready] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            CrashHere(kind);
        };
        std::thread first(crash);
        std::thread second(crash);
        first.join();
        second.join();
    } else if (Has(argc, argv, "thread")) {
        std::thread worker([&kind] { CrashHere(kind); });
        worker.join();
    } else {
        CrashHere(kind);
    }
    return 0;
}
