#pragma once
// Reads lines from a pipe as they come, awaited with poll, never by sleeping. The descriptor is not
// owned and may be blocking or not. Use from one thread; ReadLine and Fill block for at most their
// limit.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

namespace messagebox_test {

class LineReader {
public:
    // A negative descriptor reads as an input that has ended.
    explicit LineReader(int descriptor) : m_Descriptor(descriptor) {}

    // The next line (without its line end); nullopt at the end of the input or when no whole line came
    // within the limit.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const size_t end = m_Buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_Buffer.substr(0, end);
                m_Buffer.erase(0, end + 1);
                return line;
            }
            if (m_Ended || !Fill(deadline)) {
                return std::nullopt;
            }
        }
    }

    // Reads what the input holds now, waiting until the deadline for something to come; false when the
    // deadline passed first. At the input's end Ended() becomes true.
    bool Fill(std::chrono::steady_clock::time_point deadline) {
        if (m_Descriptor < 0) {
            m_Ended = true;
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd readable{m_Descriptor, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            return true;
        }
        char chunk[4096];
        const ssize_t got = ::read(m_Descriptor, chunk, sizeof(chunk));
        if (got > 0) {
            m_Buffer.append(chunk, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            m_Ended = true;
        }
        return true;
    }

    bool Ended() const { return m_Ended; }
    // What was read and not yet returned as a line.
    const std::string& Pending() const { return m_Buffer; }

private:
    int m_Descriptor;
    bool m_Ended = false;
    std::string m_Buffer;
};

}  // namespace messagebox_test
