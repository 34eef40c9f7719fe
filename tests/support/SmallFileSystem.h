#pragma once
// A small file system of the test's own: a tmpfs of a given size mounted on a new temporary folder, for
// code that must behave when a disk fills. Mounting needs the right to mount (root in CI); a test that
// cannot have it skips, saying why (Mounted() false, Why() the reason). The mount is taken away when the
// object ends, also when files are still open on it. Header-only; construct and destroy on one thread.

#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "tests/support/TestFiles.h"

namespace testsupport {

class SmallFileSystem {
public:
    // On a new temporary folder, removed afterwards.
    explicit SmallFileSystem(std::uint64_t bytes)
        : m_Folder(std::make_unique<TempFolder>("/tmp/vesk-small-disk")), m_Path(m_Folder->Path()) {
        Mount(bytes);
    }
    // On an existing folder, which is left as it was before.
    SmallFileSystem(std::uint64_t bytes, std::string folder) : m_Path(std::move(folder)) { Mount(bytes); }
    // On a new temporary folder, with room for at most `inodes` files and folders (the root among them).
    SmallFileSystem(std::uint64_t bytes, std::uint64_t inodes)
        : m_Folder(std::make_unique<TempFolder>("/tmp/vesk-small-disk")), m_Path(m_Folder->Path()) {
        Mount(bytes, ",nr_inodes=" + std::to_string(inodes));
    }
    ~SmallFileSystem() {
        if (m_Mounted) {
            ::umount2(m_Path.c_str(), MNT_DETACH);
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return m_Mounted; }
    const std::string& Why() const { return m_Why; }
    // The mount point, native, without a trailing "/".
    const std::string& Path() const { return m_Path; }

private:
    void Mount(std::uint64_t bytes, const std::string& more = "") {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755" + more;
        if (::mount("tmpfs", m_Path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            m_Why = "cannot mount a small file system on " + m_Path + ": " + std::strerror(errno);
            return;
        }
        m_Mounted = true;
    }

    std::unique_ptr<TempFolder> m_Folder;
    std::string m_Path;
    bool m_Mounted = false;
    std::string m_Why;
};

}  // namespace testsupport
