/*
 * Implements the TCP connection. Reconnect opens a fresh socket and connects it with a bounded
 * wait. Send writes a whole buffer under the send lock. OnRead, run by the event thread, splits
 * received bytes into lines for the receiver. Each operation reads the socket together with its
 * generation number under the socket lock. The generation is compared again before any state
 * change, so a result that arrives after the socket was replaced neither opens nor closes the new
 * one.
 */
#include "commlib/TcpConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "commlib/NetWorkClient.h"

namespace {

// Upper bounds, in milliseconds, for the poll waits of a non-blocking connect and of a send the
// kernel could not take at once.
constexpr int kConnectWaitMs = 3000;
constexpr int kWriteWaitMs = 3000;
// A dead or refusing server is tried again no sooner than this after the previous attempt.
constexpr auto kReconnectDelay = std::chrono::milliseconds(1000);
// Size of the stack block each OnRead reads into; recv is asked for one byte less.
constexpr size_t kReadBlockSize = 8192;

// Errors after which Send returns -3 and leaves the connection state alone; any other send error
// marks the connection closed and gives 0.
bool IsBrokenConnectionError(int error) {
    switch (error) {
        case ENOTSOCK:
        case EADDRNOTAVAIL:
        case ENETDOWN:
        case ENETRESET:
        case ECONNABORTED:
        case ECONNRESET:
        case ENOTCONN:
        case ESHUTDOWN:
        case EPIPE:
            return true;
        default:
            return false;
    }
}

}  // namespace

CTcpConnection::CTcpConnection(CINetWorkClient* receiver)
    : CNetWorkConnection(receiver), m_nBufferGeneration(0) {}

CTcpConnection::~CTcpConnection() {
    // Before the members go: the event thread calls OnRead of this object.
    if (!m_bShutDown) {
        Close();
    }
}

// Returns 1 when connected (already or now) and 0 otherwise. The send lock is held throughout, so
// no Send runs while the socket is replaced. After one attempt, the next waits in WaitUntil until
// kReconnectDelay has passed since it, and gives up when that wait fails.
int CTcpConnection::Reconnect() {
    std::lock_guard<CCriticalSection> sendLock(m_SendLock);
    if (!m_bClosed) {
        return 1;
    }
    if (m_bShutDown) {
        return 0;
    }
    if (m_bAttempted && !WaitUntil(m_LastAttempt + kReconnectDelay)) {
        return 0;
    }
    if (!CreateSocket()) {
        return 0;
    }
    // With no port there is nothing to connect to; this is checked after CreateSocket, so a fresh
    // socket exists but stays closed.
    if (m_nPort == 0) {
        return 0;
    }
    StartEventThread();

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_nPort);
    // Only a numeric IPv4 address is accepted, not a host name. This failure is reported before
    // the attempt is recorded, so it is not paced by kReconnectDelay.
    if (::inet_pton(AF_INET, m_szHost, &address.sin_addr) != 1) {
        static const char kBadAddress[] = "Not an IPv4 address";
        NotifyReceiver(kBadAddress, static_cast<int>(sizeof(kBadAddress) - 1), kNetWorkConnectFailed);
        return 0;
    }
    m_bAttempted = true;
    m_LastAttempt = std::chrono::steady_clock::now();

    // Socket and generation are read together, so the comparison after connecting tells whether
    // the socket was replaced meanwhile.
    int socket = -1;
    unsigned generation = 0;
    {
        std::lock_guard<CCriticalSection> socketLock(m_SocketLock);
        socket = m_Socket;
        generation = m_nGeneration;
    }
    int error = 0;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error = errno;
    }
    // A non-blocking connect reports EINPROGRESS, and an interrupted one goes on in the
    // background. Either way the outcome is read from SO_ERROR once the socket becomes writable
    // within kConnectWaitMs; a wait that ends without that counts as ETIMEDOUT.
    if (error == EINPROGRESS || error == EINTR) {
        error = ETIMEDOUT;
        if (WaitForSocket(socket, POLLOUT, kConnectWaitMs)) {
            socklen_t size = sizeof(error);
            if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                error = errno;
            }
        }
    }
    // Shutdown during the wait overrides any result, and the receiver is not told.
    if (m_bShutDown) {
        return 0;
    }
    if (error != 0) {
        const char* text = std::strerror(error);
        NotifyReceiver(text, static_cast<int>(std::strlen(text)), kNetWorkConnectFailed);
        return 0;
    }
    {
        std::lock_guard<CCriticalSection> socketLock(m_SocketLock);
        // The socket was replaced while connecting, so this success belongs to a descriptor no
        // longer in use.
        if (generation != m_nGeneration) {
            return 0;
        }
        m_bClosed = false;
    }
    // The event thread starts watching the new socket.
    uint64_t one = 1;
    // m_bClosed is cleared before the wake, so OnRead finds the connection open when the event
    // thread turns to the new socket.
    [[maybe_unused]] ssize_t written = ::write(m_WakeFd, &one, sizeof(one));
    NotifyReceiver(nullptr, 0, kNetWorkConnected);
    return 1;
}

