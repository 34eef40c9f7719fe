#pragma once
// The root of the client's module tree. The client program creates one root object implementing
// it; every module facade, window and request thread is given a pointer to it at construction and
// reaches a sibling module only by asking the root for it by number (GetModule). The holder of a
// root pointer never owns or frees it, tests every result for null and skips the work that needs a
// missing module silently; the root outlives every holder.

#include "commlib/CommExport.h"

class ZORV_COMM_API CFacadeBase {
public:
    CFacadeBase();
    // There is no state: copying copies nothing.
    CFacadeBase(const CFacadeBase& other);
    CFacadeBase& operator=(const CFacadeBase& other);
    virtual ~CFacadeBase();

    // The module registered under `id`, or null when there is none; the caller converts it to the
    // class the number stands for. Called from the UI thread and from request worker threads at
    // once: an implementation answers without side effects and without blocking.
    virtual void* GetModule(int id) = 0;
};
