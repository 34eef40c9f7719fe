#pragma once
// File-system helpers shared by the stand-in's own sources; not part of the Win32 surface and not
// exported. Every function may be called from any thread.

#include <unistd.h>

#include <string>
#include <utility>

#include "platform/winapi/WinTypes.h"

namespace winapi::posix {

// An open file descriptor (or -1), closed when the object goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    // The descriptor, no longer closed by this object.
    int Release() { return std::exchange(m_fd, -1); }
    // Closes it now: the result of close, which is where a delayed write error shows (0 when none was open).
    int Close() {
        const int result = m_fd >= 0 ? ::close(m_fd) : 0;
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

// The Windows error code closest to an errno value.
DWORD ErrorFromErrno(int error);

// Writes all bytes, retrying after interruptions. false with errno set on failure.
bool WriteAll(int fd, const char* data, size_t size);

// Ten random letters and digits, for names of temporary files.
std::string RandomSuffix();

}  // namespace winapi::posix
