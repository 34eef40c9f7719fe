/*
 * Wraps a Windows mutex handle in a shared_ptr whose deleter closes it, so copies of the guard
 * share one handle. Each guard waits in Acquire when built and releases in its destructor only if
 * that wait gave it ownership.
 */
#include "loghelper/SimpleMutex.h"

namespace {
std::shared_ptr<void> SharedHandle(HANDLE handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<void>(handle, [](HANDLE h) { CloseHandle(h); });
}
}  // namespace

CSimpleMutex::CSimpleMutex(const wchar_t* name) {
    HANDLE handle = name != nullptr ? OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name) : nullptr;
    if (handle == nullptr) {
        handle = CreateMutexW(nullptr, FALSE, name);
    }
    m_hMutex = SharedHandle(handle);
    Acquire();
}

CSimpleMutex::CSimpleMutex(const CSimpleMutex& other) : m_hMutex(other.m_hMutex) {
    Acquire();
}

CSimpleMutex::~CSimpleMutex() {
    if (m_bOwned) {
        ReleaseMutex(m_hMutex.get());
    }
}

void CSimpleMutex::Acquire() {
    if (!m_hMutex) {
        return;
    }
    // An abandoned mutex is owned all the same.
    DWORD result = WaitForSingleObject(m_hMutex.get(), INFINITE);
    // WAIT_FAILED or any other result leaves the guard unowned, so its destructor releases
    // nothing.
    m_bOwned = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}
