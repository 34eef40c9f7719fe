#pragma once
// Module 0 of the client's module tree: keeps numbered TCP connections to servers, sends packets as
// text over them and hands every packet that arrives to the observers attached to that number.
//
// Threads: the manager's operations come from the UI thread, and from observers' Process on a
// connection's event thread (SendPacket, AttachModule, DetachModule only).
// Lock order: a connection's event lock, a client's lock, the clients lock, the connection-creation
// lock, a connection's send lock, its socket lock. The clients lock is therefore never held while
// waiting for a client's lock or a connection's event lock: an observer's Process (under both of
// those) may call SendPacket while another thread detaches an observer.

#include <map>
#include <memory>

#include "commlib/CommExport.h"
#include "commlib/NetWorkClient.h"
#include "commlib/NetWorkConnection.h"
#include "commlib/ObserverBase.h"
#include "packet/Packet.h"
#include "utilitylib/CriticalSection.h"

class ZORV_COMM_API CNetWorkManager {
public:
    CNetWorkManager();
    // Stops what Close did not.
    virtual ~CNetWorkManager();
    CNetWorkManager(const CNetWorkManager&) = delete;
    CNetWorkManager& operator=(const CNetWorkManager&) = delete;

    // A connected CTcpConnection for `client` (owned by the caller), or null for an empty host,
    // a host that is not IPv4 dotted text, or when the connection cannot be made (waits up to
    // 3000 ms for it).
    virtual CNetWorkConnection* CreateConnection(const char* host, unsigned short port,
                                                 CINetWorkClient* client);

    // Windows sockets start-up (version 2.2): 1 on success, 0 otherwise.
    int Initialize();
    // Stops every client (connections closed, threads ended, observers forgotten), then the sockets
    // clean-up. Returns when no thread of the manager runs any more.
    void Close();

    // 0 for an empty host or port 0, and when the number has a client already. Otherwise registers
    // a client under the number and connects it (blocks up to 3000 ms); 0 when that fails (the
    // client stays registered, without a connection), else starts its keep-alive thread and 1.
    int StartNetWork(int number, const char* host, unsigned short port);
    // Sends the packet's text form on that number's connection: 1 when every byte went out, else 0
    // (also for a missing number or connection). May block (connecting, a full socket).
    int SendPacket(CPacket* packet, int number);
    // Appends the observer to the number's list; nothing when the number has no client.
    void AttachModule(CObserverBase* observer, int number);
    // Removes the observer's first entry from the number's list. When it returns, the observer is
    // not being called and will not be (unless called from that observer's own Process).
    void DetachModule(CObserverBase* observer, int number);
    // Starts the current client's keep-alive thread when there is a current client and its thread
    // is not running. 1.
    int StartSendWorkThread();

private:
    void StopServers();
    std::shared_ptr<CNetWorkClient> FindClient(int number);

    CCriticalSection m_ClientsLock;
    // Shared so that a client being detached from stays alive while StopServers runs elsewhere.
    std::map<int, std::shared_ptr<CNetWorkClient>> m_Clients;
    CCriticalSection m_CreateLock;
    CNetWorkClient* m_pCurrentClient;  // nothing sets it
    int m_nSocketStartups;
};
