/*
 * Wraps a Windows critical section that is ready after construction and deleted with the object,
 * so it must outlive every holder.
 */
#include "utilitylib/CriticalSection.h"

CCriticalSection::CCriticalSection() {
    InitializeCriticalSection(&m_Section);
}

CCriticalSection::~CCriticalSection() {
    DeleteCriticalSection(&m_Section);
}

void CCriticalSection::lock() {
    EnterCriticalSection(&m_Section);
}

void CCriticalSection::unlock() {
    LeaveCriticalSection(&m_Section);
}
