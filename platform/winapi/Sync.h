#pragma once
// Kernel objects of one process: handles, events, mutexes, threads, critical sections and waits.
//
// Every handle lives in one process-wide table. A handle value is never reused while it is open
// (values only grow), and closing the last handle of an object frees it. Named events are shared
// within the process; named mutexes are also locks between processes (see CreateMutexW). Events and
// mutexes share one name space, as on Windows: a name held by an event cannot name a mutex.
//
// Every function may be called from any thread. The wait functions and Sleep block; the others
// return at once (CreateMutexW/OpenMutexW of a named mutex take a short lock on a file, waiting for it
// at most about 3 seconds). Failures
// set the calling thread's last error (GetLastError) with the Windows codes of WinTypes.h.
//
// No thread is ever killed here: there is no TerminateThread.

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

// Results of the waits.
#define WAIT_OBJECT_0 ((DWORD)0x00000000L)
#define WAIT_ABANDONED ((DWORD)0x00000080L)
#define WAIT_ABANDONED_0 ((DWORD)0x00000080L)
#define WAIT_TIMEOUT ((DWORD)258L)
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)
#define MAXIMUM_WAIT_OBJECTS 64

// Exit code of a thread that still runs.
#define STILL_ACTIVE ((DWORD)259L)

// Access rights. They are accepted and not enforced: every handle of the process may do everything
// its object supports.
#define SYNCHRONIZE 0x00100000L
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS 0x1F0003
#define MUTEX_MODIFY_STATE 0x0001
#define MUTEX_ALL_ACCESS 0x1F0001

// Closes a handle of any object of this table. FALSE (ERROR_INVALID_HANDLE) for a value that is
// not an open handle. A thread whose handle is closed runs on. Closing the last handle of a mutex
// frees it and its name even while a thread owns it; other processes then find it abandoned.
WINAPI_API BOOL CloseHandle(HANDLE handle);

// Events. A name that exists already opens that event (the reset mode and initial state given are
// then ignored) and the last error is ERROR_ALREADY_EXISTS; otherwise it is ERROR_SUCCESS. A null
// or empty name makes an unnamed event. A name held by a mutex fails with ERROR_INVALID_HANDLE.
// The security attributes are ignored. CreateEventA takes its name in the ANSI code page.
WINAPI_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                               LPCWSTR name);
WINAPI_API HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                               LPCSTR name);
// Null and ERROR_FILE_NOT_FOUND when no event has that name.
WINAPI_API HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// A manual-reset event stays signalled until reset; an auto-reset event releases one waiter and
// resets itself.
WINAPI_API BOOL SetEvent(HANDLE event);
WINAPI_API BOOL ResetEvent(HANDLE event);

// Mutexes, with the Windows ownership rules: the owning thread may wait again (it then owns the
// mutex once more) and must release it as often; ReleaseMutex by a thread that does not own it
// fails with ERROR_NOT_OWNER. A thread that ends while owning a mutex abandons it: the next wait
// that gets it returns WAIT_ABANDONED (it then owns it).
//
// An unnamed mutex belongs to this process. A named mutex is also a lock between processes of the
// user: it is kept as lock files in the user's runtime folder ($XDG_RUNTIME_DIR when nobody else can
// change its path, else a private folder of the user's; see OpenRuntimeFolder in CrossProcessHooks.h),
// named after the mutex in an encoded form that cannot leave that folder. Without such a folder
// CreateMutexW and OpenMutexW fail with ERROR_ACCESS_DENIED; when the folder's lock stays held by
// another process of the user for about 3 seconds (a process that is stuck), they fail with
// ERROR_TIMEOUT instead of waiting on. CreateMutexW of a name that exists in this process or is held open by
// another process opens it (the initial ownership asked for is then not given) and sets ERROR_ALREADY_EXISTS;
// otherwise the last error is ERROR_SUCCESS. A mutex abandoned by a process that ended while owning
// it is reported as abandoned to the next owner in any process. Waits for a named mutex that
// another process owns notice its release within about 10 ms.
WINAPI_API HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
// Null and ERROR_FILE_NOT_FOUND when no process holds a mutex of that name open.
WINAPI_API HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
WINAPI_API BOOL ReleaseMutex(HANDLE mutex);

// Waits. An event is signalled while set, a mutex while no other thread owns it, a thread once it
// has ended. A successful wait takes what it waited for: it resets an auto-reset event and gives
// the calling thread ownership of a mutex. Results: WAIT_OBJECT_0 (+ index), WAIT_ABANDONED_0
// (+ index), WAIT_TIMEOUT, or WAIT_FAILED with the last error (ERROR_INVALID_HANDLE,
// ERROR_INVALID_PARAMETER). Timeouts are in milliseconds; INFINITE waits without limit. With
// waitAll, the wait succeeds only when all objects are signalled at once and then takes all.
WINAPI_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
WINAPI_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Threads. The handle is signalled when the thread's function has returned; the function's result
// is then its exit code. The stack size and creation flags are ignored (threads start at once with
// the system's default stack). threadId, when given, receives the thread's id (the Linux thread
// id, as GetCurrentThreadId gives it). An exception that escapes the thread's function is reported
// on the standard error and ends the process, as an unhandled exception would on Windows.
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
WINAPI_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                               LPTHREAD_START_ROUTINE startAddress, LPVOID parameter, DWORD creationFlags,
                               LPDWORD threadId);
// The C runtime's form: the handle as an integer, 0 on failure.
WINAPI_API uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(WINAPI* startAddress)(void*),
                                    void* argList, unsigned initFlag, unsigned* threadId);
// STILL_ACTIVE while the thread runs, else its exit code.
WINAPI_API BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

// Blocks the calling thread; 0 yields, INFINITE never returns.
WINAPI_API void Sleep(DWORD milliseconds);
WINAPI_API DWORD GetCurrentProcessId();
