#pragma once
// A server on 127.0.0.1 that answers requests with exactly the bytes a test gives, for replies no HTTP
// library would send (a Content-Length of "-5" or "abc"). A request whose path ends with a key of `fixed`
// gets that reply; every other request gets `otherwise`. The connection is closed after each reply.
// Header-only; the server runs on a thread of its own from construction to destruction.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>

namespace testsupport {

class RawHttpReply {
public:
    explicit RawHttpReply(std::string otherwise, std::map<std::string, std::string> fixed = {})
        : m_Otherwise(std::move(otherwise)), m_Fixed(std::move(fixed)) {
        m_Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_Listener, 16) == 0 &&
            ::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_Port = ntohs(address.sin_port);
        }
        m_Thread = std::thread([this] { Serve(); });
    }
    ~RawHttpReply() {
        m_Stop = true;
        m_Thread.join();
        ::close(m_Listener);
    }
    RawHttpReply(const RawHttpReply&) = delete;
    RawHttpReply& operator=(const RawHttpReply&) = delete;

    // 0 when it could not listen.
    int Port() const { return m_Port; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_Port) + path;
    }

    // A reply of status 200 with that body and a Content-Length that fits it.
    static std::string Ok(const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

private:
    void Serve() {
        while (!m_Stop) {
            pollfd waiting{m_Listener, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) {
                continue;
            }
            const int connection = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd readable{connection, POLLIN, 0};
                if (::poll(&readable, 1, 5000) <= 0) {
                    break;
                }
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    break;
                }
                request.append(buffer, static_cast<size_t>(got));
            }
            const std::string line = request.substr(0, request.find("\r\n"));
            const std::string path = line.substr(0, line.rfind(' '));
            std::string reply = m_Otherwise;
            for (const auto& entry : m_Fixed) {
                if (path.size() >= entry.first.size() &&
                    path.compare(path.size() - entry.first.size(), entry.first.size(), entry.first) == 0) {
                    reply = entry.second;
                }
            }
            size_t sent = 0;
            while (sent < reply.size()) {
                const ssize_t put =
                    ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (put <= 0) {
                    break;
                }
                sent += static_cast<size_t>(put);
            }
            ::shutdown(connection, SHUT_WR);
            ::close(connection);
        }
    }

    std::string m_Otherwise;
    std::map<std::string, std::string> m_Fixed;
    int m_Listener = -1;
    int m_Port = 0;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

}  // namespace testsupport
