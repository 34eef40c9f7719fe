#pragma once
// The receiving side of a connection (CINetWorkClient) and the network manager's client, one per
// connection number (CNetWorkClient): it hands every packet that arrives to the observers attached
// to its number, reopens the connection after the peer closed it or it failed, and keeps a
// keep-alive thread that sends "1\n" every 60 seconds.

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "commlib/CommExport.h"
#include "commlib/ObserverBase.h"
#include "utilitylib/CriticalSection.h"
#include "utilitylib/SyncEvent.h"

class CNetWorkConnection;
class CNetWorkManager;

// What CINetWorkClient::OnReceive is told.
constexpr int kNetWorkData = 1;    // data: one line of text
constexpr int kNetWorkError = 4;   // data: a short description of the error, or none
constexpr int kNetWorkClosed = 5;  // the peer closed the connection
constexpr int kNetWorkConnected = 6;
constexpr int kNetWorkConnectFailed = 7;  // data: a short description of the error, or none

class ZORV_COMM_API CINetWorkClient {
public:
    virtual ~CINetWorkClient();
    // One event of `connection` (see the types above); `data` lives for the call only and may be
    // null when `length` is 0. A 0 answer tells the connection to stop calling.
    virtual int OnReceive(CNetWorkConnection* connection, const char* data, int length, int type) = 0;
};

// Lock order: the client's lock is taken before the manager's clients lock (an observer's Process
// runs under the client's lock and may call the manager), never after it. The client's lock is
// held while observers are called, so that once DetachObserver returns the observer is not being
// called and will not be.
class ZORV_COMM_API CNetWorkClient : public CINetWorkClient {
public:
    explicit CNetWorkClient(CNetWorkManager* manager);
    // Runs Stop.
    ~CNetWorkClient() override;
    CNetWorkClient(const CNetWorkClient&) = delete;
    CNetWorkClient& operator=(const CNetWorkClient&) = delete;

    // Event thread (data, closed, error) or the connecting thread. Data: parsed as a packet
    // (a text that is no packet gives an empty one) and handed to every attached observer in
    // attach order. Closed or error: reopens the connection to the same address. Always 1.
    int OnReceive(CNetWorkConnection* connection, const char* data, int length, int type) override;

    // Takes ownership. Called before the keep-alive thread starts.
    void SetConnection(CNetWorkConnection* connection);
    CNetWorkConnection* GetConnection() const;

    // Appends the observer (not owned); a null observer is ignored.
    void AttachObserver(CObserverBase* observer);
    // Removes the observer's first entry, then waits until a packet being handed out on another
    // thread is done (not when called from an observer's Process).
    void DetachObserver(CObserverBase* observer);

    // Starts the keep-alive thread: the first "1\n" goes out at once, then one every 60 seconds
    // until Stop. 1 when started; 0 when it runs already, after Stop, or when it cannot start.
    int StartKeepAliveThread();
    bool IsKeepAliveRunning() const;

    // Forgets the observers, closes and deletes the connection and ends the keep-alive thread;
    // returns when nothing of the client runs any more. Not from an observer's Process.
    void Stop();

private:
    void KeepAliveMain();

    CNetWorkManager* m_pManager;
    std::atomic<CNetWorkConnection*> m_pConnection;
    CCriticalSection m_Lock;
    std::vector<CObserverBase*> m_Observers;
    std::atomic<bool> m_bStop;
    mutable std::mutex m_ThreadLock;  // guards m_KeepAliveThread only; no other lock is taken under it
    std::thread m_KeepAliveThread;
    CSyncEvent m_StopEvent;
};
