/*
 * Wraps one event handle. Create and Open both close whatever was held before they act, and Create
 * reuses an existing named event before it makes a new one. The set, reset and wait calls check
 * the handle first, so on an empty wrapper they do nothing or report WAIT_FAILED.
 */
#include "utilitylib/SyncEvent.h"

namespace {
bool IsHeld(HANDLE event) {
    // A null handle and INVALID_HANDLE_VALUE both count as holding no event.
    return event != nullptr && event != INVALID_HANDLE_VALUE;
}
}  // namespace

CSyncEvent::CSyncEvent() : m_hEvent(nullptr) {}

CSyncEvent::CSyncEvent(const wchar_t* name, int manualReset) : m_hEvent(nullptr) {
    Create(name, manualReset);
}

CSyncEvent::~CSyncEvent() {
    Close();
}

int CSyncEvent::Open(const wchar_t* name) {
    Close();
    if (name == nullptr) {
        return 0;
    }
    m_hEvent = ::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name);
    return IsHeld(m_hEvent) ? 1 : 0;
}

int CSyncEvent::Create(const wchar_t* name, int manualReset) {
    Close();
    if (name != nullptr) {
        // When an event of that name already exists it is opened as it is, so its reset mode stays
        // and manualReset has no effect.
        Open(name);
    }
    if (!IsHeld(m_hEvent)) {
        m_hEvent = ::CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, name);
    }
    return IsHeld(m_hEvent) ? 1 : 0;
}

void CSyncEvent::Close() {
    if (IsHeld(m_hEvent)) {
        ::CloseHandle(m_hEvent);
    }
    m_hEvent = nullptr;
}

void CSyncEvent::SetEvent() {
    if (IsHeld(m_hEvent)) {
        ::SetEvent(m_hEvent);
    }
}

void CSyncEvent::ResetEvent() {
    if (IsHeld(m_hEvent)) {
        ::ResetEvent(m_hEvent);
    }
}

DWORD CSyncEvent::WaitForEvent(unsigned long milliseconds) {
    if (!IsHeld(m_hEvent)) {
        // Setting the last error lets callers read it as they would after a failed
        // WaitForSingleObject.
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return ::WaitForSingleObject(m_hEvent, static_cast<DWORD>(milliseconds));
}

HANDLE CSyncEvent::GetEvent() const {
    return m_hEvent;
}

CSyncEvent::operator HANDLE() const {
    return m_hEvent;
}
