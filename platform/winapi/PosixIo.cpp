/*
 * Supplies the errno mapping, complete writes and random names shared by the file code, and
 * ReplaceFileContent. That function writes a new hidden file beside the target, syncs it, renames
 * it over the target and syncs the folder. Any failure removes the new file and leaves the target
 * as it was.
 */
#include "platform/winapi/PosixIo.h"

#include "platform/winapi/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace winapi::posix {

DWORD ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EBUSY:
            return ERROR_SHARING_VIOLATION;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        default:
            return ERROR_GEN_FAILURE;
    }
}

bool WriteAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        // write may take only part of the buffer, so the loop resumes at done; an interrupted call
        // is repeated.
        const ssize_t wrote = ::write(fd, data + done, size - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

std::string RandomSuffix() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 10; ++i) {
        suffix.push_back(kDigits[generator() % (sizeof(kDigits) - 1)]);
    }
    return suffix;
}

}  // namespace winapi::posix

namespace winapi {

namespace {

DWORD ReplaceFailure(int error) {
    return error == ENOENT ? ERROR_PATH_NOT_FOUND : posix::ErrorFromErrno(error);
}

}  // namespace

DWORD ReplaceFileContent(const std::string& target, const std::string& data, unsigned int mode,
                         bool keepExistingMode) {
    const size_t slash = target.find_last_of('/');
    // Examples: "a.txt" gives folder "." and base "a.txt"; "/a.txt" gives "/"; "/x/a.txt" gives
    // "/x".
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        // The new file sits in the target's folder so the rename stays on one file system and
        // swaps the content in one step.
        temporary = folder + "/." + base + "." + posix::RandomSuffix() + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        // O_EXCL makes a name clash fail with EEXIST, which draws a fresh suffix; other errors, or
        // clashes past attempt 100, give up.
        if (fd < 0 && (errno != EEXIST || attempt > 100)) {
            return ReplaceFailure(errno);
        }
    }

    int error = 0;
    struct stat existing {};
    // The new file was created with `mode` less the umask; an existing file's permissions win when kept.
    if (keepExistingMode && ::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        ::fchmod(fd, existing.st_mode & 07777) != 0) {
        error = errno;
    }
    // Each step runs only while error is 0, so the first errno is reported.
    if (error == 0 && !posix::WriteAll(fd, data.data(), data.size())) {
        error = errno;
    }
    // Syncing before the rename means the target never names a file whose data is not on disk.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    // close always runs so the descriptor never leaks; its error counts only when nothing failed
    // earlier.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return ReplaceFailure(error);
    }
    // The rename itself becomes durable with the folder.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failure to open or sync the folder is not reported: the content is already in place.
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return ERROR_SUCCESS;
}

}  // namespace winapi
