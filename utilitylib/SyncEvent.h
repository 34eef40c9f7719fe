#pragma once
// One event, named or unnamed. Named events are shared by every user of the name in the process.
// An event is created not signalled. Callable from any thread; WaitForEvent blocks.

#include "platform/winapi/Sync.h"
#include "utilitylib/UtilityExport.h"

class ZORV_UTILITY_API CSyncEvent {
public:
    CSyncEvent();
    // Holds no event, then Create(name, manualReset).
    CSyncEvent(const wchar_t* name, int manualReset);
    ~CSyncEvent();
    CSyncEvent(const CSyncEvent&) = delete;
    CSyncEvent& operator=(const CSyncEvent&) = delete;

    // Closes the current event, then opens the existing event of that name. 1 when one is held.
    int Open(const wchar_t* name);
    // Closes the current event; with a name, opens the existing one first; otherwise creates one.
    // 1 when an event is held afterwards.
    int Create(const wchar_t* name, int manualReset);
    void Close();

    void SetEvent();
    void ResetEvent();
    // WaitForSingleObject's result on the held event (WAIT_FAILED when none is held).
    DWORD WaitForEvent(unsigned long milliseconds);

    HANDLE GetEvent() const;
    operator HANDLE() const;

private:
    HANDLE m_hEvent;
};
