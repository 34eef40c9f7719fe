#pragma once
// Kernel objects of one process: handles, events, mutexes, threads, critical sections and waits.

#include "platform/winapi/WinTypes.h"

// A recursive lock of one process.
struct CRITICAL_SECTION {
    void* Impl;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

WINAPI_API void InitializeCriticalSection(LPCRITICAL_SECTION section);
WINAPI_API void EnterCriticalSection(LPCRITICAL_SECTION section);
WINAPI_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
WINAPI_API void LeaveCriticalSection(LPCRITICAL_SECTION section);
WINAPI_API void DeleteCriticalSection(LPCRITICAL_SECTION section);
