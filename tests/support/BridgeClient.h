#pragma once
// A client of the game bridge's wire protocol, written from the protocol alone (not from the bridge's
// code), for tests and benchmarks.
//
// The protocol: one TCP connection; every frame is a text followed by one TAB. The frame "h" is the
// heartbeat (the bridge answers it with "h"). Any other frame is the Base64 text (standard alphabet,
// "=" padding, no line breaks) of the AES-128-CBC cipher text, PKCS#7 padded, of a JSON text, under
// the game's 16-byte key and the bridge's 16-byte initialisation vector; every frame on its own.
//
//   BridgeClient client(key, iv);
//   client.Connect(port);
//   client.SendAction(R"({"action":"init","action_id":"...","version":1})");
//   std::optional<std::string> reply = client.ReadMessage();   // "{...}\n", decrypted
//
// One object per connection, used by one thread at a time. Reads wait at most their limit; sends
// block until the bytes are with the system. Header-only; nothing throws.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "utilitylib/Crypto.h"

namespace testsupport {

using BridgeKey = std::array<unsigned char, 16>;

// The frame text (without its TAB) of a plain text.
inline std::string EncryptBridgeFrame(const std::string& plain, const BridgeKey& key, const BridgeKey& iv) {
    std::string cipher(plain.size() + 16, '\0');
    int cipherLength = 0;
    if (!utility::aes_encrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size()), key.data(), iv.data(),
                              reinterpret_cast<unsigned char*>(cipher.data()), &cipherLength)) {
        return std::string();
    }
    char* text = utility::Base64Encode(reinterpret_cast<const unsigned char*>(cipher.data()),
                                       static_cast<unsigned long>(cipherLength));
    std::string result = text != nullptr ? text : "";
    std::free(text);
    return result;
}

// The plain text of a frame text (without its TAB); nullopt when it is not Base64 or does not
// decrypt under the key (bad padding).
inline std::optional<std::string> DecryptBridgeFrame(const std::string& frame, const BridgeKey& key,
                                                     const BridgeKey& iv) {
    const std::pair<unsigned char*, unsigned int> decoded =
        utility::Base64Decode(frame.data(), static_cast<unsigned int>(frame.size()));
    if (decoded.first == nullptr) {
        return std::nullopt;
    }
    std::string plain(decoded.second + 16, '\0');
    int plainLength = 0;
    const bool ok =
        utility::aes_decrypt(decoded.first, static_cast<int>(decoded.second), key.data(), iv.data(),
                             reinterpret_cast<unsigned char*>(plain.data()), &plainLength);
    std::free(decoded.first);
    if (!ok) {
        return std::nullopt;
    }
    plain.resize(static_cast<size_t>(plainLength));
    return plain;
}

class BridgeClient {
public:
    static constexpr std::chrono::milliseconds kDefaultLimit{std::chrono::seconds(10)};

    BridgeClient(const BridgeKey& key, const BridgeKey& iv) : m_key(key), m_iv(iv) {}
    ~BridgeClient() { Close(); }
    BridgeClient(const BridgeClient&) = delete;
    BridgeClient& operator=(const BridgeClient&) = delete;

    // Connects to the bridge on 127.0.0.1 (or `host`, dotted IPv4); false when that fails.
    bool Connect(int port, const char* host = "127.0.0.1") {
        Close();
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) {
            return false;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (::inet_pton(AF_INET, host, &address.sin_addr) != 1 ||
            ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            Close();
            return false;
        }
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        return true;
    }

    // The key used by SendAction and ReadMessage from now on.
    void SetKey(const BridgeKey& key) { m_key = key; }

    // Sends the bytes as they are (no TAB added).
    bool SendRaw(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t count = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                return false;
            }
            sent += static_cast<size_t>(count);
        }
        return true;
    }

    bool SendHeartbeat() { return SendRaw("h\t"); }

    // Sends the text as one data frame under the current key.
    bool SendAction(const std::string& json) {
        const std::string frame = EncryptBridgeFrame(json, m_key, m_iv);
        return !frame.empty() && SendRaw(frame + "\t");
    }

    // The next frame's text without its TAB; nullopt when the connection ended or failed, or the
    // limit passed first.
    std::optional<std::string> ReadFrame(std::chrono::milliseconds limit = kDefaultLimit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const size_t tab = m_buffer.find('\t');
            if (tab != std::string::npos) {
                std::string frame = m_buffer.substr(0, tab);
                m_buffer.erase(0, tab + 1);
                return frame;
            }
            if (!Fill(deadline)) {
                return std::nullopt;
            }
        }
    }

    // The next frame that is not a heartbeat answer, decrypted under the current key; nullopt as for
    // ReadFrame, and when the frame does not decrypt.
    std::optional<std::string> ReadMessage(std::chrono::milliseconds limit = kDefaultLimit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            std::optional<std::string> frame =
                ReadFrame(left.count() > 0 ? left : std::chrono::milliseconds(0));
            if (!frame) {
                return std::nullopt;
            }
            if (*frame != "h") {
                return DecryptBridgeFrame(*frame, m_key, m_iv);
            }
        }
    }

    // True once the bridge has closed the connection (whatever arrives before is discarded); false
    // when the limit passed first.
    bool AwaitClosed(std::chrono::milliseconds limit = kDefaultLimit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (Fill(deadline)) {
            m_buffer.clear();
        }
        return m_closed;
    }

    // Tells the bridge that nothing more will be sent (the bridge sees the connection end); reading
    // goes on.
    void ShutdownWrite() {
        if (m_fd >= 0) {
            ::shutdown(m_fd, SHUT_WR);
        }
    }

    void Close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_buffer.clear();
        m_closed = false;
    }

    int Fd() const { return m_fd; }

private:
    // Appends what arrives before the deadline; false at end of stream (m_closed set), on an error
    // or when the deadline passed.
    bool Fill(std::chrono::steady_clock::time_point deadline) {
        if (m_fd < 0) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{m_fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready < 0 && errno == EINTR) {
            return true;
        }
        if (ready <= 0) {
            return false;
        }
        char chunk[65536];
        const ssize_t count = ::recv(m_fd, chunk, sizeof(chunk), 0);
        if (count == 0) {
            m_closed = true;
            return false;
        }
        if (count < 0) {
            if (errno == ECONNRESET) {
                m_closed = true;
            }
            return false;
        }
        m_buffer.append(chunk, static_cast<size_t>(count));
        return true;
    }

    BridgeKey m_key;
    BridgeKey m_iv;
    int m_fd = -1;
    bool m_closed = false;
    std::string m_buffer;
};

}  // namespace testsupport
