#pragma once
// A lock for data shared between threads of one process. Recursive: the owning thread may lock
// it again and must unlock it as often. Works with std::lock_guard / std::unique_lock.

#include "platform/winapi/Sync.h"
#include "utilitylib/UtilityExport.h"

class ZORV_UTILITY_API CCriticalSection {
public:
    CCriticalSection();
    ~CCriticalSection();
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void lock();
    void unlock();

private:
    CRITICAL_SECTION m_Section;
};
