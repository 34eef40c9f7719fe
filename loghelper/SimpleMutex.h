#pragma once
// A guard that owns a system mutex, named or unnamed, for its lifetime (see CreateMutexW in
// platform/winapi/Sync.h: a named one is also a lock between processes).
//
// The constructor blocks without limit until the calling thread owns the mutex. Destroy the guard
// on the thread that made it: only the owning thread can release a mutex. A copy shares the
// original's handle and owns the mutex once more (the copying thread waits for it like the
// original did); each guard releases its own ownership, and the handle is closed with the last
// guard that shares it.

#include <memory>

#include "loghelper/LogHelperExport.h"
#include "platform/winapi/Sync.h"

class ZORV_LOGHELPER_API CSimpleMutex {
public:
    // Opens the mutex of that name, or creates it (not owned) when it does not exist; a null name
    // makes an unnamed mutex. Then waits until the calling thread owns it.
    explicit CSimpleMutex(const wchar_t* name = nullptr);
    CSimpleMutex(const CSimpleMutex& other);
    CSimpleMutex& operator=(const CSimpleMutex&) = delete;
    // Releases this guard's ownership.
    virtual ~CSimpleMutex();

private:
    void Acquire();

    // Null when the mutex could be neither opened nor created.
    std::shared_ptr<void> m_hMutex;
    bool m_bOwned = false;
};
