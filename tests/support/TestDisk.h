#pragma once
// A small disk for code held to its free space (diskspace::DiskReservation), in one of two kinds:
//   - kFake: a folder of the real file system, with the client's space query answering for every folder a
//     file system of the given size, of which the files under that folder use their sizes rounded up to
//     whole blocks of kFakeBlock bytes. Nothing is mounted, so every user can run it; writes are not
//     stopped when the fake disk is full, only the client's own checks see it.
//   - kMounted: a tmpfs of the given size of the test's own (SmallFileSystem), which needs the right to
//     mount; a test of this kind skips at its start when it cannot have one (Ready() false, Why()).
// Header-only; construct and destroy on one thread. Only one fake disk may exist at a time.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "tests/support/SmallFileSystem.h"
#include "tests/support/TestFiles.h"
#include "utilitylib/DiskSpace.h"

namespace testsupport {

enum class DiskKind { kFake, kMounted };

inline const char* NameOf(DiskKind kind) {
    return kind == DiskKind::kFake ? "Fake" : "Mounted";
}

inline void PrintTo(DiskKind kind, std::ostream* out) {
    *out << NameOf(kind);
}

class TestDisk {
public:
    static constexpr std::uint64_t kFakeBlock = 4096;

    // On a new temporary folder.
    TestDisk(DiskKind kind, std::uint64_t bytes) : m_Kind(kind), m_Size(bytes) {
        if (kind == DiskKind::kMounted) {
            m_Mounted = std::make_unique<SmallFileSystem>(bytes);
            m_Path = m_Mounted->Path();
            return;
        }
        m_Folder = std::make_unique<TempFolder>("/tmp/vesk-fake-disk");
        m_Path = m_Folder->Path();
        Fake();
    }
    // On an existing folder, which is left as it was before (a mounted disk is taken away, hiding what the
    // test wrote there).
    TestDisk(DiskKind kind, std::uint64_t bytes, std::string folder)
        : m_Kind(kind), m_Size(bytes), m_Path(std::move(folder)) {
        if (kind == DiskKind::kMounted) {
            m_Mounted = std::make_unique<SmallFileSystem>(bytes, m_Path);
            return;
        }
        Fake();
    }
    ~TestDisk() {
        if (m_Kind == DiskKind::kFake) {
            diskspace::SetSpaceQueryForTests(nullptr);
        }
    }
    TestDisk(const TestDisk&) = delete;
    TestDisk& operator=(const TestDisk&) = delete;

    bool Ready() const { return m_Kind == DiskKind::kFake || m_Mounted->Mounted(); }
    std::string Why() const { return m_Mounted ? m_Mounted->Why() : std::string(); }
    // The disk's folder, native, without a trailing "/".
    const std::string& Path() const { return m_Path; }
    std::uint64_t Size() const { return m_Size; }
    // What this user may still write there, as the client's space query sees it.
    std::uint64_t Available() const {
        if (m_Kind == DiskKind::kMounted) {
            return std::filesystem::space(m_Path).available;
        }
        const std::uint64_t used = UsedUnder(m_Path);
        return used < m_Size ? m_Size - used : 0;
    }
    // The size of an allocation unit of the disk.
    std::uint64_t Block() const {
        if (m_Kind == DiskKind::kFake) {
            return kFakeBlock;
        }
        struct stat info {};
        return ::stat(m_Path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_blksize) : 4096;
    }

private:
    // The space query answers for the disk of m_Path.
    void Fake() {
        const std::string root = m_Path;
        const std::uint64_t size = m_Size;
        diskspace::SetSpaceQueryForTests([root, size](const std::string&) {
            const std::uint64_t used = UsedUnder(root);
            diskspace::VolumeSpace space;
            space.size = size;
            space.available = used < size ? size - used : 0;
            space.blockSize = kFakeBlock;
            return std::optional<diskspace::VolumeSpace>(space);
        });
    }

    static std::uint64_t UsedUnder(const std::string& root) {
        namespace fs = std::filesystem;
        std::uint64_t used = 0;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            std::error_code ignored;
            if (it->is_regular_file(ignored)) {
                const std::uint64_t size = it->file_size(ignored);
                used += (size + kFakeBlock - 1) / kFakeBlock * kFakeBlock;
            }
        }
        return used;
    }

    DiskKind m_Kind;
    std::uint64_t m_Size;
    std::unique_ptr<SmallFileSystem> m_Mounted;
    std::unique_ptr<TempFolder> m_Folder;
    std::string m_Path;
};

}  // namespace testsupport