// Returns 1 once every byte was sent, and -3 on a broken-connection error. It returns 0 on bad
// arguments, shutdown, a failed reconnect, a write timeout or a close. A zero length still
// connects if needed and returns 1 without sending.
int CTcpConnection::Send(const char* data, int length) {
    if ((data == nullptr && length != 0) || length < 0) {
        return 0;
    }
    std::lock_guard<CCriticalSection> sendLock(m_SendLock);
    if (m_bShutDown || Reconnect() != 1) {
        return 0;
    }
    int socket = -1;
    unsigned generation = 0;
    {
        std::lock_guard<CCriticalSection> socketLock(m_SocketLock);
        socket = m_Socket;
        generation = m_nGeneration;
    }
    // The descriptor stays open while the send lock is held: only CreateSocket and Close close one.
    size_t sent = 0;
    const size_t total = static_cast<size_t>(length);
    while (sent < total) {
        if (m_bShutDown || m_bClosed) {
            return 0;  // closed before every byte went out
        }
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE. MSG_DONTWAIT
        // keeps the call from blocking, so waiting happens only in the bounded WaitForSocket.
        const ssize_t written = ::send(socket, data + sent, total - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written >= 0) {
            sent += static_cast<size_t>(written);
            continue;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // A socket that stays full for kWriteWaitMs fails the send without marking it closed;
            // bytes already sent stay sent.
            if (!WaitForSocket(socket, POLLOUT, kWriteWaitMs)) {
                return 0;
            }
            continue;
        }
        if (IsBrokenConnectionError(error)) {
            return -3;
        }
        std::lock_guard<CCriticalSection> socketLock(m_SocketLock);
        MarkClosed(generation);
        return 0;
    }
    return 1;
}

// Returns 0 when the receiver refused a line, the receiver's answer to an error or close notice,
// and 1 otherwise.
int CTcpConnection::OnRead() {
    char block[kReadBlockSize];
    ssize_t received = 0;
    int error = 0;
    unsigned generation = 0;
    {
        std::lock_guard<CCriticalSection> socketLock(m_SocketLock);
        if (m_bClosed || m_Socket < 0) {
            return 1;
        }
        generation = m_nGeneration;
        // recv runs under the socket lock, so the descriptor cannot be closed and its number
        // reused during the call.
        received = ::recv(m_Socket, block, sizeof(block) - 1, MSG_DONTWAIT);
        error = received < 0 ? errno : 0;
    }
    if (generation != m_nBufferGeneration) {
        // A new connection: nothing of the previous one's unfinished line belongs to it.
        m_ReceiveBuffer.clear();
        m_nBufferGeneration = generation;
    }
    if (received < 0) {
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
            return 1;
        }
        {
            std::lock_guard<CCriticalSection> socketLock(m_SocketLock);
            MarkClosed(generation);
        }
        m_ReceiveBuffer.clear();
        const char* text = std::strerror(error);
        return NotifyReceiver(text, static_cast<int>(std::strlen(text)), kNetWorkError);
    }
    if (received == 0) {
        {
            std::lock_guard<CCriticalSection> socketLock(m_SocketLock);
            MarkClosed(generation);
        }
        m_ReceiveBuffer.clear();
        return NotifyReceiver(nullptr, 0, kNetWorkClosed);
    }

    // What was buffered before holds no line feed: only the new bytes are searched, so that a long
    // line arriving in many pieces is not scanned again each time.
    size_t searchFrom = m_ReceiveBuffer.size();
    m_ReceiveBuffer.append(block, static_cast<size_t>(received));
    size_t start = 0;
    for (;;) {
        const size_t end = m_ReceiveBuffer.find('\n', searchFrom);
        if (end == std::string::npos) {
            break;
        }
        // Example: with buffer "ab\ncd\n", lines of 3 bytes go out from 0 and from 3, start ends
        // at 6, and the erase leaves the buffer empty.
        const size_t lineLength = end + 1 - start;
        if (NotifyReceiver(m_ReceiveBuffer.data() + start, static_cast<int>(lineLength), kNetWorkData) == 0) {
            m_ReceiveBuffer.clear();
            return 0;
        }
        start = end + 1;
        searchFrom = start;
        if (m_bStop) {
            break;  // closing: the rest is not handed out
        }
    }
    // Only the unfinished tail stays; when m_bStop cut the loop short, complete lines not handed
    // out stay as well.
    m_ReceiveBuffer.erase(0, start);
    // Checked after the complete lines are removed, so only bytes without a line feed count toward
    // kMaxLineLength.
    if (m_ReceiveBuffer.size() > kMaxLineLength) {
        {
            std::lock_guard<CCriticalSection> socketLock(m_SocketLock);
            MarkClosed(generation);
        }
        m_ReceiveBuffer.clear();
        static const char kTooLong[] = "Line too long";
        return NotifyReceiver(kTooLong, static_cast<int>(sizeof(kTooLong) - 1), kNetWorkError);
    }
    return 1;
}
