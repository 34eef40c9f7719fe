/*
 * Manages one TCP client socket and the event thread that watches it. Two eventfds drive the
 * waiting. The wake descriptor makes the event thread poll again after the socket changed. The
 * close descriptor is signalled by Close, is never drained, and ends every poll for good. Each
 * replacement or loss of the socket raises a generation number under the socket lock, so a failure
 * or readiness seen on an older socket is ignored. Derived classes supply Send, Reconnect and
 * OnRead.
 */
#include "commlib/NetWorkConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>

#include "commlib/NetWorkClient.h"

namespace {

// Poll timeout of the event thread: even with no signal, it rechecks its stop flag and receiver at
// least this often.
constexpr int kEventWaitMs = 3000;

// Sets the variable to -1, so a repeated call on it does nothing.
void CloseDescriptor(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Adds 1 to the eventfd counter, which makes it readable for every poll until it is read.
void Signal(int eventFd) {
    if (eventFd >= 0) {
        const uint64_t one = 1;
        // A full counter still wakes every poll; nothing to do when the write fails.
        [[maybe_unused]] ssize_t written = ::write(eventFd, &one, sizeof(one));
    }
}

// Without the semaphore flag a single read resets the counter to 0, so one Drain clears any number
// of Signal calls. On an empty counter the non-blocking read just fails.
void Drain(int eventFd) {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t got = ::read(eventFd, &count, sizeof(count));
}

}  // namespace

CNetWorkConnection::CNetWorkConnection(CINetWorkClient* receiver)
    : m_pReceiver(receiver),
      m_szHost{},
      m_nPort(0),
      m_Socket(-1),
      m_nGeneration(0),
      m_WakeFd(-1),
      m_CloseFd(-1),
      m_bThreadRunning(false),
      m_bStop(false),
      m_bClosed(true),
      m_bShutDown(false),
      m_bAttempted(false) {}

CNetWorkConnection::~CNetWorkConnection() {
    if (!m_bShutDown) {
        CNetWorkConnection::Close();
    }
    if (m_EventThread.joinable()) {
        // Only when destroyed from a receiver call on the event thread itself (a misuse).
        m_EventThread.detach();
    }
    CloseDescriptor(m_WakeFd);
    CloseDescriptor(m_CloseFd);
}

int CNetWorkConnection::CreateEvents() {
    std::lock_guard<CCriticalSection> sendLock(m_SendLock);
    // Each descriptor is made only when missing, so a call after a partial failure retries just
    // the missing one.
    if (m_WakeFd < 0) {
        m_WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    if (m_CloseFd < 0) {
        m_CloseFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    return m_WakeFd >= 0 && m_CloseFd >= 0 ? 1 : 0;
}

int CNetWorkConnection::Open(const char* host, unsigned short port) {
    std::lock_guard<CCriticalSection> sendLock(m_SendLock);
    if (m_bShutDown) {
        return 0;
    }
    const std::string newHost = host != nullptr ? std::string(host) : std::string(m_szHost);
    const unsigned short newPort = port != 0 ? port : m_nPort;
    in_addr address{};
    // Anything longer than dotted IPv4 text would be cut into a different address.
    if (newHost.size() > kMaxHostLength || ::inet_pton(AF_INET, newHost.c_str(), &address) != 1) {
        return 0;
    }
    // Example: Open(nullptr, 0) after the peer closed reuses the stored host and port, and because
    // m_bClosed is then true it goes on to Reconnect.
    if (!m_bClosed && newHost == m_szHost && newPort == m_nPort) {
        return 0;
    }
    // The length check above keeps size()+1 within the buffer: at most 15 characters plus the
    // terminator.
    std::memcpy(m_szHost, newHost.c_str(), newHost.size() + 1);
    m_nPort = newPort;
    {
        std::lock_guard<CCriticalSection> socketLock(m_SocketLock);
        // Marks the present socket closed and shuts it down, so Reconnect, which connects only
        // when not connected, connects to the new address.
        MarkClosed(m_nGeneration);
    }
    return Reconnect();
}

bool CNetWorkConnection::IsConnected() const {
    return !m_bClosed;
}

void CNetWorkConnection::GetAddress(std::string& host, unsigned short& port) {
    std::lock_guard<CCriticalSection> sendLock(m_SendLock);
    host = m_szHost;
    port = m_nPort;
}

int CNetWorkConnection::CreateSocket() {
    std::lock_guard<CCriticalSection> sendLock(m_SendLock);
    // Clears a stop left by a receiver's 0 answer, so the event thread may run again for the new
    // socket.
    m_bStop = false;
    if (!CreateEvents()) {
        return 0;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        return 0;
    }
    const linger lingerOption{1, 1};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof(lingerOption));

    int previous = -1;
    {
        std::lock_guard<CCriticalSection> socketLock(m_SocketLock);
        previous = m_Socket;
        m_Socket = fd;
        // A new socket is not connected yet; the new generation voids any wait or readiness seen
        // on the old one.
        m_bClosed = true;
        ++m_nGeneration;
    }
    // The event thread may still be polling the previous socket; the wake-up makes it look again.
    Signal(m_WakeFd);
    // Closed after the socket lock is let go, as nothing waits under that lock; the caller's send
    // lock keeps senders off the old descriptor.
    CloseDescriptor(previous);
    return 1;
}

void CNetWorkConnection::Close() {
    // Set first: every wait loop checks this flag, and Open returns 0 from here on.
    m_bShutDown = true;
    m_bStop = true;
    // First end every wait (a sender, a connect, a reconnection's pause, the event thread), so that
    // the locks below come free at once.
    Signal(m_CloseFd);
    {
        // The event lock waits for a running OnRead and the send lock for a sender or a connect;
        // the close signal has already cut both short.
        std::lock_guard<CCriticalSection> eventLock(m_EventLock);
        std::lock_guard<CCriticalSection> sendLock(m_SendLock);
        int fd = -1;
        {
            std::lock_guard<CCriticalSection> socketLock(m_SocketLock);
            fd = m_Socket;
            m_Socket = -1;
            m_bClosed = true;
            ++m_nGeneration;
        }
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
            CloseDescriptor(fd);
        }
        // Dropped under both locks, so no receiver call starts after they are let go.
        m_pReceiver = nullptr;
    }
    // Skipped on the event thread itself, which cannot join itself; the destructor then detaches
    // it.
    if (m_EventThread.joinable() && m_EventThread.get_id() != std::this_thread::get_id()) {
        // Prompt: the thread has no receiver left to call and its wait ends on the close signal.
        m_EventThread.join();
    }
}

int CNetWorkConnection::NotifyReceiver(const char* data, int length, int type) {
    // Read once, so this call keeps the receiver it saw even if the member is nulled meanwhile.
    CINetWorkClient* receiver = m_pReceiver;
    if (receiver == nullptr) {
        return 1;
    }
    const int result = receiver->OnReceive(this, data, length, type);
    if (result == 0) {
        m_bStop = true;
        m_pReceiver = nullptr;
        // Wakes the event thread out of its poll, so it sees m_bStop without waiting up to 3000
        // ms.
        Signal(m_WakeFd);
    }
    return result;
}

void CNetWorkConnection::MarkClosed(unsigned generation) {
    // Caller holds the socket lock.
    if (generation != m_nGeneration || m_bClosed) {
        return;
    }
    m_bClosed = true;
    ++m_nGeneration;
    // Shut down, not closed: a sender holding the send lock keeps a valid descriptor, and its poll
    // sees the hang-up.
    if (m_Socket >= 0) {
        ::shutdown(m_Socket, SHUT_RDWR);
    }
    // CurrentSocket now gives -1, so after this wake-up the event thread stops polling the old
    // socket.
    Signal(m_WakeFd);
}

bool CNetWorkConnection::WaitForSocket(int socket, short events, int milliseconds) {
    // A fixed deadline: a restart after EINTR waits only for the time left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (m_bShutDown) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) {
            return false;
        }
        pollfd fds[2] = {{socket, events, 0}, {m_CloseFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // The close signal wins over a ready socket.
        if (ready <= 0 || (fds[1].revents & POLLIN) != 0) {
            return false;
        }
        // An error or hang-up also ends the wait: the next call on the socket reports it.
        return (fds[0].revents & (events | POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
}

bool CNetWorkConnection::WaitUntil(std::chrono::steady_clock::time_point when) {
    for (;;) {
        if (m_bShutDown) {
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        pollfd closeFd{m_CloseFd, POLLIN, 0};
        // duration_cast rounds down, so 2.7 ms left becomes 2; the extra millisecond keeps poll
        // from waking just before the time. A timeout or an interrupted poll loops and rechecks.
        const int ready = ::poll(&closeFd, 1, static_cast<int>(left.count()) + 1);
        if (ready > 0) {
            return false;
        }
    }
}

bool CNetWorkConnection::CurrentSocket(int& socket, unsigned& generation) {
    std::lock_guard<CCriticalSection> socketLock(m_SocketLock);
    generation = m_nGeneration;
    // A socket that is marked closed or not yet connected reads as -1, even though its descriptor
    // stays open.
    socket = m_bClosed ? -1 : m_Socket;
    return socket >= 0;
}

void CNetWorkConnection::StartEventThread() {
    if (m_bThreadRunning || m_pReceiver == nullptr || m_bShutDown) {
        return;
    }
    if (m_EventThread.joinable()) {
        // A thread that was told to stop by its receiver and has ended (or is about to).
        if (m_EventThread.get_id() == std::this_thread::get_id()) {
            return;
        }
        m_EventThread.join();
    }
    // Set before the thread exists, so the thread's own false at its end is always the later
    // write.
    m_bThreadRunning = true;
    try {
        m_EventThread = std::thread(&CNetWorkConnection::EventThreadMain, this);
    } catch (const std::exception&) {
        m_bThreadRunning = false;
    }
}

void CNetWorkConnection::EventThreadMain() {
    try {
        while (!m_bStop && m_pReceiver != nullptr) {
            int socket = -1;
            unsigned generation = 0;
            const bool connected = CurrentSocket(socket, generation);
            pollfd fds[3] = {{m_CloseFd, POLLIN, 0}, {m_WakeFd, POLLIN, 0}, {socket, POLLIN, 0}};
            // While not connected, a count of 2 leaves the socket out of the poll.
            const int ready = ::poll(fds, connected ? 3 : 2, kEventWaitMs);
            if (ready < 0 && errno != EINTR) {
                break;
            }
            // A timeout or EINTR: go round and recheck the stop flag and the receiver.
            if (ready <= 0) {
                continue;
            }
            if (m_bStop || (fds[0].revents & POLLIN) != 0) {
                break;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                // Drained so that the wake does not fire again on the next poll.
                Drain(m_WakeFd);
            }
            if (!connected || (fds[2].revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
                continue;
            }
            // Under the event lock, Close cannot run between the checks below and OnRead.
            std::lock_guard<CCriticalSection> eventLock(m_EventLock);
            if (m_bStop) {
                break;
            }
            int current = -1;
            unsigned currentGeneration = 0;
            if (!CurrentSocket(current, currentGeneration) || currentGeneration != generation) {
                continue;  // replaced while we waited; look at the new one
            }
            if (OnRead() == 0) {
                m_bStop = true;
                m_pReceiver = nullptr;
            }
        }
    } catch (const std::exception&) {
        // A standard exception ends the thread, as a receiver's failure must not end the process.
    }
    // Cleared on every way out, so StartEventThread can start a new thread after this one ends.
    m_bThreadRunning = false;
}
