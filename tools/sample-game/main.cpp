// sample-game [port_id=N] [action_id=ID] [language=CODE] ...
//
// A small game program the client can install and start. It writes every argument it was started
// with to standard output, one line each, as soon as it starts, then runs until it is ended by
// SIGTERM, SIGINT or SIGHUP, after which it exits with code 0. It waits for the signal without using
// the processor.

#include <signal.h>

#include <cstdio>

int main(int argc, char** argv) {
    // Blocked before anything else, so that a signal sent right after the start is not lost; it is
    // taken by sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

    for (int i = 1; i < argc; ++i) {
        std::printf("%s\n", argv[i]);
    }
    std::fflush(stdout);

    int received = 0;
    while (sigwait(&stopSignals, &received) != 0) {
    }
    return 0;
}
