#pragma once
// Process and snapshot objects in the handle table of Sync.cpp, and the start of a process, for
// the stand-in's own sources;
// not part of the Win32 surface and not exported. Every function may be called from any thread
// and does not block.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/winapi/WinTypes.h"

namespace winapi::internal {

// Starts the thread that notices the end of processes; CreateProcessW calls it before it starts a
// process. false when it cannot be started.
bool StartProcessWatch();

// Makes the handles of a process this process has just started with posix_spawn: `pidfd` (taken
// over; closed on failure) refers to it. Both handles name one object. false with the last error
// set on failure.
bool InsertStartedProcess(int pidfd, pid_t pid, HANDLE* process, HANDLE* thread);

// Starts `program` (a native path) with `arguments` (argv, the first one included) in `folder`
// (native; "" keeps the caller's), as CreateProcessW describes the new process. On success
// *process and, when thread is not null, *thread are handles of it (closed by the caller) and
// *pid its pid; false with the last error set otherwise.
bool SpawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& folder, HANDLE* process, HANDLE* thread, pid_t* pid);

// The pid of a process handle, or of the current-process pseudo handle; 0 with
// ERROR_INVALID_HANDLE for anything else.
pid_t ProcessHandlePid(HANDLE process);
// Whether the process of a handle has not ended yet (false for a handle that is not a process).
// Tells a caller that read /proc/<pid> that the pid was still that process's at the time.
bool ProcessHandleRunning(HANDLE process);

// What a handle holds that is not waited on (a process snapshot): CloseHandle frees it and the
// wait functions refuse it (ERROR_INVALID_HANDLE).
class HandlePayload {
public:
    virtual ~HandlePayload() = default;
};
HANDLE InsertPayload(std::shared_ptr<HandlePayload> payload);
// Null with ERROR_INVALID_HANDLE when the handle holds no payload.
std::shared_ptr<HandlePayload> FindPayload(HANDLE handle);

}  // namespace winapi::internal
