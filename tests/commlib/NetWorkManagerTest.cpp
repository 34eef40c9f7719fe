/*
 * Tests CNetWorkManager against TestServer, a one-thread loopback server that records each
 * accepted connection's bytes in accept order; RecordingObserver keeps the text of every packet
 * the manager delivers. In ConnectedManagerTest the manager connects as number 1, so its
 * keep-alive and sent packets arrive as lines at server connection 0, and lines the server sends
 * come back to observers as packets. Waits block on condition variables that the server thread or
 * the observer notify, each bounded by kWaitLimit; only thread counts are polled. Close or the
 * fixture's TearDown ends the manager before the server is destroyed.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commlib/NetWorkManager.h"
#include "commlib/ObserverBase.h"
#include "commlib/TcpConnection.h"
#include "packet/Packet.h"

namespace {

using namespace std::chrono_literals;

// Generous: the awaited things take milliseconds; the limit only keeps a broken build from hanging.
constexpr auto kWaitLimit = 20s;

// Waits for a condition that no event announces (such as the threads of the process).
bool PollUntil(const std::function<bool()>& condition) {
    // The deadline is fixed once, so a condition that never holds fails after kWaitLimit however
    // often it is checked.
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Each non-dot entry of /proc/self/task is one thread of this process; skipping names that start
// with '.' drops "." and "..". If the directory cannot be opened the count is 0.
size_t ThreadCount() {
    size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] != '.') {
                ++count;
            }
        }
        ::closedir(tasks);
    }
    return count;
}

// Each line keeps its '\n', and bytes after the last newline are left out, so a line still
// arriving never matches. Example: "a\nb" gives {"a\n"}; "b" is dropped until its newline comes.
std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = bytes.find('\n'); end != std::string::npos; end = bytes.find('\n', start)) {
        lines.push_back(bytes.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

// `line` must include its newline, as in "1\n", because Lines keeps it on every entry.
bool HasLine(const std::string& bytes, const std::string& line) {
    for (const std::string& each : Lines(bytes)) {
        if (each == line) {
            return true;
        }
    }
    return false;
}

// Serves both as what the server sends and as what observers must record, so HasLine and the
// expected lists rely on ReadFromJson giving one line ending in '\n'.
std::string PacketText(const char* category, const char* value) {
    CPacket packet;
    packet.AddHeaderKey("category", category);
    packet.AddBodyKey("value", std::string(value));
    std::string text;
    packet.ReadFromJson(text);
    return text;
}

// A TCP server on 127.0.0.1 with one thread: it accepts every connection, keeps what each one sends,
// and lets the test write to a connection or close it.
class TestServer {
public:
    // The zeroed address has port 0, so the kernel picks a free one and getsockname reads it back.
    // The thread starts last, after the port and the eventfd are set.
    TestServer() {
        m_Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (m_Listener < 0 || ::bind(m_Listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(m_Listener, 16) != 0 ||
            ::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            return;
        }
        m_Port = ntohs(address.sin_port);
        m_StopFd = ::eventfd(0, EFD_CLOEXEC);
        m_Thread = std::thread(&TestServer::Run, this);
    }

    // The eventfd write wakes the poll in Run, which returns on it; joining before closing
    // descriptors keeps the thread from polling a closed one.
    ~TestServer() {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(m_StopFd, &one, sizeof(one));
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
        for (Connection& connection : m_Connections) {
            if (connection.fd >= 0) {
                ::close(connection.fd);
            }
        }
        ::close(m_Listener);
        ::close(m_StopFd);
    }

    unsigned short Port() const { return m_Port; }

    // Woken by Run's notify on each accept; true once at least `count` connections exist.
    bool WaitForAccepted(size_t count) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kWaitLimit, [&] { return m_Connections.size() >= count; });
    }

    size_t AcceptedCount() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Connections.size();
    }

    std::chrono::steady_clock::time_point AcceptedAt(size_t index) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Connections.at(index).acceptedAt;
    }

    // Waits until what connection `index` has sent satisfies `done`.
    bool WaitForReceived(size_t index, const std::function<bool(const std::string&)>& done) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kWaitLimit, [&] {
            // The index check lets a test wait on a connection that has not been accepted yet.
            return index < m_Connections.size() && done(m_Connections[index].received);
        });
    }

    bool WaitForLine(size_t index, const std::string& line) {
        return WaitForReceived(index, [&](const std::string& bytes) { return HasLine(bytes, line); });
    }

    bool WaitForPeerClosed(size_t index) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kWaitLimit, [&] {
            return index < m_Connections.size() && m_Connections[index].peerClosed;
        });
    }

    // Loops because send can write only part of the bytes. MSG_NOSIGNAL turns a closed client into
    // an error here instead of a SIGPIPE that would end the test process. The mutex is held
    // throughout, so Run cannot append a connection meanwhile.
    void SendTo(size_t index, const std::string& bytes) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const int fd = m_Connections.at(index).fd;
        size_t sent = 0;
        while (fd >= 0 && sent < bytes.size()) {
            const ssize_t written = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (written <= 0) {
                break;  // the client dropped the connection
            }
            sent += static_cast<size_t>(written);
        }
    }

    // Closes the server's end; the server thread notices and lets the descriptor go.
    void CloseConnection(size_t index) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ::shutdown(m_Connections.at(index).fd, SHUT_RDWR);
    }

private:
    // Connections are never erased, so an index is the accept order: 0 is the first connection, 1
    // the reconnection, and so on.
    struct Connection {
        int fd;
        std::string received;
        bool peerClosed;
        std::chrono::steady_clock::time_point acceptedAt;
    };

    // The poll set is rebuilt every round under the lock because connections are added. fds[0] is
    // the stop eventfd, fds[1] the listener, and fds[i + 2] belongs to m_Connections[indexes[i]].
    // Example: three connections with #1 closed give indexes {0, 2}, so fds[3] is connection 2.
    void Run() {
        for (;;) {
            std::vector<pollfd> fds = {{m_StopFd, POLLIN, 0}, {m_Listener, POLLIN, 0}};
            std::vector<size_t> indexes;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                for (size_t i = 0; i < m_Connections.size(); ++i) {
                    if (m_Connections[i].fd >= 0 && !m_Connections[i].peerClosed) {
                        fds.push_back({m_Connections[i].fd, POLLIN, 0});
                        indexes.push_back(i);
                    }
                }
            }
            // Infinite timeout: only the eventfd, the listener or a connection wakes the thread; a
            // failed poll such as one interrupted by a signal just retries.
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                continue;
            }
            // Stop is checked first, so a pending accept or read in the same round is ignored once
            // the destructor asks.
            if (fds[0].revents != 0) {
                return;
            }
            if (fds[1].revents != 0) {
                const int fd = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    m_Connections.push_back({fd, std::string(), false, std::chrono::steady_clock::now()});
                    m_Changed.notify_all();
                }
            }
            for (size_t i = 0; i < indexes.size(); ++i) {
                if (fds[i + 2].revents == 0) {
                    continue;
                }
                char block[65536];
                // MSG_DONTWAIT keeps a readiness that has gone away from blocking the only server
                // thread.
                const ssize_t got = ::recv(fds[i + 2].fd, block, sizeof(block), MSG_DONTWAIT);
                if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                    continue;
                }
                std::lock_guard<std::mutex> lock(m_Mutex);
                Connection& connection = m_Connections[indexes[i]];
                // Zero bytes (end of stream) or any error other than EAGAIN and EINTR both count
                // as the peer having closed.
                if (got > 0) {
                    connection.received.append(block, static_cast<size_t>(got));
                } else {
                    connection.peerClosed = true;
                }
                m_Changed.notify_all();
            }
        }
    }

    int m_Listener = -1;
    int m_StopFd = -1;
    unsigned short m_Port = 0;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Connection> m_Connections;
    std::thread m_Thread;
};

// Keeps the text form of every packet it is given.
class RecordingObserver : public CObserverBase {
public:
    // The text is stored and waiters notified before m_OnProcess runs, and the lock is released
    // first, so a callback that blocks or calls Texts() neither hides the count nor deadlocks.
    void Process(CPacket* packet) override {
        std::string text;
        packet->ReadFromJson(text);
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Texts.push_back(text);
        }
        m_Changed.notify_all();
        if (m_OnProcess) {
            m_OnProcess(packet);
        }
    }

    // True once `count` packets have been recorded; false after kWaitLimit.
    bool WaitForCount(size_t count) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kWaitLimit, [&] { return m_Texts.size() >= count; });
    }

    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Texts;
    }

    // Runs inside Process, on the event thread; set before the observer is attached.
    std::function<void(CPacket*)> m_OnProcess;

private:
    // Guards m_Texts, which Process fills on the manager's event thread while the test reads it.
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::string> m_Texts;
};

// A manager connected as number 1 to a test server.
class ConnectedManagerTest : public ::testing::Test {
protected:
    // 1 means success for both calls; waiting for the accept ensures connection 0 exists before
    // any test sends to it.
    void SetUp() override {
        ASSERT_EQ(m_Manager.Initialize(), 1);
        ASSERT_EQ(m_Manager.StartNetWork(1, "127.0.0.1", m_Server.Port()), 1);
        ASSERT_TRUE(m_Server.WaitForAccepted(1));
    }

    void TearDown() override { m_Manager.Close(); }

    // Declared before m_Manager, so the manager is destroyed first and the server outlives every
    // connection the manager holds.
    TestServer m_Server;
    CNetWorkManager m_Manager;
};

TEST(NetWorkManagerTest, WithoutAConnectionEveryOperationIsHarmless) {
    CNetWorkManager manager;
    ASSERT_EQ(manager.Initialize(), 1);
    RecordingObserver observer;
    CPacket packet;

    // Measured before the calls so any thread they start would show in the comparison.
    const size_t threads = ThreadCount();
    manager.AttachModule(&observer, 1);
    manager.DetachModule(&observer, 1);
    EXPECT_EQ(manager.SendPacket(&packet, 1), 0);
    EXPECT_EQ(manager.SendPacket(nullptr, 1), 0);
    EXPECT_EQ(manager.StartSendWorkThread(), 1);
    EXPECT_EQ(ThreadCount(), threads);  // no current client: nothing started

    struct RefusedStart {
        const char* host;
        unsigned short port;
    };
    // A null host, an empty host and port 0 are each refused with 0 before any connection is
    // tried.
    for (const RefusedStart& start :
         {RefusedStart{nullptr, 80}, RefusedStart{"", 80}, RefusedStart{"127.0.0.1", 0}}) {
        EXPECT_EQ(manager.StartNetWork(2, start.host, start.port), 0);
    }
    manager.Close();
    // The observer was detached before any connection existed, so it must have received nothing.
    EXPECT_TRUE(observer.Texts().empty());
}

TEST(NetWorkManagerTest, StartNetWorkFailsWhenNothingListensOrTheHostIsNotIPv4) {
    // A port bound but not listening refuses connections, and no other program can take it meanwhile
    // (a port merely freed can be handed to a test running beside this one).
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const unsigned short freePort = ntohs(address.sin_port);
    TestServer server;
    CNetWorkManager manager;
    ASSERT_EQ(manager.Initialize(), 1);

    EXPECT_EQ(manager.StartNetWork(1, "127.0.0.1", freePort), 0);
    // A host name and a string that is no dotted IPv4 address are refused, so names are not
    // resolved.
    EXPECT_EQ(manager.StartNetWork(2, "localhost", server.Port()), 0);
    EXPECT_EQ(manager.StartNetWork(3, "127.0.0.1.127.0.0.1", server.Port()), 0);
    // None of the three attempts reached the server.
    EXPECT_EQ(server.AcceptedCount(), 0u);
    manager.Close();
    ::close(held);
}

TEST_F(ConnectedManagerTest, KeepAliveGoesOutAtOnceAndPacketsAreSentAsTextLines) {
    // The keep-alive line "1\n" reaches the server without any packet sent first.
    EXPECT_TRUE(m_Server.WaitForLine(0, "1\n"));

    CPacket packet;
    packet.AddHeaderKey("category", "login");
    packet.AddBodyKey("uid", std::string("12"));
    std::string text;
    packet.ReadFromJson(text);
    EXPECT_EQ(m_Manager.SendPacket(&packet, 1), 1);
    EXPECT_TRUE(m_Server.WaitForLine(0, text));
    // No connection has number 2, so sending to it returns 0.
    EXPECT_EQ(m_Manager.SendPacket(&packet, 2), 0);
}

TEST_F(ConnectedManagerTest, SecondStartWithTheSameNumberChangesNothing) {
    // The second start is refused with 0 and opens no second connection; the first one still
    // carries packets.
    EXPECT_EQ(m_Manager.StartNetWork(1, "127.0.0.1", m_Server.Port()), 0);
    EXPECT_EQ(m_Server.AcceptedCount(), 1u);

    CPacket packet;
    packet.AddBodyKey("still", std::string("here"));
    std::string text;
    packet.ReadFromJson(text);
    EXPECT_EQ(m_Manager.SendPacket(&packet, 1), 1);
    EXPECT_TRUE(m_Server.WaitForLine(0, text));
}

TEST_F(ConnectedManagerTest, ObserversGetEachCompleteLineAsAPacket) {
    RecordingObserver first;
    RecordingObserver second;
    m_Manager.AttachModule(&first, 1);
    m_Manager.AttachModule(&second, 1);
    // Number 7 was never started, so `first` is not attached twice and sees each packet once.
    m_Manager.AttachModule(&first, 7);  // no such number: nothing

    const std::string a = PacketText("a", "1");
    const std::string b = PacketText("b", "2");
    const std::string c = PacketText("c", "3");
    // Splitting b in half makes the manager hold a partial line across two reads.
    const size_t half = b.size() / 2;

    // A whole line and the start of the next one arrive together...
    m_Server.SendTo(0, a + b.substr(0, half));
    // Only a is complete at this point; the half of b must wait for its newline.
    ASSERT_TRUE(first.WaitForCount(1));
    ASSERT_TRUE(second.WaitForCount(1));
    // ...the rest of it arrives with one more line and a line that is no packet.
    m_Server.SendTo(0, b.substr(half) + c + "not json\n");
    ASSERT_TRUE(first.WaitForCount(4));
    ASSERT_TRUE(second.WaitForCount(4));

    // A line that is not JSON is still delivered, as a packet whose head and body are both null.
    const std::vector<std::string> expected = {a, b, c, "{\"body\":null,\"head\":null}\n"};
    EXPECT_EQ(first.Texts(), expected);
    EXPECT_EQ(second.Texts(), expected);
    m_Manager.DetachModule(&first, 1);
    m_Manager.DetachModule(&second, 1);
}

TEST_F(ConnectedManagerTest, DetachedObserverHearsNothingMore) {
    RecordingObserver detached;
    RecordingObserver attached;
    m_Manager.AttachModule(&detached, 1);
    m_Manager.AttachModule(&attached, 1);
    m_Manager.DetachModule(&detached, 1);

    m_Server.SendTo(0, PacketText("a", "1"));
    ASSERT_TRUE(attached.WaitForCount(1));
    EXPECT_TRUE(detached.Texts().empty());
    m_Manager.DetachModule(&attached, 1);
}

TEST_F(ConnectedManagerTest, ObserverMaySendAndDetachItselfFromProcess) {
    RecordingObserver replying;
    RecordingObserver other;
    const std::string reply = PacketText("reply", "ok");
    // Sends and detaches from inside Process on the event thread; the test passes only if neither
    // call deadlocks there.
    replying.m_OnProcess = [&](CPacket*) {
        CPacket answer;
        answer.AddHeaderKey("category", "reply");
        answer.AddBodyKey("value", std::string("ok"));
        EXPECT_EQ(m_Manager.SendPacket(&answer, 1), 1);
        m_Manager.DetachModule(&replying, 1);
    };
    m_Manager.AttachModule(&replying, 1);
    m_Manager.AttachModule(&other, 1);

    m_Server.SendTo(0, PacketText("a", "1") + PacketText("b", "2"));
    ASSERT_TRUE(other.WaitForCount(2));
    EXPECT_TRUE(m_Server.WaitForLine(0, reply));
    // Detached during the first packet, so `replying` never sees "b" while `other` sees both.
    EXPECT_EQ(replying.Texts().size(), 1u);
    m_Manager.DetachModule(&other, 1);
}

TEST_F(ConnectedManagerTest, DetachWaitsForARunningProcessThatCallsTheManager) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> processReturned{false};
    RecordingObserver observer;
    // Blocks Process until the test releases it, so DetachModule runs while this observer is in
    // the middle of Process.
    observer.m_OnProcess = [&](CPacket*) {
        entered.set_value();
        released.wait();
        // The manager is asked for a lock while another thread is detaching this observer.
        CPacket answer;
        answer.AddBodyKey("value", std::string("late"));
        m_Manager.SendPacket(&answer, 1);
        processReturned = true;
    };
    m_Manager.AttachModule(&observer, 1);
    m_Server.SendTo(0, PacketText("a", "1"));
    ASSERT_EQ(entered.get_future().wait_for(kWaitLimit), std::future_status::ready);

    std::future<void> detach = std::async(std::launch::async, [&] { m_Manager.DetachModule(&observer, 1); });
    // DetachModule must still be waiting 200ms later, because Process has not returned.
    EXPECT_EQ(detach.wait_for(200ms), std::future_status::timeout);  // no earlier than Process ends
    release.set_value();
    ASSERT_EQ(detach.wait_for(kWaitLimit), std::future_status::ready);
    // Detach returned only after Process finished, including its SendPacket call made while detach
    // was waiting.
    EXPECT_TRUE(processReturned);

    m_Server.SendTo(0, PacketText("b", "2"));
    CPacket probe;
    probe.AddBodyKey("probe", true);
    std::string probeText;
    probe.ReadFromJson(probeText);
    // Once the server has our probe, the event thread has had every chance to misdeliver "b".
    ASSERT_EQ(m_Manager.SendPacket(&probe, 1), 1);
    ASSERT_TRUE(m_Server.WaitForLine(0, probeText));
    // Only "a" was recorded; "b", sent after the detach, must not reach the observer.
    EXPECT_EQ(observer.Texts().size(), 1u);
}

TEST_F(ConnectedManagerTest, PeerThatClosesIsReconnectedToTheSameAddressWithoutHammering) {
    RecordingObserver observer;
    m_Manager.AttachModule(&observer, 1);

    // The server's shutdown gives the manager end of stream, which makes it reconnect to the same
    // address and port.
    m_Server.CloseConnection(0);
    ASSERT_TRUE(m_Server.WaitForAccepted(2));
    m_Server.CloseConnection(1);
    ASSERT_TRUE(m_Server.WaitForAccepted(3));
    // Attempts are a second apart (less the little time between an attempt and its accept).
    EXPECT_GE(m_Server.AcceptedAt(2) - m_Server.AcceptedAt(0), 1500ms);

    // The new connection is read and written.
    const std::string text = PacketText("again", "1");
    // Connection 2 is the manager's current one, so packets must flow both ways on it.
    m_Server.SendTo(2, text);
    ASSERT_TRUE(observer.WaitForCount(1));
    EXPECT_EQ(observer.Texts()[0], text);
    CPacket packet;
    packet.AddBodyKey("after", std::string("reconnect"));
    std::string sent;
    packet.ReadFromJson(sent);
    EXPECT_EQ(m_Manager.SendPacket(&packet, 1), 1);
    EXPECT_TRUE(m_Server.WaitForLine(2, sent));
    m_Manager.DetachModule(&observer, 1);
}

TEST_F(ConnectedManagerTest, OverlongLineDropsTheConnectionAndReconnects) {
    RecordingObserver observer;
    m_Manager.AttachModule(&observer, 1);
    // One byte past kMaxLineLength with no newline: the manager drops the connection instead of
    // buffering more, then reconnects.
    m_Server.SendTo(0, std::string(CTcpConnection::kMaxLineLength + 1, 'x'));
    ASSERT_TRUE(m_Server.WaitForPeerClosed(0));
    ASSERT_TRUE(m_Server.WaitForAccepted(2));
    // The overlong bytes never formed a line, so nothing was delivered.
    EXPECT_TRUE(observer.Texts().empty());
    m_Manager.DetachModule(&observer, 1);
}

TEST(NetWorkManagerTest, CloseIsPromptWhileTheKeepAliveThreadWaits) {
    TestServer server;
    // Taken after the server thread has started, so the baseline counts it and only the manager's
    // threads are compared.
    const size_t threads = ThreadCount();
    auto manager = std::make_unique<CNetWorkManager>();
    ASSERT_EQ(manager->Initialize(), 1);
    ASSERT_EQ(manager->StartNetWork(1, "127.0.0.1", server.Port()), 1);
    // After its first message the keep-alive thread waits 60 seconds for the next one.
    ASSERT_TRUE(server.WaitForLine(0, "1\n"));
    EXPECT_GT(ThreadCount(), threads);

    // Close runs on another thread so a Close that waited out the 60-second keep-alive pause would
    // fail at kWaitLimit instead of hanging the test.
    std::future<void> closed = std::async(std::launch::async, [&] { manager->Close(); });
    ASSERT_EQ(closed.wait_for(kWaitLimit), std::future_status::ready);
    // Close ended the manager's connection, which the server sees as end of stream.
    EXPECT_TRUE(server.WaitForPeerClosed(0));
    // Nothing of the manager runs any more (a thread ends just after it is joined).
    EXPECT_TRUE(PollUntil([&] { return ThreadCount() == threads; })) << ThreadCount() << " threads";
    // Destroyed only after its threads are gone and before the server, which is declared first.
    manager.reset();
}

}  // namespace
