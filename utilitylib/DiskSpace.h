#pragma once
// Room on a disk held for what the client is about to write there (a game package, its unpacking, the
// update package), so that work running at once in this process never counts the same free space twice.
//
// A DiskReservation holds a number of bytes on one file system: it is let in only when they fit in the free
// space this user may write there, less what other reservations of the process on the same file system
// still expect to write, less a margin kept free for everything else (1 % of the file system's size, at
// most 100 MiB). Each file's bytes are held as the whole blocks the file system gives it, and a sum of sizes
// that does not fit in 64 bits is more than any disk holds. The holder tells it what it wrote (the
// reservation shrinks by as much, since the free space shrinks by as much too), and the hold ends with
// Release or the object's end. What others report written while the free space is read is counted as gone
// from it.
//
// Threads: every function may be called from any thread; one DiskReservation is used by one thread at a
// time. They block only for a stat and a statvfs, never while holding the lock Wrote takes. Nothing
// throws.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utilitylib/UtilityExport.h"

namespace diskspace {

struct VolumeSpace {
    std::uint64_t size = 0;       // bytes of the file system
    std::uint64_t available = 0;  // bytes this user may still write there
    std::uint64_t blockSize = 1;  // the unit the file system gives a file its room in
};

enum class HoldResult {
    kHeld,
    // The bytes do not fit (see above), or their sum does not fit in 64 bits.
    kNoRoom,
    // The free space of the path's disk cannot be read: the space query failed, or a folder on the path
    // cannot be looked into or is not a folder. Nothing is said about the room there.
    kSpaceUnknown,
};

// The space of the file system holding the native folder; nothing when it cannot be asked.
ZORV_UTILITY_API std::optional<VolumeSpace> QuerySpace(const std::string& nativeFolder);

// Tests: answers QuerySpace instead of the system (an empty function gives the system back).
using SpaceQuery = std::function<std::optional<VolumeSpace>(const std::string& nativeFolder)>;
ZORV_UTILITY_API void SetSpaceQueryForTests(SpaceQuery query);

// What is kept free on a file system of that size.
ZORV_UTILITY_API std::uint64_t KeptFree(std::uint64_t fileSystemSize);

class ZORV_UTILITY_API DiskReservation {
public:
    DiskReservation() = default;
    ~DiskReservation();
    DiskReservation(const DiskReservation&) = delete;
    DiskReservation& operator=(const DiskReservation&) = delete;

    // Holds the room of files of these sizes on the file system of the native path (a file or a folder;
    // when it does not exist yet, the nearest folder above it that does, passing over only folders that do
    // not exist), in place of what this object held before. Holds nothing unless kHeld.
    [[nodiscard]] HoldResult Hold(const std::string& nativePath, const std::vector<std::uint64_t>& fileBytes);
    // The same for one file of `bytes`.
    [[nodiscard]] HoldResult Hold(const std::string& nativePath, std::uint64_t bytes);
    // `bytes` of what was held are on disk now.
    void Wrote(std::uint64_t bytes);
    void Release();
    // What this object still holds.
    std::uint64_t Outstanding() const;
};

}  // namespace diskspace
