#pragma once
// The interface through which a module facade receives packets from the network manager
// (CNetWorkManager::AttachModule). Declared here only: every module that derives from it carries
// its own copy of its destructor and virtual table.

#include "packet/Packet.h"

class CObserverBase {
public:
    virtual ~CObserverBase() {}

    // One packet that arrived on the connection the observer is attached to. Runs on that
    // connection's event thread; the packet belongs to the caller and lives for this call only.
    // It may call the manager's SendPacket, AttachModule and DetachModule, but must not Close the
    // manager, and must not wait for a thread that is itself waiting to detach an observer.
    virtual void Process(CPacket* packet) = 0;
};
