// The owner of a loopback connection's peer socket, as the socket diagnostics and the /proc tables
// tell it: the user of the process that connected, over IPv4 and through an IPv6 listener.

#include "commlib/LoopbackPeer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

constexpr uid_t kNobody = 65534;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// A listener on the loopback address of `family` (IPv6 also takes IPv4 through mapped addresses).
int Listen(int family, uint16_t* port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(v4);
    } else {
        const int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
        auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_any;
        length = sizeof(v6);
    }
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return -1;
    }
    *port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(storage).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(storage).sin6_port);
    return fd;
}

// A child process of user `uid` that connects to 127.0.0.1:port and waits until the connection
// ends; the connection it made, accepted here.
struct ConnectedChild {
    pid_t pid = -1;
    int accepted = -1;
};

ConnectedChild ConnectFromChild(uid_t uid, int listener, uint16_t port) {
    ConnectedChild result;
    result.pid = ::fork();
    if (result.pid == 0) {
        if (uid != ::geteuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0)) {
            ::_exit(3);
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::_exit(4);
        }
        char byte;
        while (::read(fd, &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    result.accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    return result;
}

TEST(LoopbackPeerTest, BothWaysNameTheUserOfThePeerSocket) {
    struct Case {
        const char* name;
        int listenerFamily;
        uid_t peer;
    };
    const bool root = ::geteuid() == 0;
    const Case cases[] = {
        {"own user over IPv4", AF_INET, ::geteuid()},
        {"own user to an IPv6 listener", AF_INET6, ::geteuid()},
        {"another user over IPv4", AF_INET, kNobody},
        {"another user to an IPv6 listener", AF_INET6, kNobody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.peer != ::geteuid() && !root) {
            continue;  // only root can connect as another user
        }
        uint16_t port = 0;
        const FileDescriptor listener(Listen(c.listenerFamily, &port));
        ASSERT_GE(listener.Get(), 0);
        const ConnectedChild child = ConnectFromChild(c.peer, listener.Get(), port);
        ASSERT_GT(child.pid, 0);
        {
            const FileDescriptor accepted(child.accepted);
            ASSERT_GE(accepted.Get(), 0) << "the child did not connect";
            EXPECT_EQ(LoopbackPeerUidByDiagnostics(accepted.Get()), std::optional<uid_t>(c.peer));
            EXPECT_EQ(LoopbackPeerUidByProcTables(accepted.Get()), std::optional<uid_t>(c.peer));
            EXPECT_EQ(LoopbackPeerUid(accepted.Get()), std::optional<uid_t>(c.peer));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

TEST(LoopbackPeerTest, ASocketWithoutAPeerHasNoOwner) {
    const FileDescriptor unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(LoopbackPeerUid(unconnected.Get()), std::nullopt);
    EXPECT_EQ(LoopbackPeerUid(-1), std::nullopt);
}

}  // namespace
