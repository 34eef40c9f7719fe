#pragma once
// One client connection to a server (IPv4 and a port), with an event thread that reads what
// arrives and tells the receiver (CINetWorkClient) about it.
//
// Threads: Open, Send and Close may be called from any thread; the receiver is called on the event
// thread (data, peer closed, read errors) and on the thread that connects (connected, connection
// failed). Blocking: connecting waits up to 3000 ms for the connection, Send up to 3000 ms each time
// the socket cannot take more bytes, and a reconnection starts no earlier than 1000 ms after the
// previous attempt. Close ends all these waits at once.
//
// Lock order: the event lock (held while the event thread calls the receiver), then the send lock
// (held while connecting and sending), then the socket lock (a short lock around the socket's
// identity; nothing waits while holding it). A socket is closed only under the send lock, so a
// sender holding that lock keeps a valid descriptor; the event thread only shuts a socket down.
//
// The receiver must outlive the connection's Close. Close must not be called from a receiver call.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "commlib/CommExport.h"
#include "utilitylib/CriticalSection.h"

class CINetWorkClient;

class ZORV_COMM_API CNetWorkConnection {
public:
    // Longest host text: IPv4 dotted text.
    static constexpr size_t kMaxHostLength = 15;

    explicit CNetWorkConnection(CINetWorkClient* receiver);
    // Closes the connection when Close has not run. A derived class closes in its own destructor, so
    // that the event thread never calls into a half-destroyed object.
    virtual ~CNetWorkConnection();
    CNetWorkConnection(const CNetWorkConnection&) = delete;
    CNetWorkConnection& operator=(const CNetWorkConnection&) = delete;

    // Sends every byte: 1 when all were written; 0 when the connection cannot be made, the socket
    // stays full for 3000 ms, the connection closes before the end or on other errors (the
    // connection is then marked closed); -3 when the connection was reset, aborted or shut down.
    virtual int Send(const char* data, int length) = 0;
    // Shuts the socket down and closes it, drops the receiver and ends the event thread. For good:
    // afterwards Open and Send return 0. Returns once the event thread has ended.
    virtual void Close();
    virtual void GetAddress(std::string& host, unsigned short& port);
    // A new non-blocking TCP socket in place of the previous one (closed), not yet connected.
    // Caller holds the send lock. 1 or 0.
    virtual int CreateSocket();
    // Connects when not connected: 1 when connected (already or now), 0 otherwise. Caller holds
    // the send lock.
    virtual int Reconnect() = 0;
    // Reads what arrived and tells the receiver; runs on the event thread under the event lock.
    // 0 tells the event thread to stop.
    virtual int OnRead() = 0;

    // Makes the descriptors that wake the event thread and end the waits. 1 or 0.
    int CreateEvents();
    // Opens the connection to `host` (IPv4 dotted text) and `port`; a null host and port 0 mean the
    // stored ones. 0 without doing anything when already connected to that address, for a host that
    // is not IPv4 dotted text, and after Close; otherwise Reconnect's result.
    int Open(const char* host, unsigned short port);
    bool IsConnected() const;

protected:
    // The receiver's answer to one event; a 0 answer stops the event thread and drops the
    // receiver. 1 when there is no receiver.
    int NotifyReceiver(const char* data, int length, int type);
    // Marks the connection closed when `generation` is still the current socket's, and shuts that
    // socket down so that waits on it end. The descriptor stays open until the next CreateSocket.
    void MarkClosed(unsigned generation);
    // Waits up to `milliseconds` for `events` on `socket`, or until Close. True when an event came.
    bool WaitForSocket(int socket, short events, int milliseconds);
    // Waits until the given time or Close; false when closed.
    bool WaitUntil(std::chrono::steady_clock::time_point when);
    // Starts the event thread when it is not running and there is a receiver.
    void StartEventThread();
    // Connected socket and its generation, read together.
    bool CurrentSocket(int& socket, unsigned& generation);

    std::atomic<CINetWorkClient*> m_pReceiver;
    char m_szHost[kMaxHostLength + 1];
    unsigned short m_nPort;
    int m_Socket;            // -1 when there is none
    unsigned m_nGeneration;  // changes whenever the socket is replaced or marked closed
    int m_WakeFd;            // eventfd: the socket changed; the event thread looks again
    int m_CloseFd;           // eventfd: readable for good once Close has begun; ends every wait
    std::thread m_EventThread;
    std::atomic<bool> m_bThreadRunning;
    std::atomic<bool> m_bStop;      // the event thread ends
    std::atomic<bool> m_bClosed;    // not connected
    std::atomic<bool> m_bShutDown;  // Close has begun
    std::chrono::steady_clock::time_point m_LastAttempt;
    bool m_bAttempted;
    CCriticalSection m_SendLock;
    CCriticalSection m_EventLock;
    CCriticalSection m_SocketLock;

private:
    void EventThreadMain();
};
