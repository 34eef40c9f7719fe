/*
 * One atomic pointer is shared by every thread; loads and stores need no lock.
 */
#include "updater/UpdaterLog.h"

#include <atomic>

namespace {
std::atomic<CLogHelper*> g_Log{nullptr};
}

CLogHelper* UpdaterLog() {
    return g_Log.load();
}

void SetUpdaterLog(CLogHelper* log) {
    g_Log.store(log);
}
